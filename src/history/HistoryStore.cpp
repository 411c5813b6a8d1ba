/*
 * Keeps the test history in a SQLite file. Queries use `reader` in this object's thread, while
 * changes become jobs for a HistoryWriter with its own worker thread, so a new test can be missing
 * from queries for a moment. Opening goes in a fixed order: check the file, upgrade it, mark
 * orphaned tests, find the next id, start the writer. If there is no writer, ids are still handed
 * out and jobs are dropped, so callers need no special case. The worker reports back through
 * queued calls, except for changed ids, which go into a map under a mutex.
 */
#include "HistoryStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include "HistorySchema.h"
#include "HistoryWriter.h"
#include "Log.h"

namespace {

// These two codes alone lead to the file being moved away. A locked file, a missing permission or
// a full disk says nothing against its content, so it stays in place.
bool isDamage(int rc) { return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT; }

QString damagedNotice(const QString& path, const QString& movedTo)
{
    return QStringLiteral("The test history %1 was damaged and has been moved to %2. A new, empty history has "
                          "been started.")
        .arg(path, movedTo);
}

}

// GenericDataLocation does not depend on the application's name, so programs run by the same user
// under different names share this file.
QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Lumetra/history.sqlite");
}

// A failure to open does not throw; the object stays usable without saving. Notices made here are
// signalled before anyone can connect to noticeAvailable, so the creator has to call takeNotices
// once afterwards.
HistoryStore::HistoryStore(const QString& path, QObject* parent)
    : QObject(parent)
    , filePath(path)
    , owner(HistorySchema::ownerOfThisProcess())
{
    open();
}

// The writer goes first, while the mutex, the id map and the other members its callbacks use still
// exist.
HistoryStore::~HistoryStore() { writer.reset(); }

// False also when opening failed, since there is no writer then, and during a hold, although
// saving may resume after that.
bool HistoryStore::isWriting() const { return !readOnly && writer && !writer->hasFailed() && !writer->isHeld(); }

// A writer that has failed does not count as waiting, even if it was held before: room on the disk
// would not bring it back.
bool HistoryStore::isWaitingForRoom() const { return writer && writer->isHeld() && !writer->hasFailed(); }

// The exchange empties the list, so a notice is handed out once.
QStringList HistoryStore::takeNotices() { return std::exchange(notices, {}); }

