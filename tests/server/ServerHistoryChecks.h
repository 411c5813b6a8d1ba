#pragma once

// Checks shared by the server tab's tests of the history: a stored record against the
// record the tab's row shows.

#include <vector>

#include <QString>

#include "ResultRecord.h"

namespace ServerHistoryChecks {

/// Empty when every field the server run fills is equal (floats bit for bit), else the
/// first that differs.
inline QString recordDifference(const ResultRecord& stored, const ResultRecord& shown)
{
    const std::pair<const char*, bool> fields[] = {
        { "intervals", stored.intervals == shown.intervals },
        { "ip", stored.ip == shown.ip },
        { "currentDate", stored.currentDate == shown.currentDate },
        { "receivedBytes", stored.receivedBytes == shown.receivedBytes },
        { "receivedBandwidth", stored.receivedBandwidth == shown.receivedBandwidth },
        { "jitter", stored.jitter == shown.jitter },
        { "lostTotalDataGrams", stored.lostTotalDataGrams == shown.lostTotalDataGrams },
        { "typeName", stored.typeName == shown.typeName },
    };
    for (const auto& [name, equal] : fields)
        if (!equal)
            return QString::fromLatin1(name) + QStringLiteral(" differs in ") + shown.intervals;
    return {};
}

/// Empty when the stored records are the shown ones, in order.
inline QString recordsDifference(const std::vector<ResultRecord>& stored, const std::vector<ResultRecordPtr>& shown)
{
    if (stored.size() != shown.size())
        return QStringLiteral("%1 records stored, %2 shown").arg(stored.size()).arg(shown.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (const QString difference = recordDifference(stored[i], *shown[i]); !difference.isEmpty())
            return QStringLiteral("record %1: ").arg(i) + difference;
    return {};
}

}
