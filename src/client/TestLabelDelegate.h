#pragma once

#include <QStyledItemDelegate>

/// Draws a test list row's label cell: the label as the model gives it (font, colour,
/// alignment), and under it in a smaller font the line of what happened (the model's
/// DetailRole). Editing is the default line editor over the label.
class TestLabelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TestLabelDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
