#include "Application.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QWindow>

#include "AppSupport.h"
#include "ClientTab.h"
#include "DiscoveredServers.h"
#include "HistoryStore.h"
#include "Log.h"
#include "MainView.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ReachabilityMonitor.h"
#include "ServerTab.h"
#include "ServersWindow.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"
#include "ToolProcesses.h"

namespace {

const QString toolName = QStringLiteral("mac-native-iperf");
// Used when the settings name no host; it is never resolved, only a default route counts.
const QString fallbackReachabilityHost = QStringLiteral("www.apple.com");

constexpr int keptLogFiles = 7;
// Later than the server tab's first run, which clears the info line as it starts.
constexpr int launchNoticeDelayMs = 3000;

/// Calls a delegate's function once from the event loop, after the window's first
/// expose has been handled (its widgets draw while it is handled), or after a while
/// without one: a window that is not exposed at once (a hidden desktop, a platform that
/// exposes late) must not hold the rest of the launch back for long.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWindow* window, Application* delegate, void (Application::*then)())
        : QObject(window)
        , delegate(delegate)
        , then(then)
    {
        window->installEventFilter(this);
        QTimer::singleShot(longestWaitMs, this, &FirstFrameWatch::fire);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            fire();
        return false;
    }

private:
    static constexpr int longestWaitMs = 500;

    void fire()
    {
        if (fired)
            return;
        fired = true;
        parent()->removeEventFilter(this);
        // Queued: the expose in hand is drawn first.
        if (delegate)
            QTimer::singleShot(0, delegate.data(), then);
        deleteLater();
    }

    QPointer<Application> delegate;
    void (Application::*then)();
    bool fired = false;
};

/// The sink only counts files of consecutive days and deletes only when it rolls over
/// while running, so a launch on another day would never drop old files. Keep the
/// newest files (their names hold the date) so that today's makes at most the limit.
void pruneLogFiles(const QString& basePath)
{
    const QFileInfo base(basePath);
    QDir folder = base.absoluteDir();
    const QString today = base.completeBaseName() + QLatin1Char('_')
        + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('.') + base.suffix();
    QStringList older = folder.entryList(
        { base.completeBaseName() + QStringLiteral("_\?\?\?\?-\?\?-\?\?.") + base.suffix() }, QDir::Files, QDir::Name);
    older.removeAll(today);
    while (older.size() > keptLogFiles - 1)
        folder.remove(older.takeFirst());
}

QString operatingSystemVersion()
{
    const QString pretty = QSysInfo::prettyProductName();
    if (!pretty.isEmpty() && pretty != QLatin1String("Unknown"))
        return pretty;
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
}

}

Application::Application(QObject* parent)
    : QObject(parent)
{
}

Application::~Application()
{
    NotificationCenter::defaultCenter()->removeObserver(this);
    // Teardown of the Bonjour side: the windows that show the list go first, then every
    // endpoint is stopped together with the primary one's browsing.
    mainWindowWidget.reset();
    delete serversWindow;
    delete discoveredServers;
    // The window's tab is gone; what it queued is written before the store closes.
    TestHistoryRecorder::setProcessStore(nullptr);
    history.reset();
}

void Application::launch()
{
    applicationWillFinishLaunching();
    showMainWindow();
    // The window is mapped by now; the rest waits until it has drawn its first frame, so
    // that the tool's copy, the server tab and the network watch hold back neither the
    // window nor its first picture.
    QWindow* window = mainWindowWidget ? mainWindowWidget->windowHandle() : nullptr;
    if (window)
        new FirstFrameWatch(window, this, &Application::applicationDidFinishLaunching);
    else
        QTimer::singleShot(0, this, &Application::applicationDidFinishLaunching);
}

void Application::applicationWillFinishLaunching()
{
    if (launchBegun)
        return;
    launchBegun = true;
    // Every tool started from here on carries this instance's marker, so the clean-up
    // at start and quit can tell this instance's tools from those of another one.
    ToolProcesses::markThisInstance();
    setupDefaults();
    setupLogging();
    // No crash-report service on this platform: a crash leaves the core dump and the
    // log files, nothing is sent anywhere.
    auto* center = NotificationCenter::defaultCenter();
    center->addObserver(
        this, NotificationNames::updateBonjour, [this](const QVariantMap& userInfo) { startService(userInfo); });
    center->addObserver(this, NotificationNames::stopBonjour, [this](const QVariantMap&) { stopBonjourPublishing(); });
    defaults = SettingsStore::shared();
    if (!discoveredServers)
        discoveredServers = new DiscoveredServers(defaults, this);

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    if (auto* app = QCoreApplication::instance())
        connect(
            app, &QCoreApplication::aboutToQuit, this, &Application::applicationWillTerminate, Qt::UniqueConnection);
}

