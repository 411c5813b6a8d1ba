// The client tab's test list: its columns and values, deleting a test (confirmation,
// the running test, the detail pane), label and check box edits, and the selection
// that drives the detail pane.

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QBrush>
#include <QChart>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DeleteButtonDelegate.h"
#include "DetailPane.h"
#include "TestListModel.h"

using namespace ClientTabFixture;

namespace {

// One alert as the runner installed in init() records it. The message text is dropped there, so
// the tests of this class compare titles and button captions only.
struct Alert {
    QString title;
    QStringList buttons;
};

// Builds a controller that is never started, which is what makes it count as finished here:
// isRunning() stays 0, and results() stays empty until a caller records something. Address and
// label are the values the assertions look for later.
TestControllerPtr finishedTest(const QString& label, const QString& server)
{
    auto test = std::make_shared<TestController>();
    test->testLabel = label;
    test->parameters.address = server;
    test->parameters.duration = 10;
    test->parameters.statsInterval = 1;
    return test;
}

}

// Every test function and data row gets a tab of its own from init(). The helpers fill its list
// with controllers that ran no test and reach a row's delete button by mouse or through the
// accessibility tree. Alerts are answered at once from the member answer, so none of them waits
// for a user.
class tst_TestList : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Declared before tester so that it is destroyed after it: the tester watches a model that
    // belongs to this tab.
    std::unique_ptr<ClientTab> tab;
    // Listens to the model's signals during the ordinary tests and checks its consistency. A
    // broken rule, such as rows that vanish without notice, fails the test function that is
    // running.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Filled in the order the alerts are raised. Tests that look at two phases clear it in
    // between.
    QList<Alert> alerts;
    int answer = 0; // the button the next alerts are answered with

    /// The list newest first: row 0 "Newest" (running when asked), row 1 "Middle", row 2 "Oldest".
    void fillList(bool newestRunning)
    {
        // The entries go straight into the list in the order of the braces, so appending gives row
        // 0 to "Newest" and row 2 to "Oldest".
        TestList& list = tab->testList();
        list.clear();
        for (const TestControllerPtr& test : { finishedTest(QStringLiteral("Newest"), QStringLiteral("10.0.0.3")),
                 finishedTest(QStringLiteral("Middle"), QStringLiteral("10.0.0.2")),
                 finishedTest(QStringLiteral("Oldest"), QStringLiteral("10.0.0.1")) })
            list.appendForTesting(test);
        // Only row 0 can be made to run. Its isRunning() then reads 1, which is what refuses edits
        // and deletion in the tests below.
        if (newestRunning)
            list.at(0)->startWithoutRunForTesting();
        // Comes last, so that the model is read again only when both the rows and the running
        // state are final.
        tab->testListModel()->reloadData();
    }

    // Reads the list behind the model, not the model itself, so a deletion can be checked on both
    // sides.
    QStringList labels() const
    {
        QStringList result;
        for (const TestControllerPtr& test : tab->testList().tests())
            result.append(test->testLabel);
        return result;
    }

    // Asks the model for a fresh index at each call. An index kept over a removal could point at
    // another row or none.
    QModelIndex cell(int row, int column) const { return tab->testListModel()->index(row, column); }

    void clickDeleteButton(int row)
    {
        QTableView* view = tab->testListView;
        // The button's place is computed from the status cell's rectangle, which is in viewport
        // coordinates; that is why the click goes to the viewport and not to the view.
        const QRect button = DeleteButtonDelegate::buttonRect(view->visualRect(cell(row, TestListModel::testStatus)));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
    }

    /// The list's cell as a screen reader finds it.
    QAccessibleInterface* accessibleCell(int row, int column) const
    {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab->testListView);
        // Null when the list has no accessible object or no table interface, so that a caller can
        // fail a check instead of crashing.
        return list && list->tableInterface() ? list->tableInterface()->cellAt(row, column) : nullptr;
    }

    /// The delete button of that row as a screen reader finds it: the status cell's child.
    QAccessibleInterface* accessibleDeleteButton(int row) const
    {
        QAccessibleInterface* status = accessibleCell(row, TestListModel::testStatus);
        // Anything but exactly one child gives null: a missing button and a doubled one both fail
        // the caller's QVERIFY.
        return status && status->childCount() == 1 ? status->child(0) : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // Has to precede the first ClientTab, which init() builds, so that the tab finds the
        // isolated settings and not the user's.
        isolateSettings(home);
    }
    void init()
    {
        alerts.clear();
        answer = 0;
        tab = std::make_unique<ClientTab>();
        // Stands in for the modal dialog: it records the alert and returns the index of the
        // pressed button. answer is read at the time of the alert, so a test may set it after
        // init(). The same answer serves all alerts of one action, as when a confirmation is
        // followed by a refusal.
        tab->setAlertRunner([this](const QString& title, const QString&, const QStringList& buttons) {
            alerts.append({ title, buttons });
            return answer;
        });
        // Created while the list is still empty, so it also sees the rows arrive through
        // fillList().
        tester = std::make_unique<QAbstractItemModelTester>(
            tab->testListModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        tab->resize(1100, 600);
        tab->show();
        // The mouse tests need real cell rectangles, and those exist only once the window has been
        // laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    }
    void cleanup()
    {
        // The tester goes first, because it still refers to the tab's model.
        tester.reset();
        tab.reset();
    }

    void columnsAndValues()
    {
        TestListModel* model = tab->testListModel();
        // The starting point is an empty list; this also proves that nothing is left over from an
        // earlier test function.
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(tab->testList().size(), 0);
        fillList(true);
        QCOMPARE(model->columnCount(), 3);
        // The identifiers are collected in column order, so the comparison fixes both the names
        // and the positions of the columns.
        QStringList identifiers;
        for (int column = 0; column < model->columnCount(); ++column)
            identifiers.append(
                model->headerData(column, Qt::Horizontal, TestListModel::ColumnIdentifierRole).toString());
        QCOMPARE(identifiers,
            QStringList({ QStringLiteral("checkbox"), QStringLiteral("testLabel"), QStringLiteral("testStatus") }));
        QCOMPARE(model->rowCount(), 3);

        // The check box shows the running state, whatever was last entered in it.
        tab->testList().tests()[1]->isSelected = 1;
        // Row 0 runs and was never selected, yet shows a checked box; row 1 has isSelected set to
        // 1 just above, yet shows an unchecked one. The two rows together prove that the box
        // follows isRunning() alone.
        QCOMPARE(cell(0, TestListModel::checkbox).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(cell(1, TestListModel::checkbox).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(cell(1, TestListModel::testLabel).data().toString(), QStringLiteral("Middle"));
        QCOMPARE(cell(1, TestListModel::testLabel).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
        QCOMPARE(cell(1, TestListModel::testLabel).data(Qt::FontRole).value<QFont>().pointSize(), 15);
        // The status column offers no value to edit, not even an empty one: the variant itself is
        // invalid.
        QVERIFY(!cell(0, TestListModel::testStatus).data(Qt::EditRole).isValid());
        // Row 3 is one past the end of three rows. Asking for it must give an invalid value and
        // not reach into the list.
        QVERIFY(!model->index(3, TestListModel::testLabel).data().isValid());
        // The running test's label cannot be opened for editing; a finished one's can.
        QVERIFY(!(cell(0, TestListModel::testLabel).flags() & Qt::ItemIsEditable));
        QVERIFY(cell(1, TestListModel::testLabel).flags() & Qt::ItemIsEditable);
        // The box of the running row stays operable, unlike its label: setData() answers the
        // attempt with an alert, as editingCells() shows.
        QVERIFY(cell(0, TestListModel::checkbox).flags() & Qt::ItemIsUserCheckable);

        QVERIFY(!DeleteButtonDelegate::image().isNull());
        QVERIFY(!DeleteButtonDelegate::alternateImage().isNull());
    }

    void deleting_data()
    {
        QTest::addColumn<bool>("newestRunning");
        // With -1 no row is selected, and the pane shows the newest test that deleting() puts
        // there. That separates "shown in the pane" from "selected in the list".
        QTest::addColumn<int>("shownRow"); // the row selected before the delete; -1: none since the start
        QTest::addColumn<int>("answerWith"); // 0 "Yes", 1 "Cancel"
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QStringList>("alertTitles");
        QTest::addColumn<bool>("paneCleared");
        QTest::addColumn<bool>("pressedBySpeech"); // pressed through its accessible action, not clicked
        const QString confirm = QStringLiteral("Are you sure you want to delete?");
        const QString running = QStringLiteral("You cannot delete currently running test.");
        const QStringList all = { QStringLiteral("Newest"), QStringLiteral("Middle"), QStringLiteral("Oldest") };
        // The pane shows row 0 without any selection, and row 0 is deleted. It must be emptied
        // although the list never had a selected row.
        QTest::addRow("newest right after it finished: the pane is emptied")
            << false << -1 << 0 << 0 << QStringList({ QStringLiteral("Middle"), QStringLiteral("Oldest") })
            << QStringList { confirm } << true << false;
        // The deleted test's index was never set by a selection, so it has the same value as that
        // of the shown test. Deciding by index would empty the pane; the identity of the test must
        // decide.
        QTest::addRow("row 2 whose index is still 0: the pane stays")
            << false << -1 << 0 << 2 << QStringList({ QStringLiteral("Newest"), QStringLiteral("Middle") })
            << QStringList { confirm } << false << false;
        QTest::addRow("the selected test: the pane is emptied")
            << false << 1 << 0 << 1 << QStringList({ QStringLiteral("Newest"), QStringLiteral("Oldest") })
            << QStringList { confirm } << true << false;
        QTest::addRow("cancelled") << false << -1 << 1 << 0 << all << QStringList { confirm } << false << false;
        // The confirmation comes first even for a running test, and only after "Yes" is the
        // deletion refused: two alerts, in this order, and all three rows remain.
        QTest::addRow("the running test is kept")
            << true << -1 << 0 << 0 << all << QStringList({ confirm, running }) << false << false;
        // A screen reader's press goes the mouse's way: the same confirmation, the same test.
        QTest::addRow("pressed by a screen reader: the selected test")
            << false << 1 << 0 << 1 << QStringList({ QStringLiteral("Newest"), QStringLiteral("Oldest") })
            << QStringList { confirm } << true << true;
        QTest::addRow("pressed by a screen reader: the last row, cancelled")
            << false << -1 << 1 << 2 << all << QStringList { confirm } << false << true;
        QTest::addRow("pressed by a screen reader: the running test is kept")
            << true << -1 << 0 << 0 << all << QStringList({ confirm, running }) << false << true;
    }
    void deleting()
    {
        QFETCH(bool, newestRunning);
        QFETCH(int, shownRow);
        QFETCH(int, answerWith);
        QFETCH(int, row);
        QFETCH(QStringList, remaining);
        QFETCH(QStringList, alertTitles);
        QFETCH(bool, paneCleared);
        QFETCH(bool, pressedBySpeech);
        fillList(newestRunning);
        // As after a start: the pane shows the newest test.
        tab->detailPane->setCurrentTest(tab->testList().tests().front());
        tab->detailPane->updateView();
        // Selecting replaces the newest test in the pane, so the next line picks up whichever test
        // is really shown.
        if (shownRow >= 0)
            tab->testListView->selectRow(shownRow);
        // Held as a shared pointer, so the comparison at the end stays valid even if the list lets
        // go of the test.
        const TestControllerPtr shownBefore = tab->detailPane->currentTest();
        QVERIFY(shownBefore);
        // Must be set before the press, because a mouse click runs through the alert and the
        // deletion before it returns.
        answer = answerWith;

        if (pressedBySpeech) {
            QAccessibleInterface* button = accessibleDeleteButton(row);
            QVERIFY(button);
            // The expected name is taken from the list before the press; afterwards the same row
            // may hold another test.
            QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Delete test ") + labels().at(row));
            QVERIFY(button->actionInterface());
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            // Answered at once, as a button's press is: the confirmation comes on the next turn.
            QVERIFY(alerts.isEmpty());
            QTRY_VERIFY(!alerts.isEmpty());
        } else {
            // No waiting here: the alerts are already recorded when the click returns, unlike with
            // the accessible action.
            clickDeleteButton(row);
        }

        QStringList titles;
        for (const Alert& alert : alerts)
            titles.append(alert.title);
        QCOMPARE(titles, alertTitles);
        // Whether the test runs or not, the first alert is the confirmation, so its buttons can be
        // checked in all data rows. Index 0 is "Yes" and 1 is "Cancel", the numbers used in
        // answerWith.
        QCOMPARE(alerts.first().buttons, QStringList({ QStringLiteral("Yes"), QStringLiteral("Cancel") }));
        QCOMPARE(labels(), remaining);
        QCOMPARE(tab->testListModel()->rowCount(), int(remaining.size()));
        // The tree follows the rows that moved up: each button names its own row's test.
        for (int shown = 0; shown < int(remaining.size()); ++shown) {
            QAccessibleInterface* button = accessibleDeleteButton(shown);
            QVERIFY(button);
            QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Delete test ") + remaining.at(shown));
        }
        // Emptied means more than a null test: the address field and the results table must not
        // keep showing values of the deleted one.
        if (paneCleared) {
            QVERIFY(!tab->detailPane->currentTest());
            QCOMPARE(tab->detailPane->serverAddress()->text(), QString());
            QCOMPARE(tab->detailPane->numberOfRowsInTableView(), 0);
        } else {
            QCOMPARE(tab->detailPane->currentTest(), shownBefore);
        }
    }

    void theListToAScreenReader()
    {
        // Nothing runs, so the status cells are checked for finished tests only.
        fillList(false);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab->testListView);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::Table);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Tests"));
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), int(TestListModel::NUM_COLUMNS));
        // The spoken column heading must be the visible one, so the expected text is read from the
        // model and not written out.
        QCOMPARE(table->columnDescription(TestListModel::testLabel),
            tab->testListModel()->headerData(TestListModel::testLabel, Qt::Horizontal).toString());
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < TestListModel::NUM_COLUMNS; ++column) {
                // Each cell reads what the row shows, and is found again by its place.
                QAccessibleInterface* shown = table->cellAt(row, column);
                QVERIFY(shown);
                // A cell may carry a text meant for speech only. Where it has none, the visible
                // text is the expected name.
                const QString text = cell(row, column).data(Qt::AccessibleTextRole).toString();
                QCOMPARE(shown->text(QAccessible::Name), text.isEmpty() ? cell(row, column).data().toString() : text);
                QCOMPARE(shown->parent(), list);
                // A round trip from cell to number and back. It breaks if the numbering and the
                // lookup disagree, or if each query makes a new object for the same cell.
                QCOMPARE(list->child(list->indexOfChild(shown)), shown);
                QCOMPARE(shown->tableCellInterface()->rowIndex(), row);
                QCOMPARE(shown->tableCellInterface()->columnIndex(), column);
                // Only the status cell holds a child: the row's delete button, where it is drawn.
                QCOMPARE(shown->childCount(), column == TestListModel::testStatus ? 1 : 0);
            }
            QAccessibleInterface* status = table->cellAt(row, TestListModel::testStatus);
            QAccessibleInterface* button = status->child(0);
            QCOMPARE(button->role(), QAccessible::Button);
            QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Delete test ") + labels().at(row));
            QCOMPARE(button->parent(), status);
            QCOMPARE(status->indexOfChild(button), 0);
            QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            // An empty rectangle would count as contained in nothing useful, so the size is
            // checked before the position.
            QVERIFY(!button->rect().isEmpty());
            QVERIFY(status->rect().contains(button->rect()));
            // Finding an object at a screen point goes down one level per call: the list answers
            // with the status cell, and only that cell answers with the button.
            QCOMPARE(list->childAt(button->rect().center().x(), button->rect().center().y()), status);
            QCOMPARE(status->childAt(button->rect().center().x(), button->rect().center().y()), button);
        }
        // A test without a label: its button is named by the row's second line.
        tab->testList().tests()[1]->testLabel.clear();
        // The label was cleared directly in the test, without a model signal. The new name appears
        // all the same, so it must be made when it is asked for.
        QCOMPARE(table->cellAt(1, TestListModel::testStatus)->child(0)->text(QAccessible::Name),
            QStringLiteral("Delete test ")
                + cell(1, TestListModel::testLabel).data(TestListModel::DetailRole).toString());

        // Numbered as Qt numbers a table view's children: the view's focus and selection
        // events name a cell by that number.
        QTableView plain;
        // A second, ordinary view of the same model serves as the measure. Qt counts header cells
        // among a table's children, so a cell's number is not simply row times columns plus
        // column.
        plain.setModel(tab->testListModel());
        QAccessibleInterface* qtList = QAccessible::queryAccessibleInterface(&plain);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < TestListModel::NUM_COLUMNS; ++column) {
                QAccessibleInterface* qtCell = qtList->tableInterface()->cellAt(row, column);
                QCOMPARE(list->indexOfChild(table->cellAt(row, column)), qtList->indexOfChild(qtCell));
            }
        }
        QCOMPARE(list->childCount(), qtList->childCount());
        // The focus has to be in the view before the current cell can be reported as its focused
        // child.
        tab->testListView->setFocus();
        tab->testListView->setCurrentIndex(cell(2, TestListModel::testLabel));
        QCOMPARE(list->focusChild(), table->cellAt(2, TestListModel::testLabel));

        // A row that went: the cells below it are read anew.
        tab->testListModel()->removeTest(0);
        // "Newest" is gone, so "Oldest" moves from row 2 to row 1. Cell objects remembered by
        // position would still speak of the test that was there before.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->cellAt(1, TestListModel::testLabel)->text(QAccessible::Name), QStringLiteral("Oldest"));
        QCOMPARE(table->cellAt(1, TestListModel::testStatus)->child(0)->text(QAccessible::Name),
            QStringLiteral("Delete test Oldest"));
    }

    void editingCells()
    {
        fillList(true);
        TestListModel* model = tab->testListModel();
        const QString refused = QStringLiteral("Test label can only be edited after test completion.");

        // The running test: its check box and its label are refused with an alert.
        QVERIFY(model->setData(cell(0, TestListModel::checkbox), Qt::Unchecked, Qt::CheckStateRole));
        // setData() returns true although the edit is refused. The refusal shows only in the alert
        // and in the unchanged label and isSelected checked below.
        QVERIFY(model->setData(cell(0, TestListModel::testLabel), QStringLiteral("Renamed"), Qt::EditRole));
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts.at(0).title, refused);
        QCOMPARE(alerts.at(1).title, refused);
        QCOMPARE(tab->testList().tests()[0]->testLabel, QStringLiteral("Newest"));
        QCOMPARE(tab->testList().tests()[0]->isSelected, qint64(0));
        QCOMPARE(cell(0, TestListModel::checkbox).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // A finished test: the check box is remembered, the label replaced.
        alerts.clear();
        // The finished row stores isSelected as 1 but still draws an unchecked box, since the
        // drawing follows the running state.
        QVERIFY(model->setData(cell(1, TestListModel::checkbox), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(tab->testList().tests()[1]->isSelected, qint64(1));
        QCOMPARE(cell(1, TestListModel::checkbox).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(model->setData(cell(1, TestListModel::testLabel), QStringLiteral("Office"), Qt::EditRole));
        QCOMPARE(tab->testList().tests()[1]->testLabel, QStringLiteral("Office"));
        // The delete column takes no edit.
        QVERIFY(model->setData(cell(0, TestListModel::testStatus), QStringLiteral("x"), Qt::EditRole));
        // Covers the accepted edits of row 1 and the ignored one in the status column, all made
        // since the list was cleared.
        QVERIFY(alerts.isEmpty());

        // Through the widgets: a typed label.
        QTableView* view = tab->testListView;
        view->edit(cell(2, TestListModel::testLabel));
        // The view creates its editor as a child of the viewport. The typed text replaces "Oldest"
        // and is not added to it, because the view selects the editor's whole text on opening.
        auto* editor = view->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("Lab"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(tab->testList().tests()[2]->testLabel, QStringLiteral("Lab")); // committed on the next turn
    }

    void labelEditOfAFinishedTest_data()
    {
        // Row 1's label is "Middle" and the detail pane shows that test.
        QTest::addColumn<QString>("entered");
        // The label stored afterwards. It equals the entered text in all four rows: nothing is
        // trimmed, folded in case or replaced when empty.
        QTest::addColumn<QString>("label");
        QTest::addRow("same label again changes nothing") << QStringLiteral("Middle") << QStringLiteral("Middle");
        QTest::addRow("a change of case is another label") << QStringLiteral("middle") << QStringLiteral("middle");
        QTest::addRow("a trailing blank is another label") << QStringLiteral("Middle ") << QStringLiteral("Middle ");
        QTest::addRow("an empty label is accepted") << QString() << QString();
    }
    void labelEditOfAFinishedTest()
    {
        QFETCH(QString, entered);
        QFETCH(QString, label);
        fillList(true);
        const TestControllerPtr edited = tab->testList().tests()[1];
        // Values that differ from those of a new test, so that an edit that rebuilt or reset the
        // test would be noticed.
        edited->isSelected = 1;
        edited->index = 2;
        auto result = std::make_shared<ResultRecord>();
        result->startTime = QStringLiteral("0.00");
        result->endTime = QStringLiteral("10.00");
        // Gives the test one record, so that a loss of results through the edit would show.
        edited->recordParsed(result);
        tab->detailPane->setCurrentTest(edited);
        tab->detailPane->resetGraph();
        tab->detailPane->updateView();
        QCOMPARE(tab->detailPane->testLabel()->text(), QStringLiteral("Middle"));
        const QString titleBefore = tab->detailPane->graph()->title();
        // Created after the preparations, so it holds only the signals that the edit itself
        // causes.
        QSignalSpy changed(tab->testListModel(), &QAbstractItemModel::dataChanged);

        // An edit as the table's editor commits it: through the model, a text of its own.
        QVERIFY(tab->testListModel()->setData(cell(1, TestListModel::testLabel), QString(entered), Qt::EditRole));

        QCOMPARE(edited->testLabel, label);
        QVERIFY(alerts.isEmpty());
        QCOMPARE(labels(), QStringList({ QStringLiteral("Newest"), label, QStringLiteral("Oldest") }));
        // Nothing but the label is touched: the test's remembered state, its results,
        // the pane that shows it, and the running test above it.
        QCOMPARE(edited->isSelected, qint64(1));
        QCOMPARE(edited->index, qint64(2));
        QCOMPARE(edited->isRunning(), qint64(0));
        QCOMPARE(edited->results().size(), std::size_t(1));
        QCOMPARE(tab->detailPane->currentTest(), edited);
        // Entering the same label must leave the whole title alone, not just its beginning.
        if (entered == QLatin1String("Middle"))
            QCOMPARE(tab->detailPane->graph()->title(), titleBefore);
        // The pane shows the new label at once, in its field and in the graph's title.
        QCOMPARE(tab->detailPane->testLabel()->text(), label);
        // The title begins with the label and a comma. For the empty label it therefore has to
        // begin with the comma itself.
        QVERIFY2(tab->detailPane->graph()->title().startsWith(label + QStringLiteral(", ")),
            qPrintable(tab->detailPane->graph()->title()));
        QCOMPARE(tab->testList().tests()[0]->isRunning(), qint64(1));
        QCOMPARE(cell(1, TestListModel::testLabel).data().toString(), label);
        // Arguments 0 and 1 of dataChanged are the first and last changed cell. Both must lie in
        // row 1, so the running row above is not refreshed for this edit.
        for (const QList<QVariant>& rows : changed) {
            QCOMPARE(rows.at(0).toModelIndex().row(), 1);
            QCOMPARE(rows.at(1).toModelIndex().row(), 1);
        }
    }

    void selectionDrivesTheDetailPane()
    {
        fillList(true);
        tab->detailPane->setCurrentTest(tab->testList().tests().front());
        tab->detailPane->updateView();
        // The rectangle is taken from the label cell, away from the status cell with its delete
        // button.
        const QRect row2 = tab->testListView->visualRect(cell(2, TestListModel::testLabel));
        QTest::mouseClick(tab->testListView->viewport(), Qt::LeftButton, {}, row2.center());
        QCOMPARE(tab->detailPane->currentTest(), tab->testList().tests()[2]);
        // Selecting also writes the row number into the test's index.
        QCOMPARE(tab->testList().tests()[2]->index, qint64(2));
        QCOMPARE(tab->detailPane->serverAddress()->text(), QStringLiteral("10.0.0.1"));
        QCOMPARE(tab->detailPane->graph()->title(), QStringLiteral("Oldest,  From This Computer To 10.0.0.1"));

        // The next report of the running test brings the pane back to it.
        tab->currentTest = tab->testList().tests().front();
        // Connects the running test to the tab, so that recordParsed() below reaches the pane as a
        // report of a real run would.
        tab->testRequest().attach(*tab->currentTest);
        auto result = std::make_shared<ResultRecord>();
        result->startTime = QStringLiteral("0.00");
        result->endTime = QStringLiteral("1.00");
        tab->currentTest->recordParsed(result);
        // The pane may follow on a later turn of the event loop, hence the waiting comparison.
        // "Oldest" was shown until now.
        QTRY_COMPARE(tab->detailPane->currentTest(), tab->testList().tests().front());
        QCOMPARE(tab->detailPane->numberOfRowsInTableView(), 1);
        // The list kept its selection through the refresh.
        QCOMPARE(tab->testListView->selectionModel()->selectedRows().size(), 1);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(tst_TestList)
#include "tst_TestList.moc"
