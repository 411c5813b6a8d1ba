/*
 * Turns a test and its list entry into text: a short line for the narrow row, a full line in
 * words, and a summary of several lines that starts with the full line. The rates shown come from
 * the entry, where takeMeanRate puts them from a summary record; a rate not yet known is left out
 * of the text. The helpers between them keep the protocol, direction and rate unit worded alike
 * wherever they appear.
 */
#include "TestEntry.h"

#include <algorithm>
#include <set>
#include <utility>

#include <QLocale>

#include "ResultsModel.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

QString TestEntry::outcomeText(HistoryOutcome outcome) { return historyOutcomeName(outcome); }

QString TestEntry::outcomeSymbol(HistoryOutcome outcome)
{
    switch (outcome) {
    case HistoryOutcome::running:
        return QStringLiteral("\u25B6"); // ▶
    case HistoryOutcome::finished:
        return QStringLiteral("\u2714"); // ✔
    case HistoryOutcome::failed:
        return QStringLiteral("\u2716"); // ✖
    case HistoryOutcome::stopped:
        return QStringLiteral("\u25A0"); // ■
    case HistoryOutcome::interrupted:
        return QStringLiteral("\u26A0"); // ⚠
    }
    return {};
}

// Only a test both ways uses the second rate. In a one-way test the summary goes to meanRate
// whatever its direction, so readers of a one-way entry need to look at meanRate alone. A later
// summary for the same direction replaces the earlier one.
void TestEntry::takeMeanRate(const ResultRecord& summary, const TestParameters& parameters)
{
    if (parameters.bothWays && summary.direction == RecordDirection::serverToClient)
        serverToClientRate = double(summary.sentBandwidth);
    else
        meanRate = double(summary.sentBandwidth);
}

namespace {
const QString upArrow = QStringLiteral("\u2191"); // ↑ what this computer sends
const QString downArrow = QStringLiteral("\u2193"); // ↓ what it receives

QString protocolName(const TestParameters& parameters)
{
    return parameters.testType != 0 ? QStringLiteral("UDP") : QStringLiteral("TCP");
}

// "TCP ↑", "UDP ↓", "TCP ⇅" both ways; several streams are counted: "TCP ×4 ↑".
QString protocolAndDirection(const TestController& test)
{
    // The parts are added in reading order: four TCP streams from the server give "TCP", then "TCP
    // ×4", then "TCP ×4 ↓". The test for both ways comes before reverse is looked at, so reverse
    // has no effect on such a test.
    QString text = protocolName(test.parameters);
    if (test.parameters.streams > 1)
        text += QStringLiteral(" \u00D7%1").arg(test.parameters.streams);
    if (test.parameters.bothWays)
        return text + QStringLiteral(" \u21C5");
    return text + u' ' + (test.parameters.reverse == 1 ? downArrow : upArrow);
}

QString directionWords(const TestParameters& parameters)
{
    if (parameters.bothWays)
        return QStringLiteral("both ways");
    return parameters.reverse == 1 ? QStringLiteral("server to client") : QStringLiteral("client to server");
}

// The unit follows the format the test was run with, so a test keeps its unit when the form's
// choice changes later.
QString rateText(const TestController& test, double bitsPerSecond)
{
    return test.parameters.bandwidthFormat == 1 ? ValueFormat::kbpsFormat(bitsPerSecond)
                                                : ValueFormat::bitFormat(bitsPerSecond);
}

// The mean rate of the row. A test both ways has one per direction: the row, too narrow
// for both, gives their sum, what the link carried at once (its tooltip gives each); with
// only one direction's known, that one with its arrow.
QString meanRateText(const TestController& test, const TestEntry& entry)
{
    // The empty text for an unknown rate is dropped again by detailLine.
    if (!test.parameters.bothWays)
        return entry.meanRate ? rateText(test, *entry.meanRate) : QString();
    // These conditions ask whether a rate is known, not whether it is above zero: a measured rate
    // of 0 still counts. Rates of 400 and 300 Mbps show as their sum, 700, without an arrow.
    if (entry.meanRate && entry.serverToClientRate)
        return rateText(test, *entry.meanRate + *entry.serverToClientRate);
    if (entry.meanRate)
        return rateText(test, *entry.meanRate) + u' ' + upArrow;
    if (entry.serverToClientRate)
        return rateText(test, *entry.serverToClientRate) + u' ' + downArrow;
    return {};
}

}

