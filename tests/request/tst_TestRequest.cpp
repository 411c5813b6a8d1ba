// The test request on its own: the client form's checks in their order with their
// messages, the fallbacks they apply, the controller made from a valid request, and a
// real run against iperf3 on 127.0.0.1 whose start, intervals and end reach an observer
// with their Wi-Fi sample taken.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "FixedWlan.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "SettingsStore.h"
#include "TestRequest.h"
#include "WlanInterface.h"

namespace {

// What each refusal says of a typed text: the field's caption, the text, what is wrong
// and what the field takes.
QString badAddress(const QString& typed)
{
    return QStringLiteral("Server Address \"%1\" is not an IPv4 address; type one such as 192.168.1.20.").arg(typed);
}
QString badPort(const QString& typed)
{
    return QStringLiteral("Server Port \"%1\" is not a port; type a number from 1 to 65535.").arg(typed);
}
QString badDuration(const QString& typed, const QString& wrong)
{
    return QStringLiteral("Test Duration \"%1\" %2; type at most 86400 seconds.").arg(typed, wrong);
}
const QString badInterval
    = QStringLiteral("Invalid stats interval. Stats interval should be less than or equal to Test Duration.");
const QString twentyDigits = QStringLiteral("99999999999999999999");

/// A form that passes every check, as the form stores it (texts).
QVariantMap startableForm()
{
    return { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1") },
        { QStringLiteral("clientToServerPort"), QStringLiteral("5301") },
        { QStringLiteral("testDuration"), QStringLiteral("10") },
        { QStringLiteral("statsInterval"), QStringLiteral("1") },
        { QStringLiteral("transfer_Direction"), QStringLiteral("0") },
        { QStringLiteral("bandwidthformat"), QStringLiteral("0") }, { QStringLiteral("testType"), QStringLiteral("0") },
        { QStringLiteral("sendBandwidth"), QString() }, { QStringLiteral("graphMaxSpeed"), QStringLiteral("100") },
        { QStringLiteral("bufferLength"), QString() } };
}

void fill(TestRequest& request, const QVariantMap& overrides)
{
    QVariantMap form = startableForm();
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        form.insert(it.key(), it.value());
    for (auto it = form.cbegin(); it != form.cend(); ++it)
        request.setValue(it.key(), it.value());
}

using TestSupport::FixedWlan;

/// What an observer heard, in order, with the network name each record carried then.
class Recorder : public TestObserver {
public:
    void testStarted(const TestController& test) override { events << QStringLiteral("start ") + test.testLabel; }
    void recordAdded(const TestController&, const ResultRecordPtr& result) override
    {
        events << QStringLiteral("interval ") + result->ssidField.value_or(QStringLiteral("<none>"));
    }
    void testEnded(const TestController&, const TestEnd& end) override
    {
        events << QStringLiteral("end %1 ").arg(int(end.outcome))
                + (end.summary ? end.summary->ssidField.value_or(QStringLiteral("<none>"))
                               : QStringLiteral("<no summary>"));
        summaryBytes = end.summary ? end.summary->sentBytes : -1;
    }
    QStringList events;
    float summaryBytes = -1;
};

}

