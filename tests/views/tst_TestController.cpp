/*
 * Checks the test controller from outside: how it names the network interface of a run, which
 * records it keeps, and what it tells its observer. Most cases call the controller's report entry
 * points by hand and compare what a recording observer collected, so no tool has to run. The live
 * cases start the real tool on loopback and wait in the event loop for the end report. The saved
 * settings are shared by all cases, so they are cleared before each one. The same executable also
 * has a child mode, which one case starts inside a network namespace to resolve addresses there.
 */
#include <cstdio>

#include <unistd.h>

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "AppSupport.h"
#include "Iperf3TestServer.h"
#include "SettingsStore.h"
#include "TestController.h"
#include "ViewsFixtures.h"

namespace {
// Records what the controller tells its observer, in order.
class RecordingDelegate : public TestObserver {
public:
    // One call to the observer, flattened so that intervals and ends share one list. Which fields
    // are filled depends on kind: an interval has only a result, a failure has a message and a
    // null result, and a finish or stop has the end's summary as its result.
    struct Report {
        QString kind;
        ResultRecordPtr result;
        // Set only for a failure, so has_value() tells a failure with a message from the other
        // kinds.
        std::optional<QString> message;
        std::vector<ResultRecordPtr> summaries;
    };
    // In order of arrival. Cases rely on this: once a test has ended, back() is its end report,
    // and the size is the number of records told plus one.
    std::vector<Report> reports;

    // Not recorded, so the expected report counts hold no entry for the start.
    void testStarted(const TestController&) override { }
    void recordAdded(const TestController&, const ResultRecordPtr& result) override
    {
        reports.push_back({ QStringLiteral("interval"), result, {}, {} });
    }
    void testEnded(const TestController&, const TestEnd& end) override
    {
        // Any outcome other than finished or failed is recorded as stopped. The summaries are
        // copied in all three branches, since a test both ways has two of them.
        if (end.outcome == TestEnd::Outcome::finished)
            reports.push_back({ QStringLiteral("finished"), end.summary, {}, end.summaries });
        else if (end.outcome == TestEnd::Outcome::failed)
            reports.push_back({ QStringLiteral("fail"), nullptr, end.failure, end.summaries });
        else
            reports.push_back({ QStringLiteral("stopped"), end.summary, {}, end.summaries });
    }
};

}

// Qt Test runs each private slot as a test, except those it knows by name: initTestCase runs once
// at the beginning, init before every test and every data row, and a slot ending in _data fills
// the table for the test it is named after.
class tst_TestController : public QObject {
    Q_OBJECT
private slots:
    // Must succeed before anything else runs: the cases write and clear settings, and a failure
    // here makes Qt Test skip them all.
    void initTestCase() { QVERIFY(ViewsFixtures::useOwnSettingsHome()); }
    // Keeps a list written by one row from reaching the next; the rows with an absent setting
    // depend on it.
    void init() { ViewsFixtures::clearSettings(); }

