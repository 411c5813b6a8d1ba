#include "LiveGraphChart.h"

#include <algorithm>
#include <cmath>

#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLayout>
#include <QTimer>
#include <QValueAxis>
#include <QtMath>

#include "AxisRange.h"
#include "PlotPoint.h"
#include "PlotSegmentItem.h"
#include "ResultsModel.h"
#include "RoamMarkItem.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

namespace {
const QColor lineColor(85, 157, 217);
// A test both ways' Server To Client line: apart from the signal's green and the roams' orange.
const QColor backLineColor(136, 78, 180);
const QColor signalColor(46, 158, 91);
// The signal axis spans the levels a usable link has; a level beyond them widens it.
constexpr double weakestSignal = -100;
constexpr double strongestSignal = -20;
}

LiveGraphChart::LiveGraphChart(QWidget* area, const Axes& axes)
{
    view = new QChartView(area);
    view->setObjectName(QStringLiteral("graphHost"));
    view->setRenderHint(QPainter::Antialiasing);
    // The line changes with every interval; a spatial index of the scene would be
    // rebuilt each time for nothing.
    view->scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
    if (area->layout())
        area->layout()->addWidget(view);

    // The view starts with a chart of its own, in the light theme: that one is set up,
    // instead of building another and throwing the first away.
    chartItem = view->chart();
    chartItem->setTheme(QChart::ChartThemeLight);
    chartItem->legend()->hide();
    chartItem->setBackgroundRoundness(0);
    chartItem->setBackgroundBrush(Qt::white);
    chartItem->setLocalizeNumbers(false);
    chartItem->setMargins(QMargins(8, 30, 8, 15));
    chartItem->setPlotAreaBackgroundBrush(Qt::white);
    chartItem->setPlotAreaBackgroundVisible(true);

    // The title's font is given with its first text (setTitle): an empty title draws
    // nothing, and resolving the font's family costs a font search.
    chartItem->setTitleBrush(QColor(Qt::gray));
    chartItem->setTitle(QString());

    axisX = new QValueAxis(chartItem);
    AxisRange::styleAxis(axisX);
    axisY = new QValueAxis(chartItem);
    AxisRange::styleAxis(axisY);
    axisY->setMinorTickCount(4);
    // Counter-clockwise by 0.3 pi; Qt turns labels clockwise.
    axisY->setLabelsAngle(-54);
    chartItem->addAxis(axisX, Qt::AlignBottom);
    chartItem->addAxis(axisY, Qt::AlignLeft);

    // The signal of a Wi-Fi test on the right; its labels only, the grid is the speed's.
    axisSignal = new QValueAxis(chartItem);
    AxisRange::styleAxis(axisSignal);
    axisSignal->setGridLineVisible(false);
    axisSignal->setMinorGridLineVisible(false);
    axisSignal->setRange(weakestSignal, strongestSignal);
    axisSignal->setTickCount(5);
    axisSignal->setTitleText(QStringLiteral("Signal (dBm)"));
    axisSignal->setTitleBrush(signalColor);
    axisSignal->setLabelsBrush(signalColor);
    chartItem->addAxis(axisSignal, Qt::AlignRight);
    axisSignal->setVisible(false);

    addSegment();
    summaryMean = new PlotSegmentItem(chartItem, axisX, axisY);
    summaryMean->setPen(QPen(lineColor, 1.5, Qt::DashLine));
    summaryMean->hide();
    summaryText = new QGraphicsSimpleTextItem(chartItem);
    summaryText->setBrush(QColor(Qt::darkGray));
    summaryText->setZValue(summaryMean->zValue() + 1);
    summaryText->hide();
    backSummaryMean = new PlotSegmentItem(chartItem, axisX, axisY);
    backSummaryMean->setPen(QPen(backLineColor, 1.5, Qt::DashLine));
    backSummaryMean->hide();
    backSummaryText = new QGraphicsSimpleTextItem(chartItem);
    backSummaryText->setBrush(QColor(Qt::darkGray));
    backSummaryText->setZValue(summaryText->zValue());
    backSummaryText->hide();
    forthLegend = new QGraphicsSimpleTextItem(QStringLiteral("\u2014 Client To Server"), chartItem);
    forthLegend->setBrush(lineColor);
    backLegend = new QGraphicsSimpleTextItem(QStringLiteral("\u2014 Server To Client"), chartItem);
    backLegend->setBrush(backLineColor);
    for (QGraphicsSimpleTextItem* entry : { forthLegend, backLegend }) {
        entry->setZValue(summaryText->zValue());
        entry->hide();
    }
    QObject::connect(chartItem, &QChart::plotAreaChanged, &context, [this] {
        fitVerticalTicks();
        fitVerticalTitles();
        // After the axes have placed their texts.
        QTimer::singleShot(0, &context, [this] { fitHorizontalTitle(); });
        plotGeometryChanged();
    });
    for (QValueAxis* axis : { axisX, axisY, axisSignal })
        QObject::connect(axis, &QValueAxis::rangeChanged, &context, [this] { plotGeometryChanged(); });
    setAxes(axes);
}

