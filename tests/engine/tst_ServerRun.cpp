// Server runs of the real tool on a free loopback port, with stock iperf3 clients, a
// taken port, a tool killed from outside, and stand-in tools for arguments and relaunches.
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "Iperf3TestServer.h"
#include "IperfSpans.h"
#include "ServerRun.h"

namespace {

// Keeps what the delegate calls deliver, so that a test can poll it with the QTRY macros while the
// event loop runs. The tests declare it before the ServerRun: locals are destroyed in reverse
// order, so the server goes before the delegate it points to.
struct Recorder : ServerRunDelegate {
    std::vector<ServerTestRecordsPtr> finishedGroups;
    QStringList errors;
    // Counts calls only; the groups hold the records themselves.
    int progressCount = 0;

    // One entry per announcement, so its length tells how often the tool said it was listening.
    QList<qint64> listening;
    QStringList relaunchReasons;

    void clientTestFinished(const ServerTestRecordsPtr& group) override { finishedGroups.push_back(group); }
    void clientTestChanged(const ServerTestRecordsPtr&) override { ++progressCount; }
    void serverError(const QString& message) override { errors << message; }
    void serverDidStartListening(qint64 port) override { listening << port; }
    void serverWillRelaunch(const QString& reason) override { relaunchReasons << reason; }
};

// Writes an executable shell script that stands in for the tool. The body must bring its own line
// ends; the result is an empty string when the file cannot be opened.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    // Without the execute right the script could not be started as a program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Leaving the function destroys the file object, which flushes and closes it, so the script is
    // complete before the caller can start it.
    return path;
}

/// A stock iperf3 client test of one second against the port; true when it succeeded.
bool runStockClient(quint16 port)
{
    QProcess client;
    // Puts the client's error output into the same channel, so that the warning below shows it
    // too.
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStandardPaths::findExecutable(QStringLiteral("iperf3")),
        { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
            QStringLiteral("-t"), QStringLiteral("1") });
    // This blocks without running the thread's event loop. Callers therefore poll afterwards for
    // what the server run reports.
    if (!client.waitForFinished(15000)) {
        client.kill();
        // Waits for the killed client to end, so the QProcess is not destroyed with a running
        // child.
        client.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so the status is looked at first.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        qWarning("iperf3 client: %s", client.readAll().constData());
        return false;
    }
    return true;
}

}

class tst_ServerRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void twoClientTestsGiveTwoGroups();
    void busyPortReachesServerError();
    void toolKilledFromOutsideIsRelaunched();
    void stopEndsTheToolForGood();
    void argumentsReachTheTool();
    void toolThatIgnoresTerminationIsKilled();
    void quickExitsAreRelaunchedWithGrowingWaitsUntilStop();
    void quickFailuresGiveUpWithTheToolsReason_data();
    void quickFailuresGiveUpWithTheToolsReason();

private:
    // Made once with the test object and shared by its tests, so each script needs a name of its
    // own.
    QTemporaryDir dir;
};

void tst_ServerRun::init()
{
    QVERIFY(dir.isValid());
    AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
}

void tst_ServerRun::twoClientTestsGiveTwoGroups()
{
    const quint16 port = TestSupport::freeTcpPort();
    Recorder recorder;
    ServerRun server;
    server.delegate = &recorder;
    server.port = port;
    server.run();
    QVERIFY(TestSupport::waitUntilListening(port));
    // Kept for later, because the server gives 0 as its process id once it is stopped.
    const qint64 pid = server.processId();
    // iperf3 says it listens at the start and again after every test.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.listening, QList<qint64> { port }, 5000);

    for (size_t test = 1; test <= 2; ++test) {
        QVERIFY(runStockClient(port));
        // The client can exit before the server's summary line has been read, so the count is
        // polled.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finishedGroups.size(), test, 5000);
    }
    QVERIFY(recorder.errors.isEmpty());
    // One process served both tests.
    QCOMPARE(server.processId(), pid);
    // Compares the pointers: the second test must get a group of its own.
    QVERIFY(recorder.finishedGroups[0] != recorder.finishedGroups[1]);
    for (const auto& group : recorder.finishedGroups) {
        QVERIFY(!group->intervalResults.empty());
        QCOMPARE(group->finalResults.size(), size_t(1));
        const ResultRecord& final = *group->finalResults.front();
        QCOMPARE(final.ip, QStringLiteral("127.0.0.1"));
        // A stock client sends unless told otherwise, which makes the server the receiver.
        QCOMPARE(final.typeName, QStringLiteral("receiver"));
        QVERIFY(final.receivedBytes > 0 && final.receivedBandwidth > 0);
        // A TCP test has no jitter, so the field holds the placeholder.
        QCOMPARE(final.jitter, QStringLiteral("-"));
        const QString first = group->intervalResults.front()->intervals;
        QVERIFY2(
            first.endsWith(QLatin1String(" sec")) && TestSupport::spansFollowOn({ first }, { 1.0 }), qPrintable(first));
    }
    // Once at the start and once after each of the two tests makes three.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.listening, QList<qint64>(3, port), 5000);
    // Each interval record must have been announced by exactly one call: groups with 2 and 2
    // records need a count of 4.
    QCOMPARE(recorder.progressCount,
        int(recorder.finishedGroups[0]->intervalResults.size() + recorder.finishedGroups[1]->intervalResults.size()));

    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(pid), 5000);
    QVERIFY(TestSupport::waitUntilNotListening(port));
}