    // Each row gives the saved list, the local address and the name the controller must settle on.
    // The rows cover the list lookup, the renaming of wireless names to WiFi, the lookup among the
    // machine's own interfaces, and the WiFi fallback when both find nothing.
    void interfaceNameResolution_data()
    {
        QTest::addColumn<QVariant>("list"); // invalid: the setting is absent
        QTest::addColumn<QString>("localAddress");
        QTest::addColumn<QString>("expected");

        const QString wifiFirst = QStringLiteral("WiFi (Primary): 192.168.1.20, Ethernet: 10.0.0.5");
        QTest::addRow("second entry, wired")
            << QVariant(wifiFirst) << QStringLiteral("10.0.0.5") << QStringLiteral("Ethernet");
        QTest::addRow("primary mark dropped, Wi-Fi")
            << QVariant(wifiFirst) << QStringLiteral("192.168.1.20") << QStringLiteral("WiFi");
        // Two rules in one row: the blank after the comma is not part of the name, and AirPort is
        // then reported as WiFi. A name kept as " AirPort" would miss the renaming.
        QTest::addRow("AirPort after the blank following a comma")
            << QVariant(QStringLiteral("Ethernet (Primary): 10.0.0.5, AirPort: 192.168.1.20"))
            << QStringLiteral("192.168.1.20") << QStringLiteral("WiFi");
        QTest::addRow("IEEE80211 is Wi-Fi")
            << QVariant(QStringLiteral("IEEE80211: 10.1.1.1")) << QStringLiteral("10.1.1.1") << QStringLiteral("WiFi");
        QTest::addRow("airPort is Wi-Fi")
            << QVariant(QStringLiteral("airPort: 10.1.1.1")) << QStringLiteral("10.1.1.1") << QStringLiteral("WiFi");
        // The lower-case name is not one of the renamed spellings, so it comes back as it stands
        // in the list.
        QTest::addRow("Wi-Fi names are case-sensitive")
            << QVariant(QStringLiteral("wifi: 10.1.1.1")) << QStringLiteral("10.1.1.1") << QStringLiteral("wifi");
        QTest::addRow("primary mark on a wired entry")
            << QVariant(QStringLiteral("Thunderbolt Bridge (Primary): 10.2.0.1, WiFi: 10.3.0.1"))
            << QStringLiteral("10.2.0.1") << QStringLiteral("Thunderbolt Bridge");
        QTest::addRow("setting absent") << QVariant() << QStringLiteral("10.0.0.5") << QStringLiteral("WiFi");
        QTest::addRow("address not in the list")
            << QVariant(wifiFirst) << QStringLiteral("172.16.0.9") << QStringLiteral("WiFi");
        // Whole addresses are compared: a longer address is not taken for a shorter one.
        QTest::addRow("entry address longer at the end")
            << QVariant(QStringLiteral("Ethernet: 10.0.0.15")) << QStringLiteral("10.0.0.1") << QStringLiteral("WiFi");
        QTest::addRow("entry address longer at the start")
            << QVariant(QStringLiteral("Ethernet: 110.0.0.1")) << QStringLiteral("10.0.0.1") << QStringLiteral("WiFi");
        // The first entry contains the address at its end and the third at its start; only the
        // middle one equals it. A loose comparison would give VPN or USB, depending on which match
        // it kept.
        QTest::addRow("exact match among near misses")
            << QVariant(QStringLiteral("VPN (Primary): 110.0.0.1, Ethernet: 10.0.0.1, USB: 10.0.0.15"))
            << QStringLiteral("10.0.0.1") << QStringLiteral("Ethernet");
        // Both entries hold 10.0.0.5. Stopping at the first match would give Ethernet.
        QTest::addRow("the last matching entry wins")
            << QVariant(QStringLiteral("Ethernet (Primary): 10.0.0.5, USB LAN: 10.0.0.5")) << QStringLiteral("10.0.0.5")
            << QStringLiteral("USB LAN");
        QTest::addRow("single entry, no primary mark") << QVariant(QStringLiteral("Ethernet: 10.0.0.5"))
                                                       << QStringLiteral("10.0.0.5") << QStringLiteral("Ethernet");
        // The address has colons of its own, so the entry cannot be split at its last colon: that
        // would leave "1" as the address.
        QTest::addRow("IPv6 address") << QVariant(QStringLiteral("Ethernet: fe80::1")) << QStringLiteral("fe80::1")
                                      << QStringLiteral("Ethernet");
        // Not in the list: the machine's interface that holds the address names it.
        QTest::addRow("loopback, not in the list")
            << QVariant(wifiFirst) << QStringLiteral("127.0.0.1") << QStringLiteral("Loopback");
        QTest::addRow("loopback, setting absent")
            << QVariant() << QStringLiteral("127.0.0.1") << QStringLiteral("Loopback");
        QTest::addRow("loopback, another address of 127/8")
            << QVariant() << QStringLiteral("127.3.2.1") << QStringLiteral("Loopback");
        QTest::addRow("IPv6 loopback") << QVariant() << QStringLiteral("::1") << QStringLiteral("Loopback");
        // The IPv4 address is written in IPv6 form here and must still be recognised as loopback.
        QTest::addRow("IPv4-mapped loopback")
            << QVariant() << QStringLiteral("::ffff:127.0.0.1") << QStringLiteral("Loopback");
        // The machine would answer Loopback for this address, so Ethernet proves that the list is
        // asked before the interfaces.
        QTest::addRow("the list still comes first") << QVariant(QStringLiteral("Ethernet: 127.0.0.1"))
                                                    << QStringLiteral("127.0.0.1") << QStringLiteral("Ethernet");
    }
    void interfaceNameResolution()
    {
        QFETCH(QVariant, list);
        QFETCH(QString, localAddress);
        QFETCH(QString, expected);
        // An invalid variant stands for a missing setting: nothing is written, and init has
        // already cleared what was there.
        if (list.isValid())
            AppSupport::setUserSetting(list, QStringLiteral("IPAddresss"));

        TestController helper;
        RecordingDelegate delegate;
        helper.setObserver(&delegate);
        helper.localAddressResolved(localAddress);
        // The address is kept exactly as reported, also in the IPv4-mapped row, where only the
        // name lookup sees through the form.
        QCOMPARE(helper.localIP, localAddress);
        QCOMPARE(helper.interfaceNameInUse(), std::optional<QString>(expected));

        // Every later result carries the name.
        auto result = std::make_shared<ResultRecord>();
        // The test was never started here, yet the record is stamped: the name depends on the
        // resolved address, not on a running test.
        helper.recordParsed(result);
        QCOMPARE(result->interfaceName, expected);
    }

