// What the test list does with stored tests, through the client tab's widgets over a real
// store in the test's home: export of the selected tests or all as CSV or JSON (the file
// parses and is what the history's export writes; failures are told), a relabel that is
// in the store after a restart and in the exports, the summary on the clipboard, a
// comparison of two selected tests drawing two lines, and the shown graph saved as PNG.

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "CompareGraphView.h"
#include "CsvRows.h"
#include "DetailPane.h"
#include "HistoryExport.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "TestEntry.h"
#include "TestHistoryRecorder.h"
#include "TestListActions.h"
#include "TestListModel.h"
#include "ValueFormat.h"

using namespace ClientTabFixture;

namespace {

// One second of traffic at a steady rate. For second 2 at 50e6 bits per second it runs from "2.00"
// to "3.00" and carries 50e6 / 8 = 6.25e6 bytes. storeTests() also uses it as the base of a
// summary and then overwrites the end and the bytes.
ResultRecord interval(int second, float bitsPerSecond)
{
    ResultRecord result;
    result.startTime = QStringLiteral("%1.00").arg(second);
    result.endTime = QStringLiteral("%1.00").arg(second + 1);
    result.sentBytes = bitsPerSecond / 8;
    result.sentBandwidth = bitsPerSecond;
    result.interfaceName = QStringLiteral("Loopback");
    return result;
}

}

// The test functions open a store under a name of their own, put tests into it where they need
// some, and only then build a tab, which lists them newest first. Each tab is a local variable, so
// it is gone before cleanup() closes the store. File dialogs and alerts are replaced by recorded
// answers.
class tst_TestListActions : public QObject, public StoredTabs {
    Q_OBJECT

    TestSupport::Iperf3TestServer server;
    // Read when the dialog would open, so it must be set before the action is triggered. An empty
    // string stands for a cancelled dialog.
    QString chosenFile; // what the file dialog answers
    QStringList offeredFilters;
    int stores = 0;

