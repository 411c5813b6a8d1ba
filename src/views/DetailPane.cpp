#include "DetailPane.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "AppSupport.h"
#include "CachedCellDelegate.h"
#include "CachedScrollBar.h"
#include "GraphModule.h"
#include "Log.h"
#include "PlotPoint.h"
#include "ResultsModel.h"
#include "SettingsStore.h"
#include "TextNumbers.h"
#include "ValueFormat.h"
#include "ui_DetailPane.h"

namespace {
qint64 setting(const char* key) { return SettingsStore::shared()->integerForKey(QLatin1String(key)); }

// The widest text each column can plausibly show, so that a column is wide enough before
// its first row: a long test's final interval, a rate and an amount of five digits in
// Mbps and MB, a Wi-Fi link's values. None for a column of names, whose width comes from
// the rows that arrive.
QString widestPlausibleText(int column)
{
    switch (column) {
    case ResultsModel::timeInterval:
        return QStringLiteral("999.00-1000.00 sec");
    case ResultsModel::dataTransfer:
        return QStringLiteral("99999.99 MB");
    case ResultsModel::srBandwidth:
        return QStringLiteral("99999.99 Mbps  ");
    case ResultsModel::retransmits:
        return QStringLiteral("99999");
    case ResultsModel::bssid:
        // Hex letters run wider than digits, and a roamed row is bold.
        return QStringLiteral("DD:DD:DD:DD:DD:DD  ");
    case ResultsModel::rssi:
    case ResultsModel::noise:
        return QStringLiteral("-100");
    case ResultsModel::txRate:
        return QStringLiteral("2400");
    case ResultsModel::signalToNoise:
        return QStringLiteral("100");
    case ResultsModel::security:
        return QStringLiteral("WPA2 Enterprise Mixed");
    case ResultsModel::phyMode:
        return QStringLiteral("802.11ax");
    case ResultsModel::jitter:
        return QStringLiteral("0.000 ms");
    case ResultsModel::dataloss:
        return QStringLiteral("99999/99999 (100%)");
    case ResultsModel::efficiency:
        return QStringLiteral("100.0%");
    case ResultsModel::direction:
        return QStringLiteral("Server To Client");
    default:
        return QString();
    }
}

bool holdsNames(int column) { return column == ResultsModel::ssid || column == ResultsModel::interface; }

// The send bandwidth as iperf3 takes it: the form's number in the test's unit, passed with
// -b and that unit's suffix (Mbps and Kbps count 1,000,000 and 1,000 bit/s, as iperf3's M
// and K do). Without one (0) iperf3 keeps its own rate, which the tooltip tells.
const QString sendBandwidthDefault = QStringLiteral("iperf3 default");

QString sendBandwidthText(const TestParameters& parameters)
{
    if (parameters.sendBandwidth <= 0)
        return sendBandwidthDefault;
    return QStringLiteral("%1 %2")
        .arg(parameters.sendBandwidth)
        .arg(parameters.bandwidthFormat != 0 ? QStringLiteral("Kbps") : QStringLiteral("Mbps"));
}

// The protocol, and the streams of a test of several: "TCP", "UDP ×4" (as the test list
// counts them; the field is no wider than its column's others, "iperf3 default").
QString testTypeText(qint64 testType, qint64 streams)
{
    const QString protocol = testType != 0 ? QStringLiteral("UDP") : QStringLiteral("TCP");
    return streams > 1 ? QStringLiteral("%1 \u00D7%2").arg(protocol).arg(streams) : protocol;
}

QString testTypeToolTip(qint64 streams)
{
    return streams > 1 ? QStringLiteral("%1 parallel streams; each row is their sum").arg(streams) : QString();
}

QString directionText(const TestParameters& parameters)
{
    if (parameters.bothWays)
        return QStringLiteral("Both Ways");
    return parameters.reverse == 1 ? QStringLiteral("Server To Client") : QStringLiteral("Client To Server");
}

QString sendBandwidthToolTip(const TestParameters& parameters)
{
    if (parameters.sendBandwidth > 0)
        return {};
    return parameters.testType != 0 ? QStringLiteral("None set: iperf3 sends UDP at 1 Mbit/sec (its default)")
                                    : QStringLiteral("None set: iperf3 sends TCP as fast as it can (its default)");
}

/// Names for a screen reader: each panel field by the label before it, the table and
/// the graph by what they show.
void describeForScreenReaders(Ui::DetailPane& ui)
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
}
// The rows of results the table always has room for.
constexpr int minimumResultRows = 5;
// The parameter panel shows four label and field pairs a row, down to two on a narrow pane.
constexpr int maximumPairsPerRow = 4;
constexpr int minimumPairsPerRow = 2;
}