    void resolutionFollowsTheLatestAddress()
    {
        AppSupport::setUserSetting(
            QStringLiteral("WiFi (Primary): 192.168.1.20, Ethernet: 10.0.0.5"), QStringLiteral("IPAddresss"));
        TestController helper;
        helper.localAddressResolved(QStringLiteral("10.0.0.5"));
        QCOMPARE(helper.interfaceNameInUse(), std::optional<QString>(QStringLiteral("Ethernet")));
        // A second address replaces the name found for the first, so the name must not be looked
        // up once and then kept.
        helper.localAddressResolved(QStringLiteral("192.168.1.20"));
        QCOMPARE(helper.interfaceNameInUse(), std::optional<QString>(QStringLiteral("WiFi")));
    }

    void reportsPassedOnInOrder()
    {
        AppSupport::setUserSetting(QStringLiteral("Ethernet: 127.0.0.1"), QStringLiteral("IPAddresss"));
        TestController helper;
        RecordingDelegate delegate;
        helper.setObserver(&delegate);
        // Puts the controller into its running state without launching the tool; the calls below
        // take the place of the run's own reports.
        helper.startWithoutRunForTesting();

        auto early = std::make_shared<ResultRecord>();
        helper.recordParsed(early); // before the address is known: no name
        helper.localAddressResolved(QStringLiteral("127.0.0.1"));
        auto interval = std::make_shared<ResultRecord>();
        helper.recordParsed(interval);
        auto last = std::make_shared<ResultRecord>();
        // The closing record is handed over here without going through recordParsed, and must
        // still be stamped with the interface name.
        helper.runFinished(last);
        helper.runFinished(nullptr);
        helper.runFailed(QStringLiteral("unable to connect to server: Connection refused"));

        // The records are kept newest first; the test ends once, with its finish: the
        // absent finish and the failure after it are not told.
        QCOMPARE(delegate.reports.size(), std::size_t(3));
        QCOMPARE(delegate.reports[0].kind, QStringLiteral("interval"));
        QCOMPARE(delegate.reports[0].result, early);
        // Stamping happens when a record arrives. Learning the address later does not go back to
        // records already kept.
        QVERIFY(early->interfaceName.isNull());
        QCOMPARE(delegate.reports[1].result, interval);
        QCOMPARE(interval->interfaceName, QStringLiteral("Ethernet"));
        QCOMPARE(delegate.reports[2].kind, QStringLiteral("finished"));
        QCOMPARE(delegate.reports[2].result, last);
        QCOMPARE(last->interfaceName, QStringLiteral("Ethernet"));
        // The closing record is told but not added to the kept ones, unlike the summary that a
        // stop makes, which is.
        QCOMPARE(helper.results(), (ResultRecordList { interval, early }));
        QVERIFY(!helper.isRunning());
    }

