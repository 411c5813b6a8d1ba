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
    };
    static_assert(migrations.size() == currentVersion);

}

int migrate(SqliteConnection& db, int from, QString* error, int* systemErrno)
{
    if (from >= currentVersion)
        return SQLITE_OK;
    int rc = db.exec("BEGIN IMMEDIATE");
    for (int version = from; rc == SQLITE_OK && version < currentVersion; ++version)
        rc = db.exec(migrations[std::size_t(version)]);
    if (rc == SQLITE_OK)
        rc = db.exec(QByteArray("PRAGMA user_version = " + QByteArray::number(currentVersion)).constData());
    if (rc == SQLITE_OK)
        rc = db.exec("COMMIT");
    if (rc != SQLITE_OK) {
        if (error)
            *error = db.errorText();
        if (systemErrno)
            *systemErrno = db.systemErrno();
        db.exec("ROLLBACK");
    }
    return rc;
}

const char* const testColumns = "id, kind, label, start_ms, end_ms, address, port, test_type, reverse, duration,"
                                " stats_interval, buffer_length, send_bandwidth, bandwidth_format, local_address,"
                                " interface_name, peer, role, outcome, failure_text, summary_bytes, summary_bandwidth";

HistoryTest readTest(const SqliteStatement& q, int c)
{
    HistoryTest test;
    test.id = q.int64(c + 0);
    test.kind = historyKindFromName(q.text(c + 1)).value_or(HistoryTestKind::client);
    test.label = q.text(c + 2);
    test.startTime = QDateTime::fromMSecsSinceEpoch(q.int64(c + 3), Qt::UTC);
    if (!q.isNull(c + 4))
        test.endTime = QDateTime::fromMSecsSinceEpoch(q.int64(c + 4), Qt::UTC);
    auto& p = test.parameters;
    p.address = q.text(c + 5);
    p.port = q.int64(c + 6);
    p.testType = q.int64(c + 7);
    p.reverse = q.int64(c + 8);
    p.duration = q.int64(c + 9);
    p.statsInterval = q.int64(c + 10);
    p.bufferLength = q.int64(c + 11);
    p.sendBandwidth = q.int64(c + 12);
    p.bandwidthFormat = q.int64(c + 13);
    test.localAddress = q.text(c + 14);
    test.interfaceName = q.text(c + 15);
    test.peer = q.text(c + 16);
    test.role = q.text(c + 17);
    test.outcome = historyOutcomeFromName(q.text(c + 18)).value_or(HistoryOutcome::interrupted);
    test.failureText = q.text(c + 19);
    test.summaryBytes = q.optionalReal(c + 20);
    test.summaryBandwidth = q.optionalReal(c + 21);
    return test;
}

const char* const recordColumns = "start_time, end_time, sent_bytes, sent_bandwidth, bandwidth_format, jitter,"
                                  " lost_total, interface_name, ssid, bssid, rssi, noise, security_mode, phy_mode,"
                                  " tx_rate, ip, interval_text, received_bytes, received_bandwidth, type_name,"
                                  " record_date, retransmits";

void bindRecord(SqliteStatement& s, int i, const ResultRecord& r)
{
    s.bind(i + 0, r.startTime);
    s.bind(i + 1, r.endTime);
    s.bind(i + 2, double(r.sentBytes));
    s.bind(i + 3, double(r.sentBandwidth));
    s.bind(i + 4, r.bandwidthformat);
    s.bind(i + 5, r.jitter);
    s.bind(i + 6, r.lostTotalDataGrams);
    s.bind(i + 7, r.interfaceName);
    s.bind(i + 8, r.ssidField);
    s.bind(i + 9, r.bssidField);
    s.bind(i + 10, r.rssiField);
    s.bind(i + 11, r.noiseField);
    s.bind(i + 12, r.securityModeField);
    s.bind(i + 13, r.phyModeField);
    s.bind(i + 14, r.txRateField);
    s.bind(i + 15, r.ip);
    s.bind(i + 16, r.intervals);
    s.bind(i + 17, double(r.receivedBytes));
    s.bind(i + 18, double(r.receivedBandwidth));
    s.bind(i + 19, r.typeName);
    s.bind(i + 20, r.currentDate);
    s.bind(i + 21, r.retransmits);
}

ResultRecord readRecord(const SqliteStatement& q, int c)
{
    ResultRecord r;
    r.startTime = q.text(c + 0);
    r.endTime = q.text(c + 1);
    r.sentBytes = float(q.real(c + 2));
    r.sentBandwidth = float(q.real(c + 3));
    r.bandwidthformat = q.int64(c + 4);
    r.jitter = q.text(c + 5);
    r.lostTotalDataGrams = q.text(c + 6);
    r.interfaceName = q.text(c + 7);
    r.ssidField = q.optionalText(c + 8);
    r.bssidField = q.optionalText(c + 9);
    r.rssiField = q.optionalInt64(c + 10);
    r.noiseField = q.optionalInt64(c + 11);
    r.securityModeField = q.optionalInt64(c + 12);
    r.phyModeField = q.optionalInt64(c + 13);
    r.txRateField = q.optionalInt64(c + 14);
    r.ip = q.text(c + 15);
    r.intervals = q.text(c + 16);
    r.receivedBytes = float(q.real(c + 17));
    r.receivedBandwidth = float(q.real(c + 18));
    r.typeName = q.text(c + 19);
    r.currentDate = q.text(c + 20);
    r.retransmits = q.optionalInt64(c + 21);
    return r;
}

int markInterrupted(SqliteConnection& db, const std::vector<qint64>& ids, const QString& reason)
{
    // The list shows what the test had: its bytes and its mean rate so far, and why it
    // has no end.
    SqliteStatement mark(db.handle(),
        "UPDATE tests SET outcome = 'interrupted', owner = NULL, failure_text = ?2,"
        " summary_bytes = (SELECT sum(CASE tests.kind WHEN 'server' THEN received_bytes ELSE sent_bytes END)"
        "   FROM intervals WHERE test_id = tests.id AND summary = 0),"
        " summary_bandwidth = (SELECT avg(CASE tests.kind WHEN 'server' THEN received_bandwidth ELSE sent_bandwidth "
        "END)"
        "   FROM intervals WHERE test_id = tests.id AND summary = 0)"
        " WHERE id = ?1 AND outcome = 'running'");
    if (!mark.isValid())
        return mark.prepareResult();
    for (const qint64 id : ids) {
        mark.bind(1, id);
        mark.bind(2, reason);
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
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QByteArray line = stat.readAll();
        // The command name (field 2) is in parentheses and may hold blanks: count after it.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            return {};
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // fields[0] is field 3 (state), so field 22 is fields[19].
        return fields.size() > 19 ? fields[19] : QByteArray();
    }

}

QString ownerOfThisProcess()
{
    const qint64 pid = ::getpid();
    return QString::number(pid) + u':' + QString::fromLatin1(startTicks(pid));
}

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
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return separator + folder + QStringLiteral(": ") + systemText(errno);
    return {};
}

QString writeFailureReason(const QString& path, int rc, int systemErrno, const QString& driverText)
{
    // The folder first: SQLite makes the -wal and -shm files there, and after a failed
    // read-write open it tries read-only, so its own errno names the wrong failure.
    if (const QString problem = folderProblem(path); !problem.isEmpty())
        return problem;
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
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    if (!QFile::rename(path, target))
        return {};
    for (const auto* suffix : { "-wal", "-shm", "-journal" }) {
        const QString side = path + QLatin1String(suffix);
        if (QFile::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

}
