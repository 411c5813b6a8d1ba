// Clients that leave the server tab's server hanging: one that vanishes mid-test without
// closing its connection (its link cut, then the process killed) and one that connects
// and sends nothing; and slow clients, which must not be taken for vanished ones. The tab
// runs on the default port in a network namespace of this test's own; the vanishing
// client runs on a second host joined by a veth pair. The tests go into a real store in
// the test's home: the vanished one as failed "Client vanished".

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "ServerHistoryChecks.h"
#include "ServerHistoryRecorder.h"
#include "ServerResultCell.h"
#include "ServerRun.h"
#include "ServerTab.h"
#include "ServerTestNetwork.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"

namespace {
constexpr quint16 defaultPort = 5201;

// A stock iperf3 client test from this host, of one second unless the options say
// otherwise; empty when it succeeded, else what the client said.
QString runLocalClient(const QStringList& options = { QStringLiteral("-t"), QStringLiteral("1") })
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&client, &QProcess::finished);
    client.start(QStringLiteral("iperf3"),
        QStringList {
            QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(defaultPort) }
            + options);
    if (!finished.wait(60000)) {
        client.kill();
        client.waitForFinished();
        return QStringLiteral("client did not finish");
    }
    return client.exitCode() == 0 ? QString() : QString::fromUtf8(client.readAll());
}

bool carriesData(const ResultRecordPtr& record) { return record && record->receivedBytes > 0; }
}