    // Whichever end comes first is the only one told. The first half ends by failure and then
    // tries another failure and a stop; the second half stops twice.
    void failureAndStopEndARunningTestOnce()
    {
        TestController failing;
        RecordingDelegate failures;
        failing.setObserver(&failures);
        failing.startWithoutRunForTesting();
        failing.runFailed(QStringLiteral("unable to connect to server: Connection refused"));
        failing.runFailed(QStringLiteral("again"));
        failing.stopTest();
        QCOMPARE(failures.reports.size(), std::size_t(1));
        QCOMPARE(failures.reports[0].kind, QStringLiteral("fail"));
        QCOMPARE(failures.reports[0].message,
            std::optional<QString>(QStringLiteral("unable to connect to server: Connection refused")));

        // A stop makes the summary from the intervals and keeps it as the newest record.
        TestController stopped;
        RecordingDelegate stops;
        stopped.setObserver(&stops);
        // Matches the one-second intervals fed in below.
        stopped.parameters.statsInterval = 1;
        stopped.startWithoutRunForTesting();
        for (int second = 0; second < 2; ++second) {
            auto record = std::make_shared<ResultRecord>();
            // The two records run from 0.00 to 1.00 and from 1.00 to 2.00, with 1000 bytes each,
            // so the summary made on stopping must hold 2000.
            record->startTime = QString::number(second) + QStringLiteral(".00");
            record->endTime = QString::number(second + 1) + QStringLiteral(".00");
            record->sentBytes = 1000;
            stopped.recordParsed(record);
        }
        stopped.stopTest();
        stopped.stopTest();
        // Two intervals and one stop. A second stop that was not ignored would make four reports,
        // and a second summary would make four kept records below.
        QCOMPARE(stops.reports.size(), std::size_t(3));
        QCOMPARE(stops.reports[2].kind, QStringLiteral("stopped"));
        QVERIFY(stops.reports[2].result);
        QCOMPARE(stopped.results().size(), std::size_t(3));
        QCOMPARE(stopped.results().front(), stops.reports[2].result);
        // The byte count is a float, but 2000 is represented exactly, so an exact comparison is
        // sound.
        QCOMPARE(stopped.results().front()->sentBytes, 2000.0f);
        QCOMPARE(stopped.results().front()->typeName, QStringLiteral("sender"));
    }

    void aTestBothWaysEndsWithASummaryForEachDirection()
    {
        // Builds an interval or a summary. For an interval, second is where it starts; for a
        // summary it is the last second covered, so second 1 gives 0.00 to 2.00. Only summaries
        // get a type name.
        const auto record = [](RecordDirection direction, int second, float bytes, bool summary = false) {
            auto r = std::make_shared<ResultRecord>();
            r->startTime = summary ? QStringLiteral("0.00") : QString::number(second) + QStringLiteral(".00");
            r->endTime = QString::number(second + 1) + QStringLiteral(".00");
            r->sentBytes = bytes;
            r->direction = direction;
            r->summary = summary;
            r->typeName = summary ? QStringLiteral("receiver") : QString();
            return r;
        };
        // Stopped: each direction's summary from its own intervals, the server's direction newest.
        TestController stopped;
        RecordingDelegate stops;
        stopped.setObserver(&stops);
        stopped.parameters.statsInterval = 1;
        stopped.parameters.bothWays = true;
        stopped.startWithoutRunForTesting();
        // The directions alternate, as they would in a run both ways. Summed apart they give 2000
        // and 600 bytes; one sum over all records would give 2600.
        for (int second = 0; second < 2; ++second) {
            stopped.recordParsed(record(RecordDirection::clientToServer, second, 1000));
            stopped.recordParsed(record(RecordDirection::serverToClient, second, 300));
        }
        stopped.stopTest();
        QCOMPARE(stops.reports.back().kind, QStringLiteral("stopped"));
        const std::vector<ResultRecordPtr>& made = stops.reports.back().summaries;
        QCOMPARE(made.size(), std::size_t(2));
        QCOMPARE(made[0]->direction, RecordDirection::clientToServer);
        QCOMPARE(made[0]->sentBytes, 2000.0f);
        QCOMPARE(made[0]->typeName, QStringLiteral("sender"));
        QCOMPARE(made[1]->direction, RecordDirection::serverToClient);
        QCOMPARE(made[1]->sentBytes, 600.0f);
        QCOMPARE(made[1]->typeName, QStringLiteral("receiver"));
        // The single summary of the end report is the last of the list, here the server's
        // direction.
        QCOMPARE(stops.reports.back().result, made[1]);
        QCOMPARE(stopped.results().front(), made[1]);
        // The kept records are newest first, so the two summaries stand there in the reverse of
        // their order in the end report.
        QCOMPARE(stopped.results()[1], made[0]);

        // Finished: the run's two summaries, in the order they came.
        TestController finished;
        RecordingDelegate finishes;
        finished.setObserver(&finishes);
        finished.parameters.bothWays = true;
        finished.startWithoutRunForTesting();
        finished.recordParsed(record(RecordDirection::clientToServer, 0, 1000));
        const ResultRecordPtr first = record(RecordDirection::clientToServer, 1, 2000, true);
        const ResultRecordPtr second = record(RecordDirection::serverToClient, 1, 600, true);
        finished.recordParsed(first);
        finished.recordParsed(second);
        // The second summary reaches the controller twice, first as a parsed record and then as
        // the closing one, and must be listed once.
        finished.runFinished(second);
        QCOMPARE(finishes.reports.back().kind, QStringLiteral("finished"));
        // This compares pointers: the end report passes on the very records of the run, not
        // summaries computed from the intervals.
        QCOMPARE(finishes.reports.back().summaries, (std::vector<ResultRecordPtr> { first, second }));
    }

