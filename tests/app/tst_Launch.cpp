#include <csignal>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "Iperf3TestServer.h"

// The application itself, started as a child in a temporary home on the offscreen
// platform: what a launch leaves in the application-support folder, how a quit signal
// ends it, which copies of the tool its start and quit end, and how a crashed
// instance's lock is taken over.

namespace {

const QString banner = QString(87, QLatin1Char('-'));

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t inodeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

/// A temporary home whose data folder (and its parents) does not exist yet.
struct Home {
    QTemporaryDir root;
    QString data() const { return root.filePath(QStringLiteral("deep/er/share")); }
    QString support() const { return data() + QStringLiteral("/Lumetra"); }
    QString tool() const { return support() + QStringLiteral("/mac-native-iperf"); }
    QString logText() const
    {
        const QStringList logs = QDir(support()).entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files);
        return logs.size() == 1 ? QString::fromUtf8(contents(support() + QLatin1Char('/') + logs.first())) : QString();
    }
};

/// The server tab serves on a free loopback-chosen port, not on the default one that
/// other programs may hold.
void writeSettings(const Home& home)
{
    const QString folder = home.root.filePath(QStringLiteral("config/Lumetra"));
    QFile settings(folder + QStringLiteral("/Lumetra.conf"));
    if (settings.exists())
        return;
    QTcpServer probe;
    if (!QDir().mkpath(folder) || !probe.listen(QHostAddress::LocalHost) || !settings.open(QIODevice::WriteOnly))
        return;
    settings.write("[General]\nserverPort=" + QByteArray::number(probe.serverPort()) + "\n");
}

QProcessEnvironment environmentFor(const Home& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.root.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.data());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.root.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No system bus: nothing is advertised on the host's network.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    return environment;
}

/// The marker that the instance with this PID gives the tools it starts: PID, start
/// time (field 22 of its stat) and PID namespace.
QString markerOf(qint64 pid)
{
    const QByteArray stat = contents(QStringLiteral("/proc/%1/stat").arg(pid));
    const QString pidNamespace = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/pid"))
                                     .section(QLatin1Char('['), 1)
                                     .section(QLatin1Char(']'), 0, 0);
    return QString::number(pid) + QLatin1Char(':')
        + QString::fromLatin1(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19)) + QLatin1Char(':')
        + pidNamespace;
}

