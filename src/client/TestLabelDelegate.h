#pragma once

#include <QStyledItemDelegate>

/// Draws a test list row's running check box and label cells. A row has two lines: on the
/// first each cell shows its own content (the check box, the label as the model gives it,
/// the outcome and the delete button); under it, in a smaller font, runs the row's line of
/// what happened (the model's DetailRole), across the whole row: each cell draws the part
/// of it that lies in the cell, so that it reads whole where one column alone is too narrow
/// for it. Editing is the default line editor over the label.
class TestLabelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TestLabelDelegate(QObject* parent = nullptr);

    /// The part of a cell above its row's detail line; the whole cell when there is none.
    static QRect firstLine(const QStyleOptionViewItem& option, const QModelIndex& index);
    /// Draws the part of the row's detail line that lies in the cell.
    static void paintDetailPart(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    /// Where the detail line is drawn in a row whose cells together cover `row`, in a view
    /// in that font.
    static QRect detailRect(const QRect& row, const QFont& font);
    /// The detail line's font, for a view in that font.
    static QFont detailFont(const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
};
