#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include "PerfHelper.h"
#include "PerfResult.h"
#include "TestEntry.h"
#include "TestHistoryRecorder.h"
#include "TestRequest.h"

class HistoryStore;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class TestInformationView;
class TestListActions;
class TestListModel;
class UserDefaults;
class WlanInterface;

namespace Ui {
class ClientTab;
}

/// The client tab: the test form and its settings, the start and stop of a test with
/// its time-out, the list of tests (this launch's, then those of the history, a page at
/// a time) and the detail pane that shows one of them. It receives every report of the
/// tests it started.
class ClientTab : public QWidget, public PerfHelperDelegate {
    Q_OBJECT
public:
    /// The tests, newest first; the running test is always at the front.
    using TestList = std::deque<PerfHelperPtr>;

    /// A modal alert: title, message and button titles (the first is the default
    /// button). Answers the index of the button pressed. Replaceable, so that tests
    /// can answer without a blocking dialog.
    using AlertRunner = std::function<int(const QString& title, const QString& message, const QStringList& buttons)>;

    explicit ClientTab(QWidget* parent = nullptr);
    ~ClientTab() override;

    /// Fills the form from the settings half a second from now and builds the graph.
    void awakeFromNib();
    void setupMyValues();

    // Form actions; each writes one setting from the form.
    void updateTestInterval();
    void updateStatsInterval();
    void updateClientToServerIpAddress();
    void updateClientToServerPort();
    void updateGraphMaxSpeed();
    void updateBufferLength();
    void updateSendBandwidth();
    void updateTransferDirectionClientToServer();
    void updateTransferDirectionServerToClient();
    void updateTestType();
    void updateAudioAlert();
    void dataBandwidthFormatMbps();
    void dataBandwidthFormatKbps();

    /// Action of the run button: starts a test, or stops the running one when the
    /// button reads "Stop Test".
    void runClient();
    void showSpinner();
    void HideSpinner();
    /// The time-out armed at the start of a test; it acts only on that test.
    void timeOutAction(const std::weak_ptr<PerfHelper>& armedFor);
    /// Delay of the time-out armed for a test, in seconds.
    static qint64 timeOutDelaySeconds(qint64 testDuration, qint64 statsInterval);

    void refreshTabView();
    void refreshViewOnBandwidthFormatChange();

    /// Writes a setting through the tab's own store and saves it; before the form is
    /// set up the tab has no store and writes nothing.
    void setUserSetting(const QVariant& value, const QString& key);

    // PerfHelperDelegate: reports of the current test.
    void reportIntervalResults(const PerfResultPtr& result) override;
    void testFinished(const PerfResultPtr& result) override;
    void testFail(const std::optional<QString>& message) override;

    // Wi-Fi link sample of each result.
    PerfResult& populateWiFiInterfaceInfo(PerfResult& result);
    static QString normalizeSSID(const std::optional<QString>& ssid);
    static QString normalizeMAC(const std::optional<QString>& mac);
    std::shared_ptr<const WlanInterface> currentWiFiInterface() const { return request.currentWiFiInterface(); }

    // Spoken results.
    void narrateIntervalResultsIfNeeded(const PerfResult& result);
    /// The command line that speaks the result's rate with its unit in words
    /// ("94.37 megabits per second"); the words in it are quoted.
    static QString narrationCommandLine(const PerfResult& result);
    /// The speech program: the "speechCommand" setting when it names one, else the
    /// first of say, espeak-ng and spd-say found on PATH.
    static QString speechCommand();

    // The test list.
    int numberOfRowsInTableView() const;
    /// The value of a cell by column identifier; invalid for another column or row.
    QVariant tableViewObjectValue(const QString& columnIdentifier, int row) const;
    /// An edit of a cell.
    void tableViewSetObjectValue(const QVariant& value, const QString& columnIdentifier, int row);
    void tableViewSelectionDidChange(int selectedRow);
    /// Action of a row's delete button. A test in the history is deleted from it too.
    void removeTest(int clickedRow);

    // The history in the list: after this launch's tests come the stored ones, newest
    // first, a page at a time; a stored test's records are read when it is selected.
    static constexpr int storedPageSize = 200;
    /// What the list knows of the test in that row beyond its controller.
    TestEntry entryAt(int row) const;
    /// True while the history holds tests that the list has not listed yet.
    bool canLoadMoreStoredTests() const { return historyStore() && !storedListComplete; }
    /// Appends the next page of stored tests to the list; the number appended.
    int loadMoreStoredTests();
    /// How many times a stored test's records were read from the history.
    int storedRecordLoads() const { return recordLoads; }
    HistoryStore* historyStore() const;
    /// Stores the tests this tab starts in that history from now on (the application's,
    /// which may open once the window is shown); a tab keeps the first one it is given.
    void setHistoryStore(HistoryStore* store);

