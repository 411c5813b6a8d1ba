#include <atomic>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "AppSupport.h"
#include "InterfaceInventory.h"
#include "ReplayedNl80211Kernel.h"
#include "SettingsStore.h"
#include "TestRequest.h"
#include "WiFiSampler.h"
#include "WlanInterface.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest a report may take. Far below the kernel's two-second stalls, so a report
// that waited on one shows; above what a descheduled thread on a loaded machine (and the
// sanitizers) can cost a report that did not wait.
constexpr auto reportLimit = 100ms;

namespace {

// Replies of the replayed kernel may be held up to 2 s; each is allowed more.
constexpr int replyTimeoutMs = 4000;

std::shared_ptr<WlanInterface> replayedInterface(ReplayedNl80211Kernel& kernel)
{
    return WlanInterface::interfaceOverDescriptorForTesting(
        QStringLiteral("wlan0"), ReplayedNl80211Kernel::ifindex, kernel.takeClientDescriptor(), replyTimeoutMs);
}

ResultRecord wifiResult()
{
    ResultRecord result;
    result.interfaceName = QStringLiteral("WiFi");
    return result;
}

/// Runs the main thread's event loop, calling tick every few milliseconds as interval
/// reports would come, until tick returns false or the time is up.
bool runReports(const std::function<bool()>& tick, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    bool finished = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!tick()) {
            finished = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    timer.start(3);
    loop.exec();
    return finished;
}

// A stand-in whose values are at hand at once.
class InstantWiFi : public WlanInterface {
public:
    InstantWiFi()
        : WlanInterface(QStringLiteral("wlan7"))
    {
    }
    std::optional<QString> ssid() const override { return QStringLiteral("Office"); }
    qint64 rssiValue() const override { return -61; }
};

// The inventory holds one Wi-Fi interface, wlan0 at 192.168.1.20.
void useOneWiFiInterface()
{
    InterfaceInventory::setInventoryForTesting([] {
        NetworkInterface wifi;
        wifi.BSDName = QStringLiteral("wlan0");
        wifi.IPAdress = QStringLiteral("192.168.1.20");
        wifi.displayName = QStringLiteral("WiFi");
        return std::vector<NetworkInterface> { wifi };
    });
}

// A valid 10 s request to a port of 127.0.0.1 that nothing listens on.
bool requestToClosedPort(TestRequest& request)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return false;
    const quint16 closedPort = probe.serverPort();
    probe.close();
    request.setValue(QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1"));
    request.setValue(QStringLiteral("clientToServerPort"), QString::number(closedPort));
    request.setValue(QStringLiteral("testDuration"), QStringLiteral("10"));
    request.setValue(QStringLiteral("statsInterval"), QStringLiteral("1"));
    return !request.validate();
}

}

