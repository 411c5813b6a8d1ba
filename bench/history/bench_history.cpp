// The history store under load, in a temporary folder:
//  1. 1,000,000 intervals stored as a client test stores them (100 tests of 10,000, every
//     record with its Wi-Fi sample): the calling thread's cost of each appendInterval
//     (median, p99), then the bytes on disk per interval once the store is closed;
//  2. opening the store and reading the list's first page, with 10,000 stored tests of
//     60 intervals each against an empty store (median of repeated opens, as a ratio);
//  3. the CSV export of the 1,000,000 intervals (seconds).
// Goals: p99 < 500 us, <= 200 bytes/interval, open within 1.5x, export < 5 s.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "HistoryExport.h"
#include "HistoryStore.h"

namespace {

constexpr int testsOfTheMillion = 100;
constexpr int intervalsPerTest = 10000;
constexpr int listedTests = 10000;
constexpr int intervalsPerListedTest = 60;
constexpr int firstPage = 100; // several screens of the list; more are read on scrolling
constexpr int opens = 41;

HistoryTestStart clientStart(int n)
{
    HistoryTestStart s;
    s.parameters.address = QStringLiteral("192.168.1.10");
    s.parameters.port = 5201;
    s.parameters.duration = 10;
    s.parameters.statsInterval = 1;
    s.parameters.bufferLength = 128;
    s.label = QStringLiteral("TCP Test");
    s.startTime = QDateTime::currentDateTimeUtc().addSecs(n);
    s.localAddress = QStringLiteral("192.168.1.23");
    s.interfaceName = QStringLiteral("WiFi");
    return s;
}

// An interval as the client tab files it: the tool's fields, the interface, the Wi-Fi sample.
ResultRecord clientInterval(int second)
{
    ResultRecord r;
    r.startTime = QString::number(second) + QStringLiteral(".00");
    r.endTime = QString::number(second + 1) + QStringLiteral(".00");
    r.sentBytes = 11534336.f + float(second % 97) * 1024.f;
    r.sentBandwidth = 94371840.f + float(second % 89) * 8192.f;
    r.interfaceName = QStringLiteral("WiFi");
    r.ssidField = QStringLiteral("HomeNetwork");
    r.bssidField = QStringLiteral("a4:2b:b0:c1:d2:e3");
    r.rssiField = -50 - second % 20;
    r.noiseField = -92;
    r.securityModeField = 4;
    r.phyModeField = 6;
    r.txRateField = 866 - second % 100;
    return r;
}

double percentile(std::vector<qint64>& values, double p)
{
    const auto at = values.begin() + std::ptrdiff_t(double(values.size() - 1) * p);
    std::nth_element(values.begin(), at, values.end());
    return double(*at);
}

qint64 sizeOnDisk(const QString& path)
{
    qint64 bytes = 0;
    for (const auto* suffix : { "", "-wal", "-shm" })
        bytes += QFileInfo(path + QLatin1String(suffix)).size();
    return bytes;
}

// One open of the store and the read of the list's first page, in nanoseconds.
qint64 openOnce(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    HistoryStore store(path);
    const auto page = store.listTests(std::nullopt, firstPage);
    const qint64 ns = timer.nsecsElapsed();
    if (page.size() > std::size_t(firstPage))
        std::abort();
    return ns;
}

// Medians of opens taken in turn, so that a busy moment of the machine hits both alike.
std::pair<double, double> medianOpenMs(const QString& first, const QString& second)
{
    std::vector<qint64> a;
    std::vector<qint64> b;
    for (int i = 0; i < opens; ++i) {
        a.push_back(openOnce(first));
        b.push_back(openOnce(second));
    }
    return { percentile(a, 0.5) / 1e6, percentile(b, 0.5) / 1e6 };
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_history: no temporary folder\n");
        return 1;
    }

