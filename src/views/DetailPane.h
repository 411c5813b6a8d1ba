#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QFont>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QWidget>

#include "LiveGraph.h"
#include "TestController.h"

class ResultsModel;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStyle;
class QTableView;
namespace Ui {
class DetailPane;
}

/// The client tab's detail pane: the parameter panel of the shown test, its results
/// table (newest on top) and the live throughput graph. It only reads the test.
/// The client tab decides which test is shown and when the pane follows it.
class DetailPane : public QWidget {
    Q_OBJECT
public:
    /// The columns that start hidden at every launch. Retr, Jitter and Lost/Total
    /// Datagrams then follow the protocol of the test shown: Retr for TCP, the other two
    /// for UDP. A choice the user makes for one of them in the column menu holds for the
    /// tests of that protocol until the application quits. The Wi-Fi link's columns
    /// follow the test's records: a test whose records carry no link values (one over
    /// loopback or Ethernet) hides them all, a test over Wi-Fi shows those not in this
    /// set, and a test without records yet leaves them as they are. A choice the user
    /// makes for one of them holds for every test until the application quits. Direction
    /// shows for a test both ways only; the user's choice for it holds for those tests.
    static const QStringList& hiddenByDefaultColumns();

    explicit DetailPane(QWidget* parent = nullptr);
    ~DetailPane() override;

    /// Builds the column menu; runs once (the constructor calls it).
    void afterLoad();

    void setCurrentTest(const TestControllerPtr& test);
    const TestControllerPtr& currentTest() const { return shownTest; }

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

    // The live graph.
    /// Builds the graph, loading the graph module on the first call; runs once. Until
    /// then the graph's area is its plain white background: the pane builds it after the
    /// area's first picture, or as a test is shown, whichever comes first. When the
    /// module cannot be loaded the area says so, and the rest of the pane works.
    void loadGraph();
    void resetGraph();
    void updateGraphAxis();
    /// The points of the line: the origin and one per interval (of a test both ways, each
    /// Client To Server interval; the other direction has a line of its own). The summary
    /// is no point of it: it is drawn as a dashed line at its mean (summaryLine).
    int numberOfRecordsForPlot() const;
    /// Field 0: seconds at the end of the interval; any other: the speed in the result's unit.
    double numberForPlot(int field, int recordIndex) const;
    /// The graph's title for the shown test: its label and the direction the data flowed.
    QString graphTitle() const;
    /// The graph; null until it is built, or when the graph module could not be loaded.
    LiveGraph* liveGraph() const { return live.get(); }
    /// Where the graph goes: it fills this widget.
    QWidget* graphArea() const;
    // The built graph's parts; null (empty) until it is built.
    QChartView* graphHost() const { return live ? live->host() : nullptr; }
    QChart* graph() const { return live ? live->chart() : nullptr; }
    QValueAxis* xAxis() const { return live ? live->xAxis() : nullptr; }
    QValueAxis* yAxis() const { return live ? live->yAxis() : nullptr; }
    QValueAxis* signalAxis() const { return live ? live->signalAxis() : nullptr; }
    const PlotSegmentItem* summaryLine() const { return live ? live->summaryLine() : nullptr; }
    const QGraphicsSimpleTextItem* summaryLabel() const { return live ? live->summaryLabel() : nullptr; }
    // A test both ways' second line, its mean, and the legend that names the two.
    const std::vector<PlotSegmentItem*>& serverToClientSegments() const
    {
        return live ? live->serverToClientSegments() : noSegments();
    }
    const PlotSegmentItem* serverToClientSummaryLine() const
    {
        return live ? live->serverToClientSummaryLine() : nullptr;
    }
    const QGraphicsSimpleTextItem* graphLegend(RecordDirection direction) const
    {
        return live ? live->legendItem(direction) : nullptr;
    }
    QList<QPointF> plottedServerToClientPoints() const
    {
        return live ? live->plottedServerToClientPoints() : QList<QPointF>();
    }
    static constexpr int pointsPerSegment = LiveGraph::pointsPerSegment;
    const std::vector<PlotSegmentItem*>& plotSegments() const { return live ? live->segments() : noSegments(); }
    const std::vector<PlotSegmentItem*>& signalSegments() const { return live ? live->signalSegments() : noSegments(); }
    const std::vector<RoamMarkItem*>& roamMarks() const
    {
        static const std::vector<RoamMarkItem*> none;
        return live ? live->roamMarks() : none;
    }
    /// Full reloads of the plot so far (a new test shown, a reset); appends are not counted.
    int plotReloadCount() const { return live ? live->reloadCount() : 0; }
    /// Every point of the line in order, the joints between pieces once.
    QList<QPointF> plottedPoints() const { return live ? live->plottedPoints() : QList<QPointF>(); }
    /// Every point of the signal line in order (seconds, dBm), the joints once.
    QList<QPointF> plottedSignalPoints() const { return live ? live->plottedSignalPoints() : QList<QPointF>(); }
    /// The horizontal axis title as text (the axis shows it as two lines).
    QString xAxisTitle() const { return live ? live->xAxisTitle() : QString(); }

