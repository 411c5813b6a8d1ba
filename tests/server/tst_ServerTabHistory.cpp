// The server tab and the test history: stock iperf3 clients on 127.0.0.1 against the real
// tab, with a real store in the test's home. Each received test is stored as its row
// shows it and appears in the History page; the page lists the stored received tests
// newest first, a page at a time.

#include <csignal>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "ServerHistoryChecks.h"
#include "ServerHistoryModel.h"
#include "ServerHistoryRecorder.h"
#include "ServerResultCell.h"
#include "ServerRun.h"
#include "ServerTab.h"
#include "SettingsStore.h"
#include "TestHistoryRecorder.h"
#include "ValueFormat.h"

using ServerHistoryChecks::recordsDifference;

namespace {

// Shared by runClient and by the tests that start a client themselves in order to interrupt it.
QStringList clientArguments(quint16 port, const QStringList& extra)
{
    return QStringList { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
        QString::number(port) }
    + extra;
}

// Runs a stock iperf3 client to the end with the event loop running; empty when it
// succeeded. Retries while the server is not listening yet.
QString runClient(quint16 port, const QStringList& extra)
{
    QString output;
    // Up to 50 attempts, 200 ms apart. A refused connection is tried again, while any other
    // failure leaves the loop at once with the client's output as the result.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        // Connected before the start, so a client that ends immediately cannot be missed. Waiting
        // on the spy runs the event loop, which the tab needs to read its server's output.
        QSignalSpy finished(&client, &QProcess::finished);
        client.start(QStringLiteral("iperf3"), clientArguments(port, extra));
        if (!finished.wait(30000)) {
            // A client that hangs is ended and reaped here, so that it does not keep the server
            // busy.
            client.kill();
            client.waitForFinished();
            return QStringLiteral("client did not finish");
        }
        output = QString::fromUtf8(client.readAll());
        if (client.exitCode() == 0)
            return {};
        if (!output.contains(QLatin1String("unable to connect")))
            break;
        QTest::qWait(200);
    }
    return output;
}

// The text the view would show, as data() without a role asks for the display role.
QString cell(const ServerHistoryModel* model, int row, int column)
{
    return model->index(row, column).data().toString();
}

// The store's id of a listed test, read through column 0. An index without data gives 0.
qint64 rowId(const ServerHistoryModel* model, int row)
{
    return model->index(row, 0).data(ServerHistoryModel::TestIdRole).toLongLong();
}

// Flushes before reading, so that a write still waiting is counted. Empty when the store has no
// test of that id, which lets callers poll with it.
std::optional<HistoryTest> storedTest(HistoryStore& store, qint64 id)
{
    store.flush(10000);
    return store.test(id);
}

// Leaves out null records and intervals in which no bytes moved, so that a test can wait for real
// traffic.
bool carriesData(const ResultRecordPtr& record) { return record && record->receivedBytes > 0; }

// The cell widget of a row, or null while the table has none there. It is looked up anew each time
// because rows move down when a test is added.
ServerResultCell* rowCell(const ServerTab& tab, int row)
{
    return qobject_cast<ServerResultCell*>(tab.serverResultsTableView()->indexWidget(
        tab.serverResultsModel()->index(row, ServerResultsModel::ResultCell)));
}

}

