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

namespace {
QString protocolAndDirection(const TestController& test)
{
    return (test.parameters.testType != 0 ? QStringLiteral("UDP") : QStringLiteral("TCP"))
        + (test.parameters.reverse == 1 ? QStringLiteral(" \u2193") : QStringLiteral(" \u2191"));
}

QString rateText(const TestController& test, double bitsPerSecond)
{
    return test.parameters.bandwidthFormat == 1 ? ValueFormat::kbpsFormat(bitsPerSecond)
                                                : ValueFormat::bitFormat(bitsPerSecond);
}

}

QString TestEntry::detailLine(const TestController& test, const TestEntry& entry)
{
    QStringList parts;
    if (entry.startTime.isValid())
        parts << ValueFormat::shortDateTime(entry.startTime); // the row is narrow
    parts << test.serverText() << protocolAndDirection(test);
    if (entry.outcome == HistoryOutcome::failed && !entry.failureText.isEmpty())
        parts << entry.failureText;
    else if (entry.meanRate)
        parts << rateText(test, *entry.meanRate);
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
    parts << (test.parameters.testType != 0 ? QStringLiteral("UDP") : QStringLiteral("TCP"))
            + (test.parameters.reverse == 1 ? QStringLiteral(" server to client")
                                            : QStringLiteral(" client to server"));
    if (entry.meanRate)
        parts << QStringLiteral("mean %1").arg(rateText(test, *entry.meanRate));
    QString outcome = outcomeText(entry.outcome);
    if (!entry.failureText.isEmpty())
        outcome += QStringLiteral(": ") + entry.failureText;
    parts << outcome;
    if (entry.fromStore)
        parts << QStringLiteral("from the test history");
    return parts.join(QStringLiteral(", "));
}

QString TestEntry::summaryText(const TestController& test, const TestEntry& entry, const ResultRecord* summary)
{
    QStringList lines;
    lines << fullLine(test, entry);
    QStringList settings;
    settings << QStringLiteral("duration %1 sec").arg(test.parameters.duration)
             << QStringLiteral("interval %1 sec").arg(test.parameters.statsInterval);
    if (test.parameters.sendBandwidth > 0)
        settings << QStringLiteral("bandwidth %1 %2")
                        .arg(test.parameters.sendBandwidth)
                        .arg(test.parameters.bandwidthFormat == 1 ? QStringLiteral("Kbps") : QStringLiteral("Mbps"));
    if (test.parameters.bufferLength > 0)
        settings << QStringLiteral("length %1 KB").arg(test.parameters.bufferLength);
    lines << QStringLiteral("Settings: ") + settings.join(QStringLiteral(", "));
    if (summary) {
        const auto cell
            = [summary](int column) { return ResultsModel::cellText(*summary, column).value_or(QString()); };
        QStringList figures;
        figures << cell(ResultsModel::timeInterval) << cell(ResultsModel::dataTransfer)
                << cell(ResultsModel::srBandwidth).trimmed();
        if (test.parameters.testType != 0) {
            figures << QStringLiteral("jitter ") + cell(ResultsModel::jitter)
                    << QStringLiteral("lost ") + cell(ResultsModel::dataloss);
        }
        lines << QStringLiteral("Summary: ") + figures.join(QStringLiteral(", "));
    } else {
        lines << QStringLiteral("Summary: none (%1)").arg(outcomeText(entry.outcome));
    }
    return lines.join(u'\n');
}
