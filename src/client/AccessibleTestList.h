#pragma once

#include <QAccessibleWidget>
#include <QHash>

class QModelIndex;
class QTableView;

/// What a screen reader finds in the test list: a table of header cells and cells, and
/// in each cell drawn by a DeleteButtonDelegate that row's delete button ("Delete test
/// <label>"), whose press does what a click on it does. Qt's own interface for a table
/// view gives a cell no children, so a button that a delegate draws is in no tree.
///
/// The children are numbered as Qt numbers those of a table view (the corner, the column
/// headers, then each row's header and cells): the view's focus and selection events name
/// their cell by that number.
class AccessibleTestList : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    /// Gives the view this interface, also in place of one that Qt made for it already.
    static void install(QTableView* view);

    explicit AccessibleTestList(QTableView* view);
    ~AccessibleTestList() override;

    QTableView* view() const;
    /// The child number of the cell at that index.
    int logicalIndex(const QModelIndex& index) const;

    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int columnCount() const override;
    int rowCount() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedCellCount() const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    QAccessibleInterface* makeChild(int index) const;
    void forgetChildren();

    // The children made so far, by number; each lives in Qt's registry until it is let go.
    mutable QHash<int, QAccessible::Id> children;
};