LiveGraphChart::~LiveGraphChart()
{
    // The chart's items go with the view; nothing may answer its signals meanwhile.
    QObject::disconnect(chartItem, nullptr, &context, nullptr);
    for (QValueAxis* axis : { axisX, axisY, axisSignal })
        QObject::disconnect(axis, nullptr, &context, nullptr);
    delete view;
}

QWidget* LiveGraphChart::widget() const { return view; }

QWidget* LiveGraphChart::viewport() const { return view->viewport(); }

void LiveGraphChart::setAxes(const Axes& axes)
{
    linesMayBeNew = true;
    AxisRange::setRange(axisX, axes.duration);
    setVerticalAxisRange(axes.graphMaxSpeed > 0 ? axes.graphMaxSpeed : 10.0);
    horizontalTitle = axes.horizontalTitle;
    AxisRange::setTitleLines(axisX, horizontalTitle);
    // Bounded: a long interval would otherwise draw that many lines between two ticks.
    axisX->setMinorTickCount(static_cast<int>(std::clamp<qint64>(axes.statsInterval, 0, 100)));
    axisY->setTitleText(AxisRange::speedTitle(axes.bandwidthformat));
}

void LiveGraphChart::resetAxes(const Axes& axes, const QString& title, const ResultRecordList* results)
{
    setAxes(axes);
    setTitle(title);
    reload(results);
    // Laid out now, the graph is drawn once with its new axes; left to the chart's own
    // layout event, it was drawn first as it was and then again once laid out.
    for (int pass = 0; pass < 3 && !chartItem->layout()->isActivated(); ++pass)
        chartItem->layout()->activate();
    cacheLines();
}

void LiveGraphChart::setTitle(const QString& title)
{
    linesMayBeNew = true;
    if (!title.isEmpty() && !titleStyled) {
        titleStyled = true;
        QFont titleFont(QStringLiteral("Helvetica"));
        titleFont.setPointSizeF(14);
        chartItem->setTitleFont(titleFont);
    }
    chartItem->setTitle(title);
}

void LiveGraphChart::raiseCeiling(double top)
{
    if (top <= axisY->max())
        return;
    setVerticalAxisRange(top);
    // The top of vertical panning; the graph offers none, so it is only kept in step.
    globalYRangeLength = top;
}

void LiveGraphChart::layOut()
{
    chartItem->layout()->activate();
    cacheLines();
}

void LiveGraphChart::cacheLines()
{
    // The chart's own lines (grid, ticks, axes) each keep a copy of what they drew: a
    // vertical line drawn anew goes through the raster engine's span blending, which
    // hands its runs of spans to the thread pool, and that was most of a redrawn graph's
    // cost. A line that has not moved, as the time axis's lines stay when the speed axis
    // grows, is then only copied, pixel for pixel as drawn.
    // The chart adds lines as its axes change; between changes there is nothing to look for.
    if (!chartItem->scene() || !linesMayBeNew)
        return;
    linesMayBeNew = false;
    for (QGraphicsItem* item : chartItem->scene()->items()) {
        if (item->type() == QGraphicsLineItem::Type && item->cacheMode() == QGraphicsItem::NoCache)
            item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    }
}

