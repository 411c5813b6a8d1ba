#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "ServiceDescriptor.h"

class QMainWindow;
class QTableView;
class QWidget;
class MainView;
class ReachabilityMonitor;
class DiscoveredServers;
class DnsSdEndpoint;
class ServersWindow;
class SettingsStore;
class HistoryStore;

/// Brings the application up and takes it down: default settings, logging, the
/// service-discovery notifications, the installed copy of the tool, the reachability
/// watch, the main window, and at the end every copy of the tool that this instance
/// started is stopped.
/// The same class serves the list of discovered servers (the Bonjour side).
class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    /// The launch as the application runs it: what the window's first frame needs
    /// (applicationWillFinishLaunching), the main window, and the rest of the launch
    /// (applicationDidFinishLaunching) from the event loop once the window has drawn its
    /// first frame.
    void launch();
    /// The first half of the launch: this instance's marker for the tools it starts,
    /// defaults, logging, the "updateBonjour"/"stopBonjour" observers, the settings
    /// store, the lists. Runs once.
    /// Also arranges for the termination path: the last window closing quits, and
    /// quitting (however asked for) runs applicationWillTerminate().
    void applicationWillFinishLaunching();
    /// The launch sequence: the first half when it has not run, then the test history, the tool, the
    /// server tab and the servers window when the main window exists already, and the
    /// reachability watch last.
    void applicationDidFinishLaunching();
    void setupDefaults();
    void setupLogging();
    void installTool();
    void checkReachability();
    /// Opens the test history that the client tab stores its tests in; its notices (a
    /// damaged or read-only store, a full disk) go to the info line.
    void openHistory();
    /// Says a notice on the info line. Those of the launch (the settings, the
    /// application-support folder, the history) are said together once the window is up,
    /// one line each; a later one is said at once.
    void tellUser(const QString& notice);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    /// Stops the copies of the tool that this instance started (SIGTERM to each, by PID);
    /// those of another running instance are left alone. Runs once.
    void applicationWillTerminate();

    /// Creates and shows the main window (the main view with its tabs and info-message
    /// line), or brings it to the front when it exists. Before the launch has finished
    /// the window holds only what its first frame shows (the client tab); the launch
    /// adds the rest (the server tab, the servers window, the window icon).
    void showMainWindow();
    QMainWindow* mainWindow() const { return mainWindowWidget.get(); }
    MainView* mainView() const { return mainViewWidget; }

    /// Handler of "updateBonjour": publishes the local server once per interface record.
    void startService(const QVariantMap& userInfo);
    /// Handler of "stopBonjour": withdraws the primary advertisement.
    void stopBonjourPublishing();

    // The Bonjour side; the work is done by `bonjour` (made at launch).
    void startBonjourServers(const QVariantList& records);
    void stopBonjourServers();
    /// Reloads the servers table.
    void refreshData();
    /// The servers window, made with the main window; the client tab opens it.
    ServersWindow* window() const { return serversWindow; }
    QTableView* tableView() const;
    DiscoveredServers* bonjour() const { return discoveredServers; }
    // Servers found by browsing, the endpoints started by the last publication
    // (primary first), the names this machine advertises, the primary endpoint and
    // the last selected row of the servers table (-1: none).
    QList<ServiceDescriptor> services() const;
    QList<DnsSdEndpoint*> startedServers() const;
    QStringList servicesName() const;
    DnsSdEndpoint* server() const;
    qint64 selectedRow() const;

    /// The copy of the tool that ships with the application, the source of the
    /// installed copy: beside the executable (the build tree's bin/), in a prefix's
    /// libexec/lumetra relative to the executable, or in the configured libexec
    /// folder. Empty when none is there.
    static QString iPerfResourcePath();
    static QStringList iPerfResourceCandidates();

    /// The folder and base name of the rolling log files.
    static QString logFileBasePath();
    /// Where the log files go when the application-support folder cannot be used:
    /// $XDG_STATE_HOME/Lumetra (~/.local/state/Lumetra without it).
    static QString fallbackLogFolder();
    /// Why files cannot be kept in the folder (made with its parents if missing);
    /// empty when they can.
    static QString folderProblem(const QString& folder);
    /// Why the application-support folder could not be used at launch; empty when it could.
    QString supportFolderError() const { return supportFolderProblem; }
    /// The folder of the log files of this launch; empty when there are none.
    QString logFilesFolder() const { return logFolder; }

    SettingsStore* defaults = nullptr;

    ReachabilityMonitor* reachability = nullptr;

private:
    /// The parts of the main window that its first frame does not show; once.
    void completeMainWindow();

    std::unique_ptr<QMainWindow> mainWindowWidget;
    MainView* mainViewWidget = nullptr;
    bool terminated = false;
    bool launchBegun = false;
    bool launchFinished = false;
    bool mainWindowComplete = false;
    QString supportFolderProblem;
    QString logFolder;
    bool supportFolderNoticeShown = false;
    // The notices not said yet, and where among them the folder's goes (-1: nowhere).
    QStringList pendingNotices;
    qsizetype supportFolderNoticeAt = -1;
    bool noticesScheduled = false;
    bool launchNoticesTold = false;
    std::unique_ptr<HistoryStore> history;
    DiscoveredServers* discoveredServers = nullptr;
    ServersWindow* serversWindow = nullptr;
};
