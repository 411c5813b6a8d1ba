/*
 * Upgrades the history database, turns its rows into tests and records and back, and deals with
 * the file itself: why it cannot be written and where a damaged one goes. Rows are read and bound
 * by position, so a column list and the offsets in the functions that use it must change together.
 * A running test carries an owner text, whose pid and start time tell whether its process is still
 * there. No state is kept between calls; migrate opens its own transaction, while markInterrupted
 * relies on its caller's.
 */
#include "HistorySchema.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include "SqliteConnection.h"

namespace HistorySchema {

namespace {

    // Each step takes the database from version i to version i + 1. Steps are never edited
    // once released: a new version adds a step.
    constexpr std::array migrations {
        // 1: tests and their records.
        "CREATE TABLE tests ("
        " id INTEGER PRIMARY KEY,"
        " kind TEXT NOT NULL,"
        " label TEXT,"
        " start_ms INTEGER NOT NULL,"
        " end_ms INTEGER,"
        " address TEXT, port INTEGER, test_type INTEGER, reverse INTEGER, duration INTEGER,"
        " stats_interval INTEGER, buffer_length INTEGER, send_bandwidth INTEGER, bandwidth_format INTEGER,"
        " local_address TEXT, interface_name TEXT, peer TEXT, role TEXT,"
        " outcome TEXT NOT NULL, failure_text TEXT,"
        " summary_bytes REAL, summary_bandwidth REAL);"
        "CREATE TABLE intervals ("
        " test_id INTEGER NOT NULL, seq INTEGER NOT NULL, summary INTEGER NOT NULL,"
        " start_time TEXT, end_time TEXT, sent_bytes REAL, sent_bandwidth REAL, bandwidth_format INTEGER,"
        " jitter TEXT, lost_total TEXT, interface_name TEXT,"
        " ssid TEXT, bssid TEXT, rssi INTEGER, noise INTEGER, security_mode INTEGER, phy_mode INTEGER, tx_rate INTEGER,"
        " ip TEXT, interval_text TEXT, received_bytes REAL, received_bandwidth REAL, type_name TEXT, record_date TEXT,"
        " PRIMARY KEY (test_id, seq)) WITHOUT ROWID;"
        "CREATE INDEX tests_newest ON tests(start_ms DESC, id DESC);"
        "CREATE INDEX tests_kind_newest ON tests(kind, start_ms DESC, id DESC);",
        // 2: the process that writes a running test, so that opening the store marks only
        // the tests of processes that have gone as interrupted.
        "ALTER TABLE tests ADD COLUMN owner TEXT;"
        "CREATE INDEX tests_running ON tests(outcome) WHERE outcome = 'running';",
        // 3: a TCP record's retransmissions (NULL where the record has none, and for every
        // record stored before).
        "ALTER TABLE intervals ADD COLUMN retransmits INTEGER;",
        // 4: a test's parallel streams (the client tests before had one; for a received
        // test it was not kept: NULL) and whether it ran both ways; a record's direction
        // in such a test (1 client to server, 2 server to client, NULL one way).
        "ALTER TABLE tests ADD COLUMN streams INTEGER;"
        "UPDATE tests SET streams = 1 WHERE kind = 'client';"
        "ALTER TABLE tests ADD COLUMN both_ways INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE intervals ADD COLUMN direction INTEGER;",
    };
    // Ties the number of steps to the version: with a step too few, the loop in migrate would
    // index past the array, and with one too many the last step would not run.
    static_assert(migrations.size() == currentVersion);

    // The stored codes are written out here rather than taken from the enum's own values, so
    // reordering the enum does not change what existing rows mean. markInterrupted also relies on
    // 1 for client to server.
    std::optional<qint64> directionCode(RecordDirection direction)
    {
        switch (direction) {
        case RecordDirection::clientToServer:
            return 1;
        case RecordDirection::serverToClient:
            return 2;
        case RecordDirection::none:
            break;
        }
        return std::nullopt;
    }

