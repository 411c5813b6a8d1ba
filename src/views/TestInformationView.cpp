#include "TestInformationView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAction>
#include <QChart>
#include <QCheckBox>
#include <QChartView>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QTimer>
#include <QtMath>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QValueAxis>

#include "AxisRange.h"
#include "LumetraUtils.h"
#include "PerfResultsModel.h"
#include "PlotSegmentItem.h"
#include "RoamMarkItem.h"
#include "TextNumbers.h"
#include "UserDefaults.h"
#include "Utilites.h"
#include "ui_TestInformationView.h"

namespace {
qint64 setting(const char* key) { return UserDefaults::standardUserDefaults()->integerForKey(QLatin1String(key)); }

const QColor signalColor(46, 158, 91);
// The signal axis spans the levels a usable link has; a level beyond them widens it.
constexpr double weakestSignal = -100;
constexpr double strongestSignal = -20;


// The chart's own lines (grid, ticks, axes) each keep a copy of what they drew: a
// vertical line drawn anew goes through the raster engine's span blending, which hands
// its runs of spans to the thread pool, and that was most of a redrawn graph's cost. A
// line that has not moved, as the time axis's lines stay when the speed axis grows, is
// then only copied, pixel for pixel as drawn. New lines come with new ticks, so this
// runs again after each change of the graph.
void cacheChartLines(QChart* chart)
{
    if (!chart || !chart->scene())
        return;
    for (QGraphicsItem* item : chart->scene()->items()) {
        if (item->type() == QGraphicsLineItem::Type && item->cacheMode() == QGraphicsItem::NoCache)
            item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    }
}


// The widest text each column can plausibly show, so that a column is wide enough before
// its first row: a long test's final interval, a rate and an amount of five digits in
// Mbps and MB, a Wi-Fi link's values. None for a column of names, whose width comes from
// the rows that arrive.
QString widestPlausibleText(int column)
{
    switch (column) {
    case PerfResultsModel::timeInterval:
        return QStringLiteral("999.00-1000.00 sec");
    case PerfResultsModel::dataTransfer:
        return QStringLiteral("99999.99 MB");
    case PerfResultsModel::srBandwidth:
        return QStringLiteral("99999.99 Mbps  ");
    case PerfResultsModel::retransmits:
        return QStringLiteral("99999");
    case PerfResultsModel::bssid:
        // Hex letters run wider than digits, and a roamed row is bold.
        return QStringLiteral("DD:DD:DD:DD:DD:DD  ");
    case PerfResultsModel::rssi:
    case PerfResultsModel::noise:
        return QStringLiteral("-100");
    case PerfResultsModel::txRate:
        return QStringLiteral("2400");
    case PerfResultsModel::signalToNoise:
        return QStringLiteral("100");
    case PerfResultsModel::security:
        return QStringLiteral("WPA2 Enterprise Mixed");
    case PerfResultsModel::phyMode:
        return QStringLiteral("802.11ax");
    case PerfResultsModel::jitter:
        return QStringLiteral("0.000 ms");
    case PerfResultsModel::dataloss:
        return QStringLiteral("99999/99999 (100%)");
    case PerfResultsModel::efficiency:
        return QStringLiteral("100.0%");
    default:
        return QString();
    }
}

bool holdsNames(int column) { return column == PerfResultsModel::ssid || column == PerfResultsModel::interface; }

/// Names for a screen reader: each panel field by the label before it, the table and
/// the graph by what they show.
void describeForScreenReaders(Ui::TestInformationView& ui)
{
    const std::pair<QLabel*, QWidget*> labelled[] = {
        { ui.testLabelTitle, ui.testLabel },
        { ui.serverAddressTitle, ui.serverAddress },
        { ui.serverPortTitle, ui.serverPort },
        { ui.testTypeTitle, ui.testType },
        { ui.transferDirectionTitle, ui.transferDirection },
        { ui.testDurationTitle, ui.testDuration },
        { ui.statsIntervalTitle, ui.statsInterval },
        { ui.sendBandwidthTitle, ui.sendBandwidth },
        { ui.datagramSizeTitle, ui.datagramSize },
        { ui.graphMaxSpeedTitle, ui.graphMaxSpeed },
    };
    for (const auto& [label, field] : labelled)
        label->setBuddy(field);
    ui.perfResultView->setAccessibleName(QStringLiteral("Results"));
    ui.perfResultView->setAccessibleDescription(
        QStringLiteral("One row per interval of the shown test, newest first; the test's summary on top once it ends"));
    ui.graphHost->setAccessibleName(QStringLiteral("Throughput graph"));
}
// The parameter panel shows four label and field pairs a row, down to two on a narrow pane.
constexpr int maximumPairsPerRow = 4;
constexpr int minimumPairsPerRow = 2;
}

const QStringList& TestInformationView::hiddenByDefaultColumns()
{
    static const QStringList columns = { QStringLiteral("jitter"), QStringLiteral("dataloss"),
        QStringLiteral("interface"), QStringLiteral("bssid"), QStringLiteral("phyMode"), QStringLiteral("security"),
        QStringLiteral("efficiency") };
    return columns;
}

