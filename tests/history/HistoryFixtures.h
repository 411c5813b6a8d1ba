/*
 * Builds history records from an index and compares them field by field with Qt Test. The builders
 * depend only on their arguments, so a test can store a record and later build the expected one
 * again from the same index. The comparisons report through QCOMPARE, which on a mismatch returns
 * only from the helper it stands in; a caller that must not go on has to ask
 * QTest::currentTestFailed().
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QTest>

#include "HistoryRecords.h"
#include "ResultRecord.h"

namespace HistoryFixtures {

// A folder of the test's own in its home, emptied before each use.
inline QString freshFolder(const QString& name)
{
    // The name must not be empty: the path would then be history-tests itself, and the folders of
    // all tests would be removed. Call this before opening anything in the folder, as it deletes
    // what is there.
    const QString path = QDir::homePath() + QStringLiteral("/history-tests/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// A file that cannot be opened gives the same empty array as an empty file.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A client interval with every field set, n making each one different. Fractions that
// a float holds only approximately check that the stored value is the float itself.
inline ResultRecord clientInterval(int n, bool wifi = true)
{
    ResultRecord r;
    r.startTime = QString::number(n) + QStringLiteral(".00");
    r.endTime = QString::number(n + 1) + QStringLiteral(".00");
    // The nearest float to 1310720.1 is 1310720.125, as floats of this size are 0.125 apart.
    r.sentBytes = 1310720.1f + float(n);
    r.sentBandwidth = 10485760.7f * float(n + 1);
    r.bandwidthformat = 1;
    r.jitter = QStringLiteral("0.0%1 ms").arg(n);
    r.lostTotalDataGrams = QStringLiteral("%1/905 (0%)").arg(n);
    r.interfaceName = QStringLiteral("WiFi");
    // Some records carry TCP retransmissions, others none (UDP, a receiver's interval).
    if (n % 2 == 0)
        r.retransmits = 3 * n;
    // Without wifi these fields keep their defaults, though interfaceName still says WiFi.
    if (wifi) {
        r.ssidField = QStringLiteral("Café Net");
        // Padded to two digits, so n = 7 ends in 07.
        r.bssidField = QStringLiteral("aa:bb:cc:dd:ee:%1").arg(n, 2, 10, QLatin1Char('0'));
        r.rssiField = -40 - n;
        r.noiseField = -95;
        r.securityModeField = 4;
        r.phyModeField = 6;
        r.txRateField = 866 - n;
    }
    r.ip = QStringLiteral("10.0.0.%1").arg(n);
    r.intervals = QStringLiteral("%1.00-%2.00").arg(n).arg(n + 1);
    r.receivedBytes = 0.1f * float(n);
    r.receivedBandwidth = 3.3f * float(n);
    r.typeName = QStringLiteral("sender");
    // The remainder keeps the minute at two digits: n = 13 gives 20:03, the same date as n = 3.
    r.currentDate = QStringLiteral("18/12/2026 20:0%1:00").arg(n % 10);
    return r;
}

// A server-side record as the server run builds it: only the server fields.
inline ResultRecord serverRecord(int n, const QString& role = QStringLiteral("receiver"))
{
    ResultRecord r;
    r.ip = QStringLiteral("192.168.7.20");
    r.intervals = QStringLiteral("%1.00-%2.00 sec").arg(n).arg(n + 1);
    r.receivedBytes = 1234567.5f + float(n);
    // Floats of this size are 8 apart, so n = 0 to 3 all give 98765432 here; receivedBytes still
    // tells those records apart.
    r.receivedBandwidth = 98765432.1f + float(n);
    r.jitter = QStringLiteral("0.01%1").arg(n);
    r.lostTotalDataGrams = QStringLiteral("0/%1").arg(100 + n);
    r.typeName = role;
    r.currentDate = QStringLiteral("18/12/2026 21:00:0%1").arg(n % 10);
    return r;
}

inline HistoryTestStart udpStart(const QString& label)
{
    HistoryTestStart s;
    s.parameters.address = QStringLiteral("192.168.7.1");
    s.parameters.port = 5202;
    s.parameters.testType = 1;
    s.parameters.reverse = 1;
    s.parameters.duration = 30;
    s.parameters.statsInterval = 2;
    s.parameters.bufferLength = 8;
    s.parameters.sendBandwidth = 500;
    s.parameters.bandwidthFormat = 1;
    s.label = label;
    // The 345 milliseconds show whether a stored time keeps more than whole seconds.
    s.startTime = QDateTime(QDate(2026, 12, 18), QTime(20, 1, 2, 345), Qt::UTC);
    s.localAddress = QStringLiteral("192.168.7.30");
    s.interfaceName = QStringLiteral("WiFi");
    return s;
}

// Stops at the first field that differs. A field added to ResultRecord needs a line here, or its
// loss in storage goes unnoticed.
inline void compareRecords(const ResultRecord& a, const ResultRecord& b)
{
    QCOMPARE(a.startTime, b.startTime);
    QCOMPARE(a.endTime, b.endTime);
    QCOMPARE(a.sentBytes, b.sentBytes);
    QCOMPARE(a.sentBandwidth, b.sentBandwidth);
    QCOMPARE(a.bandwidthformat, b.bandwidthformat);
    QCOMPARE(a.jitter, b.jitter);
    QCOMPARE(a.lostTotalDataGrams, b.lostTotalDataGrams);
    QCOMPARE(a.interfaceName, b.interfaceName);
    QCOMPARE(a.ssidField, b.ssidField);
    QCOMPARE(a.bssidField, b.bssidField);
    QCOMPARE(a.rssiField, b.rssiField);
    QCOMPARE(a.noiseField, b.noiseField);
    QCOMPARE(a.securityModeField, b.securityModeField);
    QCOMPARE(a.phyModeField, b.phyModeField);
    QCOMPARE(a.txRateField, b.txRateField);
    QCOMPARE(a.ip, b.ip);
    QCOMPARE(a.intervals, b.intervals);
    QCOMPARE(a.receivedBytes, b.receivedBytes);
    QCOMPARE(a.receivedBandwidth, b.receivedBandwidth);
    QCOMPARE(a.typeName, b.typeName);
    QCOMPARE(a.currentDate, b.currentDate);
    QCOMPARE(a.retransmits, b.retransmits);
    QCOMPARE(a.direction, b.direction);
}

inline void compareRecordLists(const std::vector<ResultRecord>& a, const std::vector<ResultRecord>& b)
{
    // A difference in size returns here, which keeps b[i] in range below.
    QCOMPARE(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        compareRecords(a[i], b[i]);
        // compareRecords cannot end this loop by itself; the check stops at the first bad record
        // and names its index, which QCOMPARE does not know.
        if (QTest::currentTestFailed()) {
            qWarning("record %zu differs", i);
            return;
        }
    }
}

}