// Ends in one of three states: a writer running, a newer file open for reading only, or saving
// given up through cannotSave. In the last two `writer` stays null, and the other methods go by
// that.
void HistoryStore::open()
{
    const QFileInfo info(filePath);
    if (const QString problem = HistorySchema::makeFolder(info.absolutePath()); !problem.isEmpty()) {
        cannotSave(QStringLiteral("the folder %1 cannot be made: %2").arg(info.absolutePath(), problem));
        return;
    }
    // Tells a file with earlier content from one made here. It is cleared once a damaged file has
    // been moved away, and startWriter gets it at the end.
    bool existed = info.exists();
    if (existed) {
        // Look at the file read-only first: a newer version's store must not be touched,
        // not even by the checkpoint that closing a writable connection may do.
        SqliteConnection probe;
        int rc = probe.open(filePath, SQLITE_OPEN_READONLY);
        std::optional<qint64> version;
        // SQLite does not read the file on opening, so a file that is no database is noticed only
        // at this first query, which is why `rc` is passed on to it.
        if (rc == SQLITE_OK)
            version = probe.queryInt("PRAGMA user_version", &rc);
        probe.close();
        if (isDamage(rc)) {
            // The probe is closed by now, so no connection of this object holds the file while it
            // is renamed.
            const QString movedTo = HistorySchema::moveDamagedAside(filePath);
            if (movedTo.isEmpty()) {
                cannotSave(QStringLiteral("%1 is damaged and cannot be moved aside").arg(filePath)
                    + HistorySchema::folderProblem(filePath, QStringLiteral(": ")));
                return;
            }
            Log::warning(
                QStringLiteral("HistoryStore: %1 is not a usable database, moved to %2").arg(filePath, movedTo));
            addNotice(damagedNotice(filePath, movedTo));
            // With the damaged file gone, the loop below makes a new one. Other errors of the
            // probe also go on to the loop, where the writable open finds the reason to report.
            existed = false;
        } else if (rc == SQLITE_OK && version.value_or(0) > HistorySchema::currentVersion) {
            readOnly = true;
            // With a file of version 5 and a build that knows 4, the tests can be listed but
            // migrate is not reached. Ids still start above the stored ones, so a test that runs
            // now does not share its id with one in the list.
            if (openReadConnection(false) == SQLITE_OK)
                nextId = reader.queryInt("SELECT max(id) FROM tests").value_or(0) + 1;
            Log::warning(QStringLiteral("HistoryStore: %1 has schema version %2, newer than %3: opened read-only")
                             .arg(filePath)
                             .arg(*version)
                             .arg(HistorySchema::currentVersion));
            addNotice(QStringLiteral("The test history %1 was written by a newer version of Lumetra. It is shown, "
                                     "but new tests are not saved to it.")
                          .arg(filePath));
            return;
        }
    }

    // A file whose header reads well may still be damaged where the schema lives; then it
    // is moved aside like a file that is no database, and a new one is made.
    for (;;) {
        if (const int rc = openReadConnection(true); rc != SQLITE_OK) {
            // The errno and the text belong to the connection and are read before it is closed.
            cannotSave(HistorySchema::writeFailureReason(filePath, rc, reader.systemErrno(), reader.errorText()));
            reader.close();
            return;
        }
        int rc = SQLITE_OK;
        // A new file reports 0, so migrate runs all its steps; at the current version it returns
        // at once.
        const int version = int(reader.queryInt("PRAGMA user_version", &rc).value_or(0));
        QString error;
        int systemErrno = 0;
        if (rc == SQLITE_OK) {
            rc = HistorySchema::migrate(reader, version, &error, &systemErrno);
        } else {
            error = reader.errorText();
            systemErrno = reader.systemErrno();
        }
        if (rc == SQLITE_OK) {
            // Reads the schema (one page): a broken one is found here, not at the first write.
            reader.queryInt("SELECT id FROM tests LIMIT 1", &rc);
            if (rc != SQLITE_OK) {
                error = reader.errorText();
                systemErrno = reader.systemErrno();
            }
        }
        if (rc == SQLITE_OK)
            break;
        // Closed before the file may be moved, and before the next round opens a new one under the
        // same name.
        reader.close();
        // The loop takes at most two rounds: after a move `existed` is false, so damage in the new
        // file ends in cannotSave instead of another move.
        if (existed && isDamage(rc)) {
            const QString movedTo = HistorySchema::moveDamagedAside(filePath);
            if (!movedTo.isEmpty()) {
                Log::warning(
                    QStringLiteral("HistoryStore: %1 is damaged (%2), moved to %3").arg(filePath, error, movedTo));
                addNotice(damagedNotice(filePath, movedTo));
                existed = false;
                continue;
            }
        }
        Log::warning(QStringLiteral("HistoryStore: %1 cannot be prepared: %2").arg(filePath, error));
        cannotSave(HistorySchema::writeFailureReason(filePath, rc, systemErrno, error));
        return;
    }
    // Runs before the writer starts, so the two do not compete for the write lock, and what could
    // not be marked is ready for startWriter to hand on.
    markInterrupted();
    // max(id) is NULL in an empty table, which makes the first id 1; after a highest id of 41 it
    // is 42.
    nextId = reader.queryInt("SELECT max(id) FROM tests").value_or(0) + 1;
    startWriter(existed);
}

// The connection is opened writable because open upgrades the file and marks tests through it;
// afterwards it serves the queries. A newer file is opened without write access and keeps its
// settings.
int HistoryStore::openReadConnection(bool writable)
{
    const int flags = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (const int rc = reader.open(filePath, flags); rc != SQLITE_OK)
        return rc;
    // Readers of a WAL database wait only while another connection recovers it.
    sqlite3_busy_timeout(reader.handle(), 1000);
    if (writable) {
        // WAL lets this connection read while the worker writes. Without it the store still works
        // in the file's present mode, hence a warning and no failure.
        if (reader.exec("PRAGMA journal_mode = WAL") != SQLITE_OK)
            Log::warning(
                QStringLiteral("HistoryStore: WAL mode not available for %1: %2").arg(filePath, reader.errorText()));
        reader.exec("PRAGMA synchronous = NORMAL");
    }
    return SQLITE_OK;
}

