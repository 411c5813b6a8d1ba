// Client runs of the real tool against a real iperf3 server on 127.0.0.1, and of small
// stand-in tools for silence, start failures and output that arrives in pieces.
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "ClientRun.h"
#include "Iperf3TestServer.h"
#include "IperfSpans.h"

namespace {

// Gives a record as one line, for failure messages and for exact comparison: start, end, bytes,
// bandwidth, format, jitter and losses, as in "0.00|1.00|1000|2000|0|0.5 µs|0/8 (0%)". The amounts
// keep six significant digits, so 1234567 would read 1.23457e+06: compare whole lines only where
// the numbers are small.
QString describe(const ResultRecord& r)
{
    return QStringList { r.startTime, r.endTime, QString::number(double(r.sentBytes), 'g', 6),
        QString::number(double(r.sentBandwidth), 'g', 6), QString::number(r.bandwidthformat), r.jitter,
        r.lostTotalDataGrams }
        .join(u'|');
}

// Keeps what a run reports, in order of arrival, for the checks that follow. The tests declare it
// before the ClientRun that points to it, so that it is destroyed after the run and the delegate
// pointer stays valid for the run's whole life.
struct Recorder : ClientRunDelegate {
    QElapsedTimer clock;
    qint64 localAddressAt = -1; // ms after the recorder was made
    QStringList localAddresses;
    std::vector<ResultRecordPtr> intervals;
    QStringList failures;
    int finishedCount = 0;
    ResultRecordPtr finished;

    Recorder() { clock.start(); }
    void localAddressResolved(const QString& address) override
    {
        localAddresses << address;
        // Only the first report sets the time; a repeated one would still show in localAddresses,
        // which the tests compare as a whole list.
        if (localAddressAt < 0)
            localAddressAt = clock.elapsed();
    }
    void runFinished(const ResultRecordPtr& r) override
    {
        ++finishedCount;
        finished = r;
    }
    void runFailed(const QString& message) override { failures << message; }
    // The summary arrives here as well as in runFinished, so after a finished test the last entry
    // is the summary and not an interval.
    void recordParsed(const ResultRecordPtr& r) override { intervals.push_back(r); }

    QStringList spans() const
    {
        QStringList list;
        for (const auto& r : intervals)
            list << r->startTime + u'-' + r->endTime;
        return list;
    }
};

/// The intervals as given, then the summary from 0.00 to the duration.
bool spansAre(const QStringList& spans, const QStringList& intervals, int duration)
{
    // Only the part after the dash is taken from the expected intervals: "1.00-2.00" gives 2.0.
    QList<double> ends;
    for (const QString& interval : intervals)
        ends << interval.section(u'-', 1).toDouble();
    // The summary starts at 0.00 again, so it cannot be checked as part of the chain. With
    // 0.00-1.00, 1.00-2.00 and 0.00-2.00, the first two are held against the ends 1 and 2, the
    // last against 2 alone. The test for an empty list must come first, because first(-1) and
    // last() are not allowed on one.
    return !spans.isEmpty() && TestSupport::spansFollowOn(spans.first(spans.size() - 1), ends)
        && TestSupport::spansFollowOn({ spans.last() }, { double(duration) });
}

QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}

class tst_ClientRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void tcpTestDeliversIntervalsAndFinish();
    void udpReverseTestCarriesJitterAndLoss();
    void longIntervalTestConnectsAtOnce();
    void refusedConnectionFails();
    void silenceAndStartFailures();
    void argumentsReachTheToolUnchanged();
    void linesSplitAcrossReadsArriveWhole();
    void unfinishedErrorLineReportsTheErrorOutput();

private:
    // One folder for all the test functions, removed with the test object; scripts and markers
    // therefore have names of their own.
    QTemporaryDir dir;
};

void tst_ClientRun::init()
{
    QVERIFY(dir.isValid());
    AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
}

