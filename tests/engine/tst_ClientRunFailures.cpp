// Client runs of the real tool against a real iperf3 server on 127.0.0.1 that break
// mid-test: the tool or its iperf3 dies, the server dies or stops answering. Each run
// ends with exactly one failure that says what happened, and never finishes.
#include <signal.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include "AppSupport.h"
#include "ClientRun.h"
#include "Iperf3TestServer.h"

namespace {

struct Recorder : ClientRunDelegate {
    QElapsedTimer clock;
    std::vector<ResultRecordPtr> intervals;
    qint64 lastIntervalAt = -1; // ms on the clock
    QStringList failures;
    qint64 failedAt = -1;
    int finishedCount = 0;

    Recorder() { clock.start(); }
    void localAddressResolved(const QString&) override { }
    void runFinished(const ResultRecordPtr&) override { ++finishedCount; }
    void runFailed(const QString& message) override
    {
        failures << message;
        failedAt = clock.elapsed();
    }
    void recordParsed(const ResultRecordPtr& r) override
    {
        intervals.push_back(r);
        lastIntervalAt = clock.elapsed();
    }

    // A record that repeats the one before it (same span, same amount).
    QString repeated() const
    {
        for (size_t i = 1; i < intervals.size(); ++i) {
            const ResultRecord& a = *intervals[i - 1];
            const ResultRecord& b = *intervals[i];
            if (a.startTime == b.startTime && a.endTime == b.endTime && a.sentBytes == b.sentBytes)
                return b.startTime + u'-' + b.endTime;
        }
        return QString();
    }
};

void startTcpTest(ClientRun& test, Recorder& recorder, quint16 port, qint64 duration)
{
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = port;
    test.parameters.duration = duration;
    test.parameters.statsInterval = 1;
    test.parameters.bufferLength = 128;
    test.run();
}

}

class tst_ClientRunFailures : public QObject {
    Q_OBJECT
private slots:
    void init() { AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH)); }
    void toolEndsMidTest_data();
    void toolEndsMidTest();
    void serverEndsMidTest_data();
    void serverEndsMidTest();
    void stalledServerStopsTheTest();
    void userStopReportsNothing();
};

void tst_ClientRunFailures::toolEndsMidTest_data()
{
    QTest::addColumn<bool>("signalIperf3"); // else the tool itself
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("failure");

    QTest::addRow("the tool killed") << false << int(SIGKILL)
                                     << QStringLiteral("The measurement tool ended unexpectedly (killed by signal 9)");
    QTest::addRow("the tool's iperf3 killed")
        << true << int(SIGKILL)
        << QStringLiteral("The measurement tool ended unexpectedly (iperf3 killed by signal 9)");
    // The tool forwards the signal; iperf3 says why it stopped, which says more.
    QTest::addRow("the tool terminated from outside")
        << false << int(SIGTERM) << QStringLiteral("iperf3: interrupt - the client has terminated");
}

void tst_ClientRunFailures::toolEndsMidTest()
{
    QFETCH(bool, signalIperf3);
    QFETCH(int, signalNumber);
    QFETCH(QString, failure);

    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));
    Recorder recorder;
    ClientRun test;
    startTcpTest(test, recorder, iperf.port(), 30);
    const qint64 toolPid = test.processId();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.intervals.size() >= 2, 10000);

    qint64 target = toolPid;
    if (signalIperf3) {
        const QList<qint64> children = TestSupport::childProcessIds(toolPid);
        QCOMPARE(children.size(), 1);
        target = children.first();
        QVERIFY2(TestSupport::processArguments(target).value(0) == QLatin1String("iperf3"),
            qPrintable(TestSupport::processArguments(target).join(u' ')));
    }
    QCOMPARE(::kill(pid_t(target), signalNumber), 0);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.failures.size(), 1, 5000);
    QCOMPARE(recorder.failures.first(), failure);
    QTRY_COMPARE_WITH_TIMEOUT(test.processId(), 0, 5000);
    QTest::qWait(200);
    QCOMPARE(recorder.failures.size(), 1);
    QCOMPARE(recorder.finishedCount, 0);
}