const QStringList& DetailPane::hiddenByDefaultColumns()
{
    static const QStringList columns = { QStringLiteral("jitter"), QStringLiteral("dataloss"),
        QStringLiteral("interface"), QStringLiteral("bssid"), QStringLiteral("phyMode"), QStringLiteral("security"),
        QStringLiteral("efficiency"), QStringLiteral("direction") };
    return columns;
}

DetailPane::DetailPane(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::DetailPane>())
    , model(new ResultsModel(this))
{
    ui->setupUi(this);
    describeForScreenReaders(*ui);
    describeGraph();
    ui->perfResultView->setModel(model);
    // Every interval draws the whole table again, each row moved down and in the other
    // colour: its cells are copied from pictures of them where they look as before.
    ui->perfResultView->setItemDelegate(new CachedCellDelegate(ui->perfResultView));
    // Raised again at every new row, the horizontal bar is drawn again as it was.
    ui->perfResultView->setHorizontalScrollBar(new CachedScrollBar(Qt::Horizontal));
    // A test both ways tells each row's direction next to its interval.
    ui->perfResultView->horizontalHeader()->moveSection(
        ui->perfResultView->horizontalHeader()->visualIndex(ResultsModel::direction), ResultsModel::timeInterval + 1);
    // Rows all have one height, so the header never measures them one by one: a line of
    // text with a little room, not the style's taller default.
    QTableView* table = ui->perfResultView;
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    // The table keeps room for its header and five rows, and for the scroll bar that wide
    // columns bring: the graph gives up its height first.
    table->setMinimumHeight(2 * table->frameWidth() + table->horizontalHeader()->sizeHint().height()
        + minimumResultRows * table->verticalHeader()->defaultSectionSize()
        + table->horizontalScrollBar()->sizeHint().height());
    // Each new row changes the vertical scroll bar's range, and Qt then places and raises
    // the scroll bars' holders again. Filled with their background, they are drawn alone,
    // not with the table, the splitter and the pane beneath them drawn again too.
    for (QScrollBar* bar : { ui->perfResultView->horizontalScrollBar(), ui->perfResultView->verticalScrollBar() }) {
        if (QWidget* holder = bar->parentWidget(); holder && holder != ui->perfResultView)
            holder->setAutoFillBackground(true);
    }
    fitColumnsToWidestPlausibleTexts();
    // Panel fields are wide enough for the longest texts each one shows.
    const std::pair<QLineEdit*, QString> widestFieldTexts[] = {
        { ui->serverAddress, QStringLiteral("255.255.255.255") },
        { ui->serverPort, QStringLiteral("65535") },
        { ui->testType, QStringLiteral("UDP") },
        { ui->testType, testTypeText(1, mostStreams) },
        { ui->transferDirection, QStringLiteral("Server To Client") },
        { ui->testDuration, QStringLiteral("86400 sec") },
        { ui->statsInterval, QStringLiteral("60 sec") },
        { ui->sendBandwidth, QStringLiteral("100000 Kbps") },
        { ui->sendBandwidth, sendBandwidthDefault },
        { ui->datagramSize, QStringLiteral("1024") },
        { ui->graphMaxSpeed, QStringLiteral("100000") },
    };
    for (const auto& [field, text] : widestFieldTexts) {
        // The field's own inner margins (two pixels a side) and room for the cursor.
        field->setMinimumWidth(std::max(field->minimumWidth(),
            field->fontMetrics().horizontalAdvance(text) + field->textMargins().left() + field->textMargins().right()
                + 8));
    }
    // The panel's pairs in reading order; they are laid out again as the width changes.
    QGridLayout* panel = ui->parameterPanel;
    styleRowSpacing = panel->verticalSpacing();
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
    // Until the graph is built its area is its plain white background, as the built
    // graph has around and behind its plot. Loading the chart library and laying out the
    // axes, whose labels are text documents, would be a good part of the window's start:
    // the graph is built once its area has been drawn the first time, or at once when
    // the graph is needed before that.
    auto* graphLayout = new QVBoxLayout(ui->graphArea);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    QPalette white = ui->graphArea->palette();
    white.setColor(QPalette::Window, Qt::white);
    ui->graphArea->setPalette(white);
    ui->graphArea->setAutoFillBackground(true);
    ui->graphArea->installEventFilter(this);
    const QVariant signalStored = SettingsStore::shared()->objectForKey(signalShownKey());
    ui->signalShown->setChecked(!signalStored.isValid() || SettingsStore::shared()->boolForKey(signalShownKey()));
    ui->signalShown->setEnabled(false); // until the shown test turns out to run over Wi-Fi
    connect(ui->signalShown, &QCheckBox::toggled, this, [this](bool checked) {
        AppSupport::setUserSetting(checked ? QStringLiteral("1") : QStringLiteral("0"), signalShownKey());
        if (live)
            live->setSignalWanted(checked);
    });
    afterLoad();
}

