// The history store on real SQLite files in the test's home: round trips of client and
// server tests, reopening, listing, deleting, migration, and the bad stores.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sqlite3.h>

#include "HistoryFixtures.h"
#include "HistorySchema.h"
#include "HistoryStore.h"
#include "SqliteConnection.h"

using namespace HistoryFixtures;

namespace {

// The last commit of a store: its records may be read from a new connection.
void settle(HistoryStore& store) { QVERIFY(store.flush(10000)); }

// Reads the version through a connection of its own, so it shows what is in the file and not what
// a store believes. A file that cannot be opened or a query without a value gives -1, which no
// schema version equals.
int userVersion(const QString& path)
{
    SqliteConnection db;
    if (db.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK)
        return -1;
    return int(db.queryInt("PRAGMA user_version").value_or(-1));
}

}

// Most slots follow one pattern: a store in an inner scope writes, settle() commits, the scope
// closes the store, and a second one opened on the same file reads back. What is compared then
// came from the disk. The migration slots and the one for a newer schema change the file between
// the two with a plain SqliteConnection. Each slot uses a folder of its own name, so their order
// does not matter, apart from initTestCase.
class tst_HistoryStore : public QObject {
    Q_OBJECT
private slots:
    // Has to run before anything asks for the default path. It moves the standard locations to
    // test folders; without it the slots on the default path would open the user's own history,
    // and the next but one would delete its folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void defaultPathIsInTheDataFolder()
    {
        QCOMPARE(HistoryStore::defaultPath(),
            QString(
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Lumetra/history.sqlite"));
    }

    void clientTestRoundTripsEveryFieldAcrossARestart()
    {
        // Leaves nothing from an earlier run, since the list below must hold exactly one test.
        // Deleting the folder is only acceptable because test mode has redirected the path.
        QDir(QFileInfo(HistoryStore::defaultPath()).absolutePath()).removeRecursively();
        HistoryTestStart start = udpStart(QStringLiteral("Garden, 2nd floor"));
        start.parameters.testType = 0;
        // Without reverse the client sends, which is what gives the role "sender" below.
        start.parameters.reverse = 0;
        std::vector<ResultRecord> intervals { clientInterval(0), clientInterval(1), clientInterval(2, false) };
        // Not on Wi-Fi at the time: the sample is there, but empty (not absent).
        intervals[1].ssidField = QString();
        intervals[1].bssidField = QString();
        ResultRecord summary = clientInterval(9);
        summary.startTime = QStringLiteral("0.00");
        summary.endTime = QStringLiteral("30.00");
        // One second past the summary's 30.00, so an end time worked out from the records would
        // not pass for the one given to finishTest.
        const QDateTime end = start.startTime.addSecs(31);
        qint64 id = 0;
        {
            // The scope closes this store before the next one opens, so all that follows is read
            // from the file.
            HistoryStore store;
            QCOMPARE(store.path(), HistoryStore::defaultPath());
            id = store.beginClientTest(start);
            for (const auto& r : intervals)
                store.appendInterval(id, r);
            store.finishTest(id, HistoryOutcome::finished, QString(), { summary }, end);
            settle(store);
            QVERIFY(store.takeNotices().isEmpty());
        }
        HistoryStore reopened;
        const auto list = reopened.listTests();
        QCOMPARE(list.size(), std::size_t(1));
        const HistoryTest& t = list.front();
        QCOMPARE(t.id, id);
        QCOMPARE(t.kind, HistoryTestKind::client);
        QCOMPARE(t.parameters, start.parameters);
        QCOMPARE(t.label, start.label);
        QCOMPARE(t.startTime, start.startTime);
        QCOMPARE(t.endTime, std::optional<QDateTime>(end));
        QCOMPARE(t.localAddress, start.localAddress);
        QCOMPARE(t.interfaceName, start.interfaceName);
        // A client test is not given a peer: it is the address that the test was run against.
        QCOMPARE(t.peer, start.parameters.address);
        QCOMPARE(t.role, QStringLiteral("sender"));
        QCOMPARE(t.outcome, HistoryOutcome::finished);
        QCOMPARE(t.failureText, QString());
        // A client's figures in the list come from the sent side of its summary record.
        QCOMPARE(t.summaryBytes, std::optional<double>(double(summary.sentBytes)));
        QCOMPARE(t.summaryBandwidth, std::optional<double>(double(summary.sentBandwidth)));
        compareRecordLists(reopened.intervals(id), intervals);
        // A failure inside compareRecordLists ends only that function, so the slot has to ask
        // before it goes on.
        if (QTest::currentTestFailed())
            return;
        compareRecordLists(reopened.summaries(id), { summary });
    }

    void serverTestRoundTripsWithItsPeerRoleAndFinalRecords()
    {
        const QString path = freshFolder(QStringLiteral("server")) + u"/history.sqlite";
        HistoryTestStart start;
        start.parameters.port = 5201;
        start.peer = QStringLiteral("192.168.7.20");
        start.localAddress = QStringLiteral("192.168.7.30");
        start.interfaceName = QStringLiteral("Ethernet");
        std::vector<ResultRecord> intervals { serverRecord(0), serverRecord(1) };
        // The first final record is made with "sender" while the role expected below is
        // "receiver", so a role taken from the final records would be noticed.
        std::vector<ResultRecord> finals { serverRecord(0, QStringLiteral("sender")), serverRecord(1) };
        // 55.5 has an exact value as a float, so it can be compared as a double without rounding.
        // It marks the received side of the first final record as the source of the list's
        // bandwidth.
        finals[0].receivedBandwidth = 55.5f;
        qint64 id = 0;
        {
            HistoryStore store(path);
            id = store.beginServerTest(start);
            for (const auto& r : intervals)
                store.appendInterval(id, r);
            store.finishTest(id, HistoryOutcome::finished, QString(), finals);
            settle(store);
        }
        HistoryStore store(path);
        const auto t = store.test(id);
        QVERIFY(t);
        QCOMPARE(t->kind, HistoryTestKind::server);
        QCOMPARE(t->peer, start.peer);
        QCOMPARE(t->parameters, start.parameters);
        QCOMPARE(t->role, QStringLiteral("receiver")); // from its first record
        QCOMPARE(t->summaryBandwidth, std::optional<double>(55.5));
        QCOMPARE(t->summaryBytes, std::optional<double>(double(finals[0].receivedBytes)));
        // finishTest got no end time here, so the store sets one itself; all that can be checked
        // is that it is there and valid.
        QVERIFY(t->endTime && t->endTime->isValid());
        compareRecordLists(store.intervals(id), intervals);
        if (QTest::currentTestFailed())
            return;
        compareRecordLists(store.summaries(id), finals);
        QVERIFY(store.listTests(HistoryTestKind::client).empty());
        QCOMPARE(store.listTests(HistoryTestKind::server).size(), std::size_t(1));
    }

    void outcomesAreStoredWithTheFailureText_data()
    {
        QTest::addColumn<HistoryOutcome>("outcome");
        QTest::addColumn<QString>("failureText");
        QTest::addRow("finished") << HistoryOutcome::finished << QString();
        QTest::addRow("failed, with the tool's text")
            << HistoryOutcome::failed << QStringLiteral("iperf3: error - unable to connect to server");
        QTest::addRow("stopped by the user") << HistoryOutcome::stopped << QString();
        // A leading U+FEFF is a character of the text, not a byte-order mark to drop.
        QTest::addRow("failed, the text beginning with U+FEFF")
            << HistoryOutcome::failed << QStringLiteral("\uFEFFiperf3: error - the server is busy");
    }
    void outcomesAreStoredWithTheFailureText()
    {
        QFETCH(HistoryOutcome, outcome);
        QFETCH(QString, failureText);
        const QString path = freshFolder(QStringLiteral("outcome")) + u"/history.sqlite";
        HistoryStore store(path);
        const qint64 id = store.beginClientTest(udpStart(QStringLiteral("x")));
        // beginClientTest hands out the id at once, before the row is in the file, and the reading
        // calls show only what has been committed.
        QCOMPARE(store.listTests().size(), std::size_t(0)); // nothing committed yet
        settle(store);
        QCOMPARE(store.test(id)->outcome, HistoryOutcome::running);
        QVERIFY(!store.test(id)->endTime);
        // Ends the test with no summary records at all; the missing bandwidth checked below
        // depends on that.
        store.finishTest(id, outcome, failureText, {});
        settle(store);
        const auto t = store.test(id);
        QCOMPARE(t->outcome, outcome);
        QCOMPARE(t->failureText, failureText);
        QVERIFY(!t->summaryBandwidth); // no summary record was given
    }

    void listIsNewestFirstPagedAndWithoutRecords()
    {
        const QString path = freshFolder(QStringLiteral("list")) + u"/history.sqlite";
        HistoryStore store(path);
        const QDateTime base(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        // Begun out of order: the list follows the start times, not the ids.
        const std::vector<int> minutes { 5, 1, 9, 3 };
        std::map<int, qint64> ids;
        for (const int m : minutes) {
            HistoryTestStart s = udpStart(QStringLiteral("m%1").arg(m));
            s.startTime = base.addSecs(60 * m);
            ids[m] = store.beginClientTest(s);
            store.appendInterval(ids[m], clientInterval(m));
            store.finishTest(ids[m], HistoryOutcome::finished, QString(), { clientInterval(m) });
        }
        // A server test between the others in time: it has its place in the full list and has to
        // drop out when only client tests are asked for.
        HistoryTestStart server;
        server.startTime = base.addSecs(60 * 7);
        server.label = QStringLiteral("m7");
        store.beginServerTest(server);
        settle(store);

        QStringList labels;
        for (const auto& t : store.listTests())
            labels << t.label;
        QCOMPARE(labels, QStringList({ u"m9"_qs, u"m7"_qs, u"m5"_qs, u"m3"_qs, u"m1"_qs }));
        labels.clear();
        // At most 2 tests after leaving out 1: of the client tests m9, m5, m3, m1 the first is
        // passed over and m5 and m3 remain. The server test m7 does not count towards the offset.
        for (const auto& t : store.listTests(HistoryTestKind::client, 2, 1))
            labels << t.label;
        QCOMPARE(labels, QStringList({ u"m5"_qs, u"m3"_qs }));
        QCOMPARE(store.testCount(), 5);
        QCOMPARE(store.testCount(HistoryTestKind::server), 1);
        // The list carries the summary's rate; the records stay in the store.
        QCOMPARE(
            store.listTests().back().summaryBandwidth, std::optional<double>(double(clientInterval(1).sentBandwidth)));
    }

    void deleteRemovesOneTestWithItsRecords()
    {
        const QString path = freshFolder(QStringLiteral("delete")) + u"/history.sqlite";
        HistoryStore store(path);
        const qint64 keep = store.beginClientTest(udpStart(QStringLiteral("keep")));
        const qint64 gone = store.beginClientTest(udpStart(QStringLiteral("gone")));
        // The records of both tests are written in turn, so a deletion that went by anything but
        // the test's id would show in the counts of the one that stays.
        for (int i = 0; i < 3; ++i) {
            store.appendInterval(keep, clientInterval(i));
            store.appendInterval(gone, clientInterval(i));
        }
        store.finishTest(keep, HistoryOutcome::finished, QString(), { clientInterval(5) });
        store.finishTest(gone, HistoryOutcome::finished, QString(), { clientInterval(5) });
        settle(store);
        store.deleteTest(gone);
        // A late record of the deleted test must not bring it back.
        store.appendInterval(gone, clientInterval(4));
        // Commits the deletion and the late record together, in the order of the calls.
        settle(store);
        QVERIFY(!store.test(gone));
        QVERIFY(store.intervals(gone).empty());
        QVERIFY(store.summaries(gone).empty());
        QCOMPARE(store.intervals(keep).size(), std::size_t(3));
        QCOMPARE(store.summaries(keep).size(), std::size_t(1));
        QCOMPARE(store.testCount(), 1);
    }

    void relabelReachesTheFileAndNoOtherTest()
    {
        const QString path = freshFolder(QStringLiteral("relabel")) + u"/history.sqlite";
        qint64 earlier = 0;
        {
            HistoryStore store(path);
            // An id that the later stores did not hand out themselves, to show that a test can be
            // relabelled from its id in the file alone.
            earlier = store.beginClientTest(udpStart(QStringLiteral("first name")));
            store.finishTest(earlier, HistoryOutcome::finished, QString(), { clientInterval(5) });
        }
        // A second process writes the same file and got the same next id: its test is
        // stored under another one, and its relabel must reach that test, not this one.
        HistoryStore store(path);
        // Both stores are open before either begins a test, so both count on from the same last
        // id.
        HistoryStore beside(path);
        const qint64 mine = store.beginClientTest(udpStart(QStringLiteral("mine")));
        settle(store);
        const qint64 theirs = beside.beginClientTest(udpStart(QStringLiteral("theirs")));
        // The same number from both stores, which is the collision this slot is about. Each caller
        // goes on using the id it was given, and its own store has to know which row that means.
        QCOMPARE(theirs, mine);
        beside.relabelTest(theirs, QStringLiteral("theirs, renamed"));
        settle(beside);
        // A test of an earlier open, and a label cleared to nothing.
        store.relabelTest(earlier, QStringLiteral("Kitchen \"5 GHz\", 2nd floor"));
        store.relabelTest(mine, QString());
        settle(store);

        HistoryStore reopened(path);
        QCOMPARE(reopened.test(earlier)->label, QStringLiteral("Kitchen \"5 GHz\", 2nd floor"));
        QCOMPARE(reopened.test(mine)->label, QString());
        const std::vector<HistoryTest> all = reopened.listTests();
        QCOMPARE(all.size(), std::size_t(3));
        QStringList labels;
        for (const HistoryTest& test : all)
            labels << test.label;
        // The id in the file of the second store's test is not known here, so it is looked for by
        // its label. Had the new name gone to the row with the number as given, it would have been
        // cleared with the label of the first store's test, and no label would match.
        QVERIFY2(labels.contains(QStringLiteral("theirs, renamed")), qPrintable(labels.join(u'|')));
        // Relabelling touches nothing else of the test.
        QCOMPARE(reopened.test(earlier)->outcome, HistoryOutcome::finished);
        QCOMPARE(reopened.summaries(earlier).size(), std::size_t(1));
    }

    void aRunningTestOfALiveProcessIsNotMarkedInterrupted()
    {
        // A second store on the same file (as a headless run beside the window) must not
        // take the first one's running test for an interrupted one.
        const QString path = freshFolder(QStringLiteral("live")) + u"/history.sqlite";
        HistoryStore first(path);
        const qint64 id = first.beginClientTest(udpStart(QStringLiteral("live")));
        first.appendInterval(id, clientInterval(0));
        settle(first);
        {
            // Opening a store marks running tests as interrupted when the process that wrote them
            // is gone. The first store is still open, so its test has to stay as it is.
            HistoryStore second(path);
            QCOMPARE(second.test(id)->outcome, HistoryOutcome::running);
            // Ids taken by both stores do not collide: the second store's test is kept too.
            const qint64 other = second.beginClientTest(udpStart(QStringLiteral("second")));
            settle(second);
            QVERIFY(second.test(other));
            // Both stores began a test after the same stored one. The first has to find its own
            // test under the number it got, with its own label and one interval, and not the row
            // of the second.
            const qint64 mine = first.beginClientTest(udpStart(QStringLiteral("first again")));
            first.appendInterval(mine, clientInterval(1));
            settle(first);
            QVERIFY(first.test(mine).has_value());
            QCOMPARE(first.test(mine)->label, QStringLiteral("first again"));
            QCOMPARE(first.intervals(mine).size(), std::size_t(1));
            QVERIFY(first.isWriting());
        }
        // The second store is closed by now. That must not end the first one's test or its
        // writing: the interval from before and this one make the two counted below.
        first.appendInterval(id, clientInterval(1));
        first.finishTest(id, HistoryOutcome::finished, QString(), {});
        settle(first);
        QCOMPARE(first.test(id)->outcome, HistoryOutcome::finished);
        QCOMPARE(first.intervals(id).size(), std::size_t(2));
        QCOMPARE(first.testCount(), 3);
    }

    void aFirstVersionStoreIsMigratedKeepingItsTests()
    {
        const QString path = freshFolder(QStringLiteral("migrate")) + u"/history.sqlite";
        {
            // A store as the first schema version wrote it, with a test left running.
            SqliteConnection v1;
            QCOMPARE(v1.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
            // The first layout is written out in full instead of being taken from HistorySchema,
            // so it stays as it was when the schema moves on. It must not be brought up to date:
            // test 7, left running with two intervals, is what the migration has to cope with.
            QCOMPARE(v1.exec("CREATE TABLE tests (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, label TEXT,"
                             " start_ms INTEGER NOT NULL, end_ms INTEGER, address TEXT, port INTEGER,"
                             " test_type INTEGER, reverse INTEGER, duration INTEGER, stats_interval INTEGER,"
                             " buffer_length INTEGER, send_bandwidth INTEGER, bandwidth_format INTEGER,"
                             " local_address TEXT, interface_name TEXT, peer TEXT, role TEXT, outcome TEXT NOT NULL,"
                             " failure_text TEXT, summary_bytes REAL, summary_bandwidth REAL);"
                             "CREATE TABLE intervals (test_id INTEGER NOT NULL, seq INTEGER NOT NULL,"
                             " summary INTEGER NOT NULL, start_time TEXT, end_time TEXT, sent_bytes REAL,"
                             " sent_bandwidth REAL, bandwidth_format INTEGER, jitter TEXT, lost_total TEXT,"
                             " interface_name TEXT, ssid TEXT, bssid TEXT, rssi INTEGER, noise INTEGER,"
                             " security_mode INTEGER, phy_mode INTEGER, tx_rate INTEGER, ip TEXT,"
                             " interval_text TEXT, received_bytes REAL, received_bandwidth REAL, type_name TEXT,"
                             " record_date TEXT, PRIMARY KEY (test_id, seq)) WITHOUT ROWID;"
                             "CREATE INDEX tests_newest ON tests(start_ms DESC, id DESC);"
                             "CREATE INDEX tests_kind_newest ON tests(kind, start_ms DESC, id DESC);"
                             "INSERT INTO tests (id, kind, label, start_ms, address, port, outcome)"
                             " VALUES (7, 'client', 'old', 1700000000000, '10.1.1.1', 5201, 'running');"
                             "INSERT INTO intervals (test_id, seq, summary, start_time, end_time, sent_bytes,"
                             " sent_bandwidth) VALUES (7, 0, 0, '0.00', '1.00', 100, 800),"
                             " (7, 1, 0, '1.00', '2.00', 300, 2400);"
                             "PRAGMA user_version = 1;"),
                SQLITE_OK);
        }
        // The constructor does the migration, so the version and the tests can be checked at once,
        // without a flush.
        HistoryStore store(path);
        QVERIFY(store.isWriting());
        QCOMPARE(userVersion(path), HistorySchema::currentVersion);
        const auto t = store.test(7);
        QVERIFY(t);
        QCOMPARE(t->label, QStringLiteral("old"));
        // A client test of then had one stream, one way.
        QCOMPARE(t->parameters.streams, 1);
        QVERIFY(!t->parameters.bothWays);
        // Its process is long gone: interrupted, with what it had.
        QCOMPARE(t->outcome, HistoryOutcome::interrupted);
        // There is no summary record, so the figures come from the intervals: 100 + 300 = 400
        // bytes. The bandwidth of 1600 is the mean of 800 and 2400, and also 400 bytes times 8
        // over the two seconds.
        QCOMPARE(t->summaryBytes, std::optional<double>(400));
        QCOMPARE(t->summaryBandwidth, std::optional<double>(1600));
        QCOMPARE(store.intervals(7).size(), std::size_t(2));
        // Records stored before retransmissions were kept have none.
        QCOMPARE(store.intervals(7).front().retransmits, std::optional<qint64>());
        // New ids continue after the old ones.
        const qint64 next = store.beginClientTest(udpStart(QStringLiteral("new")));
        // An id handed out twice would mix the records of two tests, so counting has to go on from
        // the highest id in the file.
        QVERIFY(next > 7);
        settle(store);
        QCOMPARE(store.testCount(), 2);
    }

    // A store of the second version (before retransmissions were kept) gains the column
    // and keeps its records; new records keep their retransmissions.
    void aSecondVersionStoreGainsRetransmissions()
    {
        const QString path = freshFolder(QStringLiteral("migrate-v2")) + u"/history.sqlite";
        qint64 id = 0;
        {
            HistoryStore old(path);
            id = old.beginClientTest(udpStart(QStringLiteral("before")));
            ResultRecord record = clientInterval(1);
            // The column is dropped further down, so the record has no retransmissions from the
            // start and can be compared with what the migration gives.
            record.retransmits.reset();
            old.appendInterval(id, record);
            old.finishTest(id, HistoryOutcome::finished, QString(), {});
            settle(old);
        }
        {
            // Back to the second version's layout, as that version left the file.
            SqliteConnection db;
            // Without the create flag the open fails when the file is missing, where it would
            // otherwise make an empty database and hide the mistake.
            QCOMPARE(db.open(path, SQLITE_OPEN_READWRITE), SQLITE_OK);
            // The file is written by the current store and then taken back. All four columns have
            // to go, as the second version had none of them: SQLite refuses to add a column that
            // is already there. A column added to the schema later has to be dropped here as well,
            // and in the slot for the third version.
            QCOMPARE(
                db.exec("ALTER TABLE intervals DROP COLUMN retransmits; ALTER TABLE intervals DROP COLUMN direction;"
                        " ALTER TABLE tests DROP COLUMN streams; ALTER TABLE tests DROP COLUMN both_ways;"
                        " PRAGMA user_version = 2;"),
                SQLITE_OK);
        }
        HistoryStore store(path);
        QVERIFY(store.isWriting());
        QCOMPARE(userVersion(path), HistorySchema::currentVersion);
        const std::vector<ResultRecord> before = store.intervals(id);
        QCOMPARE(before.size(), std::size_t(1));
        QCOMPARE(before.front().startTime, clientInterval(1).startTime);
        // Absent, not 0: nobody counted retransmissions for this record, which is not the same as
        // having counted none.
        QCOMPARE(before.front().retransmits, std::optional<qint64>());

        const qint64 next = store.beginClientTest(udpStart(QStringLiteral("after")));
        ResultRecord record = clientInterval(2);
        // A value that only the new column can hold; it shows that the migrated table is written
        // to and not just read.
        record.retransmits = 17;
        store.appendInterval(next, record);
        store.finishTest(next, HistoryOutcome::finished, QString(), {});
        settle(store);
        const std::vector<ResultRecord> after = store.intervals(next);
        QCOMPARE(after.size(), std::size_t(1));
        QCOMPARE(after.front().retransmits, std::optional<qint64>(17));
    }

    // A store of the third version (before streams and directions were kept): its client
    // tests had one stream, what its received tests had is not known; none ran both ways.
    void aThirdVersionStoreGainsStreamsAndDirections()
    {
        const QString path = freshFolder(QStringLiteral("migrate-v3")) + u"/history.sqlite";
        qint64 client = 0;
        qint64 server = 0;
        {
            HistoryStore old(path);
            client = old.beginClientTest(udpStart(QStringLiteral("client")));
            old.appendInterval(client, clientInterval(1));
            old.finishTest(client, HistoryOutcome::finished, QString(), {});
            HistoryTestStart received;
            // The number of streams is left alone for this received test; after the migration it
            // reads 0, which stands for not known.
            received.parameters.port = 5201;
            server = old.beginServerTest(received);
            old.appendInterval(server, serverRecord(0));
            old.finishTest(server, HistoryOutcome::finished, QString(), { serverRecord(0) });
            settle(old);
        }
        {
            SqliteConnection db;
            QCOMPARE(db.open(path, SQLITE_OPEN_READWRITE), SQLITE_OK);
            // One column less than for the second version: the third already kept retransmissions,
            // so that one stays.
            QCOMPARE(db.exec("ALTER TABLE intervals DROP COLUMN direction; ALTER TABLE tests DROP COLUMN streams;"
                             " ALTER TABLE tests DROP COLUMN both_ways; PRAGMA user_version = 3;"),
                SQLITE_OK);
        }
        HistoryStore store(path);
        QVERIFY(store.isWriting());
        QCOMPARE(userVersion(path), HistorySchema::currentVersion);
        // The two kinds are filled differently. A client test of that time is known to have had
        // one stream, so it gets 1; for a received test a 1 would be a guess.
        QCOMPARE(store.test(client)->parameters.streams, 1);
        QCOMPARE(store.test(server)->parameters.streams, 0);
        QVERIFY(!store.test(client)->parameters.bothWays && !store.test(server)->parameters.bothWays);
        // Compares whole records, so the migration may neither change an old value nor make up a
        // direction for a record that had none.
        compareRecordLists(store.intervals(client), { clientInterval(1) });
        compareRecordLists(store.summaries(server), { serverRecord(0) });
    }

    // A test both ways keeps its streams, its role in both and each record's direction.
    void aTestBothWaysRoundTripsItsStreamsAndDirections()
    {
        const QString path = freshFolder(QStringLiteral("both-ways")) + u"/history.sqlite";
        HistoryTestStart start = udpStart(QStringLiteral("both ways"));
        start.parameters.reverse = 0;
        start.parameters.bothWays = true;
        start.parameters.streams = 4;
        // Two records of the same period, one for each direction, then a third without a partner.
        // The order of appending has to be kept, and a record may not be merged with or replaced
        // by another of the same times.
        std::vector<ResultRecord> intervals { clientInterval(0), clientInterval(0), clientInterval(1) };
        intervals[0].direction = RecordDirection::clientToServer;
        intervals[1].direction = RecordDirection::serverToClient;
        // Makes the records differ in type as well as direction. The role of the test has to be
        // the one for both, whatever a single record says.
        intervals[1].typeName = QStringLiteral("receiver");
        intervals[2].direction = RecordDirection::clientToServer;
        std::vector<ResultRecord> summaries { clientInterval(7), clientInterval(8) };
        summaries[0].direction = RecordDirection::clientToServer;
        summaries[1].direction = RecordDirection::serverToClient;
        qint64 id = 0;
        {
            HistoryStore store(path);
            id = store.beginClientTest(start);
            for (const auto& r : intervals)
                store.appendInterval(id, r);
            store.finishTest(id, HistoryOutcome::finished, QString(), summaries);
            settle(store);
        }
        HistoryStore store(path);
        const auto t = store.test(id);
        QVERIFY(t);
        // Compares all parameters at once, the four streams and the both-ways mark among them.
        QCOMPARE(t->parameters, start.parameters);
        QCOMPARE(t->role, HistoryStore::bothRolesName());
        // The list's figures are the first direction's.
        QCOMPARE(t->summaryBytes, std::optional<double>(double(summaries[0].sentBytes)));
        compareRecordLists(store.intervals(id), intervals);
        if (QTest::currentTestFailed())
            return;
        compareRecordLists(store.summaries(id), summaries);
    }

    void aFileThatIsNoDatabaseIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // 44 bytes repeated 200 times make 8800, more than two pages of 4096, so the file is
        // refused for what it says and not for being short.
        QTest::addRow("text") << QByteArray("these are not the tests you are looking for\n").repeated(200);
        // The length has to be given: without it the array would end at the first zero byte, after
        // 15 characters. A full SQLite header has 100 bytes, so these 19 stop inside it.
        QTest::addRow("a database header cut short") << QByteArray("SQLite format 3\0\x10\0", 19);
        // A sound header over a schema page of garbage: only reading the schema finds it.
        const QString scratch = freshFolder(QStringLiteral("garbage-source")) + u"/history.sqlite";
        {
            // A real store makes the file, and the scope closes it before the bytes are read, so
            // that the schema and the rows are in the main file and not in the WAL.
            HistoryStore store(scratch);
            store.beginClientTest(udpStart(QStringLiteral("lost")));
            QVERIFY(store.flush(10000));
        }
        QByteArray schemaGone = fileBytes(scratch);
        QVERIFY(schemaGone.size() >= 4096);
        // Starts at 100 to leave the file header whole and runs to the end of the first page,
        // where SQLite keeps the schema. The value changes with the position: byte 100 becomes
        // 0xa5 ^ 0x64 = 0xc1.
        for (qsizetype i = 100; i < 4096; ++i)
            schemaGone[i] = char(0xa5 ^ i);
        QTest::addRow("the schema page overwritten") << schemaGone;
    }
    void aFileThatIsNoDatabaseIsMovedAside()
    {
        QFETCH(QByteArray, contents);
        const QString folder = freshFolder(QStringLiteral("garbage"));
        const QString path = folder + u"/history.sqlite";
        {
            // The scope closes the file, which also writes out its buffer, before the store opens
            // the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        HistoryStore store(path);
        // Looked for right after the constructor: damage of this kind is found while opening,
        // without waiting for a signal as in the slot for the full check.
        const QStringList aside = QDir(folder).entryList({ u"history.sqlite.damaged-*"_qs });
        QCOMPARE(aside.size(), 1);
        // The file is moved and not repaired or cut, so its bytes have to be the ones put there;
        // whatever can be saved from it still can.
        QCOMPARE(fileBytes(folder + u'/' + aside.front()), contents);
        const QStringList notices = store.takeNotices();
        QCOMPARE(notices.size(), 1);
        // The user has to be able to find the old file, so the notice gives its full path.
        QVERIFY2(notices.front().contains(folder + u'/' + aside.front()), qPrintable(notices.front()));
        // Taking the notices empties the list, so each is shown once.
        QVERIFY(store.takeNotices().isEmpty());
        // The new store works.
        const qint64 id = store.beginClientTest(udpStart(QStringLiteral("after")));
        store.appendInterval(id, clientInterval(0));
        store.finishTest(id, HistoryOutcome::finished, QString(), {});
        settle(store);
        QCOMPARE(store.intervals(id).size(), std::size_t(1));
        QCOMPARE(userVersion(path), HistorySchema::currentVersion);
    }

    void aDamagedDatabaseIsMovedAsideAfterTheCheck()
    {
        const QString folder = freshFolder(QStringLiteral("damaged"));
        const QString path = folder + u"/history.sqlite";
        {
            HistoryStore store(path);
            // Four tests of 300 intervals, 1200 records in all, fill enough pages for the middle
            // of the file to lie among the records.
            for (int t = 0; t < 4; ++t) {
                const qint64 id = store.beginClientTest(udpStart(QStringLiteral("t%1").arg(t)));
                for (int i = 0; i < 300; ++i)
                    store.appendInterval(id, clientInterval(i));
                store.finishTest(id, HistoryOutcome::finished, QString(), {});
            }
            settle(store);
        }
        // Closing the last connection folded the WAL into the file. Overwrite a page in the
        // middle of the records: the header and the test rows stay readable, so only the
        // full check can find it.
        QByteArray bytes = fileBytes(path);
        const qsizetype pageSize = 4096;
        // With more than 20 pages the middle one is far from the schema and the first rows. In a
        // smaller file the damage could hit those, and opening would find it instead of the full
        // check.
        QVERIFY(bytes.size() > 20 * pageSize);
        // Whole pages, counted from 0: a file of 41 pages gives 20, the bytes from 81920 to 86015.
        const qsizetype page = bytes.size() / pageSize / 2;
        for (qsizetype i = 0; i < pageSize; ++i)
            bytes[page * pageSize + i] = char(0x5a ^ (i * 7));
        {
            // Opening for writing cuts the file to nothing first, so it has to be written whole,
            // at its old length and with only the one page changed.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        HistoryStore store(path);
        QSignalSpy replaced(&store, &HistoryStore::storeReplaced);
        // wait() only sees a signal that arrives while it waits. The count covers one that came
        // between the making of the spy and the wait.
        QVERIFY(replaced.wait(10000) || replaced.count() == 1);
        // The -wal and -shm files go with it, under the same name.
        const QStringList aside = QDir(folder).entryList({ u"history.sqlite.damaged-*"_qs });
        // QDir sorts by name, so the database itself comes before the -wal and -shm names that
        // begin with its own. The checks below take the first entry for it.
        QVERIFY(!aside.isEmpty());
        for (const QString& name : aside)
            QVERIFY2(name == aside.front() || name == aside.front() + u"-wal" || name == aside.front() + u"-shm",
                qPrintable(aside.join(u' ')));
        // The name ends in eight digits, a hyphen and six digits. The anchor at the end also makes
        // sure that the first entry is the database and not one of the files beside it.
        QVERIFY2(QRegularExpression(u"^history\\.sqlite\\.damaged-\\d{8}-\\d{6}$"_qs).match(aside.front()).hasMatch(),
            qPrintable(aside.front()));
        QCOMPARE(fileBytes(folder + u'/' + aside.front()), bytes);
        const QStringList notices = store.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.front().contains(folder + u'/' + aside.front()));
        // The new store is empty and works.
        QCOMPARE(store.testCount(), 0);
        const qint64 id = store.beginClientTest(udpStart(QStringLiteral("after")));
        store.appendInterval(id, clientInterval(0));
        settle(store);
        QCOMPARE(store.intervals(id).size(), std::size_t(1));
    }

    void aNewerSchemaIsReadButNeverWritten()
    {
        const QString folder = freshFolder(QStringLiteral("newer"));
        const QString path = folder + u"/history.sqlite";
        qint64 id = 0;
        {
            HistoryStore store(path);
            id = store.beginClientTest(udpStart(QStringLiteral("from the future")));
            store.appendInterval(id, clientInterval(0));
            settle(store);
        }
        {
            SqliteConnection db;
            QCOMPARE(db.open(path, SQLITE_OPEN_READWRITE), SQLITE_OK);
            // Has to stay above HistorySchema::currentVersion. Once the schema gets that far, this
            // number and the one at the end of the slot must go up, or the store would open the
            // file as one of its own.
            QCOMPARE(db.exec("PRAGMA user_version = 9"), SQLITE_OK);
        }
        // Taken when both connections are closed, so the file is complete and can be compared byte
        // by byte with what the read-only store leaves behind.
        const QByteArray before = fileBytes(path);
        {
            HistoryStore store(path);
            QVERIFY(store.isReadOnly());
            QVERIFY(!store.isWriting());
            const QStringList notices = store.takeNotices();
            QCOMPARE(notices.size(), 1);
            QVERIFY(notices.front().contains(u"newer version"_qs));
            // Its tests are shown, still as they were (nothing marks them interrupted).
            QCOMPARE(store.test(id)->outcome, HistoryOutcome::running);
            QCOMPARE(store.intervals(id).size(), std::size_t(1));
            // Every write call is accepted and ignored.
            const qint64 other = store.beginClientTest(udpStart(QStringLiteral("x")));
            // Ids are still handed out and go on from the stored ones, so a caller can run its
            // test without asking first whether it will be kept.
            QVERIFY(other > id);
            store.appendInterval(other, clientInterval(1));
            store.finishTest(id, HistoryOutcome::finished, QString(), {});
            store.deleteTest(id);
            // Nothing can be committed, so flush says no. It adds no notice either: the one from
            // opening the file is all the user gets, however many writes are ignored.
            QVERIFY(!store.flush(100));
            QVERIFY(store.takeNotices().isEmpty());
        }
        // Stronger than reading the test again: neither the interrupted mark, a migration nor any
        // of the ignored calls may have touched a byte.
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(userVersion(path), 9);
        // A newer version is not damage, so the file stays in its place under its own name.
        QCOMPARE(QDir(folder).entryList({ u"history.sqlite.damaged-*"_qs }), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_HistoryStore)
#include "tst_HistoryStore.moc"
