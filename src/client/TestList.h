#pragma once

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <QPointer>
#include <QString>

#include "HistoryStore.h"
#include "TestController.h"
#include "TestEntry.h"

class SettingsStore;

/// The client tab's list of tests, newest first: this launch's tests, then those of the
/// history, a page at a time. It knows each entry beyond its controller (where it comes
/// from, how it ended), reads a stored test's records when it is shown and lets them go
/// again, relabels and deletes tests (in the history too), and follows the end of every
/// test it lists. It holds no widget: the list's model presents it.
class TestList : public TestObserver {
public:
    using Tests = std::deque<TestControllerPtr>;
    static constexpr int storedPageSize = 200;
    /// Why an edit was not made.
    enum class Edit { made, unchanged, refusedWhileRunning };

    const Tests& tests() const { return list; }
    int size() const { return int(list.size()); }
    bool isEmpty() const { return list.empty(); }
    /// The test in that row; null outside the list.
    TestControllerPtr at(int row) const;
    /// What the list knows of the test in that row beyond its controller.
    TestEntry entryAt(int row) const;
    /// The entry of a test of the list (made when it has none yet).
    TestEntry& entryOf(const TestController& test);

    /// The settings the list reads the graph's ceiling of stored tests from.
    void setDefaults(SettingsStore* store) { defaults = store; }
    HistoryStore* historyStore() const { return history.data(); }
    void setHistoryStore(HistoryStore* store) { history = store; }

    /// A test started in this launch, at the top, running since now.
    void addStarted(const TestControllerPtr& test);
    /// The history id of a listed test once the history stores it.
    void setHistoryId(const TestController& test, qint64 historyId);
    /// Takes the test in that row out of the list (and out of the history); it reports
    /// to no one any more.
    void remove(int row);
    /// Takes every test out, this launch's too.
    void clear();
    /// Appends a test without an entry of its own (its row tells only its running state).
    void appendForTesting(const TestControllerPtr& test) { list.push_back(test); }
    /// Replaces a test's label (in the history too); refused while the test runs.
    Edit relabel(int row, const QString& label);
    /// The row's check box: refused while the test runs.
    Edit setSelectedFlag(int row, qint64 value);

    /// Lists the history again from its first page; this launch's tests stay.
    void listStoredTests();
    /// True while the history holds tests that the list has not listed yet.
    bool canLoadMoreStoredTests() const { return historyStore() && !storedListComplete; }
    /// Appends the next page of stored tests; the number appended.
    int loadMoreStoredTests();
    /// Whether the test in that row has any record (interval or summary): this launch's
    /// tests and loaded ones tell from memory; for the others the history is asked, once
    /// per test that is no longer running.
    bool hasRecords(int row);
    /// Reads a stored test's records from the history, once until they are let go.
    void loadStoredRecords(const TestControllerPtr& test);
    /// Only the stored test last selected (keep) and the one shown keep their records.
    void unloadStoredRecords(const TestControllerPtr& keep, const TestControllerPtr& shown);
    /// How many times a stored test's records were read from the history.
    int storedRecordLoads() const { return recordLoads; }

    // TestObserver: the end of a listed test sets its outcome.
    void testStarted(const TestController&) override { }
    void recordAdded(const TestController&, const ResultRecordPtr&) override { }
    void testEnded(const TestController& test, const TestEnd& end) override;

private:
    Tests list;
    std::unordered_map<const TestController*, TestEntry> entries;
    std::unordered_set<qint64> listedHistoryIds;
    QPointer<HistoryStore> history;
    SettingsStore* defaults = nullptr;
    int storedOffset = 0; // rows of the history's list read so far
    int storedDeletions = 0; // tests deleted from the history in this launch
    bool storedListComplete = true;
    int recordLoads = 0;
    TestControllerPtr loadedStoredTest; // the one stored test whose records are in memory
};