const QString& DetailPane::signalShownKey()
{
    static const QString key = QStringLiteral("graphShowsSignal");
    return key;
}

QCheckBox* DetailPane::signalToggle() const { return ui->signalShown; }

DetailPane::~DetailPane() = default;

QSize DetailPane::panelSize(int pairs) const
{
    const QGridLayout* panel = ui->parameterPanel;
    const int spacing = std::max(panel->horizontalSpacing(), 0);
    const int rowSpacing = panelRowSpacing(pairs);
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

void DetailPane::arrangePanel(int pairs)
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
    panel->setVerticalSpacing(panelRowSpacing(pairs));
}

int DetailPane::panelRowSpacing(int pairs) const
{
    // At its fewest pairs a row the panel is at its tallest, on a small screen: its rows
    // stand closer, and the table and the graph keep the height.
    if (pairs <= minimumPairsPerRow)
        return 2;
    return std::max(styleRowSpacing, 0);
}

QSize DetailPane::minimumSizeHint() const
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

void DetailPane::resizeEvent(QResizeEvent* event)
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

void DetailPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placed as the pane got its size before it was shown; this covers a pane shown
    // without one.
    if (!splitterPlaced)
        placeSplitter();
    // The axis titles were not fitted while the graph was hidden.
    if (live)
        live->fitVerticalTitles();
}

void DetailPane::placeSplitter()
{
    splitterPlaced = true;
    // Three tenths of the height for the table, and at least its five rows, the rest for
    // the graph (at least its minimum, the room for its axes' labels and titles at their
    // smallest fonts): left to their preferred heights, the graph would leave the table a
    // couple of rows.
    QSplitter* splitter = ui->resultsSplitter;
    const int height = splitter->height() - splitter->handleWidth();
    const int tableHeight = std::max(height * 3 / 10, ui->perfResultView->minimumHeight());
    splitter->setSizes({ tableHeight, height - tableHeight });
}

void DetailPane::afterLoad()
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
        const bool hidden = hiddenByDefaultColumns().contains(ResultsModel::columnIdentifier(column));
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

void DetailPane::setCurrentTest(const TestControllerPtr& test)
{
    if (test == shownTest)
        return;
    shownTest = test;
    model->setTest(test);
    if (test) {
        showColumnsOfProtocol(test->parameters.testType != 0 ? 1 : 0);
        showDirectionColumn(test->parameters.bothWays);
    }
    linkCheckedCount = 0;
    linkValuesSeen = false;
    followLinkValues();
    graphNeedsReload = true;
    peakCount = 0;
    peakBandwidth = 0;
}

