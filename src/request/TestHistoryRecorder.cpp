#include "TestHistoryRecorder.h"

#include <algorithm>

#include "HistoryStore.h"
#include "TestController.h"

namespace {
// The getter and the setter share this one pointer through the returned reference. It is null
// until a store is set, and nothing here deletes the store.
HistoryStore*& processStoreSlot()
{
    static HistoryStore* store = nullptr;
    return store;
}
}

TestHistoryRecorder::TestHistoryRecorder(HistoryStore& store)
    : store(store)
{
}

HistoryStore* TestHistoryRecorder::processStore() { return processStoreSlot(); }

void TestHistoryRecorder::setProcessStore(HistoryStore* store) { processStoreSlot() = store; }

void TestHistoryRecorder::testStarted(const TestController& test)
{
    HistoryTestStart start;
    start.parameters = test.parameters;
    start.label = test.testLabel;
    // The address as typed, and the one the test connects to (what a name resolved to).
    start.peer = test.serverIP.isEmpty() ? test.parameters.address : test.serverIP;
    tests[&test] = Stored { store.beginClientTest(start), {} };
}

void TestHistoryRecorder::recordAdded(const TestController& test, const ResultRecordPtr& record)
{
    const auto found = tests.find(&test);
    if (found == tests.end() || !record)
        return;
    Stored& stored = found->second;
    // Summaries in a row may all be the test's (one per direction of a test both ways):
    // they wait together. Anything else stays held only until the next record.
    std::vector<ResultRecordPtr> kept;
    for (ResultRecordPtr& held : stored.held) {
        if (record->summary && held->summary)
            kept.push_back(std::move(held));
        else
            store.appendInterval(stored.id, *held);
    }
    kept.push_back(record);
    stored.held = std::move(kept);
}

void TestHistoryRecorder::testEnded(const TestController& test, const TestEnd& end)
{
    const auto found = tests.find(&test);
    if (found == tests.end())
        return;
    const Stored stored = found->second;
    tests.erase(found);
    std::vector<ResultRecordPtr> ending = end.summaries;
    if (ending.empty() && end.summary)
        ending.push_back(end.summary);
    // The held records that are the end's summaries are stored as such, the others as the
    // intervals they were; summaries made at the end (a stopped test's) were never held.
    for (const ResultRecordPtr& held : stored.held) {
        if (std::find(ending.begin(), ending.end(), held) == ending.end())
            store.appendInterval(stored.id, *held);
    }
    std::vector<ResultRecord> summary;
    summary.reserve(ending.size());
    for (const ResultRecordPtr& record : ending)
        summary.push_back(*record);
    HistoryOutcome outcome = HistoryOutcome::finished;
    if (end.outcome == TestEnd::Outcome::failed)
        outcome = HistoryOutcome::failed;
    else if (end.outcome == TestEnd::Outcome::stopped)
        outcome = HistoryOutcome::stopped;
    store.finishTest(stored.id, outcome, end.failure, summary);
}

qint64 TestHistoryRecorder::storedId(const TestController& test) const
{
    const auto found = tests.find(&test);
    return found == tests.end() ? 0 : found->second.id;
}