TestInformationView::TestInformationView(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TestInformationView>())
    , model(new PerfResultsModel(this))
{
    ui->setupUi(this);
    describeForScreenReaders(*ui);
    describeGraph();
    ui->perfResultView->setModel(model);
    // Rows all have one height, so the header never measures them one by one.
    ui->perfResultView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each new row changes the vertical scroll bar's range, and Qt then places and raises
    // the scroll bars' holders again. Filled with their background, they are drawn alone,
    // not with the table, the splitter and the pane beneath them drawn again too.
    for (QScrollBar* bar : { ui->perfResultView->horizontalScrollBar(), ui->perfResultView->verticalScrollBar() }) {
        if (QWidget* holder = bar->parentWidget(); holder && holder != ui->perfResultView)
            holder->setAutoFillBackground(true);
    }
    fitColumnsToWidestPlausibleTexts();
    // Panel fields are wide enough for the longest text each one shows.
    const std::pair<QLineEdit*, QString> widestFieldTexts[] = {
        { ui->serverAddress, QStringLiteral("255.255.255.255") },
        { ui->serverPort, QStringLiteral("65535") },
        { ui->testType, QStringLiteral("UDP") },
        { ui->transferDirection, QStringLiteral("Server To Client") },
        { ui->testDuration, QStringLiteral("86400 sec") },
        { ui->statsInterval, QStringLiteral("60 sec") },
        { ui->sendBandwidth, QStringLiteral("100000") },
        { ui->datagramSize, QStringLiteral("1024") },
        { ui->graphMaxSpeed, QStringLiteral("100000") },
    };
    for (const auto& [field, text] : widestFieldTexts) {
        // The field's own inner margins (two pixels a side) and room for the cursor.
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(text) + field->textMargins().left()
            + field->textMargins().right() + 8);
    }
    // The panel's pairs in reading order; they are laid out again as the width changes.
    QGridLayout* panel = ui->parameterPanel;
    for (int row = 0; row < panel->rowCount(); ++row) {
        for (int column = 0; column + 1 < panel->columnCount(); column += 2) {
            QLayoutItem* label = panel->itemAtPosition(row, column);
            QLayoutItem* field = panel->itemAtPosition(row, column + 1);
            if (label && field && label->widget() && field->widget() && label != field)
                panelPairs.emplace_back(label->widget(), field->widget());
        }
    }
    // The Signal toggle belongs to the graph: it rides beside the graph's starting ceiling,
    // so it takes no row of its own when the panel is narrow.
    panel->removeWidget(ui->signalShown);
    for (auto& pair : panelPairs) {
        if (pair.second != ui->graphMaxSpeed)
            continue;
        auto* graphFields = new QWidget(this);
        auto* graphFieldsLayout = new QHBoxLayout(graphFields);
        graphFieldsLayout->setContentsMargins(0, 0, 0, 0);
        panel->removeWidget(ui->graphMaxSpeed);
        graphFieldsLayout->addWidget(ui->graphMaxSpeed, 1);
        graphFieldsLayout->addWidget(ui->signalShown);
        pair.second = graphFields;
        // Out of the label's reach as a buddy's sibling, the field is named by it here.
        ui->graphMaxSpeed->setAccessibleName(ui->graphMaxSpeedTitle->text());
    }
    arrangePanel(maximumPairsPerRow);
    ui->graphHost->setRenderHint(QPainter::Antialiasing);
    // The line changes with every interval; a spatial index of the scene would be
    // rebuilt each time for nothing.
    ui->graphHost->scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
    // Until its axes are built the graph is its plain white background, as the built
    // graph has around and behind its plot. The axes lay out every label as a text
    // document, a good part of the window's start: they are built once the graph has
    // been drawn the first time, or at once when the graph is needed before that.
    styleGraphBackground(ui->graphHost->chart());
    ui->graphHost->viewport()->installEventFilter(this);
    const QVariant signalStored = UserDefaults::standardUserDefaults()->objectForKey(signalShownKey());
    ui->signalShown->setChecked(
        !signalStored.isValid() || UserDefaults::standardUserDefaults()->boolForKey(signalShownKey()));
    ui->signalShown->setEnabled(false); // until the shown test turns out to run over Wi-Fi
    connect(ui->signalShown, &QCheckBox::toggled, this, [this](bool checked) {
        LumetraUtils::setUserSetting(checked ? QStringLiteral("1") : QStringLiteral("0"), signalShownKey());
        updateSignalVisibility();
    });
    awakeFromNib();
}

const QString& TestInformationView::signalShownKey()
{
    static const QString key = QStringLiteral("graphShowsSignal");
    return key;
}

QCheckBox* TestInformationView::signalToggle() const { return ui->signalShown; }

bool TestInformationView::showsSignal() const { return axisSignal && wifiTest && ui->signalShown->isChecked(); }

TestInformationView::~TestInformationView() = default;

QSize TestInformationView::panelSize(int pairs) const
{
    const QGridLayout* panel = ui->parameterPanel;
    const int spacing = std::max(panel->horizontalSpacing(), 0);
    const int rowSpacing = std::max(panel->verticalSpacing(), 0);
    std::vector<int> labelWidths(std::size_t(pairs), 0);
    std::vector<int> fieldWidths(std::size_t(pairs), 0);
    int rowHeight = 0;
    for (std::size_t index = 0; index < panelPairs.size(); ++index) {
        const auto& [label, field] = panelPairs[index];
        const std::size_t column = index % std::size_t(pairs);
        const QSize labelSize = label->minimumSizeHint().expandedTo(label->minimumSize());
        const QSize fieldSize = field->minimumSizeHint().expandedTo(field->minimumSize());
        labelWidths[column] = std::max(labelWidths[column], labelSize.width());
        fieldWidths[column] = std::max(fieldWidths[column], fieldSize.width());
        rowHeight = std::max({ rowHeight, labelSize.height(), fieldSize.height() });
    }
    int width = spacing * (2 * pairs - 1);
    for (std::size_t column = 0; column < std::size_t(pairs); ++column)
        width += labelWidths[column] + fieldWidths[column];
    const int rows = int((panelPairs.size() + std::size_t(pairs) - 1) / std::size_t(pairs));
    return { width, rows * rowHeight + std::max(rows - 1, 0) * rowSpacing };
}

