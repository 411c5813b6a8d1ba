#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

/// Draws the delete button of a test list row and reports a click on it: a borderless
/// button without title showing "Delete-Orange", and "appbar.close" while pressed,
/// scaled down proportionally to the row's first line and aligned right; left of it the
/// test's outcome, and under both the cell's part of the row's detail line.
class DeleteButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DeleteButtonDelegate(QObject* parent = nullptr);

    static QIcon image();
    static QIcon alternateImage();

    /// Where the button sits inside a cell (its part on the row's first line).
    static QRect buttonRect(const QRect& cell);
    /// What a screen reader calls the button of that cell's row: "Delete test <label>", or
    /// the row's second line in place of a label the test has not got.
    static QString accessibleName(const QModelIndex& index);

    /// A press of the button of that cell's row, as a click on it makes: reports clicked.
    void press(const QModelIndex& index);
    /// Where the outcome's text goes inside such a cell: left of the button.
    static QRect textRect(const QRect& cell);
    /// The width of a cell of that height whose text room holds `textWidth` points.
    static int widthFor(int textWidth, int height);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

Q_SIGNALS:
    /// The button of that row was pressed and released over itself; the tag is the row.
    void clicked(int row);

private:
    QPersistentModelIndex pressed;
    // Made once: an icon made from its file for every row drawn read the file each time.
    mutable QIcon icon;
    mutable QIcon pressedIcon;
};
