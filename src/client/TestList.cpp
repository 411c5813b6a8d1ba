#include "TestList.h"

#include <algorithm>

#include "HistoryStore.h"
#include "SettingsStore.h"

TestControllerPtr TestList::at(int row) const
{
    if (row < 0 || row >= size())
        return nullptr;
    return list[std::size_t(row)];
}

TestEntry TestList::entryAt(int row) const
{
    const TestControllerPtr test = at(row);
    if (!test)
        return {};
    const auto found = entries.find(test.get());
    if (found != entries.end())
        return found->second;
    TestEntry entry;
    entry.outcome = test->isRunning() ? HistoryOutcome::running : HistoryOutcome::finished;
    return entry;
}

TestEntry& TestList::entryOf(const TestController& test) { return entries[&test]; }

void TestList::addStarted(const TestControllerPtr& test)
{
    TestEntry& entry = entryOf(*test);
    entry.outcome = HistoryOutcome::running;
    entry.startTime = QDateTime::currentDateTimeUtc();
    list.push_front(test);
}

void TestList::setHistoryId(const TestController& test, qint64 historyId)
{
    entryOf(test).historyId = historyId;
    listedHistoryIds.insert(historyId);
}

void TestList::remove(int row)
{
    const TestControllerPtr test = at(row);
    if (!test)
        return;
    const TestEntry entry = entryAt(row);
    // A removed test reports to no one, even if its run is still winding down.
    test->detach();
    list.erase(list.begin() + row);
    if (entry.historyId != 0 && historyStore()) {
        historyStore()->deleteTest(entry.historyId);
        ++storedDeletions;
    }
    entries.erase(test.get());
    if (loadedStoredTest == test)
        loadedStoredTest.reset();
}

void TestList::clear()
{
    for (const TestControllerPtr& test : list)
        test->detach();
    list.clear();
    entries.clear();
    listedHistoryIds.clear();
    loadedStoredTest.reset();
}

TestList::Edit TestList::relabel(int row, const QString& label)
{
    const TestControllerPtr test = at(row);
    if (!test)
        return Edit::unchanged;
    if (test->isRunning())
        return Edit::refusedWhileRunning;
    if (label == test->testLabel)
        return Edit::unchanged;
    test->testLabel = label;
    // The history takes the new label too: the next launch and the exports show it.
    const qint64 historyId = entryAt(row).historyId;
    if (historyId != 0 && historyStore())
        historyStore()->relabelTest(historyId, label);
    return Edit::made;
}

TestList::Edit TestList::setSelectedFlag(int row, qint64 value)
{
    const TestControllerPtr test = at(row);
    if (!test)
        return Edit::unchanged;
    if (test->isRunning())
        return Edit::refusedWhileRunning;
    test->isSelected = value;
    return Edit::made;
}

void TestList::testEnded(const TestController& test, const TestEnd& end)
{
    const auto found = entries.find(&test);
    if (found == entries.end())
        return;
    TestEntry& entry = found->second;
    switch (end.outcome) {
    case TestEnd::Outcome::finished:
        entry.outcome = HistoryOutcome::finished;
        break;
    case TestEnd::Outcome::failed:
        entry.outcome = HistoryOutcome::failed;
        break;
    case TestEnd::Outcome::stopped:
        entry.outcome = HistoryOutcome::stopped;
        break;
    }
    entry.failureText = end.failure;
    // Each direction's own summary, live as after a restart (the history gives them all).
    for (const ResultRecordPtr& summary : end.summaries)
        entry.takeMeanRate(*summary, test.parameters);
    if (end.summaries.empty() && end.summary)
        entry.takeMeanRate(*end.summary, test.parameters);
}

void TestList::listStoredTests()
{
    // Drop what was listed from the history before; this launch's tests stay.
    std::erase_if(list, [this](const TestControllerPtr& test) {
        const auto found = entries.find(test.get());
        if (found == entries.end() || !found->second.fromStore)
            return false;
        listedHistoryIds.erase(found->second.historyId);
        entries.erase(found);
        return true;
    });
    loadedStoredTest.reset();
    storedOffset = 0;
    storedDeletions = 0;
    storedListComplete = historyStore() == nullptr;
    loadMoreStoredTests();
}

