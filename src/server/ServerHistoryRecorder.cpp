/*
 * Follows the record groups of the server and writes each to the history store as one test. A
 * group gets its entry in received(), its store id in beginIfKnown(), its intervals through
 * storeIntervals() and its outcome in close(). An id of 0 means that the store does not know the
 * test yet, and nothing is appended until it does. Closed groups are remembered by weak pointer
 * with their ids, which keeps a late call from opening them again.
 */
#include "ServerHistoryRecorder.h"

#include <algorithm>

#include "HistoryStore.h"
#include "ServerRun.h"

namespace {

// A null record, an empty jitter and the "-" placeholder all count as having no jitter.
bool hasUdpExtras(const ResultRecordPtr& record)
{
    return record && !record->jitter.isEmpty() && record->jitter != QLatin1String("-");
}

/// 1 for UDP, 0 for TCP, none while the records cannot tell yet. Only UDP records carry
/// jitter and loss, but a UDP sender's intervals do not: a sender's test is known once
/// its final record (with the extras for UDP) has come.
std::optional<qint64> testTypeOf(const ServerTestRecords& group)
{
    const auto udp = [](const std::vector<ResultRecordPtr>& records) {
        return std::any_of(records.begin(), records.end(), hasUdpExtras);
    };
    if (udp(group.intervalResults) || udp(group.finalResults))
        return 1;
    const bool receiver = std::any_of(group.intervalResults.begin(), group.intervalResults.end(),
        [](const ResultRecordPtr& record) { return record && record->typeName == QLatin1String("receiver"); });
    // Two "sender" intervals with jitter "-" and no final record give none. A final record that
    // also has "-" then makes it 0, while one with a jitter figure makes it 1.
    if (receiver || !group.finalResults.empty())
        return 0;
    return std::nullopt;
}

/// The group's first record that came from the tool (not the vanished client's).
ResultRecordPtr firstRecord(const ServerTestRecords& group)
{
    for (const auto* records : { &group.intervalResults, &group.finalResults })
        for (const ResultRecordPtr& record : *records)
            if (record && !ServerRun::isClientVanishedRecord(*record))
                return record;
    return nullptr;
}

}

ServerHistoryRecorder::ServerHistoryRecorder(HistoryStore* store, QObject* parent)
    : QObject(parent)
    , history(store)
{
}

// The store is held by a QPointer, so one that was destroyed earlier reads as null and close()
// returns without touching it.
ServerHistoryRecorder::~ServerHistoryRecorder() { closeAll(End::stopped); }

void ServerHistoryRecorder::setStore(HistoryStore* store)
{
    if (store == history)
        return;
    // The open tests carry ids given by the old store, so they have to end there before the
    // pointer changes.
    closeAll(End::stopped);
    history = store;
}

ServerHistoryRecorder::Received* ServerHistoryRecorder::findOpen(const ServerTestRecordsPtr& group)
{
    const auto found
        = std::find_if(open.begin(), open.end(), [&](const Received& test) { return test.group == group; });
    // The pointer leads into the vector, so it is good only until an entry is added or removed.
    return found == open.end() ? nullptr : &*found;
}

ServerHistoryRecorder::Received& ServerHistoryRecorder::received(const ServerTestRecordsPtr& group, qint64 serverPort)
{
    if (Received* test = findOpen(group))
        return *test;
    // The server serves one client at a time: a new group means the earlier ones are over.
    closeAll(End::over);
    Received test;
    test.group = group;
    test.port = serverPort;
    test.firstRecordAt = QDateTime::currentDateTimeUtc();
    open.push_back(std::move(test));
    return open.back();
}

void ServerHistoryRecorder::groupChanged(const ServerTestRecordsPtr& group, qint64 serverPort)
{
    // A group that is not open but has an id was closed before; a late change to it must not begin
    // a second test.
    if (!history || !group || (!findOpen(group) && storedId(group) != 0))
        return;
    Received& test = received(group, serverPort);
    beginIfKnown(test, false);
    storeIntervals(test, false);
}

void ServerHistoryRecorder::groupVanished(const ServerTestRecordsPtr& group, qint64 serverPort)
{
    if (!history || !group || (!findOpen(group) && storedId(group) != 0))
        return;
    // Makes sure there is an entry even if the vanishing is the first thing heard of this group,
    // so the search below finds one.
    received(group, serverPort);
    const auto found
        = std::find_if(open.begin(), open.end(), [&](const Received& test) { return test.group == group; });
    Received test = std::move(*found);
    open.erase(found);
    close(test, End::vanished);
}

void ServerHistoryRecorder::serverListening() { closeAll(End::over); }

void ServerHistoryRecorder::serverStopped() { closeAll(End::stopped); }