    void detachedTestDropsItsReports()
    {
        TestController helper;
        RecordingDelegate delegate;
        helper.setObserver(&delegate);
        helper.startWithoutRunForTesting();
        // Detaching comes after the start, so the reports below are dropped because of it and not
        // because the test never ran.
        helper.detach();
        auto result = std::make_shared<ResultRecord>();
        helper.localAddressResolved(QStringLiteral("10.0.0.5"));
        helper.recordParsed(result);
        helper.runFinished(result);
        helper.runFailed(QStringLiteral("x"));
        // Dropped before stamping: the record is untouched, nothing kept or told.
        QVERIFY(result->interfaceName.isNull());
        QVERIFY(helper.results().empty());
        QVERIFY(delegate.reports.empty());
    }

    // A real test against a real iperf3 server on loopback: the run's reports come through
    // stamped with the interface of 127.0.0.1, and the graph ceiling never reaches the tool.
    void liveTestThroughTheController()
    {
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        AppSupport::setUserSetting(
            QStringLiteral("Ethernet (Primary): 10.9.9.9, Loopback: 127.0.0.1"), QStringLiteral("IPAddresss"));
        // Declared before the controllers, so it is destroyed after them and the server outlives
        // both runs.
        TestSupport::Iperf3TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        // Sets both runs up alike except for the graph ceiling, so any difference between their
        // command lines can come only from that value.
        const auto configure = [&server](TestController& helper, qint64 graphMaxSpeed) {
            helper.parameters.address = QStringLiteral("127.0.0.1");
            helper.parameters.port = server.port();
            helper.parameters.duration = 2;
            helper.parameters.statsInterval = 1;
            helper.parameters.testType = 0;
            helper.parameters.bufferLength = 128;
            helper.graphMaxSpeed = graphMaxSpeed;
        };
        // True for any end, a failure included, so that a failed run stops the wait at once; the
        // kind is checked afterwards.
        const auto finished = [](const RecordingDelegate& delegate) {
            return std::any_of(delegate.reports.begin(), delegate.reports.end(),
                [](const auto& report) { return report.kind != QLatin1String("interval"); });
        };
        // The command line of the tool while it runs, as the system started it.
        const auto commandLineOf = [](TestController& helper) {
            const qint64 pid = helper.clientRun().processId();
            QStringList arguments;
            const bool started = QTest::qWaitFor(
                [&] {
                    arguments = TestSupport::processArguments(pid);
                    // A process just started can still show its parent's arguments, or none, until
                    // it has become the tool. The list therefore counts only once its first entry
                    // is the tool's path.
                    return arguments.value(0) == QLatin1String(LUMETRA_TOOL_PATH);
                },
                5000);
            // A timeout gives an empty list instead of whatever was read last.
            return started ? arguments : QStringList();
        };
        TestController helper;
        RecordingDelegate delegate;
        helper.setObserver(&delegate);
        // The ceiling is a number that can be looked for in the command line at the end; the
        // second run uses 0.
        configure(helper, 777);
        helper.runTest();
        // Read before waiting for the end, because the arguments can be had only while the process
        // exists.
        const QStringList commandLine = commandLineOf(helper);
        QTRY_VERIFY_WITH_TIMEOUT(finished(delegate), 20000);

        QCOMPARE(helper.localIP, QStringLiteral("127.0.0.1"));
        QCOMPARE(helper.interfaceNameInUse(), std::optional<QString>(QStringLiteral("Loopback")));
        QCOMPARE(delegate.reports.back().kind, QStringLiteral("finished"));
        QVERIFY(delegate.reports.back().result);
        int intervals = 0;
        for (const auto& report : delegate.reports) {
            if (report.kind == QLatin1String("interval")) {
                ++intervals;
                QCOMPARE(report.result->interfaceName, QStringLiteral("Loopback"));
                QVERIFY(report.result->sentBandwidth > 0);
            }
        }
        // Two seconds at one report a second give at least two; more are allowed, as the tool
        // decides how many records it prints.
        QVERIFY2(intervals >= 2, qPrintable(QString::number(intervals)));
        // The controller keeps every record it told, newest first.
        QCOMPARE(int(helper.results().size()), intervals);

        // Same parameters but the ceiling, run for real: the tool gets the same command line.
        TestController other;
        RecordingDelegate otherDelegate;
        other.setObserver(&otherDelegate);
        configure(other, 0);
        other.runTest();
        const QStringList otherCommandLine = commandLineOf(other);
        QTRY_VERIFY_WITH_TIMEOUT(finished(otherDelegate), 20000);
        QCOMPARE(otherDelegate.reports.back().kind, QStringLiteral("finished"));
        // Without this check two timeouts would pass the next comparison, since two empty lists
        // are equal.
        QCOMPARE(commandLine.value(0), QStringLiteral(LUMETRA_TOOL_PATH));
        QCOMPARE(commandLine, otherCommandLine);
        QVERIFY(!commandLine.join(QLatin1Char(' ')).contains(QLatin1String("777")));
    }