    // 1. A million intervals through the calling thread.
    const QString millionPath = dir.filePath(QStringLiteral("million/history.sqlite"));
    std::vector<qint64> costNs;
    costNs.reserve(std::size_t(testsOfTheMillion) * intervalsPerTest);
    std::vector<ResultRecord> records;
    records.reserve(intervalsPerTest);
    for (int s = 0; s < intervalsPerTest; ++s)
        records.push_back(clientInterval(s));
    QElapsedTimer total;
    total.start();
    {
        HistoryStore store(millionPath);
        for (int t = 0; t < testsOfTheMillion; ++t) {
            const qint64 id = store.beginClientTest(clientStart(t));
            for (const auto& record : records) {
                QElapsedTimer timer;
                timer.start();
                store.appendInterval(id, record);
                costNs.push_back(timer.nsecsElapsed());
            }
            store.finishTest(id, HistoryOutcome::finished, QString(), { records.back() });
        }
        if (!store.flush(600000) || !store.takeNotices().isEmpty()) {
            std::fprintf(stderr, "bench_history: the store failed to write\n");
            return 1;
        }
    }
    const double writeSeconds = double(total.nsecsElapsed()) / 1e9;
    const double p50 = percentile(costNs, 0.5) / 1000;
    const double p99 = percentile(costNs, 0.99) / 1000;
    const double p999 = percentile(costNs, 0.999) / 1000;
    const double worst = double(*std::max_element(costNs.begin(), costNs.end())) / 1000;
    const double bytesPerInterval = double(sizeOnDisk(millionPath)) / double(costNs.size());
    std::printf("stored %zu intervals in %.2f s (written and closed); append: p50 %.2f us, p99 %.2f us, p99.9 %.2f us, "
                "max %.0f us\n",
        costNs.size(), writeSeconds, p50, p99, p999, worst);
    std::printf("on disk: %lld bytes, %.1f bytes/interval\n", static_cast<long long>(sizeOnDisk(millionPath)),
        bytesPerInterval);

    // 2. Opening with 10,000 tests against an empty store.
    const QString emptyPath = dir.filePath(QStringLiteral("empty/history.sqlite"));
    const QString listedPath = dir.filePath(QStringLiteral("listed/history.sqlite"));
    {
        HistoryStore empty(emptyPath);
        HistoryStore listed(listedPath);
        for (int t = 0; t < listedTests; ++t) {
            const qint64 id = listed.beginClientTest(clientStart(t));
            for (int s = 0; s < intervalsPerListedTest; ++s)
                listed.appendInterval(id, records[std::size_t(s)]);
            listed.finishTest(id, HistoryOutcome::finished, QString(), { records.back() });
        }
        listed.flush(600000);
    }
    const auto [emptyMs, listedMs] = medianOpenMs(emptyPath, listedPath);
    const double ratio = listedMs / emptyMs;
    QElapsedTimer wholeList;
    std::size_t listedCount = 0;
    {
        HistoryStore store(listedPath);
        wholeList.start();
        listedCount = store.listTests().size();
    }
    std::printf("open + first %d entries: empty %.3f ms, %d tests of %d intervals %.3f ms (%.2fx); "
                "the whole list of %zu: %.1f ms\n",
        firstPage, emptyMs, listedTests, intervalsPerListedTest, listedMs, ratio, listedCount,
        double(wholeList.nsecsElapsed()) / 1e6);

    // 3. CSV export of the million.
    const QString csvPath = dir.filePath(QStringLiteral("million.csv"));
    double exportSeconds = 0;
    {
        HistoryStore store(millionPath);
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (!HistoryExport::writeFile(store, {}, csvPath, &error)) {
            std::fprintf(stderr, "bench_history: export failed: %s\n", qPrintable(error));
            return 1;
        }
        exportSeconds = double(timer.nsecsElapsed()) / 1e9;
    }
    std::printf("CSV export: %lld bytes in %.2f s\n", static_cast<long long>(QFileInfo(csvPath).size()), exportSeconds);

    std::printf("bench_history: p50 %.2f us, p99 %.2f us, %.0f bytes/interval, open %.2fx, export %.2f s\n", p50, p99,
        bytesPerInterval, ratio, exportSeconds);
    return 0;
}
