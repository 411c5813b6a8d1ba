#pragma once

#include <QObject>

#include "LiveGraph.h"

/// The live graph drawn with Qt Charts: a chart view whose chart has a time axis, a
/// speed axis and a signal axis, the line drawn in PlotSegmentItem pieces over it.
class LiveGraphChart final : public LiveGraph {
public:
    /// The view goes into area's layout, when it has one.
    LiveGraphChart(QWidget* area, const Axes& axes);
    ~LiveGraphChart() override;

    QWidget* widget() const override;
    QWidget* viewport() const override;
    void resetAxes(const Axes& axes, const QString& title, const ResultRecordList* results) override;
    void setTitle(const QString& title) override;
    void raiseCeiling(double top) override;
    void reload(const ResultRecordList* results) override;
    void appendNew(const ResultRecordList& results) override;
    void setSignalWanted(bool wanted) override;
    void cacheLines() override;
    void layOut() override;
    void fitVerticalTitles() override;
    QList<QPointF> plottedPoints() const override;
    QList<QPointF> plottedServerToClientPoints() const override;
    QList<QPointF> plottedSignalPoints() const override;

private:
    void setAxes(const Axes& axes);
    void appendPoint(const QPointF& point);
    PlotSegmentItem* addSegment();
    /// The Server To Client line of a test both ways: its origin with its first point.
    void appendBackPoint(const QPointF& point);
    PlotSegmentItem* addBackSegment();
    void clearBackLine();
    /// The legend shows while the plotted test runs both ways.
    void updateLegend();
    void appendWiFiOf(const ResultRecord& result, const ResultRecord* earlier);
    void appendSignalPoint(const QPointF& point);
    void clearWiFiPlots();
    void updateSignalVisibility();
    void plotGeometryChanged();
    /// Finds the summary among the results, then places its line.
    void placeSummaryLine(const ResultRecordList* results);
    void placeSummaryLine();
    void placeMean(PlotSegmentItem* line, QGraphicsSimpleTextItem* label, const ResultRecord* mean, bool below);
    int verticalTickLimit(double length) const;
    void setVerticalAxisRange(double length);
    void fitVerticalTicks();
    void fitHorizontalTitle();

    QObject context; // the receiver of the chart's signals; gone with the graph
    ResultRecordPtr summary; // the plotted test's summary, when it has one
    ResultRecordPtr backSummary; // a test both ways' Server To Client summary
    bool bothWaysTest = false; // a plotted result has a direction
    std::size_t plottedCount = 0; // how many of the test's results are plotted
    double globalYRangeLength = 0;
    int horizontalTitleFitHeight = -1; // the graph height the horizontal title was fitted at
    bool titleStyled = false;
    bool linesMayBeNew = true; // the axes changed since the chart's lines were last cached
};