void tst_ClientRunFailures::serverEndsMidTest_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("failure"); // a pattern

    // Terminated, the server tells the client, whose iperf3 writes summaries short of the
    // duration (the receiver's with 0 bytes) before its failure line; on a busy machine the
    // client may write into the data connection the server just closed before it reads that,
    // and the kernel reports that write as a reset or, once the reset is taken, a broken pipe.
    QTest::addRow("server terminated") << int(SIGTERM)
                                       << QStringLiteral(
                                              "^iperf3: error - (the server has terminated|unable to "
                                              "write to stream socket: (Connection reset by peer|Broken pipe))$");
    // Killed, it tells nothing: iperf3 finds the control or the data connection gone,
    // whichever it uses first.
    QTest::addRow("server killed")
        << int(SIGKILL)
        << QStringLiteral("^iperf3: error - (control socket has closed unexpectedly|unable "
                          "to (write to|read from) stream socket: (Connection reset by peer|Broken pipe))$");
}

void tst_ClientRunFailures::serverEndsMidTest()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, failure);

    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));
    Recorder recorder;
    ClientRun test;
    startTcpTest(test, recorder, iperf.port(), 30);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.intervals.size() >= 2, 10000);
    QCOMPARE(::kill(pid_t(iperf.pid()), signalNumber), 0);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.failures.size(), 1, 10000);
    QVERIFY2(
        QRegularExpression(failure).match(recorder.failures.first()).hasMatch(), qPrintable(recorder.failures.first()));
    QTRY_COMPARE_WITH_TIMEOUT(test.processId(), 0, 5000);
    QCOMPARE(recorder.finishedCount, 0);
    QCOMPARE(recorder.failures.size(), 1);
    QVERIFY2(recorder.repeated().isEmpty(), qPrintable(recorder.repeated()));
}

void tst_ClientRunFailures::stalledServerStopsTheTest()
{
    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));
    Recorder recorder;
    ClientRun test;
    // Long enough that the server stops well before the test's end, also where a loaded
    // machine brings the first interval seconds late.
    const qint64 duration = 8;
    startTcpTest(test, recorder, iperf.port(), duration);
    // Interval 1: the bound is max(2 x 1 + 5, 10) = 10 s.
    QCOMPARE(test.stallSeconds(), 10);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.intervals.empty(), 10000);
    const qint64 toolPid = test.processId();
    QCOMPARE(::kill(pid_t(iperf.pid()), SIGSTOP), 0);
    // Also when a check below fails: a stopped server would hold up its own shutdown.
    const auto resume = qScopeGuard([&iperf] { ::kill(pid_t(iperf.pid()), SIGCONT); });
    QVERIFY2(recorder.finishedCount == 0 && recorder.intervals.size() < std::size_t(duration),
        qPrintable(QStringLiteral("the server stopped after %1 intervals").arg(recorder.intervals.size())));

    // iperf3 goes on writing empty intervals until the end of the test, then waits for
    // the server's results: the bound counts from the last interval.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.failures.size(), 1, 30000);
    QCOMPARE(
        recorder.failures.first(), QStringLiteral("No results from the server for 10 seconds; the test was stopped."));
    const qint64 silence = recorder.failedAt - recorder.lastIntervalAt;
    QVERIFY2(silence >= 9990 && silence < 11000, qPrintable(QString::number(silence)));
    QVERIFY(test.hasCancelled);
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(toolPid), 5000);
    QCOMPARE(recorder.finishedCount, 0);
    QCOMPARE(recorder.failures.size(), 1);
}

void tst_ClientRunFailures::userStopReportsNothing()
{
    // The stopped tool ends without a result and its iperf3 says it was interrupted:
    // neither is news to the user who stopped it.
    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));
    Recorder recorder;
    ClientRun test;
    startTcpTest(test, recorder, iperf.port(), 30);
    const qint64 toolPid = test.processId();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.intervals.empty(), 10000);
    test.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(toolPid), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(test.processId(), 0, 5000);
    QTest::qWait(300);
    QCOMPARE(recorder.failures, QStringList());
    QCOMPARE(recorder.finishedCount, 0);
}

QTEST_GUILESS_MAIN(tst_ClientRunFailures)
#include "tst_ClientRunFailures.moc"
