#pragma once

#include <unordered_map>
#include <vector>

#include "ResultRecord.h"
#include "TestRequest.h"

class HistoryStore;
class TestController;

/// Stores every client test of a request in the history as it runs: the test when it
/// starts, each record the results table shows as it arrives, and how the test ended.
/// The summary that finishes a test is stored as its summary, not as one more interval.
class TestHistoryRecorder : public TestObserver {
public:
    explicit TestHistoryRecorder(HistoryStore& store);

    void testStarted(const TestController& test) override;
    void recordAdded(const TestController& test, const ResultRecordPtr& record) override;
    void testEnded(const TestController& test, const TestEnd& end) override;

    /// The history id of a test this recorder stores; 0 when it stores none for it.
    qint64 storedId(const TestController& test) const;

    /// The store that the application opened for this process; null when it has none
    /// (tests of single widgets, or a store that could not be made).
    static HistoryStore* processStore();
    static void setProcessStore(HistoryStore* store);

private:
    struct Stored {
        qint64 id = 0;
        // The newest record, held until the next one arrives: it may be the summary; or
        // the newest summaries in a row, which may all be the test's.
        std::vector<ResultRecordPtr> held;
    };
    HistoryStore& store;
    std::unordered_map<const TestController*, Stored> tests;
};