void TestInformationView::arrangePanel(int pairs)
{
    if (pairs == pairsPerRow)
        return;
    pairsPerRow = pairs;
    QGridLayout* panel = ui->parameterPanel;
    for (const auto& [label, field] : panelPairs) {
        panel->removeWidget(label);
        panel->removeWidget(field);
    }
    for (int column = 0; column < 2 * maximumPairsPerRow; ++column)
        panel->setColumnStretch(column, 0);
    for (std::size_t index = 0; index < panelPairs.size(); ++index) {
        const int row = int(index) / pairs;
        const int column = 2 * (int(index) % pairs);
        panel->addWidget(panelPairs[index].first, row, column);
        panel->addWidget(panelPairs[index].second, row, column + 1);
    }
    // The fields share the width that is left.
    for (int column = 0; column < pairs; ++column)
        panel->setColumnStretch(2 * column + 1, 1);
}

QSize TestInformationView::minimumSizeHint() const
{
    // As the panel needs at its fewest pairs a row; resizing lays it out so.
    QSize hint = QWidget::minimumSizeHint();
    const QSize arranged = panelSize(pairsPerRow);
    const QSize narrowest = panelSize(minimumPairsPerRow);
    const QMargins margins = ui->mainLayout->contentsMargins();
    const int splitterWidth = ui->resultsSplitter->minimumSizeHint().width() + margins.left() + margins.right();
    hint.setWidth(std::max(std::max(hint.width() - arranged.width(), 0) + narrowest.width(), splitterWidth));
    hint.setHeight(hint.height() - arranged.height() + narrowest.height());
    return hint;
}

void TestInformationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QMargins margins = ui->mainLayout->contentsMargins();
    const int available = width() - margins.left() - margins.right();
    int pairs = maximumPairsPerRow;
    while (pairs > minimumPairsPerRow && panelSize(pairs).width() > available)
        --pairs;
    arrangePanel(pairs);
    // The size a hidden pane is given as it is shown, before its parts are shown: placed
    // now, the graph is laid out once, at the height it keeps.
    if (!splitterPlaced && !isVisible())
        placeSplitter();
}

void TestInformationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placed as the pane got its size before it was shown; this covers a pane shown
    // without one.
    if (!splitterPlaced)
        placeSplitter();
    // The axis titles were not fitted while the graph was hidden.
    fitVerticalTitles();
}

void TestInformationView::placeSplitter()
{
    splitterPlaced = true;
    // Three tenths of the height for the table, the rest for the graph (at least its
    // minimum, the room for three labels of five digits on its vertical axis): left to
    // their preferred heights, the graph would leave the table a couple of rows.
    QSplitter* splitter = ui->resultsSplitter;
    const int height = splitter->height() - splitter->handleWidth();
    splitter->setSizes({ height * 3 / 10, height - height * 3 / 10 });
}

void TestInformationView::awakeFromNib()
{
    if (menu)
        return;
    QHeaderView* header = ui->perfResultView->horizontalHeader();
    menu = new QMenu(QString(), this);
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        auto* item = new QAction(model->headerData(column, Qt::Horizontal).toString(), menu);
        item->setCheckable(true);
        item->setData(column);
        const bool hidden = hiddenByDefaultColumns().contains(PerfResultsModel::columnIdentifier(column));
        ui->perfResultView->setColumnHidden(column, hidden);
        item->setChecked(!hidden);
        connect(item, &QAction::triggered, this, [this, item] { toggleColumn(item); });
        menu->addAction(item);
    }
    connect(menu, &QMenu::aboutToShow, this, [this] { menuWillOpen(menu); });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
        [this, header](const QPoint& position) { menu->popup(header->viewport()->mapToGlobal(position)); });
}

void TestInformationView::setPerfHelper(const PerfHelperPtr& test)
{
    if (test == shownTest)
        return;
    shownTest = test;
    model->setTest(test);
    if (test)
        showColumnsOfProtocol(test->testType != 0 ? 1 : 0);
    graphNeedsReload = true;
    peakCount = 0;
    peakBandwidth = 0;
}

void TestInformationView::updateView()
{
    if (!shownTest)
        return;
    loadGraph();
    const PerfHelper& test = *shownTest;
    // Read-only fields: show each text from its start, however narrow the field. A field
    // whose text stays, as all do from one interval to the next, is not drawn again.
    const auto show = [](QLineEdit* field, const QString& text) {
        if (field->text() == text)
            return;
        field->setText(text);
        field->setCursorPosition(0);
    };
    show(ui->testLabel, test.testLabel);
    show(ui->serverAddress, test.serverIP);
    show(ui->serverPort, QString::number(test.serverPort));
    show(ui->testDuration, QStringLiteral("%1 sec").arg(test.duration));
    show(ui->statsInterval, QStringLiteral("%1 sec").arg(test.stats_interval));
    show(ui->graphMaxSpeed, QString::number(test.graphMaxSpeed));
    show(ui->sendBandwidth, test.sendBandwidth != 0 ? QString::number(test.sendBandwidth) : QString());
    show(ui->datagramSize, test.bufferLength != 0 ? QString::number(test.bufferLength) : QString());
    show(ui->testType, test.testType != 0 ? QStringLiteral("UDP") : QStringLiteral("TCP"));
    show(ui->transferDirection,
        test.reverse == 1 ? QStringLiteral("Server To Client") : QStringLiteral("Client To Server"));

    // A label edited in the test list shows in the title as well as in its field. The
    // title is set only when it changes: setting it lays the whole chart out again.
    if (chart && !shownTitle.isEmpty()) {
        const QString title = graphTitle();
        if (title != shownTitle) {
            shownTitle = title;
            showGraphTitle(title);
        }
    }

    updateGraphAxis();
    model->sync();
    fitColumnsToNewestRow();
    if (graphNeedsReload)
        reloadGraphData();
    else
        appendNewPoints();
    cacheChartLines(chart);
    describeGraph();
}