void LiveGraphChart::reload(const ResultRecordList* results)
{
    plottedCount = results ? results->size() : 0;
    ++reloads;
    clearBackLine();
    bothWaysTest = false;
    while (lineSegments.size() > 1) {
        delete lineSegments.back();
        lineSegments.pop_back();
    }
    QList<QPointF> points;
    points.reserve(pointsPerSegment);
    const auto plot = [&](const QPointF& point) {
        if (points.size() == pointsPerSegment) {
            lineSegments.back()->setPoints(points);
            addSegment();
            points = { points.last() };
        }
        points.append(point);
    };
    if (results) {
        plot({ 0, 0 });
        // Oldest first; the summary is drawn as its own line, not as one more point.
        for (auto it = results->rbegin(); it != results->rend(); ++it) {
            bothWaysTest = bothWaysTest || (*it)->direction != RecordDirection::none;
            if ((*it)->summary)
                continue;
            if ((*it)->direction == RecordDirection::serverToClient)
                appendBackPoint(plotPointFor(**it));
            else
                plot(plotPointFor(**it));
        }
    }
    lineSegments.back()->setPoints(points);
    for (PlotSegmentItem* segment : backSegments)
        segment->close();
    updateLegend();

    clearWiFiPlots();
    if (results) {
        for (std::size_t position = results->size(); position-- > 0;)
            appendWiFiOf(
                *(*results)[position], position + 1 < results->size() ? (*results)[position + 1].get() : nullptr);
    }
    updateSignalVisibility();
    placeSummaryLine(results);
}

void LiveGraphChart::appendNew(const ResultRecordList& results)
{
    if (results.size() < plottedCount) {
        reload(&results);
        return;
    }
    const bool wasWiFiTest = wifiTest;
    // The newest results sit at the list's front; the oldest of them is plotted first.
    bool summaryArrived = false;
    const bool wasBothWays = bothWaysTest;
    for (std::size_t position = results.size() - plottedCount; position-- > 0;) {
        bothWaysTest = bothWaysTest || results[position]->direction != RecordDirection::none;
        if (results[position]->summary) {
            summaryArrived = true;
            continue;
        }
        if (results[position]->direction == RecordDirection::serverToClient)
            appendBackPoint(plotPointFor(*results[position]));
        else
            appendPoint(plotPointFor(*results[position]));
        appendWiFiOf(*results[position], position + 1 < results.size() ? results[position + 1].get() : nullptr);
    }
    if (wifiTest != wasWiFiTest)
        updateSignalVisibility();
    if (bothWaysTest != wasBothWays)
        updateLegend();
    // Only a new summary moves the line: the intervals before it never do.
    if (summaryArrived)
        placeSummaryLine(&results);
    plottedCount = results.size();
}

void LiveGraphChart::placeSummaryLine(const ResultRecordList* results)
{
    summary.reset();
    backSummary.reset();
    if (results) {
        // The newest of each direction's (a test one way has one).
        for (const ResultRecordPtr& result : *results) {
            if (!result->summary)
                continue;
            ResultRecordPtr& mean = result->direction == RecordDirection::serverToClient ? backSummary : summary;
            if (!mean)
                mean = result;
        }
    }
    placeSummaryLine();
}

void LiveGraphChart::placeSummaryLine()
{
    placeMean(summaryMean, summaryText, summary.get(), false);
    // The other direction's label goes below its line, so that two means close together
    // keep their labels apart.
    placeMean(backSummaryMean, backSummaryText, backSummary.get(), true);
}

