#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include "PerfHelper.h"

class PerfResultsModel;
class QAction;
class QCheckBox;
class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QLineEdit;
class PlotSegmentItem;
class RoamMarkItem;
class QMenu;
class QTableView;
class QValueAxis;
namespace Ui {
class TestInformationView;
}

/// The client tab's detail pane: the parameter panel of the shown test, its results
/// table (newest on top) and the live throughput graph. It only reads the test.
/// The client tab decides which test is shown and when the pane follows it.
class TestInformationView : public QWidget {
    Q_OBJECT
public:
    /// The columns that start hidden at every launch. Retr, Jitter and Lost/Total
    /// Datagrams then follow the protocol of the test shown: Retr for TCP, the other two
    /// for UDP. A choice the user makes for one of them in the column menu holds for the
    /// tests of that protocol until the application quits.
    static const QStringList& hiddenByDefaultColumns();

    explicit TestInformationView(QWidget* parent = nullptr);
    ~TestInformationView() override;

    /// Builds the column menu; runs once (the constructor calls it).
    void awakeFromNib();

    void setPerfHelper(const PerfHelperPtr& test);
    const PerfHelperPtr& perfHelper() const { return shownTest; }

    /// Fills the panel from the shown test, raises the graph's ceiling when needed and
    /// brings the table and the graph up to the test's results.
    void updateView();
    /// Empties the pane; the graph-ceiling field keeps its text.
    void clearView();

    // The results table's data source.
    int numberOfRowsInTableView() const;
    /// The text of a cell by column identifier; none for an unknown identifier or row.
    std::optional<QString> tableView(const QString& columnIdentifier, int row) const;

    // The column menu.
    void toggleColumn(QAction* item);
    void menuWillOpen(QMenu* menu);
    QMenu* columnMenu() const { return menu; }

    // Wi-Fi link code texts; the version does not change the result.
    static std::optional<QString> stringForPHYMode(qint64 mode, double osxVersion);
    static std::optional<QString> stringForSecurityMode(qint64 mode, double osxVersion);
    static std::optional<QString> stringForOpMode(qint64 mode, double osxVersion);

    // The live graph.
    /// Builds the graph's axes and lines; runs once. Until then the graph is its plain
    /// background: the pane builds it after the graph's first picture, or as a test is
    /// shown, whichever comes first.
    void loadGraph();
    void resetGraph();
    void updateGraphAxis();
    /// The points of the line: the origin and one per interval. The summary is no point
    /// of it: it is drawn as a dashed line at its mean (summaryLine).
    int numberOfRecordsForPlot() const;
    /// Field 0: seconds at the end of the interval; any other: the speed in the result's unit.
    double numberForPlot(int field, int recordIndex) const;
    /// The dashed line across the plot at the summary's mean, and its label; hidden while
    /// the shown test has no summary.
    const PlotSegmentItem* summaryLine() const { return summaryMean; }
    const QGraphicsSimpleTextItem* summaryLabel() const { return summaryText; }
    /// The graph's title for the shown test: its label and the direction the data flowed.
    QString graphTitle() const;

    // Outlets.
    QLineEdit* serverAddress() const;
    QLineEdit* serverPort() const;
    QLineEdit* testDuration() const;
    QLineEdit* statsInterval() const;
    QLineEdit* testType() const;
    QLineEdit* transferDirection() const;
    QLineEdit* testLabel() const;
    QLineEdit* graphMaxSpeed() const;
    QLineEdit* sendBandwidth() const;
    QLineEdit* datagramSize() const;
    QTableView* perfResultView() const;
    QChartView* graphHost() const;
    PerfResultsModel* resultsModel() const { return model; }

    QChart* graph() const { return chart; }
    /// The line is drawn in pieces of at most this many points, so that adding a point
    /// redraws one short piece, never the whole line.
    static constexpr int pointsPerSegment = 128;
    const std::vector<PlotSegmentItem*>& plotSegments() const { return segments; }
    /// Full reloads of the plot so far (a new test shown, a reset); appends are not counted.
    int plotReloadCount() const { return graphReloads; }
    /// Every point of the line in order, the joints between pieces once.
    QList<QPointF> plottedPoints() const;
    QValueAxis* xAxis() const { return axisX; }
    QValueAxis* yAxis() const { return axisY; }
    /// The horizontal axis title as text (the axis shows it as two lines).
    const QString& xAxisTitle() const { return horizontalTitle; }

