#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include "ResultRecord.h"
#include "TestController.h"
#include "TestHistoryRecorder.h"
#include "TestList.h"
#include "TestRequest.h"

class HistoryStore;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QVBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class DetailPane;
class TestListActions;
class TestListModel;
class SettingsStore;
class WlanInterface;

namespace Ui {
class ClientTab;
}

/// The client tab: the test form and its settings, the start and stop of a test with
/// its time-out, spoken results, the list of tests (TestList, presented by its model)
/// and the detail pane that shows one of them. It observes the tests it starts: the
/// request that starts them tells it each event.
class ClientTab : public QWidget, private TestObserver {
    Q_OBJECT
public:
    /// A modal alert: title, message and button titles (the first is the default
    /// button). Answers the index of the button pressed. Replaceable, so that tests
    /// can answer without a blocking dialog.
    using AlertRunner = std::function<int(const QString& title, const QString& message, const QStringList& buttons)>;

    explicit ClientTab(QWidget* parent = nullptr);
    ~ClientTab() override;

    /// Fills the form from the settings half a second from now and builds the graph.
    void afterLoad();
    void fillForm();

    // Form actions; each writes one setting from the form.
    void updateTestInterval();
    void updateStatsInterval();
    void updateClientToServerIpAddress();
    void updateClientToServerPort();
    void updateGraphMaxSpeed();
    void updateBufferLength();
    void updateParallelStreams();
    void updateSendBandwidth();
    void updateTransferDirectionClientToServer();
    void updateTransferDirectionServerToClient();
    void updateTransferDirectionBothWays();
    void updateTestType();
    void updateAudioAlert();
    void dataBandwidthFormatMbps();
    void dataBandwidthFormatKbps();

    /// Action of the run button: starts a test, or stops the running one when the
    /// button reads "Stop Test".
    void runClient();
    /// The application quits: a running test is stopped and ends as the user's stop ends
    /// it, so that the history keeps it as stopped with all its intervals.
    void stopForQuit();
    void showProgress();
    void hideProgress();
    /// The time-out armed at the start of a test; it acts only on that test.
    void timeOutAction(const std::weak_ptr<TestController>& armedFor);
    /// Delay of the time-out armed for a test, in seconds.
    static qint64 timeOutDelaySeconds(qint64 testDuration, qint64 statsInterval);

    void refreshTabView();
    void refreshViewOnBandwidthFormatChange();

    /// Writes a setting through the tab's own store and saves it; before the form is
    /// set up the tab has no store and writes nothing.
    void setUserSetting(const QVariant& value, const QString& key);

    /// Shows a test as a start leaves it, without a run behind it: at the top of the list,
    /// current, in the pane, the form running. A test or a benchmark then hands it records
    /// through its ClientRunDelegate calls.
    void adoptStartedTestForTesting(const TestControllerPtr& test);

    // Wi-Fi link sample of each result.
    ResultRecord& populateWiFiInterfaceInfo(ResultRecord& result);
    static QString normalizeSSID(const std::optional<QString>& ssid);
    static QString normalizeMAC(const std::optional<QString>& mac);
    std::shared_ptr<const WlanInterface> currentWiFiInterface() const { return request.currentWiFiInterface(); }

    /// Speaks the record's rate when "Speak results" is on (SpokenResults).
    void narrateIntervalResultsIfNeeded(const ResultRecord& result);

    // The test list.
    /// The tests, newest first; the running test is always at the front.
    TestList& testList() { return tests; }
    const TestList& testList() const { return tests; }
    HistoryStore* historyStore() const { return tests.historyStore(); }
    /// Stores the tests this tab starts in that history from now on (the application's,
    /// which may open once the window is shown); a tab keeps the first one it is given.
    void setHistoryStore(HistoryStore* store);

    // The running test's progress, in place of a busy indicator.
    /// "3 s elapsed, 7 s left"; the text the progress bar shows.
    static QString progressText(qint64 elapsedSeconds, qint64 durationSeconds);
    /// Brings the progress bar up to the time elapsed since the start (once a second).
    void updateProgress();

    // The servers window (filled in by service discovery).
    void openServersWindow();
    void takePickedServer(const QVariantMap& userInfo);
    void windowClosing();

    void setAlertRunner(AlertRunner runner) { alertRunner = std::move(runner); }
    /// A modal alert (or the replacement set above); the index of the button pressed.
    int runAlert(const QString& title, const QString& message, const QStringList& buttons);
    /// A message on the info line, under the client tab.
    void postInfoMessage(const QString& message);

