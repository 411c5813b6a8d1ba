#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

/// Which side of a test this machine was: the client tab (or a headless run) started it,
/// or the server tab received it.
enum class HistoryTestKind { client, server };

/// How a test ended. running: not ended yet (or its process is still alive);
/// interrupted: found unfinished when the store was next opened.
enum class HistoryOutcome { running, finished, failed, stopped, interrupted };

QString historyKindName(HistoryTestKind kind);
std::optional<HistoryTestKind> historyKindFromName(const QString& name);
QString historyOutcomeName(HistoryOutcome outcome);
std::optional<HistoryOutcome> historyOutcomeFromName(const QString& name);

/// The parameters a test ran with, in the test controller's terms. A server-received test
/// knows only what its records tell; what it does not know stays 0 or empty.
struct HistoryTestParameters {
    QString address; // the server's address as entered
    qint64 port = 0;
    qint64 testType = 0; // 0 TCP, 1 UDP
    qint64 reverse = 0; // 1: the server sends
    qint64 duration = 0; // seconds
    qint64 statsInterval = 0; // seconds
    qint64 bufferLength = 0; // KB
    qint64 sendBandwidth = 0; // in the test's unit; 0 or less: none
    qint64 bandwidthformat = 0; // 0 Mbps, 1 Kbps

    bool operator==(const HistoryTestParameters&) const = default;
};

/// What is known when a test begins.
struct HistoryTestStart {
    HistoryTestParameters parameters;
    QString label;
    QDateTime startTime; // invalid: now
    QString localAddress;
    QString interfaceName;
    /// The other machine: the server's address for a client test (parameters.address
    /// when left empty), the client's address for a server-received test.
    QString peer;
    /// This side's role: "sender" or "receiver". Left empty, a client test takes it from
    /// its direction and a server-received test from its first record's role.
    QString role;
};

/// One stored test without its records: what a list of tests shows.
struct HistoryTest {
    qint64 id = 0;
    HistoryTestKind kind = HistoryTestKind::client;
    HistoryTestParameters parameters;
    QString label;
    QDateTime startTime; // UTC, millisecond precision
    std::optional<QDateTime> endTime; // absent while running and when interrupted
    QString localAddress;
    QString interfaceName;
    QString peer;
    QString role;
    HistoryOutcome outcome = HistoryOutcome::running;
    /// A failed test's message; for an interrupted test, why it has no end.
    QString failureText;
    /// From the first summary record (client: sent, server: received figures); for an
    /// interrupted test, the total and mean of the intervals it had; absent without either.
    std::optional<double> summaryBytes;
    std::optional<double> summaryBandwidth; // bits per second
};