    // The Wi-Fi signal on the graph's right-hand axis, and the roams of the shown test.
    /// The settings key of the pane's "Signal" toggle (shown unless turned off).
    static const QString& signalShownKey();
    QCheckBox* signalToggle() const;
    /// Whether the signal axis and line show: the toggle is on and the shown test ran over Wi-Fi.
    bool showsSignal() const;
    QValueAxis* signalAxis() const { return axisSignal; }
    const std::vector<PlotSegmentItem*>& signalSegments() const { return signalLine; }
    /// Every point of the signal line in order (seconds, dBm), the joints once.
    QList<QPointF> plottedSignalPoints() const;
    const std::vector<RoamMarkItem*>& roamMarks() const { return roams; }

    /// The parameter panel's label and field pairs per row: four where the pane is wide
    /// enough, fewer (down to two) on a narrower one.
    int panelPairsPerRow() const { return pairsPerRow; }
    /// As narrow as the panel at two pairs a row, as tall as it is then.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void styleGraphBackground(QChart* graph);
    /// The graph's title, in its font (Helvetica, 14 points) from the first text on.
    void showGraphTitle(const QString& title);
    /// The table's and the graph's share of the pane's height, once.
    void placeSplitter();
    /// The graph's accessible description: how many results it shows and the highest.
    void describeGraph();
    void reloadGraphData();
    void appendNewPoints();
    void appendPoint(const QPointF& point);
    PlotSegmentItem* addSegment();
    void appendWiFiOf(const PerfResult& result, const PerfResult* earlier);
    void appendSignalPoint(const QPointF& point);
    void clearWiFiPlots();
    void updateSignalVisibility();
    void plotGeometryChanged();
    QPointF pointFor(const PerfResult& result) const;
    void setVerticalRange(double length);
    void setVerticalAxisRange(double length);
    int verticalTickLimit(double length) const;
    void fitVerticalTicks();
    void fitVerticalTitles();
    void fitHorizontalTitle();
    int columnWidthFor(const QString& text) const;
    void fitColumnsToWidestPlausibleTexts();
    void fitColumnsToNewestRow();
    void showColumnsOfProtocol(qint64 testType);
    QSize panelSize(int pairs) const;
    void arrangePanel(int pairs);
    void placeSummaryLine();

    std::unique_ptr<Ui::TestInformationView> ui;
    PerfResultsModel* model = nullptr;
    QMenu* menu = nullptr;
    PerfHelperPtr shownTest;

    QChart* chart = nullptr;
    std::vector<PlotSegmentItem*> segments;
    PlotSegmentItem* summaryMean = nullptr;
    QGraphicsSimpleTextItem* summaryText = nullptr;
    // The protocol whose columns are shown (0 TCP, 1 UDP), and the user's choices for
    // the columns that follow it: (protocol, column) -> hidden.
    qint64 shownProtocol = 0;
    // The panel's (label, field) pairs in reading order, as the interface lays them out.
    std::vector<std::pair<QWidget*, QWidget*>> panelPairs;
    int pairsPerRow = 0;
    std::map<std::pair<qint64, int>, bool> chosenHidden;
    int graphReloads = 0;
    QValueAxis* axisX = nullptr;
    QValueAxis* axisY = nullptr;
    QValueAxis* axisSignal = nullptr;
    std::vector<PlotSegmentItem*> signalLine;
    std::vector<RoamMarkItem*> roams;
    bool wifiTest = false; // a result of the plotted ones ran over Wi-Fi
    QString horizontalTitle;
    QString shownTitle; // the graph's title as last set for the shown test; empty when none
    // The top of vertical panning; the graph offers none, so it is only kept in step.
    double globalYRangeLength = 0;
    int horizontalTitleFitHeight = -1; // the graph height the horizontal title was fitted at

    // What the graph and the peak already hold of the shown test's list; new results
    // come at the list's front, so each update only looks at those.
    // The table and the graph share the pane's height once it is first shown.
    bool splitterPlaced = false;
    bool titleStyled = false;
    bool graphNeedsReload = true;
    std::size_t plottedCount = 0;
    std::size_t peakCount = 0;
    float peakBandwidth = 0;
};