    // The same run without the inventory's list (a machine whose server tab never ran):
    // the test is stamped with the interface that holds 127.0.0.1.
    void liveLoopbackTestWithoutTheList()
    {
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        TestSupport::Iperf3TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        TestController helper;
        RecordingDelegate delegate;
        helper.setObserver(&delegate);
        helper.parameters.address = QStringLiteral("127.0.0.1");
        helper.parameters.port = server.port();
        helper.parameters.duration = 1;
        helper.parameters.statsInterval = 1;
        helper.parameters.bufferLength = 128;
        helper.runTest();
        // The check for an empty list comes first because back() on an empty vector is undefined,
        // and the condition is evaluated before any report has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(
            !delegate.reports.empty() && delegate.reports.back().kind != QLatin1String("interval"), 20000);
        QCOMPARE(delegate.reports.back().kind, QStringLiteral("finished"));
        QCOMPARE(helper.interfaceNameInUse(), std::optional<QString>(QStringLiteral("Loopback")));
        QCOMPARE(delegate.reports.back().result->interfaceName, QStringLiteral("Loopback"));
    }

    // A network namespace of the test's own: the addresses of a veth pair and of loopback
    // resolve to the interfaces holding them, an address nobody holds to none.
    void addressesResolveInOwnNamespace()
    {
        // Making the namespace and its interfaces takes root, so the case is skipped for other
        // users rather than failed.
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs root and unshare for a network namespace");
        // With set -e the first failing command ends the script with its error. Sysfs is mounted
        // again so that /sys shows the new namespace's interfaces. A new namespace has its
        // loopback down, and bringing it up gives it 127.0.0.1. With nodad the IPv6 address is
        // usable at once, without the wait for duplicate detection. The last two addresses lie in
        // v0's subnets but belong to no interface, so matching by subnet would wrongly name v0.
        const QString script = QStringLiteral("set -e; mount -t sysfs sysfs /sys; ip link set lo up;"
                                              "ip link add v0 type veth peer name v1; ip link set v0 up;"
                                              "ip addr add 10.7.0.1/24 dev v0; ip addr add fd00::7/64 dev v0 nodad;"
                                              "exec \"$1\" --resolve 10.7.0.1 fd00::7 127.0.0.1 10.7.0.2 fd00::8");
        QProcess child;
        // After -c and the script, sh takes the next argument as $0 and the one after it as $1, so
        // the extra "sh" is needed for $1 to be this executable. The mount namespace keeps the new
        // sysfs mount away from the rest of the system.
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                QStringLiteral("sh"), QCoreApplication::applicationFilePath() });
        QVERIFY(child.waitForFinished(20000));
        // Kept in a variable because reading empties the buffer, and the text is needed for both
        // the skip and the failure message.
        const QString error = QString::fromUtf8(child.readAllStandardError());
        // Only a refused permission skips the case; any other error, such as a failing ip command,
        // falls through to the check below and fails it.
        if (child.exitCode() != 0 && error.contains(QLatin1String("Operation not permitted")))
            QSKIP("no network namespace can be made here");
        QVERIFY2(child.exitCode() == 0, qPrintable(error));
        // The child prints one line per address in the order given. Skipping empty parts drops the
        // piece after the final line break.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList { QStringLiteral("10.7.0.1=v0"), QStringLiteral("fd00::7=v0"),
                QStringLiteral("127.0.0.1=Loopback"), QStringLiteral("10.7.0.2=-"), QStringLiteral("fd00::8=-") }));
    }

    void failureOfARealRunReachesTheDelegate()
    {
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        TestController helper;
        RecordingDelegate delegate;
        helper.setObserver(&delegate);
        helper.parameters.address = QStringLiteral("127.0.0.1");
        // No server is started, so the tool should find nobody listening on this port and fail to
        // connect.
        helper.parameters.port = TestSupport::freeTcpPort();
        helper.parameters.duration = 1;
        helper.parameters.statsInterval = 1;
        helper.parameters.bufferLength = 128;
        helper.runTest();
        QTRY_VERIFY_WITH_TIMEOUT(!delegate.reports.empty(), 15000);
        // The failure is the first report, so no interval was told before it. The message is only
        // required to be there, since its wording is the tool's.
        QCOMPARE(delegate.reports.front().kind, QStringLiteral("fail"));
        QVERIFY(delegate.reports.front().message.has_value());
    }

    void controllerIsTheRunsDelegate()
    {
        TestController helper;
        // The cast to the base pointer is needed because QCOMPARE wants the same type on both
        // sides. The controller connects itself on construction; without that the run's reports
        // would not reach it.
        QCOMPARE(helper.clientRun().delegate, static_cast<ClientRunDelegate*>(&helper));
        QVERIFY(helper.results().empty());
        QVERIFY(!helper.interfaceNameInUse());
    }
};

// Written out instead of using a Qt Test main macro, because the executable has to recognise its
// child mode before any test starts.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child mode of addressesResolveInOwnNamespace: the interface name of each address.
    if (argc > 1 && qstrcmp(argv[1], "--resolve") == 0) {
        for (int i = 2; i < argc; ++i) {
            const QString address = QString::fromLatin1(argv[i]);
            // One "address=name" line for each argument, with "-" where no interface holds the
            // address. The address is printed as it was given, so the parent can compare whole
            // lines.
            std::printf("%s=%s\n", argv[i],
                qPrintable(TestController::interfaceNameForAddress(address).value_or(QStringLiteral("-"))));
        }
        // Returning here keeps the child from running the tests, which would start further
        // children.
        return 0;
    }
    tst_TestController test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_TestController.moc"
