// The application's CPU during a test against iperf3's, measured side by side: the
// application's launch sequence and main window (offscreen platform, a home of its own
// with its own history) run one real 10 s TCP test from the client tab against
// "iperf3 -s" on 127.0.0.1. The CPU time of this process (all its threads: the window,
// the history's writer, the Wi-Fi sampler; not its children) from the click until the
// run button reads "Run Test" again is set against the CPU time (utime + stime from
// /proc) of the iperf3 client that the tool started. A watcher process of its own reads
// iperf3's figures every 10 ms, so that watching costs the application nothing; the end of
// the test is heard as one more observer of the tab's request.
//
// A second test then runs at a Wi-Fi rate: TCP at 100 Mbit/s (the form's Send Bandwidth
// in Mbps), for 30 intervals of 1 s unless the first argument gives another number of
// seconds. There the window's fixed cost per interval is what counts: the application's
// CPU time during that test divided by the intervals it received.
//
// Last line: "bench_window_cpu: app <a> ms, iperf3 <b> ms over a <d> s test, app cpu <p>% of iperf3,
// at 100 Mbit/s <m> ms per interval".

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "Application.h"
#include "BenchArguments.h"
#include "ClientTab.h"
#include "MainView.h"
#include "ToolProcesses.h"

namespace {

constexpr int testSeconds = 10;
constexpr int throttledMbps = 100;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The fields of /proc/<pid>/stat after the command name.
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : stat.mid(end + 2).split(' ');
}

/// utime + stime of a process in milliseconds, -1 when it is gone.
double cpuMilliseconds(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double ownCpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// An "iperf3 ... -c ..." process among the descendants of `root`, or 0.
qint64 findIperfClient(qint64 root)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    QList<qint64> family { root };
    // Parents are found before their children often enough: a few passes settle it.
    QHash<qint64, qint64> parentOf;
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            parentOf.insert(pid, statFields(pid).value(1).toLongLong());
    }
    for (int pass = 0; pass < 4; ++pass) {
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
            if (family.contains(it.value()) && !family.contains(it.key()))
                family.append(it.key());
        }
    }
    for (const qint64 pid : family) {
        const QList<QByteArray> arguments = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (arguments.value(0).endsWith("iperf3") && arguments.contains("-c"))
            return pid;
    }
    return 0;
}

