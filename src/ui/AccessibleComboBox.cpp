/*
 * Gives Qt combo boxes an accessibility interface of their own, which install() registers through
 * a factory. Nothing is cached: each query reads the live widget. The shown value feeds the name
 * fallback, the text interface and its character count, so they agree. childCount, child and
 * indexOfChild share one numbering, 0 for the list and 1 for the line edit of an editable box, and
 * must be changed together.
 */
#include "AccessibleComboBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

namespace {
QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object)
{
    // Asked once per class up the object's ancestry: answered for Qt's own class, so a
    // subclass with an interface of its own keeps it.
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    // Null lets Qt go on to its other factories. Qt keeps the new interface in its cache and
    // deletes it, so nobody here owns it.
    auto* comboBox = qobject_cast<QComboBox*>(object);
    return comboBox ? new AccessibleComboBox(comboBox) : nullptr;
}
}

AccessibleComboBox::AccessibleComboBox(QComboBox* comboBox)
    : QAccessibleWidget(comboBox, QAccessible::ComboBox)
{
}

// Call it before combo boxes are first queried: Qt caches one interface per object, so a box that
// already has one keeps it.
void AccessibleComboBox::install()
{
    // Factories installed later are asked before Qt's own; once is enough.
    static const bool installed = [] {
        QAccessible::installFactory(comboBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString AccessibleComboBox::labelName(const QComboBox* comboBox)
{
    if (!comboBox->accessibleName().isEmpty())
        return comboBox->accessibleName();
    // The label whose buddy the combo box is, as Qt finds one for a line edit: a sibling.
    const QWidget* parent = comboBox->parentWidget();
    if (!parent)
        return {};
    QString text;
    for (const QLabel* label : parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == comboBox) {
            text = label->text();
            break;
        }
    }
    // "&Protocol:" reads "Protocol"; a doubled ampersand is a shown one.
    QString name;
    // An ampersand is skipped and the character after it kept, whatever it is: "Save && &Run:"
    // becomes "Save & Run:". A lone ampersand at the end just ends the loop.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && ++i == text.size())
            break;
        name += text.at(i);
    }
    // Trimmed before the colon test so that "Port: " loses its colon, and again after it so that
    // "Port :" does not keep a space.
    name = name.trimmed();
    if (name.endsWith(u':'))
        name.chop(1);
    return name.trimmed();
}

// The cast holds because the constructor accepts nothing but a QComboBox.
QComboBox* AccessibleComboBox::comboBox() const { return static_cast<QComboBox*>(widget()); }

void* AccessibleComboBox::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is the second base class, so its address differs from this object's. The
    // cast adjusts the pointer before it turns into void*.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString AccessibleComboBox::text(QAccessible::Text t) const
{
    QComboBox* box = comboBox();
    switch (t) {
    case QAccessible::Name: {
        const QString name = labelName(box);
        // A combo box without a label is still told by what it shows.
        return name.isEmpty() ? text(QAccessible::Value) : name;
    }
    // An editable box answers with what is typed, even when no item matches.
    case QAccessible::Value:
        return box->isEditable() && box->lineEdit() ? box->lineEdit()->text() : box->currentText();
    case QAccessible::Accelerator:
        return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State AccessibleComboBox::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = comboBox()->view()->isVisible();
    state.editable = comboBox()->isEditable();
    return state;
}

int AccessibleComboBox::childCount() const { return comboBox()->isEditable() && comboBox()->lineEdit() ? 2 : 1; }

QAccessibleInterface* AccessibleComboBox::child(int index) const
{
    if (index == 0)
        return QAccessible::queryAccessibleInterface(comboBox()->view());
    if (index == 1 && comboBox()->isEditable())
        return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
    return nullptr;
}

// Compared by the underlying object, as child() hands out interfaces for those same widgets.
int AccessibleComboBox::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    if (child->object() == comboBox()->view())
        return 0;
    if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
        return 1;
    return -1;
}

// Takes screen coordinates, hence mapToGlobal. Only the line edit can be hit; elsewhere the answer
// is null, also over the open list.
QAccessibleInterface* AccessibleComboBox::childAt(int x, int y) const
{
    if (comboBox()->isEditable() && comboBox()->lineEdit()) {
        const QLineEdit* edit = comboBox()->lineEdit();
        if (QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
    }
    return nullptr;
}

QStringList AccessibleComboBox::actionNames() const { return { showMenuAction(), pressAction() }; }

QString AccessibleComboBox::localizedActionDescription(const QString& actionName) const
{
    if (actionName == showMenuAction() || actionName == pressAction())
        return QComboBox::tr("Open the combo box selection popup");
    return QAccessibleWidget::localizedActionDescription(actionName);
}

// Both names toggle the list: it closes when open and opens when closed. Unknown names are
// ignored.
void AccessibleComboBox::doAction(const QString& actionName)
{
    if (actionName != showMenuAction() && actionName != pressAction())
        return;
    if (comboBox()->view()->isVisible())
        comboBox()->hidePopup();
    else
        comboBox()->showPopup();
}

QStringList AccessibleComboBox::keyBindingsForAction(const QString&) const { return {}; }

// The end offset is exclusive, and a negative one means up to the end. For "TCP", (1, 2) gives
// "C", (0, -1) gives "TCP" and (1, 9) gives "CP", since mid() stops at the end; a start of 4 or an
// end before the start gives an empty string.
QString AccessibleComboBox::text(int startOffset, int endOffset) const
{
    const QString shown = text(QAccessible::Value);
    if (endOffset < 0) // to the end
        endOffset = int(shown.size());
    if (startOffset < 0 || endOffset < startOffset || startOffset > shown.size())
        return {};
    return shown.mid(startOffset, endOffset - startOffset);
}

int AccessibleComboBox::characterCount() const { return int(text(QAccessible::Value).size()); }

// Nothing is ever selected, in line with a selection count of 0.
void AccessibleComboBox::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

// Reports no attributes, over an empty range at the offset asked for.
QString AccessibleComboBox::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}
