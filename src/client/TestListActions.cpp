/*
 * Connects the client tab's test list to the detail pane, the history and the user's commands. A
 * selection change runs showRow, which loads a stored test's records and hands the test to the
 * pane, then updateEnabled, which switches the actions on or off. The commands turn the selected
 * rows into history ids, summaries or graph runs, ask for a path through chooseFile where they
 * write a file, and report failures through tell.
 */
#include "TestListActions.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include "AccessibleTestList.h"
#include "ClientTab.h"
#include "CloseControls.h"
#include "DeleteButtonDelegate.h"
#include "DetailPane.h"
#include "GraphImageExport.h"
#include "GraphModule.h"
#include "HistoryExport.h"
#include "HistoryStore.h"
#include "SettingsStore.h"
#include "TestEntry.h"
#include "TestLabelDelegate.h"
#include "TestListModel.h"

namespace {

const QString exportFailed = QStringLiteral("The tests could not be exported.");

/// "CSV (*.csv)" -> "csv".
QString suffixOfFilter(const QString& filter) { return filter.section(QStringLiteral("*."), 1).section(u')', 0, 0); }

// Returns the chosen path, or an empty string when the dialog is cancelled, which the callers take
// as a quiet end. The path alone carries the format: the picked filter is not returned.
QString dialogChooser(QWidget* parent, const QString& title, const QStringList& filters, const QString& suggestedName)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffixOfFilter(filters.value(0)));
    dialog.selectFile(suggestedName);
    // Keeps the default suffix in step with the filter: "runs" typed under "JSON (*.json)" becomes
    // "runs.json", where the suffix set at the start would make it "runs.csv".
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffixOfFilter(filter)); });
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

QString suggestedPath(const QString& stem, const QString& suffix)
{
    return QDir::home().filePath(
        stem + QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss.")) + suffix);
}

}

