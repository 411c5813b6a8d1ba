#pragma once

#include <vector>

#include <QList>
#include <QPointF>
#include <QString>

#include "TestController.h"

class PlotSegmentItem;
class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QValueAxis;
class QWidget;
class RoamMarkItem;

/// The detail pane's live throughput graph: the speed of each interval of the shown test
/// as a line, the summary's mean as a dashed line with its value, and for a Wi-Fi test the
/// signal on a right-hand axis and a mark at each roam. A test both ways has a line (and a
/// mean) per direction, in colours of their own that a legend names: the first line is
/// what the client sent, the second what it received. It lives in the graph module
/// (GraphModule), which the application loads after its window is first drawn: the
/// window does not wait for the chart library. The pane owns it and keeps the test.
///
/// The accessors only read what the graph set up; they need nothing of the module.
class LiveGraph {
public:
    /// What the axes show: the test's length and interval, the speed axis's starting
    /// ceiling (it grows) and its unit.
    struct Axes {
        double duration = 0; // the time axis runs to this many seconds
        qint64 statsInterval = 0; // also the minor ticks between two seconds (at most 100)
        double graphMaxSpeed = 10;
        qint64 bandwidthformat = 0; // 0 Mbps, 1 Kbps
        QString horizontalTitle; // may have two lines
    };

    /// The line is drawn in pieces of at most this many points, so that adding a point
    /// redraws one short piece, never the whole line.
    static constexpr int pointsPerSegment = 128;

    LiveGraph() = default;
    LiveGraph(const LiveGraph&) = delete;
    LiveGraph& operator=(const LiveGraph&) = delete;
    virtual ~LiveGraph() = default;

    /// The chart view, as a widget, and its viewport.
    virtual QWidget* widget() const = 0;
    virtual QWidget* viewport() const = 0;

    /// New axes and title, the results (newest first; none: an empty graph) plotted
    /// afresh, and the graph laid out at once so it is drawn once with them.
    virtual void resetAxes(const Axes& axes, const QString& title, const ResultRecordList* results) = 0;
    /// The title above the plot; empty draws none.
    virtual void setTitle(const QString& title) = 0;
    /// Raises the speed axis to top when it is lower.
    virtual void raiseCeiling(double top) = 0;
    /// Plots the results (newest first; none: an empty graph) afresh.
    virtual void reload(const ResultRecordList* results) = 0;
    /// Plots the results that came since the last reload or append (at the list's
    /// front); a shorter list than before is plotted afresh.
    virtual void appendNew(const ResultRecordList& results) = 0;
    /// Whether the user wants the signal shown; it shows for a Wi-Fi test only.
    virtual void setSignalWanted(bool wanted) = 0;
    /// Lets the chart's grid and axis lines draw from a copy while they stay; runs again
    /// after each change of the graph, since new ticks come with new lines.
    virtual void cacheLines() = 0;
    /// Lays the chart out now (a graph shown for the first time) and caches its lines.
    virtual void layOut() = 0;
    /// Fits the vertical axes' titles and labels to the plot's height; the pane calls it
    /// as it is shown, since a hidden graph is not fitted.
    virtual void fitVerticalTitles() = 0;

    QChartView* host() const { return view; }
    QChart* chart() const { return chartItem; }
    QValueAxis* xAxis() const { return axisX; }
    QValueAxis* yAxis() const { return axisY; }
    QValueAxis* signalAxis() const { return axisSignal; }
    const std::vector<PlotSegmentItem*>& segments() const { return lineSegments; }
    /// The line of a test both ways' Server To Client intervals; empty for a test one way.
    const std::vector<PlotSegmentItem*>& serverToClientSegments() const { return backSegments; }
    const std::vector<PlotSegmentItem*>& signalSegments() const { return signalLine; }
    const std::vector<RoamMarkItem*>& roamMarks() const { return roams; }
    /// The dashed line across the plot at the summary's mean, and its label; hidden while
    /// the shown test has no summary.
    const PlotSegmentItem* summaryLine() const { return summaryMean; }
    const QGraphicsSimpleTextItem* summaryLabel() const { return summaryText; }
    /// A test both ways' Server To Client mean and its label (the first pair is the other
    /// direction's then), hidden until its summary comes.
    const PlotSegmentItem* serverToClientSummaryLine() const { return backSummaryMean; }
    const QGraphicsSimpleTextItem* serverToClientSummaryLabel() const { return backSummaryText; }
    /// The legend that names the two lines of a test both ways, each in its line's colour;
    /// hidden for a test one way.
    const QGraphicsSimpleTextItem* legendItem(RecordDirection direction) const
    {
        return direction == RecordDirection::serverToClient ? backLegend : forthLegend;
    }
    /// Full reloads of the plot so far; appends are not counted.
    int reloadCount() const { return reloads; }
    /// A plotted result ran over Wi-Fi.
    bool ranOverWiFi() const { return wifiTest; }
    /// The signal axis and line show: wanted, and the test ran over Wi-Fi.
    bool showsSignal() const { return axisSignal && wifiTest && signalWanted; }
    /// The horizontal axis title as text (the axis shows it as two lines).
    const QString& xAxisTitle() const { return horizontalTitle; }

    /// Every point of the line in order, the joints between pieces once.
    virtual QList<QPointF> plottedPoints() const = 0;
    /// Every point of a test both ways' Server To Client line, in order; empty one way.
    virtual QList<QPointF> plottedServerToClientPoints() const = 0;
    /// Every point of the signal line in order (seconds, dBm), the joints once.
    virtual QList<QPointF> plottedSignalPoints() const = 0;

protected:
    QChartView* view = nullptr;
    QChart* chartItem = nullptr;
    QValueAxis* axisX = nullptr;
    QValueAxis* axisY = nullptr;
    QValueAxis* axisSignal = nullptr;
    std::vector<PlotSegmentItem*> lineSegments;
    std::vector<PlotSegmentItem*> backSegments;
    std::vector<PlotSegmentItem*> signalLine;
    std::vector<RoamMarkItem*> roams;
    PlotSegmentItem* summaryMean = nullptr;
    QGraphicsSimpleTextItem* summaryText = nullptr;
    PlotSegmentItem* backSummaryMean = nullptr;
    QGraphicsSimpleTextItem* backSummaryText = nullptr;
    QGraphicsSimpleTextItem* forthLegend = nullptr;
    QGraphicsSimpleTextItem* backLegend = nullptr;
    QString horizontalTitle;
    int reloads = 0;
    bool wifiTest = false;
    bool signalWanted = true;
};
