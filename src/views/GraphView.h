#pragma once

#include <optional>

#include <QList>
#include <QPointF>
#include <QWidget>

class QAreaSeries;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

/// A self-contained speed graph on a dark background: it builds its own chart, takes
/// its ranges and titles from the settings before every drawing and plots the points
/// a caller hands it. No window of the application shows one.
class GraphView : public QWidget {
    Q_OBJECT
public:
    explicit GraphView(QWidget* parent = nullptr);
    ~GraphView() override;

    void awakeFromNib();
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QChartView* host = nullptr;
    QChart* chart = nullptr;
    QLineSeries* line = nullptr;
    QAreaSeries* area = nullptr;
    QValueAxis* axisX = nullptr;
    QValueAxis* axisY = nullptr;
    std::optional<QList<QPointF>> points;
};
