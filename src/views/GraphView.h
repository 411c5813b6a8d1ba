#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QPointF>
#include <QWidget>

#include "RoamMarkItem.h"

class QAreaSeries;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

/// A self-contained speed graph on a dark background: it builds its own chart, takes
/// its ranges and titles from the settings before every drawing and plots the points
/// a caller hands it. No window of the application shows one. A Wi-Fi test's signal
/// (dBm) may be handed too: it shows on a right-hand axis while the "Signal" setting of
/// the detail pane is on; its roams are marked with vertical lines.
class GraphView : public QWidget {
    Q_OBJECT
public:
    explicit GraphView(QWidget* parent = nullptr);
    ~GraphView() override;

    void afterLoad();
    void viewDidLoad();
    /// Sets ranges and titles from the settings; runs before each drawing of the graph.
    void viewWillDraw();

    int numberOfRecordsForPlot() const;
    /// Field 0: the record's x; any other field: its y.
    double numberForPlot(int field, int recordIndex) const;

    QChartView* graphHost() const { return host; }
    QChart* graph() const { return chart; }
    QLineSeries* plot() const { return line; }
    QAreaSeries* plotArea() const { return area; }
    QValueAxis* xAxis() const { return axisX; }
    QValueAxis* yAxis() const { return axisY; }

    const std::optional<QList<QPointF>>& plotData() const { return points; }
    /// Replaces the points and reloads the plot.
    void setPlotData(const std::optional<QList<QPointF>>& data);

    /// Replaces the signal points (seconds, dBm); none or empty: not a Wi-Fi test, no axis.
    void setSignalData(const std::optional<QList<QPointF>>& data);
    const std::optional<QList<QPointF>>& signalData() const { return signalPoints; }
    /// Replaces the roam marks.
    void setRoamMarks(const QList<RoamMark>& marks);
    QLineSeries* signalPlot() const { return signalLine; }
    QValueAxis* signalAxis() const { return axisSignal; }
    const std::vector<RoamMarkItem*>& roamMarks() const { return roams; }
    /// Whether the signal axis and line show: signal points were handed and the setting is on.
    bool showsSignal() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QChartView* host = nullptr;
    QChart* chart = nullptr;
    QLineSeries* line = nullptr;
    QAreaSeries* area = nullptr;
    QValueAxis* axisX = nullptr;
    QValueAxis* axisY = nullptr;
    QValueAxis* axisSignal = nullptr;
    QLineSeries* signalLine = nullptr;
    std::vector<RoamMarkItem*> roams;
    std::optional<QList<QPointF>> points;
    std::optional<QList<QPointF>> signalPoints;
};