TestListActions::TestListActions(ClientTab* tab)
    : QObject(tab)
    , tab(tab)
{
    QTableView* list = tab->testListView;
    TestListModel* model = tab->testListModel();
    // The next page of the history is read when the list is scrolled to its end: the
    // view asks the model (canFetchMore, fetchMore).
    connect(model, &TestListModel::editRefused, this, [this](const QString& reason) { tell(reason, QString()); });
    connect(model, &TestListModel::testRelabeled, this, [this](const TestController* test) {
        // The pane shows the new label at once, in its field and the graph's title.
        if (this->tab->detailPane->currentTest().get() == test)
            this->tab->detailPane->updateView();
    });
    // The model goes in before the lines below touch the selection or the header: setModel gives
    // the view a new selection model, which the connections must attach to, and the header has no
    // sections to size until there are columns.
    list->setModel(model);
    auto* deleteButtons = new DeleteButtonDelegate(list);
    auto* rowLines = new TestLabelDelegate(list);
    list->setItemDelegateForColumn(TestListModel::testStatus, deleteButtons);
    list->setItemDelegateForColumn(TestListModel::testLabel, rowLines);
    list->setItemDelegateForColumn(TestListModel::checkbox, rowLines);
    connect(deleteButtons, &DeleteButtonDelegate::clicked, this, &TestListActions::removeTest);
    // A screen reader finds each row's delete button in the list's tree, and presses it.
    AccessibleTestList::install(list);
    // A row's detail line runs across the columns: no grid line cuts it.
    list->setShowGrid(false);
    constexpr int rowHeight = 44;
    constexpr int rowsAlwaysShown = 5;
    list->verticalHeader()->setDefaultSectionSize(rowHeight);
    // However short the window, the form leaves the list room for its header and five rows.
    list->setMinimumHeight(
        2 * list->frameWidth() + list->horizontalHeader()->sizeHint().height() + rowsAlwaysShown * rowHeight);
    QHeaderView* header = list->horizontalHeader();
    header->setSectionResizeMode(TestListModel::checkbox, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TestListModel::testLabel, QHeaderView::Stretch);
    header->setSectionResizeMode(TestListModel::testStatus, QHeaderView::Fixed);
    // The outcome column holds the longest outcome whole beside the delete button; the
    // label column, which stretches, gives up its width to a scroll bar instead.
    int widestOutcome = 0;
    // A value added to HistoryOutcome must be listed here too, or its text is not measured and may
    // not fit the column.
    for (const HistoryOutcome outcome : { HistoryOutcome::running, HistoryOutcome::finished, HistoryOutcome::failed,
             HistoryOutcome::stopped, HistoryOutcome::interrupted }) {
        const QString text = TestEntry::outcomeSymbol(outcome) + QLatin1Char(' ') + TestEntry::outcomeText(outcome);
        widestOutcome = std::max(widestOutcome, list->fontMetrics().horizontalAdvance(text) + 1);
    }
    // In a row that starts at 0, the top of the detail line equals the height left above it: with
    // a detail font 15 pixels high, 43 - 15 = 28.
    const int firstLineHeight = TestLabelDelegate::detailRect(QRect(0, 0, rowHeight, rowHeight), list->font()).top();
    header->resizeSection(TestListModel::testStatus, DeleteButtonDelegate::widthFor(widestOutcome, firstLineHeight));
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, list] {
        if (removingRow)
            return;
        // Several rows may be selected (to compare or export them): the pane shows the
        // one clicked last while it is selected, else the topmost selected one.
        QItemSelectionModel* selection = list->selectionModel();
        const QModelIndex current = selection->currentIndex();
        int shown = -1;
        // When Ctrl+click takes row 5 out of a selection of 2, 5 and 7, row 5 stays the current
        // index but is no longer selected, so row 2 is shown. selectedRows() promises no order,
        // hence the search for the smallest. With nothing selected, -1 goes to showRow, which
        // leaves the pane as it is.
        if (current.isValid() && selection->isRowSelected(current.row(), {})) {
            shown = current.row();
        } else {
            for (const QModelIndex& index : selection->selectedRows())
                shown = shown < 0 ? index.row() : std::min(shown, index.row());
        }
        showRow(shown);
    });

    const auto action = [this](const QString& text, auto slot) {
        auto* item = new QAction(text, this);
        connect(item, &QAction::triggered, this, slot);
        return item;
    };
    exportSelectedAction = action(QStringLiteral("Export Selected Tests..."), [this] { exportTests(false); });
    exportAllAction = action(QStringLiteral("Export All Tests..."), [this] { exportTests(true); });
    copySummaryAction = action(QStringLiteral("Copy Summary"), [this] { copySummary(); });
    compareAction = action(QStringLiteral("Compare Selected Tests"), [this] { compareSelected(); });
    saveGraphAction = action(QStringLiteral("Save Graph..."), [this] { saveGraph(); });
    exportSelectedAction->setObjectName(QStringLiteral("exportSelectedTests"));
    exportAllAction->setObjectName(QStringLiteral("exportAllTests"));
    copySummaryAction->setObjectName(QStringLiteral("copySummary"));
    compareAction->setObjectName(QStringLiteral("compareTests"));
    saveGraphAction->setObjectName(QStringLiteral("saveGraph"));

    // Ctrl+C on the list copies the selected tests' summaries.
    copySummaryAction->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the list or a child of it has the focus, so Ctrl+C in a text
    // field elsewhere on the tab still copies that field's text. It needs the action to be added
    // to the list, as below.
    copySummaryAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list->addAction(copySummaryAction);

    menu = new QMenu(tab);
    menu->addAction(copySummaryAction);
    menu->addAction(compareAction);
    menu->addSeparator();
    menu->addAction(exportSelectedAction);
    menu->addAction(exportAllAction);
    menu->addSeparator();
    menu->addAction(saveGraphAction);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& position) {
        // A right click on a row outside the selection acts on that row alone.
        const QModelIndex index = list->indexAt(position);
        // selectRow emits selectionChanged at once, so the pane has switched and the actions are
        // up to date before the menu opens.
        if (index.isValid() && !list->selectionModel()->isRowSelected(index.row(), {}))
            list->selectRow(index.row());
        menu->popup(list->viewport()->mapToGlobal(position));
    });

    // The buttons under the list; "Export..." offers the selection or the whole history.
    auto* exportMenu = new QMenu(tab->exportTestsButton);
    exportMenu->addAction(exportSelectedAction);
    exportMenu->addAction(exportAllAction);
    tab->exportTestsButton->setMenu(exportMenu);
    connect(tab->compareTestsButton, &QPushButton::clicked, compareAction, &QAction::trigger);
    connect(tab->copySummaryButton, &QPushButton::clicked, copySummaryAction, &QAction::trigger);
    connect(tab->saveGraphButton, &QPushButton::clicked, saveGraphAction, &QAction::trigger);

    // The graph's own context menu saves it.
    connect(tab->detailPane, &DetailPane::graphMenuRequested, this, [this, tab](const QPoint& position) {
        // A menu is made for each request and deletes itself on closing, or they would pile up
        // under the graph area. saveGraphAction outlives it, being owned by this object.
        QMenu* graphMenu = new QMenu(tab->detailPane->graphArea());
        graphMenu->setAttribute(Qt::WA_DeleteOnClose);
        graphMenu->addAction(saveGraphAction);
        graphMenu->popup(position);
    });

    // What the actions can act on changes with the selection, the list's rows (a test
    // added, ended, deleted) and the shown test's records.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TestListActions::updateEnabled);
    connect(list->model(), &QAbstractItemModel::modelReset, this, &TestListActions::updateEnabled);
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, &TestListActions::updateEnabled);
    connect(list->model(), &QAbstractItemModel::rowsRemoved, this, &TestListActions::updateEnabled);
    connect(list->model(), &QAbstractItemModel::dataChanged, this, &TestListActions::updateEnabled);
    connect(tab->detailPane, &DetailPane::viewUpdated, this, &TestListActions::updateEnabled);
    updateEnabled();
}