void tst_ClientRun::tcpTestDeliversIntervalsAndFinish()
{
    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));

    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = iperf.port();
    test.parameters.duration = 2;
    test.parameters.statsInterval = 1;
    test.parameters.bufferLength = 128;
    test.run();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.finishedCount, 1, 15000);
    QVERIFY2(recorder.failures.isEmpty(), qPrintable(recorder.failures.join(u'\n')));
    QCOMPARE(recorder.localAddresses, QStringList { QStringLiteral("127.0.0.1") });
    // Two intervals, then the receiver's summary, which ends the test. iperf3 ends the
    // summary where its own clock ended the test: 2.00, or a few hundredths later on a
    // loaded machine.
    QVERIFY2(spansAre(recorder.spans(), { QStringLiteral("0.00-1.00"), QStringLiteral("1.00-2.00") }, 2),
        qPrintable(recorder.spans().join(u' ')));
    // The same record object, not just an equal one: the pointers are compared.
    QCOMPARE(recorder.finished, recorder.intervals.back());
    for (const auto& r : recorder.intervals) {
        QVERIFY2(r->sentBytes > 0 && r->sentBandwidth > 0, qPrintable(describe(*r)));
        QCOMPARE(r->bandwidthformat, 0);
        QVERIFY(r->jitter.isEmpty());
    }
    QVERIFY(test.hasTestFinished);
    // The finish is reported from the summary, which the tool writes before it exits, so the
    // process may still be there for a moment.
    QTRY_COMPARE_WITH_TIMEOUT(test.processId(), 0, 5000);
}

void tst_ClientRun::udpReverseTestCarriesJitterAndLoss()
{
    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));

    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = iperf.port();
    test.parameters.duration = 2;
    test.parameters.statsInterval = 1;
    test.parameters.testType = 1;
    test.parameters.reverse = 1;
    test.parameters.bufferLength = 8;
    test.parameters.sendBandwidth = 500;
    test.parameters.bandwidthFormat = 1;
    test.run();
    // The first four arguments, "./iperf3", "-c", the address and "-p" with the port, are skipped
    // since the port is chosen at run time. Of the rest, reverse gives -R, test type 1 gives -u,
    // and 500 with format 1 gives -b500K. The buffer length adds no argument.
    QCOMPARE(test.iperfOptions().mid(4),
        (QStringList { QStringLiteral("-R"), QStringLiteral("-u"), QStringLiteral("-b500K"), QStringLiteral("-t2"),
            QStringLiteral("-i1") }));

    QTRY_COMPARE_WITH_TIMEOUT(recorder.finishedCount, 1, 15000);
    QVERIFY2(recorder.failures.isEmpty(), qPrintable(recorder.failures.join(u'\n')));
    QVERIFY2(spansAre(recorder.spans(), { QStringLiteral("0.00-1.00"), QStringLiteral("1.00-2.00") }, 2),
        qPrintable(recorder.spans().join(u' ')));
    const QRegularExpression jitter(QStringLiteral("^\\d+\\.\\d+ ms$"));
    // The percentage may be written with an exponent, so the pattern takes e, + and - besides
    // digits and the point: "0/8 (0%)" and "3/4000 (7.5e-02%)" both match.
    const QRegularExpression lost(QStringLiteral("^\\d+/\\d+ \\([\\d.e+-]+%\\)$"));
    for (const auto& r : recorder.intervals) {
        QVERIFY2(jitter.match(r->jitter).hasMatch(), qPrintable(describe(*r)));
        QVERIFY2(lost.match(r->lostTotalDataGrams).hasMatch(), qPrintable(describe(*r)));
        QCOMPARE(r->bandwidthformat, 1);
        QVERIFY(r->sentBytes > 0);
    }
    // 500 Kbit/s was asked for: the receiver's rate is near it.
    QVERIFY2(recorder.finished->sentBandwidth > 400000 && recorder.finished->sentBandwidth < 600000,
        qPrintable(describe(*recorder.finished)));
}

void tst_ClientRun::longIntervalTestConnectsAtOnce()
{
    // With one report every 10 s, the lines before the first (the connection line) must
    // not wait for it: the 5 s watchdog would end a healthy test.
    TestSupport::Iperf3TestServer iperf;
    QVERIFY2(iperf.start(), qPrintable(iperf.errorString()));

    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = iperf.port();
    // 12 is not a multiple of 10, so the last interval is a short one, 10.00-12.00, and the
    // summary follows it.
    test.parameters.duration = 12;
    test.parameters.statsInterval = 10;
    test.parameters.bufferLength = 128;
    recorder.clock.restart();
    test.run();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.localAddresses.size(), 1, 2000);
    // The time was taken inside the callback, so the polling of the wait above does not add to it.
    QVERIFY2(recorder.localAddressAt < 500, qPrintable(QString::number(recorder.localAddressAt)));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finishedCount, 1, 25000);
    QVERIFY2(recorder.failures.isEmpty(), qPrintable(recorder.failures.join(u'\n')));
    QVERIFY2(spansAre(recorder.spans(), { QStringLiteral("0.00-10.00"), QStringLiteral("10.00-12.00") }, 12),
        qPrintable(recorder.spans().join(u' ')));
    QCOMPARE(recorder.finished, recorder.intervals.back());
    QVERIFY(recorder.finished->sentBytes > 0);
}