void TestInformationView::describeGraph()
{
    if (!shownTest) {
        ui->graphHost->setAccessibleDescription(QStringLiteral("No test shown"));
        return;
    }
    const std::size_t count = shownTest->resultss.size();
    const double peak = static_cast<double>(peakBandwidth);
    const QString highest = shownTest->bandwidthformat == 1 ? Utilites::kbpsFormat(peak) : Utilites::bitFormat(peak);
    ui->graphHost->setAccessibleDescription(count == 0
            ? QStringLiteral("No results yet")
            : QStringLiteral("%1 results, the highest %2").arg(count).arg(highest));
}

void TestInformationView::clearView()
{
    loadGraph();
    for (QLineEdit* field : { ui->serverAddress, ui->serverPort, ui->testDuration, ui->statsInterval, ui->testLabel,
             ui->testType, ui->transferDirection, ui->datagramSize, ui->sendBandwidth })
        field->setText(QString());
    setPerfHelper(nullptr);
    shownTitle.clear();
    if (chart)
        chart->setTitle(QString());
    reloadGraphData();
    describeGraph();
}

int TestInformationView::numberOfRowsInTableView() const { return model->rowCount(); }

std::optional<QString> TestInformationView::tableView(const QString& columnIdentifier, int row) const
{
    const int column = PerfResultsModel::columnForIdentifier(columnIdentifier);
    const PerfResultPtr result = model->resultAt(row);
    if (column < 0 || !result)
        return std::nullopt;
    return PerfResultsModel::cellText(*result, column);
}

void TestInformationView::toggleColumn(QAction* item)
{
    const int column = item->data().toInt();
    const bool hidden = !ui->perfResultView->isColumnHidden(column);
    ui->perfResultView->setColumnHidden(column, hidden);
    if (PerfResultsModel::followsProtocol(column))
        chosenHidden[{ shownProtocol, column }] = hidden;
}

void TestInformationView::showColumnsOfProtocol(qint64 testType)
{
    shownProtocol = testType;
    for (int column = 0; column < PerfResultsModel::NUM_COLUMNS; ++column) {
        if (!PerfResultsModel::followsProtocol(column))
            continue;
        const auto chosen = chosenHidden.find({ testType, column });
        const bool hidden
            = chosen != chosenHidden.end() ? chosen->second : !PerfResultsModel::shownByDefaultFor(column, testType);
        ui->perfResultView->setColumnHidden(column, hidden);
    }
}

void TestInformationView::menuWillOpen(QMenu* columnMenu)
{
    for (QAction* item : columnMenu->actions())
        item->setChecked(!ui->perfResultView->isColumnHidden(item->data().toInt()));
}

std::optional<QString> TestInformationView::stringForPHYMode(qint64 mode, double)
{
    switch (mode) {
    case 1:
        return QStringLiteral("802.11a");
    case 2:
        return QStringLiteral("802.11b");
    case 3:
        return QStringLiteral("802.11g");
    case 4:
        return QStringLiteral("802.11n");
    case 5:
        return QStringLiteral("802.11ac");
    case 6:
        return QStringLiteral("802.11ax");
    case 7:
        return QStringLiteral("802.11be");
    default:
        return std::nullopt;
    }
}

std::optional<QString> TestInformationView::stringForSecurityMode(qint64 mode, double)
{
    switch (mode) {
    case 0:
        return QStringLiteral("Open");
    case 1:
        return QStringLiteral("WEP");
    case 2:
        return QStringLiteral("WPA Personal");
    case 3:
        return QStringLiteral("WPA2 Personal Mixed");
    case 4:
        return QStringLiteral("WPA2 Personal");
    case 5:
        return QStringLiteral("Personal");
    case 6:
        return QStringLiteral("802.1X WEP");
    case 7:
        return QStringLiteral("WPA Enterprise");
    case 8:
        return QStringLiteral("WPA2 Enterprise Mixed");
    case 9:
        return QStringLiteral("WPA2 Enterprise");
    case 10:
        return QStringLiteral("Enterprise");
    case 11:
        return QStringLiteral("WPA3 Personal");
    case 12:
        return QStringLiteral("WPA3 Enterprise");
    case 13:
        return QStringLiteral("WPA3 Transition");
    case 14:
        return QStringLiteral("OWE");
    case 15:
        return QStringLiteral("OWE Transition");
    default:
        return QStringLiteral("Unknown");
    }
}

std::optional<QString> TestInformationView::stringForOpMode(qint64 mode, double)
{
    switch (mode) {
    case 0:
        return QStringLiteral("None");
    case 1:
        return QStringLiteral("Infrastructure");
    case 2:
        return QStringLiteral("IBSS");
    case 3:
        return QStringLiteral("Host Access Point");
    default:
        return std::nullopt;
    }
}

void TestInformationView::styleGraphBackground(QChart* graph)
{
    graph->legend()->hide();
    graph->setBackgroundRoundness(0);
    graph->setBackgroundBrush(Qt::white);
}

bool TestInformationView::eventFilter(QObject* watched, QEvent* event)
{
    // Built after the graph's first picture: the paint in hand is drawn first.
    if (event->type() == QEvent::Paint && watched == ui->graphHost->viewport()) {
        ui->graphHost->viewport()->removeEventFilter(this);
        QTimer::singleShot(0, this, &TestInformationView::loadGraph);
    }
    return QWidget::eventFilter(watched, event);
}