TestListActions::~TestListActions() = default;

QList<int> TestListActions::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : tab->testListView->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model gives the rows in no set order; sorted, the exported ids, copied blocks
    // and compared runs follow the list from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool TestListActions::canExport(int row) const
{
    TestList& tests = tab->testList();
    // hasRecords comes last because it may query the history, and for a stored test still marked
    // as running it does so at each call. A row outside the list has history id 0 and gives false.
    return tab->historyStore() && tests.entryAt(row).historyId != 0 && tests.hasRecords(row);
}

void TestListActions::updateEnabled()
{
    const QList<int> selected = selectedRows();
    // An export writes the tests' records from the history: only a test stored there with
    // records gives it something to write.
    const bool selectedExport
        = std::any_of(selected.begin(), selected.end(), [this](int row) { return canExport(row); });
    // A selected row that can be exported already settles this, so the walk over the list runs
    // only without one and ends at the first hit.
    bool anyExport = selectedExport;
    for (int row = 0; !anyExport && row < tab->testList().size(); ++row)
        anyExport = canExport(row);
    exportSelectedAction->setEnabled(selectedExport);
    exportAllAction->setEnabled(anyExport);
    tab->exportTestsButton->setEnabled(anyExport);
    copySummaryAction->setEnabled(!selected.isEmpty());
    compareAction->setEnabled(selected.size() > 1);
    tab->compareTestsButton->setEnabled(selected.size() > 1);
    tab->copySummaryButton->setEnabled(!selected.isEmpty());
    // The graph has a line to save once the shown test has a record.
    const TestControllerPtr& shown = tab->detailPane->currentTest();
    const bool graph = shown && !shown->results().empty() && tab->detailPane->liveGraph();
    saveGraphAction->setEnabled(graph);
    tab->saveGraphButton->setEnabled(graph);
}