    // Outlets.
    QLineEdit* clientToServerIpAddress = nullptr;
    QLineEdit* clientToServerPort = nullptr;
    QLineEdit* testDuration = nullptr;
    QComboBox* statsInterval = nullptr;
    QComboBox* testType = nullptr;
    QLineEdit* parallelStreams = nullptr;
    QGroupBox* transferDirectionRadioGroup = nullptr;
    QGroupBox* dataBandwidthFormatRadioGroup = nullptr;
    QLineEdit* sendBandwidth = nullptr;
    QLabel* sendBandwidthLabel = nullptr;
    QLineEdit* graphMaxSpeed = nullptr;
    QLabel* graphMaxSpeedLabel = nullptr;
    QLineEdit* bufferLengthField = nullptr;
    QCheckBox* audioAlert = nullptr;
    QPushButton* runClientButton = nullptr; // object name "runClient"
    QProgressBar* progressIndicator = nullptr;
    QPushButton* searchTargetServer = nullptr;
    QTableView* testListView = nullptr;
    DetailPane* detailPane = nullptr;
    QPointer<QWidget> serversWindow; // the top-level window named "serversWindow", found when first opened
    QButtonGroup* transferDirectionCells = nullptr;
    QButtonGroup* dataBandwidthFormatCells = nullptr;
    // The buttons under the test list.
    QPushButton* exportTestsButton = nullptr;
    QPushButton* compareTestsButton = nullptr;
    QPushButton* copySummaryButton = nullptr;
    QPushButton* saveGraphButton = nullptr;

    TestControllerPtr currentTest;
    SettingsStore* defaults = nullptr;
    TestListModel* testListModel() const { return listModel; }
    /// Export, copy, compare and save-graph of the list (its context menu and buttons).
    TestListActions* testListActions() const { return listActions; }
    /// The response flag: cleared at each start, set by the current test's reports.
    bool hasResponse() const { return responded; }
    /// The request that each start reads from the form; it also samples the results.
    TestRequest& testRequest() { return request; }

    /// The form shows two label and field pairs a row: the tab is too short for the form
    /// of one pair a row above the test list's rows.
    bool formHasTwoPairsARow() const { return formTwoPairs; }
    /// As narrow as the form's wider arrangement needs, as short as its shorter one.
    QSize minimumSizeHint() const override;

protected:
    /// Enter in the form runs the test; Escape stops the running one.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Lays the form out with one label and field pair a row, or with two. Const, as the
    /// tab's smallest size is measured with each arrangement and the one in force restored.
    void placeForm(bool twoPairs) const;
    /// The tab's smallest size with the form laid out so (which it leaves in place).
    QSize arrangementMinimum(bool twoPairs) const;
    void measureArrangements() const;
    void connectForm();
    /// Starts a test from the form; false when the form is refused at once. A host name
    /// is resolved first: the form then shows the lookup, and the test starts (or the
    /// refusal is told) once the name has an address.
    bool startTest();
    /// The second half of a start, once the address is known; false when it is refused.
    bool startResolvedTest(const std::optional<TestRequest::Refusal>& refusal);
    /// The form while a host name is resolved: running, "Stop Test" ends the lookup.
    void showLookup(const QString& name);
    /// The run button's title and the form's fields for a running form, or an idle one.
    void setFormRunning(bool running);
    void stopRunningTest();
    /// withList: the report may have changed the list's rows (an interval does not).
    void scheduleRefreshTabView(bool withList = true);
    void keepFallbacks();
    void progressTicked();
    /// An interval of the running test was shown: the bar moves with it, in the same picture.
    void moveProgressWithInterval();
    /// How long the progress timer waits from a start or an interval for the next step.
    int progressWaitMs() const;
    /// Puts a test just started at the top of the list, highlighted, and in the pane.
    void showStartedTest(const TestControllerPtr& test);
    /// Says on the info line, and in the field's tooltip, why a key was refused.
    void tellRefusedKey(QLineEdit* field);
    bool isCurrent(const TestController& test) const { return &test == currentTest.get(); }

    // TestObserver: the events of every test this tab started. The current test's follow
    // the form; an earlier test's late records go to that test alone.
    void testStarted(const TestController&) override { }
    void recordAdded(const TestController& test, const ResultRecordPtr& record) override;
    void testEnded(const TestController& test, const TestEnd& end) override;

    std::unique_ptr<Ui::ClientTab> ui;
    TestListModel* listModel = nullptr;
    TestListActions* listActions = nullptr;
    TestRequest request;
    std::unique_ptr<TestHistoryRecorder> historyRecorder;
    TestList tests;
    AlertRunner alertRunner;
    bool responded = false;
    bool refreshPending = false;
    // While the start of a test stores the whole form, the settings are saved once after
    // the last field instead of after each one.
    bool formSaveDeferred = false;
    bool listRefreshPending = false; // the pending refresh reloads the list too
    bool intervalArrived = false; // the pending refresh shows an interval of the current test
    bool endingHere = false; // the tab itself ends the current test and tells why
    bool lookupShown = false; // the form shows a host name being resolved
    QTimer* progressTimer = nullptr;
    QElapsedTimer runningFor;
    qint64 runningDuration = 0;

    // The form's two arrangements: the row of the two choices, the form's widgets in the
    // interface's tab order, the arrangement in place and each one's smallest tab size.
    QHBoxLayout* formChoices = nullptr;
    QVBoxLayout* formUnitColumn = nullptr;
    QList<QWidget*> formTabOrder;
    int formMaximumWidth = 0;
    bool formTwoPairs = false;
    mutable bool arrangementsMeasured = false;
    mutable QSize onePairMinimum;
    mutable QSize twoPairsMinimum;
};