    // The Wi-Fi signal on the graph's right-hand axis, and the roams of the shown test.
    /// The settings key of the pane's "Signal" toggle (shown unless turned off).
    static const QString& signalShownKey();
    QCheckBox* signalToggle() const;
    /// Whether the signal axis and line show: the toggle is on and the shown test ran over Wi-Fi.
    bool showsSignal() const { return live && live->showsSignal(); }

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
    ResultsModel* resultsModel() const { return model; }

    /// The parameter panel's label and field pairs per row: four where the pane is wide
    /// enough, fewer (down to two) on a narrower one.
    int panelPairsPerRow() const { return pairsPerRow; }
    /// As narrow as the panel at two pairs a row, as tall as it is then.
    QSize minimumSizeHint() const override;

signals:
    /// The graph's context menu is asked for at that point of the screen.
    void graphMenuRequested(const QPoint& globalPosition);
    /// The pane has caught up with the shown test (updateView), or was emptied (clearView).
    void viewUpdated();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static const std::vector<PlotSegmentItem*>& noSegments()
    {
        static const std::vector<PlotSegmentItem*> none;
        return none;
    }
    /// The table's and the graph's share of the pane's height, once.
    void placeSplitter();
    /// The graph's accessible description: how many results it shows and the highest.
    void describeGraph();
    void reloadGraphData();
    /// The Signal toggle can be used while the shown test ran over Wi-Fi.
    void updateSignalToggle();
    int columnWidthFor(const QString& text) const;
    /// columnWidthFor, remembered per column for the texts it has measured.
    int measuredWidthFor(int column, const QString& text);
    void fitColumnsToWidestPlausibleTexts();
    void fitColumnsToNewestRow();
    void showColumnsOfProtocol(qint64 testType);
    /// Looks at the shown test's records that arrived since the last look and shows or
    /// hides the link columns when the test turns out to carry link values or not.
    void followLinkValues();
    void showLinkColumns(bool linked);
    void showDirectionColumn(bool bothWays);
    QSize panelSize(int pairs) const;
    int panelRowSpacing(int pairs) const;
    void arrangePanel(int pairs);

    std::unique_ptr<Ui::DetailPane> ui;
    ResultsModel* model = nullptr;
    QMenu* menu = nullptr;
    TestControllerPtr shownTest;

    std::unique_ptr<LiveGraph> live;
    QLabel* graphProblem = nullptr; // says why there is no graph
    // The protocol whose columns are shown (0 TCP, 1 UDP), and the user's choices for
    // the columns that follow it: (protocol, column) -> hidden.
    qint64 shownProtocol = 0;
    // The panel's (label, field) pairs in reading order, as the interface lays them out.
    std::vector<std::pair<QWidget*, QWidget*>> panelPairs;
    int pairsPerRow = 0;
    int styleRowSpacing = -1; // the panel's row spacing as the style gives it
    std::map<std::pair<qint64, int>, bool> chosenHidden;
    // Whether the link columns are shown as for a test with link values (as they are at
    // the launch), the user's choices for them (column -> hidden), and how much of the
    // shown test's records has been looked at and whether any carried link values.
    bool linkColumnsShown = true;
    std::map<int, bool> chosenLinkHidden;
    std::size_t linkCheckedCount = 0;
    bool linkValuesSeen = false;
    // Whether the shown test runs both ways (its rows tell their direction), and the
    // user's choice for the direction column in such tests.
    bool directionShown = false;
    std::optional<bool> chosenDirectionHidden;
    QString shownTitle; // the graph's title as last set for the shown test; empty when none

    // The table and the graph share the pane's height once it is first shown.
    bool splitterPlaced = false;
    bool graphNeedsReload = true;
    // What the peak already holds of the shown test's list; new results come at the
    // list's front, so each update only looks at those.
    std::size_t peakCount = 0;
    float peakBandwidth = 0;
    // The widths of the texts the newest rows showed, per column, in the table's font.
    static constexpr qsizetype keptWidthsPerColumn = 64;
    std::map<int, QHash<QString, int>> measuredWidths;
    QFont measuredFont;
    const QStyle* measuredStyle = nullptr;
};
