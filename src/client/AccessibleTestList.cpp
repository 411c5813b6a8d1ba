/*
 * Gives a marked QTableView an accessibility tree that can hold the delete buttons its delegate
 * paints. install() marks the view and registers a factory; when Qt asks for the view's interface,
 * the factory answers with an AccessibleTestList. That object makes header cells, item cells and,
 * through the item cells, buttons on demand, and registers each in Qt's interface registry. One
 * numbering ties them together: logicalIndex() turns a model index into a child number,
 * makeChild() turns the number back, and child() keeps the registry ids under it. Cells hold a
 * guarded view pointer and a persistent index, so they can outlast their row or the view and then
 * report themselves invalid.
 */
#include "AccessibleTestList.h"

#include <utility>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <QWindow>

#include "DeleteButtonDelegate.h"
#include "TestLabelDelegate.h"

namespace {

// Name of the dynamic property that install() sets. The factory serves the whole process, so
// without this mark it would also take over table views that are not test lists.
const char* const testListMark = "lumetraAccessibleTestList";

// Qt calls a factory with the name of the object's class, then with those of its base classes.
// Answering just for the object's own class settles the matter on the first round, before a base
// class name such as QTableView is tried. A null result passes the question on to the other
// factories.
QAccessibleInterface* testListFactory(const QString& className, QObject* object)
{
    auto* view = qobject_cast<QTableView*>(object);
    if (!view || !view->property(testListMark).toBool()
        || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    return new AccessibleTestList(view);
}

// Null for a null widget, and also while the top-level widget has no native window yet.
QWindow* windowOf(const QWidget* widget)
{
    const QWidget* top = widget ? widget->window() : nullptr;
    return top ? top->windowHandle() : nullptr;
}

/// A cell's rectangle on the screen; empty once the view is hidden.
QRect screenRect(const QTableView* view, const QRect& inViewport)
{
    // The input is in viewport coordinates, as visualRect() gives them, so the viewport and not
    // the view must do the mapping; the view's origin also covers the headers and the frame.
    if (!view || !view->isVisible() || inViewport.isEmpty())
        return {};
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

/// Whether a rectangle on the screen lies out of the view's sight: empty, or scrolled away.
bool outOfSight(const QTableView* view, const QRect& onScreen)
{
    // Compares with the viewport, not the whole widget, so a cell scrolled behind a header counts
    // as out of sight. A partly visible cell is in sight: with a viewport covering y 200 to 299, a
    // cell starting at 290 intersects it and one starting at 300 does not. The null test must stay
    // ahead of the mapping.
    return onScreen.isEmpty() || !view
        || !QRect(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size()).intersects(onScreen);
}

/// The corner (no orientation) or a column or row header.
class HeaderCell : public QAccessibleInterface {
public:
    HeaderCell(QTableView* view, Qt::Orientation orientation, int section, bool corner)
        : view(view)
        , orientation(orientation)
        , section(section)
        , corner(corner)
    {
    }

    bool isValid() const override
    {
        if (!view || !view->model())
            return false;
        // The corner has no section to check, since makeChild() passes -1 for it; it is valid as
        // long as there is a model.
        if (corner)
            return true;
        // The section number is fixed when the object is made, so it can fall out of range after
        // rows or columns are removed. The object then turns invalid, and
        // AccessibleTestList::child() replaces it.
        const int count = orientation == Qt::Horizontal ? view->model()->columnCount() : view->model()->rowCount();
        return section >= 0 && section < count;
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(view); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (corner || !isValid() || t != QAccessible::Name)
            return {};
        return view->model()->headerData(section, orientation).toString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (corner || !isValid())
            return {};
        const QHeaderView* header = orientation == Qt::Horizontal ? view->horizontalHeader() : view->verticalHeader();
        if (!header->isVisible())
            return {};
        // The viewport position already takes scrolling into account: a column that starts at 150
        // in a header scrolled by 50 gives 100. A hidden section has size 0, so its rectangle is
        // empty and state() reports it invisible.
        const int position = header->sectionViewportPosition(section);
        const int size = header->sectionSize(section);
        const QRect local = orientation == Qt::Horizontal ? QRect(position, 0, size, header->height())
                                                          : QRect(0, position, header->width(), size);
        return QRect(header->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override
    {
        if (corner)
            return QAccessible::Pane;
        return orientation == Qt::Horizontal ? QAccessible::ColumnHeader : QAccessible::RowHeader;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        // The corner's rectangle is empty in every case, so the corner is reported as invisible.
        if (rect().isEmpty())
            state.invisible = true;
        return state;
    }

    // Becomes null when the view is destroyed, which isValid() checks before the model is touched.
    QPointer<QTableView> view;
    const Qt::Orientation orientation;
    const int section;
    const bool corner;
};

/// The delete button that a DeleteButtonDelegate draws in a cell.
class DeleteButton : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    DeleteButton(QTableView* view, const QPersistentModelIndex& index, QAccessibleInterface* cell)
        : view(view)
        , index(index)
        , cell(cell)
    {
    }

    // Looked up on each call instead of being stored, because the view can be given another
    // delegate. Null means that the view is gone or that this cell is not drawn by a
    // DeleteButtonDelegate; isValid() and doAction() build on that.
    DeleteButtonDelegate* delegate() const
    {
        return view ? qobject_cast<DeleteButtonDelegate*>(view->itemDelegateForIndex(index)) : nullptr;
    }

    bool isValid() const override { return index.isValid() && delegate(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(view); }
    QAccessibleInterface* parent() const override { return cell; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? DeleteButtonDelegate::accessibleName(index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The button sits on the row's first line, as the delegate draws it.
        QStyleOptionViewItem option;
        // initFrom() also sets the rectangle, to that of the view itself, so the cell's rectangle
        // has to be assigned after it. The steps then narrow it: whole cell, first line, button,
        // and last the mapping to the screen.
        option.initFrom(view);
        option.rect = view->visualRect(index);
        return screenRect(view, DeleteButtonDelegate::buttonRect(TestLabelDelegate::firstLine(option, index)));
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = outOfSight(view, rect());
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as void*, so the cast must pick the action base class itself. With
        // two base classes, a plain "this" would point at the wrong part of the object.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& actionName) override
    {
        // The queued call captures a guarded pointer and a persistent index by value and nothing
        // of this object, since the button's interface may be deleted before the event loop gets
        // to it. If rows are inserted above in the meantime, the index still names the same row.
        DeleteButtonDelegate* target = delegate();
        if (actionName != pressAction() || !target || !index.isValid())
            return;
        // Answered at once, pressed on the next turn of the event loop, as a push button's
        // press clicks it: the confirmation that the press asks for waits for the user.
        QMetaObject::invokeMethod(
            target,
            [target = QPointer<DeleteButtonDelegate>(target), pressed = index] {
                if (target)
                    target->press(pressed);
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QPointer<QTableView> view;
    const QPersistentModelIndex index;
    // A plain pointer is enough: the cell's destructor deletes the button, so the button does not
    // outlive it.
    QAccessibleInterface* const cell; // the cell that owns this button
};

/// A cell of the list, and the delete button in it when its delegate draws one.
class ItemCell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    ItemCell(QTableView* view, const QModelIndex& index)
        : view(view)
        , index(index)
    {
    }
    ~ItemCell() override
    {
        // The button is held by Qt's registry, not by a member, so it has to be released by id.
        // Zero means that no button was ever made.
        if (buttonId)
            QAccessible::deleteAccessibleInterface(buttonId);
    }
    // A copy would carry the same button id, and both destructors would release it.
    ItemCell(const ItemCell&) = delete;
    ItemCell& operator=(const ItemCell&) = delete;

    bool hasButton() const
    {
        return isValid() && qobject_cast<DeleteButtonDelegate*>(view->itemDelegateForIndex(index));
    }

    bool isValid() const override { return view && view->model() && index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(view); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view); }
    // Makes the button on the first request and finds it by id later. hasButton() is asked each
    // time, so a cell whose delegate was replaced stops offering a button made earlier. The
    // const_cast is needed because this method is const while the button's parent pointer is not.
    QAccessibleInterface* child(int number) const override
    {
        if (number != 0 || !hasButton())
            return nullptr;
        // The button's parent is this cell, which owns it and lets it go with itself.
        if (!buttonId)
            buttonId
                = QAccessible::registerAccessibleInterface(new DeleteButton(view, index, const_cast<ItemCell*>(this)));
        return QAccessible::accessibleInterface(buttonId);
    }
    int childCount() const override { return hasButton() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Looks up the existing button without making one: a button that was never made cannot be
        // the one passed in.
        return child && buttonId && child == QAccessible::accessibleInterface(buttonId) ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* button = child(0);
        // The point is in screen coordinates, as is the button's rectangle. A point in the cell
        // but beside the button gives null, which leaves the cell itself as the hit.
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            // The model's accessible text wins; the displayed text stands in when that is empty.
            const QString text = index.data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? index.data(Qt::DisplayRole).toString() : text;
        }
        if (t == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override { return isValid() ? screenRect(view, view->visualRect(index)) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.invisible = outOfSight(view, rect());
        const QItemSelectionModel* selection = view->selectionModel();
        if (selection && selection->isSelected(index))
            state.selected = true;
        // Marks the view's current cell, whether or not the view has the keyboard focus;
        // focusChild() is the one that asks for the focus as well.
        if (selection && selection->currentIndex() == index)
            state.focused = true;
        const Qt::ItemFlags flags = index.flags();
        if (flags & Qt::ItemIsUserCheckable) {
            state.checkable = true;
            // A partially checked item has the value 1, not Qt::Checked, which is 2, so it is
            // reported as unchecked.
            state.checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        if (flags & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
            state.multiSelectable = view->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        if (flags & Qt::ItemIsEditable)
            state.editable = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && view->selectionModel() && view->selectionModel()->isSelected(index);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        auto* list = dynamic_cast<AccessibleTestList*>(table());
        // Child 0 is the corner, so the header of column 2 is child 3. The validity test has to
        // come before the index is used.
        return list && isValid() ? QList<QAccessibleInterface*> { list->child(index.column() + 1) }
                                 : QList<QAccessibleInterface*>();
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override
    {
        auto* list = dynamic_cast<AccessibleTestList*>(table());
        // A row's header is the first child of its line: with 3 columns a line has 4 children, so
        // the header of row 1 is child 2 * 4 = 8.
        return list && isValid() ? QList<QAccessibleInterface*> { list->child((index.row() + 1) * (columnCount() + 1)) }
                                 : QList<QAccessibleInterface*>();
    }
    int columnIndex() const override { return isValid() ? index.column() : -1; }
    int rowIndex() const override { return isValid() ? index.row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // As the cells of Qt's tables: toggling selects the cell's row, or takes it out of the
    // selection.
    QStringList actionNames() const override { return { toggleAction() }; }
    void doAction(const QString& actionName) override
    {
        // Goes through the table interface, not straight to the selection model, so that the
        // selection mode and behaviour checks in selectRow() apply here too.
        QAccessibleInterface* list = table();
        QAccessibleTableInterface* rows = list ? list->tableInterface() : nullptr;
        if (actionName != toggleAction() || !rows || !isValid())
            return;
        if (isSelected())
            rows->unselectRow(index.row());
        else
            rows->selectRow(index.row());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QPointer<QTableView> view;
    const QPersistentModelIndex index;

private:
    int columnCount() const { return view->model()->columnCount(); }

    // Registry id of the button, 0 until child() first makes it; mutable because child() is const.
    mutable QAccessible::Id buttonId = 0;
};

}

void AccessibleTestList::install(QTableView* view)
{
    // Factories installed later are asked before Qt's own; once is enough.
    static const bool installed = [] {
        QAccessible::installFactory(testListFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Must come before the query below. A query that finds no interface makes one through the
    // factories, and testListFactory() accepts the view only when this mark is set.
    view->setProperty(testListMark, true);
    // An event while the view was built (a name set, a model reset) may have made Qt's
    // table interface for it already; let go, it is made again, as this one.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view);
    if (made && !dynamic_cast<AccessibleTestList*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

AccessibleTestList::AccessibleTestList(QTableView* view)
    : QAccessibleWidget(view, QAccessible::Table)
{
}

// The children sit in Qt's registry and would stay there after this object is gone. Releasing them
// needs just their ids, so it does not depend on the view still being alive.
AccessibleTestList::~AccessibleTestList() { forgetChildren(); }

// The cast holds because the constructor takes nothing but a QTableView. The result is null once
// the view is destroyed, so the methods that use it need a live view.
QTableView* AccessibleTestList::view() const { return static_cast<QTableView*>(widget()); }

int AccessibleTestList::logicalIndex(const QModelIndex& index) const
{
    if (!index.isValid() || !view()->model())
        return -1;
    return (index.row() + 1) * (columnCount() + 1) + index.column() + 1;
}

void* AccessibleTestList::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int AccessibleTestList::childCount() const
{
    if (!view()->model())
        return 0;
    // Counts the headers too: 5 rows of 3 columns make 6 * 4 = 24 children. A model without rows
    // still has the corner and its column headers.
    return (rowCount() + 1) * (columnCount() + 1);
}

// Returns the kept interface for a number, or makes, registers and keeps a new one. A stale
// interface is deleted on the way, so a pointer from an earlier call should not be held across
// calls.
QAccessibleInterface* AccessibleTestList::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto found = children.constFind(index); found != children.constEnd()) {
        QAccessibleInterface* made = QAccessible::accessibleInterface(found.value());
        // Rows come and go without a notice while no assistive technology listens: a cell
        // that moved or went is made again for the row now at its place.
        const auto* cell = dynamic_cast<const ItemCell*>(made);
        // A header need only be valid, but a cell must also still sit at this number. With 3
        // columns, the cell of row 0, column 0 is child 5; after a row is inserted above, its
        // persistent index says row 1, which is number 9, so child 5 is made anew.
        if (made && made->isValid() && (!cell || logicalIndex(cell->index) == index))
            return made;
        if (made)
            QAccessible::deleteAccessibleInterface(found.value());
        // Done last because it invalidates the iterator used above. The entry also goes when the
        // registry no longer knows its id.
        children.remove(index);
    }
    QAccessibleInterface* made = makeChild(index);
    // An index the model refuses gives no interface; nothing is kept then, and the next call tries
    // again.
    if (made)
        children.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
}

// The inverse of logicalIndex(), for a number that child() has already checked against
// childCount(), so a model exists. With 3 columns, 11 gives row 11 / 4 - 1 = 1 and column 11 % 4 -
// 1 = 2.
QAccessibleInterface* AccessibleTestList::makeChild(int index) const
{
    const int columns = columnCount() + 1;
    const int row = index / columns - 1;
    const int column = index % columns - 1;
    // Row -1 is the line of column headers, and column -1 within it is the corner: with 3 columns,
    // 0 is the corner and 2 is the header of column 1.
    if (row < 0)
        return new HeaderCell(view(), Qt::Horizontal, column, column < 0);
    if (column < 0)
        return new HeaderCell(view(), Qt::Vertical, row, false);
    const QModelIndex cell = view()->model()->index(row, column, view()->rootIndex());
    return cell.isValid() ? new ItemCell(view(), cell) : nullptr;
}

// Works the number out from what the child holds instead of searching the kept children, so a cell
// whose row has moved reports its present place. An interface of another view or another type
// gives -1; that includes a delete button, which is a child of its cell and not of the table.
int AccessibleTestList::indexOfChild(const QAccessibleInterface* child) const
{
    if (const auto* cell = dynamic_cast<const ItemCell*>(child))
        return cell->view == view() ? logicalIndex(cell->index) : -1;
    if (const auto* header = dynamic_cast<const HeaderCell*>(child)) {
        if (header->view != view())
            return -1;
        if (header->corner)
            return 0;
        return header->orientation == Qt::Horizontal ? header->section + 1
                                                     : (header->section + 1) * (columnCount() + 1);
    }
    return -1;
}

QAccessibleInterface* AccessibleTestList::childAt(int x, int y) const
{
    // Takes screen coordinates, while indexAt() wants those of the viewport. The answer is the
    // cell, even over its delete button; the cell's own childAt() leads on to the button.
    const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(logicalIndex(index)) : nullptr;
}

QAccessibleInterface* AccessibleTestList::focusChild() const
{
    if (!view()->hasFocus())
        return nullptr;
    const QModelIndex current = view()->currentIndex();
    return current.isValid() ? child(logicalIndex(current)) : nullptr;
}

QAccessibleInterface* AccessibleTestList::cellAt(int row, int column) const
{
    if (!view()->model())
        return nullptr;
    // Row and column count data cells, without headers. Out of range, the model gives an invalid
    // index, which becomes -1 and then null.
    return child(logicalIndex(view()->model()->index(row, column, view()->rootIndex())));
}

int AccessibleTestList::columnCount() const
{
    // Counted under the root index, because the view shows that index's children. The child
    // numbers depend on this count, so makeChild() and cellAt() look up their indexes under the
    // same root.
    return view()->model() ? view()->model()->columnCount(view()->rootIndex()) : 0;
}

int AccessibleTestList::rowCount() const
{
    return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
}

QString AccessibleTestList::columnDescription(int column) const
{
    return view()->model() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
}

QString AccessibleTestList::rowDescription(int row) const
{
    return view()->model() ? view()->model()->headerData(row, Qt::Vertical).toString() : QString();
}

int AccessibleTestList::selectedCellCount() const
{
    // Counts cells, not rows: two selected rows of 3 columns give 6.
    return view()->selectionModel() ? int(view()->selectionModel()->selectedIndexes().size()) : 0;
}

int AccessibleTestList::selectedColumnCount() const { return int(selectedColumns().size()); }

int AccessibleTestList::selectedRowCount() const { return int(selectedRows().size()); }

QList<QAccessibleInterface*> AccessibleTestList::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    if (!view()->selectionModel())
        return cells;
    for (const QModelIndex& index : view()->selectionModel()->selectedIndexes()) {
        if (QAccessibleInterface* cell = child(logicalIndex(index)))
            cells.append(cell);
    }
    return cells;
}

QList<int> AccessibleTestList::selectedColumns() const
{
    QList<int> columns;
    if (view()->selectionModel()) {
        for (const QModelIndex& index : view()->selectionModel()->selectedColumns())
            columns.append(index.column());
    }
    return columns;
}

QList<int> AccessibleTestList::selectedRows() const
{
    QList<int> rows;
    if (view()->selectionModel()) {
        // Lists just the rows in which all columns are selected; a row with a single selected cell
        // is left out, and so is missing from selectedRowCount().
        for (const QModelIndex& index : view()->selectionModel()->selectedRows())
            rows.append(index.row());
    }
    return rows;
}

bool AccessibleTestList::isColumnSelected(int column) const
{
    return view()->selectionModel() && view()->selectionModel()->isColumnSelected(column, view()->rootIndex());
}

bool AccessibleTestList::isRowSelected(int row) const
{
    return view()->selectionModel() && view()->selectionModel()->isRowSelected(row, view()->rootIndex());
}

bool AccessibleTestList::selectRow(int row)
{
    if (!view()->model() || !view()->selectionModel())
        return false;
    const QModelIndex index = view()->model()->index(row, 0, view()->rootIndex());
    // The refusals come before any change, so a call that returns false leaves the selection as it
    // was.
    if (!index.isValid() || view()->selectionMode() == QAbstractItemView::NoSelection
        || view()->selectionBehavior() == QAbstractItemView::SelectColumns)
        return false;
    // One row at most where the view takes one; added to the selection where it takes more.
    if (view()->selectionMode() == QAbstractItemView::SingleSelection)
        view()->clearSelection();
    // The Rows flag widens the index in column 0 to the whole row. Select adds without clearing,
    // which is why single selection is cleared first. The current index does not move, so neither
    // does the focused cell.
    view()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

bool AccessibleTestList::selectColumn(int) { return false; } // the list selects rows

bool AccessibleTestList::unselectRow(int row)
{
    if (!view()->model() || !view()->selectionModel())
        return false;
    const QModelIndex index = view()->model()->index(row, 0, view()->rootIndex());
    if (!index.isValid())
        return false;
    // Other selected rows stay selected. The result is true for any row that exists, even one that
    // was not selected.
    view()->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

bool AccessibleTestList::unselectColumn(int) { return false; }

// Dropping all children is needed because one change can shift many numbers: a fourth column
// widens each line from 4 to 5 children, so row 0, column 0 goes from child 5 to child 6.
void AccessibleTestList::modelChange(QAccessibleTableModelChangeEvent* event)
{
    // Values are read when asked for; rows or columns that came or went renumber the cells.
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
        forgetChildren();
}

void AccessibleTestList::forgetChildren()
{
    // The map is emptied before the interfaces are deleted, so at no point does it name one that
    // is already gone.
    const QHash<int, QAccessible::Id> made = std::exchange(children, {});
    for (const QAccessible::Id id : made)
        QAccessible::deleteAccessibleInterface(id);
}
