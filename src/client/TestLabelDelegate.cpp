/*
 * Paints a cell in two parts, the standard label above and a smaller detail line below, and asks
 * for the extra height this needs. Both methods test the same detail text, so a row without one
 * looks and measures like a standard cell.
 */
#include "TestLabelDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "TestListModel.h"

TestLabelDelegate::TestLabelDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void TestLabelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString detail = index.data(TestListModel::DetailRole).toString();
    QStyleOptionViewItem label = option;
    initStyleOption(&label, index);
    if (detail.isEmpty()) {
        QStyledItemDelegate::paint(painter, label, index);
        return;
    }
    // The background and the label in the upper part of the cell, the detail below it.
    QFont small = option.font;
    // A 9 point font gives 8, and the floor is 7. A font sized in pixels reports -1 points and
    // also ends at 7.
    small.setPointSizeF(std::max(7.0, option.font.pointSizeF() - 1));
    const QFontMetrics smallMetrics(small);
    const int detailHeight = smallMetrics.height();
    // With a bottom of 39 and a detail height of 14, the label ends at 25 and the detail covers 25
    // to 38.
    label.rect.setBottom(option.rect.bottom() - detailHeight);
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Drawn over the full cell before the label, so that a selection also covers the detail's
    // part.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    QStyledItemDelegate::paint(painter, label, index);
    const QRect detailRect(
        option.rect.left() + 4, option.rect.bottom() - detailHeight, option.rect.width() - 8, detailHeight);
    painter->save();
    painter->setFont(small);
    painter->setPen(QColor(0xd8, 0xde, 0xe9));
    painter->drawText(detailRect, Qt::AlignHCenter | Qt::AlignTop,
        smallMetrics.elidedText(detail, Qt::ElideRight, detailRect.width()));
    painter->restore();
}

QSize TestLabelDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The added height is that of the cell's own font, not of the smaller one that paint uses.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (!index.data(TestListModel::DetailRole).toString().isEmpty())
        size.rheight() += option.fontMetrics.height();
    return size;
}
