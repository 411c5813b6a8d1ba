#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ResultRecord.h"
#include "ServerResultsModel.h"
#include "ServerRun.h"

class HistoryStore;
class QAbstractItemView;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class ServerHistoryModel;
class ServerHistoryRecorder;
class ServerResultCell;
class SettingsStore;
namespace Ui {
class ServerTab;
}

/// The server tab: runs the local measurement server, restarts it whenever the network
/// becomes available, keeps this machine's address settings current, and shows one
/// result row per client test the server receives. Each test it receives also goes into
/// the test history that the application opened, and its History page lists the stored
/// tests that the server received, newest first, one page at a time.
class ServerTab : public QWidget, public ServerRunDelegate {
    Q_OBJECT
public:
    /// The column identifier of the results table's only column.
    static QString resultColumnIdentifier();

    explicit ServerTab(QWidget* parent = nullptr);
    ~ServerTab() override;

    /// Runs once: ends stray copies of the tool and subscribes to the events.
    void afterLoad();

    void internetDidBecomeAvailableOnSystemNotification();
    void processReachabilityEvent();
    void terminate();
    void startServer();

    // User actions. `fromButton` is false for the delayed start (at start-up and after a
    // network event); stopServer's sender is null when the call does not come from a control.
    void runServer(bool fromButton);
    void stopServer(QObject* sender);
    void updateServerPort();
    void clearServerLogs();

    void updateControls();

    // ServerRunDelegate
    void clientTestFinished(const ServerTestRecordsPtr& group) override;
    void clientTestChanged(const ServerTestRecordsPtr& group) override;
    void serverLogEnded(const std::vector<ResultRecordPtr>& log) override;
    void logRecordParsed(const ResultRecordPtr& entry) override;
    void serverError(const QString& message) override;
    void serverDidStartListening(qint64 port) override;
    void serverWillRelaunch(const QString& reason) override;
    void clientDidVanish(const ServerTestRecordsPtr& group) override;
    void clientTestEndedWithoutSummary(const ServerTestRecordsPtr& group) override;

    // Table data source.
    int numberOfRowsInTableView(const QAbstractItemView* table) const;
    double heightOfRow(int row) const;
    /// The row's cell, given the row's group and refreshed.
    ServerResultCell* viewForTableColumn(int row);

    // State.
    ServerRun* server() const { return perfServer; }
    /// The server was asked to run (it may still be starting).
    bool isRunning = false;
    /// Its tool has reported that it listens.
    bool isListening = false;
    std::vector<ServerTestRecordsPtr> serverTestResultsArray;
    std::vector<ResultRecordPtr> serverLogsArray;
    SettingsStore* defaults = nullptr;
    bool hasDoneLoading = false;
    double lastTimeInterval = 0;

    // Outlets.
    QLineEdit* serverIpAddress() const;
    QLineEdit* serverPort() const;
    QPushButton* runServerButton() const;
    QPushButton* stopServerButton() const;
    QLabel* serverRunningLabel() const;
    QTableView* serverResultsTableView() const;
    QTableView* logsView() const;
    ServerResultsModel* serverResultsModel() const { return resultsModel; }

    // The test history.
    /// The store the received tests go into and the History page lists: the application's
    /// at construction (none in most tests).
    HistoryStore* historyStore() const;
    void setHistoryStore(HistoryStore* store);
    ServerHistoryRecorder* historyRecorder() const { return recorder; }
    /// Reads the History page's current page again from the store.
    void reloadHistory();
    /// Shows the page of stored tests (0: the newest); clamped to the pages there are.
    void showHistoryPage(int page);
    int historyPage() const { return shownHistoryPage; }
    static constexpr int historyPageSize = 200;
    QTableView* serverHistoryView() const;
    ServerHistoryModel* serverHistoryModel() const { return historyModel; }
    QLabel* serverHistoryPageLabel() const;
    QPushButton* serverHistoryNewerButton() const;
    QPushButton* serverHistoryOlderButton() const;
    /// Selects the Received (0) or the History (1) page.
    void showViewPage(int page);

    /// Seconds since 1970 as the network-event handler reads them (tests drive it).
    void setClockForTesting(std::function<double()> clock);

    /// Ports the server can run on. 0 (or none stored) runs it on the default port.
    static constexpr qint64 minServerPort = 1000;
    static constexpr qint64 maxServerPort = 65535;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void historyChanged();
    qint64 serverPortNow() const;
    void showStoppedState();
    void showStartingState(const QString& detail);
    void showRunningState(qint64 port);
    void insertGroup(int row, const ServerTestRecordsPtr& group);
    void showGroup(const ServerTestRecordsPtr& group);
    void refreshRow(int row);

    std::unique_ptr<Ui::ServerTab> ui;
    ServerResultsModel* resultsModel = nullptr;
    ServerResultsModel* logsModel = nullptr;
    QPointer<ServerRun> perfServer;
    QTimer* pendingRun = nullptr; // the start that follows a network event
    qint64 startingPort = 0;
    std::function<double()> currentTime;
    ServerHistoryRecorder* recorder = nullptr;
    ServerHistoryModel* historyModel = nullptr;
    QTimer* historyReload = nullptr; // reads the list once what changed is committed
    int shownHistoryPage = 0;
};
