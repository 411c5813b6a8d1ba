/*
 * Builds a dark chart once, in the constructor, and then keeps it in step with two sources.
 * Settings are pulled: an event filter on the chart view's viewport runs viewWillDraw before each
 * paint, which sets ranges, titles and the signal's visibility. Data is pushed: the setters for
 * plot, signal and roam marks store what they get and update the series or marks at once. Roam
 * marks are placed by the plot area and the x axis, so changes of either are passed on to them.
 */
#include "GraphView.h"

#include <algorithm>
#include <cmath>

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include "AxisRange.h"
#include "DetailPane.h"
#include "SettingsStore.h"

namespace {
// Shared by the three axes: strong major and faint minor grid lines, with labels printed as whole
// numbers.
void styleAxis(QValueAxis* axis)
{
    QColor major(Qt::white);
    major.setAlphaF(0.75f);
    QColor minor(Qt::white);
    minor.setAlphaF(0.1f);
    axis->setGridLinePen(QPen(major, 0.75));
    axis->setMinorGridLinePen(QPen(minor, 0.25));
    axis->setLabelFormat(QStringLiteral("%d"));
}
}

GraphView::GraphView(QWidget* parent)
    : QWidget(parent)
{
    afterLoad();
}

GraphView::~GraphView() = default;

void GraphView::afterLoad() { viewDidLoad(); }

void GraphView::viewDidLoad()
{
    // The constructor has already been here by way of afterLoad, so a later call returns at once
    // instead of adding a second host and layout.
    if (chart)
        return;
    host = new QChartView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);
    host->setRenderHint(QPainter::Antialiasing);

    // The host starts with a chart of its own: that one is set up, instead of building
    // another and throwing the first away.
    chart = host->chart();
    chart->setTheme(QChart::ChartThemeDark);
    chart->legend()->hide();
    chart->setLocalizeNumbers(false);
    chart->setMargins(QMargins(55, 30, 15, 60));

    QFont titleFont(QStringLiteral("Helvetica"));
    titleFont.setPointSizeF(13);
    chart->setTitleFont(titleFont);
    chart->setTitleBrush(QColor(Qt::white));

    axisX = new QValueAxis(chart);
    styleAxis(axisX);
    // A starting value; viewWillDraw replaces it with the stats interval at the first paint.
    axisX->setMinorTickCount(9);
    axisY = new QValueAxis(chart);
    styleAxis(axisY);
    axisY->setMinorTickCount(4);
    // Counter-clockwise by a quarter pi; Qt turns labels clockwise.
    axisY->setLabelsAngle(-45);
    axisY->setTitleText(QStringLiteral("Speed (Mbps)"));
    // Axes must belong to the chart before a series can be attached to them, and so must the
    // series; hence addAxis, addSeries, attachAxis in this order.
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);

    // The line with the area down to 0 filled in translucent white.
    line = new QLineSeries(chart);
    line->setObjectName(QStringLiteral("Data Source Plot"));
    // The line is the area's upper edge and is not added to the chart itself; replacing its points
    // redraws the area.
    area = new QAreaSeries(line);
    area->setName(QStringLiteral("Data Source Plot"));
    area->setPen(QPen(QColor(Qt::green), 2));
    QColor fill(Qt::white);
    fill.setAlphaF(0.5f);
    area->setBrush(fill);
    chart->addSeries(area);
    area->attachAxis(axisX);
    area->attachAxis(axisY);

    // The signal of a Wi-Fi test, on the right; hidden until one is handed.
    axisSignal = new QValueAxis(chart);
    styleAxis(axisSignal);
    // The speed axis already draws horizontal grid lines; a second set at other heights would
    // clutter the plot.
    axisSignal->setGridLineVisible(false);
    axisSignal->setMinorGridLineVisible(false);
    axisSignal->setRange(-100, -20);
    // Five ticks over -100 to -20 fall on every 20 dBm: -100, -80, -60, -40, -20.
    axisSignal->setTickCount(5);
    axisSignal->setTitleText(QStringLiteral("Signal (dBm)"));
    const QColor signalColor(110, 220, 140);
    axisSignal->setLabelsBrush(signalColor);
    axisSignal->setTitleBrush(signalColor);
    chart->addAxis(axisSignal, Qt::AlignRight);
    signalLine = new QLineSeries(chart);
    signalLine->setObjectName(QStringLiteral("Signal Plot"));
    signalLine->setPen(QPen(signalColor, 1.5));
    chart->addSeries(signalLine);
    signalLine->attachAxis(axisX);
    signalLine->attachAxis(axisSignal);
    axisSignal->setVisible(false);
    signalLine->setVisible(false);
    // Reads roams when it runs, so marks set later are followed without connecting again.
    const auto follow = [this] {
        for (RoamMarkItem* mark : roams)
            mark->geometryChanged();
    };
    connect(chart, &QChart::plotAreaChanged, this, follow);
    connect(axisX, &QValueAxis::rangeChanged, this, follow);

    // Painting of a graphics view happens on its viewport, so the filter goes there and not on the
    // host.
    host->viewport()->installEventFilter(this);
}

