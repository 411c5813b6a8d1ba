/*
 * Wraps the SQLite C API in two owning types: one closes its connection when it goes, the other
 * finalizes its prepared statement. Failures travel as SQLite result codes, never as exceptions of
 * this code, and the connection keeps the text and errno of a failed open because the handle that
 * held them is closed at once. A statement is prepared once and then used in rounds of bind, step
 * and reset. Its column readers make sense only while the last step returned a row.
 */
#include "SqliteConnection.h"

#include <utility>

#include <QStringDecoder>

#include <sqlite3.h>

SqliteConnection::~SqliteConnection() { close(); }

int SqliteConnection::open(const QString& path, int flags)
{
    // Opening again drops the earlier connection first. The two error fields are then cleared, so
    // errorText() can't report an older attempt once this one has failed.
    close();
    openError.clear();
    openErrno = 0;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back even on failure; only its reason is worth keeping.
        openError = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // The text and the errno live in the handle, so both are read before it is closed.
        openErrno = db ? sqlite3_system_errno(db) : 0;
        sqlite3_close_v2(db);
        db = nullptr;
        return rc;
    }
    // Callers get primary result codes only: a failed read, for example, arrives as SQLITE_IOERR
    // (10) and not as SQLITE_IOERR_READ (266), so a plain comparison with the primary code works.
    sqlite3_extended_result_codes(db, 0);
    return rc;
}

void SqliteConnection::close()
{
    if (db) {
        // With statements still prepared on it, close_v2 keeps the connection alive inside SQLite
        // until the last of them is finalized. A statement may therefore outlive this object and
        // still be destroyed normally.
        sqlite3_close_v2(db);
        db = nullptr;
    }
}

int SqliteConnection::exec(const char* sql)
{
    if (!db)
        return SQLITE_MISUSE;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// An empty result and an error both return nothing; only rc tells them apart: SQLITE_OK for no
// row, the error code otherwise. A NULL in the first column comes back as 0, not as nothing.
std::optional<qint64> SqliteConnection::queryInt(const char* sql, int* rc)
{
    SqliteStatement query(db, sql);
    int result = query.prepareResult();
    std::optional<qint64> value;
    if (query.isValid()) {
        result = query.step();
        if (result == SQLITE_ROW) {
            value = query.int64(0);
            result = SQLITE_OK;
        } else if (result == SQLITE_DONE) {
            result = SQLITE_OK;
        }
    }
    if (rc)
        *rc = result;
    return value;
}

QString SqliteConnection::errorText() const
{
    // An open handle answers for itself; the stored text counts only when there is no handle.
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return openError.isEmpty() ? QStringLiteral("no database") : openError;
}

int SqliteConnection::systemErrno() const { return db ? sqlite3_system_errno(db) : openErrno; }

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql)
{
    if (!db) {
        prepareRc = SQLITE_MISUSE;
        return;
    }
    // The persistent flag tells SQLite that the statement will be kept and used many times. Only
    // the first statement of the text is compiled. A text with nothing but blanks or comments
    // gives SQLITE_OK and a null statement, so isValid() and prepareResult() can differ.
    prepareRc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (prepareRc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

// Finalizing null does nothing, which covers default-built, failed and moved-from objects.
SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt); }

// The source is left with a null statement, so that just one of the two objects finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt(std::exchange(other.stmt, nullptr))
    , prepareRc(other.prepareRc)
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    // Without this test a self-move would finalize the statement and then keep the dead pointer.
    if (this != &other) {
        sqlite3_finalize(stmt);
        stmt = std::exchange(other.stmt, nullptr);
        prepareRc = other.prepareRc;
    }
    return *this;
}

void SqliteStatement::bind(int index, qint64 value) { sqlite3_bind_int64(stmt, index, value); }

void SqliteStatement::bind(int index, double value) { sqlite3_bind_double(stmt, index, value); }

void SqliteStatement::bind(int index, const QString& text)
{
    if (text.isEmpty()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; utf8 is gone when this
    // function returns, well before the statement is stepped.
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, const std::optional<QString>& text)
{
    if (!text) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    const QByteArray utf8 = text->toUtf8();
    // An empty text binds as '' (not NULL): the non-null pointer tells SQLite so.
    sqlite3_bind_text(stmt, index, utf8.isEmpty() ? "" : utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, const std::optional<qint64>& value)
{
    if (value)
        sqlite3_bind_int64(stmt, index, *value);
    else
        sqlite3_bind_null(stmt, index);
}

void SqliteStatement::bind(int index, const std::optional<qint32>& value)
{
    // Widened to the 64-bit overload; an absent value stays absent and binds as NULL.
    bind(index, value ? std::optional<qint64>(*value) : std::nullopt);
}

void SqliteStatement::bind(int index, const std::optional<double>& value)
{
    if (value)
        sqlite3_bind_double(stmt, index, *value);
    else
        sqlite3_bind_null(stmt, index);
}

void SqliteStatement::bindNull(int index) { sqlite3_bind_null(stmt, index); }

int SqliteStatement::step() { return stmt ? sqlite3_step(stmt) : SQLITE_MISUSE; }

int SqliteStatement::run()
{
    const int rc = step();
    reset();
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

void SqliteStatement::reset()
{
    if (stmt) {
        sqlite3_reset(stmt);
        // sqlite3_reset keeps the bound values. Clearing them means that a parameter left out in
        // the next round is NULL and not the value of the round before.
        sqlite3_clear_bindings(stmt);
    }
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

qint64 SqliteStatement::int64(int column) const { return sqlite3_column_int64(stmt, column); }

double SqliteStatement::real(int column) const { return sqlite3_column_double(stmt, column); }

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its byte count: the fetch may convert the column to UTF-8, and
    // the count must be that of the converted form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!data)
        return QString();
    const QByteArrayView utf8(data, sqlite3_column_bytes(stmt, column));
    // QString::fromUtf8 drops a leading U+FEFF as a byte-order mark, but here it is part
    // of the stored text: such a text is decoded with it kept. The others take the
    // faster call.
    if (utf8.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(utf8);
    }
    return QString::fromUtf8(utf8);
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    // The type is asked before the value is read, since text() turns NULL into an empty text and
    // the difference would be lost.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<qint64> SqliteStatement::optionalInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

std::optional<double> SqliteStatement::optionalReal(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return real(column);
}
