#pragma once

#include <QAbstractTableModel>
#include <QString>

#include "TestController.h"

class TestList;

/// The rows of the test list: one per test of the list, newest first. The model holds no
/// state of its own; every value and every edit goes to the list, and every change of the
/// list made through the model comes with the model's notices.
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

    explicit TestListModel(TestList& tests, QObject* parent = nullptr);

    static QString columnIdentifier(int column);
    /// The column with that identifier, or -1.
    static int columnForIdentifier(const QString& identifier);

    /// Follows the list: rows added or removed since the last reload reset the model;
    /// otherwise every row's values are refreshed in place, keeping the selection.
    void reloadData();
    /// Appends the next page of the history's tests to the list; the number appended.
    int loadMoreStoredTests();
    /// Takes the test in that row out of the list (and the history), so that the rest of
    /// a long list keeps its place and selection.
    void removeTest(int row);
    /// Puts a test started now at the top of the list.
    void insertStartedTest(const TestControllerPtr& test);

    /// More rows wait in the history; the view asks when it is scrolled to the end.
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    /// An edit of a running test's row was refused; the text says why.
    void editRefused(const QString& reason);
    /// A test's label changed.
    void testRelabeled(const TestController* test);

private:
    TestList& tests;
    int shownRows = 0;
};
