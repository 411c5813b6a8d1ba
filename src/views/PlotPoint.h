#pragma once

#include <QPointF>

#include "ResultRecord.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

/// Where a result is plotted: the end of its interval in whole seconds, and its speed as
/// the two-decimal text of the results table, read back, in the result's unit.
inline QPointF plotPointFor(const ResultRecord& result)
{
    const double seconds = static_cast<double>(TextNumbers::leadingInteger(result.endTime));
    const QString speed = result.bandwidthformat == 1 ? ValueFormat::kbpsFormatWithoutString(result.sentBandwidth)
                                                      : ValueFormat::mbpsFormat(result.sentBandwidth);
    return { seconds, TextNumbers::leadingDouble(speed) };
}
