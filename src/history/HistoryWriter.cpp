#include "HistoryWriter.h"

#include <cerrno>
#include <chrono>

#include <QThread>

#include <sqlite3.h>

#include "HistorySchema.h"
#include "Log.h"

namespace {

QByteArray insertTestSql()
{
    return "INSERT INTO tests (id, kind, label, start_ms, address, port, test_type, reverse, duration,"
           " stats_interval, buffer_length, send_bandwidth, bandwidth_format, local_address, interface_name,"
           " peer, role, outcome, owner, streams, both_ways) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
           " ?12, ?13, ?14, ?15, ?16, ?17, 'running', ?18, ?19, ?20)";
}

QByteArray insertIntervalSql()
{
    QByteArray sql = "INSERT INTO intervals (test_id, seq, summary, ";
    sql += HistorySchema::recordColumns;
    sql += ") VALUES (?1, ?2, ?3";
    // The first three numbers belong to test_id, seq and summary, so the 22 record columns become
    // ?4 to ?25, the range that bindRecord fills from index 4.
    for (int i = 0; i < HistorySchema::recordColumnCount; ++i)
        sql += ", ?" + QByteArray::number(4 + i);
    sql += ')';
    return sql;
}

}

HistoryWriter::HistoryWriter(QString path, bool checkAtStart, Callbacks callbacks, int commitIntervalMs)
    : path(std::move(path))
    , checkAtStart(checkAtStart)
    , callbacks(std::move(callbacks))
    , commitIntervalMs(commitIntervalMs)
{
}

HistoryWriter::~HistoryWriter()
{
    if (!thread)
        return;
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    {
        // stopping is set before this lock is taken, and checkAndReplace reads it while holding
        // the same lock. So either the handle is visible here and can be interrupted, or the check
        // sees stopping and does not begin.
        std::lock_guard lock(checkMutex);
        if (checking)
            sqlite3_interrupt(checking);
    }
    wake.notify_all();
    thread->wait();
    delete thread;
}

void HistoryWriter::start()
{
    thread = QThread::create([this] { run(); });
    thread->setObjectName(QStringLiteral("HistoryWriter"));
    thread->start();
}

bool HistoryWriter::enqueue(HistoryJob&& job, bool isUrgent)
{
    if (failed.load())
        return false;
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
        ++queuedCount;
        urgent = urgent || isUrgent;
    }
    if (isUrgent)
        wake.notify_one();
    return true;
}

bool HistoryWriter::flush(int timeoutMs)
{
    std::unique_lock lock(mutex);
    const quint64 target = queuedCount;
    const quint64 tried = attempts;
    urgent = true;
    wake.notify_one();
    written.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return writtenCount >= target || failed.load() || (attempts > tried && refusedUpTo >= target); });
    return writtenCount >= target && !failed.load();
}

namespace {

bool isDiskFull(int rc, int systemErrno)
{
    rc &= 0xff;
    return rc == SQLITE_FULL || (rc == SQLITE_IOERR && (systemErrno == ENOSPC || systemErrno == EDQUOT));
}

}

void HistoryWriter::run()
{
    int rc = openConnection(false);
    if (rc == SQLITE_OK && checkAtStart)
        rc = checkAndReplace();
    if (rc != SQLITE_OK && !failed.load())
        fail(failureReason(rc, db.systemErrno(), db.errorText()));

    // Taken from the queue; kept while the database is busy or the disk full.
    std::deque<HistoryJob> batch;
    quint64 batchEnd = 0;
    for (;;) {
        bool last = false;
        {
            std::unique_lock lock(mutex);
            const int waitMs = held.load() ? fullDiskRetryMs : commitIntervalMs;
            wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stopping || urgent; });
            urgent = false;
            last = stopping;
            if (batch.empty())
                batch.swap(queue);
            else
                std::move(queue.begin(), queue.end(), std::back_inserter(batch)), queue.clear();
            batchEnd = queuedCount;
        }
        if (held.load())
            limitHeld(batch);
        bool keep = false;
        bool refused = false;
        const bool tried = !batch.empty() && !failed.load();
        if (tried) {
            QString driverText;
            int systemErrno = 0;
            rc = writeBatch(batch, &driverText, &systemErrno);
            if (rc == SQLITE_OK) {
                resume();
            } else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                // Another process holds the write lock beyond the busy time-out: the batch
                // was rolled back, so it is tried again with the next one.
                keep = !last;
                if (last)
                    Log::warning(QStringLiteral("HistoryWriter: %1 stayed locked by another process; the last %2 "
                                                "changes are not saved")
                                     .arg(path)
                                     .arg(batch.size()));
            } else if (isDiskFull(rc, systemErrno)) {
                refused = true;
                if (last) {
                    writeEndings(batch);
                } else {
                    keep = true;
                    hold(failureReason(rc, systemErrno, driverText));
                }
            } else {
                fail(failureReason(rc, systemErrno, driverText));
            }
        }
        if (!keep)
            batch.clear();
        {
            std::lock_guard lock(mutex);
            if (!keep)
                writtenCount = batchEnd;
            if (tried) {
                ++attempts;
                refusedUpTo = refused ? batchEnd : 0;
            }
            if (failed.load())
                queue.clear();
        }
        written.notify_all();
        if (last) {
            std::lock_guard lock(mutex);
            if (queue.empty())
                break;
        }
    }
    insertTest = {};
    insertInterval = {};
    updateRole = {};
    finishTest = {};
    deleteIntervals = {};
    deleteTest = {};
    relabelTest = {};
    db.close();
}

