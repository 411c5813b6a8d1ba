// Cost of one interval report in the client tab as a test grows long: 100,000
// reports go through the tab's report handler into the real detail pane (table and
// graph) on the offscreen platform, each followed by the event loop turn that
// refreshes the list and the pane and repaints the shown window.
//
// Prints the median cost per report around the 1,000th and the 100,000th report,
// their ratio, and the memory that each stored result takes (resident set growth
// over the whole run, divided by the results: the records, the test's list, the
// table rows, the graph's points and the paths the chart draws them with). A run
// takes about six minutes: every report repaints the window.
//
// With --wifi every result carries a Wi-Fi sample (a signal that changes each report and
// a roam every 1,000 reports), so the pane also draws the signal line on its right-hand
// axis, the roam marks and the bold roamed rows.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "ClientTab.h"
#include "DetailPane.h"
#include "InterfaceInventory.h"
#include "SettingsStore.h"
#include <QChartView>
#include <QTableView>

namespace {

constexpr int reportCount = 100000;

long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * 4096 : 0;
}

double medianMicroseconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

ResultRecordPtr intervalResult(int number, bool wifi)
{
    auto result = std::make_shared<ResultRecord>();
    result->startTime = QString::asprintf("%d.00", number);
    result->endTime = QString::asprintf("%d.00", number + 1);
    result->sentBytes = 11.8e6f + float(number % 97) * 1000.0f;
    result->sentBandwidth = 94.0e6f + float(number % 89) * 10000.0f;
    result->interfaceName = QStringLiteral("Ethernet");
    if (wifi) {
        result->interfaceName = QStringLiteral("WiFi");
        result->ssidField = QStringLiteral("Office");
        result->bssidField
            = (number / 1000) % 2 ? QStringLiteral("02:1B:2C:0D:0E:01") : QStringLiteral("00:1B:2C:0D:0E:FF");
        result->channelField = (number / 1000) % 2 ? 149 : 36;
        result->rssiField = -45 - number % 30;
        result->noiseField = -92;
        result->txRateField = 866;
        result->securityModeField = 4;
        result->phyModeField = 5;
    }
    return result;
}

}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    const bool wifi = QCoreApplication::arguments().contains(QStringLiteral("--wifi"));
    InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
    SettingsStore* defaults = SettingsStore::shared();
    defaults->setObject(QStringLiteral("100"), QStringLiteral("graphMaxSpeed"));
    defaults->setObject(QStringLiteral("1"), QStringLiteral("statsInterval"));
    defaults->setObject(QString::number(reportCount), QStringLiteral("testDuration"));

    ClientTab tab;
    tab.resize(1180, 720);
    tab.show();
    // The form fills itself half a second after loading.
    // (A loop of its own: quitting the application would close the window.)
    QEventLoop settle;
    QTimer::singleShot(700, &settle, &QEventLoop::quit);
    settle.exec();

    // A test as the start leaves it, without a run behind it: the run's reports come from here.
    auto test = std::make_shared<TestController>();
    test->parameters.address = QStringLiteral("127.0.0.1");
    test->parameters.port = 5201;
    test->parameters.duration = reportCount;
    test->parameters.statsInterval = 1;
    test->graphMaxSpeed = 100;
    test->testLabel = QStringLiteral("TCP Test");
    tab.adoptStartedTestForTesting(test);
    QCoreApplication::processEvents();

    PaintCounter graphPaints;
    tab.detailPane->liveGraph()->viewport()->installEventFilter(&graphPaints);
    PaintCounter tablePaints;
    tab.detailPane->perfResultView()->viewport()->installEventFilter(&tablePaints);
    const long residentBefore = residentBytes();

    std::vector<double> around1k;
    std::vector<double> around100k;
    using Clock = std::chrono::steady_clock;
    for (int number = 0; number < reportCount; ++number) {
        ResultRecordPtr result = intervalResult(number, wifi); // as the run makes it
        const auto start = Clock::now();
        tab.currentTest->recordParsed(result);
        QCoreApplication::processEvents();
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (number >= 900 && number < 1100)
            around1k.push_back(micros);
        if (number >= reportCount - 200)
            around100k.push_back(micros);
    }
    const long residentAfter = residentBytes();
    const double bytesPerResult = double(residentAfter - residentBefore) / reportCount;

    const double a = medianMicroseconds(around1k);
    const double b = medianMicroseconds(around100k);
    std::printf("results shown: %d rows, %d graph points\n", tab.detailPane->numberOfRowsInTableView(),
        tab.detailPane->numberOfRecordsForPlot());
    std::printf("repaints: graph %d, results table %d\n", graphPaints.paints, tablePaints.paints);
    std::printf("resident set growth while reporting: %ld bytes (record struct: %zu bytes)\n",
        residentAfter - residentBefore, sizeof(ResultRecord));
    std::printf("signal points: %d, roam marks: %d\n", int(tab.detailPane->plottedSignalPoints().size()),
        int(tab.detailPane->roamMarks().size()));
    std::printf("bench_client_tab%s: %.1f us at 1k, %.1f us at 100k, ratio %.2f, %.0f bytes per result\n",
        wifi ? " --wifi" : "", a, b, a > 0 ? b / a : 0.0, bytesPerResult);
    tab.currentTest.reset();
    return 0;
}