QString TestEntry::detailLine(const TestController& test, const TestEntry& entry)
{
    QStringList parts;
    if (entry.startTime.isValid())
        parts << ValueFormat::shortDateTime(entry.startTime); // the row is narrow
    parts << test.serverText() << protocolAndDirection(test);
    // The reason of a failure takes the place of the rate. A failed test without a reason falls to
    // the other branch and shows the rate it reached, if there is one.
    if (entry.outcome == HistoryOutcome::failed && !entry.failureText.isEmpty())
        parts << entry.failureText;
    else
        parts << meanRateText(test, entry);
    // Removes the empty parts, such as an unknown rate, so that the join leaves no separator with
    // nothing beside it.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString TestEntry::fullLine(const TestController& test, const TestEntry& entry)
{
    QStringList parts;
    parts << test.testLabel;
    if (entry.startTime.isValid())
        parts << QStringLiteral("started %1").arg(ValueFormat::dateTime(entry.startTime));
    parts << QStringLiteral("to ") + test.serverTextWithPort();
    parts << protocolName(test.parameters) + u' ' + directionWords(test.parameters);
    if (test.parameters.streams > 1)
        parts << QStringLiteral("%1 streams").arg(test.parameters.streams);
    // Each direction is named and the sum is added only when both are known: 400 and 300 Mbps are
    // listed separately, then 700 "together". With neither known the whole "mean" part is left
    // out.
    if (test.parameters.bothWays) {
        QStringList means;
        if (entry.meanRate)
            means << QStringLiteral("%1 client to server").arg(rateText(test, *entry.meanRate));
        if (entry.serverToClientRate)
            means << QStringLiteral("%1 server to client").arg(rateText(test, *entry.serverToClientRate));
        if (entry.meanRate && entry.serverToClientRate)
            means << QStringLiteral("%1 together").arg(rateText(test, *entry.meanRate + *entry.serverToClientRate));
        if (!means.isEmpty())
            parts << QStringLiteral("mean ") + means.join(QStringLiteral(", "));
    } else if (entry.meanRate) {
        parts << QStringLiteral("mean %1").arg(rateText(test, *entry.meanRate));
    }
    QString outcome = outcomeText(entry.outcome);
    // Unlike the short line, a failure text is added here whatever the outcome is, and the mean
    // rate stays beside it.
    if (!entry.failureText.isEmpty())
        outcome += QStringLiteral(": ") + entry.failureText;
    parts << outcome;
    if (entry.fromStore)
        parts << QStringLiteral("from the test history");
    return parts.join(QStringLiteral(", "));
}

QString TestEntry::summaryText(
    const TestController& test, const TestEntry& entry, const std::vector<ResultRecord>& summaries)
{
    QStringList lines;
    lines << fullLine(test, entry);
    QStringList settings;
    settings << QStringLiteral("duration %1 sec").arg(test.parameters.duration)
             << QStringLiteral("interval %1 sec").arg(test.parameters.statsInterval);
    // A bandwidth or buffer length of 0 is left out instead of being shown as a setting. The
    // bandwidth is printed as entered, with the unit of the test's format, not converted.
    if (test.parameters.sendBandwidth > 0)
        settings << QStringLiteral("bandwidth %1 %2")
                        .arg(test.parameters.sendBandwidth)
                        .arg(test.parameters.bandwidthFormat == 1 ? QStringLiteral("Kbps") : QStringLiteral("Mbps"));
    if (test.parameters.bufferLength > 0)
        settings << QStringLiteral("length %1 KB").arg(test.parameters.bufferLength);
    if (test.parameters.streams > 1)
        settings << QStringLiteral("%1 parallel streams").arg(test.parameters.streams);
    lines << QStringLiteral("Settings: ") + settings.join(QStringLiteral(", "));
    for (const ResultRecord& summary : summaries) {
        // A column without a value for this record gives an empty text. Using the results table's
        // own cellText keeps the copied figures the same as the ones in its cells.
        const auto cell
            = [&summary](int column) { return ResultsModel::cellText(summary, column).value_or(QString()); };
        QStringList figures;
        figures << cell(ResultsModel::timeInterval) << cell(ResultsModel::dataTransfer)
                << cell(ResultsModel::srBandwidth).trimmed();
        // Jitter and loss are given for UDP tests only.
        if (test.parameters.testType != 0) {
            figures << QStringLiteral("jitter ") + cell(ResultsModel::jitter)
                    << QStringLiteral("lost ") + cell(ResultsModel::dataloss);
        }
        // A test both ways has a summary per direction, each named by it.
        const QString way = summary.direction == RecordDirection::none
            ? QString()
            : QStringLiteral(" ") + ResultsModel::directionText(summary.direction).toLower();
        // The direction brings its own leading space, so a record without one reads "Summary: "
        // with no gap before the colon.
        lines << QStringLiteral("Summary%1: ").arg(way) + figures.join(QStringLiteral(", "));
    }
    // A test that has no summary record still gets a line, with its outcome as the explanation.
    if (summaries.empty())
        lines << QStringLiteral("Summary: none (%1)").arg(outcomeText(entry.outcome));
    return lines.join(u'\n');
}
