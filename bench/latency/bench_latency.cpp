// bench_latency [seconds]: a real 10 s iperf3 TCP test on 127.0.0.1, twice, with two
// probers beside it (to 127.0.0.1 and 127.0.0.2, as a test probes its server and its
// gateway), at 10 and then at 100 probes per second each. Prints, on its last line, this
// process's CPU (the probers and their event loop; a UDP echo responder too where the
// probers fall back to UDP echo) as a share of the iperf3 client's, and the p99 of the
// probes' send times against their schedule at 100 per second.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <ctime>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "BenchArguments.h"
#include "LatencyProber.h"
#include "LatencyWindow.h"
#include "UdpEchoResponder.h"

namespace {

// CPU times come from the scheduler's own run-time sums, to the nanosecond: the kernel's
// user and system times (getrusage, /proc/PID/stat) are sampled at each tick, which a
// process that wakes briefly on a steady timer meets far more, or less, often than its
// share.
double ownCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

/// A process's CPU so far (all its threads), from /proc; -1 once it is gone.
double processCpuMs(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double ms = -1;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // "<run time ns> <wait time ns> <time slices>"
        ms = std::max(ms, 0.0) + file.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return ms;
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct RunFigures {
    double proberMs = 0;
    double iperfMs = 0;
    std::vector<double> lateMs;
    ProbeKind kind = ProbeKind::None;
    quint64 sent = 0;
    QString error;
};

RunFigures runOnce(double rate, int seconds, quint16 iperfPort, quint16 echoPort)
{
    RunFigures figures;
    ProbeOptions options;
    options.ratePerSecond = rate;
    options.udpEchoPort = echoPort;
    LatencyProber server(QStringLiteral("127.0.0.1"), options);
    LatencyProber gateway(QStringLiteral("127.0.0.2"), options);
    for (LatencyProber* prober : { &server, &gateway }) {
        QObject::connect(prober, &LatencyProber::sampleReady, [&figures](const ProbeSample& sample) {
            figures.lateMs.push_back(double(sample.sentNs - sample.scheduledNs) / 1e6);
        });
    }
    QProcess client;
    client.start(QStandardPaths::findExecutable(QStringLiteral("iperf3")),
        { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(iperfPort),
            QStringLiteral("-t"), QString::number(seconds) });
    if (!client.waitForStarted()) {
        figures.error = QStringLiteral("iperf3 -c does not start");
        return figures;
    }
    const double before = ownCpuMs();
    if (rate > 0 && (!server.start() || !gateway.start())) {
        figures.error = server.reason() + gateway.reason();
        return figures;
    }
    figures.kind = server.kind();
    double iperfMs = 0;
    while (client.state() != QProcess::NotRunning) {
        const double now = processCpuMs(client.processId());
        if (now >= 0)
            iperfMs = now;
        waitMs(100);
        client.readAll();
    }
    server.stop();
    gateway.stop();
    figures.proberMs = ownCpuMs() - before;
    figures.iperfMs = iperfMs;
    figures.sent = server.sentCount() + gateway.sentCount();
    return figures;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    if (!numberArgument(argc, argv, 1, seconds) || seconds < 1)
        return 2;

    UdpEchoResponder responder;
    responder.listen(QStringLiteral("127.0.0.1"));
    QProcess iperfServer;
    const quint16 iperfPort = 5399;
    iperfServer.start(QStandardPaths::findExecutable(QStringLiteral("iperf3")),
        { QStringLiteral("-s"), QStringLiteral("-B"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(iperfPort) });
    if (!iperfServer.waitForStarted()) {
        std::printf("bench_latency: iperf3 -s does not start\n");
        return 1;
    }
    waitMs(500);

    // The same run without probers: the cost of this loop, which the figures leave out.
    RunFigures idle = runOnce(0, seconds, iperfPort, responder.port());
    waitMs(1500);
    RunFigures slow = runOnce(10, seconds, iperfPort, responder.port());
    waitMs(1500);
    RunFigures fast = runOnce(100, seconds, iperfPort, responder.port());
    iperfServer.terminate();
    iperfServer.waitForFinished(3000);
    if (!idle.error.isEmpty() || !slow.error.isEmpty() || !fast.error.isEmpty()) {
        std::printf("bench_latency: %s\n", qPrintable(slow.error + fast.error));
        return 1;
    }
    const double jitterP99 = *LatencyStatistics::percentile(fast.lateMs, 0.99);
    const double jitterMax = *std::max_element(fast.lateMs.begin(), fast.lateMs.end());
    for (const RunFigures* run : { &idle, &slow, &fast }) {
        std::printf("%llu probes: this process %.1f ms, iperf3 %.0f ms\n", static_cast<unsigned long long>(run->sent),
            run->proberMs, run->iperfMs);
    }
    std::printf("bench_latency: %s, 2 targets over a %d s iperf3 test: prober cpu %.3f%% of iperf3 at 10/s, "
                "%.3f%% at 100/s; send jitter at 100/s p99 %.3f ms (max %.3f ms)\n",
        qPrintable(probeKindText(fast.kind)), seconds, 100.0 * (slow.proberMs - idle.proberMs) / slow.iperfMs,
        100.0 * (fast.proberMs - idle.proberMs) / fast.iperfMs, jitterP99, jitterMax);
    return 0;
}
