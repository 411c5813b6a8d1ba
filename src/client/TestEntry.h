#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "HistoryRecords.h"
#include "TestController.h"

/// What the test list knows of one entry beyond its controller: where it comes from
/// (this launch, or the history of an earlier one), how it ended and the figures its
/// row shows. A stored entry's records stay in the store until the entry is selected.
struct TestEntry {
    qint64 historyId = 0; // 0: not in the history
    bool fromStore = false; // listed from the history, not started in this launch
    bool recordsLoaded = true; // false: resultss is still in the store
    std::optional<bool> storedRecords; // a stored entry's: whether the store holds records of it, once asked
    HistoryOutcome outcome = HistoryOutcome::running;
    QString failureText;
    QDateTime startTime; // invalid: not known
    // Bits per second, of the summary; of a test both ways, meanRate is what arrived at the
    // server and serverToClientRate what arrived here, each direction's own summary.
    std::optional<double> meanRate;
    std::optional<double> serverToClientRate;

    /// Takes a summary's rate as the mean of its direction (a test one way has one).
    void takeMeanRate(const ResultRecord& summary, const TestParameters& parameters);

    /// The word for an outcome: "running", "finished", "failed", "stopped", "interrupted".
    static QString outcomeText(HistoryOutcome outcome);
    /// A symbol that goes with the word, for the list's row.
    static QString outcomeSymbol(HistoryOutcome outcome);

    /// The row's second line: start time, peer, protocol and direction, mean rate (or,
    /// for a failed test, its failure text).
    static QString detailLine(const TestController& test, const TestEntry& entry);
    /// Everything the row says, in one line (its tooltip).
    static QString fullLine(const TestController& test, const TestEntry& entry);
    /// The test as text for the clipboard: its full line, its settings and, when it has
    /// them, its summary records (interval, transfer, rate; jitter and loss for UDP), a
    /// line per direction for a test both ways.
    static QString summaryText(
        const TestController& test, const TestEntry& entry, const std::vector<ResultRecord>& summaries);
};
