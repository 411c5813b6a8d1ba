#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "HistoryRecords.h"
#include "ResultRecord.h"
#include "SqliteConnection.h"

class HistoryWriter;

/// The test history: every client test and every test the server received, with its
/// parameters, its records and how it ended, in an SQLite database (WAL mode) at
/// `$XDG_DATA_HOME/Lumetra/history.sqlite`.
///
/// Threads. Create and call the store on one thread (the main thread). The write calls
/// (begin, append, finish, relabel, delete) only queue a job and return at once: a worker
/// thread with its own connection writes the jobs in batches, committing at least every
/// commitIntervalMs and right after the end, the deletion or a new label of a test. So a
/// process that is killed loses at most the intervals of the last commitIntervalMs. The read calls run
/// synchronously on the store's own read connection (WAL lets it read while the worker
/// writes) and see what has been committed, which may lag the write calls by up to
/// commitIntervalMs; `flush` closes that gap where it matters (tests, a headless run).
/// Listing reads only the test rows, never their records; `listTests` with a limit reads
/// one page through an index, so it costs the same for 10 stored tests as for 10,000.
///
/// Opening. A missing file is created; one of an older schema version is migrated. Tests
/// left "running" by a process that has gone are marked "interrupted", with
/// interruptedReason() as their failure text. A file that is not a
/// database, or one that PRAGMA quick_check finds damaged (checked on the worker right
/// after the open, so a large history does not slow the start), is moved aside to
/// "history.sqlite.damaged-<yyyyMMdd-HHmmss>" and a new store takes its place; a file of
/// a newer schema version is only read, never written.
///
/// Failures never throw and never stop the caller. A full disk holds the writes in memory
/// and tries them again until there is room, so that no test loses its end while the
/// process lives; any other failed write (an I/O error, a file that turned read-only) ends
/// all writing for the life of the store, and ids keep coming so that the caller's test
/// goes on. Each event that the user must hear about becomes one notice, given once by
/// `takeNotices`; a reason in a notice is the system's ("Read-only file system", "No space
/// left on device") with the file or folder it is about. Nothing stored is deleted except
/// by `deleteTest`.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    /// How often the worker commits while tests run.
    static constexpr int commitIntervalMs = 500;

    /// `$XDG_DATA_HOME/Lumetra/history.sqlite` (QStandardPaths::GenericDataLocation).
    static QString defaultPath();

    /// Opens (or creates) the store at `path`; the folder is made when missing.
    explicit HistoryStore(const QString& path = defaultPath(), QObject* parent = nullptr);
    /// Writes what is queued before it returns.
    ~HistoryStore() override;

    QString path() const { return filePath; }
    /// A store of a newer schema version: reads work, writes are ignored.
    bool isReadOnly() const { return readOnly; }
    /// False while nothing is written: read-only, writing failed, or held for a full disk.
    bool isWriting() const;
    /// Writes are held in memory until the full disk has room again.
    bool isWaitingForRoom() const;
    /// The failure text of a test marked "interrupted" at the open.
    static QString interruptedReason();
    /// The role of this side in a test both ways: "both" (sender one way, receiver the other).
    static QString bothRolesName();

    /// The notices not yet given, oldest first; each is given once.
    QStringList takeNotices();

    /// Records a test that starts now (or at start.startTime) and returns its id. The id
    /// is valid at once for the calls below, even before anything is written.
    qint64 beginClientTest(const HistoryTestStart& start);
    qint64 beginServerTest(const HistoryTestStart& start);
    /// Adds one interval record to a test begun by this store, in arrival order.
    void appendInterval(qint64 testId, const ResultRecord& record);
    /// Ends a test: its outcome, the failure text (for a failed test) and the summary
    /// records (the client's final record; the server's final records), and the end time
    /// (invalid: now). The test list's bytes and rate come from the first summary record.
    void finishTest(qint64 testId, HistoryOutcome outcome, const QString& failureText,
        const std::vector<ResultRecord>& summary, const QDateTime& endTime = {});
    /// Deletes a test with all its records.
    void deleteTest(qint64 testId);
    /// Gives a stored test (of this launch or an earlier one) a new label.
    void relabelTest(qint64 testId, const QString& label);

    /// Stored tests, newest first (by start time), without their records. kind: only
    /// tests of that kind; limit < 0: all.
    std::vector<HistoryTest> listTests(
        std::optional<HistoryTestKind> kind = std::nullopt, int limit = -1, int offset = 0) const;
    int testCount(std::optional<HistoryTestKind> kind = std::nullopt) const;
    std::optional<HistoryTest> test(qint64 testId) const;
    /// A test's interval records in arrival order (oldest first).
    std::vector<ResultRecord> intervals(qint64 testId) const;
    /// A test's summary records in the order given to finishTest.
    std::vector<ResultRecord> summaries(qint64 testId) const;
    /// Whether a test has any record, interval or summary, without reading them.
    bool hasRecords(qint64 testId) const;
    /// Calls `visit` for each record of a test in arrival order, intervals before summary
    /// records, without collecting them (for exports). Returns false on a read error.
    bool forEachRecord(qint64 testId, const std::function<void(bool summary, const ResultRecord&)>& visit) const;

    /// Blocks until every write queued so far is committed, or writing failed, or a full
    /// disk refused it once more, or the time is up; true when all is written. The notices
    /// of what happened meanwhile are ready when it returns. For shutdown, headless runs
    /// and tests: the window never calls it.
    bool flush(int timeoutMs = 30000);

signals:
    /// A notice is waiting in takeNotices().
    void noticeAvailable();
    /// The history was found damaged after the open and replaced by a new, empty one:
    /// lists read from it before must be read again.
    void storeReplaced();

private:
    void open();
    /// SQLite's result code.
    int openReadConnection(bool writable);
    void markInterrupted();
    void startWriter(bool check);
    void addNotice(const QString& text);
    void cannotSave(const QString& reason);
    qint64 begin(HistoryTestKind kind, const HistoryTestStart& start);
    std::vector<ResultRecord> records(qint64 testId, bool summary) const;
    qint64 storedId(qint64 testId) const;

    QString filePath;
    bool readOnly = false;
    bool savingReported = false;
    mutable SqliteConnection reader;
    std::unique_ptr<HistoryWriter> writer;
    qint64 nextId = 1;
    QString owner;
    // Tests of processes that have gone, which the open could not mark interrupted.
    std::vector<qint64> unmarked;
    QStringList notices;
    // Written by the worker before it commits the test, so a read never sees the test
    // under an id that the caller does not know.
    mutable std::mutex renumberedMutex;
    std::unordered_map<qint64, qint64> renumbered;
};