void Application::applicationDidFinishLaunching()
{
    applicationWillFinishLaunching();
    // The history opens once the window is up: no test can start before the event loop
    // runs, and the client tab lists the stored tests when it fills its form. The server
    // tab (made next) takes it as it loads.
    if (!history)
        openHistory();
    if (mainViewWidget)
        if (auto* clientTab = qobject_cast<ClientTab*>(mainViewWidget->clientTab()))
            clientTab->setHistoryStore(history.get());
    installTool();
    launchFinished = true;
    if (mainWindowWidget)
        completeMainWindow();
    // Last: the server tab hears the first report of the network (from the event loop).
    checkReachability();
}

void Application::setupDefaults()
{
    SettingsStore::shared()->registerDefaultsFromFile(AppSupport::defaultSettingsResource());
}

QString Application::logFileBasePath() { return AppSupport::supportFolderPath() + QStringLiteral("/lumetra.log"); }

namespace {
// The console shows warnings and above; LUMETRA_LOG=debug (or trace, info, ...) shows more.
spdlog::level::level_enum consoleLogLevel()
{
    const QByteArray wanted = qgetenv("LUMETRA_LOG").trimmed().toLower();
    if (wanted.isEmpty())
        return spdlog::level::warn;
    const spdlog::level::level_enum level = spdlog::level::from_str(wanted.toStdString());
    // from_str gives "off" for a name it does not know; an unknown name keeps the default.
    return level == spdlog::level::off && wanted != "off" ? spdlog::level::warn : level;
}
}

QString Application::fallbackLogFolder()
{
    QString state = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Lumetra");
}

QString Application::folderProblem(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    // A folder may exist and still refuse files (read-only, another owner) or room (a
    // full disk): write a byte to find out.
    QTemporaryFile probe(folder + QStringLiteral("/.write-test-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    if (probe.write("x", 1) != 1 || !probe.flush())
        return probe.errorString();
    return {};
}

void Application::setupLogging()
{
    std::vector<spdlog::sink_ptr> sinks;
    // Standard error, so that a headless run's own output on standard output stays clean.
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_level(consoleLogLevel());
    sinks.push_back(console);

    const QString supportFolder = AppSupport::supportFolderPath();
    supportFolderProblem = folderProblem(supportFolder);
    QString logBase = logFileBasePath();
    if (!supportFolderProblem.isEmpty()) {
        const QString fallback = fallbackLogFolder();
        logBase = folderProblem(fallback).isEmpty() ? fallback + QStringLiteral("/lumetra.log") : QString();
    }
    QString fileFailure;
    if (!logBase.isEmpty()) {
        pruneLogFiles(logBase);
        try {
            // A new file every day (lumetra_YYYY-MM-DD.log), at most 7 kept.
            sinks.push_back(std::make_shared<spdlog::sinks::daily_file_sink_mt>(
                QFile::encodeName(logBase).toStdString(), 0, 0, false, keptLogFiles));
        } catch (const spdlog::spdlog_ex& error) {
            fileFailure = QString::fromLocal8Bit(error.what());
        }
    }
    logFolder = logBase.isEmpty() || !fileFailure.isEmpty() ? QString() : QFileInfo(logBase).absolutePath();
    auto logger = std::make_shared<spdlog::logger>("lumetra", sinks.begin(), sinks.end());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%P] [%l] %v");
    logger->set_level(spdlog::level::trace);
    // Warnings and errors reach the file at once; the rest within a second.
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);
    spdlog::flush_every(std::chrono::seconds(1));

    if (!supportFolderProblem.isEmpty())
        Log::warning(
            QStringLiteral("CorvaneAppDelegate: the application-support folder %1 cannot be used (%2); "
                           "log files go to %3")
                .arg(supportFolder, supportFolderProblem, logFolder.isEmpty() ? QStringLiteral("nowhere") : logFolder));
    if (!fileFailure.isEmpty())
        Log::warning(QStringLiteral("CorvaneAppDelegate: no log file in %1: %2")
                         .arg(QFileInfo(logBase).absolutePath(), fileFailure));
    Log::info(QString(87, QLatin1Char('-')));
    Log::info(QStringLiteral("Starting Mac Lumetra Version %1.%2")
                  .arg(QStringLiteral(LUMETRA_VERSION), QStringLiteral(LUMETRA_BUILD_VERSION)));
    Log::info(QStringLiteral("OS Version %1").arg(operatingSystemVersion()));
}

