/*
 * Presents a TestList as a flat table of three columns and turns changes of the list into the
 * notices Qt's views rely on. Values are read from the list on every call, but the row count comes
 * from shownRows, the number of rows the views have been told about. The list can also change
 * without the model, so paging, removing and inserting compare shownRows with the list's size and
 * send exact row notices only when the two fit. Otherwise they fall back to reloadData, which
 * brings the count back in step by a reset.
 */
#include "TestListModel.h"

#include <QBrush>
#include <QFont>

#include "TestList.h"

TestListModel::TestListModel(TestList& tests, QObject* parent)
    : QAbstractTableModel(parent)
    , tests(tests)
{
}

QString TestListModel::columnIdentifier(int column)
{
    switch (column) {
    case checkbox:
        return QStringLiteral("checkbox");
    case testLabel:
        return QStringLiteral("testLabel");
    case testStatus:
        return QStringLiteral("testStatus");
    default:
        return {};
    }
}

// Searches through columnIdentifier, so the names are written in one place and both directions
// agree.
int TestListModel::columnForIdentifier(const QString& identifier)
{
    for (int column = 0; column < NUM_COLUMNS; ++column) {
        if (columnIdentifier(column) == identifier)
            return column;
    }
    return -1;
}

void TestListModel::reloadData()
{
    const int rows = tests.size();
    if (rows != shownRows) {
        beginResetModel();
        // Must change between the begin and end calls, because views ask rowCount again once the
        // reset ends.
        shownRows = rows;
        endResetModel();
    } else if (rows > 0) {
        // An empty list is left out above, since its last row would be -1 and give no valid index.
        Q_EMIT dataChanged(index(0, 0), index(rows - 1, NUM_COLUMNS - 1));
    }
}

int TestListModel::loadMoreStoredTests()
{
    if (!tests.canLoadMoreStoredTests())
        return 0;
    reloadData(); // the model follows the list before rows are appended to it
    const int count = tests.loadMoreStoredTests();
    if (count <= 0)
        return count;
    // A row notice must match the real growth exactly; if the list's size does not equal the old
    // count plus the reported one, a reset is used instead.
    if (shownRows + count != tests.size()) {
        reloadData();
        return count;
    }
    // The list has already grown here, but rowCount still answers the old number, so the views see
    // the rows arrive only now. With 50 rows shown and 20 loaded, the notice covers rows 50 to 69
    // and shownRows becomes 70.
    beginInsertRows({}, shownRows, shownRows + count - 1);
    shownRows += count;
    endInsertRows();
    return count;
}

void TestListModel::removeTest(int row)
{
    // beginRemoveRows needs a row the views know, so an unknown row or a count out of step goes
    // through the list and a reload.
    if (row < 0 || row >= shownRows || shownRows != tests.size()) {
        tests.remove(row);
        reloadData();
        return;
    }
    beginRemoveRows({}, row, row);
    tests.remove(row);
    --shownRows;
    endRemoveRows();
}

void TestListModel::insertStartedTest(const TestControllerPtr& test)
{
    if (shownRows != tests.size()) {
        tests.addStarted(test);
        reloadData();
        return;
    }
    // The new test takes row 0 and the others move down by one, which lets the views shift their
    // selection along.
    beginInsertRows({}, 0, 0);
    tests.addStarted(test);
    ++shownRows;
    endInsertRows();
}

bool TestListModel::canFetchMore(const QModelIndex& parent) const
{
    // Only the invisible root has rows; a cell never has children to fetch.
    return !parent.isValid() && tests.canLoadMoreStoredTests();
}

void TestListModel::fetchMore(const QModelIndex& parent)
{
    if (!parent.isValid())
        loadMoreStoredTests();
}

int TestListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows; }

int TestListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant TestListModel::data(const QModelIndex& index, int role) const
{
    // Rows the list holds but the views have not been told about answer nothing.
    if (!index.isValid() || index.row() >= shownRows)
        return {};
    const TestControllerPtr test = tests.at(index.row());
    if (!test)
        return {};
    // What happened, for every cell of the row.
    switch (role) {
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return TestEntry::fullLine(*test, tests.entryAt(index.row()));
    case DetailRole:
        return TestEntry::detailLine(*test, tests.entryAt(index.row()));
    case OutcomeRole:
        // Sent as a plain int, so a reader of the role needs no registered enum type.
        return int(tests.entryAt(index.row()).outcome);
    case OutcomeSymbolRole:
        return TestEntry::outcomeSymbol(tests.entryAt(index.row()).outcome);
    default:
        break;
    }
    switch (index.column()) {
    case checkbox:
        // The check box shows whether the test runs, over its own remembered state.
        if (role == Qt::CheckStateRole)
            return test->isRunning() ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::TextAlignmentRole)
            return Qt::AlignCenter;
        return {};
    case testLabel:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return test->testLabel;
        if (role == Qt::ForegroundRole)
            return QBrush(Qt::white);
        if (role == Qt::TextAlignmentRole)
            return Qt::AlignCenter;
        if (role == Qt::FontRole) {
            QFont font;
            font.setPointSize(15);
            return font;
        }
        return {};
    case testStatus:
        // The outcome beside the delete button.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return TestEntry::outcomeText(tests.entryAt(index.row()).outcome);
        return {};
    default:
        return {};
    }
}

bool TestListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= shownRows)
        return false;
    TestList::Edit edit = TestList::Edit::unchanged;
    // A check state becomes 1 only when fully checked, otherwise 0, while the edit role below
    // passes its number on unchanged.
    if (index.column() == checkbox && role == Qt::CheckStateRole)
        edit = tests.setSelectedFlag(index.row(), value.toInt() == Qt::Checked ? 1 : 0);
    else if (index.column() == checkbox && role == Qt::EditRole)
        edit = tests.setSelectedFlag(index.row(), value.toLongLong());
    else if (index.column() == testLabel && role == Qt::EditRole)
        edit = tests.relabel(index.row(), value.toString());
    else if (role != Qt::EditRole)
        return false;
    if (edit == TestList::Edit::refusedWhileRunning)
        Q_EMIT editRefused(QStringLiteral("Test label can only be edited after test completion."));
    else if (edit == TestList::Edit::made && index.column() == testLabel)
        Q_EMIT testRelabeled(tests.at(index.row()).get());
    // The edit may have been refused; the row shows what the test now holds.
    Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), NUM_COLUMNS - 1));
    // True also after a refused edit: it means the request was handled, not that a value changed.
    return true;
}

Qt::ItemFlags TestListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (index.column()) {
    case checkbox:
        // A click reaches setData and may alter the stored flag, yet the box drawn afterwards
        // still follows isRunning.
        result |= Qt::ItemIsUserCheckable;
        break;
    case testLabel:
        // The label can be edited once its test is over (a stored test's too).
        if (const TestControllerPtr test = tests.at(index.row()); test && !test->isRunning())
            result |= Qt::ItemIsEditable;
        break;
    default:
        break;
    }
    return result;
}

QVariant TestListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and unknown sections get Qt's default answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= NUM_COLUMNS)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == ColumnIdentifierRole)
        return columnIdentifier(section);
    if (role == Qt::DisplayRole) {
        switch (section) {
        case checkbox:
            return QStringLiteral("Running");
        case testLabel:
            return QStringLiteral("Test");
        case testStatus:
            return QStringLiteral("Outcome");
        default:
            return QString();
        }
    }
    return {};
}