int HistoryWriter::openConnection(bool create)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    if (const int rc = db.open(path, flags); rc != SQLITE_OK)
        return rc;
    sqlite3_busy_timeout(db.handle(), 5000);
    // WAL is a property of the file; synchronous is one of the connection. NORMAL in WAL
    // mode survives a crash of the process (the WAL is in the file system) and syncs only
    // at checkpoints, which keeps commits cheap.
    db.exec("PRAGMA synchronous = NORMAL");
    if (create) {
        db.exec("PRAGMA journal_mode = WAL");
        QString error;
        if (const int rc = HistorySchema::migrate(db, 0, &error); rc != SQLITE_OK)
            return rc;
    }
    const QByteArray testSql = insertTestSql();
    const QByteArray intervalSql = insertIntervalSql();
    insertTest = SqliteStatement(db.handle(), testSql.constData());
    insertInterval = SqliteStatement(db.handle(), intervalSql.constData());
    updateRole = SqliteStatement(db.handle(), "UPDATE tests SET role = ?2 WHERE id = ?1 AND role IS NULL");
    finishTest = SqliteStatement(db.handle(),
        "UPDATE tests SET outcome = ?2, failure_text = ?3, end_ms = ?4, summary_bytes = ?5,"
        " summary_bandwidth = ?6, owner = NULL WHERE id = ?1");
    deleteIntervals = SqliteStatement(db.handle(), "DELETE FROM intervals WHERE test_id = ?1");
    deleteTest = SqliteStatement(db.handle(), "DELETE FROM tests WHERE id = ?1");
    relabelTest = SqliteStatement(db.handle(), "UPDATE tests SET label = ?2 WHERE id = ?1");
    for (const SqliteStatement* statement :
        { &insertTest, &insertInterval, &updateRole, &finishTest, &deleteIntervals, &deleteTest, &relabelTest }) {
        if (!statement->isValid())
            return statement->prepareResult();
    }
    return SQLITE_OK;
}

// PRAGMA quick_check reads every page, so it runs here, off the window's thread, before
// the first write. Damage that the open itself could not see (a torn page, a broken
// index) is found here; the store then starts afresh and keeps the damaged file.
int HistoryWriter::checkAndReplace()
{
    QString verdict;
    int rc = SQLITE_OK;
    {
        std::lock_guard lock(checkMutex);
        bool ending = false;
        {
            std::lock_guard queueLock(mutex);
            ending = stopping;
        }
        checking = ending ? nullptr : db.handle();
        if (!checking)
            return SQLITE_OK; // ending already: no check, the queued jobs are still written
    }
    {
        SqliteStatement check(db.handle(), "PRAGMA quick_check");
        rc = check.prepareResult();
        if (check.isValid()) {
            rc = check.step();
            if (rc == SQLITE_ROW) {
                verdict = check.text(0);
                rc = check.step() == SQLITE_DONE ? SQLITE_OK : SQLITE_CORRUPT;
            }
        }
    }
    {
        std::lock_guard lock(checkMutex);
        checking = nullptr;
    }
    if (rc == SQLITE_INTERRUPT)
        return SQLITE_OK; // cut short by the destructor: the file is taken as it is
    const bool damaged = rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || (rc == SQLITE_OK && verdict != u"ok");
    if (!damaged)
        return rc;

    insertTest = {};
    insertInterval = {};
    updateRole = {};
    finishTest = {};
    deleteIntervals = {};
    deleteTest = {};
    relabelTest = {};
    db.close();
    const QString movedTo = HistorySchema::moveDamagedAside(path);
    if (movedTo.isEmpty()) {
        fail(QStringLiteral("the damaged file %1 could not be moved aside").arg(path)
            + HistorySchema::folderProblem(path, QStringLiteral(": ")));
        return SQLITE_CANTOPEN;
    }
    if (const int opened = openConnection(true); opened != SQLITE_OK)
        return opened;
    if (callbacks.storeReplaced)
        callbacks.storeReplaced(movedTo);
    return SQLITE_OK;
}