void DetailPane::updateView()
{
    if (!shownTest)
        return;
    loadGraph();
    const TestController& test = *shownTest;
    // Read-only fields: show each text from its start, however narrow the field. A field
    // whose text stays, as all do from one interval to the next, is not drawn again.
    const auto show = [](QLineEdit* field, const QString& text) {
        if (field->text() == text)
            return;
        field->setText(text);
        field->setCursorPosition(0);
    };
    show(ui->testLabel, test.testLabel);
    show(ui->serverAddress, test.serverText());
    // A name with its address may be wider than the field.
    if (ui->serverAddress->toolTip() != ui->serverAddress->text())
        ui->serverAddress->setToolTip(ui->serverAddress->text());
    show(ui->serverPort, QString::number(test.parameters.port));
    show(ui->testDuration, QStringLiteral("%1 sec").arg(test.parameters.duration));
    show(ui->statsInterval, QStringLiteral("%1 sec").arg(test.parameters.statsInterval));
    show(ui->graphMaxSpeed, QString::number(test.graphMaxSpeed));
    show(ui->sendBandwidth, sendBandwidthText(test.parameters));
    if (const QString tip = sendBandwidthToolTip(test.parameters); ui->sendBandwidth->toolTip() != tip)
        ui->sendBandwidth->setToolTip(tip);
    show(ui->datagramSize,
        test.parameters.bufferLength != 0 ? QString::number(test.parameters.bufferLength) : QString());
    show(ui->testType, testTypeText(test.parameters.testType, test.parameters.streams));
    if (const QString tip = testTypeToolTip(test.parameters.streams); ui->testType->toolTip() != tip)
        ui->testType->setToolTip(tip);
    show(ui->transferDirection, directionText(test.parameters));

    // A label edited in the test list shows in the title as well as in its field. The
    // title is set only when it changes: setting it lays the whole chart out again.
    if (live && !shownTitle.isEmpty()) {
        const QString title = graphTitle();
        if (title != shownTitle) {
            shownTitle = title;
            live->setTitle(title);
        }
    }

    updateGraphAxis();
    const int rowsBefore = model->rowCount();
    model->sync();
    followLinkValues();
    // The shown table lays its new rows out now rather than at the next turn of the event
    // loop: they are then drawn in the same picture as the graph's new stretch, not in one
    // of their own right after it. A hidden one waits until it is shown, as Qt has it.
    if (model->rowCount() != rowsBefore && ui->perfResultView->isVisible())
        ui->perfResultView->doItemsLayout();
    fitColumnsToNewestRow();
    if (graphNeedsReload) {
        reloadGraphData();
    } else if (live) {
        live->appendNew(shownTest->results());
        updateSignalToggle();
    }
    if (live)
        live->cacheLines();
    describeGraph();
    emit viewUpdated();
}

void DetailPane::describeGraph()
{
    if (!shownTest) {
        if (live)
            live->widget()->setAccessibleDescription(QStringLiteral("No test shown"));
        return;
    }
    const std::size_t count = shownTest->results().size();
    const double peak = static_cast<double>(peakBandwidth);
    const QString highest
        = shownTest->parameters.bandwidthFormat == 1 ? ValueFormat::kbpsFormat(peak) : ValueFormat::bitFormat(peak);
    if (live) {
        live->widget()->setAccessibleDescription(count == 0
                ? QStringLiteral("No results yet")
                : QStringLiteral("%1 results, the highest %2").arg(count).arg(highest));
    }
}

void DetailPane::clearView()
{
    loadGraph();
    for (QLineEdit* field : { ui->serverAddress, ui->serverPort, ui->testDuration, ui->statsInterval, ui->testLabel,
             ui->testType, ui->transferDirection, ui->datagramSize, ui->sendBandwidth })
        field->setText(QString());
    ui->sendBandwidth->setToolTip(QString());
    ui->serverAddress->setToolTip(QString());
    setCurrentTest(nullptr);
    shownTitle.clear();
    if (live)
        live->setTitle(QString());
    reloadGraphData();
    describeGraph();
    emit viewUpdated();
}

int DetailPane::numberOfRowsInTableView() const { return model->rowCount(); }

std::optional<QString> DetailPane::tableView(const QString& columnIdentifier, int row) const
{
    const int column = ResultsModel::columnForIdentifier(columnIdentifier);
    const ResultRecordPtr result = model->resultAt(row);
    if (column < 0 || !result)
        return std::nullopt;
    return ResultsModel::cellText(*result, column);
}

