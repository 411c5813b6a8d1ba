#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// iperf3 ends an interval, and a test's summary, where its own clock ended it: on its
/// second, or a few hundredths late on a loaded machine.
namespace TestSupport {

/// True when `end` (seconds) is `expected` or at most a quarter of a second later.
inline bool endsNear(double end, double expected)
{
    const double late = end - expected;
    return late >= 0 && late < 0.25;
}

/// Spans as iperf3 writes them ("1.00-2.00", or "1.00-2.00 sec"), one for each expected
/// end: the first starts at 0.00, each other one where the one before it ended, and each
/// ends near its expected end.
inline bool spansFollowOn(const QStringList& spans, const QList<double>& ends)
{
    if (spans.size() != ends.size())
        return false;
    QString start = QStringLiteral("0.00");
    for (qsizetype i = 0; i < spans.size(); ++i) {
        QString span = spans[i];
        if (span.endsWith(QLatin1String(" sec")))
            span.chop(4);
        const QString end = span.section(u'-', 1);
        if (!span.startsWith(start + u'-') || end.size() < 4 || !endsNear(end.toDouble(), ends[i]))
            return false;
        start = end;
    }
    return true;
}

}