// A test that is still "running" belongs to a process that was killed or lost its power,
// unless that process still runs (a headless run beside the window writes the same file).
void HistoryStore::markInterrupted()
{
    // The ids are collected first and the inner block ends the query, so no read is open on this
    // connection when the write transaction begins.
    std::vector<qint64> orphans;
    {
        SqliteStatement running(reader.handle(), "SELECT id, owner FROM tests WHERE outcome = 'running'");
        while (running.step() == SQLITE_ROW) {
            if (!HistorySchema::ownerIsAlive(running.text(1)))
                orphans.push_back(running.int64(0));
        }
    }
    if (orphans.empty())
        return;
    int rc = reader.exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK)
        rc = HistorySchema::markInterrupted(reader, orphans, interruptedReason());
    if (rc == SQLITE_OK)
        rc = reader.exec("COMMIT");
    if (rc == SQLITE_OK)
        return;
    Log::warning(QStringLiteral("HistoryStore: interrupted tests not marked yet: %1").arg(reader.errorText()));
    reader.exec("ROLLBACK");
    // The worker marks them as soon as it can write (a full disk holds the job until
    // there is room).
    unmarked = std::move(orphans);
}

// `check` is true for a file that was there before and false for one just made. Callbacks must be
// complete before the writer is built, as they are moved into it.
void HistoryStore::startWriter(bool check)
{
    HistoryWriter::Callbacks callbacks;
    // The callbacks run on the worker thread; they hand over to this object's thread.
    callbacks.writeFailed = [this](const QString& error) {
        // With `this` as context Qt runs the inner lambda in this object's thread, or drops it if
        // the object is destroyed first. The text is captured by value because the worker's own
        // may be gone by then.
        QMetaObject::invokeMethod(
            this, [this, error] { cannotSave(error); }, Qt::QueuedConnection);
    };
    callbacks.writeHeld = [this](const QString& reason) {
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                Log::error(QStringLiteral("HistoryStore: writing %1 is held: %2").arg(filePath, reason));
                addNotice(QStringLiteral("The test history cannot be saved (%1). Tests go on, and what they record "
                                         "is saved once there is room again.")
                              .arg(reason));
            },
            Qt::QueuedConnection);
    };
    callbacks.writeResumed = [this](std::size_t dropped) {
        QMetaObject::invokeMethod(
            this,
            [this, dropped] {
                Log::info(QStringLiteral("HistoryStore: writing %1 goes on after the full disk (%2 intervals let go)")
                              .arg(filePath)
                              .arg(dropped));
                addNotice(dropped == 0 ? QStringLiteral("The test history is saved again.")
                                       : QStringLiteral("The test history is saved again; %1 intervals that came "
                                                        "while the disk was full are not in it.")
                                             .arg(dropped));
            },
            Qt::QueuedConnection);
    };
    callbacks.storeReplaced = [this](const QString& movedTo) {
        QMetaObject::invokeMethod(
            this,
            [this, movedTo] {
                Log::warning(QStringLiteral("HistoryStore: %1 is damaged, moved to %2").arg(filePath, movedTo));
                // The reader still holds the file that was renamed. It is reopened on the new one
                // before the signal, so that a slot which reloads its list sees the new content.
                reader.close();
                openReadConnection(true);
                addNotice(damagedNotice(filePath, movedTo));
                emit storeReplaced();
            },
            Qt::QueuedConnection);
    };
    // Not queued like the others: the map is updated at once under the mutex, so storedId is right
    // as soon as this returns. After (7, 9) a query for test 7 looks for row 9; (7, 7) removes the
    // entry again.
    callbacks.testRenumbered = [this](qint64 from, qint64 to) {
        std::lock_guard lock(renumberedMutex);
        if (from == to)
            renumbered.erase(from);
        else
            renumbered[from] = to;
    };
    writer = std::make_unique<HistoryWriter>(filePath, check, std::move(callbacks), commitIntervalMs);
    writer->start();
    // The tests that markInterrupted could not mark go to the worker as its first job from here;
    // the exchange leaves the list empty.
    if (!unmarked.empty())
        writer->enqueue(HistoryInterruptJob { std::exchange(unmarked, {}), interruptedReason() }, true);
}