void tst_ServerRun::busyPortReachesServerError()
{
    // Declared first, so it holds the port until the server run under test is gone.
    TestSupport::Iperf3TestServer other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));

    Recorder recorder;
    ServerRun server;
    server.delegate = &recorder;
    server.port = other.port();
    server.run();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.errors.isEmpty(), 5000);
    // Only the first message is compared; how many follow before the stop is left open.
    QCOMPARE(recorder.errors.first(),
        QStringLiteral("iperf3: error - unable to start listener for connections: Address already in use"));
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!server.isRunning(), 5000);
}

void tst_ServerRun::toolKilledFromOutsideIsRelaunched()
{
    const quint16 port = TestSupport::freeTcpPort();
    Recorder recorder;
    ServerRun server;
    server.delegate = &recorder;
    server.port = port;
    server.run();
    QVERIFY(TestSupport::waitUntilListening(port));
    const qint64 first = server.processId();
    QVERIFY(first > 0);

    // SIGKILL cannot be caught, so the tool gets no chance to end its iperf3 or to give a reason.
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    // An id of 0 means that nothing runs between the two launches, and the old id may still show
    // for a moment. Only a new, nonzero id proves the relaunch.
    QTRY_VERIFY_WITH_TIMEOUT(server.processId() != 0 && server.processId() != first, 8000);
    QVERIFY(!TestSupport::processAlive(first));

    // The killed tool's iperf3 goes with it; until it has, the new one may find the port
    // taken and be relaunched again. A client test succeeds once the new one listens.
    QElapsedTimer clock;
    clock.start();
    while (recorder.finishedGroups.empty() && clock.elapsed() < 15000) {
        if (TestSupport::waitUntilListening(port, 2000) && runStockClient(port))
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.finishedGroups.empty(), 5000);
        else
            QTest::qWait(300);
    }
    // The loop ends with the first finished group, so there is exactly one.
    QCOMPARE(recorder.finishedGroups.size(), size_t(1));
    QVERIFY(!recorder.finishedGroups[0]->finalResults.empty());
    QVERIFY(server.isRunning());
    server.stop();
}

void tst_ServerRun::stopEndsTheToolForGood()
{
    const quint16 port = TestSupport::freeTcpPort();
    ServerRun server;
    server.port = port;
    server.run();
    QVERIFY(TestSupport::waitUntilListening(port));
    const qint64 pid = server.processId();

    server.stop();
    // Checked with no wait: the server counts as stopped as soon as stop returns, though the
    // process itself may take a while to end. That is why the id was saved before.
    QVERIFY(!server.isRunning());
    QCOMPARE(server.processId(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(pid), 5000);
    // iperf3 under the tool has gone as well.
    QVERIFY(TestSupport::waitUntilNotListening(port));
    // Longer than the first relaunch wait of about half a second, so an unwanted relaunch would
    // have shown up by now.
    QTest::qWait(1500);
    QVERIFY(!server.isRunning());
    QVERIFY(!TestSupport::isListening(port));

    // A stopped server starts again on request.
    server.run();
    QVERIFY(TestSupport::waitUntilListening(port));
    QVERIFY(server.processId() > 0 && server.processId() != pid);
}

void tst_ServerRun::argumentsReachTheTool()
{
    // The script prints its first words without a line end, so all arguments land on one line that
    // the server passes on as an error. The brackets show where each word begins and ends. With
    // exec, sleep takes over the shell's process id, so stopping that process leaves no child
    // behind.
    AppSupport::setToolPath(writeScript(dir, QStringLiteral("echo-arguments"),
        "printf 'listener for connections: Address already:'\nfor word; do printf ' [%s]' \"$word\"; done\n"
        "echo\nexec sleep 30\n"));
    Recorder recorder;
    ServerRun server;
    server.delegate = &recorder;
    server.port = 5201;
    server.run();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.errors.size(), 1, 5000);
    // The port is its own word, apart from its option. Nothing binds it, because the script only
    // prints.
    QCOMPARE(recorder.errors.first(),
        QStringLiteral("listener for connections: Address already: [./iperf3] [-s] [-p] [5201]"));
    const qint64 pid = server.processId();
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(pid), 5000);
}