qint64 ServerHistoryRecorder::storedId(const ServerTestRecordsPtr& group) const
{
    for (const Received& test : open)
        if (test.group == group)
            return test.id;
    // Expired entries are skipped because their lock() gives null, which would match a null group.
    for (const auto& [stored, id] : ended)
        if (!stored.expired() && stored.lock() == group)
            return id;
    return 0;
}

void ServerHistoryRecorder::beginIfKnown(Received& test, bool force)
{
    if (test.id != 0 || !history)
        return;
    const ResultRecordPtr first = firstRecord(*test.group);
    const std::optional<qint64> testType = testTypeOf(*test.group);
    // Without force, the begin waits for a record from the tool and a known protocol. close()
    // forces it, and a protocol still unknown by then is stored as TCP.
    if (!force && (!first || !testType))
        return;

    HistoryTestStart start;
    // What a received test's records tell; the client's duration and interval they do not.
    start.parameters.port = test.port;
    start.parameters.testType = testType.value_or(0);
    start.role = first ? first->typeName : QString();
    // The server sends when its client asked for the reverse direction; in a test both
    // ways it does both.
    start.parameters.reverse = start.role == QLatin1String("sender") ? 1 : 0;
    // The first record names only one direction, so its role is overridden here. With 8
    // connections such a test is stored with 4 streams, a one-way test with 8.
    if (test.group->bothWays()) {
        start.parameters.bothWays = true;
        start.parameters.reverse = 0;
        start.role = HistoryStore::bothRolesName();
    }
    // The client's streams: one data connection each, in each direction of a test both ways.
    start.parameters.streams = test.group->connections / (start.parameters.bothWays ? 2 : 1);
    start.label = start.parameters.testType == 1 ? QStringLiteral("UDP Test") : QStringLiteral("TCP Test");
    // The time the group was first seen, not the present one: a sender's test may not begin in the
    // store until its final record comes.
    start.startTime = test.firstRecordAt;
    start.peer = first ? first->ip : QString();
    if (start.peer.isEmpty() && !test.group->intervalResults.empty() && test.group->intervalResults.back())
        start.peer = test.group->intervalResults.back()->ip; // only the vanished client's record
    test.id = history->beginServerTest(start);
    emit testsChanged();
}

void ServerHistoryRecorder::storeIntervals(Received& test, bool all)
{
    if (test.id == 0 || !history)
        return;
    const std::vector<ResultRecordPtr>& records = test.group->intervalResults;
    std::size_t count = records.size();
    if (count > 0 && records[count - 1] && ServerRun::isClientVanishedRecord(*records[count - 1]))
        --count;
    // With intervals of 5, 7, 0 and 0 bytes and one of them stored, count falls from 4 to 2: the 7
    // is written and the zeros wait. If 9 bytes follow, count is 5 and both zeros go in ahead of
    // the 9.
    if (!all)
        while (count > test.stored && (!records[count - 1] || records[count - 1]->receivedBytes == 0))
            --count;
    // A null record is not written but still counted, so the counter stays an index into the
    // group's list.
    for (; test.stored < count; ++test.stored)
        if (const ResultRecordPtr& record = records[test.stored])
            history->appendInterval(test.id, *record);
}

void ServerHistoryRecorder::close(Received& test, End end)
{
    if (!history)
        return;
    // Has to come before the intervals are stored, since storeIntervals() does nothing while the
    // id is 0.
    beginIfKnown(test, true);
    storeIntervals(test, true);
    std::vector<ResultRecord> finals;
    for (const ResultRecordPtr& record : test.group->finalResults)
        if (record)
            finals.push_back(*record);

    // A vanished client fails the test even if final records came. Otherwise a single final record
    // is enough for finished, whatever ended the test, and only a test without one depends on
    // whether the server went on or was stopped.
    HistoryOutcome outcome = HistoryOutcome::finished;
    QString failure;
    if (end == End::vanished) {
        outcome = HistoryOutcome::failed;
        failure = ServerRun::clientVanishedText();
    } else if (finals.empty() && end == End::over) {
        outcome = HistoryOutcome::failed;
        failure = ServerRun::endedWithoutSummaryText();
    } else if (finals.empty()) {
        outcome = HistoryOutcome::stopped;
    }
    history->finishTest(test.id, outcome, failure, finals);

    // An expired group can no longer be asked for, so its entry is dropped here to keep the list
    // from growing with each test.
    std::erase_if(ended, [](const auto& entry) { return entry.first.expired(); });
    ended.emplace_back(test.group, test.id);
    emit testsChanged();
}

void ServerHistoryRecorder::closeAll(End end)
{
    std::vector<Received> closing;
    // The list is emptied before the first close(), which emits a signal: a slot that calls back
    // into the recorder cannot change the vector being walked or close the same test twice.
    closing.swap(open);
    for (Received& test : closing)
        close(test, end);
}