void TestInformationView::loadGraph()
{
    if (chart)
        return;
    // The host starts with a chart of its own, in the light theme: that one is set up,
    // instead of building another and throwing the first away.
    ui->graphHost->viewport()->removeEventFilter(this);
    chart = ui->graphHost->chart();
    chart->setTheme(QChart::ChartThemeLight);
    styleGraphBackground(chart);
    chart->setLocalizeNumbers(false);
    chart->setMargins(QMargins(8, 30, 8, 15));
    chart->setPlotAreaBackgroundBrush(Qt::white);
    chart->setPlotAreaBackgroundVisible(true);

    // The title's font is given with its first text (showGraphTitle): an empty title
    // draws nothing, and resolving the font's family costs a font search at start.
    chart->setTitleBrush(QColor(Qt::gray));
    chart->setTitle(QString());

    axisX = new QValueAxis(chart);
    AxisRange::styleAxis(axisX);
    axisY = new QValueAxis(chart);
    AxisRange::styleAxis(axisY);
    axisY->setMinorTickCount(4);
    // Counter-clockwise by 0.3 pi; Qt turns labels clockwise.
    axisY->setLabelsAngle(-54);
    axisY->setTitleText(AxisRange::speedTitle(setting("bandwidthformat")));
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);

    // The signal of a Wi-Fi test on the right; its labels only, the grid is the speed's.
    axisSignal = new QValueAxis(chart);
    AxisRange::styleAxis(axisSignal);
    axisSignal->setGridLineVisible(false);
    axisSignal->setMinorGridLineVisible(false);
    axisSignal->setRange(weakestSignal, strongestSignal);
    axisSignal->setTickCount(5);
    axisSignal->setTitleText(QStringLiteral("Signal (dBm)"));
    axisSignal->setTitleBrush(signalColor);
    axisSignal->setLabelsBrush(signalColor);
    chart->addAxis(axisSignal, Qt::AlignRight);
    axisSignal->setVisible(false);

    addSegment();
    summaryMean = new PlotSegmentItem(chart, axisX, axisY);
    summaryMean->setPen(QPen(QColor(85, 157, 217), 1.5, Qt::DashLine));
    summaryMean->hide();
    summaryText = new QGraphicsSimpleTextItem(chart);
    summaryText->setBrush(QColor(Qt::darkGray));
    summaryText->setZValue(summaryMean->zValue() + 1);
    summaryText->hide();
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        fitVerticalTicks();
        fitVerticalTitles();
        // After the axes have placed their texts.
        QTimer::singleShot(0, this, &TestInformationView::fitHorizontalTitle);
        plotGeometryChanged();
    });
    connect(axisX, &QValueAxis::rangeChanged, this, [this] { plotGeometryChanged(); });
    connect(axisY, &QValueAxis::rangeChanged, this, [this] { plotGeometryChanged(); });
    connect(axisSignal, &QValueAxis::rangeChanged, this, [this] { plotGeometryChanged(); });

    const qint64 testDuration = setting("testDuration");
    const qint64 statsInterval = setting("statsInterval");
    const qint64 maxSpeed = setting("graphMaxSpeed");
    // In floating point: a stored duration at the integer limit must not overflow here.
    AxisRange::setRange(axisX, static_cast<double>(testDuration) + 1.0);
    setVerticalAxisRange(maxSpeed > 0 ? static_cast<double>(maxSpeed) : 10.0);
    horizontalTitle = QStringLiteral("Test Duration (%1) ").arg(testDuration)
        + QStringLiteral("\nStats Interval = %1").arg(statsInterval);
    AxisRange::setTitleLines(axisX, horizontalTitle);
    // Bounded: a long interval would otherwise draw that many lines between two ticks.
    axisX->setMinorTickCount(static_cast<int>(std::clamp<qint64>(statsInterval, 0, 100)));
    chart->setTitle(QString());

    graphNeedsReload = true;
    reloadGraphData();
    // A graph not yet shown is laid out as it is shown, at its real size.
    if (isVisible()) {
        chart->layout()->activate();
        cacheChartLines(chart);
    }
}

void TestInformationView::resetGraph()
{
    if (!shownTest)
        return;
    loadGraph();
    const PerfHelper& test = *shownTest;
    AxisRange::setRange(axisX, static_cast<double>(test.duration + 1));
    setVerticalAxisRange(test.graphMaxSpeed > 0 ? static_cast<double>(test.graphMaxSpeed) : 10.0);
    const QString interval = test.stats_interval == 1 ? QStringLiteral("None") : QString::number(test.stats_interval);
    horizontalTitle = QStringLiteral("Test Duration (%1)").arg(test.duration)
        + QStringLiteral("\nStats Interval = %1").arg(interval);
    AxisRange::setTitleLines(axisX, horizontalTitle);
    axisX->setMinorTickCount(static_cast<int>(std::clamp<qint64>(test.stats_interval, 0, 100)));
    axisY->setTitleText(AxisRange::speedTitle(test.bandwidthformat));
    shownTitle = graphTitle();
    showGraphTitle(shownTitle);
    reloadGraphData();
    // Laid out now, the graph is drawn once with its new axes; left to the chart's own
    // layout event, it was drawn first as it was and then again once laid out.
    for (int pass = 0; pass < 3 && !chart->layout()->isActivated(); ++pass)
        chart->layout()->activate();
    cacheChartLines(chart);
}

void TestInformationView::showGraphTitle(const QString& title)
{
    if (!title.isEmpty() && !titleStyled) {
        titleStyled = true;
        QFont titleFont(QStringLiteral("Helvetica"));
        titleFont.setPointSizeF(14);
        chart->setTitleFont(titleFont);
    }
    chart->setTitle(title);
}

QString TestInformationView::graphTitle() const
{
    if (!shownTest)
        return {};
    // The direction the data flowed: a Server To Client test receives from the server.
    const QString direction = shownTest->reverse == 1
        ? QStringLiteral(" From %1 To This Computer").arg(shownTest->serverIP)
        : QStringLiteral(" From %1 %2").arg(QStringLiteral("This Computer To"), shownTest->serverIP);
    return QStringLiteral("%1, ").arg(shownTest->testLabel) + direction;
}

