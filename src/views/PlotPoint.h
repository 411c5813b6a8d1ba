#pragma once

#include <QPointF>

#include "PerfResult.h"
#include "TextNumbers.h"
#include "Utilites.h"

/// Where a result is plotted: the end of its interval in whole seconds, and its speed as
/// the two-decimal text of the results table, read back, in the result's unit.
inline QPointF plotPointFor(const PerfResult& result)
{
    const double seconds = static_cast<double>(TextNumbers::leadingInteger(result.endTime));
    const QString speed = result.bandwidthformat == 1 ? Utilites::kbpsFormatWithoutString(result.sentBandwidth)
                                                      : Utilites::mbpsFormat(result.sentBandwidth);
    return { seconds, TextNumbers::leadingDouble(speed) };
}
