#pragma once

#include <optional>

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

/// One connection to an SQLite database, closed with the object. A connection belongs
/// to the thread that uses it; the store gives each thread its own.
class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    /// flags: SQLITE_OPEN_* values. Returns SQLite's result code.
    int open(const QString& path, int flags);
    void close();
    bool isOpen() const { return db != nullptr; }
    sqlite3* handle() const { return db; }

    /// Runs one or more statements that return no rows. Returns SQLite's result code.
    int exec(const char* sql);
    /// The first column of the first row of a query, or nothing on an error or no row.
    std::optional<qint64> queryInt(const char* sql, int* rc = nullptr);
    /// SQLite's text for the last error, also for an open that failed.
    QString errorText() const;
    /// The errno of the last system call that failed in SQLite (0: none), also for an open
    /// that failed.
    int systemErrno() const;

private:
    sqlite3* db = nullptr;
    // What a failed open left: its handle is closed at once.
    QString openError;
    int openErrno = 0;
};

/// A prepared statement. Empty texts bind as NULL and NULL reads as the empty text, except
/// through the optional overloads, which keep "absent" (NULL) apart from "empty" ('').
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;

    bool isValid() const { return stmt != nullptr; }
    int prepareResult() const { return prepareRc; }

    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bind(int index, const QString& text);
    void bind(int index, const std::optional<QString>& text);
    void bind(int index, const std::optional<qint64>& value);
    void bind(int index, const std::optional<qint32>& value);
    void bind(int index, const std::optional<double>& value);
    void bindNull(int index);

    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    /// Steps a statement that returns no rows and makes it ready for the next use.
    int run();
    void reset();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::optional<qint64> optionalInt64(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    sqlite3_stmt* stmt = nullptr;
    int prepareRc = 0;
};
