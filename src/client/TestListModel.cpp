/*
 * Presents the client tab's tests to Qt views as a flat three-column table. Values are read from
 * the tab on request and edits are handed back to it, while shownRows records the row count the
 * views have been told about. The tab's list can change before the views hear of it, so the change
 * methods compare both counts, announce a precise insertion or removal when they agree, and
 * otherwise fall back to reloadData().
 */
#include "TestListModel.h"

#include <QBrush>
#include <QFont>

#include "ClientTab.h"

// The tab is both data source and QObject parent, so it deletes the model. shownRows starts at 0:
// tests already in the tab stay invisible until a change method is called.
TestListModel::TestListModel(ClientTab* tab)
    : QAbstractTableModel(tab)
    , tab(tab)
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

int TestListModel::columnForIdentifier(const QString& identifier)
{
    // Searches through columnIdentifier() itself, so the two mappings cannot drift apart.
    for (int column = 0; column < NUM_COLUMNS; ++column) {
        if (columnIdentifier(column) == identifier)
            return column;
    }
    return -1;
}

void TestListModel::reloadData()
{
    const int rows = tab->numberOfRowsInTableView();
    if (rows != shownRows) {
        // shownRows must change between the begin and end calls, because rowCount() reports it and
        // views read it again once the reset ends.
        beginResetModel();
        shownRows = rows;
        // With equal counts a signal covers the whole table; an empty one sends nothing, as it has
        // no valid corner indexes.
        endResetModel();
    } else if (rows > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rows - 1, NUM_COLUMNS - 1));
    }
}

void TestListModel::rowsAppended(int count)
{
    if (count <= 0)
        return;
    // Call this after the tab's list has grown. With 50 rows shown and 20 appended, the tab must
    // hold 70; any other total means an earlier change was missed.
    if (shownRows + count != tab->numberOfRowsInTableView()) {
        reloadData();
        return;
    }
    // The last row is inclusive: 50 shown plus 20 new announces rows 50 to 69.
    beginInsertRows({}, shownRows, shownRows + count - 1);
    shownRows += count;
    endInsertRows();
}

void TestListModel::removeRow(int row, const std::function<void()>& erase)
{
    // Even when the row cannot be announced, erase still runs, so the test leaves the list.
    if (row < 0 || row >= shownRows || shownRows != tab->numberOfRowsInTableView()) {
        erase();
        reloadData();
        return;
    }
    beginRemoveRows({}, row, row);
    // erase must take out exactly one test, since the count drops by one without being checked
    // again.
    erase();
    --shownRows;
    endRemoveRows();
}

void TestListModel::insertRowAtTop(const std::function<void()>& insert)
{
    // Compared before insert runs, so unlike rowsAppended() this expects the tab's list to be
    // still unchanged.
    if (shownRows != tab->numberOfRowsInTableView()) {
        insert();
        reloadData();
        return;
    }
    beginInsertRows({}, 0, 0);
    insert();
    ++shownRows;
    endInsertRows();
}

bool TestListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && tab->canLoadMoreStoredTests();
}

void TestListModel::fetchMore(const QModelIndex& parent)
{
    // Nothing is announced here; loaded rows show once rowsAppended() or reloadData() raises
    // shownRows.
    if (!parent.isValid())
        tab->loadMoreStoredTests();
}

// A valid parent is a cell, and cells in a table have no children.
int TestListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows; }

int TestListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant TestListModel::data(const QModelIndex& index, int role) const
{
    // The bound is shownRows, the count views know, not the tab's current length.
    if (!index.isValid() || index.row() >= shownRows)
        return {};
    const QString identifier = columnIdentifier(index.column());
    // What happened, for every cell of the row.
    switch (role) {
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return TestEntry::fullLine(*tab->testResultsArray[std::size_t(index.row())], tab->entryAt(index.row()));
    case DetailRole:
        return TestEntry::detailLine(*tab->testResultsArray[std::size_t(index.row())], tab->entryAt(index.row()));
    case OutcomeRole:
        return int(tab->entryAt(index.row()).outcome);
    case OutcomeSymbolRole:
        return TestEntry::outcomeSymbol(tab->entryAt(index.row()).outcome);
    default:
        break;
    }
    switch (index.column()) {
    case checkbox:
        // The check box shows whether the test runs, over its own remembered state.
        if (role == Qt::CheckStateRole)
            return tab->tableViewObjectValue(identifier, index.row()).toInt() != 0 ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::TextAlignmentRole)
            return Qt::AlignCenter;
        return {};
    case testLabel:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return tab->tableViewObjectValue(identifier, index.row());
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
            return TestEntry::outcomeText(tab->entryAt(index.row()).outcome);
        return {};
    default:
        return {};
    }
}

bool TestListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= shownRows)
        return false;
    const QString identifier = columnIdentifier(index.column());
    if (index.column() == checkbox && role == Qt::CheckStateRole) {
        // Only Qt::Checked (2) becomes 1; partially checked (1) and unchecked (0) both become 0.
        const int state = value.toInt() == Qt::Checked ? 1 : 0;
        tab->tableViewSetObjectValue(state, identifier, index.row());
    } else if (role == Qt::EditRole) {
        tab->tableViewSetObjectValue(value, identifier, index.row());
    } else {
        return false;
    }
    // The tab may have refused the edit; the row shows what the test now holds.
    Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), NUM_COLUMNS - 1));
    // True means the role was handled, not that the tab accepted the value.
    return true;
}

Qt::ItemFlags TestListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (index.column()) {
    case checkbox:
        result |= Qt::ItemIsUserCheckable;
        break;
    case testLabel:
        // The label can be edited once its test is over (a stored test's too).
        if (tab->tableViewObjectValue(columnIdentifier(checkbox), index.row()).toInt() == 0)
            result |= Qt::ItemIsEditable;
        break;
    default:
        break;
    }
    return result;
}

QVariant TestListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections out of range get the base class's answer.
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
