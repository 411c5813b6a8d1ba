// A process that stores a test is killed with SIGKILL while its intervals come in: the
// next open finds the test "interrupted", with the reason and the intervals up to about a
// second before.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "HistoryFixtures.h"
#include "HistoryStore.h"

using namespace HistoryFixtures;

namespace {

constexpr int appendEveryMs = 20;

// The child: stores one test, an interval every appendEveryMs, and after each append
// prints how many it has handed to the store, until it is killed.
int storeUntilKilled(const QString& path)
{
    HistoryStore store(path);
    const qint64 id = store.beginClientTest(udpStart(QStringLiteral("killed")));
    std::printf("id %lld\n", static_cast<long long>(id));
    std::fflush(stdout);
    int appended = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ResultRecord r = clientInterval(appended);
        r.startTime = QString::number(appended);
        store.appendInterval(id, r);
        ++appended;
        std::printf("appended %d\n", appended);
        std::fflush(stdout);
    });
    timer.start(appendEveryMs);
    return QCoreApplication::exec();
}

}

class tst_HistoryCrash : public QObject {
    Q_OBJECT
private slots:
    void aKilledProcessLeavesAnInterruptedTestWithItsLastSecondLost()
    {
        const QString path = freshFolder(QStringLiteral("crash")) + u"/history.sqlite";
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--store-until-killed"), path });
        QVERIFY(child.waitForStarted());
        QByteArray output;
        // Let it store for about 2.5 seconds (several commits), then kill it mid-stream.
        QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("appended 125\n"), 30000);
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        output += child.readAllStandardOutput();

        const QList<QByteArray> lines = output.trimmed().split('\n');
        QVERIFY(lines.front().startsWith("id "));
        const qint64 id = lines.front().mid(3).toLongLong();
        const int handedOver = lines.back().mid(int(qstrlen("appended "))).toInt();
        QVERIFY(handedOver >= 125);

        HistoryStore store(path);
        const auto test = store.test(id);
        QVERIFY(test);
        QCOMPARE(test->outcome, HistoryOutcome::interrupted);
        // It says why it has no end.
        QCOMPARE(test->failureText, HistoryStore::interruptedReason());
        QCOMPARE(test->label, QStringLiteral("killed"));
        const auto intervals = store.intervals(id);
        const int stored = int(intervals.size());
        qInfo("%d of %d intervals stored", stored, handedOver);
        // At most a second of intervals is lost (one more may have been handed over after
        // the last line was printed).
        const int perSecond = 1000 / appendEveryMs;
        QVERIFY2(stored >= handedOver - perSecond && stored <= handedOver + 1,
            qPrintable(QStringLiteral("stored %1 of %2").arg(stored).arg(handedOver)));
        // What is there is the first `stored` intervals, in order, whole.
        for (int i = 0; i < stored; ++i) {
            QCOMPARE(intervals[std::size_t(i)].startTime, QString::number(i));
            QCOMPARE(intervals[std::size_t(i)].bssidField, clientInterval(i).bssidField);
        }
        // The list shows what it had.
        double sum = 0;
        for (const auto& r : intervals)
            sum += double(r.sentBandwidth);
        QVERIFY(test->summaryBandwidth);
        QVERIFY(qAbs(*test->summaryBandwidth - sum / stored) < 1e-6 * sum);
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--store-until-killed") == 0) {
        QCoreApplication app(argc, argv);
        return storeUntilKilled(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    tst_HistoryCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HistoryCrash.moc"