void DetailPane::toggleColumn(QAction* item)
{
    const int column = item->data().toInt();
    const bool hidden = !ui->perfResultView->isColumnHidden(column);
    ui->perfResultView->setColumnHidden(column, hidden);
    if (ResultsModel::followsProtocol(column))
        chosenHidden[{ shownProtocol, column }] = hidden;
    if (ResultsModel::isLinkColumn(column))
        chosenLinkHidden[column] = hidden;
    if (column == ResultsModel::direction)
        chosenDirectionHidden = hidden;
}

void DetailPane::showDirectionColumn(bool bothWays)
{
    directionShown = bothWays;
    ui->perfResultView->setColumnHidden(ResultsModel::direction, !bothWays || chosenDirectionHidden.value_or(false));
}

void DetailPane::followLinkValues()
{
    if (!shownTest)
        return;
    const ResultRecordList& results = shownTest->results();
    if (linkCheckedCount > results.size()) {
        linkCheckedCount = 0;
        linkValuesSeen = false;
    }
    // New records come at the list's front; once one carried link values, the rest
    // cannot change the answer.
    for (std::size_t position = 0; !linkValuesSeen && position < results.size() - linkCheckedCount; ++position)
        linkValuesSeen = ResultsModel::carriesLinkValues(*results[position]);
    linkCheckedCount = results.size();
    if (!results.empty() && linkValuesSeen != linkColumnsShown)
        showLinkColumns(linkValuesSeen);
}

void DetailPane::showLinkColumns(bool linked)
{
    linkColumnsShown = linked;
    for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
        if (!ResultsModel::isLinkColumn(column))
            continue;
        const auto chosen = chosenLinkHidden.find(column);
        const bool hidden = chosen != chosenLinkHidden.end()
            ? chosen->second
            : !linked || hiddenByDefaultColumns().contains(ResultsModel::columnIdentifier(column));
        ui->perfResultView->setColumnHidden(column, hidden);
    }
}

void DetailPane::showColumnsOfProtocol(qint64 testType)
{
    shownProtocol = testType;
    for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
        if (!ResultsModel::followsProtocol(column))
            continue;
        const auto chosen = chosenHidden.find({ testType, column });
        const bool hidden
            = chosen != chosenHidden.end() ? chosen->second : !ResultsModel::shownByDefaultFor(column, testType);
        ui->perfResultView->setColumnHidden(column, hidden);
    }
}

void DetailPane::menuWillOpen(QMenu* columnMenu)
{
    for (QAction* item : columnMenu->actions()) {
        const int column = item->data().toInt();
        item->setChecked(!ui->perfResultView->isColumnHidden(column));
        // A test one way has no direction to tell per row.
        if (column == ResultsModel::direction)
            item->setEnabled(directionShown);
    }
}

