#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <QString>

#include "HistoryRecords.h"
#include "ResultRecord.h"
#include "SqliteConnection.h"

class QThread;
struct sqlite3;

struct HistoryBeginJob {
    qint64 id = 0;
    HistoryTestKind kind = HistoryTestKind::client;
    HistoryTestStart start; // start time, peer and role already resolved
    QString owner;
};
struct HistoryIntervalJob {
    qint64 id = 0;
    ResultRecord record;
};
struct HistoryFinishJob {
    qint64 id = 0;
    HistoryOutcome outcome = HistoryOutcome::finished;
    QString failureText;
    std::vector<ResultRecord> summary;
    qint64 endMs = 0;
};
struct HistoryDeleteJob {
    qint64 id = 0;
};
struct HistoryRelabelJob {
    qint64 id = 0;
    QString label;
};
// Tests of processes that have gone, which the open could not mark interrupted.
struct HistoryInterruptJob {
    std::vector<qint64> ids;
    QString reason;
};
using HistoryJob = std::variant<HistoryBeginJob, HistoryIntervalJob, HistoryFinishJob, HistoryDeleteJob,
    HistoryRelabelJob, HistoryInterruptJob>;

/// The write side of the history: a worker QThread with a connection of its own that
/// takes the jobs queued by the store and writes them in batches, one transaction per
/// batch. A batch is committed at least every commitIntervalMs and at once after a job
/// queued as urgent (the end, the deletion or a new label of a test).
///
/// The queue is a vector behind a mutex that is held only to push or to swap: the caller
/// never waits for SQLite. A batch that a full disk refuses is rolled back and kept, with
/// everything queued after it, and written again every fullDiskRetryMs (at once for an
/// urgent job or a flush) until there is room: no test's end is lost while the process
/// lives. If the process ends before that, the ends of the tests are written without
/// their held intervals, which may still fit where the refused batch had room. After any
/// other failed write (an I/O error, a file that turned read-only) nothing more is
/// written: `hasFailed` turns true, queued and later jobs are dropped, and `writeFailed`
/// is called once, on the worker thread.
class HistoryWriter {
public:
    /// How often a batch held for a full disk is tried again.
    static constexpr int fullDiskRetryMs = 2000;
    /// How many jobs a full disk may hold back; beyond them new intervals are let go
    /// (never the begin, the end, a label or a deletion of a test).
    static constexpr std::size_t maxHeldJobs = 50000;

    struct Callbacks {
        /// Called once on the worker thread with the reason when writing stops.
        std::function<void(const QString& reason)> writeFailed;
        /// The disk is full: writes are held from now on and tried again (worker thread).
        std::function<void(const QString& reason)> writeHeld;
        /// The held writes are written; `dropped` intervals beyond maxHeldJobs were let go.
        std::function<void(std::size_t dropped)> writeResumed;
        /// The check at start found the database damaged: it was moved to `movedTo` and a
        /// new one made at the same path (worker thread).
        std::function<void(const QString& movedTo)> storeReplaced;
        /// An id taken by another process that writes the same file: the test was stored
        /// under `to` instead (worker thread).
        std::function<void(qint64 from, qint64 to)> testRenumbered;
    };

    HistoryWriter(QString path, bool checkAtStart, Callbacks callbacks, int commitIntervalMs);
    /// Writes what is queued, then ends the thread.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void start();
    /// Returns false (and drops the job) once writing has stopped; a full disk holds jobs.
    bool enqueue(HistoryJob&& job, bool isUrgent);
    /// Blocks until everything queued so far is committed, or writing stopped, or a full
    /// disk refused it once more, or the time is up. True when all is committed. For
    /// shutdown, headless runs and tests; never called from the window.
    bool flush(int timeoutMs);
    bool hasFailed() const { return failed.load(); }
    /// Writes are held for a full disk.
    bool isHeld() const { return held.load(); }

private:
    struct TestState {
        HistoryTestKind kind = HistoryTestKind::client;
        qint64 dbId = 0;
        qint64 nextSeq = 0;
        bool needsRole = false;
    };

    void run();
    int openConnection(bool create);
    int checkAndReplace();
    QString failureReason(int rc, int systemErrno, const QString& driverText) const;
    int writeBatch(std::deque<HistoryJob>& batch, QString* driverText, int* systemErrno);
    void writeEndings(std::deque<HistoryJob>& batch);
    void limitHeld(std::deque<HistoryJob>& batch);
    void hold(const QString& reason);
    void resume();
    int apply(HistoryBeginJob& job);
    int apply(HistoryIntervalJob& job);
    int apply(HistoryFinishJob& job);
    int apply(HistoryDeleteJob& job);
    int apply(HistoryRelabelJob& job);
    int apply(HistoryInterruptJob& job);
    qint64 databaseId(qint64 id) const;
    int insertRecord(TestState& state, bool summary, const ResultRecord& record);
    void fail(const QString& error);

    const QString path;
    const bool checkAtStart;
    const Callbacks callbacks;
    const int commitIntervalMs;

    // Shared with the callers, under `mutex`.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    // A deque grows without moving what it holds: a long queue never costs the caller
    // one large copy.
    std::deque<HistoryJob> queue;
    bool urgent = false;
    bool stopping = false;
    quint64 queuedCount = 0;
    quint64 writtenCount = 0;
    quint64 attempts = 0; // batches tried
    quint64 refusedUpTo = 0; // the queued count that the last try covered, when a full disk refused it
    std::atomic<bool> failed { false };
    std::atomic<bool> held { false };
    // The connection while it runs the check at start, so that the destructor can cut
    // the check short (a quit right after the start must not wait for it).
    std::mutex checkMutex;
    sqlite3* checking = nullptr;

    // The worker thread's own.
    QThread* thread = nullptr;
    SqliteConnection db;
    SqliteStatement insertTest;
    SqliteStatement insertInterval;
    SqliteStatement updateRole;
    SqliteStatement finishTest;
    SqliteStatement deleteIntervals;
    SqliteStatement deleteTest;
    SqliteStatement relabelTest;
    std::unordered_map<qint64, TestState> tests; // by the caller's id
    std::unordered_set<qint64> renumberedIds; // told to the store through testRenumbered
    std::size_t droppedWhileHeld = 0;
};