class tst_WiFiSampler : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    }
    void cleanup()
    {
        InterfaceInventory::setInventoryForTesting({});
        WlanInterface::setInterfaceFactoryForTesting({});
    }

    // The worker is stuck for 2 s in a station dump; the reports on the main thread go on,
    // each within the report limit, each stamped with the latest sample that had finished.
    void reportsNeverWaitOnAStalledSample()
    {
        ReplayedNl80211Kernel kernel;
        const auto wifi = replayedInterface(kernel);
        QVERIFY(wifi);
        QVERIFY(!wifi->readsInstantly());
        WiFiSampler sampler;
        sampler.start(wifi, 100ms);

        struct Report {
            Clock::time_point at;
            Clock::duration took;
            std::optional<qint64> rssi;
        };
        std::vector<Report> reports;
        bool stallArmed = false;
        const bool done = runReports(
            [&] {
                ResultRecord result = wifiResult();
                const auto at = Clock::now();
                sampler.stamp(result);
                reports.push_back({ at, Clock::now() - at, result.rssiField });
                if (!stallArmed && kernel.surveysSent().size() >= 3) {
                    kernel.stallNextStation(2000ms);
                    stallArmed = true;
                }
                // Go on until three samples have finished after the stall.
                const auto stalls = kernel.stalls();
                if (stalls.empty())
                    return true;
                const auto surveys = kernel.surveysSent();
                return std::count_if(surveys.begin(), surveys.end(), [&](auto t) { return t > stalls.front().second; })
                    < 3;
            },
            10s);
        QVERIFY(done);
        sampler.stop();

        const auto stalls = kernel.stalls();
        QCOMPARE(stalls.size(), std::size_t(1));
        QVERIFY(stalls.front().second - stalls.front().first >= 2000ms);
        const auto surveys = kernel.surveysSent();
        qsizetype duringStall = 0;
        for (const Report& report : reports) {
            QVERIFY2(report.took <= reportLimit,
                qPrintable(QStringLiteral("a report waited %1 us")
                               .arg(std::chrono::duration_cast<std::chrono::microseconds>(report.took).count())));
            if (report.at > stalls.front().first && report.at < stalls.front().second)
                ++duringStall;
            // The samples finished before the report; the last one may still be being decoded.
            const auto finished = std::count_if(surveys.begin(), surveys.end(), [&](auto t) { return t <= report.at; });
            const bool lastIsFresh = finished > 0 && report.at - surveys[std::size_t(finished - 1)] < 20ms;
            if (!report.rssi) {
                QVERIFY2(finished == 0 || (finished == 1 && lastIsFresh), "a finished sample was not stamped");
                continue;
            }
            const int stamped = ReplayedNl80211Kernel::sampleOfSignal(*report.rssi);
            // The replaying kernel notes a reply's time just after writing it, so the worker
            // may have decoded and published that reply a moment before it is noted.
            const bool nextNotedLate
                = std::size_t(finished) < surveys.size() && surveys[std::size_t(finished)] - report.at < 20ms;
            QVERIFY2(stamped == finished || (lastIsFresh && stamped == finished - 1)
                    || (nextNotedLate && stamped == finished + 1),
                qPrintable(QStringLiteral("stamped sample %1 with %2 finished").arg(stamped).arg(finished)));
        }
        // The main thread went on reporting throughout the stall.
        QVERIFY2(duringStall >= 100, qPrintable(QString::number(duringStall)));
    }

    // One sample reads each reply once over the one socket; the wiphy's bands are read
    // once per association; a report's sample is never older than the statistics interval.
    void samplesOfAnAssociation()
    {
        ReplayedNl80211Kernel kernel;
        const auto wifi = replayedInterface(kernel);
        QVERIFY(wifi);
        WiFiSampler sampler;
        constexpr auto interval = 200ms;
        sampler.start(wifi, interval);

        Clock::duration oldest {};
        std::optional<ResultRecord> last;
        QVERIFY(runReports(
            [&] {
                if (const auto sample = sampler.latestSample()) {
                    oldest = std::max(oldest, Clock::now() - sample->takenAt);
                    ResultRecord result = wifiResult();
                    sampler.stamp(result);
                    last = result;
                }
                return kernel.surveysSent().size() < 6;
            },
            10s));
        QVERIFY2(oldest <= interval,
            qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(oldest).count())));
        QVERIFY(last);
        QCOMPARE(last->ssidField, std::optional<QString>(QStringLiteral("Lab Net")));
        QCOMPARE(last->ssidDataField, std::optional<QByteArray>("Lab Net"));
        QCOMPARE(last->bssidField, std::optional<QString>(QStringLiteral("00:1B:2C:0D:0E:FF")));
        QCOMPARE(last->securityModeField, std::optional<qint64>(4)); // WPA2 Personal
        QCOMPARE(last->phyModeField, std::optional<qint64>(5)); // 802.11ac
        QCOMPARE(last->txRateField, std::optional<qint64>(866));
        QCOMPARE(last->noiseField, std::optional<qint64>(-92));
        QCOMPARE(last->channelField, std::optional<qint32>(36));

        const int samples = kernel.requests(NL80211_CMD_GET_SURVEY);
        QCOMPARE(kernel.requests(ReplayedNl80211Kernel::familyLookup), 1);
        QVERIFY(kernel.requests(NL80211_CMD_GET_STATION) - samples <= 1); // one may be under way
        QVERIFY(kernel.requests(NL80211_CMD_GET_SCAN) - samples <= 1);
        QCOMPARE(kernel.requests(NL80211_CMD_GET_WIPHY), 1);

        // A roam is a new association (here on another channel): its bands are read once again.
        kernel.setBssid(QByteArray::fromHex("021b2c0d0e01"), 5745);
        const qsizetype before = qsizetype(kernel.surveysSent().size());
        QVERIFY(runReports(
            [&] {
                ResultRecord result = wifiResult();
                sampler.stamp(result);
                last = result;
                return qsizetype(kernel.surveysSent().size()) < before + 4;
            },
            10s));
        QTRY_COMPARE(last->bssidField, std::optional<QString>(QStringLiteral("02:1B:2C:0D:0E:01")));
        QCOMPARE(last->channelField, std::optional<qint32>(149));
        QCOMPARE(kernel.requests(NL80211_CMD_GET_WIPHY), 2);
        QCOMPARE(kernel.requests(ReplayedNl80211Kernel::familyLookup), 1);
    }

    // Sampling lasts while the test does: its end drops the sample, a test over another
    // interface stops it, and a stand-in that reads instantly is read at the report.
    void samplingFollowsTheTest()
    {
        ReplayedNl80211Kernel kernel;
        const auto wifi = replayedInterface(kernel);
        QVERIFY(wifi);
        WiFiSampler sampler;
        sampler.start(wifi, 1000ms);
        QVERIFY(sampler.isSampling());
        QTRY_VERIFY(sampler.latestSample());

        ResultRecord wired;
        wired.interfaceName = QStringLiteral("Ethernet");
        wired.ssidField = QStringLiteral("stale");
        sampler.stamp(wired);
        QCOMPARE(wired.ssidField, std::optional<QString>(QString()));
        QCOMPARE(wired.bssidField, std::optional<QString>(QString()));
        QVERIFY(!wired.rssiField);
        QVERIFY(!sampler.isSampling());

        sampler.start(wifi, 1000ms);
        QTRY_VERIFY(sampler.latestSample());
        sampler.stop();
        QVERIFY(!sampler.latestSample());
        ResultRecord afterEnd = wifiResult();
        sampler.stamp(afterEnd);
        QVERIFY(!afterEnd.ssidField && !afterEnd.rssiField);

        // A new test's first report never carries the previous test's sample.
        sampler.start(std::make_shared<InstantWiFi>(), 1000ms);
        QVERIFY(!sampler.isSampling());
        QVERIFY(!sampler.latestSample());
        ResultRecord instant = wifiResult();
        sampler.stamp(instant);
        QCOMPARE(instant.ssidField, std::optional<QString>(QStringLiteral("Office")));
        QCOMPARE(instant.rssiField, std::optional<qint64>(-61));
    }

    // A test started through the request samples its kernel-bound interface on the
    // worker: while the first sample is held, a report neither waits nor gets values.
    void requestReportsTakeTheWorkersSample()
    {
        ReplayedNl80211Kernel kernel;
        kernel.stallNextStation(2000ms);
        int descriptor = kernel.takeClientDescriptor();
        WlanInterface::setInterfaceFactoryForTesting([&descriptor](const QString& name) {
            return WlanInterface::interfaceOverDescriptorForTesting(
                name, ReplayedNl80211Kernel::ifindex, std::exchange(descriptor, -1), replyTimeoutMs);
        });
        useOneWiFiInterface();
        // A port nothing listens on: the run itself fails unseen, the sampling is what counts.
        TestRequest request;
        QVERIFY(requestToClosedPort(request));
        const TestControllerPtr test = request.createTest().test;
        request.startWithoutRunForTesting(test);
        QTRY_VERIFY(request.currentWiFiInterface());
        QVERIFY(!request.currentWiFiInterface()->readsInstantly());

        const auto report = [&] {
            auto result = std::make_shared<ResultRecord>();
            result->interfaceName = QStringLiteral("WiFi");
            const auto from = Clock::now();
            test->recordParsed(result);
            return std::pair { Clock::now() - from, result };
        };
        QTRY_COMPARE(kernel.requests(NL80211_CMD_GET_STATION), 1); // the worker is held
        const auto [held, duringStall] = report();
        QVERIFY(held <= reportLimit);
        QVERIFY(!duringStall->rssiField && !duringStall->ssidField);

        QTRY_VERIFY_WITH_TIMEOUT(!kernel.surveysSent().empty(), 5000);
        QTRY_VERIFY(report().second->rssiField);
        const auto [took, sampled] = report();
        QVERIFY(took <= reportLimit);
        QCOMPARE(sampled->ssidField, std::optional<QString>(QStringLiteral("Lab Net")));
        const int stamped = ReplayedNl80211Kernel::sampleOfSignal(*sampled->rssiField);
        QVERIFY(stamped >= 1 && stamped <= int(kernel.surveysSent().size()));

        // The end of the test ends the sampling: a late report carries nothing.
        test->stopTest();
        QVERIFY(!report().second->rssiField);
    }

    // Binding the chosen interface takes nl80211 requests of its own; with the kernel's
    // answer to the first one held for 2 s, the start and the reports meanwhile go on at
    // once, the binding happens on the sampling thread, and the bound interface is then
    // the test's and is sampled.
    void choosingTheInterfaceNeverWaitsOnTheMainThread()
    {
        ReplayedNl80211Kernel kernel;
        kernel.stallNext(NL80211_CMD_GET_INTERFACE, 2000ms);
        int descriptor = kernel.takeClientDescriptor();
        std::atomic<QThread*> boundOn = nullptr;
        WlanInterface::setInterfaceFactoryForTesting([&](const QString& name) {
            boundOn = QThread::currentThread();
            return WlanInterface::interfaceOverDescriptorForTesting(
                name, ReplayedNl80211Kernel::ifindex, std::exchange(descriptor, -1), replyTimeoutMs);
        });
        useOneWiFiInterface();
        TestRequest request;
        QVERIFY(requestToClosedPort(request));
        const TestControllerPtr test = request.createTest().test;
        const auto startedAt = Clock::now();
        request.startWithoutRunForTesting(test);
        const auto startTook = Clock::now() - startedAt;
        QTRY_VERIFY(!kernel.stalls().empty() || kernel.requests(NL80211_CMD_GET_INTERFACE) == 1);
        QVERIFY2(startTook < 1000ms,
            qPrintable(QStringLiteral("the start took %1 ms")
                           .arg(std::chrono::duration_cast<std::chrono::milliseconds>(startTook).count())));

        // While the kernel holds its answer, reports neither wait nor get values.
        Clock::duration longest {};
        int reports = 0;
        QVERIFY(runReports(
            [&] {
                auto result = std::make_shared<ResultRecord>();
                result->interfaceName = QStringLiteral("WiFi");
                const auto from = Clock::now();
                test->recordParsed(result);
                longest = std::max(longest, Clock::now() - from);
                ++reports;
                if (result->rssiField || result->ssidField)
                    return false; // a value before the kernel answered: fails below
                return Clock::now() - startedAt < 1500ms;
            },
            5s));
        QVERIFY2(longest <= reportLimit,
            qPrintable(QStringLiteral("a report waited %1 us")
                           .arg(std::chrono::duration_cast<std::chrono::microseconds>(longest).count())));
        QVERIFY(reports >= 100);
        QVERIFY(kernel.stalls().empty()); // still held: the choice is not made yet
        QVERIFY(!request.currentWiFiInterface());
        QVERIFY(boundOn.load() && boundOn.load() != QThread::currentThread());

        QTRY_VERIFY_WITH_TIMEOUT(request.currentWiFiInterface(), 5000);
        QCOMPARE(request.currentWiFiInterface()->interfaceName(), QStringLiteral("wlan0"));
        QCOMPARE(kernel.stalls().size(), std::size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto result = std::make_shared<ResultRecord>();
                result->interfaceName = QStringLiteral("WiFi");
                test->recordParsed(result);
                return result->ssidField == std::optional<QString>(QStringLiteral("Lab Net"));
            }(),
            5000);
        test->stopTest();
    }
};

QTEST_GUILESS_MAIN(tst_WiFiSampler)
#include "tst_WiFiSampler.moc"