    // The running test's progress, in place of a busy indicator.
    /// "3 s elapsed, 7 s left"; the text the progress bar shows.
    static QString progressText(qint64 elapsedSeconds, qint64 durationSeconds);
    /// Brings the progress bar up to the time elapsed since the start (once a second).
    void updateProgress();

    // The servers window (filled in by service discovery).
    void openserversWindow();
    void refreshvalue(const QVariantMap& userInfo);
    void windowClosing();

    void setAlertRunner(AlertRunner runner) { alertRunner = std::move(runner); }

    // Outlets.
    QLineEdit* clientToServerIpAddress = nullptr;
    QLineEdit* clientToServerPort = nullptr;
    QLineEdit* testDuration = nullptr;
    QComboBox* statsInterval = nullptr;
    QComboBox* testType = nullptr;
    QGroupBox* transferDirectionRadioGroup = nullptr;
    QGroupBox* dataBandwidthFormatRadioGroup = nullptr;
    QLineEdit* sendBandwidth = nullptr;
    QLabel* sendBandwidthLabel = nullptr;
    QLineEdit* graphMaxSpeed = nullptr;
    QLabel* graphMaxSpeedLabel = nullptr;
    QLineEdit* lengthOFBuffers = nullptr;
    QCheckBox* audioAlert = nullptr;
    QPushButton* runClientButton = nullptr; // object name "runClient"
    QProgressBar* progressIndicator = nullptr;
    QPushButton* searchTargetServer = nullptr;
    QTableView* listTestView = nullptr;
    TestInformationView* testInfoView = nullptr;
    QPointer<QWidget> serversWindow; // the top-level window named "serversWindow", found when first opened
    QButtonGroup* transferDirectionCells = nullptr;
    QButtonGroup* dataBandwidthFormatCells = nullptr;

    TestList testResultsArray;
    PerfHelperPtr perfHelper;
    UserDefaults* defaults = nullptr;
    TestListModel* testListModel() const { return listModel; }
    /// Export, copy, compare and save-graph of the list (its context menu and buttons).
    TestListActions* testListActions() const { return listActions; }
    /// The response flag: cleared at each start, set by the current test's reports.
    bool hasResponse() const { return responded; }
    /// The request that each start reads from the form; it also samples the results.
    TestRequest& testRequest() { return request; }

protected:
    /// Enter in the form runs the test; Escape stops the running one.
    void keyPressEvent(QKeyEvent* event) override;

private:
    class ReportRelay;
    friend class ReportRelay;
    friend class TestListActions;

    void connectForm();
    void postInfoMessage(const QString& message);
    bool startTest();
    void stopRunningTest();
    /// withList: the report may have changed the list's rows (an interval does not).
    void scheduleRefreshTabView(bool withList = true);
    void keepFallbacks();
    void listStoredTests();
    void loadStoredRecords(const PerfHelperPtr& test);
    void unloadStoredRecords(const PerfHelperPtr& keep);
    TestEntry& entryOf(const PerfHelper& test);
    void endEntry(
        const PerfHelper& test, HistoryOutcome outcome, const QString& failureText, const PerfResultPtr& summary);
    int runAlert(const QString& title, const QString& message, const QStringList& buttons);

    // Reports of any test this tab started; the current test's follow the form,
    // an earlier test's late reports go to that test alone.
    void intervalFrom(PerfHelper* source, const PerfResultPtr& result);
    void finishFrom(PerfHelper* source, const PerfResultPtr& result);
    void failureFrom(PerfHelper* source, const std::optional<QString>& message);
    bool isCurrent(const PerfHelper* source) const { return source == perfHelper.get(); }

    std::unique_ptr<Ui::ClientTab> ui;
    TestListModel* listModel = nullptr;
    TestListActions* listActions = nullptr;
    TestRequest request;
    std::unique_ptr<TestHistoryRecorder> historyRecorder;
    std::map<const PerfHelper*, std::unique_ptr<ReportRelay>> relays;
    AlertRunner alertRunner;
    bool responded = false;
    bool refreshPending = false;
    // While the start of a test stores the whole form, the settings are saved once after
    // the last field instead of after each one.
    bool formSaveDeferred = false;
    bool listRefreshPending = false; // the pending refresh reloads the list too
    bool removingRow = false;

    QPointer<HistoryStore> history;
    std::unordered_map<const PerfHelper*, TestEntry> entries;
    std::unordered_set<qint64> listedHistoryIds;
    int storedOffset = 0; // rows of the history's list read so far
    int storedDeletions = 0; // tests deleted from the history in this launch
    bool storedListComplete = true;
    int recordLoads = 0;
    PerfHelperPtr loadedStoredTest; // the one stored test whose records are in memory
    QTimer* progressTimer = nullptr;
    QElapsedTimer runningFor;
    qint64 runningDuration = 0;
};
