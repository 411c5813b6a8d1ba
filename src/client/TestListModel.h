#pragma once

#include <functional>

#include <QAbstractTableModel>
#include <QString>

class ClientTab;

/// The rows of the test list: one per test of the client tab, newest first. The model
/// holds no state of its own; every value and every edit goes through the client tab.
class TestListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns { checkbox, testLabel, testStatus, NUM_COLUMNS };
    /// headerData() answers the column identifier under this role.
    static constexpr int ColumnIdentifierRole = Qt::UserRole;
    /// Every cell: the entry's outcome (a HistoryOutcome as int).
    static constexpr int OutcomeRole = Qt::UserRole + 1;
    /// Every cell: the row's second line (start time, peer, protocol and direction, rate).
    static constexpr int DetailRole = Qt::UserRole + 2;
    /// Every cell: the outcome's symbol.
    static constexpr int OutcomeSymbolRole = Qt::UserRole + 3;

    explicit TestListModel(ClientTab* tab);

    static QString columnIdentifier(int column);
    /// The column with that identifier, or -1.
    static int columnForIdentifier(const QString& identifier);

    /// Follows the tab's list: rows added or removed since the last reload reset the
    /// model; otherwise every row's values are refreshed in place, keeping the selection.
    void reloadData();
    /// The tab appended that many rows at the end of its list (a page of the history).
    void rowsAppended(int count);
    /// Removes one row: `erase` takes the test out of the tab's list in between the
    /// model's own notices, so that the rest of a long list keeps its place and selection.
    void removeRow(int row, const std::function<void()>& erase);
    /// Adds one row at the top: `insert` puts the test at the front of the tab's list.
    void insertRowAtTop(const std::function<void()>& insert);

    /// More rows wait in the history; the view asks when it is scrolled to the end.
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ClientTab* tab;
    int shownRows = 0;
};