void HistoryStore::addNotice(const QString& text)
{
    notices << text;
    emit noticeAvailable();
}

// Only the first reason is reported; later calls return at once, so one lasting failure does not
// fill the notices.
void HistoryStore::cannotSave(const QString& reason)
{
    if (savingReported)
        return;
    savingReported = true;
    Log::error(QStringLiteral("HistoryStore: writing %1 stopped: %2").arg(filePath, reason));
    addNotice(QStringLiteral("The test history cannot be saved (%1). Tests go on, but they are not stored until "
                             "Lumetra is started again.")
                  .arg(reason));
}

qint64 HistoryStore::beginClientTest(const HistoryTestStart& start) { return begin(HistoryTestKind::client, start); }

qint64 HistoryStore::beginServerTest(const HistoryTestStart& start) { return begin(HistoryTestKind::server, start); }

// The id is given out before a row exists, so the caller can use it immediately. The worker may
// have to store the test under another number, which storedId looks up.
qint64 HistoryStore::begin(HistoryTestKind kind, const HistoryTestStart& start)
{
    const qint64 id = nextId++;
    if (!writer)
        return id;
    HistoryBeginJob job;
    job.id = id;
    job.kind = kind;
    job.start = start;
    job.owner = owner;
    // The time is taken here and not in the worker, so waiting in the queue does not shift the
    // start.
    if (!job.start.startTime.isValid())
        job.start.startTime = QDateTime::currentDateTimeUtc();
    // A server test keeps an empty peer or role as it is. For a client test both ways the role is
    // settled before `reverse` is looked at; otherwise reverse makes this side the receiver.
    if (kind == HistoryTestKind::client) {
        if (job.start.peer.isEmpty())
            job.start.peer = start.parameters.address;
        if (job.start.role.isEmpty() && start.parameters.bothWays)
            job.start.role = bothRolesName();
        else if (job.start.role.isEmpty())
            job.start.role = start.parameters.reverse ? QStringLiteral("receiver") : QStringLiteral("sender");
    }
    writer->enqueue(std::move(job), false);
    return id;
}

// Here and in the other changes the id goes to the worker as begin gave it out; only the queries
// translate it with storedId.
void HistoryStore::appendInterval(qint64 testId, const ResultRecord& record)
{
    if (writer)
        writer->enqueue(HistoryIntervalJob { testId, record }, false);
}

// Outcome, summary records and end time travel in one job. An invalid `endTime` means the moment
// of this call.
void HistoryStore::finishTest(qint64 testId, HistoryOutcome outcome, const QString& failureText,
    const std::vector<ResultRecord>& summary, const QDateTime& endTime)
{
    if (!writer)
        return;
    const QDateTime end = endTime.isValid() ? endTime : QDateTime::currentDateTimeUtc();
    writer->enqueue(HistoryFinishJob { testId, outcome, failureText, summary, end.toMSecsSinceEpoch() }, true);
}

void HistoryStore::deleteTest(qint64 testId)
{
    if (writer)
        writer->enqueue(HistoryDeleteJob { testId }, true);
}

void HistoryStore::relabelTest(qint64 testId, const QString& label)
{
    // Urgent, like a deletion: the new name is on disk before the user can quit.
    if (writer)
        writer->enqueue(HistoryRelabelJob { testId, label }, true);
}

// Has to be called in this object's thread, because the worker's queued calls are run right here;
// noticeAvailable and storeReplaced may therefore be emitted before it returns. Without a writer
// the result is false at once.
bool HistoryStore::flush(int timeoutMs)
{
    const bool written = writer && writer->flush(timeoutMs);
    // What the worker found on the way (a full disk, a failure) is among the notices
    // when this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return written;
}

QString HistoryStore::bothRolesName() { return QStringLiteral("both"); }

QString HistoryStore::interruptedReason()
{
    return QStringLiteral("Lumetra ended before the end of the test could be saved");
}

// An id without an entry comes back unchanged, which covers tests from earlier runs. The lock is
// needed because the worker changes the map.
qint64 HistoryStore::storedId(qint64 testId) const
{
    std::lock_guard lock(renumberedMutex);
    const auto it = renumbered.find(testId);
    return it == renumbered.end() ? testId : it->second;
}

