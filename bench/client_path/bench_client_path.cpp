// bench_client_path [lines] [paced lines] [connect runs]: the client path end to end. A
// stand-in iperf3 prints interval lines, the real mac-native-iperf rewrites them, and
// ClientRun parses each and reports it to a delegate. Measures lines per second with the
// lines printed as fast as possible, and the latency from a line's write to its report
// with one line every 10 ms. Then, against a real iperf3 server on 127.0.0.1 and the
// real iperf3 behind the tool, the time from the start of a run (interval 10) to the
// connection line reaching ClientRun, the median of 20 runs, each stopped once the line
// has arrived. The log goes to a file, as the application's log does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "AppSupport.h"
#include "BenchArguments.h"
#include "ClientRun.h"
#include "Iperf3TestServer.h"

namespace {

double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Measurement : ClientRunDelegate {
    QEventLoop loop;
    std::vector<double> latencies; // seconds, one per interval line
    double firstWrite = 0;
    double lastReport = 0;
    QString failure;
    bool finished = false;

    void localAddressResolved(const QString&) override { }
    void runFinished(const ResultRecordPtr&) override
    {
        finished = true;
        loop.quit();
    }
    void runFailed(const QString& message) override
    {
        failure = message;
        loop.quit();
    }
    void recordParsed(const ResultRecordPtr& result) override
    {
        const double now = monotonicSeconds();
        // Interval lines carry their write time as the start; the summary starts at 0.
        const double written = result->startTime.toDouble();
        if (written < 1.0)
            return;
        if (latencies.empty())
            firstWrite = written;
        latencies.push_back(now - written);
        lastReport = now;
    }
};

bool runOnce(Measurement& measurement, long lines, long periodUs)
{
    qputenv("BENCH_LINES", QByteArray::number(qlonglong(lines)));
    qputenv("BENCH_PERIOD_US", QByteArray::number(qlonglong(periodUs)));
    ClientRun test;
    test.delegate = &measurement;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = 5201;
    test.parameters.duration = 1;
    test.parameters.statsInterval = 1;
    test.parameters.bufferLength = 128;
    test.run();
    measurement.loop.exec();
    if (!measurement.finished) {
        std::fprintf(stderr, "bench_client_path: the run failed: %s\n", qPrintable(measurement.failure));
        return false;
    }
    if (measurement.latencies.size() != size_t(lines)) {
        std::fprintf(stderr, "bench_client_path: %zu of %ld lines arrived\n", measurement.latencies.size(), lines);
        return false;
    }
    return true;
}

// One run until the tool has named its connection; stops the run there.
struct Connection : ClientRunDelegate {
    QEventLoop loop;
    bool connected = false;
    QString failure;

    void localAddressResolved(const QString&) override
    {
        connected = true;
        loop.quit();
    }
    void runFinished(const ResultRecordPtr&) override { loop.quit(); }
    void runFailed(const QString& message) override
    {
        failure = message;
        loop.quit();
    }
    void recordParsed(const ResultRecordPtr&) override { }
};

// Milliseconds from the start of a run to its connection line; negative when the run
// ended without one (the reason is printed).
double connectOnce(quint16 port)
{
    Connection connection;
    ClientRun test;
    test.delegate = &connection;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = port;
    test.parameters.duration = 30;
    test.parameters.statsInterval = 10;
    test.parameters.bufferLength = 128;
    QTimer::singleShot(15000, &connection.loop, &QEventLoop::quit);
    const double start = monotonicSeconds();
    test.run();
    connection.loop.exec();
    const double elapsedMs = (monotonicSeconds() - start) * 1000.0;
    if (!connection.connected)
        std::fprintf(stderr, "bench_client_path: no connection line: %s\n",
            qPrintable(connection.failure.isEmpty() ? QStringLiteral("none in 15 s") : connection.failure));
    // The server takes one test at a time: wait until this one's tool has gone.
    test.delegate = nullptr;
    test.stop();
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (test.processId() == 0)
            wait.quit();
    });
    poll.start(5);
    wait.exec();
    return connection.connected ? elapsedMs : -1.0;
}

double percentileMs(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1] * 1000.0;
}

bool install(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long lines = 200000;
    long pacedLines = 500;
    long connectRuns = 20;
    if (!numberArgument(argc, argv, 1, lines) || !numberArgument(argc, argv, 2, pacedLines)
        || !numberArgument(argc, argv, 3, connectRuns))
        return 2;
    connectRuns = std::max(connectRuns, 1L);

    // The tool runs the iperf3 it finds beside itself: put the stand-in there.
    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("mac-native-iperf"));
    if (!dir.isValid() || !install(QStringLiteral(LUMETRA_TOOL_PATH), tool)
        || !install(QStringLiteral(BENCH_STAND_IN_IPERF3), dir.filePath(QStringLiteral("iperf3")))) {
        std::fprintf(stderr, "bench_client_path: cannot set up the tool in %s\n", qPrintable(dir.path()));
        return 1;
    }
    AppSupport::setToolPath(tool);
    const QString logPath = dir.filePath(QStringLiteral("bench.log"));
    // Every level, as the application's log files keep it.
    spdlog::set_default_logger(spdlog::basic_logger_mt("bench", logPath.toStdString()));
    spdlog::default_logger()->set_level(spdlog::level::trace);

    Measurement fast;
    if (!runOnce(fast, lines, 0))
        return 1;
    const double seconds = fast.lastReport - fast.firstWrite;
    const double linesPerSecond = double(lines) / seconds;
    spdlog::default_logger()->flush();
    std::printf("throughput: %ld lines in %.3f s (log %lld bytes)\n", lines, seconds, qlonglong(QFile(logPath).size()));

    Measurement paced;
    if (!runOnce(paced, pacedLines, 10000))
        return 1;
    const double p50 = percentileMs(paced.latencies, 0.50);
    const double p99 = percentileMs(paced.latencies, 0.99);
    std::printf(
        "latency at one line per 10 ms over %ld lines: max %.3f ms\n", pacedLines, percentileMs(paced.latencies, 1.0));

    // The real tool, with the real iperf3 behind it (none lies beside the build's tool).
    AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    TestSupport::Iperf3TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_client_path: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::vector<double> connects; // seconds
    for (long i = 0; i < connectRuns; ++i) {
        const double ms = connectOnce(server.port());
        if (ms < 0)
            return 1;
        connects.push_back(ms / 1000.0);
    }
    const double connectMedian = percentileMs(connects, 0.50);
    std::printf("connection line over %ld runs: min %.3f ms, max %.3f ms\n", connectRuns,
        *std::min_element(connects.begin(), connects.end()) * 1000.0,
        *std::max_element(connects.begin(), connects.end()) * 1000.0);
    std::printf("bench_client_path: %.0f lines/s, p50 %.3f ms, p99 %.3f ms, connect %.1f ms\n", linesPerSecond, p50,
        p99, connectMedian);
    spdlog::drop_all();
    return 0;
}