void LiveGraphChart::placeMean(
    PlotSegmentItem* line, QGraphicsSimpleTextItem* label, const ResultRecord* mean, bool below)
{
    if (!mean) {
        line->setPoints({});
        line->hide();
        label->hide();
        return;
    }
    const double value = plotPointFor(*mean).y();
    line->setPoints({ { axisX->min(), value }, { axisX->max(), value } });
    line->show();
    const QString rate = mean->bandwidthformat == 1 ? ValueFormat::kbpsFormat(mean->sentBandwidth)
                                                    : ValueFormat::bitFormat(mean->sentBandwidth);
    label->setText(QStringLiteral("Mean %1").arg(rate));
    // Above the line at the plot's right edge, or below it when the line runs along the
    // top (the other way round where asked).
    const QRectF area = chartItem->plotArea();
    const QRectF box = label->boundingRect();
    const double span = axisY->max() - axisY->min();
    const double lineY = area.bottom() - (span > 0 ? (value - axisY->min()) / span : 0) * area.height();
    double top = below ? lineY + 2 : lineY - box.height() - 2;
    if (!below && top < area.top())
        top = lineY + 2;
    if (below && top + box.height() > area.bottom())
        top = lineY - box.height() - 2;
    label->setPos(area.right() - box.width() - 4, std::clamp(top, area.top(), area.bottom() - box.height()));
    label->show();
}

void LiveGraphChart::appendPoint(const QPointF& point)
{
    PlotSegmentItem* last = lineSegments.back();
    if (last->count() >= pointsPerSegment) {
        const QPointF joint = last->points().last();
        last->close();
        last = addSegment();
        last->append(joint);
    }
    last->append(point);
}

PlotSegmentItem* LiveGraphChart::addSegment()
{
    auto* segment = new PlotSegmentItem(chartItem, axisX, axisY);
    segment->setPen(QPen(lineColor, 2));
    lineSegments.push_back(segment);
    return segment;
}

void LiveGraphChart::appendBackPoint(const QPointF& point)
{
    if (backSegments.empty())
        addBackSegment()->append({ 0, 0 });
    PlotSegmentItem* last = backSegments.back();
    if (last->count() >= pointsPerSegment) {
        const QPointF joint = last->points().last();
        last->close();
        last = addBackSegment();
        last->append(joint);
    }
    last->append(point);
}

PlotSegmentItem* LiveGraphChart::addBackSegment()
{
    auto* segment = new PlotSegmentItem(chartItem, axisX, axisY);
    segment->setPen(QPen(backLineColor, 2));
    backSegments.push_back(segment);
    return segment;
}

void LiveGraphChart::clearBackLine()
{
    for (PlotSegmentItem* segment : backSegments)
        delete segment;
    backSegments.clear();
}

void LiveGraphChart::updateLegend()
{
    // At the plot's top left, the two names side by side.
    const QRectF area = chartItem->plotArea();
    forthLegend->setPos(area.left() + 6, area.top() + 4);
    backLegend->setPos(forthLegend->pos().x() + forthLegend->boundingRect().width() + 12, area.top() + 4);
    for (QGraphicsSimpleTextItem* entry : { forthLegend, backLegend })
        entry->setVisible(bothWaysTest);
}

void LiveGraphChart::plotGeometryChanged()
{
    linesMayBeNew = true;
    for (PlotSegmentItem* segment : lineSegments)
        segment->geometryChanged();
    for (PlotSegmentItem* segment : backSegments)
        segment->geometryChanged();
    if (bothWaysTest)
        updateLegend();
    for (PlotSegmentItem* segment : signalLine)
        segment->geometryChanged();
    for (RoamMarkItem* mark : roams)
        mark->geometryChanged();
    if (summaryMean->isVisible() || backSummaryMean->isVisible())
        placeSummaryLine();
}

void LiveGraphChart::appendWiFiOf(const ResultRecord& result, const ResultRecord* earlier)
{
    // The summary is no moment of the test: it has no signal point and ends no roam.
    if (result.summary || result.interfaceName != QLatin1String("WiFi"))
        return;
    wifiTest = true;
    const double seconds = static_cast<double>(TextNumbers::leadingInteger(result.endTime));
    // A signal of 0 is a sample without a station: no level to plot.
    if (result.rssiField && *result.rssiField != 0)
        appendSignalPoint({ seconds, static_cast<double>(*result.rssiField) });
    if (earlier && ResultsModel::roamedBetween(*earlier, result))
        roams.push_back(new RoamMarkItem(chartItem, axisX, { seconds, *result.bssidField, result.channelField }));
}