class tst_ServerTabVanishedClients : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    bool ownNetwork = false;
    std::unique_ptr<HistoryStore> store;

    std::optional<HistoryTest> storedTest(qint64 id)
    {
        store->flush(10000);
        return store->test(id);
    }

    // The server has let the vanished client go once a new tool listens on the port.
    bool waitUntilRestarted(ServerTab& tab, qint64 oldPid)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            const qint64 pid = tab.server()->processId();
            if (pid != 0 && pid != oldPid && TestSupport::isListening(defaultPort))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    void startTab(ServerTab& tab)
    {
        tab.serverPort()->setText(QString::number(defaultPort));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            tab.serverRunningLabel()->text(), QStringLiteral("Server running on 5201 port"), 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        InterfaceInventory::setInventoryForTesting({});
        ownNetwork = ServerTestNetwork::enterOwnNetwork();
        store = std::make_unique<HistoryStore>();
        TestHistoryRecorder::setProcessStore(store.get());
    }

    void cleanupTestCase()
    {
        TestHistoryRecorder::setProcessStore(nullptr);
        store.reset();
    }

    // The client is gone when its connections hear nothing more from it, also where the
    // server goes on sending (UDP, with -R: its intervals carry data to the end). Where
    // the tool's connections cannot be seen, iperf3's intervals without data tell.
    void vanishedClientFreesTheServer_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("role"); // the server's
        QTest::addColumn<qint64>("testType"); // -1: the stored records cannot tell
        QTest::addColumn<bool>("tableOnly");
        QTest::addRow("client sends") << QStringList() << QStringLiteral("receiver") << qint64(0) << false;
        QTest::addRow("server sends") << QStringList { QStringLiteral("-R") } << QStringLiteral("sender") << qint64(0)
                                      << false;
        QTest::addRow("UDP, client sends")
            << QStringList { QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("10M") }
            << QStringLiteral("receiver") << qint64(1) << false;
        // A UDP sender's intervals look like a TCP sender's, and no summary came.
        QTest::addRow("UDP, server sends")
            << QStringList { QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("10M"), QStringLiteral("-R") }
            << QStringLiteral("sender") << qint64(-1) << false;
        QTest::addRow("client sends, told by the intervals")
            << QStringList() << QStringLiteral("receiver") << qint64(0) << true;
    }
    void vanishedClientFreesTheServer()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, role);
        QFETCH(qint64, testType);
        QFETCH(bool, tableOnly);
        if (!ownNetwork)
            QSKIP("needs network namespaces (root)");
        ServerTestNetwork::ClientHost host;
        QVERIFY2(host.create(), qPrintable(host.errorString));
        ServerTab tab;
        startTab(tab);
        tab.server()->tableOnly = tableOnly;

        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("ip"),
            host.exec(QStringList { QStringLiteral("iperf3"), QStringLiteral("-c"),
                          ServerTestNetwork::ClientHost::serverAddress, QStringLiteral("-p"),
                          QString::number(defaultPort), QStringLiteral("-t"), QStringLiteral("60") }
                + options));
        QVERIFY(client.waitForStarted());
        // Two intervals with data: the test runs.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.serverTestResultsArray.empty()
                && std::count_if(tab.serverTestResultsArray.front()->intervalResults.begin(),
                       tab.serverTestResultsArray.front()->intervalResults.end(), carriesData)
                    >= 2,
            15000);
        const ServerTestRecordsPtr vanished = tab.serverTestResultsArray.front();
        const qint64 oldPid = tab.server()->processId();

        QVERIFY2(host.cutLink(), qPrintable(host.errorString));
        QElapsedTimer sinceCut;
        sinceCut.start();
        client.kill();
        QVERIFY(client.waitForFinished());

        QVERIFY(waitUntilRestarted(tab, oldPid));
        const qint64 freedAfterMs = sinceCut.elapsed();
        qInfo("server free again %lld ms after the client's link was cut", freedAfterMs);
        QVERIFY2(freedAfterMs < 10000, qPrintable(QString::number(freedAfterMs)));

        // The row ends with the vanished client, not with intervals of zeros.
        QCOMPARE(tab.serverTestResultsArray.size(), size_t(1));
        const auto& records = vanished->intervalResults;
        QVERIFY(records.size() >= 3);
        QVERIFY(ServerRun::isClientVanishedRecord(*records.back()));
        QVERIFY(carriesData(records[records.size() - 2]));
        auto* cell = qobject_cast<ServerResultCell*>(tab.serverResultsTableView()->indexWidget(
            tab.serverResultsModel()->index(0, ServerResultsModel::ResultCell)));
        QVERIFY(cell);
        IntervalResultsModel* lines = cell->intervalResultsModel();
        QCOMPARE(lines->rowCount(), int(records.size()));
        QCOMPARE(lines->index(lines->rowCount() - 1, IntervalResultsModel::Interval).data().toString(),
            QStringLiteral("Client vanished"));
        QCOMPARE(lines->index(lines->rowCount() - 1, IntervalResultsModel::Transfer).data().toString(), QString());
        QCOMPARE(tab.serverRunningLabel()->text(), QStringLiteral("Server running on 5201 port"));

        // Stored as failed "Client vanished" with the row's intervals; the row's last
        // record is told by the outcome, not stored as an interval.
        const qint64 id = tab.historyRecorder()->storedId(vanished);
        QVERIFY(id != 0);
        const std::optional<HistoryTest> test = storedTest(id);
        QVERIFY(test);
        QCOMPARE(test->kind, HistoryTestKind::server);
        QCOMPARE(test->outcome, HistoryOutcome::failed);
        QCOMPARE(test->failureText, QStringLiteral("Client vanished"));
        QCOMPARE(test->peer, QStringLiteral("10.79.0.2"));
        QCOMPARE(test->role, role);
        if (testType >= 0)
            QCOMPARE(test->parameters.testType, testType);
        QVERIFY(test->endTime);
        QCOMPARE(ServerHistoryChecks::recordsDifference(
                     store->intervals(id), std::vector<ResultRecordPtr>(records.begin(), records.end() - 1)),
            QString());
        QVERIFY(store->summaries(id).empty());

        // The next client is served.
        QCOMPARE(runLocalClient(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            tab.serverTestResultsArray.size() == 2 && !tab.serverTestResultsArray.front()->finalResults.empty(), 10000);
        QVERIFY(tab.isRunning);
        const qint64 next = tab.historyRecorder()->storedId(tab.serverTestResultsArray.front());
        QVERIFY(next != 0 && next != id);
        QTRY_VERIFY_WITH_TIMEOUT(storedTest(next) && storedTest(next)->outcome == HistoryOutcome::finished, 10000);
        tab.stopServer(nullptr);
    }

    // A slow client is not a vanished one: for seconds on end nothing of its test arrives
    // and the intervals carry no data (a UDP datagram at 1 kbit/s, one TCP write of 128 KB
    // every 10 s at 100 kbit/s; with -R the server is the slow sender), yet its host still
    // answers on its connections. Each test runs past the server's 8 s of silence to its
    // end, on the same tool, as one finished row.
    void slowClientRunsToItsEnd_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("role"); // the server's
        QTest::addColumn<qint64>("testType");
        QTest::addRow("UDP at 1 kbit/s") << QStringList { QStringLiteral("-u"), QStringLiteral("-b"),
            QStringLiteral("1K") } << QStringLiteral("receiver")
                                         << qint64(1);
        QTest::addRow("TCP at 100 kbit/s")
            << QStringList { QStringLiteral("-b"), QStringLiteral("100K") } << QStringLiteral("receiver") << qint64(0);
        QTest::addRow("UDP at 1 kbit/s, server sends")
            << QStringList { QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1K"), QStringLiteral("-R") }
            << QStringLiteral("sender") << qint64(1);
    }
    void slowClientRunsToItsEnd()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, role);
        QFETCH(qint64, testType);
        if (!ownNetwork)
            QSKIP("needs a network namespace of this test's own (root)");
        ServerTab tab;
        startTab(tab);
        const qint64 pid = tab.server()->processId();

        constexpr int seconds = 12;
        QCOMPARE(runLocalClient(options + QStringList { QStringLiteral("-t"), QString::number(seconds) }), QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            tab.serverTestResultsArray.size() == 1 && !tab.serverTestResultsArray.front()->finalResults.empty(), 10000);
        QCOMPARE(tab.server()->processId(), pid);
        const ServerTestRecordsPtr group = tab.serverTestResultsArray.front();
        const auto& records = group->intervalResults;
        QVERIFY2(records.size() >= size_t(seconds - 1), qPrintable(QString::number(records.size())));
        QVERIFY(std::none_of(records.begin(), records.end(),
            [](const ResultRecordPtr& record) { return record && ServerRun::isClientVanishedRecord(*record); }));
        // Most intervals carried nothing: the test was as slow as meant.
        QVERIFY(std::count_if(records.begin(), records.end(), carriesData) <= seconds / 3);

        const qint64 id = tab.historyRecorder()->storedId(group);
        QVERIFY(id != 0);
        QTRY_VERIFY_WITH_TIMEOUT(storedTest(id) && storedTest(id)->outcome == HistoryOutcome::finished, 10000);
        QCOMPARE(storedTest(id)->role, role);
        QCOMPARE(storedTest(id)->parameters.testType, testType);
        QVERIFY(tab.isRunning);
        tab.stopServer(nullptr);
    }

    // A connection that sends nothing keeps iperf3 waiting for its first words and every
    // other client out, for as long as it stays open. It is seen among the tool's own
    // sockets, and in the kernel's whole table where those cannot be seen. It is made just
    // after the watch has looked: while nothing is at the port the tool's sockets are
    // looked at only every couple of seconds, and its 8 s count from when it was made
    // all the same (the table's idle reads, once a second, count from when it is seen).
    void idleConnectionFreesTheServer_data()
    {
        QTest::addColumn<bool>("tableOnly");
        QTest::addColumn<int>("freedWithinMs");
        QTest::addRow("tool's sockets") << false << 9000;
        QTest::addRow("kernel's table") << true << 10000;
    }
    void idleConnectionFreesTheServer()
    {
        QFETCH(bool, tableOnly);
        QFETCH(int, freedWithinMs);
        if (!ownNetwork)
            QSKIP("needs a network namespace of this test's own (root)");
        ServerTab tab;
        startTab(tab);
        tab.server()->tableOnly = tableOnly;
        const qint64 oldPid = tab.server()->processId();
        const int storedBefore = store->testCount(HistoryTestKind::server);
        // The watch settles on its pace for an idle port; then the next look is awaited:
        // the time to the next one grows again when the watch has just looked.
        QTest::qWait(ServerRun::idleWatchIntervalMs + ServerRun::watchIntervalMs);
        QElapsedTimer waited;
        waited.start();
        int untilLook = tab.server()->nextWatchInMs();
        for (;;) {
            QTest::qWait(10);
            const int next = tab.server()->nextWatchInMs();
            if (next > untilLook)
                break;
            untilLook = next;
            QVERIFY2(waited.elapsed() < ServerRun::idleWatchIntervalMs + 5000, "the watch did not look");
        }

        QTcpSocket idle;
        idle.connectToHost(QStringLiteral("127.0.0.1"), defaultPort);
        QVERIFY(idle.waitForConnected(5000));
        QElapsedTimer sinceConnect;
        sinceConnect.start();

        QVERIFY(waitUntilRestarted(tab, oldPid));
        const qint64 freedAfterMs = sinceConnect.elapsed();
        qInfo("server free again %lld ms after the idle connection was made", freedAfterMs);
        QVERIFY2(freedAfterMs < freedWithinMs, qPrintable(QString::number(freedAfterMs)));
        QVERIFY2(freedAfterMs >= 8000, qPrintable(QString::number(freedAfterMs))); // not at the connection itself
        // No test began: no row, nothing stored.
        QVERIFY(tab.serverTestResultsArray.empty());
        store->flush(10000);
        QCOMPARE(store->testCount(HistoryTestKind::server), storedBefore);
        QCOMPARE(runLocalClient(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(tab.serverTestResultsArray.size(), size_t(1), 10000);
        tab.stopServer(nullptr);
    }
};

QTEST_MAIN(tst_ServerTabVanishedClients)
#include "tst_ServerTabVanishedClients.moc"