QString HistoryWriter::failureReason(int rc, int systemErrno, const QString& driverText) const
{
    return HistorySchema::writeFailureReason(path, rc, systemErrno, driverText);
}

int HistoryWriter::writeBatch(std::deque<HistoryJob>& batch, QString* driverText, int* systemErrno)
{
    // IMMEDIATE takes the write lock first (waiting up to the busy time-out), so a busy
    // database fails here, before any job has changed the per-test state.
    int rc = db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        *driverText = db.errorText();
        *systemErrno = db.systemErrno();
        return rc;
    }
    // A batch that is rolled back may be written again (a full disk): the tests' state
    // (their rows, the next record's number) goes back with it.
    const auto before = tests;
    for (auto& job : batch) {
        rc = std::visit([this](auto& j) { return apply(j); }, job);
        if (rc != SQLITE_OK)
            break;
    }
    if (rc == SQLITE_OK)
        rc = db.exec("COMMIT");
    if (rc != SQLITE_OK) {
        // Keep the driver's reason before ROLLBACK replaces it.
        *driverText = db.errorText();
        *systemErrno = db.systemErrno();
        db.exec("ROLLBACK");
        tests = before;
    }
    return rc;
}

// The process ends while the disk is full: the held intervals are let go, but the begin,
// the end (with its summary), the label and the deletion of each test are few rows, which
// may still fit in the room that the refused batch had taken in the WAL. Then the next
// launch shows each test as it ended rather than as interrupted.
void HistoryWriter::writeEndings(std::deque<HistoryJob>& batch)
{
    std::deque<HistoryJob> endings;
    std::size_t intervals = 0;
    for (auto& job : batch) {
        if (std::holds_alternative<HistoryIntervalJob>(job))
            ++intervals;
        else
            endings.push_back(std::move(job));
    }
    QString driverText;
    int systemErrno = 0;
    const int rc = endings.empty() ? SQLITE_OK : writeBatch(endings, &driverText, &systemErrno);
    if (rc == SQLITE_OK)
        Log::warning(QStringLiteral("HistoryWriter: the disk of %1 is full: %2 intervals are not saved, the ends of "
                                    "the tests are")
                         .arg(path)
                         .arg(intervals + droppedWhileHeld));
    else
        Log::warning(QStringLiteral("HistoryWriter: the disk of %1 is full (%2): the last %3 changes are not saved")
                         .arg(path, failureReason(rc, systemErrno, driverText))
                         .arg(batch.size()));
}

