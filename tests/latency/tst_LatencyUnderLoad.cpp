/*
 * Measures round trips across a real bottleneck queue and checks them against independent
 * witnesses. One iperf3 server runs in another network namespace for the whole test case, and the
 * load tests start an iperf3 client of their own against it. The UDP tests follow a fixed order:
 * probe the idle path, mark the load's start, run the load, mark its end, stop the probers, and
 * only then read the summary. Waiting goes through the Qt event loop wherever probers or a
 * sampling timer must keep working. Times that are compared with probe send times come from
 * LatencyClock.
 */
#include <algorithm>
#include <cmath>

#include <signal.h>
#include <sys/prctl.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "DefaultGateway.h"
#include "Iperf3TestServer.h"
#include "LatencyProber.h"
#include "LatencyWindow.h"
#include "TcpFlowRtt.h"

// Runs in the client's namespace of netns-latency.sh: a router between client and server,
// and a tbf bottleneck of 50 Mbit/s with a 300 ms queue on the router's link towards the
// server (which one test moves onto the client's own link).

namespace {

const QString serverAddress = QStringLiteral("10.79.2.2");
const QString routerAddress = QStringLiteral("10.79.1.1");
constexpr quint16 iperfPort = 5301;
constexpr qint64 second = 1000000000;
// Kept as one string and split at the spaces into seven arguments for tc. The second UDP test uses
// it twice: to put the queue on c0, and to put it back on r1 afterwards.
const QString bottleneck = QStringLiteral("tbf rate 50mbit latency 300ms burst 64kb");

// An unset variable gives an empty string, which initTestCase takes as the sign that the
// namespaces are not there.
QString ns(const char* role) { return qEnvironmentVariable(role); }

void dieWithParent(QProcess& process)
{
    // The modifier runs in the child between fork and exec, so it has to be set before start().
    // The kernel then kills the child when its parent dies, so a crashed test run does not leave
    // iperf3 holding the port or loading the link.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The exit code means something only after a normal exit, so the status is checked first. A
    // program that cannot start, or is still running after 10 s, also counts as failure.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

/// Waits, running the event loop (the probers live on it), until the process ends.
bool waitWhileRunning(QProcess& process, int timeoutMs)
{
    // QProcess::waitForFinished() would block the event loop, and no samples would arrive
    // meanwhile. Polling in 20 ms steps may overshoot the timeout by about one step. On a timeout
    // the process is left running and the result is false; a process that is not running gives
    // true at once.
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning;
}

/// The round trips that ping printed, in ms.
std::vector<double> pingTimes(const QByteArray& output)
{
    std::vector<double> times;
    // A reply line ending in "time=12.3 ms" yields 12.3. A request without a reply prints no such
    // line, so the size of the result is the number of replies rather than of requests.
    static const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
    auto matches = time.globalMatch(QString::fromLatin1(output));
    while (matches.hasNext())
        times.push_back(matches.next().captured(1).toDouble());
    return times;
}

/// A prober to each target, their samples gathered in one window.
struct ProbedTest {
    // Declared before the probers, so it is destroyed after them: their sampleReady handlers write
    // into it. Those handlers capture this, so the struct must stay where it is once start() has
    // run.
    LatencyWindow window;
    LatencyProber server { serverAddress };
    LatencyProber gateway { routerAddress };

    bool start()
    {
        // Connected before the probers start, so that the first sample is not missed.
        QObject::connect(&server, &LatencyProber::sampleReady,
            [this](const ProbeSample& s) { window.add(LatencyTarget::Server, s); });
        QObject::connect(&gateway, &LatencyProber::sampleReady,
            [this](const ProbeSample& s) { window.add(LatencyTarget::Gateway, s); });
        return server.start() && gateway.start();
    }
    void finish()
    {
        // The spies exist before stop() is called, so a finished signal sent from within stop() is
        // counted too. Read the window only after this wait, as samples may still come in until
        // both probers have finished.
        QSignalSpy serverDone(&server, &LatencyProber::finished);
        QSignalSpy gatewayDone(&gateway, &LatencyProber::finished);
        server.stop();
        gateway.stop();
        QTRY_VERIFY_WITH_TIMEOUT(serverDone.size() == 1 && gatewayDone.size() == 1, 5000);
    }
};

/// Pings the server ten times a second for the seconds, running the event loop; the
/// monotonic span it ran in.
struct PingRun {
    std::vector<double> times;
    // Taken just outside the ping process's life, on the clock of the probes' send times, so the
    // pair can be passed straight to LatencyWindow::interval().
    qint64 startNs = 0;
    qint64 endNs = 0;
};

PingRun pingServer(int seconds)
{
    PingRun run;
    QProcess ping;
    dieWithParent(ping);
    run.startNs = LatencyClock::nowNs();
    // With -w ping ends at the deadline however many replies it has. At 0.1 s spacing, 4 s make
    // about 40 requests; those still queued at the deadline go unanswered.
    ping.start(QStringLiteral("ping"),
        { QStringLiteral("-n"), QStringLiteral("-i"), QStringLiteral("0.1"), QStringLiteral("-w"),
            QString::number(seconds), serverAddress });
    // Five seconds beyond ping's own deadline, so 9000 ms for a 4 s run.
    waitWhileRunning(ping, (seconds + 5) * 1000);
    run.endNs = LatencyClock::nowNs();
    run.times = pingTimes(ping.readAllStandardOutput());
    return run;
}

}

class TestLatencyUnderLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here skips the test functions as well, so none of them runs without its
        // namespaces.
        if (ns("LUMETRA_NETNS_SERVER").isEmpty())
            QSKIP("runs inside netns-latency.sh");
        server.setProgram(QStringLiteral("ip"));
        server.setArguments({ QStringLiteral("netns"), QStringLiteral("exec"), ns("LUMETRA_NETNS_SERVER"),
            QStringLiteral("iperf3"), QStringLiteral("-s"), QStringLiteral("-p"), QString::number(iperfPort) });
        dieWithParent(server);
        server.start();
        QVERIFY(server.waitForStarted());
        // A started process need not have bound its port yet, and a client that connects too early
        // would fail. "ip netns exec" replaces itself with iperf3, so the process id is that of
        // the listener.
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::isListening(iperfPort, server.processId()), 10000);
    }

    void cleanupTestCase()
    {
        // Covers a server that never started, as after the skip, and one that has already ended.
        if (server.state() == QProcess::NotRunning)
            return;
        // Asks politely first and kills only after 5 s. The last wait collects the killed process
        // before the QProcess member is destroyed.
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        server.waitForFinished(5000);
    }

    void gatewayIsTheRouter_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("router");
        QTest::addColumn<DefaultGateway::Family>("family");
        QTest::addRow("IPv4") << serverAddress << routerAddress << DefaultGateway::Family::IPv4;
        QTest::addRow("IPv6") << QStringLiteral("fd79:2::2") << QStringLiteral("fd79:1::1")
                              << DefaultGateway::Family::IPv6;
    }

    void gatewayIsTheRouter()
    {
        QFETCH(QString, destination);
        QFETCH(QString, router);
        QFETCH(DefaultGateway::Family, family);
        // The two lookups must agree: the route to the destination names an interface and a
        // gateway, and asking that interface for its gateway in the same address family has to
        // give the same router.
        const DefaultGateway::Route route = DefaultGateway::toAddress(destination);
        QCOMPARE(route.interfaceName, QStringLiteral("c0"));
        QCOMPARE(route.gateway, router);
        const DefaultGateway::Gateway gateway = DefaultGateway::ofInterface(route.interfaceName, family);
        QVERIFY2(gateway.reason.isEmpty(), qPrintable(gateway.reason));
        QCOMPARE(gateway.address, router);
        // The router itself is on the link.
        QVERIFY(DefaultGateway::toAddress(router).gateway.isEmpty());
    }

    void udpLoadQueuesBeyondTheGateway()
    {
        ProbedTest test;
        QVERIFY2(test.start(), qPrintable(test.server.reason() + test.gateway.reason()));
        // Probes sent before setLoadStart() form the idle figures, which the added delay is
        // measured against.
        QTest::qWait(2000); // the idle baseline
        test.window.setLoadStart(LatencyClock::nowNs());
        QProcess load;
        startUdpLoad(load, 9);
        // The load exceeds the bottleneck by 80 - 50 = 30 Mbit/s, and 300 ms of queue at 50 Mbit/s
        // holds 15 Mbit, so it fills in about half a second. The 2 s here and the 4 s of ping fit
        // within the 9 s load, so ping sees a full queue throughout.
        QTest::qWait(2000); // the queue fills
        const PingRun ping = pingServer(4);
        QVERIFY(waitWhileRunning(load, 20000));
        test.window.setLoadEnd(LatencyClock::nowNs());
        test.finish();
        QCOMPARE(load.exitCode(), 0);

        const double pingMedian = *LatencyStatistics::percentile(ping.times, 0.5);
        // Only the probes sent while ping ran are compared with it, so both medians describe the
        // same state of the queue.
        const LatencyFigures alongside = test.window.interval(LatencyTarget::Server, ping.startNs, ping.endNs);
        const LatencySummary summary = test.window.summary();
        const QString figures = QStringLiteral("ping %1 ms (%2 replies), prober %3 ms alongside, idle %4 ms, "
                                               "gateway idle %5 ms loaded %6 ms")
                                    .arg(pingMedian)
                                    .arg(ping.times.size())
                                    .arg(*alongside.medianMs)
                                    .arg(*summary.server.idle.medianMs)
                                    .arg(*summary.gateway.idle.medianMs)
                                    .arg(*summary.gateway.loaded.medianMs);
        qInfo().noquote() << figures;
        // Leaves room below the roughly 40 requests sent for replies cut off by the deadline.
        QVERIFY2(ping.times.size() >= 30, qPrintable(figures));
        QVERIFY2(pingMedian > 200, qPrintable(figures)); // the queue did fill
        // With a ping median of 300 ms, the prober's may lie between 270 and 330 ms.
        QVERIFY2(std::abs(*alongside.medianMs - pingMedian) <= 0.1 * pingMedian, qPrintable(figures));
        QVERIFY2(*alongside.medianMs - *summary.server.idle.medianMs >= 100, qPrintable(figures));
        // The gateway answers before the queue, so its round trip may hardly move in either
        // direction.
        QVERIFY2(std::abs(*summary.gateway.addedMedianMs) <= 5, qPrintable(figures));
        QCOMPARE(alongside.lost, 0);
        QCOMPARE(summary.location, DelayLocation::BeyondGateway);
        // Responsiveness is round trips per minute, 60000 divided by the loaded median in ms.
        // Staying below 600 therefore means a loaded median above 100 ms.
        QVERIFY(*summary.responsivenessRpm < 60000.0 / 100);
    }

    void queueOnTheClientLinkIsAtTheGateway()
    {
        // The same bottleneck, now on the client's own link to the router.
        QVERIFY(run(QStringLiteral("tc"),
            QStringList { QStringLiteral("-n"), ns("LUMETRA_NETNS_ROUTER"), QStringLiteral("qdisc"),
                QStringLiteral("del"), QStringLiteral("dev"), QStringLiteral("r1"), QStringLiteral("root") }));
        QVERIFY(run(QStringLiteral("tc"),
            QStringList { QStringLiteral("qdisc"), QStringLiteral("add"), QStringLiteral("dev"), QStringLiteral("c0"),
                QStringLiteral("root") }
                + bottleneck.split(QLatin1Char(' '))));
        // QVERIFY returns from the function when it fails, so the links are restored by a guard
        // rather than by the last lines. The guard is declared before the probers and the load, so
        // it runs after they are destroyed. Later tests rely on the queue being back on r1.
        const auto restore = qScopeGuard([] {
            run(QStringLiteral("tc"),
                { QStringLiteral("qdisc"), QStringLiteral("del"), QStringLiteral("dev"), QStringLiteral("c0"),
                    QStringLiteral("root") });
            run(QStringLiteral("tc"),
                QStringList { QStringLiteral("-n"), ns("LUMETRA_NETNS_ROUTER"), QStringLiteral("qdisc"),
                    QStringLiteral("add"), QStringLiteral("dev"), QStringLiteral("r1"), QStringLiteral("root") }
                    + bottleneck.split(QLatin1Char(' ')));
        });

        ProbedTest test;
        QVERIFY(test.start());
        QTest::qWait(2000);
        test.window.setLoadStart(LatencyClock::nowNs());
        QProcess load;
        startUdpLoad(load, 6);
        QVERIFY(waitWhileRunning(load, 20000));
        test.window.setLoadEnd(LatencyClock::nowNs());
        test.finish();

        const LatencySummary summary = test.window.summary();
        const QString figures = QStringLiteral("server added %1 ms, gateway added %2 ms")
                                    .arg(*summary.server.addedMedianMs)
                                    .arg(*summary.gateway.addedMedianMs);
        qInfo().noquote() << figures;
        // A queue on the sender's own link holds only what its socket buffer lets it have
        // under way (about 11 ms here, where the router's queue held 300 ms), but the
        // gateway's round trip rises with the server's.
        QVERIFY2(*summary.server.addedMedianMs >= LatencyWindow::negligibleAddedMs, qPrintable(figures));
        // If the server gained 11 ms, the gateway must have gained 8.8 to 13.2 ms. That is well
        // over half of the server's share, which is what AtGateway calls for.
        QVERIFY2(std::abs(*summary.gateway.addedMedianMs - *summary.server.addedMedianMs)
                <= 0.2 * *summary.server.addedMedianMs,
            qPrintable(figures));
        QCOMPARE(summary.location, DelayLocation::AtGateway);
    }

    void tcpRoundTripAgreesWithPing()
    {
        // Four streams queue where one hardly does (its window stays small on these links).
        QProcess load;
        dieWithParent(load);
        load.start(QStringLiteral("iperf3"),
            { QStringLiteral("-c"), serverAddress, QStringLiteral("-p"), QString::number(iperfPort),
                QStringLiteral("-t"), QStringLiteral("9"), QStringLiteral("-P"), QStringLiteral("4") });
        QVERIFY(load.waitForStarted());
        // Lets the streams build up the queue. With the 4 s of ping this ends at about 7 s, inside
        // the 9 s load.
        QTest::qWait(3000);
        TcpFlowRtt rtt(load.processId(), serverAddress, iperfPort);
        std::vector<double> kernel;
        QTimer sampler;
        // Fires while pingServer() runs the event loop, so both series cover the same seconds. An
        // empty sample is passed over. The count of 4 also shows that iperf3's control connection,
        // which goes to the same port, is not among the flows.
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (const auto figure = rtt.sample()) {
                QCOMPARE(figure->flows, 4);
                kernel.push_back(figure->meanMs);
            }
        });
        sampler.start(250);
        const PingRun ping = pingServer(4);
        sampler.stop();
        QVERIFY(waitWhileRunning(load, 20000));
        QCOMPARE(load.exitCode(), 0);

        // One sample per 250 ms over 4 s gives at most about 16, so a few may be empty.
        QVERIFY2(kernel.size() >= 10, qPrintable(rtt.lastError()));
        const double pingMedian = *LatencyStatistics::percentile(ping.times, 0.5);
        const double kernelMedian = *LatencyStatistics::percentile(kernel, 0.5);
        const QString figures = QStringLiteral("ping %1 ms, tcp_info %2 ms").arg(pingMedian).arg(kernelMedian);
        qInfo().noquote() << figures;
        // The 5 ms floor applies below a ping median of 20 ms; at 100 ms the tolerance is 25 ms.
        QVERIFY2(std::abs(kernelMedian - pingMedian) <= std::max(5.0, 0.25 * pingMedian), qPrintable(figures));
    }

private:
    // Offers 80 Mbit/s, more than the bottleneck passes, so a queue must form. It returns once the
    // client has started; the caller has to wait for its end, because an iperf3 server takes one
    // test at a time.
    void startUdpLoad(QProcess& load, int seconds)
    {
        dieWithParent(load);
        load.start(QStringLiteral("iperf3"),
            { QStringLiteral("-c"), serverAddress, QStringLiteral("-p"), QString::number(iperfPort),
                QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("80M"), QStringLiteral("-t"),
                QString::number(seconds) });
        QVERIFY(load.waitForStarted());
    }

    QProcess server;
};

// The probers and timers need an event loop but no display. The .moc include is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLatencyUnderLoad)
#include "tst_LatencyUnderLoad.moc"