QString TestListActions::chooseFile(const QString& title, const QStringList& filters, const QString& suggestedName)
{
    // A function set as fileChooser takes the dialog's place and keeps its contract: an empty
    // answer means that no file was chosen.
    if (fileChooser)
        return fileChooser(title, filters, suggestedName);
    return dialogChooser(tab, title, filters, suggestedName);
}

void TestListActions::tell(const QString& title, const QString& message)
{
    tab->runAlert(title, message, { QStringLiteral("OK") });
}

// Collects the ids before asking for the file, so that nobody picks a path for an export with
// nothing in it. False means refused, cancelled or failed; only the cancelled dialog shows no
// message.
bool TestListActions::exportTests(bool all)
{
    HistoryStore* store = tab->historyStore();
    if (!store) {
        tell(exportFailed, QStringLiteral("The test history is not open, so there is nothing to export."));
        return false;
    }
    std::vector<qint64> ids;
    if (all) {
        // The ids come from the store and not from the list, which reads the history a page at a
        // time and may not have reached its older tests.
        for (const HistoryTest& test : store->listTests(HistoryTestKind::client))
            ids.push_back(test.id);
        if (ids.empty()) {
            tell(exportFailed, QStringLiteral("The test history holds no client test yet."));
            return false;
        }
    } else {
        for (const int row : selectedRows()) {
            if (const qint64 id = tab->testList().entryAt(row).historyId; id != 0)
                ids.push_back(id);
        }
        if (ids.empty()) {
            tell(exportFailed, QStringLiteral("Select one or more tests of the test history in the list first."));
            return false;
        }
    }
    const QString path = chooseFile(all ? QStringLiteral("Export All Tests") : QStringLiteral("Export Selected Tests"),
        { QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON (*.json)") },
        suggestedPath(QStringLiteral("lumetra-tests"), QStringLiteral("csv")));
    if (path.isEmpty())
        return false;
    QString error;
    if (!HistoryExport::writeFile(*store, ids, path, &error)) {
        tell(exportFailed, error);
        return false;
    }
    tab->postInfoMessage(
        (ids.size() == 1 ? QStringLiteral("1 test exported to %1") : QStringLiteral("%2 tests exported to %1"))
            .arg(QDir::toNativeSeparators(path))
            .arg(ids.size()));
    return true;
}

// A stored test's summaries come from the history, those of a finished or stopped test of this
// launch from its newest records in memory. A test of this launch that is running or failed gets
// none, so its text rests on the entry and the settings alone.
QString TestListActions::summaryTextOf(int row) const
{
    if (row < 0 || row >= tab->testList().size())
        return {};
    const TestController& test = *tab->testList().at(row);
    const TestEntry entry = tab->testList().entryAt(row);
    std::vector<ResultRecord> summaries;
    if (entry.fromStore) {
        // The history has its summary records whether or not its intervals are loaded.
        if (HistoryStore* store = tab->historyStore()) {
            summaries = store->summaries(entry.historyId);
            if (!test.parameters.bothWays && summaries.size() > 1)
                summaries.resize(1);
        }
    } else if ((entry.outcome == HistoryOutcome::finished || entry.outcome == HistoryOutcome::stopped)
        && !test.results().empty()) {
        // The newest record of an ended test is its summary; a test both ways has one per
        // direction, the newest records, which go client to server first.
        if (!test.parameters.bothWays)
            summaries.push_back(*test.results().front());
        // results() is newest first: given summary, summary, interval, the loop takes two and
        // stops; given summary, interval, it takes one and stops at the interval. A one-way test,
        // served by the line above, fails the bothWays condition at once and adds nothing.
        for (auto it = test.results().begin();
             test.parameters.bothWays && it != test.results().end() && (*it)->summary && summaries.size() < 2; ++it)
            summaries.push_back(**it);
        std::stable_sort(summaries.begin(), summaries.end(),
            [](const ResultRecord& first, const ResultRecord& second) { return first.direction < second.direction; });
    }
    return TestEntry::summaryText(test, entry, summaries);
}

bool TestListActions::copySummary()
{
    QStringList blocks;
    for (const int row : selectedRows())
        blocks << summaryTextOf(row);
    if (blocks.isEmpty()) {
        tell(
            QStringLiteral("No test is selected."), QStringLiteral("Select the tests whose summary you want to copy."));
        return false;
    }
    // Two tests give a block, an empty line, the second block and a closing newline.
    QGuiApplication::clipboard()->setText(blocks.join(QStringLiteral("\n\n")) + u'\n');
    tab->postInfoMessage(blocks.size() == 1
            ? QStringLiteral("The test's summary is on the clipboard.")
            : QStringLiteral("The summaries of %1 tests are on the clipboard.").arg(blocks.size()));
    return true;
}

QWidget* TestListActions::compareSelected()
{
    const QString refused = QStringLiteral("Choose two or more tests to compare.");
    HistoryStore* store = tab->historyStore();
    if (!store) {
        tell(refused, QStringLiteral("The test history is not open; tests are compared from it."));
        return nullptr;
    }
    // Apart from the label, a run is read from the history even when the test's records are in
    // memory, so comparing neither loads nor releases records in the list.
    std::vector<CompareGraphRun> runs;
    for (const int row : selectedRows()) {
        const TestEntry entry = tab->testList().entryAt(row);
        const std::optional<HistoryTest> stored = entry.historyId ? store->test(entry.historyId) : std::nullopt;
        if (!stored)
            continue;
        CompareGraphRun run;
        run.label = tab->testList().at(row)->testLabel;
        run.startTime = stored->startTime;
        run.address = stored->parameters.address;
        run.port = stored->parameters.port;
        run.duration = stored->parameters.duration;
        run.bandwidthformat = stored->parameters.bandwidthFormat;
        run.intervals = store->intervals(entry.historyId);
        runs.push_back(std::move(run));
    }
    // Counted after rows without a stored test are dropped: three selected with one not stored
    // leave two runs and go on, two selected with one not stored leave one and are refused.
    if (runs.size() < 2) {
        tell(refused,
            QStringLiteral("Select them in the list with Ctrl+click or Shift+click. Only tests that are in the test "
                           "history can be compared."));
        return nullptr;
    }
    QString problem;
    const GraphModule::Factories* graphs = GraphModule::factories(&problem);
    if (!graphs) {
        tell(QStringLiteral("The tests cannot be compared."), problem);
        return nullptr;
    }
    QWidget* view = graphs->compareGraph(
        tab, runs, tab->defaults ? tab->defaults->integerForKey(QStringLiteral("graphMaxSpeed")) : 0);
    // The Window flag makes the view a window of its own even where it has a parent. It is deleted
    // on closing, so the returned pointer is good only until then.
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    CloseControls::add(view);
    if (auto* graph = view->findChild<QAbstractScrollArea*>(QStringLiteral("compareGraphHost"))) {
        graph->setContextMenuPolicy(Qt::CustomContextMenu);
        // With view as the context, the connection ends with the window. graph is a descendant of
        // view, so the captured pointer lasts as long as the handler can be called.
        connect(graph, &QWidget::customContextMenuRequested, view, [this, graph](const QPoint& position) {
            QMenu* graphMenu = new QMenu(graph);
            graphMenu->setAttribute(Qt::WA_DeleteOnClose);
            graphMenu->addAction(QStringLiteral("Save Graph..."), this,
                [this, graph] { saveGraphOf(graph, QStringLiteral("Compared tests")); });
            graphMenu->popup(graph->viewport()->mapToGlobal(position));
        });
    }
    // Escape and Ctrl+W reach the window at once, also where no window manager would
    // give it the keyboard.
    view->show();
    view->raise();
    view->activateWindow();
    lastCompare = view;
    return view;
}

bool TestListActions::saveGraph()
{
    DetailPane* pane = tab->detailPane;
    const TestControllerPtr& shown = pane->currentTest();
    pane->loadGraph();
    return saveGraphOf(pane->liveGraph() ? pane->liveGraph()->widget() : nullptr, shown ? shown->testLabel : QString());
}

// Serves the pane's graph and a compare window's alike. Only the path tells the chosen image
// format, and a cancelled dialog gives false without a message.
bool TestListActions::saveGraphOf(QWidget* graph, const QString& title)
{
    const QString path = chooseFile(QStringLiteral("Save Graph"),
        { QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG image (*.svg)") },
        suggestedPath(QStringLiteral("lumetra-graph"), QStringLiteral("png")));
    if (path.isEmpty())
        return false;
    QString error;
    if (!GraphImageExport::save(graph, path, title, &error)) {
        tell(QStringLiteral("The graph could not be saved."), error);
        return false;
    }
    tab->postInfoMessage(QStringLiteral("The graph is saved in %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void TestListActions::showRow(int selectedRow)
{
    const TestControllerPtr test = tab->testList().at(selectedRow);
    if (!test)
        return;
    const TestEntry entry = tab->testList().entryAt(selectedRow);
    // Records are read before the pane gets the test, so that they are there when it draws. entry
    // is a copy: its recordsLoaded stays false after the load.
    if (entry.fromStore && !entry.recordsLoaded)
        tab->testList().loadStoredRecords(test);
    tab->detailPane->setCurrentTest(test);
    // Must follow setCurrentTest. Going from stored test A to stored test B, the pane now holds B,
    // so A's records are dropped and B is remembered as the loaded one. Called earlier,
    // currentTest() would still be A: A would be spared, then forgotten, and its records would
    // stay in memory.
    tab->testList().unloadStoredRecords(test, tab->detailPane->currentTest());
    // removeTest compares this with the clicked row to decide whether to clear the pane.
    test->index = selectedRow;
    tab->detailPane->resetGraph();
    tab->detailPane->updateView();
}

void TestListActions::removeTest(int clickedRow)
{
    // The confirmation names the test it deletes.
    QString named;
    if (const TestControllerPtr test = tab->testList().at(clickedRow)) {
        const TestEntry entry = tab->testList().entryAt(clickedRow);
        named = TestEntry::fullLine(*test, entry);
        if (entry.historyId != 0 && tab->historyStore())
            named += QStringLiteral(".\nIt is deleted from the test history too.");
    }
    // The answer is the index of the pressed button: 0 is "Yes", and any other value leaves the
    // test alone.
    if (tab->runAlert(QStringLiteral("Are you sure you want to delete?"), named,
            { QStringLiteral("Yes"), QStringLiteral("Cancel") })
        != 0)
        return;
    // The row is looked up again after the answer, and nothing is deleted if it lies outside the
    // list by then. The running state is likewise judged now, since it can change while the
    // question is open.
    const TestControllerPtr test = tab->testList().at(clickedRow);
    if (!test)
        return;
    if (test->isRunning()) {
        tab->runAlert(QStringLiteral("You cannot delete currently running test."), QString(), { QStringLiteral("OK") });
        return;
    }
    if (test->index == clickedRow)
        tab->detailPane->clearView();
    // The list keeps its place; a selection change on the way is not the user's.
    const bool paneCleared = !tab->detailPane->currentTest();
    // Taking a row out can change the selection, and the constructor's handler would then show
    // another test. The flag holds it off during the removal and clearSelection; it must be reset
    // afterwards, or no later selection would reach the pane. updateEnabled does not look at the
    // flag and still runs.
    removingRow = true;
    tab->testListModel()->removeTest(clickedRow);
    // An empty pane goes with an empty selection: clicking a row that had stayed selected alone
    // would change no selection, and so would not show its test.
    if (paneCleared)
        tab->testListView->selectionModel()->clearSelection();
    removingRow = false;
}