// With limit 50 and offset 100 this gives the 101st to the 150th newest test. The id settles the
// order of tests that began in the same millisecond, so pages neither repeat nor skip one while
// the table is unchanged.
std::vector<HistoryTest> HistoryStore::listTests(std::optional<HistoryTestKind> kind, int limit, int offset) const
{
    std::vector<HistoryTest> tests;
    QByteArray sql = QByteArray("SELECT ") + HistorySchema::testColumns + " FROM tests";
    if (kind)
        sql += " WHERE kind = ?3";
    sql += " ORDER BY start_ms DESC, id DESC LIMIT ?1 OFFSET ?2";
    SqliteStatement query(reader.handle(), sql.constData());
    if (!query.isValid())
        return tests;
    query.bind(1, qint64(limit));
    query.bind(2, qint64(offset));
    // The kind is ?3 so that limit and offset keep their numbers with or without it; it is bound
    // only when the text contains it.
    if (kind)
        query.bind(3, historyKindName(*kind));
    // SQLite reads a negative LIMIT as no limit, and converted to size_t it would ask for an
    // enormous reserve.
    if (limit > 0)
        tests.reserve(std::size_t(limit));
    while (query.step() == SQLITE_ROW)
        tests.push_back(HistorySchema::readTest(query));
    return tests;
}

int HistoryStore::testCount(std::optional<HistoryTestKind> kind) const
{
    SqliteStatement query(
        reader.handle(), kind ? "SELECT count(*) FROM tests WHERE kind = ?1" : "SELECT count(*) FROM tests");
    if (kind)
        query.bind(1, historyKindName(*kind));
    return query.step() == SQLITE_ROW ? int(query.int64(0)) : 0;
}

// Empty for an unknown id and also for a test whose first job the worker has not written yet.
std::optional<HistoryTest> HistoryStore::test(qint64 testId) const
{
    const QByteArray sql = QByteArray("SELECT ") + HistorySchema::testColumns + " FROM tests WHERE id = ?1";
    SqliteStatement query(reader.handle(), sql.constData());
    query.bind(1, storedId(testId));
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    return HistorySchema::readTest(query);
}

// Intervals and summaries share one table and one `seq` count per test; the flag picks one sort,
// and the order within it is kept.
std::vector<ResultRecord> HistoryStore::records(qint64 testId, bool summary) const
{
    std::vector<ResultRecord> result;
    const QByteArray sql = QByteArray("SELECT ") + HistorySchema::recordColumns
        + " FROM intervals WHERE test_id = ?1 AND summary = ?2 ORDER BY seq";
    SqliteStatement query(reader.handle(), sql.constData());
    query.bind(1, storedId(testId));
    query.bind(2, qint64(summary ? 1 : 0));
    while (query.step() == SQLITE_ROW)
        result.push_back(HistorySchema::readRecord(query));
    return result;
}

std::vector<ResultRecord> HistoryStore::intervals(qint64 testId) const { return records(testId, false); }

std::vector<ResultRecord> HistoryStore::summaries(qint64 testId) const { return records(testId, true); }

// LIMIT 1 ends the search at the first row, so the cost does not grow with the length of the test.
bool HistoryStore::hasRecords(qint64 testId) const
{
    SqliteStatement query(reader.handle(), "SELECT 1 FROM intervals WHERE test_id = ?1 LIMIT 1");
    query.bind(1, storedId(testId));
    return query.step() == SQLITE_ROW;
}

// Hands over one record at a time, so a long test need not fit in memory as a whole. `visit` runs
// while the query is open.
bool HistoryStore::forEachRecord(qint64 testId, const std::function<void(bool, const ResultRecord&)>& visit) const
{
    const QByteArray sql = QByteArray("SELECT summary, ") + HistorySchema::recordColumns
        + " FROM intervals WHERE test_id = ?1 ORDER BY seq";
    SqliteStatement query(reader.handle(), sql.constData());
    if (!query.isValid())
        return false;
    query.bind(1, storedId(testId));
    int rc;
    // Column 0 is the summary flag, so the record's own columns start at 1.
    while ((rc = query.step()) == SQLITE_ROW)
        visit(query.int64(0) != 0, HistorySchema::readRecord(query, 1));
    // Tells a complete pass from one that broke off: false can come after some records have
    // already been visited, while a test without records gives true.
    return rc == SQLITE_DONE;
}
