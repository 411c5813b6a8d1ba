#pragma once

#include <vector>

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "CompareGraphRun.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

/// A window that draws the throughput over time of two or more tests on one graph: a
/// line and a legend entry (label, start time and server) each; a test both ways draws a
/// line per direction, its entries naming them, the Server To Client line dashed in the
/// colour of the other. The axes follow the live graph's
/// rules: time from 0 to the longest test's duration + 1 s, speed from 0 to the larger
/// of the "Graph Max Speed" setting and the peak's whole number + 5, in Mbps (Kbps when
/// every test ran in Kbps), ticks at 1, 2, 2.5 or 5 times a power of ten.
///
/// It lives in the graph module (GraphModule makes one); the application only sees it as
/// a widget.
class CompareGraphView : public QWidget {
    Q_OBJECT
public:
    using Run = CompareGraphRun;

    explicit CompareGraphView(QWidget* parent = nullptr);
    ~CompareGraphView() override;

    /// Draws the tests, one line each in the order given, replacing what was drawn.
    /// graphMaxSpeed: the setting of that name (0: none), in the graph's unit.
    void setRuns(const std::vector<Run>& runs, qint64 graphMaxSpeed);

    /// "Office, 12/18/26 8:01 PM, 10.0.0.9:5201": the legend entry of a test, its start in
    /// local time in the locale's short format; withSeconds adds the seconds to its minutes.
    static QString legendText(const Run& run, bool withSeconds = false);
    /// The legend entries of the runs, in their order. Runs whose entries would read the
    /// same (one label, one server, started within a minute) show their start's seconds.
    static QStringList legendTexts(const std::vector<Run>& runs);
    /// The line of a test: (0, 0), then each interval's end (whole seconds) and speed in
    /// the unit, as the live graph plots it (the two-decimal text of the table). Only the
    /// intervals of that direction (a test one way has none).
    static QList<QPointF> pointsFor(
        const Run& run, qint64 bandwidthformat, RecordDirection direction = RecordDirection::none);

    QChartView* graphHost() const { return host; }
    QChart* graph() const { return chart; }
    QValueAxis* xAxis() const { return axisX; }
    QValueAxis* yAxis() const { return axisY; }
    const QList<QLineSeries*>& lines() const { return series; }
    /// The unit the graph shows: 0 Mbps, 1 Kbps.
    qint64 unit() const { return shownUnit; }

private:
    int verticalTickLimit(double length) const;
    void fitVerticalTicks();

    QChartView* host = nullptr;
    QChart* chart = nullptr;
    QValueAxis* axisX = nullptr;
    QValueAxis* axisY = nullptr;
    QList<QLineSeries*> series;
    qint64 shownUnit = 0;
};