void GraphView::viewWillDraw()
{
    auto* defaults = SettingsStore::shared();
    const qint64 testDuration = defaults->integerForKey(QStringLiteral("testDuration"));
    const qint64 statsInterval = defaults->integerForKey(QStringLiteral("statsInterval"));
    // One second more than the test lasts: a duration of 10 asks for a range of 11.
    AxisRange::setRange(axisX, static_cast<double>(testDuration + 1));
    AxisRange::setRange(axisY, static_cast<double>(defaults->integerForKey(QStringLiteral("graphMaxSpeed"))));
    // Stands in for a setting without a value, giving "Test Duration (null), " in the axis title
    // with its own brackets around it.
    const QString null = QStringLiteral("(null)");
    axisX->setTitleText(QStringLiteral("Test Duration (%1), ")
                            .arg(defaults->stringForKey(QStringLiteral("testDuration")).value_or(null))
        + QStringLiteral("(Stats Interval = %1)")
              .arg(defaults->stringForKey(QStringLiteral("statsInterval")).value_or(null)));
    // Clamped while still 64 bits wide, so the cast to int cannot overflow and a huge interval
    // cannot ask for endless grid lines: -5 gives 0, 500 gives 100.
    axisX->setMinorTickCount(static_cast<int>(std::clamp<qint64>(statsInterval, 0, 100)));
    chart->setTitle(QString());
    const bool shown = showsSignal();
    // Touched only on a change, since this runs inside paint handling and needless updates would
    // ask for more painting.
    if (axisSignal->isVisible() != shown) {
        axisSignal->setVisible(shown);
        signalLine->setVisible(shown);
    }
}

bool GraphView::showsSignal() const
{
    if (!signalPoints || signalPoints->isEmpty())
        return false;
    // A setting never stored counts as on; only a stored value that reads as false hides the
    // signal.
    const QVariant stored = SettingsStore::shared()->objectForKey(DetailPane::signalShownKey());
    return !stored.isValid() || SettingsStore::shared()->boolForKey(DetailPane::signalShownKey());
}

void GraphView::setSignalData(const std::optional<QList<QPointF>>& data)
{
    // Stored first because showsSignal below decides from this member.
    signalPoints = data;
    double weakest = -100;
    double strongest = -20;
    for (const QPointF& point : signalPoints.value_or(QList<QPointF>())) {
        // The range starts at -100 to -20 and only widens, in whole tens: a point at -103 lowers
        // the bottom to -110, one at -15 raises the top to -10.
        weakest = std::min(weakest, std::floor(point.y() / 10) * 10);
        strongest = std::max(strongest, std::ceil(point.y() / 10) * 10);
    }
    axisSignal->setRange(weakest, strongest);
    signalLine->replace(signalPoints.value_or(QList<QPointF>()));
    const bool shown = showsSignal();
    axisSignal->setVisible(shown);
    signalLine->setVisible(shown);
}

void GraphView::setRoamMarks(const QList<RoamMark>& marks)
{
    // The marks are deleted here and the list emptied before new ones go in, so the follow handler
    // never meets a dangling pointer.
    for (RoamMarkItem* mark : roams)
        delete mark;
    roams.clear();
    for (const RoamMark& mark : marks)
        roams.push_back(new RoamMarkItem(chart, axisX, mark));
}

bool GraphView::eventFilter(QObject* watched, QEvent* event)
{
    // Runs before the viewport handles the paint event, and the event is then passed on, so the
    // drawing itself still takes place.
    if (host && watched == host->viewport() && event->type() == QEvent::Paint)
        viewWillDraw();
    return QWidget::eventFilter(watched, event);
}

int GraphView::numberOfRecordsForPlot() const { return points ? static_cast<int>(points->size()) : 0; }

double GraphView::numberForPlot(int field, int recordIndex) const
{
    // No data or an index out of range gives 0, which looks the same as a real zero; check
    // numberOfRecordsForPlot first.
    if (!points || recordIndex < 0 || recordIndex >= points->size())
        return 0;
    const QPointF& point = points->at(recordIndex);
    return field == 0 ? point.x() : point.y();
}

void GraphView::setPlotData(const std::optional<QList<QPointF>>& data)
{
    // Must come before the loop, as both accessors used there read this member. With no data the
    // loop is skipped and the line is emptied.
    points = data;
    QList<QPointF> plotted;
    const int records = numberOfRecordsForPlot();
    plotted.reserve(records);
    for (int record = 0; record < records; ++record)
        plotted.append({ numberForPlot(0, record), numberForPlot(1, record) });
    line->replace(plotted);
}
