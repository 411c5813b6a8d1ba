#include "TestHistoryRecorder.h"

#include "HistoryStore.h"
#include "TestController.h"

namespace {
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
    tests[&test] = Stored { store.beginClientTest(start), nullptr };
}

void TestHistoryRecorder::recordAdded(const TestController& test, const ResultRecordPtr& record)
{
    const auto found = tests.find(&test);
    if (found == tests.end() || !record)
        return;
    Stored& stored = found->second;
    if (stored.held)
        store.appendInterval(stored.id, *stored.held);
    stored.held = record;
}

void TestHistoryRecorder::testEnded(const TestController& test, const TestEnd& end)
{
    const auto found = tests.find(&test);
    if (found == tests.end())
        return;
    const Stored stored = found->second;
    tests.erase(found);
    std::vector<ResultRecord> summary;
    if (stored.held && end.summary && stored.held == end.summary)
        summary.push_back(*end.summary);
    else if (stored.held)
        store.appendInterval(stored.id, *stored.held);
    if (summary.empty() && end.summary)
        summary.push_back(*end.summary);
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