    // An empty optional equals no number, so NULL (a one-way test, or a row from before version 4)
    // ends at none, and so does an unknown code.
    RecordDirection directionFromCode(std::optional<qint64> code)
    {
        if (code == 1)
            return RecordDirection::clientToServer;
        if (code == 2)
            return RecordDirection::serverToClient;
        return RecordDirection::none;
    }

}

// The steps and the new version number share one transaction, so a failure leaves the file at
// version `from` and the next start can try again. From version 2, for example, migrations[2] and
// migrations[3] run and then user_version becomes 4.
int migrate(SqliteConnection& db, int from, QString* error, int* systemErrno)
{
    if (from >= currentVersion)
        return SQLITE_OK;
    // IMMEDIATE takes the write lock now instead of at the first change, so a conflict with
    // another writer shows before a step has run.
    int rc = db.exec("BEGIN IMMEDIATE");
    for (int version = from; rc == SQLITE_OK && version < currentVersion; ++version)
        rc = db.exec(migrations[std::size_t(version)]);
    if (rc == SQLITE_OK)
        rc = db.exec(QByteArray("PRAGMA user_version = " + QByteArray::number(currentVersion)).constData());
    if (rc == SQLITE_OK)
        rc = db.exec("COMMIT");
    // The error text and errno are fetched before ROLLBACK, because that call replaces the
    // connection's last error. `rc` keeps the first failure whatever ROLLBACK returns.
    if (rc != SQLITE_OK) {
        if (error)
            *error = db.errorText();
        if (systemErrno)
            *systemErrno = db.systemErrno();
        db.exec("ROLLBACK");
    }
    return rc;
}

// Naming the columns keeps the positions independent of the table's own order. Columns that later
// versions added stand at the end (streams is 22, both_ways 23), so the offsets before them stay
// as they were.
const char* const testColumns = "id, kind, label, start_ms, end_ms, address, port, test_type, reverse, duration,"
                                " stats_interval, buffer_length, send_bandwidth, bandwidth_format, local_address,"
                                " interface_name, peer, role, outcome, failure_text, summary_bytes, summary_bandwidth,"
                                " streams, both_ways";

// The statement must stand on a row. `firstColumn` is where the test's columns begin, for a SELECT
// that puts others before them.
HistoryTest readTest(const SqliteStatement& query, int firstColumn)
{
    HistoryTest test;
    test.id = query.int64(firstColumn + 0);
    test.kind = historyKindFromName(query.text(firstColumn + 1)).value_or(HistoryTestKind::client);
    test.label = query.text(firstColumn + 2);
    test.startTime = QDateTime::fromMSecsSinceEpoch(query.int64(firstColumn + 3), Qt::UTC);
    // NULL has to be asked for: read as a plain number it would pass for a real time instead of a
    // test without an end.
    if (!query.isNull(firstColumn + 4))
        test.endTime = QDateTime::fromMSecsSinceEpoch(query.int64(firstColumn + 4), Qt::UTC);
    auto& p = test.parameters;
    p.address = query.text(firstColumn + 5);
    p.port = query.int64(firstColumn + 6);
    p.testType = query.int64(firstColumn + 7);
    p.reverse = query.int64(firstColumn + 8);
    p.duration = query.int64(firstColumn + 9);
    p.statsInterval = query.int64(firstColumn + 10);
    p.bufferLength = query.int64(firstColumn + 11);
    p.sendBandwidth = query.int64(firstColumn + 12);
    p.bandwidthFormat = query.int64(firstColumn + 13);
    test.localAddress = query.text(firstColumn + 14);
    test.interfaceName = query.text(firstColumn + 15);
    test.peer = query.text(firstColumn + 16);
    test.role = query.text(firstColumn + 17);
    // An outcome name that is not known counts as interrupted, so such a test does not look as if
    // it were still going on.
    test.outcome = historyOutcomeFromName(query.text(firstColumn + 18)).value_or(HistoryOutcome::interrupted);
    test.failureText = query.text(firstColumn + 19);
    test.summaryBytes = query.optionalReal(firstColumn + 20);
    test.summaryBandwidth = query.optionalReal(firstColumn + 21);
    // Version 4 set this column to 1 for the client tests already stored; server tests from before
    // it have NULL here.
    p.streams = query.int64(firstColumn + 22);
    p.bothWays = query.int64(firstColumn + 23) != 0;
    return test;
}

// The names must match recordColumnCount (23) and the offsets 0 to 22 in both functions below; a
// column put in the middle shifts all that follow it.
const char* const recordColumns = "start_time, end_time, sent_bytes, sent_bandwidth, bandwidth_format, jitter,"
                                  " lost_total, interface_name, ssid, bssid, rssi, noise, security_mode, phy_mode,"
                                  " tx_rate, ip, interval_text, received_bytes, received_bandwidth, type_name,"
                                  " record_date, retransmits, direction";

// SQLite numbers parameters from 1, while readRecord's columns count from 0. If test_id, seq and
// summary take 1 to 3, `firstIndex` is 4 and the direction lands on 26.
void bindRecord(SqliteStatement& statement, int firstIndex, const ResultRecord& record)
{
    statement.bind(firstIndex + 0, record.startTime);
    statement.bind(firstIndex + 1, record.endTime);
    // REAL columns hold doubles. Widening a float to double is exact, so the narrowing in
    // readRecord gives the same figure back.
    statement.bind(firstIndex + 2, double(record.sentBytes));
    statement.bind(firstIndex + 3, double(record.sentBandwidth));
    statement.bind(firstIndex + 4, record.bandwidthformat);
    statement.bind(firstIndex + 5, record.jitter);
    statement.bind(firstIndex + 6, record.lostTotalDataGrams);
    statement.bind(firstIndex + 7, record.interfaceName);
    statement.bind(firstIndex + 8, record.ssidField);
    statement.bind(firstIndex + 9, record.bssidField);
    statement.bind(firstIndex + 10, record.rssiField);
    statement.bind(firstIndex + 11, record.noiseField);
    statement.bind(firstIndex + 12, record.securityModeField);
    statement.bind(firstIndex + 13, record.phyModeField);
    statement.bind(firstIndex + 14, record.txRateField);
    statement.bind(firstIndex + 15, record.ip);
    statement.bind(firstIndex + 16, record.intervals);
    statement.bind(firstIndex + 17, double(record.receivedBytes));
    statement.bind(firstIndex + 18, double(record.receivedBandwidth));
    statement.bind(firstIndex + 19, record.typeName);
    statement.bind(firstIndex + 20, record.currentDate);
    statement.bind(firstIndex + 21, record.retransmits);
    statement.bind(firstIndex + 22, directionCode(record.direction));
}

ResultRecord readRecord(const SqliteStatement& query, int firstColumn)
{
    ResultRecord record;
    record.startTime = query.text(firstColumn + 0);
    record.endTime = query.text(firstColumn + 1);
    record.sentBytes = float(query.real(firstColumn + 2));
    record.sentBandwidth = float(query.real(firstColumn + 3));
    record.bandwidthformat = query.int64(firstColumn + 4);
    record.jitter = query.text(firstColumn + 5);
    record.lostTotalDataGrams = query.text(firstColumn + 6);
    record.interfaceName = query.text(firstColumn + 7);
    // The optional reads keep a missing value apart from an empty name or a 0, so a record without
    // wireless data comes back without it.
    record.ssidField = query.optionalText(firstColumn + 8);
    record.bssidField = query.optionalText(firstColumn + 9);
    record.rssiField = query.optionalInt64(firstColumn + 10);
    record.noiseField = query.optionalInt64(firstColumn + 11);
    record.securityModeField = query.optionalInt64(firstColumn + 12);
    record.phyModeField = query.optionalInt64(firstColumn + 13);
    record.txRateField = query.optionalInt64(firstColumn + 14);
    record.ip = query.text(firstColumn + 15);
    record.intervals = query.text(firstColumn + 16);
    record.receivedBytes = float(query.real(firstColumn + 17));
    record.receivedBandwidth = float(query.real(firstColumn + 18));
    record.typeName = query.text(firstColumn + 19);
    record.currentDate = query.text(firstColumn + 20);
    record.retransmits = query.optionalInt64(firstColumn + 21);
    record.direction = directionFromCode(query.optionalInt64(firstColumn + 22));
    return record;
}

// A server test counts its received figures, a client test its sent ones. ifnull turns a one-way
// record's NULL direction into 1, so it is counted, while direction 2 is left out: client
// intervals of 100 and 120 bytes with direction 1 and one of 90 with direction 2 give 220. Without
// intervals sum and avg are NULL, which leaves the figures absent.
int markInterrupted(SqliteConnection& db, const std::vector<qint64>& ids, const QString& reason)
{
    // The list shows what the test had: its bytes and its mean rate so far, and why it
    // has no end.
    SqliteStatement mark(db.handle(),
        "UPDATE tests SET outcome = 'interrupted', owner = NULL, failure_text = ?2,"
        " summary_bytes = (SELECT sum(CASE tests.kind WHEN 'server' THEN received_bytes ELSE sent_bytes END)"
        "   FROM intervals WHERE test_id = tests.id AND summary = 0 AND ifnull(direction, 1) = 1),"
        " summary_bandwidth = (SELECT avg(CASE tests.kind WHEN 'server' THEN received_bandwidth ELSE sent_bandwidth "
        "END)"
        "   FROM intervals WHERE test_id = tests.id AND summary = 0 AND ifnull(direction, 1) = 1)"
        " WHERE id = ?1 AND outcome = 'running'");
    if (!mark.isValid())
        return mark.prepareResult();
    // The condition on 'running' keeps a test that has ended meanwhile as it is; its UPDATE
    // matches no row and still returns SQLITE_DONE, so the loop goes on.
    for (const qint64 id : ids) {
        mark.bind(1, id);
        mark.bind(2, reason);
        // Stops at the first failure. The tests marked before it are undone only if the caller
        // rolls back.
        if (const int rc = mark.run(); rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_OK;
}

namespace {

    // Field 22 of /proc/<pid>/stat: the process's start time in clock ticks since boot. With
    // the pid it names one process, even after the pid has been reused.
    QByteArray startTicks(qint64 pid)
    {
        // The folder under /proc goes away with the process, so a failed open gives the empty
        // result that ownerIsAlive takes for "gone".
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QByteArray line = stat.readAll();
        // The command name (field 2) is in parentheses and may hold blanks: count after it.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            return {};
        // Searching from the end finds the parenthesis that closes the name even when the name
        // holds one: in "812 (a) b) S 1" the text after it starts at "S", since close + 2 skips
        // the parenthesis and the blank.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // fields[0] is field 3 (state), so field 22 is fields[19].
        return fields.size() > 19 ? fields[19] : QByteArray();
    }

}

// When the start time cannot be read the text ends at the colon, as in "812:", and ownerIsAlive
// does not accept it.
QString ownerOfThisProcess()
{
    const qint64 pid = ::getpid();
    return QString::number(pid) + u':' + QString::fromLatin1(startTicks(pid));
}

// For "812:55021" process 812 must exist and have started at tick 55021; a later process with the
// same pid has other ticks. An empty owner has no colon and counts as gone.
bool ownerIsAlive(const QString& owner)
{
    const qsizetype colon = owner.indexOf(u':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const qint64 pid = owner.left(colon).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    const QByteArray ticks = startTicks(pid);
    return !ticks.isEmpty() && QString::fromLatin1(ticks) == owner.mid(colon + 1);
}

QString makeFolder(const QString& folder)
{
    std::error_code error;
    // The overload with an error_code reports failure without throwing, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    return error ? QString::fromLocal8Bit(error.message()) : QString();
}

namespace {

    // strerror's text, without strerror's shared buffer: the worker thread asks too.
    QString systemText(int error) { return QString::fromLocal8Bit(std::generic_category().message(error)); }

}

QString folderProblem(const QString& path, const QString& separator)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Making or renaming an entry changes the folder, which takes both write and search permission
    // on it; the file's own permissions play no part.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return separator + folder + QStringLiteral(": ") + systemText(errno);
    return {};
}

// Goes from the most telling cause to the least and returns at the first that applies. Masking
// `rc` with 0xff reduces an extended result code to its primary one, so variants of SQLITE_FULL
// would match too.
QString writeFailureReason(const QString& path, int rc, int systemErrno, const QString& driverText)
{
    // The folder first: SQLite makes the -wal and -shm files there, and after a failed
    // read-write open it tries read-only, so its own errno names the wrong failure.
    if (const QString problem = folderProblem(path); !problem.isEmpty())
        return problem;
    // A file that does not exist yet is no problem here, since the folder has already been found
    // writable.
    if (QFileInfo::exists(path) && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return path + QStringLiteral(": ") + systemText(errno);
    // SQLite's unix layer reports ENOSPC as SQLITE_FULL and keeps no errno for it.
    if ((rc & 0xff) == SQLITE_FULL)
        return path + QStringLiteral(": ") + systemText(ENOSPC);
    if (systemErrno != 0)
        return path + QStringLiteral(": ") + systemText(systemErrno);
    return path + QStringLiteral(": ") + driverText;
}

QString moveDamagedAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // Two moves within one second would want the same name; the second one gets "-2" at the end,
    // the next "-3".
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    // The database goes first: if it cannot be moved, its side files stay with it and the set
    // remains whole.
    if (!QFile::rename(path, target))
        return {};
    // SQLite finds these files by the database's name plus the suffix, so they must follow the new
    // name. Left behind, they would lie beside the next database made at `path`.
    for (const auto* suffix : { "-wal", "-shm", "-journal" }) {
        const QString side = path + QLatin1String(suffix);
        if (QFile::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

}