bool DetailPane::eventFilter(QObject* watched, QEvent* event)
{
    // Built after the graph's first picture: the paint in hand is drawn first.
    if (event->type() == QEvent::Paint && watched == ui->graphArea) {
        ui->graphArea->removeEventFilter(this);
        QTimer::singleShot(0, this, &DetailPane::loadGraph);
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* DetailPane::graphArea() const { return ui->graphArea; }

void DetailPane::loadGraph()
{
    if (live || graphProblem)
        return;
    ui->graphArea->removeEventFilter(this);
    QString problem;
    const GraphModule::Factories* graphs = GraphModule::factories(&problem);
    if (!graphs) {
        // The rest of the pane works without it; the area says why it is empty.
        const QString text = QStringLiteral("The graph cannot be shown: %1").arg(problem);
        Log::error(text);
        graphProblem = new QLabel(text, ui->graphArea);
        graphProblem->setTextFormat(Qt::PlainText);
        graphProblem->setWordWrap(true);
        graphProblem->setAlignment(Qt::AlignCenter);
        ui->graphArea->layout()->addWidget(graphProblem);
        return;
    }
    const qint64 testDuration = setting("testDuration");
    const qint64 statsInterval = setting("statsInterval");
    // A stored ceiling beyond what the axis can label is taken at the highest it can.
    const qint64 maxSpeed = std::min(setting("graphMaxSpeed"), highestGraphMaxSpeed);
    LiveGraph::Axes axes;
    // In floating point: a stored duration at the integer limit must not overflow here.
    axes.duration = static_cast<double>(testDuration) + 1.0;
    axes.statsInterval = statsInterval;
    axes.graphMaxSpeed = maxSpeed > 0 ? static_cast<double>(maxSpeed) : 10.0;
    axes.bandwidthformat = setting("bandwidthformat");
    axes.horizontalTitle = QStringLiteral("Test Duration (%1) ").arg(testDuration)
        + QStringLiteral("\nStats Interval = %1").arg(statsInterval);
    live.reset(graphs->liveGraph(ui->graphArea, axes));
    live->setSignalWanted(ui->signalShown->isChecked());
    QWidget* view = live->widget();
    // The area's own white was for the time without the graph; the graph keeps the
    // pane's colours around its plot.
    ui->graphArea->setAutoFillBackground(false);
    ui->graphArea->setPalette(QPalette());
    // Placed, and shown with a shown area, at once: the graph is laid out at its real
    // size from the start.
    ui->graphArea->layout()->activate();
    if (ui->graphArea->isVisible())
        view->show();
    view->setAccessibleName(QStringLiteral("Throughput graph"));
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& position) { emit graphMenuRequested(live->viewport()->mapToGlobal(position)); });
    describeGraph();

    reloadGraphData();
    // A graph not yet shown is laid out as it is shown, at its real size.
    if (isVisible())
        live->layOut();
}

void DetailPane::reloadGraphData()
{
    graphNeedsReload = false;
    if (!live)
        return;
    live->reload(shownTest ? &shownTest->results() : nullptr);
    updateSignalToggle();
}

void DetailPane::updateSignalToggle() { ui->signalShown->setEnabled(live && live->ranOverWiFi()); }

void DetailPane::resetGraph()
{
    if (!shownTest)
        return;
    loadGraph();
    if (!live)
        return;
    const TestController& test = *shownTest;
    LiveGraph::Axes axes;
    axes.duration = static_cast<double>(test.parameters.duration + 1);
    axes.statsInterval = test.parameters.statsInterval;
    axes.graphMaxSpeed = test.graphMaxSpeed > 0 ? static_cast<double>(test.graphMaxSpeed) : 10.0;
    axes.bandwidthformat = test.parameters.bandwidthFormat;
    const QString interval
        = test.parameters.statsInterval == 1 ? QStringLiteral("None") : QString::number(test.parameters.statsInterval);
    axes.horizontalTitle = QStringLiteral("Test Duration (%1)").arg(test.parameters.duration)
        + QStringLiteral("\nStats Interval = %1").arg(interval);
    shownTitle = graphTitle();
    graphNeedsReload = false;
    live->resetAxes(axes, shownTitle, &test.results());
    updateSignalToggle();
}

QString DetailPane::graphTitle() const
{
    if (!shownTest)
        return {};
    // The direction the data flowed: a Server To Client test receives from the server.
    const QString direction = shownTest->parameters.bothWays
        ? QStringLiteral(" Both Ways Between This Computer And %1").arg(shownTest->parameters.address)
        : shownTest->parameters.reverse == 1
        ? QStringLiteral(" From %1 To This Computer").arg(shownTest->parameters.address)
        : QStringLiteral(" From %1 %2").arg(QStringLiteral("This Computer To"), shownTest->parameters.address);
    return QStringLiteral("%1, ").arg(shownTest->testLabel) + direction;
}

void DetailPane::updateGraphAxis()
{
    if (!shownTest)
        return;
    const ResultRecordList& results = shownTest->results();
    if (peakCount > results.size()) {
        peakCount = 0;
        peakBandwidth = 0;
    }
    // Only the results that arrived since the last update can raise the peak.
    for (std::size_t position = 0; position < results.size() - peakCount; ++position)
        peakBandwidth = std::max(peakBandwidth, results[position]->sentBandwidth);
    peakCount = results.size();
    if (!live)
        return;

    const double peak = std::trunc(static_cast<double>(peakBandwidth));
    const QString text
        = shownTest->parameters.bandwidthFormat == 1 ? ValueFormat::kbpsFormat(peak) : ValueFormat::bitFormat(peak);
    double candidate = static_cast<double>(TextNumbers::leadingInteger(text)) + 5;
    const double configured = static_cast<double>(std::min(setting("graphMaxSpeed"), highestGraphMaxSpeed));
    if (configured > candidate)
        candidate = configured;
    live->raiseCeiling(candidate);
}

