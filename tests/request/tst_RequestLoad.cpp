// Several streams and both directions at once through the client's request, against a
// stock iperf3 server on 127.0.0.1 that writes its own JSON report: one record per
// interval (and direction) whose summaries are the server's sums within 0.5%, stored in
// the history with the test's streams and each record's direction.

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "HistoryStore.h"
#include "Iperf3TestServer.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"
#include "TestRequest.h"

namespace {

class Ends : public TestObserver {
public:
    void testStarted(const TestController&) override { }
    void recordAdded(const TestController&, const ResultRecordPtr& record) override
    {
        if (!record->summary)
            intervals.push_back(record);
    }
    void testEnded(const TestController&, const TestEnd& end) override
    {
        outcome = end.outcome;
        summaries = end.summaries;
        ended = true;
    }
    std::vector<ResultRecordPtr> intervals;
    std::vector<ResultRecordPtr> summaries;
    TestEnd::Outcome outcome = TestEnd::Outcome::failed;
    bool ended = false;
};

// Within 0.5% of the stock peer's figure.
QString farFrom(const char* what, double ours, double theirs)
{
    if (theirs > 0 && qAbs(ours - theirs) <= theirs * 0.005)
        return {};
    return QStringLiteral("%1: %2, the server's own %3").arg(QLatin1String(what)).arg(ours, 0, 'f').arg(theirs, 0, 'f');
}

}

class tst_RequestLoad : public QObject {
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