void TestInformationView::updateGraphAxis()
{
    if (!chart || !shownTest)
        return;
    const PerfResultList& results = shownTest->resultss;
    if (peakCount > results.size()) {
        peakCount = 0;
        peakBandwidth = 0;
    }
    // Only the results that arrived since the last update can raise the peak.
    for (std::size_t position = 0; position < results.size() - peakCount; ++position)
        peakBandwidth = std::max(peakBandwidth, results[position]->sentBandwidth);
    peakCount = results.size();

    const double peak = std::trunc(static_cast<double>(peakBandwidth));
    const QString text = shownTest->bandwidthformat == 1 ? Utilites::kbpsFormat(peak) : Utilites::bitFormat(peak);
    double candidate = static_cast<double>(TextNumbers::leadingInteger(text)) + 5;
    const double configured = static_cast<double>(setting("graphMaxSpeed"));
    if (configured > candidate)
        candidate = configured;
    if (candidate > axisY->max())
        setVerticalRange(candidate);
}

int TestInformationView::numberOfRecordsForPlot() const
{
    if (!shownTest)
        return 0;
    const PerfResultList& results = shownTest->resultss;
    return 1 + static_cast<int>(std::count_if(results.begin(), results.end(), [](const PerfResultPtr& result) {
        return !result->summary;
    }));
}

double TestInformationView::numberForPlot(int field, int recordIndex) const
{
    if (!shownTest || recordIndex <= 0)
        return 0;
    // The intervals oldest first; summaries are skipped.
    int index = 0;
    const PerfResultList& results = shownTest->resultss;
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        if ((*it)->summary || ++index < recordIndex)
            continue;
        const QPointF point = pointFor(**it);
        return field == 0 ? point.x() : point.y();
    }
    return 0;
}

QPointF TestInformationView::pointFor(const PerfResult& result) const
{
    const double seconds = static_cast<double>(TextNumbers::leadingInteger(result.endTime));
    // The plotted speed is the two-decimal text of the table, read back.
    const QString speed = result.bandwidthformat == 1 ? Utilites::kbpsFormatWithoutString(result.sentBandwidth)
                                                      : Utilites::mbpsFormat(result.sentBandwidth);
    return { seconds, TextNumbers::leadingDouble(speed) };
}

void TestInformationView::reloadGraphData()
{
    graphNeedsReload = false;
    plottedCount = shownTest ? shownTest->resultss.size() : 0;
    if (segments.empty())
        return;
    ++graphReloads;
    while (segments.size() > 1) {
        delete segments.back();
        segments.pop_back();
    }
    QList<QPointF> points;
    points.reserve(pointsPerSegment);
    const auto plot = [&](const QPointF& point) {
        if (points.size() == pointsPerSegment) {
            segments.back()->setPoints(points);
            addSegment();
            points = { points.last() };
        }
        points.append(point);
    };
    if (shownTest) {
        plot({ 0, 0 });
        // Oldest first; the summary is drawn as its own line, not as one more point.
        const PerfResultList& results = shownTest->resultss;
        for (auto it = results.rbegin(); it != results.rend(); ++it) {
            if (!(*it)->summary)
                plot(pointFor(**it));
        }
    }
    segments.back()->setPoints(points);

    clearWiFiPlots();
    if (shownTest) {
        const PerfResultList& results = shownTest->resultss;
        for (std::size_t position = results.size(); position-- > 0;)
            appendWiFiOf(*results[position], position + 1 < results.size() ? results[position + 1].get() : nullptr);
    }
    updateSignalVisibility();
    placeSummaryLine();
}

void TestInformationView::placeSummaryLine()
{
    if (!summaryMean)
        return;
    PerfResultPtr summary;
    if (shownTest) {
        const auto found = std::find_if(shownTest->resultss.begin(), shownTest->resultss.end(),
            [](const PerfResultPtr& result) { return result->summary; });
        if (found != shownTest->resultss.end())
            summary = *found;
    }
    if (!summary) {
        summaryMean->setPoints({});
        summaryMean->hide();
        summaryText->hide();
        return;
    }
    const double mean = pointFor(*summary).y();
    summaryMean->setPoints({ { axisX->min(), mean }, { axisX->max(), mean } });
    summaryMean->show();
    const QString rate = summary->bandwidthformat == 1 ? Utilites::kbpsFormat(summary->sentBandwidth)
                                                       : Utilites::bitFormat(summary->sentBandwidth);
    summaryText->setText(QStringLiteral("Mean %1").arg(rate));
    // Above the line at the plot's right edge, or below it when the line runs along the top.
    const QRectF area = chart->plotArea();
    const QRectF box = summaryText->boundingRect();
    const double span = axisY->max() - axisY->min();
    const double lineY = area.bottom() - (span > 0 ? (mean - axisY->min()) / span : 0) * area.height();
    double top = lineY - box.height() - 2;
    if (top < area.top())
        top = lineY + 2;
    summaryText->setPos(area.right() - box.width() - 4, std::clamp(top, area.top(), area.bottom() - box.height()));
    summaryText->show();
}

void TestInformationView::appendPoint(const QPointF& point)
{
    PlotSegmentItem* last = segments.back();
    if (last->count() >= pointsPerSegment) {
        const QPointF joint = last->points().last();
        last->close();
        last = addSegment();
        last->append(joint);
    }
    last->append(point);
}

PlotSegmentItem* TestInformationView::addSegment()
{
    auto* segment = new PlotSegmentItem(chart, axisX, axisY);
    segment->setPen(QPen(QColor(85, 157, 217), 2));
    segments.push_back(segment);
    return segment;
}

void TestInformationView::plotGeometryChanged()
{
    for (PlotSegmentItem* segment : segments)
        segment->geometryChanged();
    for (PlotSegmentItem* segment : signalLine)
        segment->geometryChanged();
    for (RoamMarkItem* mark : roams)
        mark->geometryChanged();
    if (summaryMean && summaryMean->isVisible())
        placeSummaryLine();
}