    /// Stored tests of an earlier launch, oldest first: label, seconds and rate of each,
    /// an hour apart; the server of each from addresses (10.0.0.9 past its end), port 5201.
    /// A test of 0 seconds failed before its first record, and has none.
    std::vector<qint64> storeTests(
        const QList<std::tuple<QString, int, float>>& tests, const QStringList& addresses = {})
    {
        // Returned in the order of storing, oldest first, which is the reverse of the rows in the
        // list: with three tests, ids[2] belongs to row 0.
        std::vector<qint64> ids;
        // A fixed time in UTC, so that the texts made from it can be computed in a test. The
        // second test starts at 10:00, the third at 11:00.
        QDateTime start(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
        for (const auto& [label, seconds, rate] : tests) {
            HistoryTestStart begin;
            // ids.size() is still the position of the test being stored, because its id is added
            // only further down. Positions past the end of addresses fall back to the default.
            begin.parameters.address = addresses.value(qsizetype(ids.size()), QStringLiteral("10.0.0.9"));
            begin.parameters.port = 5201;
            // A test that failed at once was still asked to run for some time, so 0 seconds
            // becomes a duration of 10 and not an invalid setting.
            begin.parameters.duration = seconds > 0 ? seconds : 10;
            begin.parameters.statsInterval = 1;
            begin.label = label;
            begin.startTime = start;
            // The id exists from the beginning of a test; intervals and the outcome are then
            // written under it.
            const qint64 id = store->beginClientTest(begin);
            ids.push_back(id);
            // The failed test gets an outcome and a message but neither intervals nor a summary.
            // Because of the continue, this branch has to move the start time on by itself.
            if (seconds <= 0) {
                store->finishTest(id, HistoryOutcome::failed, QStringLiteral("Connection refused"), {}, start);
                start = start.addSecs(3600);
                continue;
            }
            for (int second = 0; second < seconds; ++second)
                store->appendInterval(id, interval(second, rate));
            // The summary covers the whole test: for 3 seconds at 50e6 bits per second it ends at
            // "3.00" with 6.25e6 * 3 = 18.75e6 bytes, while the rate stays that of one interval.
            ResultRecord summary = interval(0, rate);
            summary.endTime = QStringLiteral("%1.00").arg(seconds);
            summary.sentBytes = rate / 8 * float(seconds);
            store->finishTest(id, HistoryOutcome::finished, QString(), { summary }, start.addSecs(seconds));
            start = start.addSecs(3600);
        }
        // The tab is built right after this and must find the tests in the store. A failed flush
        // gives an empty list, which the callers' checks on the ids catch.
        if (!store->flush())
            return {};
        return ids;
    }

    // Gives a shown tab that has finished loading, or null if the window or the defaults do not
    // arrive in time; callers check the pointer first.
    std::unique_ptr<ClientTab> loadedTab()
    {
        auto tab = std::make_unique<ClientTab>();
        // Installed before the tab is shown or used, so that no alert can open a real dialog.
        catchAlerts(*tab);
        // Replaces the file dialog. The lambda keeps the offered filters for comparison and takes
        // chosenFile at the moment of the call, so one tab can be given several answers in turn.
        tab->testListActions()->setFileChooser(
            [this](const QString&, const QStringList& filters, const QString& suggested) {
                offeredFilters = filters;
                Q_UNUSED(suggested);
                return chosenFile;
            });
        tab->resize(1180, 720);
        tab->show();
        if (!QTest::qWaitForWindowExposed(tab.get()))
            return nullptr;
        // The defaults arrive through the event loop after construction; until then the form and
        // the list may not be ready for use.
        if (!QTest::qWaitFor([&] { return tab->defaults != nullptr; }, 5000))
            return nullptr;
        return tab;
    }

    // Clicks the label cell, not the status cell, where a click could hit the delete button.
    // Without a modifier the click replaces the selection; with Ctrl it adds the row.
    static void clickRow(ClientTab& tab, int row, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect cell = tab.testListView->visualRect(tab.testListModel()->index(row, TestListModel::testLabel));
        QTest::mouseClick(tab.testListView->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    /// Whether each of the export and save controls can be used: Export Selected Tests...,
    /// Export All Tests... (and the Export... button), Save Graph... (and its button).
    static QList<bool> exportAndSaveEnabled(ClientTab& tab)
    {
        const TestListActions* actions = tab.testListActions();
        const bool all = actions->exportAllAction->isEnabled();
        const bool save = actions->saveGraphAction->isEnabled();
        // A button that differs from its action yields four values, and since all expected lists
        // have three, the comparison fails whatever it expects.
        if (tab.exportTestsButton->isEnabled() != all || tab.saveGraphButton->isEnabled() != save)
            return { false, false, false, false }; // a button apart from its action: fails any comparison
        return { actions->exportSelectedAction->isEnabled(), all, save };
    }

    static QByteArray fileBytes(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened gives no bytes, just like an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray libraryExport(const std::vector<qint64>& ids, bool json) const
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const bool written
            = json ? HistoryExport::writeJson(*store, ids, buffer) : HistoryExport::writeCsv(*store, ids, buffer);
        // The failure text keeps two failures from looking like a success: fileBytes() returns
        // empty bytes for a missing file, and an empty result here would equal them.
        return written ? buffer.data() : QByteArray("(the library's export failed)");
    }

    static QStringList jsonLabels(const QByteArray& bytes)
    {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // The parse error is returned as if it were a label, so that it appears in the output of
        // the failed comparison.
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return { QStringLiteral("(no JSON array: %1)").arg(error.errorString()) };
        QStringList labels;
        for (const QJsonValue& test : document.array())
            labels << test.toObject().value(QStringLiteral("label")).toString();
        return labels;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        // With an empty inventory the tests do not depend on the network interfaces of the machine
        // they run on.
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
        // One server serves all runs of this class; a failure here ends the run with the server's
        // own explanation.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }

    void init()
    {
        // Answers and records of the previous test function must not leak into the next. The store
        // is not opened here, because its name differs from test to test.
        alerts.clear();
        chosenFile.clear();
        offeredFilters.clear();
    }

    // Also runs after a failed check, when the test function has returned early and its tab is
    // already destroyed.
    void cleanup() { closeStore(); }

    void exportFromTheWindow_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("name");
        QTest::addRow("selected, CSV") << false << QStringLiteral("selected.csv");
        QTest::addRow("selected, JSON") << false << QStringLiteral("selected.json");
        // The suffix alone decides the format, and its case must not matter.
        QTest::addRow("all, JSON, suffix in capitals") << true << QStringLiteral("all.JSON");
    }
    void exportFromTheWindow()
    {
        QFETCH(bool, all);
        QFETCH(QString, name);
        // The counter gives each data row a new store, so that tests of an earlier row are not
        // listed again.
        openStore(storePath(QStringLiteral("export-") + QString::number(++stores)));
        // The comma and the quotation marks in the first label force the CSV writer to quote the
        // field, so a careless writer would break the parsing below.
        const std::vector<qint64> ids = storeTests({ { QStringLiteral("Hall, \"north\""), 3, 50e6f },
            { QStringLiteral("Kitchen"), 2, 20e6f }, { QStringLiteral("Office"), 4, 80e6f } });
        QCOMPARE(ids.size(), std::size_t(3));
        auto tab = loadedTab();
        QVERIFY(tab);
        QCOMPARE(tab->testListModel()->rowCount(), 3);
        // Newest first: Office, Kitchen, Hall. Select Office and Hall.
        clickRow(*tab, 0);
        // Row 1 is left out, so the selection has a gap; a selected range would wrongly include
        // "Kitchen".
        clickRow(*tab, 2, Qt::ControlModifier);
        QCOMPARE(tab->testListActions()->selectedRows(), QList<int>({ 0, 2 }));

        chosenFile = home.filePath(name);
        QAction* action = all ? tab->testListActions()->exportAllAction : tab->testListActions()->exportSelectedAction;
        // The "Export..." button offers both.
        QVERIFY(tab->findChild<QPushButton*>(QStringLiteral("exportTestsButton"))->menu()->actions().contains(action));
        action->trigger();
        // value(0) gives an empty alert when there is none, so the message can be evaluated even
        // if the check holds.
        QVERIFY2(alerts.isEmpty(), qPrintable(alerts.value(0).message));
        QCOMPARE(offeredFilters, QStringList({ QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON (*.json)") }));

        // Exports follow the order of the list, not that of storing: Office, Kitchen, Hall for
        // all, and Office, Hall for the selection.
        const std::vector<qint64> expectedIds
            = all ? std::vector<qint64> { ids[2], ids[1], ids[0] } : std::vector<qint64> { ids[2], ids[0] };
        const bool json = name.endsWith(QLatin1String("json"), Qt::CaseInsensitive);
        const QByteArray written = fileBytes(chosenFile);
        // Byte for byte the same as the history's export of the same ids; the parsing that follows
        // checks that this common output is right as well.
        QCOMPARE(written, libraryExport(expectedIds, json));
        if (json) {
            const QStringList expected = all
                ? QStringList { QStringLiteral("Office"), QStringLiteral("Kitchen"), QStringLiteral("Hall, \"north\"") }
                : QStringList { QStringLiteral("Office"), QStringLiteral("Hall, \"north\"") };
            QCOMPARE(jsonLabels(written), expected);
        } else {
            const std::optional<QList<QStringList>> rows = TestSupport::parseCsv(written);
            QVERIFY(rows);
            // The column is found by its heading, so the test does not depend on its position. Row
            // 0 is the heading row, and the loop therefore starts at 1.
            const qsizetype label = rows->front().indexOf(QStringLiteral("test_label"));
            QVERIFY(label >= 0);
            QStringList labels;
            for (qsizetype row = 1; row < rows->size(); ++row)
                labels << (*rows)[row][label];
            // One row per record: 4 intervals and a summary, then 3 and a summary.
            QCOMPARE(labels.size(), 5 + 4);
            QCOMPARE(labels.count(QStringLiteral("Office")), 5);
            QCOMPARE(labels.count(QStringLiteral("Hall, \"north\"")), 4);
        }
    }

    void exportFailuresAreTold_data()
    {
        QTest::addColumn<QString>("name"); // relative to the home; empty: the dialog cancelled
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("message");
        QTest::addRow("a folder that does not exist")
            << QStringLiteral("missing/tests.csv") << true << QStringLiteral("missing/tests.csv: ");
        QTest::addRow("a folder in place of the file")
            << QStringLiteral("taken.json") << true << QStringLiteral("taken.json: ");
        // The suffix is refused with a message; no format is chosen for an unknown one.
        QTest::addRow("another suffix") << QStringLiteral("tests.txt") << true
                                        << QStringLiteral("must end in .csv or .json");
        QTest::addRow("nothing selected")
            << QStringLiteral("tests.csv") << false << QStringLiteral("Select one or more tests");
        QTest::addRow("cancelled") << QString() << true << QString();
    }
    void exportFailuresAreTold()
    {
        QFETCH(QString, name);
        QFETCH(bool, select);
        QFETCH(QString, message);
        openStore(storePath(QStringLiteral("refusals-") + QString::number(++stores)));
        QVERIFY(!storeTests({ { QStringLiteral("Only"), 2, 10e6f } }).empty());
        // A folder with the name of a file makes opening for writing fail. mkpath() also succeeds
        // if the folder is already there, as it is from the second data row on.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("taken.json")));
        auto tab = loadedTab();
        QVERIFY(tab);
        if (select)
            clickRow(*tab, 0);
        chosenFile = name.isEmpty() ? QString() : home.filePath(name);
        // false asks for the selected tests, true for all. The result is false both for a failure
        // and for a cancelled dialog, so only the alerts tell the two apart.
        QVERIFY(!tab->testListActions()->exportTests(false));
        // Cancelling is the user's own choice, so it must stay silent.
        if (message.isEmpty()) {
            QVERIFY(alerts.isEmpty());
            return;
        }
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.front().title, QStringLiteral("The tests could not be exported."));
        QVERIFY2(alerts.front().message.contains(message), qPrintable(alerts.front().message));
        // isFile() and not exists(), because in one data row a folder of that name is there on
        // purpose.
        QVERIFY(!QFileInfo(chosenFile).isFile());
    }

    // Export and save are offered while there is something to write: a selected test of
    // the history with records, any such test for Export All (the Export... button offers
    // both), a shown test with a line on its graph.
    void exportAndSaveNeedSomethingToWrite_data()
    {
        QTest::addColumn<QList<int>>("seconds"); // stored tests, oldest first; 0: no records
        QTest::addColumn<QList<int>>("selected"); // rows clicked, the others with Ctrl
        QTest::addColumn<QList<bool>>("enabled"); // export selected, export all, save graph
        QTest::addRow("an empty list") << QList<int>() << QList<int>() << QList<bool> { false, false, false };
        QTest::addRow("no test selected") << QList<int> { 3, 2 } << QList<int>() << QList<bool> { false, true, false };
        QTest::addRow("a test with records selected")
            << QList<int> { 3 } << QList<int> { 0 } << QList<bool> { true, true, true };
        // The selected test is in the history but has nothing recorded, so even Export All stays
        // disabled.
        QTest::addRow("the one test has no records")
            << QList<int> { 0 } << QList<int> { 0 } << QList<bool> { false, false, false };
        // The lengths are listed oldest first, so the test without records is row 0. Export All is
        // enabled by row 1, while the selection and the graph have nothing to write.
        QTest::addRow("a test without records selected, another has them")
            << QList<int> { 3, 0 } << QList<int> { 0 } << QList<bool> { false, true, false };
        // Row 1, clicked last, is the one the pane shows; its line on the graph is what enables
        // saving.
        QTest::addRow("both selected, the one with records clicked last")
            << QList<int> { 3, 0 } << QList<int> { 0, 1 } << QList<bool> { true, true, true };
    }
    void exportAndSaveNeedSomethingToWrite()
    {
        QFETCH(QList<int>, seconds);
        QFETCH(QList<int>, selected);
        openStore(storePath(QStringLiteral("enabled-") + QString::number(++stores)));
        QList<std::tuple<QString, int, float>> tests;
        // All tests share one label and rate, since only the presence of records matters here.
        for (const int length : seconds)
            tests.append({ QStringLiteral("Hall"), length, 50e6f });
        QCOMPARE(storeTests(tests).size(), std::size_t(seconds.size()));
        auto tab = loadedTab();
        QVERIFY(tab);
        QCOMPARE(tab->testListModel()->rowCount(), int(seconds.size()));
        // The first click starts the selection and the further ones extend it; a plain click each
        // time would leave only the last row selected.
        for (qsizetype index = 0; index < selected.size(); ++index)
            clickRow(*tab, selected[index], index == 0 ? Qt::NoModifier : Qt::ControlModifier);
        QCOMPARE(tab->testListActions()->selectedRows().size(), selected.size());
        // Compares the result with the data column "enabled" of the current row.
        QTEST(exportAndSaveEnabled(*tab), "enabled");
    }

    // The same as tests are run and deleted: a run that fails before its first record
    // leaves nothing to write; a run's first interval gives its graph a line and the
    // history a record; deleting the test takes that away again.
    void exportAndSaveFollowRunsAndDeletions()
    {
        openStore(storePath(QStringLiteral("enabled-runs")));
        auto tab = loadedTab();
        QVERIFY(tab);
        // Nothing is stored and nothing has run, so none of the controls is offered yet.
        QCOMPARE(exportAndSaveEnabled(*tab), QList<bool>({ false, false, false }));

        // No server on that port: the connection is refused.
        type(tab->clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        // A port that was just found free, so nobody listens there and the run fails before its
        // first record.
        type(tab->clientToServerPort, QString::number(TestSupport::freeTcpPort()));
        type(tab->testDuration, QStringLiteral("3"));
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
        // A new test goes to row 0, so entryAt(0) is the run that has just failed.
        QCOMPARE(tab->testList().entryAt(0).outcome, HistoryOutcome::failed);
        // The failed run is selected, and still there is nothing to export: being selected is not
        // enough without records.
        QCOMPARE(tab->testListActions()->selectedRows(), QList<int>({ 0 }));
        QCOMPARE(exportAndSaveEnabled(*tab), QList<bool>({ false, false, false }));

        type(tab->clientToServerPort, QString::number(server.port()));
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        const TestControllerPtr run = tab->testList().at(0);
        QTRY_VERIFY_WITH_TIMEOUT(!run->results().empty(), 10000);
        // Checked as soon as there is a first result, normally while the run goes on. The
        // comparison waits, because the controls may follow the result a little later.
        QTRY_COMPARE(exportAndSaveEnabled(*tab), QList<bool>({ true, true, true }));
        QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
        QCOMPARE(exportAndSaveEnabled(*tab), QList<bool>({ true, true, true }));

        // The failed test alone: nothing of it to write, but the run's test is still there.
        clickRow(*tab, 1);
        // Row 1 is the failed run, pushed down by the second one. Its empty graph disables saving,
        // while the other test keeps Export All enabled.
        QCOMPARE(exportAndSaveEnabled(*tab), QList<bool>({ false, true, false }));

        tab->testListActions()->removeTest(0); // the alert's first button: "Yes"
        // Only the failed run remains, so the list is not empty and yet Export All must be
        // disabled again.
        QCOMPARE(tab->testList().size(), 1);
        QCOMPARE(exportAndSaveEnabled(*tab), QList<bool>({ false, false, false }));
        QCOMPARE(alerts.size(), 1); // the question before the deletion, no other
    }

    void relabelSurvivesARestart()
    {
        const QString path = storePath(QStringLiteral("relabel"));
        openStore(path);
        QVERIFY(!storeTests({ { QStringLiteral("Earlier"), 2, 10e6f } }).empty());
        {
            // The block ends the life of this tab before closeStore(), so that the second half
            // begins as a new launch would.
            auto tab = loadedTab();
            QVERIFY(tab);
            // A real test of this launch, above the stored one.
            type(tab->clientToServerIpAddress, QStringLiteral("127.0.0.1"));
            type(tab->clientToServerPort, QString::number(server.port()));
            type(tab->testDuration, QStringLiteral("2"));
            // The first entry is an interval of one second, which gives a run of 2 seconds its
            // reports.
            tab->statsInterval->setCurrentIndex(0);
            tab->bufferLengthField->clear();
            QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
            QCOMPARE(tab->testListModel()->rowCount(), 2);

            // The label's editor (what a double-click opens); Enter keeps the new text.
            const auto relabel = [&tab](int row, const QString& label) {
                // Edits one cell through the view. A failed QTRY inside a lambda returns from the
                // lambda only; the test function goes on but is already marked as failed.
                const QModelIndex cell = tab->testListModel()->index(row, TestListModel::testLabel);
                tab->testListView->edit(cell);
                QLineEdit* editor = nullptr;
                // The editor is assigned within the condition, so the search is repeated until the
                // view has created it.
                QTRY_VERIFY((editor = tab->testListView->viewport()->findChild<QLineEdit*>()) != nullptr);
                editor->selectAll();
                QTest::keyClicks(editor, label);
                QTest::keyClick(editor, Qt::Key_Return);
                QTRY_COMPARE(cell.data().toString(), label); // committed on the next turn
            };
            // One label belongs to a test of this launch and one to a stored test. The comma has a
            // meaning of its own in summaries and CSV, so it is a useful character here.
            relabel(0, QStringLiteral("Loopback, today"));
            relabel(1, QStringLiteral("Earlier, renamed"));
            QVERIFY(alerts.isEmpty());
        }
        closeStore();

        // The next launch lists both under their new labels, and exports them so.
        openStore(path);
        auto tab = loadedTab();
        QVERIFY(tab);
        // Both tests come from the store now, including the one that was run by the first tab.
        QCOMPARE(tab->testListModel()->rowCount(), 2);
        QCOMPARE(tab->testListModel()->index(0, TestListModel::testLabel).data().toString(),
            QStringLiteral("Loopback, today"));
        QCOMPARE(tab->testListModel()->index(1, TestListModel::testLabel).data().toString(),
            QStringLiteral("Earlier, renamed"));
        chosenFile = home.filePath(QStringLiteral("relabelled.json"));
        // Exports all tests, so no row has to be selected in the new tab.
        QVERIFY(tab->testListActions()->exportTests(true));
        QCOMPARE(jsonLabels(fileBytes(chosenFile)),
            QStringList({ QStringLiteral("Loopback, today"), QStringLiteral("Earlier, renamed") }));
    }

    void summaryGoesToTheClipboard()
    {
        openStore(storePath(QStringLiteral("summary")));
        // Stored oldest first, so Office is row 0 and Hall is row 1.
        QVERIFY(!storeTests({ { QStringLiteral("Hall"), 3, 50e6f }, { QStringLiteral("Office"), 2, 20e6f } }).empty());
        auto tab = loadedTab();
        QVERIFY(tab);
        // Not loaded: the summary comes from the store.
        clickRow(*tab, 1);
        QVERIFY(tab->testListActions()->copySummaryAction->isEnabled());
        tab->testListActions()->copySummaryAction->trigger();
        // Empty parts are dropped, so the blank line that ends a block does not count as a line.
        const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QLatin1String("Hall, started "))
                && lines[0].endsWith(QLatin1String("finished, from the test history")),
            qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("Settings: duration 3 sec, interval 1 sec"));
        // The amount comes from the stored summary: 50e6 / 8 * 3 = 18.75e6 bytes, divided by
        // 1048576 gives 17.88. The rate is formatted by the same function the program uses.
        QCOMPARE(lines[2], QStringLiteral("Summary: 0.00-3.00 sec, 17.88 MB, %1").arg(ValueFormat::bitFormat(50e6)));

        // Two selected: a block each, in list order.
        clickRow(*tab, 0, Qt::ControlModifier);
        // Hall was selected first and Office added, but Office must come first, because the rows
        // decide the order and not the clicks.
        QVERIFY(tab->testListActions()->copySummary());
        const QStringList blocks = QGuiApplication::clipboard()->text().trimmed().split(QStringLiteral("\n\n"));
        QCOMPARE(blocks.size(), 2);
        QVERIFY(blocks[0].startsWith(QLatin1String("Office, ")));
        QVERIFY(blocks[1].startsWith(QLatin1String("Hall, ")));
    }

    // A test started while a stored one is highlighted becomes the highlighted and shown
    // one: the actions act on it, not on the test highlighted before.
    void aStartedTestIsTheSelectedOne()
    {
        openStore(storePath(QStringLiteral("started")));
        QVERIFY(!storeTests({ { QStringLiteral("Hall"), 3, 50e6f }, { QStringLiteral("Office"), 2, 20e6f } }).empty());
        auto tab = loadedTab();
        QVERIFY(tab);
        // Hall is highlighted before the start; if the selection stayed on it, the summary copied
        // below would begin with "Hall".
        clickRow(*tab, 1);
        QCOMPARE(tab->testListActions()->selectedRows(), QList<int>({ 1 }));
        tab->clientToServerIpAddress->setText(QStringLiteral("127.0.0.1"));
        tab->clientToServerPort->setText(QString::number(server.port()));
        tab->testDuration->setText(QStringLiteral("3"));
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        // The new test is in the list as soon as the click returns, so this needs no waiting.
        QCOMPARE(tab->testList().size(), 3);
        const TestControllerPtr started = tab->testList().at(0);
        QCOMPARE(tab->currentTest, started);
        // The stored tests move down by one row. The selection must become row 0 and may neither
        // stay on row 1 nor follow Hall to row 2.
        QCOMPARE(tab->testListActions()->selectedRows(), QList<int>({ 0 }));
        QCOMPARE(tab->detailPane->currentTest(), started);
        tab->testListActions()->copySummaryAction->trigger();
        const QString copied = QGuiApplication::clipboard()->text();
        // No label was entered, so the summary begins with the default label of a TCP test, which
        // neither stored test has.
        QVERIFY2(copied.startsWith(QLatin1String("TCP Test, ")), qPrintable(copied));
        // The same button starts and stops. Stopping takes effect within the click, so isRunning()
        // can be checked at once.
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton); // stop
        QVERIFY(!started->isRunning());
    }

    void compareTwoSelectedTests()
    {
        openStore(storePath(QStringLiteral("compare")));
        QVERIFY(!storeTests({ { QStringLiteral("Hall"), 6, 50e6f }, { QStringLiteral("Office"), 3, 20e6f },
                                { QStringLiteral("Attic"), 2, 5e6f } })
                     .empty());
        auto tab = loadedTab();
        QVERIFY(tab);
        auto* compare = tab->findChild<QPushButton*>(QStringLiteral("compareTestsButton"));
        clickRow(*tab, 2);
        // The button needs two selected tests. The direct call that follows shows that the
        // function itself also refuses a single one and says why.
        QVERIFY(!compare->isEnabled());
        // One test is no comparison.
        QVERIFY(!tab->testListActions()->compareSelected());
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.front().title, QStringLiteral("Choose two or more tests to compare."));

        clickRow(*tab, 1, Qt::ControlModifier);
        QVERIFY(compare->isEnabled());
        QTest::mouseClick(compare, Qt::LeftButton);
        // The cast gives null both for no window and for a window of another kind, and the next
        // check catches either.
        auto* window = qobject_cast<CompareGraphView*>(tab->testListActions()->compareWindow());
        QVERIFY(window);
        QVERIFY(window->isWindow());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Office (row 1) and Hall (row 2), their intervals from the store.
        QCOMPARE(window->lines().size(), 2);
        // A line has one point more than its test has intervals: 3 intervals make 4 points for
        // Office, 6 make 7 for Hall.
        QCOMPARE(window->lines()[0]->count(), 3 + 1);
        QCOMPARE(window->lines()[1]->count(), 6 + 1);
        // Index 6 is the last of Hall's 7 points. It lies at second 6 with the value 50, since the
        // 50e6 bits per second are drawn in millions.
        QCOMPARE(window->lines()[1]->at(6), QPointF(6, 50));
        const QList<QLegendMarker*> markers = window->graph()->legend()->markers();
        QCOMPARE(markers.size(), 2);
        // The legend follows the rows of the list, although Hall was clicked first.
        QVERIFY2(markers[0]->label().startsWith(QLatin1String("Office, ")), qPrintable(markers[0]->label()));
        QVERIFY2(markers[1]->label().startsWith(QLatin1String("Hall, ")), qPrintable(markers[1]->label()));
        // The axis is scaled to the longer test: Hall ends at 6, and the axis reaches one second
        // further.
        QCOMPARE(window->xAxis()->max(), 7.0);
        // The graph of the comparison saves like the live one.
        chosenFile = home.filePath(QStringLiteral("compared.png"));
        QVERIFY(tab->testListActions()->saveGraphOf(window->graphHost(), QStringLiteral("Compared tests")));
        // The file is read back, so this proves a readable image as well as one with the size of
        // the widget.
        QCOMPARE(QImage(chosenFile).size(), window->graphHost()->size());
        window->close();
        // Closing must make the actions forget the window; this may happen on a later turn of the
        // event loop.
        QTRY_VERIFY(!tab->testListActions()->compareWindow());
    }

    // Two tests of one label read apart in the legend: each entry names its label, its
    // start as the locale writes it and its server.
    void compareLegendTellsTestsOfOneLabelApart()
    {
        openStore(storePath(QStringLiteral("compare-legend")));
        QVERIFY(!storeTests({ { QStringLiteral("Hall"), 3, 50e6f }, { QStringLiteral("Hall"), 2, 20e6f } },
            { QStringLiteral("10.0.0.9"), QStringLiteral("fd00::5") })
                     .empty());
        auto tab = loadedTab();
        QVERIFY(tab);
        clickRow(*tab, 0);
        clickRow(*tab, 1, Qt::ControlModifier);
        QTest::mouseClick(tab->compareTestsButton, Qt::LeftButton);
        auto* window = qobject_cast<CompareGraphView*>(tab->testListActions()->compareWindow());
        QVERIFY(window);
        const QList<QLegendMarker*> markers = window->graph()->legend()->markers();
        QCOMPARE(markers.size(), 2);
        const QString newer = markers[0]->label();
        const QString older = markers[1]->label();
        QVERIFY2(newer != older, qPrintable(newer));
        // Converts to local time and the short format of the current locale, as the legend does,
        // so the expected text fits any time zone and language.
        const auto startText = [](const QTime& utc) {
            return QLocale().toString(QDateTime(QDate(2026, 12, 18), utc, Qt::UTC).toLocalTime(), QLocale::ShortFormat);
        };
        // The newer test is row 0 and so has the first entry. An IPv6 address is put in brackets,
        // because its colons would otherwise run into the port.
        QCOMPARE(newer, QStringLiteral("Hall, %1, [fd00::5]:5201").arg(startText(QTime(10, 0))));
        QCOMPARE(older, QStringLiteral("Hall, %1, 10.0.0.9:5201").arg(startText(QTime(9, 0))));
        window->close();
    }

    // Without a window manager the window has no frame to close it by.
    void compareWindowCloses_data()
    {
        QTest::addColumn<QString>("by");
        QTest::addRow("its Close button") << QStringLiteral("button");
        QTest::addRow("Escape") << QStringLiteral("Escape");
        QTest::addRow("Ctrl+W") << QStringLiteral("Ctrl+W");
    }
    void compareWindowCloses()
    {
        QFETCH(QString, by);
        openStore(storePath(QStringLiteral("compare-close-") + QString::number(++stores)));
        QVERIFY(!storeTests({ { QStringLiteral("Hall"), 3, 50e6f }, { QStringLiteral("Office"), 2, 20e6f } }).empty());
        auto tab = loadedTab();
        QVERIFY(tab);
        clickRow(*tab, 0);
        clickRow(*tab, 1, Qt::ControlModifier);
        QTest::mouseClick(tab->compareTestsButton, Qt::LeftButton);
        // A QPointer turns null when the window is deleted, which lets the end of the test tell a
        // deleted window from a hidden one.
        QPointer<CompareGraphView> window = qobject_cast<CompareGraphView*>(tab->testListActions()->compareWindow());
        QVERIFY(window);
        // It takes the keyboard, with or without a window manager to give it.
        QTRY_COMPARE(QApplication::activeWindow(), window.data());
        auto* close = window->findChild<QDialogButtonBox*>(QStringLiteral("closeButtons"));
        QVERIFY(close && close->button(QDialogButtonBox::Close));
        QVERIFY(close->button(QDialogButtonBox::Close)->isVisible());
        // Below the graph, which keeps the rest of the window.
        QVERIFY(close->geometry().top() >= window->graphHost()->geometry().bottom());
        // The keys are sent to the graph and not to the window: they must work wherever the focus
        // is inside it.
        if (by == QLatin1String("button"))
            QTest::mouseClick(close->button(QDialogButtonBox::Close), Qt::LeftButton);
        else if (by == QLatin1String("Escape"))
            QTest::keyClick(window->graphHost(), Qt::Key_Escape);
        else
            QTest::keyClick(window->graphHost(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window);
        // Checked without waiting, since the window is already deleted here and the actions must
        // not keep a pointer to it.
        QVERIFY(!tab->testListActions()->compareWindow());
    }

    void shownGraphIsSaved()
    {
        openStore(storePath(QStringLiteral("graph")));
        QVERIFY(!storeTests({ { QStringLiteral("Hall"), 6, 50e6f } }).empty());
        auto tab = loadedTab();
        QVERIFY(tab);
        // Selecting the row brings its graph into the pane; without a line on it, saving would not
        // be enabled.
        clickRow(*tab, 0);
        chosenFile = home.filePath(QStringLiteral("shown.png"));
        QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("saveGraphButton")), Qt::LeftButton);
        QVERIFY2(alerts.isEmpty(), qPrintable(alerts.value(0).message));
        QCOMPARE(
            offeredFilters, QStringList({ QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG image (*.svg)") }));
        // QImage reads the format from the file, so a null image would mean that no usable picture
        // was written.
        const QImage image(chosenFile);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), tab->detailPane->graphHost()->size());

        // The graph's own context menu offers the same.
        QChartView* graph = tab->detailPane->graphHost();
        // The signal is emitted directly in place of a right click. The menu must open without
        // blocking, or the lines that look for it would not be reached.
        emit graph->customContextMenuRequested(QPoint(40, 30));
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().front()->text(), QStringLiteral("Save Graph..."));
        menu->close();

        // The folder does not exist, so writing fails; the suffix is a valid one, which leaves the
        // path as the only reason.
        chosenFile = home.filePath(QStringLiteral("missing/shown.svg"));
        QVERIFY(!tab->testListActions()->saveGraph());
        // The successful save above raised no alert, so this one belongs to the failure.
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.front().title, QStringLiteral("The graph could not be saved."));
        QVERIFY(alerts.front().message.contains(QLatin1String("missing/shown.svg")));
    }
};

// Defines main() with a QApplication, which the widgets, the clipboard and the popup menu need.
// The moc output follows because the class is declared in this .cpp file.
QTEST_MAIN(tst_TestListActions)
#include "tst_TestListActions.moc"