void tst_ServerRun::toolThatIgnoresTerminationIsKilled()
{
    // An ignored signal stays ignored across exec, so sleep ignores the termination request as the
    // shell did.
    AppSupport::setToolPath(writeScript(dir, QStringLiteral("stubborn"), "trap '' TERM\necho ready\nexec sleep 30\n"));
    ServerRun server;
    server.port = 5201;
    server.run();
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 5000);
    const qint64 pid = server.processId();
    // Gives the shell time to reach its trap; before that, the signal would end it at once.
    QTest::qWait(200);

    QElapsedTimer clock;
    clock.start();
    server.stop();
    QTest::qWait(500);
    // Still alive half a second after the stop, so the server asks first and does not kill
    // straight away.
    QVERIFY(TestSupport::processAlive(pid));
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(pid), 5000);
    // With the check above, this puts the forced end between 0.5 and 4 seconds after the stop.
    QVERIFY(clock.elapsed() < 4000);
}

void tst_ServerRun::quickExitsAreRelaunchedWithGrowingWaitsUntilStop()
{
    const QString launches = dir.filePath(QStringLiteral("launches"));
    // Each launch appends one line with its time and fails at once, so the file's lines count the
    // launches.
    AppSupport::setToolPath(
        writeScript(dir, QStringLiteral("quick-exit"), "date +%s.%N >> '" + launches.toUtf8() + "'\nexit 1\n"));
    // Reads the file afresh at each call. A missing file gives an empty list, and the empty piece
    // after the last line end is skipped.
    auto launchTimes = [&] {
        QList<double> times;
        QFile file(launches);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    times << line.toDouble();
        return times;
    };

    ServerRun server;
    server.port = 5201;
    server.run();
    // Launches at about 0, 0.5 and 1.5 s; the next would come at 3.5 s.
    QTest::qWait(2300);
    server.stop();
    const QList<double> times = launchTimes();
    // The range leaves room for a slow or fast machine. The lower bound also guards the indexing
    // below, since a failed check leaves the function.
    QVERIFY2(times.size() >= 2 && times.size() <= 4, qPrintable(QString::number(times.size())));
    // Slightly less than the nominal 0.5 seconds, as the time is taken by the script and not by
    // the server.
    QVERIFY2(times[1] - times[0] >= 0.45, qPrintable(QString::number(times[1] - times[0])));
    if (times.size() >= 3)
        QVERIFY2(times[2] - times[1] >= 0.95, qPrintable(QString::number(times[2] - times[1])));

    // The relaunch that was pending at the stop never comes.
    QTest::qWait(1700);
    // The stop came at about 2.3 s and the wait ends at about 4 s, past the 3.5 s at which the
    // next launch was due.
    QCOMPARE(launchTimes().size(), times.size());
    QVERIFY(!server.isRunning());
}

void tst_ServerRun::quickFailuresGiveUpWithTheToolsReason_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("reason"); // how the reason begins
    // The port is above 65535, so the column is wider than a 16-bit port type.
    QTest::addRow("a port iperf3 refuses") << QStringLiteral(LUMETRA_TOOL_PATH) << qint64(70000)
                                           << QStringLiteral("iperf3: parameter error - port number must be between 1 "
                                                             "and 65535 inclusive");
    // Here no process starts at all. The expected text stops at the colon because the system's own
    // wording follows it.
    QTest::addRow("no tool") << QStringLiteral("/nonexistent/mac-native-iperf") << qint64(5201)
                             << QStringLiteral(
                                    "unable to start the measurement tool \"/nonexistent/mac-native-iperf\": ");
}

// Five quick failures in a row: four relaunches after growing waits, each with the
// tool's reason, then the server stops and reports that reason once. A run afterwards
// starts afresh.
void tst_ServerRun::quickFailuresGiveUpWithTheToolsReason()
{
    QFETCH(QString, tool);
    QFETCH(qint64, port);
    QFETCH(QString, reason);
    AppSupport::setToolPath(tool);
    Recorder recorder;
    ServerRun server;
    server.delegate = &recorder;
    server.port = port;
    server.run();

    // The limit must cover five launches and the four growing waits between them.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.errors.size(), 1, 15000);
    QVERIFY2(recorder.errors.first().startsWith(reason), qPrintable(recorder.errors.first()));
    QCOMPARE(recorder.relaunchReasons.size(), ServerRun::maxQuickFailures - 1);
    for (const QString& said : std::as_const(recorder.relaunchReasons))
        QCOMPARE(said, recorder.errors.first());
    // The server has set this itself; the test has not called stop yet.
    QVERIFY(server.hasCancelled);
    // Outlasts the longest relaunch wait, so a launch still pending would have been reported by
    // the checks below.
    QTest::qWait(ServerRun::maxRelaunchDelayMs + 500);
    QCOMPARE(recorder.errors.size(), 1);
    QCOMPARE(recorder.relaunchReasons.size(), ServerRun::maxQuickFailures - 1);
    QVERIFY(!server.isRunning());

    AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    server.port = TestSupport::freeTcpPort();
    // The same object is used again, so run must clear the cancelled state that giving up has
    // left.
    server.run();
    QVERIFY(TestSupport::waitUntilListening(quint16(server.port)));
    // None of the failed launches got as far as listening, so this is the first entry.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.listening.size(), 1, 5000);
    server.stop();
}

// Defines main with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_ServerRun)
#include "tst_ServerRun.moc"