void TestInformationView::appendWiFiOf(const PerfResult& result, const PerfResult* earlier)
{
    // The summary is no moment of the test: it has no signal point and ends no roam.
    if (result.summary || result.interfaceName != QLatin1String("WiFi"))
        return;
    wifiTest = true;
    const double seconds = static_cast<double>(TextNumbers::leadingInteger(result.endTime));
    // A signal of 0 is a sample without a station: no level to plot.
    if (result.rssiField && *result.rssiField != 0)
        appendSignalPoint({ seconds, static_cast<double>(*result.rssiField) });
    if (earlier && PerfResultsModel::roamedBetween(*earlier, result))
        roams.push_back(new RoamMarkItem(chart, axisX, { seconds, *result.bssidField, result.channelField }));
}

void TestInformationView::appendSignalPoint(const QPointF& point)
{
    if (point.y() > axisSignal->max())
        axisSignal->setMax(std::ceil(point.y() / 10) * 10);
    if (point.y() < axisSignal->min())
        axisSignal->setMin(std::floor(point.y() / 10) * 10);
    PlotSegmentItem* last = signalLine.empty() ? nullptr : signalLine.back();
    const auto add = [this] {
        auto* segment = new PlotSegmentItem(chart, axisX, axisSignal);
        segment->setPen(QPen(signalColor, 1.5));
        segment->setVisible(showsSignal());
        signalLine.push_back(segment);
        return segment;
    };
    if (!last) {
        last = add();
    } else if (last->count() >= pointsPerSegment) {
        const QPointF joint = last->points().last();
        last->close();
        last = add();
        last->append(joint);
    }
    last->append(point);
}

void TestInformationView::clearWiFiPlots()
{
    for (PlotSegmentItem* segment : signalLine)
        delete segment;
    signalLine.clear();
    for (RoamMarkItem* mark : roams)
        delete mark;
    roams.clear();
    wifiTest = false;
    if (axisSignal)
        axisSignal->setRange(weakestSignal, strongestSignal);
}

void TestInformationView::updateSignalVisibility()
{
    ui->signalShown->setEnabled(wifiTest);
    if (!axisSignal)
        return;
    const bool shown = showsSignal();
    axisSignal->setVisible(shown);
    for (PlotSegmentItem* segment : signalLine)
        segment->setVisible(shown);
}

QList<QPointF> TestInformationView::plottedSignalPoints() const
{
    QList<QPointF> points;
    for (std::size_t index = 0; index < signalLine.size(); ++index) {
        const QList<QPointF>& segmentPoints = signalLine[index]->points();
        points.append(index == 0 ? segmentPoints : segmentPoints.mid(1));
    }
    return points;
}

QList<QPointF> TestInformationView::plottedPoints() const
{
    QList<QPointF> points;
    for (std::size_t index = 0; index < segments.size(); ++index) {
        const QList<QPointF>& segmentPoints = segments[index]->points();
        // Each later segment begins with the point that ends the one before it.
        points.append(index == 0 ? segmentPoints : segmentPoints.mid(1));
    }
    return points;
}

void TestInformationView::appendNewPoints()
{
    if (!shownTest)
        return;
    const PerfResultList& results = shownTest->resultss;
    if (results.size() < plottedCount) {
        reloadGraphData();
        return;
    }
    if (!segments.empty()) {
        const bool wasWiFiTest = wifiTest;
        // The newest results sit at the list's front; the oldest of them is plotted first.
        bool summaryArrived = false;
        for (std::size_t position = results.size() - plottedCount; position-- > 0;) {
            if (results[position]->summary) {
                summaryArrived = true;
                continue;
            }
            appendPoint(pointFor(*results[position]));
            appendWiFiOf(*results[position], position + 1 < results.size() ? results[position + 1].get() : nullptr);
        }
        if (wifiTest != wasWiFiTest)
            updateSignalVisibility();
        // Only a new summary moves the line: the intervals before it never do.
        if (summaryArrived)
            placeSummaryLine();
    }
    plottedCount = results.size();
}

void TestInformationView::setVerticalRange(double length)
{
    setVerticalAxisRange(length);
    globalYRangeLength = length;
}

int TestInformationView::columnWidthFor(const QString& text) const
{
    // A cell's text starts and ends this far inside the cell (the item delegate's margin);
    // the grid line takes one more pixel. The text is measured in fractions of a pixel, as
    // the cell lays it out, with one pixel to spare: at the whole-pixel width the cell
    // cuts the text short.
    const QTableView* view = ui->perfResultView;
    const int textMargin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const auto textWidth = static_cast<int>(std::ceil(QFontMetricsF(view->font()).horizontalAdvance(text)));
    return textWidth + 2 * textMargin + 2;
}

void TestInformationView::fitColumnsToWidestPlausibleTexts()
{
    QHeaderView* header = ui->perfResultView->horizontalHeader();
    // Short numbers still get a column that reads as one.
    const int narrowest = columnWidthFor(QStringLiteral("00000000"));
    for (int column = 0; column < PerfResultsModel::NUM_COLUMNS; ++column) {
        const QString widest = widestPlausibleText(column);
        int width = std::max(header->sectionSizeHint(column), widest.isEmpty() ? 0 : columnWidthFor(widest));
        width = std::max(width, narrowest);
        if (holdsNames(column))
            width = std::max(width, header->defaultSectionSize());
        header->resizeSection(column, width);
    }
}

