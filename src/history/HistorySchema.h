#pragma once

#include <vector>

#include <QString>

#include "HistoryRecords.h"
#include "ResultRecord.h"

class SqliteConnection;
class SqliteStatement;

/// The layout of the history database (described in docs/history.md) and the code that
/// keeps statements and records in step with it: column lists are written once here and
/// used by every statement.
namespace HistorySchema {

/// The version this build writes (PRAGMA user_version). 0 is an empty file.
constexpr int currentVersion = 4;

/// Brings a database of version `from` (0 for a new file) up to currentVersion in one
/// transaction. Returns SQLite's result code; `error` gets the driver's text and
/// `systemErrno` the errno of its last failed system call.
int migrate(SqliteConnection& db, int from, QString* error, int* systemErrno = nullptr);

/// The columns of a test row, in the order readTest reads them (for SELECT lists).
extern const char* const testColumns;
HistoryTest readTest(const SqliteStatement& query, int firstColumn = 0);

/// The columns of a record row after (test_id, seq, summary), in the order that
/// bindRecord binds and readRecord reads them.
extern const char* const recordColumns;
constexpr int recordColumnCount = 23;
void bindRecord(SqliteStatement& statement, int firstIndex, const ResultRecord& record);
ResultRecord readRecord(const SqliteStatement& query, int firstColumn = 0);

/// Marks tests left "running" by a process that has gone as "interrupted", with `reason`
/// as their failure text and the total bytes and mean rate of their intervals as their
/// list figures (of the client-to-server direction in a test both ways, as a finished
/// test's come from its first summary). Runs in the caller's transaction; returns SQLite's
/// result code.
int markInterrupted(SqliteConnection& db, const std::vector<qint64>& ids, const QString& reason);

/// "pid:start-ticks" of this process: tells a test whose process still runs (a headless
/// run beside the window) from one whose process has gone.
QString ownerOfThisProcess();
bool ownerIsAlive(const QString& owner);

/// Makes the folder with its parents. Returns the system's reason when it cannot be made
/// ("Not a directory" for a file in its place), or an empty text.
QString makeFolder(const QString& folder);

/// Why files cannot be made or renamed in the folder of `path` ("<folder>: Read-only file
/// system"), after `separator`; empty when they can.
QString folderProblem(const QString& path, const QString& separator = {});

/// Why the database at `path` cannot be written, in the system's words where it has them:
/// "<folder or file>: Read-only file system", "<path>: No space left on device". From a
/// look at the folder and the file, SQLite's result code `rc`, the errno of its last
/// failed system call and its own text (the last resort).
QString writeFailureReason(const QString& path, int rc, int systemErrno, const QString& driverText);

/// Renames a damaged database and its -wal and -shm files to
/// "<path>.damaged-<yyyyMMdd-HHmmss>" (plus "-wal", "-shm"), so that nothing is lost and
/// SQLite can still open the copy. Returns the new path of the database, or an empty text
/// when it could not be moved.
QString moveDamagedAside(const QString& path);

}