void LiveGraphChart::appendSignalPoint(const QPointF& point)
{
    if (point.y() > axisSignal->max())
        axisSignal->setMax(std::ceil(point.y() / 10) * 10);
    if (point.y() < axisSignal->min())
        axisSignal->setMin(std::floor(point.y() / 10) * 10);
    PlotSegmentItem* last = signalLine.empty() ? nullptr : signalLine.back();
    const auto add = [this] {
        auto* segment = new PlotSegmentItem(chartItem, axisX, axisSignal);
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

void LiveGraphChart::clearWiFiPlots()
{
    for (PlotSegmentItem* segment : signalLine)
        delete segment;
    signalLine.clear();
    for (RoamMarkItem* mark : roams)
        delete mark;
    roams.clear();
    wifiTest = false;
    axisSignal->setRange(weakestSignal, strongestSignal);
}

void LiveGraphChart::setSignalWanted(bool wanted)
{
    signalWanted = wanted;
    updateSignalVisibility();
}

void LiveGraphChart::updateSignalVisibility()
{
    linesMayBeNew = true;
    const bool shown = showsSignal();
    axisSignal->setVisible(shown);
    for (PlotSegmentItem* segment : signalLine)
        segment->setVisible(shown);
}

namespace {
/// The points of a line drawn in pieces, each later piece's first point (the joint) once.
QList<QPointF> joined(const std::vector<PlotSegmentItem*>& pieces)
{
    QList<QPointF> points;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const QList<QPointF>& piece = pieces[index]->points();
        points.append(index == 0 ? piece : piece.mid(1));
    }
    return points;
}
}

QList<QPointF> LiveGraphChart::plottedPoints() const { return joined(lineSegments); }

QList<QPointF> LiveGraphChart::plottedServerToClientPoints() const { return joined(backSegments); }

QList<QPointF> LiveGraphChart::plottedSignalPoints() const { return joined(signalLine); }

int LiveGraphChart::verticalTickLimit(double length) const
{
    return AxisRange::verticalTickLimit(axisY, chartItem->plotArea().height(), length);
}

void LiveGraphChart::setVerticalAxisRange(double length)
{
    linesMayBeNew = true;
    AxisRange::setRange(axisY, length, verticalTickLimit(length));
    fitVerticalTitles();
}

void LiveGraphChart::fitVerticalTicks()
{
    const double interval = AxisRange::tickInterval(axisY->max(), verticalTickLimit(axisY->max()));
    if (interval != axisY->tickInterval())
        setVerticalAxisRange(axisY->max());
}

void LiveGraphChart::fitHorizontalTitle()
{
    // The two-line title under a short graph does not fit at 14 points: Qt cuts it to
    // "Test Duration (10)...". It steps down until Qt shows it whole, and starts again at
    // 14 points when the graph's height changes.
    constexpr qreal fullSize = 14;
    constexpr qreal smallestSize = 8;
    QFont font = axisX->titleFont();
    const int height = qRound(chartItem->size().height());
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
    if (!chartItem->scene())
        return;
    for (const QGraphicsItem* item : chartItem->scene()->items()) {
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

void LiveGraphChart::fitVerticalTitles()
{
    // The vertical titles run along the plot's height; on a short graph (a laptop screen)
    // Qt would cut them to "Speed (...", so they step down from 14 points until they fit.
    constexpr qreal fullSize = 14;
    constexpr qreal smallestSize = 8;
    // Until the graph is shown its plot has the chart's first, small size, and every size
    // measured for it would load a font for nothing; showing it lays it out again.
    if (!view->isVisible())
        return;
    const qreal room = chartItem->plotArea().height() - 4;
    for (QValueAxis* axis : { axisY, axisSignal }) {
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