void tst_ClientRun::refusedConnectionFails()
{
    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = TestSupport::freeTcpPort();
    test.parameters.duration = 1;
    test.parameters.statsInterval = 1;
    test.run();

    // Waiting for the process to end, rather than for the first failure, lets the list below show
    // a second report if there were one.
    QTRY_COMPARE_WITH_TIMEOUT(test.processId(), 0, 10000);
    QCOMPARE(recorder.failures,
        QStringList { QStringLiteral("iperf3: error - unable to connect to server: Connection refused") });
    QCOMPARE(recorder.finishedCount, 0);
    QVERIFY(recorder.intervals.empty());
}

void tst_ClientRun::silenceAndStartFailures()
{
    // Three runs side by side, so that the five seconds of silence are waited for once.
    const QString silent = writeScript(dir, QStringLiteral("silent-tool"), "exec sleep 30\n");
    // The folder does not exist either, so the start itself fails.
    const QString missing = dir.filePath(QStringLiteral("no-such-dir/mac-native-iperf"));
    // This file exists and holds a valid script, but is created without execute permission. The
    // inner block closes it before it is used.
    const QString notExecutable = dir.filePath(QStringLiteral("not-executable"));
    {
        QFile file(notExecutable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho never\n");
    }

    // The path is set right before each run because the three runs share it; each must take it up
    // in run(), before the next call changes it.
    auto start = [](ClientRun& test, Recorder& recorder, const QString& tool) {
        AppSupport::setToolPath(tool);
        test.delegate = &recorder;
        test.parameters.address = QStringLiteral("127.0.0.1");
        test.parameters.port = 9;
        test.parameters.duration = 2;
        test.parameters.statsInterval = 1;
        test.run();
    };
    QElapsedTimer clock;
    clock.start();
    Recorder silentRecorder, missingRecorder, notExecutableRecorder;
    ClientRun silentTest, missingTest, notExecutableTest;
    start(silentTest, silentRecorder, silent);
    // Read now, because processId() goes back to 0 once the process has ended and the check that
    // it is gone needs the number.
    const qint64 silentPid = silentTest.processId();
    QVERIFY(silentPid > 0);
    start(missingTest, missingRecorder, missing);
    start(notExecutableTest, notExecutableRecorder, notExecutable);

    QTRY_COMPARE_WITH_TIMEOUT(missingRecorder.failures.size(), 1, 2000);
    QVERIFY2(
        missingRecorder.failures.first().contains(u'"' + missing + u'"'), qPrintable(missingRecorder.failures.first()));
    QTRY_COMPARE_WITH_TIMEOUT(notExecutableRecorder.failures.size(), 1, 2000);
    QVERIFY2(notExecutableRecorder.failures.first().contains(u'"' + notExecutable + u'"'),
        qPrintable(notExecutableRecorder.failures.first()));
    // Both start failures came well before the five seconds were over, so it was not the watchdog
    // that reported them.
    QVERIFY(clock.elapsed() < 4000);

    QTRY_COMPARE_WITH_TIMEOUT(silentRecorder.failures.size(), 1, 8000);
    // The clock started before the run did, so only a timer firing slightly early could give less
    // than 5000; 100 ms are allowed for that.
    QVERIFY2(clock.elapsed() >= 4900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(silentRecorder.failures.first(), QStringLiteral("Connection timedout, no Response received from server."));
    QVERIFY(silentTest.hasCancelled);
    // The script would sleep for 30 s, far longer than all the waits here together, so its end
    // shows that the run stopped it. Its exec makes the sleep take over the shell's process, so
    // this one id covers both.
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(silentPid), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(silentTest.processId(), 0, 5000);

    // The failed starts report once: no time-out follows them.
    QTest::qWait(300);
    QCOMPARE(missingRecorder.failures.size(), 1);
    QCOMPARE(notExecutableRecorder.failures.size(), 1);
    QCOMPARE(silentRecorder.failures.size(), 1);
    for (const Recorder* r : { &silentRecorder, &missingRecorder, &notExecutableRecorder })
        QCOMPARE(r->finishedCount, 0);
}

void tst_ClientRun::argumentsReachTheToolUnchanged()
{
    const QString marker = dir.filePath(QStringLiteral("shell-ran"));
    AppSupport::setToolPath(writeScript(dir, QStringLiteral("echo-arguments"),
        "printf 'iperf3: error - arguments:'\nfor word; do printf ' [%s]' \"$word\"; done\necho\n"));

    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address
        = QStringLiteral("127.0.0.1; touch ") + marker + QStringLiteral(" $(touch ") + marker + u')';
    test.parameters.port = 5201;
    test.parameters.duration = 3;
    test.parameters.statsInterval = 1;
    test.parameters.bufferLength = 128;
    test.run();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.failures.size(), 1, 5000);
    QCOMPARE(recorder.failures.first(),
        QStringLiteral("iperf3: error - arguments: [./iperf3] [-c] [") + test.parameters.address
            + QStringLiteral("] [-p5201] [-t3] [-i1]"));
    QVERIFY(!QFile::exists(marker));
}

// The pauses make the pieces arrive in separate reads. The bytes \302 and \265 are "µ" in UTF-8
// only when taken together, so the run has to join the bytes up to the line end before decoding
// them. \377 and \376 never occur in UTF-8. The doubled backslashes leave the escapes to the
// shell's printf, which also turns %% into %.
void tst_ClientRun::linesSplitAcrossReadsArriveWhole()
{
    // An interval line in three writes, one of them ending inside the two bytes of "µ",
    // then an undecodable line, and a summary in two writes.
    AppSupport::setToolPath(writeScript(dir, QStringLiteral("piecewise"),
        "printf 'RESULT_$#0.00-1.0'\nsleep 0.3\n"
        "printf '0 sec$#1000$#2000$#0.5 \\302'\nsleep 0.3\n"
        "printf '\\265s$#0/8 (0%%)$#receiver\\n'\n"
        "printf '\\377\\376 not text\\n'\n"
        "printf 'Finished_$#0.00-2.00 sec$#2000$#4000$#0.1 ms$#0/16'\nsleep 0.3\n"
        "printf ' (0%%)$#receiver\\n'\n"
        "printf 'iperf Done.\\n'\n"));

    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = 5201;
    test.parameters.duration = 2;
    test.parameters.statsInterval = 1;
    test.parameters.testType = 1;
    test.parameters.reverse = 1;
    test.run();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.finishedCount, 1, 5000);
    QVERIFY(recorder.failures.isEmpty());
    // The interval and the summary: the undecodable line between them gave no record and, as
    // checked above, no failure, and did not stop the lines after it.
    QCOMPARE(recorder.intervals.size(), size_t(2));
    QCOMPARE(describe(*recorder.intervals[0]), QStringLiteral("0.00|1.00|1000|2000|0|0.5 µs|0/8 (0%)"));
    QCOMPARE(describe(*recorder.intervals[1]), QStringLiteral("0.00|2.00|2000|4000|0|0.1 ms|0/16 (0%)"));
    QCOMPARE(recorder.finished, recorder.intervals[1]);
}

// The error line on standard output has no line end when the tool exits, and it is not what gets
// reported. The failure is the text from standard error, with its newline kept.
void tst_ClientRun::unfinishedErrorLineReportsTheErrorOutput()
{
    AppSupport::setToolPath(writeScript(dir, QStringLiteral("unfinished-error"),
        "echo 'iperf3: out of words' >&2\nprintf 'iperf3: error - cut short'\nexit 1\n"));

    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = 5201;
    test.parameters.duration = 2;
    test.parameters.statsInterval = 1;
    test.run();

    // hasTestFinished is also set for a run that ends in failure, not only after runFinished.
    QTRY_VERIFY_WITH_TIMEOUT(test.hasTestFinished, 5000);
    QCOMPARE(recorder.failures, QStringList { QStringLiteral("iperf3: out of words\n") });
}

// Timers and process output need an event loop but no window, so a QCoreApplication is enough and
// the test runs without a display.
QTEST_GUILESS_MAIN(tst_ClientRun)
#include "tst_ClientRun.moc"