/// The watcher: waits for the iperf3 client under `root`, reads its CPU time every 10 ms
/// and prints the last figure once it is gone.
int watch(qint64 root)
{
    qint64 client = 0;
    QElapsedTimer waited;
    waited.start();
    while (!client && waited.elapsed() < 60000) {
        client = findIperfClient(root);
        QThread::msleep(10);
    }
    if (!client)
        return 1;
    double last = 0;
    for (;;) {
        const double now = cpuMilliseconds(client);
        if (now < 0)
            break;
        last = now;
        QThread::msleep(10);
    }
    std::printf("%lld %.1f\n", static_cast<long long>(client), last);
    return 0;
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Ends a loop once a test has ended. Added after the tab, it hears the end after the tab
/// has turned its form idle; waiting so, rather than polling the run button, costs the
/// application no wake-ups of its own during the test.
class EndWaiter : public TestObserver {
public:
    explicit EndWaiter(QEventLoop& loop)
        : loop(loop)
    {
    }
    void testStarted(const TestController&) override { }
    void recordAdded(const TestController&, const ResultRecordPtr&) override { }
    void testEnded(const TestController&, const TestEnd&) override
    {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }

private:
    QEventLoop& loop;
};

/// What one test from the client tab cost, and what it measured.
struct TestCost {
    double appMs = 0;
    double iperfMs = 0;
    double seconds = 0; // wall time from the click to the idle form
    std::size_t records = 0;
    std::size_t intervals = 0; // the records that are no summary
};

/// Runs one test from the tab with the form as it stands, and measures it.
TestCost runTest(ClientTab* tab)
{
    QProcess watcher;
    watcher.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--watch"), QString::number(QCoreApplication::applicationPid()) });
    watcher.waitForStarted(5000);

    TestCost cost;
    QEventLoop ended;
    EndWaiter waiter(ended);
    tab->testRequest().addObserver(&waiter);
    QElapsedTimer elapsed;
    const double before = ownCpuMilliseconds();
    elapsed.start();
    QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
    if (tab->runClientButton->text() != QLatin1String("Run Test"))
        ended.exec();
    tab->testRequest().removeObserver(&waiter);
    // A test that ends without telling (none should) is waited for by polling.
    while (tab->runClientButton->text() != QLatin1String("Run Test"))
        wait(100);
    cost.appMs = ownCpuMilliseconds() - before;
    cost.seconds = double(elapsed.elapsed()) / 1000.0;
    if (!tab->testList().tests().empty()) {
        const ResultRecordList& results = tab->testList().tests().front()->results();
        cost.records = results.size();
        cost.intervals = std::size_t(std::count_if(
            results.begin(), results.end(), [](const ResultRecordPtr& result) { return !result->summary; }));
    }

    watcher.waitForFinished(20000);
    const QList<QByteArray> watched = watcher.readAllStandardOutput().trimmed().split(' ');
    cost.iperfMs = watched.value(1).toDouble();
    return cost;
}
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--watch") == 0)
        return watch(QByteArray(argv[2]).toLongLong());
    int throttledSeconds = 30;
    if (!numberArgument(argc, argv, 1, throttledSeconds))
        return 2;
    if (throttledSeconds < 1) {
        std::fprintf(stderr, "bench_window_cpu: the test at %d Mbit/s needs at least 1 s\n", throttledMbps);
        return 2;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("share"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    // No system bus: nothing is advertised on the host's network.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    // The server tab serves on a free port of its own.
    QDir().mkpath(home.filePath(QStringLiteral("config/Lumetra")));
    QFile settings(home.filePath(QStringLiteral("config/Lumetra/Lumetra.conf")));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[General]\nserverPort=" + QByteArray::number(freePort()) + "\n");
    settings.close();

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));

    const quint16 port = freePort();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QStringLiteral("iperf3"),
        { QStringLiteral("-s"), QStringLiteral("-B"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(port) });
    if (!server.waitForStarted(5000)) {
        std::printf("bench_window_cpu: iperf3 -s does not start\n");
        return 1;
    }

    ToolProcesses::markThisInstance();
    Application delegate;
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    auto* tab = qobject_cast<ClientTab*>(delegate.mainView()->clientTab());
    while (tab && !tab->defaults)
        wait(50);
    tab->clientToServerIpAddress->setText(QStringLiteral("127.0.0.1"));
    tab->clientToServerPort->setText(QString::number(port));
    tab->testDuration->setText(QString::number(testSeconds));
    tab->statsInterval->setCurrentIndex(0);
    tab->bufferLengthField->clear();
    // Let the launch settle (the server tab's start, the first reachability report).
    wait(3000);

    const double idleStart = ownCpuMilliseconds();
    wait(2000);
    const double idlePerSecond = (ownCpuMilliseconds() - idleStart) / 2.0;

    const TestCost full = runTest(tab);

    // At 100 Mbit/s: the Send Bandwidth field counts in the unit chosen beside it, Mbps.
    wait(1000);
    tab->dataBandwidthFormatCells->button(0)->click();
    tab->sendBandwidth->setText(QString::number(throttledMbps));
    tab->testDuration->setText(QString::number(throttledSeconds));
    const TestCost throttled = runTest(tab);
    server.terminate();
    server.waitForFinished(5000);

    std::printf("test: %.2f s wall, %zu records, app idle before it %.2f ms cpu per second\n", full.seconds,
        full.records, idlePerSecond);
    std::printf("at %d Mbit/s: %.2f s wall, %zu intervals, app %.0f ms, iperf3 %.0f ms, app cpu %.2f%% of iperf3\n",
        throttledMbps, throttled.seconds, throttled.intervals, throttled.appMs, throttled.iperfMs,
        throttled.iperfMs > 0 ? throttled.appMs / throttled.iperfMs * 100.0 : 0.0);
    std::printf("bench_window_cpu: app %.0f ms, iperf3 %.0f ms over a %d s test, app cpu %.2f%% of iperf3, at %d "
                "Mbit/s %.2f ms per interval\n",
        full.appMs, full.iperfMs, testSeconds, full.iperfMs > 0 ? full.appMs / full.iperfMs * 100.0 : 0.0,
        throttledMbps, throttled.intervals > 0 ? throttled.appMs / double(throttled.intervals) : 0.0);
    delegate.mainWindow()->close();
    return 0;
}