/// The installed copy serving on 127.0.0.1 at a free port, as a server run leaves it,
/// carrying the marker of the instance that started it; nullptr when it did not stay up.
std::unique_ptr<QProcess> startTool(const Home& home, const QString& marker)
{
    const quint16 port = TestSupport::freeTcpPort();
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment environment = environmentFor(home);
    environment.insert(QStringLiteral("LUMETRA_INSTANCE"), marker);
    tool->setProcessEnvironment(environment);
    tool->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool->start(home.tool(),
        { QStringLiteral("./iperf3"), QStringLiteral("-s"), QStringLiteral("-B"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"), QString::number(port) });
    if (!port || !tool->waitForStarted(5000) || !TestSupport::waitUntilListening(port))
        return nullptr;
    return tool;
}

/// Whether the process ends within a few seconds (it may have ended already, seen
/// while the event loop ran).
bool ends(QProcess& process) { return process.state() == QProcess::NotRunning || process.waitForFinished(5000); }

bool stillRuns(QProcess& process) { return process.state() != QProcess::NotRunning && !process.waitForFinished(500); }

/// The application, started and waited for until its launch sequence has run (its
/// reachability watch reports last).
class App {
public:
    explicit App(const Home& home, const QString& program = QStringLiteral(LUMETRA_APP_PATH),
        const std::optional<QProcessEnvironment>& environment = std::nullopt)
    {
        process.setProcessEnvironment(environment ? *environment : environmentFor(home));
        writeSettings(home);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The day's log may hold an earlier launch already: wait for one report more.
        const qsizetype reportsBefore = home.logText().count(QLatin1String(" on system!"));
        process.start(program, {});
        started = process.waitForStarted(10000)
            && QTest::qWaitFor(
                [&] {
                    output += process.readAll();
                    return home.logText().count(QLatin1String(" on system!")) > reportsBefore;
                },
                30000);
    }
    ~App()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    /// Sends the signal and waits for the end; true when the application exited by
    /// itself with status 0.
    bool quitWith(int signal)
    {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const bool ended = process.waitForFinished(20000);
        output += process.readAll();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    /// Ends the application as a crash does: no clean-up runs.
    void crash()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    qint64 pid() const { return process.processId(); }
    const char* what() const { return output.constData(); }

    QProcess process;
    QByteArray output;
    bool started = false;
};

/// A later launch in the same home, waited for until it ends.
std::unique_ptr<QProcess> launchBeside(const QProcessEnvironment& environment)
{
    auto later = std::make_unique<QProcess>();
    later->setProcessEnvironment(environment);
    later->setProcessChannelMode(QProcess::MergedChannels);
    later->start(QStringLiteral(LUMETRA_APP_PATH), {});
    later->waitForFinished(30000);
    return later;
}

bool endedWith(QProcess& process, int status)
{
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == status;
}

enum class Before { Nothing, EarlierLaunch, OtherFile };

}

Q_DECLARE_METATYPE(Before)

class tst_Launch : public QObject {
    Q_OBJECT
private slots:
    void launchInstallsToolAndLogsBanner_data();
    void launchInstallsToolAndLogsBanner();
    void quitSignalEndsOwnToolCopy_data();
    void quitSignalEndsOwnToolCopy();
    void startAndQuitSpareToolsOfRunningInstances();
    void staleLockOfCrashedInstanceIsTakenOver();
    void withoutXdgRuntimeDirUsesPrivateTemporaryFolder();
    void launchBesideUnansweringInstanceGivesUp();
    void installedUnderPrefixFindsItsTool();
};

void tst_Launch::launchInstallsToolAndLogsBanner_data()
{
    QTest::addColumn<Before>("before");
    QTest::addRow("first launch makes the folder with its parents") << Before::Nothing;
    QTest::addRow("second launch replaces the identical copy") << Before::EarlierLaunch;
    QTest::addRow("other file in place is replaced") << Before::OtherFile;
}

void tst_Launch::launchInstallsToolAndLogsBanner()
{
    QFETCH(Before, before);
    Home home;
    QVERIFY(!QFileInfo::exists(home.root.filePath(QStringLiteral("deep"))));
    QString oldFile;
    if (before == Before::EarlierLaunch) {
        App first(home);
        QVERIFY2(first.started, first.what());
        QVERIFY2(first.quitWith(SIGTERM), first.what());
    }
    if (before == Before::OtherFile) {
        QVERIFY(QDir().mkpath(home.support()));
        QFile other(home.tool());
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("#!/bin/sh\nexit 1\n");
    }
    if (before != Before::Nothing) {
        // A second name keeps the old file's inode taken, so a replacement shows.
        oldFile = home.root.filePath(QStringLiteral("old"));
        QCOMPARE(::link(QFile::encodeName(home.tool()).constData(), QFile::encodeName(oldFile).constData()), 0);
    }

    App app(home);
    QVERIFY2(app.started, app.what());
    QVERIFY2(app.quitWith(SIGTERM), app.what());

    const QString tool = QStringLiteral(LUMETRA_TOOL_PATH);
    QCOMPARE(contents(home.tool()), contents(tool));
    QCOMPARE(QFileInfo(home.tool()).permissions(), QFileInfo(tool).permissions());
    if (!oldFile.isEmpty())
        QVERIFY2(inodeOf(home.tool()) != inodeOf(oldFile), "the file in place was kept instead of replaced");

    const QStringList lines = home.logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList messages;
    for (const QString& line : lines)
        messages << line.section(QLatin1Char(' '), 4); // after date, time, process id and level
    // With an earlier launch the day's file holds its lines first.
    const QStringList launch = messages.mid(messages.lastIndexOf(banner));
    QVERIFY2(launch.size() >= 5, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(launch.at(0), banner);
    QCOMPARE(launch.at(1),
        QStringLiteral("Starting Mac Lumetra Version %1.%2")
            .arg(QStringLiteral(LUMETRA_VERSION), QStringLiteral(LUMETRA_BUILD_VERSION)));
    QCOMPARE(launch.at(2), QStringLiteral("OS Version %1").arg(QSysInfo::prettyProductName()));
    QCOMPARE(launch.at(3), QStringLiteral("LMTBaseModel: iPerf Executable Path is %1").arg(home.tool()));
    QVERIFY(launch.at(4) == QLatin1String("Internet is available on system!")
        || launch.at(4) == QLatin1String("Internet is not available on system!"));
}

void tst_Launch::quitSignalEndsOwnToolCopy_data()
{
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGTERM") << int(SIGTERM);
    QTest::addRow("SIGINT") << int(SIGINT);
    QTest::addRow("SIGHUP") << int(SIGHUP);
}

void tst_Launch::quitSignalEndsOwnToolCopy()
{
    QFETCH(int, signal);
    Home home;
    App app(home);
    QVERIFY2(app.started, app.what());

    // A copy that this instance started, serving as a server run leaves it.
    auto tool = startTool(home, markerOf(app.pid()));
    QVERIFY(tool);
    QVERIFY(stillRuns(*tool));

    QVERIFY2(app.quitWith(signal), app.what());
    QVERIFY2(ends(*tool), "the tool's copy still runs after quitting");
}

void tst_Launch::startAndQuitSpareToolsOfRunningInstances()
{
    // Instance a runs (started in another session, with a runtime folder of its own)
    // and has a server copy of the tool running.
    Home homeA;
    App a(homeA);
    QVERIFY2(a.started, a.what());
    auto toolOfA = startTool(homeA, markerOf(a.pid()));
    QVERIFY(toolOfA);
    // Instance b crashed and left an orphan copy behind.
    Home homeB;
    auto b = std::make_unique<App>(homeB);
    QVERIFY2(b->started, b->what());
    auto orphan = startTool(homeB, markerOf(b->pid()));
    QVERIFY(orphan);
    b->crash();
    QVERIFY(stillRuns(*orphan));

    // Instance c starts and quits.
    Home homeC;
    App c(homeC);
    QVERIFY2(c.started, c.what());
    QVERIFY2(ends(*orphan), "the crashed instance's orphan still runs after another start");
    QVERIFY2(stillRuns(*toolOfA), "another start ended the copy of an instance that runs");
    QVERIFY2(c.quitWith(SIGTERM), c.what());
    QVERIFY2(stillRuns(*toolOfA), "another instance's quit ended the copy of an instance that runs");

    QVERIFY2(a.quitWith(SIGTERM), a.what());
    QVERIFY2(ends(*toolOfA), "the tool's copy still runs after its instance quit");
}

void tst_Launch::staleLockOfCrashedInstanceIsTakenOver()
{
    Home home;
    {
        App crashed(home);
        QVERIFY2(crashed.started, crashed.what());
        crashed.crash();
    }
    // The crash leaves its lock and its socket behind.
    QVERIFY(QFileInfo::exists(home.root.filePath(QStringLiteral("lumetra.lock"))));
    QVERIFY(QFileInfo::exists(home.root.filePath(QStringLiteral("lumetra.socket"))));

    // The next launch takes over and runs; a launch after it hands over to it.
    App next(home);
    QVERIFY2(next.started, next.what());
    QVERIFY(stillRuns(next.process));
    auto later = launchBeside(environmentFor(home));
    QVERIFY2(endedWith(*later, 0), later->readAll().constData());
    QTRY_VERIFY(home.logText().contains(QLatin1String("SingleInstance: another launch asked for the window")));
    QVERIFY2(next.quitWith(SIGTERM), next.what());
}

void tst_Launch::withoutXdgRuntimeDirUsesPrivateTemporaryFolder()
{
    Home home;
    QProcessEnvironment environment = environmentFor(home);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QDir temporary(home.root.filePath(QStringLiteral("tmp")));
    QVERIFY(QDir().mkpath(temporary.path()));
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());

    App first(home, QStringLiteral(LUMETRA_APP_PATH), environment);
    QVERIFY2(first.started, first.what());
    const QStringList folders = temporary.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QFileInfo folder(temporary.filePath(folders.first()));
    QCOMPARE(folder.ownerId(), ::geteuid());
    QCOMPARE(folder.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther),
        QFile::Permissions());
    QVERIFY(QFileInfo::exists(folder.filePath() + QStringLiteral("/lumetra.lock")));

    auto later = launchBeside(environment);
    QVERIFY2(endedWith(*later, 0), later->readAll().constData());
    QVERIFY(stillRuns(first.process));
    QVERIFY2(first.quitWith(SIGTERM), first.what());
}

void tst_Launch::launchBesideUnansweringInstanceGivesUp()
{
    Home home;
    App first(home);
    QVERIFY2(first.started, first.what());
    // Frozen: it holds the lock, its socket takes the connection, nothing answers.
    QCOMPARE(::kill(pid_t(first.pid()), SIGSTOP), 0);
    auto later = launchBeside(environmentFor(home));
    QCOMPARE(::kill(pid_t(first.pid()), SIGCONT), 0);
    const QByteArray output = later->readAll();
    QVERIFY2(endedWith(*later, 1), output.constData());
    QVERIFY2(
        output.contains(
            QStringLiteral("Lumetra is already running (process %1) but does not answer.").arg(first.pid()).toUtf8()),
        output.constData());
    // The running instance was not disturbed, and the launch that gave up wrote nothing to its log.
    QVERIFY(stillRuns(first.process));
    QCOMPARE(home.logText().count(QLatin1String("Starting Mac Lumetra Version")), 1);
    QVERIFY2(first.quitWith(SIGTERM), first.what());
}

void tst_Launch::installedUnderPrefixFindsItsTool()
{
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(LUMETRA_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(LUMETRA_BINARY_DIR), QStringLiteral("--prefix"), prefix.path() });
    QVERIFY(install.waitForFinished(120000));
    if (install.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("cmake --install failed (is every target built?): ")
            + QString::fromLocal8Bit(install.readAll()).right(400)));

    for (const char* file : { "bin/lumetra", "libexec/lumetra/mac-native-iperf", "share/applications/lumetra.desktop",
             "share/icons/hicolor/scalable/apps/lumetra.svg", "share/icons/hicolor/256x256/apps/lumetra.png",
             "share/lumetra/Defaults.json", "libexec/lumetra/lumetra-graphs.so", "libexec/lumetra/lumetra-svg.so" })
        QVERIFY2(QFileInfo::exists(prefix.filePath(QString::fromLatin1(file))), file);

    const QString graphs = prefix.filePath(QStringLiteral("libexec/lumetra/lumetra-graphs.so"));
    {
        Home home;
        App app(home, prefix.filePath(QStringLiteral("bin/lumetra")));
        QVERIFY2(app.started, app.what());
        // The graphs are loaded from the prefix once the window has been drawn.
        const QString maps = QStringLiteral("/proc/%1/maps").arg(app.pid());
        QTRY_VERIFY2_WITH_TIMEOUT(contents(maps).contains(QFile::encodeName(graphs)), app.what(), 10000);
        QVERIFY2(app.quitWith(SIGTERM), app.what());
        QCOMPARE(contents(home.tool()), contents(prefix.filePath(QStringLiteral("libexec/lumetra/mac-native-iperf"))));
        QVERIFY(QFileInfo(home.tool()).isExecutable());
    }

    // Without the module the window still works, and the log says why it has no graph.
    if (QFileInfo::exists(QStringLiteral(LUMETRA_LIBEXECDIR "/lumetra-graphs.so")))
        QSKIP("a lumetra-graphs.so is installed in the configured prefix; it would be found");
    QVERIFY(QFile::remove(graphs));
    Home home;
    App app(home, prefix.filePath(QStringLiteral("bin/lumetra")));
    QVERIFY2(app.started, app.what());
    QTRY_VERIFY2_WITH_TIMEOUT(
        home.logText().contains(QLatin1String("The graph cannot be shown: no lumetra-graphs.so in ")
            + prefix.filePath(QStringLiteral("bin/lumetra-graphs.so"))),
        qPrintable(home.logText()), 10000);
    QVERIFY2(app.quitWith(SIGTERM), app.what());
}

QTEST_GUILESS_MAIN(tst_Launch)
#include "tst_Launch.moc"