QStringList Application::iPerfResourceCandidates()
{
    const QString beside = QCoreApplication::applicationDirPath();
    QStringList candidates {
        beside + QLatin1Char('/') + toolName,
        QDir::cleanPath(beside + QStringLiteral("/../libexec/lumetra/") + toolName),
        QDir::cleanPath(QStringLiteral(LUMETRA_LIBEXECDIR) + QLatin1Char('/') + toolName),
    };
    candidates.removeDuplicates();
    return candidates;
}

QString Application::iPerfResourcePath()
{
    for (const QString& candidate : iPerfResourceCandidates()) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return {};
}

void Application::installTool()
{
    const QString target = AppSupport::toolPath();
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
        if (error)
            Log::error(QStringLiteral("Application Support //maclumetra folder not created :%1 ")
                           .arg(QString::fromLocal8Bit(error.message())));
    }
    Log::info(QStringLiteral("LMTBaseModel: iPerf Executable Path is %1").arg(target));

    const QString source = iPerfResourcePath();
    if (source.isEmpty()) {
        Log::error(QStringLiteral("LMTBaseModel: can't copy iPerf executable file at above path..%1.")
                       .arg(QStringLiteral("no %1 found in %2")
                                .arg(toolName, iPerfResourceCandidates().join(QStringLiteral(", ")))));
        return;
    }
    // When the target is the shipped copy itself, removing it would lose the only copy.
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    if (!canonicalSource.isEmpty() && canonicalSource == QFileInfo(target).canonicalFilePath())
        return;

    // Removing first also replaces a copy that is running right now (a busy
    // executable cannot be overwritten in place, but it can be unlinked).
    QFile::remove(target);
    QFile file(source);
    if (!file.copy(target)) {
        Log::error(QStringLiteral("LMTBaseModel: can't copy iPerf executable file at above path..%1.")
                       .arg(file.errorString()));
        // Without a copy every test would fail to start: run the shipped tool where it lies.
        QFile::remove(target);
        AppSupport::setToolPath(source);
        Log::warning(QStringLiteral("LMTBaseModel: the tool runs from where it was shipped: %1").arg(source));
    }
}

void Application::openHistory()
{
    TestHistoryRecorder::setProcessStore(nullptr);
    history = std::make_unique<HistoryStore>();
    TestHistoryRecorder::setProcessStore(history.get());
    const auto showNotices = [this] {
        if (!history)
            return;
        for (const QString& notice : history->takeNotices()) {
            Log::warning(QStringLiteral("CorvaneAppDelegate: history: ") + notice);
            tellUser(notice);
        }
    };
    connect(history.get(), &HistoryStore::noticeAvailable, this, showNotices);
    // What the open found (a damaged file moved aside, a newer store, a folder it cannot
    // write) goes with the launch's other notices.
    showNotices();
}

void Application::tellUser(const QString& notice)
{
    if (!notice.isEmpty())
        pendingNotices << notice;
    if (noticesScheduled)
        return;
    noticesScheduled = true;
    // The launch's notices wait until the window is up and the server tab's first run
    // has cleared the info line; later ones are said at once. Those that come together
    // are said together, one line each, so that none replaces another.
    QTimer::singleShot(launchNoticesTold ? 0 : launchNoticeDelayMs, this, [this] {
        noticesScheduled = false;
        launchNoticesTold = true;
        QStringList notices = std::exchange(pendingNotices, {});
        // Worded when it is said: where the tool runs from is known once the launch has
        // tried to install it.
        if (supportFolderNoticeAt >= 0) {
            notices.insert(std::min<qsizetype>(supportFolderNoticeAt, notices.size()),
                QStringLiteral("The folder %1 cannot be used (%2); the log is kept in %3 and the measurement tool "
                               "runs from %4.")
                    .arg(AppSupport::supportFolderPath(), supportFolderProblem,
                        logFolder.isEmpty() ? QStringLiteral("no file") : logFolder,
                        QFileInfo(AppSupport::toolPath()).absolutePath()));
            supportFolderNoticeAt = -1;
        }
        if (notices.isEmpty())
            return;
        Log::info(QStringLiteral("CorvaneAppDelegate: told the user: ") + notices.join(QLatin1Char(' ')));
        NotificationCenter::defaultCenter()->postNotificationName(
            NotificationNames::showInfoMessage, { { NotificationNames::messageKey, notices.join(QLatin1Char('\n')) } });
    });
}

void Application::checkReachability()
{
    QString host = fallbackReachabilityHost;
    const auto configured = SettingsStore::shared()->stringForKey(QStringLiteral("reachabilityHost"));
    if (configured && !configured->trimmed().isEmpty())
        host = configured->trimmed();

    delete reachability;
    reachability = ReachabilityMonitor::reachabilityWithHostname(host, this);
    reachability->reachableBlock = [this](ReachabilityMonitor*) {
        QMetaObject::invokeMethod(this, [] {
            Log::info(QStringLiteral("Internet is available on system!"));
            NotificationCenter::defaultCenter()->postNotificationName(NotificationNames::networkAvailable);
        });
    };
    reachability->unreachableBlock
        = [](ReachabilityMonitor*) { Log::warning(QStringLiteral("Internet is not available on system!")); };
    reachability->startNotifier();
}