int DetailPane::numberOfRecordsForPlot() const
{
    if (!shownTest)
        return 0;
    const ResultRecordList& results = shownTest->results();
    return 1 + static_cast<int>(std::count_if(results.begin(), results.end(), [](const ResultRecordPtr& result) {
        return !result->summary && result->direction != RecordDirection::serverToClient;
    }));
}

double DetailPane::numberForPlot(int field, int recordIndex) const
{
    if (!shownTest || recordIndex <= 0)
        return 0;
    // The intervals oldest first; summaries are skipped.
    int index = 0;
    const ResultRecordList& results = shownTest->results();
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        if ((*it)->summary || (*it)->direction == RecordDirection::serverToClient || ++index < recordIndex)
            continue;
        const QPointF point = plotPointFor(**it);
        return field == 0 ? point.x() : point.y();
    }
    return 0;
}

int DetailPane::columnWidthFor(const QString& text) const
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

int DetailPane::measuredWidthFor(int column, const QString& text)
{
    // Most columns show the same text interval after interval (the amount at a steady
    // rate, the interface, a Wi-Fi link's values): each text is measured once.
    const QFont& font = ui->perfResultView->font();
    if (font != measuredFont || ui->perfResultView->style() != measuredStyle) {
        measuredFont = font;
        measuredStyle = ui->perfResultView->style();
        measuredWidths.clear();
    }
    QHash<QString, int>& widths = measuredWidths[column];
    if (const auto found = widths.constFind(text); found != widths.cend())
        return *found;
    if (widths.size() >= keptWidthsPerColumn)
        widths.clear();
    const int width = columnWidthFor(text);
    widths.insert(text, width);
    return width;
}

void DetailPane::fitColumnsToWidestPlausibleTexts()
{
    QHeaderView* header = ui->perfResultView->horizontalHeader();
    // Short numbers still get a column that reads as one.
    const int narrowest = columnWidthFor(QStringLiteral("00000000"));
    for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
        const QString widest = widestPlausibleText(column);
        int width = std::max(header->sectionSizeHint(column), widest.isEmpty() ? 0 : columnWidthFor(widest));
        width = std::max(width, narrowest);
        if (holdsNames(column))
            width = std::max(width, header->defaultSectionSize());
        header->resizeSection(column, width);
    }
}

void DetailPane::fitColumnsToNewestRow()
{
    // Rows arrive newest on top and the newest is the widest there is so far (the final
    // interval, a rate in Kbps, a long network name): measuring that one row keeps every
    // report's cost the same however long the table gets. Columns only grow here.
    const ResultRecordPtr newest = model->resultAt(0);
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
    for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
        if (column == stretched || header->isSectionHidden(column))
            continue;
        const QVariant text = ResultsModel::displayText(*newest, column);
        if (!text.isValid())
            continue;
        const int width = measuredWidthFor(column, text.toString());
        if (width > header->sectionSize(column))
            header->resizeSection(column, width);
    }
}

QLineEdit* DetailPane::serverAddress() const { return ui->serverAddress; }
QLineEdit* DetailPane::serverPort() const { return ui->serverPort; }
QLineEdit* DetailPane::testDuration() const { return ui->testDuration; }
QLineEdit* DetailPane::statsInterval() const { return ui->statsInterval; }
QLineEdit* DetailPane::testType() const { return ui->testType; }
QLineEdit* DetailPane::transferDirection() const { return ui->transferDirection; }
QLineEdit* DetailPane::testLabel() const { return ui->testLabel; }
QLineEdit* DetailPane::graphMaxSpeed() const { return ui->graphMaxSpeed; }
QLineEdit* DetailPane::sendBandwidth() const { return ui->sendBandwidth; }
QLineEdit* DetailPane::datagramSize() const { return ui->datagramSize; }
QTableView* DetailPane::perfResultView() const { return ui->perfResultView; }