void HistoryWriter::limitHeld(std::deque<HistoryJob>& batch)
{
    if (batch.size() <= maxHeldJobs)
        return;
    // The oldest intervals stay (a test keeps its beginning); the newest go.
    auto kept = batch.begin() + std::ptrdiff_t(maxHeldJobs);
    std::size_t dropped = 0;
    for (auto it = kept; it != batch.end(); ++it) {
        if (std::holds_alternative<HistoryIntervalJob>(*it)) {
            ++dropped;
            continue;
        }
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    batch.erase(kept, batch.end());
    if (dropped && droppedWhileHeld == 0)
        Log::warning(QStringLiteral("HistoryWriter: the disk of %1 is still full: more than %2 changes are held, "
                                    "new intervals are let go")
                         .arg(path)
                         .arg(maxHeldJobs));
    droppedWhileHeld += dropped;
}

void HistoryWriter::hold(const QString& reason)
{
    if (held.exchange(true))
        return;
    if (callbacks.writeHeld)
        callbacks.writeHeld(reason);
}

void HistoryWriter::resume()
{
    if (!held.exchange(false))
        return;
    const std::size_t dropped = std::exchange(droppedWhileHeld, 0);
    if (callbacks.writeResumed)
        callbacks.writeResumed(dropped);
}

int HistoryWriter::apply(HistoryBeginJob& job)
{
    const auto& s = job.start;
    const auto& p = s.parameters;
    TestState state;
    state.kind = job.kind;
    state.needsRole = s.role.isEmpty();
    for (qint64 id = job.id;; id = 0) {
        if (id)
            insertTest.bind(1, id);
        else
            insertTest.bindNull(1);
        insertTest.bind(2, historyKindName(job.kind));
        insertTest.bind(3, s.label);
        insertTest.bind(4, s.startTime.toMSecsSinceEpoch());
        insertTest.bind(5, p.address);
        insertTest.bind(6, p.port);
        insertTest.bind(7, p.testType);
        insertTest.bind(8, p.reverse);
        insertTest.bind(9, p.duration);
        insertTest.bind(10, p.statsInterval);
        insertTest.bind(11, p.bufferLength);
        insertTest.bind(12, p.sendBandwidth);
        insertTest.bind(13, p.bandwidthFormat);
        insertTest.bind(14, s.localAddress);
        insertTest.bind(15, s.interfaceName);
        insertTest.bind(16, s.peer);
        insertTest.bind(17, s.role);
        insertTest.bind(18, job.owner);
        // 0 streams: not known.
        insertTest.bind(19, p.streams > 0 ? std::optional<qint64>(p.streams) : std::nullopt);
        insertTest.bind(20, qint64(p.bothWays ? 1 : 0));
        const int rc = insertTest.run();
        if (rc == SQLITE_CONSTRAINT && id) {
            continue; // the id is taken by another process writing this file: let SQLite pick one
        }
        if (rc != SQLITE_DONE)
            return rc;
        state.dbId = sqlite3_last_insert_rowid(db.handle());
        // Told again when a batch written once more (after a full disk) gives another id.
        const bool renumbered = state.dbId != job.id;
        if (renumbered || renumberedIds.count(job.id)) {
            if (callbacks.testRenumbered)
                callbacks.testRenumbered(job.id, state.dbId);
            if (renumbered)
                renumberedIds.insert(job.id);
            else
                renumberedIds.erase(job.id);
        }
        break;
    }
    tests[job.id] = state;
    return SQLITE_OK;
}

int HistoryWriter::insertRecord(TestState& state, bool summary, const ResultRecord& record)
{
    insertInterval.bind(1, state.dbId);
    insertInterval.bind(2, state.nextSeq);
    insertInterval.bind(3, qint64(summary ? 1 : 0));
    HistorySchema::bindRecord(insertInterval, 4, record);
    const int rc = insertInterval.run();
    if (rc != SQLITE_DONE)
        return rc;
    ++state.nextSeq;
    return SQLITE_OK;
}

int HistoryWriter::apply(HistoryIntervalJob& job)
{
    const auto it = tests.find(job.id);
    if (it == tests.end())
        return SQLITE_OK; // a test that was deleted, or never begun here
    auto& state = it->second;
    int rc = insertRecord(state, false, job.record);
    // The first record that names a type sets the role of a test begun without one; records with
    // an empty typeName leave it open for the next.
    if (rc == SQLITE_OK && state.needsRole && !job.record.typeName.isEmpty()) {
        updateRole.bind(1, state.dbId);
        updateRole.bind(2, job.record.typeName);
        rc = updateRole.run();
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        state.needsRole = false;
    }
    return rc;
}

int HistoryWriter::apply(HistoryFinishJob& job)
{
    const auto it = tests.find(job.id);
    if (it == tests.end())
        return SQLITE_OK;
    auto& state = it->second;
    for (const auto& record : job.summary) {
        if (const int rc = insertRecord(state, true, record); rc != SQLITE_OK)
            return rc;
    }
    std::optional<double> bytes;
    std::optional<double> bandwidth;
    // A test that ends without summary records leaves both values unset. Otherwise the first
    // record decides: a server test shows what it received, a client test what it sent.
    if (!job.summary.empty()) {
        const auto& first = job.summary.front();
        const bool server = state.kind == HistoryTestKind::server;
        bytes = double(server ? first.receivedBytes : first.sentBytes);
        bandwidth = double(server ? first.receivedBandwidth : first.sentBandwidth);
    }
    finishTest.bind(1, state.dbId);
    finishTest.bind(2, historyOutcomeName(job.outcome));
    finishTest.bind(3, job.failureText);
    finishTest.bind(4, job.endMs);
    finishTest.bind(5, bytes);
    finishTest.bind(6, bandwidth);
    const int rc = finishTest.run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A test begun by this store may sit under another id in the file (see testRenumbered);
// any other id is the file's own (a test listed from an earlier launch).
qint64 HistoryWriter::databaseId(qint64 id) const
{
    const auto it = tests.find(id);
    return it == tests.end() ? id : it->second.dbId;
}

int HistoryWriter::apply(HistoryDeleteJob& job)
{
    // Looked up before the erase, which drops the mapping. Interval jobs that come later for a
    // test begun here then find no entry and are skipped. An id without a row deletes nothing and
    // still counts as success.
    const qint64 dbId = databaseId(job.id);
    tests.erase(job.id);
    deleteIntervals.bind(1, dbId);
    int rc = deleteIntervals.run();
    if (rc == SQLITE_DONE) {
        deleteTest.bind(1, dbId);
        rc = deleteTest.run();
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int HistoryWriter::apply(HistoryRelabelJob& job)
{
    relabelTest.bind(1, databaseId(job.id));
    relabelTest.bind(2, job.label);
    const int rc = relabelTest.run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int HistoryWriter::apply(HistoryInterruptJob& job) { return HistorySchema::markInterrupted(db, job.ids, job.reason); }

void HistoryWriter::fail(const QString& error)
{
    // The exchange lets just the first caller through, so writeFailed is called once, with the
    // first error; enqueue refuses jobs from then on.
    if (failed.exchange(true))
        return;
    if (callbacks.writeFailed)
        callbacks.writeFailed(error);
}