    void sumsAreTheStockServersOwn_data()
    {
        QTest::addColumn<QString>("protocol"); // "0" TCP, "1" UDP
        QTest::addColumn<QString>("direction"); // the form's: 0, 1 (-R), 2 (--bidir)
        QTest::addColumn<int>("streams");
        // The server's sum of each summary, in the order of the summaries: what it
        // received of the client's data, or what it sent.
        QTest::addColumn<QStringList>("serverSums");
        QTest::addRow("TCP on 4 streams")
            << QStringLiteral("0") << QStringLiteral("0") << 4 << QStringList { QStringLiteral("sum_received") };
        QTest::addRow("UDP on 4 streams")
            << QStringLiteral("1") << QStringLiteral("0") << 4 << QStringList { QStringLiteral("sum_received") };
        QTest::addRow("TCP on 4 streams, the server sends")
            << QStringLiteral("0") << QStringLiteral("1") << 4 << QStringList { QStringLiteral("sum_sent") };
        QTest::addRow("TCP both ways") << QStringLiteral("0") << QStringLiteral("2") << 1
                                       << QStringList { QStringLiteral("sum_received"),
                                              QStringLiteral("sum_sent_bidir_reverse") };
        QTest::addRow("UDP both ways") << QStringLiteral("1") << QStringLiteral("2") << 1
                                       << QStringList { QStringLiteral("sum_received"),
                                              QStringLiteral("sum_sent_bidir_reverse") };
        QTest::addRow("TCP both ways on 2 streams each")
            << QStringLiteral("0") << QStringLiteral("2") << 2
            << QStringList { QStringLiteral("sum_received"), QStringLiteral("sum_sent_bidir_reverse") };
    }
    void sumsAreTheStockServersOwn()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, direction);
        QFETCH(int, streams);
        QFETCH(QStringList, serverSums);
        const bool bothWays = direction == QLatin1String("2");
        const int duration = 3;

        TestSupport::Iperf3TestServer server;
        QVERIFY2(server.start(0, { QStringLiteral("-J") }), qPrintable(server.errorString()));
        const QString storePath
            = home.filePath(QStringLiteral("history-%1.sqlite").arg(QString::fromUtf8(QTest::currentDataTag())));
        HistoryStore store(storePath);
        TestHistoryRecorder recorder(store);
        TestRequest request;
        const QVariantMap form { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1") },
            { QStringLiteral("clientToServerPort"), QString::number(server.port()) },
            { QStringLiteral("testDuration"), QString::number(duration) },
            { QStringLiteral("statsInterval"), QStringLiteral("1") },
            { QStringLiteral("transfer_Direction"), direction }, { QStringLiteral("testType"), protocol },
            { QStringLiteral("bandwidthformat"), QStringLiteral("0") },
            // A summary of this side is what arrived; the server's own figure of what it
            // sent holds the data still in the sockets' buffers when the test ended, up to
            // several MB a stream at full speed on loopback (about 1% of a 3 s test). At a
            // set rate per stream nothing waits in them.
            { QStringLiteral("sendBandwidth"),
                protocol == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("300") },
            { QStringLiteral("bufferLength"), QString() },
            { QStringLiteral("parallelStreams"), QString::number(streams) } };
        for (auto it = form.cbegin(); it != form.cend(); ++it)
            request.setValue(it.key(), it.value());
        Ends ends;
        request.addObserver(&recorder);
        request.addObserver(&ends);
        QVERIFY(!request.validate());
        const TestRequest::Creation creation = request.createTest();
        QVERIFY(!creation.refusal);
        request.start(creation.test);
        QTRY_VERIFY_WITH_TIMEOUT(ends.ended, 30000);
        QCOMPARE(ends.outcome, TestEnd::Outcome::finished);

        // The stock server's report of the same run.
        QByteArray report;
        QJsonObject end;
        QTRY_VERIFY_WITH_TIMEOUT(
            (report += server.output(),
                end = QJsonDocument::fromJson(report).object().value(QStringLiteral("end")).toObject(), !end.isEmpty()),
            10000);

        // One summary per direction, each what arrived that way, and the server's own sums.
        QCOMPARE(ends.summaries.size(), std::size_t(serverSums.size()));
        const RecordDirection ways[]
            = { bothWays ? RecordDirection::clientToServer : RecordDirection::none, RecordDirection::serverToClient };
        for (qsizetype i = 0; i < serverSums.size(); ++i) {
            const ResultRecord& summary = *ends.summaries[std::size_t(i)];
            const QJsonObject sum = end.value(serverSums.at(i)).toObject();
            QCOMPARE(summary.direction, ways[i]);
            QCOMPARE(summary.typeName, QStringLiteral("receiver"));
            QCOMPARE(
                farFrom("bytes", double(summary.sentBytes), sum.value(QStringLiteral("bytes")).toDouble()), QString());
            QCOMPARE(
                farFrom("rate", double(summary.sentBandwidth), sum.value(QStringLiteral("bits_per_second")).toDouble()),
                QString());

            // Each interval is the whole test's, once: together they make about the summary
            // (a sender's intervals, what it sent, need not be what arrived to the byte).
            double bytes = 0;
            int count = 0;
            for (const ResultRecordPtr& interval : ends.intervals) {
                if (interval->direction != summary.direction)
                    continue;
                bytes += double(interval->sentBytes);
                ++count;
            }
            QVERIFY2(count >= duration - 1 && count <= duration + 1, qPrintable(QString::number(count)));
            QVERIFY2(qAbs(bytes - double(summary.sentBytes)) < double(summary.sentBytes) * 0.1,
                qPrintable(QStringLiteral("intervals %1, summary %2").arg(bytes).arg(summary.sentBytes)));
        }

        // Stored as shown: the test's streams and direction, the records with theirs.
        QVERIFY(store.flush(10000));
        const std::vector<HistoryTest> stored = store.listTests();
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored.front().parameters.streams, qint64(streams));
        QCOMPARE(stored.front().parameters.bothWays, bothWays);
        const QString role = direction == QLatin1String("1") ? QStringLiteral("receiver") : QStringLiteral("sender");
        QCOMPARE(stored.front().role, bothWays ? HistoryStore::bothRolesName() : role);
        const std::vector<ResultRecord> storedSummaries = store.summaries(stored.front().id);
        QCOMPARE(storedSummaries.size(), ends.summaries.size());
        for (std::size_t i = 0; i < storedSummaries.size(); ++i) {
            QCOMPARE(storedSummaries[i].direction, ends.summaries[i]->direction);
            QCOMPARE(storedSummaries[i].sentBytes, ends.summaries[i]->sentBytes);
        }
        const std::vector<ResultRecord> storedIntervals = store.intervals(stored.front().id);
        QCOMPARE(storedIntervals.size(), ends.intervals.size());
        for (std::size_t i = 0; i < storedIntervals.size(); ++i)
            QCOMPARE(storedIntervals[i].direction, ends.intervals[i]->direction);
    }
};

QTEST_GUILESS_MAIN(tst_RequestLoad)
#include "tst_RequestLoad.moc"