class tst_ServerTabHistory : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    // One store serves the whole run, so tests stored by earlier cases stay in it and later cases
    // compare with a count taken at their start. It is declared after home, so the folder outlives
    // it.
    std::unique_ptr<HistoryStore> store;

    // Types the port before the click, because the server is started with the port in the field,
    // and returns once a client can connect.
    void startTab(ServerTab& tab, quint16 port)
    {
        tab.serverPort()->setText(QString::number(port));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntilListening(port));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // Must precede the settings and the store, whose locations depend on the home folder.
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        InterfaceInventory::setInventoryForTesting({});
        // The application's store, where the application keeps it (in the test's home).
        store = std::make_unique<HistoryStore>();
        // Makes sure that the tests write inside the temporary home and not into a real history.
        QVERIFY2(store->path().startsWith(home.path()), qPrintable(store->path()));
        QVERIFY(store->isWriting());
        // Registered before a tab is built, as a new tab takes up the process store; the first
        // test checks that it did.
        TestHistoryRecorder::setProcessStore(store.get());
    }

    void cleanupTestCase()
    {
        // The registration goes first, so that no pointer to the destroyed store remains.
        TestHistoryRecorder::setProcessStore(nullptr);
        store.reset();
    }

    // The History page is open while the client runs: the test shows there once stored,
    // without anything else read or clicked.
    void receivedTestIsStoredAsItsRowShowsIt_data()
    {
        // The role is the server's, so a client that sends makes it "receiver" and -R makes it
        // "sender". The type is 0 for TCP and 1 for UDP.
        QTest::addColumn<QStringList>("client");
        QTest::addColumn<QString>("role");
        QTest::addColumn<qint64>("testType");
        QTest::addRow("TCP, the client sends")
            << QStringList { QStringLiteral("-t"), QStringLiteral("2") } << QStringLiteral("receiver") << qint64(0);
        QTest::addRow("TCP, the server sends")
            << QStringList { QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-R") }
            << QStringLiteral("sender") << qint64(0);
        QTest::addRow("UDP, the client sends") << QStringList { QStringLiteral("-u"), QStringLiteral("-b"),
            QStringLiteral("1M"), QStringLiteral("-t"), QStringLiteral("2") }
                                               << QStringLiteral("receiver") << qint64(1);
        // Its intervals carry no UDP extras: only its final record tells the protocol.
        QTest::addRow("UDP, the server sends") << QStringList { QStringLiteral("-u"), QStringLiteral("-b"),
            QStringLiteral("1M"), QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-R") }
                                               << QStringLiteral("sender") << qint64(1);
    }
    // Follows one test through three places: the row in the tab, the record in the store and the
    // line in the History page. The row is the reference with which the other two are compared.
    void receivedTestIsStoredAsItsRowShowsIt()
    {
        QFETCH(QStringList, client);
        QFETCH(QString, role);
        QFETCH(qint64, testType);
        const quint16 port = TestSupport::freeTcpPort();
        QVERIFY(port);
        ServerTab tab;
        QCOMPARE(tab.historyStore(), store.get());
        tab.resize(900, 600);
        tab.show();
        tab.showViewPage(1);
        ServerHistoryModel* list = tab.serverHistoryModel();
        QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The store is shared by the data rows: run in order, with each one storing its test, they
        // find 0, 1, 2 and 3 tests here.
        const int storedBefore = store->testCount(HistoryTestKind::server);
        // The count and the list agree only while everything fits on one page.
        QCOMPARE(list->rowCount(), storedBefore);
        startTab(tab, port);

        QCOMPARE(runClient(port, client), QString());
        // The emptiness check comes first because front() is not allowed on an empty container.
        // Final results arrive after the intervals, some time after the client's exit.
        QTRY_VERIFY_WITH_TIMEOUT(
            !tab.serverTestResultsArray.empty() && !tab.serverTestResultsArray.front()->finalResults.empty(), 10000);
        const ServerTestRecordsPtr row = tab.serverTestResultsArray.front();
        // An id of 0 means that the recorder has not stored this row yet.
        QTRY_VERIFY_WITH_TIMEOUT(tab.historyRecorder()->storedId(row) != 0, 5000);
        const qint64 id = tab.historyRecorder()->storedId(row);
        // The test ends when iperf3 listens for the next client.
        QTRY_VERIFY_WITH_TIMEOUT(
            storedTest(*store, id) && storedTest(*store, id)->outcome == HistoryOutcome::finished, 10000);
        // The row shows the totals of its summary.
        QVERIFY(!row->endedWithoutSummary);
        QVERIFY(rowCell(tab, 0));
        QCOMPARE(rowCell(tab, 0)->intervalTextField()->text(), ServerResultCell::summaryRecord(*row)->intervals);

        // The wait above has already found the test, so the optional can be dereferenced.
        const HistoryTest test = *store->test(id);
        QCOMPARE(test.kind, HistoryTestKind::server);
        QCOMPARE(test.peer, QStringLiteral("127.0.0.1"));
        QCOMPARE(test.role, role);
        QCOMPARE(row->intervalResults.front()->typeName, role);
        QCOMPARE(test.parameters.testType, testType);
        // The comparison becomes 1 when the server sent, which is what the client's -R asks for,
        // and 0 otherwise.
        QCOMPARE(test.parameters.reverse, qint64(role == QLatin1String("sender")));
        QCOMPARE(test.parameters.port, qint64(port));
        // The end time is optional and is tested before it is read.
        QVERIFY(test.endTime && *test.endTime >= test.startTime);
        QVERIFY(test.failureText.isEmpty());
        QVERIFY(row->intervalResults.size() >= 2);
        // The helper describes the first mismatch as text, so comparing with an empty string puts
        // the reason into the failure message.
        QCOMPARE(recordsDifference(store->intervals(id), row->intervalResults), QString());
        QCOMPARE(recordsDifference(store->summaries(id), row->finalResults), QString());
        QVERIFY(test.summaryBandwidth && test.summaryBytes);
        // The record's figures are widened to double to match the type kept in the store.
        QCOMPARE(*test.summaryBandwidth, double(row->finalResults.front()->receivedBandwidth));
        QCOMPARE(*test.summaryBytes, double(row->finalResults.front()->receivedBytes));

        // The page shows it on top, read again once the end was committed.
        QTRY_VERIFY_WITH_TIMEOUT(list->rowCount() == storedBefore + 1 && rowId(list, 0) == id
                && cell(list, 0, ServerHistoryModel::Outcome) == QLatin1String("Finished"),
            5000);
        QCOMPARE(cell(list, 0, ServerHistoryModel::Peer), QStringLiteral("127.0.0.1"));
        QCOMPARE(cell(list, 0, ServerHistoryModel::Role), role);
        QCOMPARE(cell(list, 0, ServerHistoryModel::Protocol), testType ? QStringLiteral("UDP") : QStringLiteral("TCP"));
        // Formatted by the same function as the expected text, so the check is about the value and
        // not about its rounding.
        QCOMPARE(cell(list, 0, ServerHistoryModel::MeanRate),
            ValueFormat::bitFormat(row->finalResults.front()->receivedBandwidth));
        QCOMPARE(cell(list, 0, ServerHistoryModel::StartTime), ValueFormat::dateTime(test.startTime));
        // The page was opened before the client ran and nobody has switched since.
        QVERIFY(tab.serverHistoryView()->isVisible());
        tab.stopServer(nullptr);
    }

    // Stop Server during a test: the test is stored as stopped with the intervals its row
    // had; the next server run's tests are stored apart.
    void stoppingTheServerDuringATestStoresItAsStopped()
    {
        const quint16 port = TestSupport::freeTcpPort();
        QVERIFY(port);
        ServerTab tab;
        startTab(tab, port);
        QProcess client;
        // Started directly instead of through runClient, which would return only after the test
        // had ended. Thirty seconds leave ample time to stop the server midway.
        client.start(QStringLiteral("iperf3"), clientArguments(port, { QStringLiteral("-t"), QStringLiteral("30") }));
        // Waits for two intervals with traffic, so that the stop falls inside a test that has
        // something to store.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.serverTestResultsArray.empty()
                && std::count_if(tab.serverTestResultsArray.front()->intervalResults.begin(),
                       tab.serverTestResultsArray.front()->intervalResults.end(), carriesData)
                    >= 2,
            15000);
        const ServerTestRecordsPtr row = tab.serverTestResultsArray.front();
        QTest::mouseClick(tab.stopServerButton(), Qt::LeftButton);
        QVERIFY(!tab.isRunning);
        // Read without waiting: the row must have its id by the time the click has been handled.
        const qint64 id = tab.historyRecorder()->storedId(row);
        QVERIFY(id != 0);
        const std::optional<HistoryTest> test = storedTest(*store, id);
        QVERIFY(test);
        QCOMPARE(test->outcome, HistoryOutcome::stopped);
        QVERIFY(test->endTime);
        // The row's last interval must be in the store too, not just those written before the
        // stop.
        QCOMPARE(recordsDifference(store->intervals(id), row->intervalResults), QString());
        // iperf3 prints its totals at the end of a test, and this one never got there.
        QVERIFY(store->summaries(id).empty());
        QVERIFY(client.waitForFinished(30000)); // its server has gone

        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntilListening(port));
        QCOMPARE(runClient(port, { QStringLiteral("-t"), QStringLiteral("1") }), QString());
        // The stopped row stays in the tab, so the new test makes two and is the one in front.
        QTRY_VERIFY_WITH_TIMEOUT(tab.serverTestResultsArray.size() == 2
                && tab.historyRecorder()->storedId(tab.serverTestResultsArray.front()) != 0,
            10000);
        const qint64 next = tab.historyRecorder()->storedId(tab.serverTestResultsArray.front());
        QVERIFY(next != id);
        QTRY_VERIFY_WITH_TIMEOUT(
            storedTest(*store, next) && storedTest(*store, next)->outcome == HistoryOutcome::finished, 10000);
        // Finishing the second test must not touch the outcome of the first.
        QCOMPARE(store->test(id)->outcome, HistoryOutcome::stopped);
        tab.stopServer(nullptr);
    }

    // A stock client killed mid-test: its kernel closes the connection, iperf3 gives up on
    // it and listens again on the same tool. The store has the test as failed "Ended
    // without a summary" with the row's intervals, and the row says the same words where
    // its totals would be.
    void killedClientsRowSaysItEndedWithoutASummary()
    {
        const quint16 port = TestSupport::freeTcpPort();
        QVERIFY(port);
        ServerTab tab;
        tab.resize(900, 600);
        tab.show();
        startTab(tab, port);
        // Kept to show later that the same server process is still running and was not replaced.
        const qint64 toolPid = tab.server()->processId();
        QProcess client;
        client.start(QStringLiteral("iperf3"), clientArguments(port, { QStringLiteral("-t"), QStringLiteral("30") }));
        QVERIFY(client.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!tab.serverTestResultsArray.empty()
                && std::count_if(tab.serverTestResultsArray.front()->intervalResults.begin(),
                       tab.serverTestResultsArray.front()->intervalResults.end(), carriesData)
                    >= 2,
            15000);
        const ServerTestRecordsPtr row = tab.serverTestResultsArray.front();
        // SIGKILL cannot be caught, so the client has no chance to tell the server that the test
        // is over.
        QCOMPARE(::kill(pid_t(client.processId()), SIGKILL), 0);
        QVERIFY(client.waitForFinished());

        // Asks for the id on every call, as the row may not be stored yet; an unknown id gives no
        // test and the wait goes on.
        const auto ended = [&] {
            const std::optional<HistoryTest> stored = storedTest(*store, tab.historyRecorder()->storedId(row));
            return stored && stored->outcome != HistoryOutcome::running;
        };
        // The server needs a moment to notice the closed connection and give up the test, so the
        // outcome is polled.
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
        const qint64 id = tab.historyRecorder()->storedId(row);
        const HistoryTest test = *storedTest(*store, id);
        QCOMPARE(test.outcome, HistoryOutcome::failed);
        QCOMPARE(test.failureText, QStringLiteral("Ended without a summary"));
        QCOMPARE(recordsDifference(store->intervals(id), row->intervalResults), QString());
        QVERIFY(store->summaries(id).empty());
        QCOMPARE(tab.server()->processId(), toolPid); // not taken for a vanished client

        ServerResultCell* cell = rowCell(tab, 0);
        QVERIFY(cell);
        // The row is compared with the stored text itself, so the two cannot drift apart
        // unnoticed.
        QCOMPARE(cell->intervalTextField()->text(), test.failureText);
        QVERIFY(cell->intervalTextField()->isVisible());
        // Whole, once the row's layout has taken the new text (a posted layout request).
        QTRY_VERIFY_WITH_TIMEOUT(
            cell->intervalTextField()->width() >= cell->intervalTextField()->sizeHint().width(), 2000);
        // Without a summary there are no totals, and the placeholders must stay instead of the
        // figures of the last interval.
        for (const QLabel* total : { cell->transferTextField(), cell->bandwidthTextField(), cell->jitterTextField(),
                 cell->lostTotalDatagramTextField() })
            QCOMPARE(total->text(), QStringLiteral("-"));
        // The intervals received before the kill remain listed inside the row.
        QCOMPARE(cell->intervalResultsModel()->rowCount(), int(row->intervalResults.size()));
        // Screen readers get the same ending through the model's accessible text.
        QVERIFY(tab.serverResultsModel()
                    ->index(0, ServerResultsModel::ResultCell)
                    .data(Qt::AccessibleTextRole)
                    .toString()
                    .endsWith(QLatin1String(", Ended without a summary")));

        // The next client's test finishes as ever.
        QCOMPARE(runClient(port, { QStringLiteral("-t"), QStringLiteral("1") }), QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            tab.serverTestResultsArray.size() == 2 && !tab.serverTestResultsArray.front()->finalResults.empty(), 10000);
        QVERIFY(!tab.serverTestResultsArray.front()->endedWithoutSummary);
        QCOMPARE(rowCell(tab, 0)->intervalTextField()->text(),
            ServerResultCell::summaryRecord(*tab.serverTestResultsArray.front())->intervals);
        // The killed test has moved to row 1 and keeps its words, although a later test on the
        // same server finished normally.
        QCOMPARE(rowCell(tab, 1)->intervalTextField()->text(), QStringLiteral("Ended without a summary"));
        tab.stopServer(nullptr);
    }

    // 201 received tests and a newer client test: the page holds the 200 newest received
    // ones, newest first; Older shows the last; the client's test is not listed.
    void historyListsReceivedTestsNewestFirstAPageAtATime()
    {
        const QString folder = home.filePath(QStringLiteral("paging"));
        QDir(folder).removeRecursively();
        // A store of its own gives exact counts, free of the tests that the other cases put into
        // the shared one. It is declared before the tab, which holds a pointer to it.
        HistoryStore paging(folder + QStringLiteral("/history.sqlite"));
        // A day back, so that start times counted up from here in seconds still lie in the past.
        const QDateTime first = QDateTime::currentDateTimeUtc().addDays(-1);
        // One more than a page holds, so the second page has exactly one test. The label texts
        // below assume a page size of 200.
        const int received = ServerTab::historyPageSize + 1;
        std::vector<qint64> ids;
        for (int i = 0; i < received; ++i) {
            HistoryTestStart start;
            start.startTime = first.addSecs(i);
            start.peer = QStringLiteral("10.0.0.%1").arg(i % 250 + 1);
            start.role = QStringLiteral("receiver");
            const qint64 id = paging.beginServerTest(start);
            ResultRecord summary;
            summary.intervals = QStringLiteral("0.00-10.00 sec");
            // Every test has a different rate, so a mixed-up row would show: the newest, i = 200,
            // has 201000000.
            summary.receivedBandwidth = 1000000.0f * float(i + 1);
            // The oldest test fails without a summary, which gives the second page a row with no
            // mean rate.
            if (i == 0)
                paging.finishTest(id, HistoryOutcome::failed, QStringLiteral("Client vanished"), {});
            else
                paging.finishTest(id, HistoryOutcome::finished, QString(), { summary });
            // The ids are kept oldest first, the reverse of the page's order.
            ids.push_back(id);
        }
        HistoryTestStart client;
        // Starts at 211 seconds, after the last received test at 200, so it would be at the top if
        // the page listed it.
        client.startTime = first.addSecs(received + 10);
        client.parameters.address = QStringLiteral("10.0.0.99");
        paging.beginClientTest(client);
        // Everything must be written before the tab reads the store.
        QVERIFY(paging.flush());

        ServerTab tab;
        ServerHistoryModel* list = tab.serverHistoryModel();
        QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Replaces the process store that the tab took up when it was built.
        tab.setHistoryStore(&paging);
        tab.show();
        tab.showViewPage(1);
        QCOMPARE(list->rowCount(), ServerTab::historyPageSize);
        // Row 0 must be ids[200] and row 199 ids[1]; ids[0] is left for the second page.
        for (int row = 0; row < list->rowCount(); ++row)
            QCOMPARE(rowId(list, row), ids[std::size_t(received - 1 - row)]);
        QCOMPARE(cell(list, 0, ServerHistoryModel::Peer), QStringLiteral("10.0.0.201"));
        QCOMPARE(cell(list, 0, ServerHistoryModel::MeanRate), ValueFormat::bitFormat(1000000.0 * received));
        QCOMPARE(tab.serverHistoryPageLabel()->text(), QStringLiteral("Tests 1 to 200 of 201 received, newest first"));
        // The first page has nothing newer, so only Older can be used.
        QVERIFY(!tab.serverHistoryNewerButton()->isEnabled());
        QVERIFY(tab.serverHistoryOlderButton()->isEnabled());

        QTest::mouseClick(tab.serverHistoryOlderButton(), Qt::LeftButton);
        // Pages count from 0, so the older one is page 1.
        QCOMPARE(tab.historyPage(), 1);
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(rowId(list, 0), ids.front());
        QCOMPARE(cell(list, 0, ServerHistoryModel::Outcome), QStringLiteral("Failed: Client vanished"));
        // A test without a summary shows the placeholder and not a rate of zero.
        QCOMPARE(cell(list, 0, ServerHistoryModel::MeanRate), QStringLiteral("-"));
        QCOMPARE(
            tab.serverHistoryPageLabel()->text(), QStringLiteral("Tests 201 to 201 of 201 received, newest first"));
        QVERIFY(tab.serverHistoryNewerButton()->isEnabled());
        QVERIFY(!tab.serverHistoryOlderButton()->isEnabled());
        QTest::mouseClick(tab.serverHistoryNewerButton(), Qt::LeftButton);
        QCOMPARE(rowId(list, 0), ids.back());

        // The page is read again each time it is shown: a test stored meanwhile is there.
        tab.showViewPage(0);
        HistoryTestStart later;
        // At 221 seconds this is the newest test of all, so it belongs in row 0 as soon as the
        // page is read again.
        later.startTime = first.addSecs(received + 20);
        later.peer = QStringLiteral("10.0.0.250");
        const qint64 laterId = paging.beginServerTest(later);
        QVERIFY(paging.flush());
        // The stored test does not appear while the page is hidden; showing the page is what
        // brings it in.
        QCOMPARE(rowId(list, 0), ids.back());
        tab.showViewPage(1);
        QCOMPARE(rowId(list, 0), laterId);
        // Begun but never finished, so it is listed as still running.
        QCOMPARE(cell(list, 0, ServerHistoryModel::Outcome), QStringLiteral("Running"));

        // Without a store the page must empty itself and say so, and not keep the rows it read
        // before.
        tab.setHistoryStore(nullptr);
        QCOMPARE(list->rowCount(), 0);
        QCOMPARE(tab.serverHistoryPageLabel()->text(), QStringLiteral("No test history is open"));
        QVERIFY(!tab.serverHistoryOlderButton()->isEnabled());
    }
};

// The moc output is included after this, because the class with Q_OBJECT is defined in a source
// file.
QTEST_MAIN(tst_ServerTabHistory)
#include "tst_ServerTabHistory.moc"
