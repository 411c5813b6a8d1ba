#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "TestParameters.h"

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

/// What is known when a test begins.
struct HistoryTestStart {
    TestParameters parameters;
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
    TestParameters parameters;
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