int TestList::loadMoreStoredTests()
{
    HistoryStore* store = historyStore();
    if (!store || storedListComplete)
        return 0;
    // Tests deleted in this launch moved the later ones up (once the store has committed
    // the deletion, which may be after this read): every page reads back over as many.
    // Tests started in this launch and stored since moved them down. Rows read twice are
    // skipped by their ids.
    const int back = std::min(storedDeletions, storedOffset);
    const int requested = storedPageSize + back;
    const std::vector<HistoryTest> page = store->listTests(HistoryTestKind::client, requested, storedOffset - back);
    storedOffset = storedOffset - back + int(page.size());
    storedListComplete = int(page.size()) < requested;
    const qint64 graphCeiling = defaults ? defaults->integerForKey(QStringLiteral("graphMaxSpeed")) : 0;
    int appended = 0;
    for (const HistoryTest& stored : page) {
        if (!listedHistoryIds.insert(stored.id).second)
            continue;
        auto test = std::make_shared<TestController>();
        test->parameters = stored.parameters;
        test->graphMaxSpeed = graphCeiling; // not stored: the graph starts at today's setting
        test->testLabel = stored.label;
        test->localIP = stored.localAddress;
        test->serverIP = stored.peer;
        TestEntry& entry = entryOf(*test);
        entry.historyId = stored.id;
        entry.fromStore = true;
        entry.recordsLoaded = false;
        entry.outcome = stored.outcome;
        entry.failureText = stored.failureText;
        entry.startTime = stored.startTime;
        entry.meanRate = stored.summaryBandwidth;
        // The listing tells the first summary's rate only; a test both ways has one more.
        if (stored.parameters.bothWays) {
            for (const ResultRecord& summary : store->summaries(stored.id))
                entry.takeMeanRate(summary, stored.parameters);
        }
        list.push_back(std::move(test));
        ++appended;
    }
    return appended;
}

bool TestList::hasRecords(int row)
{
    const TestControllerPtr test = at(row);
    if (!test)
        return false;
    const auto found = entries.find(test.get());
    if (found == entries.end() || found->second.recordsLoaded || !found->second.fromStore)
        return !test->results().empty();
    TestEntry& entry = found->second;
    if (entry.storedRecords)
        return *entry.storedRecords;
    HistoryStore* store = historyStore();
    const bool stored = store && store->hasRecords(entry.historyId);
    // A test still running in another process may gain its first record later.
    if (store && entry.outcome != HistoryOutcome::running)
        entry.storedRecords = stored;
    return stored;
}

void TestList::loadStoredRecords(const TestControllerPtr& test)
{
    HistoryStore* store = historyStore();
    TestEntry& entry = entryOf(*test);
    if (!store || entry.recordsLoaded)
        return;
    ++recordLoads;
    // The store gives records oldest first, the summary last.
    std::vector<ResultRecord> records = store->intervals(entry.historyId);
    for (ResultRecord& record : store->summaries(entry.historyId)) {
        record.summary = true;
        records.push_back(std::move(record));
    }
    test->replaceRecords(std::move(records));
    entry.recordsLoaded = true;
}

void TestList::unloadStoredRecords(const TestControllerPtr& keep, const TestControllerPtr& shown)
{
    if (loadedStoredTest && loadedStoredTest != keep && loadedStoredTest != shown) {
        const auto found = entries.find(loadedStoredTest.get());
        if (found != entries.end() && found->second.fromStore) {
            loadedStoredTest->replaceRecords({});
            found->second.recordsLoaded = false;
        }
        loadedStoredTest.reset();
    }
    const auto kept = entries.find(keep.get());
    if (kept != entries.end() && kept->second.fromStore)
        loadedStoredTest = keep;
}