void Application::applicationWillTerminate()
{
    if (terminated)
        return;
    terminated = true;
    // A client test still running is stopped first, as the user's stop does it (its
    // intervals and the summary made from them are stored), before its tool is ended
    // below and before the history closes.
    if (mainViewWidget)
        if (auto* clientTab = qobject_cast<ClientTab*>(mainViewWidget->clientTab()))
            clientTab->stopForQuit();
    if (history)
        history->flush(5000);
    // Ends every copy of the tool that this instance started, also a server run still in
    // progress; the copies of another instance of the application keep running.
    ToolProcesses::endOwnTools();
}

void Application::showMainWindow()
{
    if (!mainWindowWidget) {
        mainWindowWidget = std::make_unique<QMainWindow>();
        mainWindowWidget->setObjectName(QStringLiteral("mainWindow"));
        mainWindowWidget->setWindowTitle(QStringLiteral("Lumetra"));
        mainViewWidget = new MainView;
        // The client tab fills its form from the settings half a second after it loads.
        mainViewWidget->setClientTab(new ClientTab);
        mainWindowWidget->setCentralWidget(mainViewWidget);
        // Wide and tall enough for the client tab's form, results table and graph at once,
        // and never larger than the screen's free area.
        const QSize available = mainWindowWidget->screen()->availableGeometry().size();
        mainWindowWidget->resize(QSize(1280, 800).boundedTo(available));
        if (launchFinished)
            completeMainWindow();
    }
    // Also how a later launch brings this window to the front: out of the minimised
    // state, on top, with the focus.
    mainWindowWidget->setWindowState(mainWindowWidget->windowState() & ~Qt::WindowMinimized);
    mainWindowWidget->show();
    mainWindowWidget->raise();
    mainWindowWidget->activateWindow();
    // What went wrong at start, said once: a damaged settings file moved aside, an
    // application-support folder that cannot be used.
    if (const std::optional<QString> notice = SettingsStore::shared()->takeDamagedStoreNotice())
        tellUser(*notice);
    if (!supportFolderProblem.isEmpty() && !supportFolderNoticeShown) {
        supportFolderNoticeShown = true;
        supportFolderNoticeAt = pendingNotices.size();
        tellUser(QString());
    }
}

void Application::completeMainWindow()
{
    if (mainWindowComplete || !mainWindowWidget)
        return;
    mainWindowComplete = true;
    // The server tab's page is not the one shown at start. The tab ends stray tool
    // copies as it loads, then waits for the network (the reachability watch, started
    // after this, reports from the event loop).
    mainViewWidget->setServerTab(new ServerTab);
    if (!discoveredServers)
        discoveredServers = new DiscoveredServers(SettingsStore::shared(), this);
    // The client tab finds it by its object name ("serversWindow").
    serversWindow = new ServersWindow(discoveredServers);
    // Decoding the icon costs more than a tab; the window manager shows it as it comes.
    mainWindowWidget->setWindowIcon(QIcon(QStringLiteral(":/lumetra/icons/lumetra.png")));
}

void Application::startService(const QVariantMap& userInfo)
{
    startBonjourServers(userInfo.value(QStringLiteral("message")).toList());
}

void Application::startBonjourServers(const QVariantList& records)
{
    if (discoveredServers)
        discoveredServers->startBonjourServers(records);
}

void Application::stopBonjourPublishing()
{
    if (discoveredServers)
        discoveredServers->stopBonjourPublishing();
}

void Application::stopBonjourServers()
{
    if (discoveredServers)
        discoveredServers->stopBonjourServers();
}

void Application::refreshData()
{
    if (discoveredServers)
        discoveredServers->refreshData();
}

QTableView* Application::tableView() const { return serversWindow ? serversWindow->tableView() : nullptr; }

QList<ServiceDescriptor> Application::services() const
{
    return discoveredServers ? discoveredServers->services() : QList<ServiceDescriptor>();
}

QList<DnsSdEndpoint*> Application::startedServers() const
{
    return discoveredServers ? discoveredServers->startedServers() : QList<DnsSdEndpoint*>();
}

QStringList Application::servicesName() const
{
    return discoveredServers ? discoveredServers->servicesName() : QStringList();
}

DnsSdEndpoint* Application::server() const { return discoveredServers ? discoveredServers->server() : nullptr; }

qint64 Application::selectedRow() const { return discoveredServers ? discoveredServers->selectedRow() : -1; }
