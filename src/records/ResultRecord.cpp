/*
 * Turns a record's direction into its word and back, tells whether a server's test ran both ways,
 * and builds a summary from a test's intervals. The summary comes from one pass over the list that
 * adds up bytes and widens the time span, after which the Wi-Fi sample is copied from the latest
 * record counted.
 */
#include "ResultRecord.h"

#include <algorithm>
#include <set>
#include <utility>

#include "TextNumbers.h"

QString recordDirectionName(RecordDirection direction)
{
    switch (direction) {
    case RecordDirection::clientToServer:
        return QStringLiteral("client-to-server");
    case RecordDirection::serverToClient:
        return QStringLiteral("server-to-client");
    case RecordDirection::none:
        break;
    }
    return {};
}

RecordDirection recordDirectionFromName(QStringView name)
{
    if (name == u"client-to-server")
        return RecordDirection::clientToServer;
    if (name == u"server-to-client")
        return RecordDirection::serverToClient;
    return RecordDirection::none;
}

bool ServerTestRecords::bothWays() const
{
    const auto directed = [](const std::vector<ResultRecordPtr>& records) {
        return std::any_of(records.begin(), records.end(),
            [](const ResultRecordPtr& record) { return record && record->direction != RecordDirection::none; });
    };
    return directed(intervalResults) || directed(finalResults);
}

ResultRecordPtr summaryOfIntervals(const ResultRecordList& results, qint64 statsInterval, RecordDirection direction)
{
    // The half second leaves room for an interval that ran slightly over: with statsInterval 1, a
    // span of 1.4 seconds counts and 0.00-10.00 does not. A statsInterval of 0 or less is taken as
    // 1.
    const double longest = double(std::max<qint64>(statsInterval, 1)) + 0.5;
    std::set<std::pair<double, double>> spans;
    double bytes = 0;
    double first = -1;
    double last = -1;
    ResultRecordPtr newest;
    // The list is newest first: walk it oldest first.
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        const ResultRecord& record = **it;
        if (record.summary || record.direction != direction)
            continue;
        const double start = TextNumbers::leadingDouble(record.startTime);
        const double end = TextNumbers::leadingDouble(record.endTime);
        // A missing end reads as 0, so such a record drops out unless it starts at 0. The insert
        // fails for a start and end already seen, so a repeated interval adds its bytes once.
        if (end - start > longest || end < start || !spans.insert({ start, end }).second)
            continue;
        bytes += double(record.sentBytes);
        if (first < 0 || start < first)
            first = start;
        last = std::max(last, end);
        newest = *it;
    }
    if (!newest)
        return nullptr;
    auto summary = std::make_shared<ResultRecord>();
    summary->summary = true;
    summary->direction = direction;
    summary->startTime = QString::number(first, 'f', 2);
    summary->endTime = QString::number(last, 'f', 2);
    summary->sentBytes = float(bytes);
    // The rate is taken over the whole span, gaps included: 2500000 bytes from 0.00 to 2.00 give
    // 10000000. When the span has no length to divide by, the newest record's own rate is used.
    summary->sentBandwidth = last > first ? float(bytes * 8 / (last - first)) : newest->sentBandwidth;
    summary->bandwidthformat = newest->bandwidthformat;
    summary->interfaceName = newest->interfaceName;
    summary->ssidField = newest->ssidField;
    summary->ssidDataField = newest->ssidDataField;
    summary->bssidField = newest->bssidField;
    summary->rssiField = newest->rssiField;
    summary->noiseField = newest->noiseField;
    summary->securityModeField = newest->securityModeField;
    summary->phyModeField = newest->phyModeField;
    summary->txRateField = newest->txRateField;
    return summary;
}