void TestInformationView::fitColumnsToNewestRow()
{
    // Rows arrive newest on top and the newest is the widest there is so far (the final
    // interval, a rate in Kbps, a long network name): measuring that one row keeps every
    // report's cost the same however long the table gets. Columns only grow here.
    const PerfResultPtr newest = model->resultAt(0);
    if (!newest)
        return;
    QHeaderView* header = ui->perfResultView->horizontalHeader();
    // The last shown column stretches to the table's edge anyway; a hidden one has no
    // width to compare with and keeps the one it will be shown at.
    int stretched = -1;
    for (int visual = header->count() - 1; header->stretchLastSection() && visual >= 0 && stretched < 0; --visual) {
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            stretched = header->logicalIndex(visual);
    }
    for (int column = 0; column < PerfResultsModel::NUM_COLUMNS; ++column) {
        if (column == stretched || header->isSectionHidden(column))
            continue;
        const QVariant text = PerfResultsModel::displayText(*newest, column);
        if (!text.isValid())
            continue;
        const int width = columnWidthFor(text.toString());
        if (width > header->sectionSize(column))
            header->resizeSection(column, width);
    }
}

int TestInformationView::verticalTickLimit(double length) const
{
    return AxisRange::verticalTickLimit(axisY, chart->plotArea().height(), length);
}

void TestInformationView::setVerticalAxisRange(double length)
{
    AxisRange::setRange(axisY, length, verticalTickLimit(length));
    fitVerticalTitles();
}

void TestInformationView::fitVerticalTicks()
{
    const double interval = AxisRange::tickInterval(axisY->max(), verticalTickLimit(axisY->max()));
    if (interval != axisY->tickInterval())
        setVerticalAxisRange(axisY->max());
}

void TestInformationView::fitHorizontalTitle()
{
    // The two-line title under a short graph does not fit at 14 points: Qt cuts it to
    // "Test Duration (10)...". It steps down until Qt shows it whole, and starts again at
    // 14 points when the graph's height changes.
    constexpr qreal fullSize = 14;
    constexpr qreal smallestSize = 8;
    if (!chart || !axisX)
        return;
    QFont font = axisX->titleFont();
    const int height = qRound(chart->size().height());
    if (height != horizontalTitleFitHeight) {
        horizontalTitleFitHeight = height;
        if (font.pointSizeF() != fullSize) {
            font.setPointSizeF(fullSize);
            axisX->setTitleFont(font);
            return; // laid out again, the plot area changes and this runs once more
        }
    }
    const QString firstLine = axisX->titleText().section(u'\n', 0, 0);
    bool cut = false;
    if (!chart->scene())
        return;
    for (const QGraphicsItem* item : chart->scene()->items()) {
        const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
        if (!text || !text->isVisible())
            continue;
        const QString shown = text->toPlainText();
        if (shown.startsWith(firstLine.left(8)) && shown != axisX->titleText()
            && (shown.contains(QChar(0x2026)) || shown.contains(QLatin1String("..."))))
            cut = true;
    }
    if (cut && font.pointSizeF() > smallestSize) {
        font.setPointSizeF(font.pointSizeF() - 1);
        axisX->setTitleFont(font);
    }
}

void TestInformationView::fitVerticalTitles()
{
    // The vertical titles run along the plot's height; on a short graph (a laptop screen)
    // Qt would cut them to "Speed (...", so they step down from 14 points until they fit.
    constexpr qreal fullSize = 14;
    constexpr qreal smallestSize = 8;
    // Until the graph is shown its plot has the chart's first, small size, and every size
    // measured for it would load a font for nothing; showing it lays it out again.
    if (!chart || !axisY || !ui->graphHost->isVisible())
        return;
    const qreal room = chart->plotArea().height() - 4;
    for (QValueAxis* axis : { axisY, axisSignal }) {
        if (!axis)
            continue;
        QFont font = axis->titleFont();
        const QString title = axis->titleText();
        font.setPointSizeF(AxisRange::fittingPointSize(fullSize, smallestSize, room, [&](qreal size) {
            font.setPointSizeF(size);
            return QFontMetricsF(font).horizontalAdvance(title);
        }));
        if (font.pointSizeF() != axis->titleFont().pointSizeF())
            axis->setTitleFont(font);
    }
    // So do the speed's slanted tick labels when a long number would stand taller than
    // half the plot: Qt drops a label it cannot fit.
    const QString widest = QString::number(static_cast<qint64>(axisY->max()));
    const qreal slant = qDegreesToRadians(std::abs(axisY->labelsAngle()));
    QFont labels = axisY->labelsFont();
    labels.setPointSizeF(AxisRange::fittingPointSize(fullSize, smallestSize, room / 2, [&](qreal size) {
        labels.setPointSizeF(size);
        const QFontMetricsF metrics(labels);
        return metrics.horizontalAdvance(widest) * std::sin(slant) + metrics.height() * std::cos(slant);
    }));
    if (labels.pointSizeF() != axisY->labelsFont().pointSizeF())
        axisY->setLabelsFont(labels);
}

QLineEdit* TestInformationView::serverAddress() const { return ui->serverAddress; }
QLineEdit* TestInformationView::serverPort() const { return ui->serverPort; }
QLineEdit* TestInformationView::testDuration() const { return ui->testDuration; }
QLineEdit* TestInformationView::statsInterval() const { return ui->statsInterval; }
QLineEdit* TestInformationView::testType() const { return ui->testType; }
QLineEdit* TestInformationView::transferDirection() const { return ui->transferDirection; }
QLineEdit* TestInformationView::testLabel() const { return ui->testLabel; }
QLineEdit* TestInformationView::graphMaxSpeed() const { return ui->graphMaxSpeed; }
QLineEdit* TestInformationView::sendBandwidth() const { return ui->sendBandwidth; }
QLineEdit* TestInformationView::datagramSize() const { return ui->datagramSize; }
QTableView* TestInformationView::perfResultView() const { return ui->perfResultView; }
QChartView* TestInformationView::graphHost() const { return ui->graphHost; }