class tst_TestRequest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // No "IPAddresss" setting: every local address resolves to "WiFi".
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    }
    void cleanupTestCase()
    {
        InterfaceInventory::setInventoryForTesting({});
        WlanInterface::setInterfaceFactoryForTesting({});
    }

    void refusals_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("check");
        const QString address = QStringLiteral("clientToServerIpAddress");
        const int addressCheck = int(TestRequest::Check::address);
        QTest::addRow("address with a part above 255") << QVariantMap { { address, QStringLiteral("192.168.1.300") } }
                                                       << badAddress(QStringLiteral("192.168.1.300")) << addressCheck;
        QTest::addRow("host name") << QVariantMap { { address, QStringLiteral("localhost") } }
                                   << badAddress(QStringLiteral("localhost")) << addressCheck;
        QTest::addRow("IPv6 loopback") << QVariantMap { { address, QStringLiteral("::1") } }
                                       << badAddress(QStringLiteral("::1")) << addressCheck;
        // The quotes show what is not to be seen in the field.
        QTest::addRow("address after a blank") << QVariantMap { { address, QStringLiteral(" 127.0.0.1") } }
                                               << badAddress(QStringLiteral(" 127.0.0.1")) << addressCheck;
        const QString noAddress = QStringLiteral("Server Address is empty; type an IPv4 address such as 192.168.1.20.");
        QTest::addRow("empty address") << QVariantMap { { address, QString() } } << noAddress << addressCheck;
        QTest::addRow("blanks only") << QVariantMap { { address, QStringLiteral("  ") } } << noAddress << addressCheck;
        QTest::addRow("absent address") << QVariantMap { { address,
            QVariant() } } << QStringLiteral("Server Address is not set; type an IPv4 address such as 192.168.1.20.")
                                        << addressCheck;
        // The address is checked first: a bad port beside it is not what is said.
        QTest::addRow("bad address and bad port") << QVariantMap { { address, QStringLiteral("host") },
            { QStringLiteral("clientToServerPort"), QStringLiteral("0") } }
                                                  << badAddress(QStringLiteral("host")) << addressCheck;
        const int port = int(TestRequest::Check::port);
        QTest::addRow("port 0") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("0") } }
                                << badPort(QStringLiteral("0")) << port;
        QTest::addRow("port 65536") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("65536") } }
                                    << badPort(QStringLiteral("65536")) << port;
        QTest::addRow("port of 20 digits")
            << QVariantMap { { QStringLiteral("clientToServerPort"), twentyDigits } } << badPort(twentyDigits) << port;
        QTest::addRow("port text without digits reads 0")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("http") } }
            << badPort(QStringLiteral("http")) << port;
        QTest::addRow("port as an integer, not a text")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QVariant(70000) } }
            << badPort(QStringLiteral("70000")) << port;
        // Only an empty port falls back to 5201; an absent one reads 0.
        QTest::addRow("absent port") << QVariantMap { { QStringLiteral("clientToServerPort"), QVariant() } }
                                     << QStringLiteral("Server Port is not set; type a number from 1 to 65535.")
                                     << port;
        const int duration = int(TestRequest::Check::duration);
        QTest::addRow("duration 86401") << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("86401") } }
                                        << badDuration(QStringLiteral("86401"), QStringLiteral("is too long"))
                                        << duration;
        QTest::addRow("duration of 20 digits")
            << QVariantMap { { QStringLiteral("testDuration"), twentyDigits } }
            << badDuration(twentyDigits, QStringLiteral("is too large a number")) << duration;
        QTest::addRow("duration of 20 digits below zero is not taken as 0")
            << QVariantMap { { QStringLiteral("testDuration"), QString(QStringLiteral("-") + twentyDigits) } }
            << badDuration(QStringLiteral("-") + twentyDigits, QStringLiteral("is too large a number")) << duration;
        const int interval = int(TestRequest::Check::statsInterval);
        QTest::addRow("interval above duration")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("5") },
                   { QStringLiteral("statsInterval"), QStringLiteral("6") } }
            << badInterval << interval;
        QTest::addRow("duration 0 becomes 30, interval 31 is above it")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("0") },
                   { QStringLiteral("statsInterval"), QStringLiteral("31") } }
            << badInterval << interval;
        const int streams = int(TestRequest::Check::streams);
        for (const QString& count :
            { QStringLiteral("0"), QStringLiteral("129"), twentyDigits, QStringLiteral("four") })
            QTest::addRow("%s parallel streams", qPrintable(count))
                << QVariantMap { { QStringLiteral("parallelStreams"), count } }
                << QStringLiteral("Parallel Streams \"%1\" is not a number of streams; type a number from 1 to 128.")
                       .arg(count)
                << streams;
        const int tooLarge = int(TestRequest::Check::numberTooLarge);
        QTest::addRow("send bandwidth of 20 digits")
            << QVariantMap { { QStringLiteral("sendBandwidth"), twentyDigits } }
            << QStringLiteral("Send Bandwidth (Mbps) \"%1\" is too large a number; type at most 9223372036854775807.")
                   .arg(twentyDigits)
            << tooLarge;
        // The captions name the unit the form has chosen.
        QTest::addRow("send bandwidth of 20 digits in Kbps")
            << QVariantMap { { QStringLiteral("sendBandwidth"), twentyDigits },
                   { QStringLiteral("bandwidthformat"), QStringLiteral("1") } }
            << QStringLiteral("Send Bandwidth (Kbps) \"%1\" is too large a number; type at most 9223372036854775807.")
                   .arg(twentyDigits)
            << tooLarge;
        QTest::addRow("graph max speed of 20 digits")
            << QVariantMap { { QStringLiteral("graphMaxSpeed"), twentyDigits } }
            << QStringLiteral("Graph Max Speed (Mbps) \"%1\" is too large a number; type at most 1000000000.")
                   .arg(twentyDigits)
            << tooLarge;
        QTest::addRow("graph max speed beyond what the axis can label")
            << QVariantMap { { QStringLiteral("graphMaxSpeed"), QStringLiteral("99999999999") } }
            << QStringLiteral("Graph Max Speed (Mbps) \"99999999999\" is too high; type at most 1000000000.")
            << tooLarge;
        QTest::addRow("buffer length of 20 digits")
            << QVariantMap { { QStringLiteral("bufferLength"), twentyDigits } }
            << QStringLiteral("Buffer Length (KB) \"%1\" is too large a number; type at most 1024 for TCP.")
                   .arg(twentyDigits)
            << tooLarge;
        QTest::addRow("UDP buffer length of 20 digits")
            << QVariantMap { { QStringLiteral("bufferLength"), twentyDigits },
                   { QStringLiteral("testType"), QStringLiteral("1") } }
            << QStringLiteral("Buffer Length (KB) \"%1\" is too large a number; type at most 8 for UDP.")
                   .arg(twentyDigits)
            << tooLarge;
    }
    void refusals()
    {
        QFETCH(QVariantMap, form);
        QFETCH(QString, message);
        QFETCH(int, check);
        TestRequest request;
        fill(request, form);
        const std::optional<TestRequest::Refusal> refusal = request.validate();
        QVERIFY(refusal);
        QCOMPARE(refusal->message, message);
        QCOMPARE(int(refusal->check), check);
    }

    void bufferLengthIsRefusedOnceTheControllerExists_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QString>("message");
        QTest::addRow("UDP 9 KB") << QStringLiteral("1") << QStringLiteral("9")
                                  << QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB");
        QTest::addRow("TCP 1025 KB") << QStringLiteral("0") << QStringLiteral("1025")
                                     << QStringLiteral("In TCP test Type, Maximum Buffer length is 1024 KB");
        QTest::addRow("any type but 0 is UDP") << QStringLiteral("2") << QStringLiteral("9")
                                               << QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB");
    }
    void bufferLengthIsRefusedOnceTheControllerExists()
    {
        QFETCH(QString, type);
        QFETCH(QString, buffer);
        QFETCH(QString, message);
        TestRequest request;
        fill(request, { { QStringLiteral("testType"), type }, { QStringLiteral("bufferLength"), buffer } });
        QVERIFY(!request.validate());
        const TestRequest::Creation creation = request.createTest();
        QVERIFY(creation.test);
        QVERIFY(creation.refusal);
        QCOMPARE(creation.refusal->check, TestRequest::Check::bufferLength);
        QCOMPARE(creation.refusal->message, message);
    }

    void validRequestsApplyTheFallbacks_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("bufferLength");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("fallbacks"); // p: port, d: duration, i: interval
        QTest::addRow("nothing to fall back on") << QVariantMap {} << qint64(5301) << qint64(10) << qint64(1)
                                                 << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("empty port: 5201")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QString() } } << qint64(5201) << qint64(10)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QStringLiteral("p");
        QTest::addRow("ports 1 and 65535 are the bounds")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("65535") } } << qint64(65535)
            << qint64(10) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("port as an integer, not a text")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QVariant(1) } } << qint64(1) << qint64(10)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("duration 0: 30 s")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("0") } } << qint64(5301) << qint64(30)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QStringLiteral("d");
        QTest::addRow("empty duration: 30 s")
            << QVariantMap { { QStringLiteral("testDuration"), QString() } } << qint64(5301) << qint64(30) << qint64(1)
            << qint64(128) << QStringLiteral("TCP Test") << QStringLiteral("d");
        QTest::addRow("negative duration: 30 s, interval 30 fits")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("-4") },
                   { QStringLiteral("statsInterval"), QStringLiteral("30") } }
            << qint64(5301) << qint64(30) << qint64(30) << qint64(128) << QStringLiteral("TCP Test")
            << QStringLiteral("d");
        QTest::addRow("duration 86400, the longest")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("86400") } } << qint64(5301)
            << qint64(86400) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("interval equal to the duration")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("5") },
                   { QStringLiteral("statsInterval"), QStringLiteral("5") } }
            << qint64(5301) << qint64(5) << qint64(5) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("interval 0: 1 s") << QVariantMap { { QStringLiteral("statsInterval"), QStringLiteral("0") } }
                                         << qint64(5301) << qint64(10) << qint64(1) << qint64(128)
                                         << QStringLiteral("TCP Test") << QStringLiteral("i");
        QTest::addRow("interval 61, beyond the menu, below the duration: 1 s")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("100") },
                   { QStringLiteral("statsInterval"), QStringLiteral("61") } }
            << qint64(5301) << qint64(100) << qint64(1) << qint64(128) << QStringLiteral("TCP Test")
            << QStringLiteral("i");
        QTest::addRow("interval 60, the menu's last")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("60") },
                   { QStringLiteral("statsInterval"), QStringLiteral("60") } }
            << qint64(5301) << qint64(60) << qint64(60) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("every fallback at once") << QVariantMap { { QStringLiteral("clientToServerPort"), QString() },
            { QStringLiteral("testDuration"), QString() }, { QStringLiteral("statsInterval"), QString() } }
                                                << qint64(5201) << qint64(30) << qint64(1) << qint64(128)
                                                << QStringLiteral("TCP Test") << QStringLiteral("pdi");
        QTest::addRow("TCP 1024 KB") << QVariantMap { { QStringLiteral("bufferLength"), QStringLiteral("1024") } }
                                     << qint64(5301) << qint64(10) << qint64(1) << qint64(1024)
                                     << QStringLiteral("TCP Test") << QString();
        QTest::addRow("TCP buffer 0: 128 KB")
            << QVariantMap { { QStringLiteral("bufferLength"), QStringLiteral("0") } } << qint64(5301) << qint64(10)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("UDP, empty buffer: 8 KB")
            << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") } } << qint64(5301) << qint64(10)
            << qint64(1) << qint64(8) << QStringLiteral("UDP Test") << QString();
        QTest::addRow("UDP 8 KB") << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") },
            { QStringLiteral("bufferLength"), QStringLiteral("8") } }
                                  << qint64(5301) << qint64(10) << qint64(1) << qint64(8) << QStringLiteral("UDP Test")
                                  << QString();
        QTest::addRow("UDP negative buffer: 8 KB")
            << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") },
                   { QStringLiteral("bufferLength"), QStringLiteral("-3") } }
            << qint64(5301) << qint64(10) << qint64(1) << qint64(8) << QStringLiteral("UDP Test") << QString();
    }
    void validRequestsApplyTheFallbacks()
    {
        QFETCH(QVariantMap, form);
        QFETCH(qint64, port);
        QFETCH(qint64, duration);
        QFETCH(qint64, interval);
        QFETCH(qint64, bufferLength);
        QFETCH(QString, label);
        QFETCH(QString, fallbacks);
        TestRequest request;
        fill(request, form);
        const std::optional<TestRequest::Refusal> refusal = request.validate();
        QVERIFY2(!refusal, qPrintable(refusal ? refusal->message : QString()));
        const TestRequest::Fallbacks& applied = request.appliedFallbacks();
        QCOMPARE(applied.port, fallbacks.contains(QLatin1Char('p')));
        QCOMPARE(applied.duration, fallbacks.contains(QLatin1Char('d')));
        QCOMPARE(applied.statsInterval, fallbacks.contains(QLatin1Char('i')));
        // The values now hold what the fallbacks chose, for the form to store.
        QCOMPARE(request.integerValue(QStringLiteral("clientToServerPort")), port);
        QCOMPARE(request.integerValue(QStringLiteral("testDuration")), duration);

        const TestRequest::Creation creation = request.createTest();
        QVERIFY(!creation.refusal);
        const TestController& test = *creation.test;
        QCOMPARE(test.parameters.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(test.parameters.port, port);
        QCOMPARE(test.parameters.duration, duration);
        QCOMPARE(test.parameters.statsInterval, interval);
        QCOMPARE(test.parameters.bufferLength, bufferLength);
        QCOMPARE(test.testLabel, label);
        QCOMPARE(test.graphMaxSpeed, qint64(100));
        QVERIFY(!test.isRunning());
    }

    void parametersReachTheController()
    {
        TestRequest request;
        fill(request,
            { { QStringLiteral("transfer_Direction"), QStringLiteral("1") },
                { QStringLiteral("bandwidthformat"), QStringLiteral("1") },
                { QStringLiteral("testType"), QStringLiteral("1") },
                { QStringLiteral("sendBandwidth"), QStringLiteral("500") } });
        QVERIFY(!request.validate());
        const TestControllerPtr test = request.createTest().test;
        QCOMPARE(test->parameters.reverse, qint64(1));
        QCOMPARE(test->parameters.bandwidthFormat, qint64(1));
        QCOMPARE(test->parameters.testType, qint64(1));
        QCOMPARE(test->parameters.sendBandwidth, qint64(500));
    }

    // The form's direction 2 is both ways; the streams are 1 unless given.
    void loadReachesTheController_data()
    {
        QTest::addColumn<QVariant>("direction");
        QTest::addColumn<QVariant>("streams"); // invalid: absent
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<bool>("bothWays");
        QTest::addColumn<qint64>("expectedStreams");
        QTest::addRow("one way, streams absent")
            << QVariant(QStringLiteral("0")) << QVariant() << qint64(0) << false << qint64(1);
        QTest::addRow("streams left empty")
            << QVariant(QStringLiteral("1")) << QVariant(QString()) << qint64(1) << false << qint64(1);
        QTest::addRow("both ways on the most streams")
            << QVariant(QStringLiteral("2")) << QVariant(QStringLiteral("128")) << qint64(0) << true << qint64(128);
        QTest::addRow("both ways as a stored number, 4 streams")
            << QVariant(2) << QVariant(4) << qint64(0) << true << qint64(4);
    }
    void loadReachesTheController()
    {
        QFETCH(QVariant, direction);
        QFETCH(QVariant, streams);
        QFETCH(qint64, reverse);
        QFETCH(bool, bothWays);
        QFETCH(qint64, expectedStreams);
        TestRequest request;
        fill(request, { { QStringLiteral("transfer_Direction"), direction } });
        request.setValue(QStringLiteral("parallelStreams"), streams);
        QVERIFY(!request.validate());
        const TestControllerPtr test = request.createTest().test;
        QCOMPARE(test->parameters.reverse, reverse);
        QCOMPARE(test->parameters.bothWays, bothWays);
        QCOMPARE(test->parameters.streams, expectedStreams);
    }

    void realRunReachesTheObserversSampled()
    {
        InterfaceInventory::setInventoryForTesting([] {
            NetworkInterface wifi;
            wifi.BSDName = QStringLiteral("wlan9");
            wifi.IPAdress = QStringLiteral("127.0.0.1");
            wifi.displayName = QStringLiteral("WiFi");
            return std::vector<NetworkInterface> { wifi };
        });
        WlanInterface::setInterfaceFactoryForTesting(
            [](const QString& name) -> std::unique_ptr<WlanInterface> { return std::make_unique<FixedWlan>(name); });
        // The server tab's address list names the loopback address a Wi-Fi one, so the
        // test counts as a Wi-Fi test and is sampled (otherwise it is a loopback test).
        SettingsStore::shared()->setObject(QStringLiteral("WiFi: 127.0.0.1"), QStringLiteral("IPAddresss"));
        TestSupport::Iperf3TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        TestRequest request;
        fill(request,
            { { QStringLiteral("clientToServerPort"), QString::number(server.port()) },
                { QStringLiteral("testDuration"), QStringLiteral("2") } });
        Recorder recorder;
        request.addObserver(&recorder);
        request.addObserver(&recorder); // once is enough
        QVERIFY(!request.validate());
        const TestControllerPtr test = request.createTest().test;
        request.start(test);
        // Chosen on the sampling thread, well before the first interval.
        QTRY_VERIFY(request.currentWiFiInterface());
        QCOMPARE(request.currentWiFiInterface()->interfaceName(), QStringLiteral("wlan9"));
        QTRY_VERIFY_WITH_TIMEOUT(!test->isRunning(), 20000);

        // Started once, then every interval already carrying its sample, then the finish.
        QVERIFY(recorder.events.size() >= 4);
        QCOMPARE(recorder.events.first(), QStringLiteral("start TCP Test"));
        QCOMPARE(recorder.events.last(), QStringLiteral("end 0 Office"));
        for (qsizetype i = 1; i < recorder.events.size() - 1; ++i)
            QCOMPARE(recorder.events.at(i), QStringLiteral("interval Office"));
        QVERIFY(recorder.summaryBytes > 0);

        // The run's records are the test's own, newest first, the summary on top; an ended
        // test's stop tells no one of a second end.
        QCOMPARE(qsizetype(test->results().size()), recorder.events.size() - 2);
        QCOMPARE(test->results().front()->summary, true);
        test->stopTest();
        QCOMPARE(recorder.events.last(), QStringLiteral("end 0 Office"));
        request.removeObserver(&recorder);
    }
};

QTEST_GUILESS_MAIN(tst_TestRequest)
#include "tst_TestRequest.moc"
