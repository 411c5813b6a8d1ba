#pragma once

#include <QAccessibleWidget>

class QComboBox;

/// What a screen reader finds of a combo box: named by its label (the label whose buddy
/// it is, or its accessible name), without the label's colon; its chosen item as its
/// value and as its text; its list as its child, opened and closed by its actions. Qt's
/// own interface on Linux names a combo box by its chosen item ("1", "TCP"), so a list of
/// the form's controls would not say which setting each one is.
class AccessibleComboBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleComboBox(QComboBox* comboBox);

    /// Makes every combo box made from now on get this interface.
    static void install();
    /// The name a combo box is given: its accessible name as set, else its label's text
    /// without the mnemonic's ampersand and a trailing colon; empty when it has neither.
    static QString labelName(const QComboBox* comboBox);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    QStringList actionNames() const override;
    QString localizedActionDescription(const QString& actionName) const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // The text: the chosen item's, read only.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    QComboBox* comboBox() const;
};
