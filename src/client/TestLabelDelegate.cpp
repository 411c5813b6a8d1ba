/*
 * Splits a table cell into a first line, where the stock delegate draws the cell's content, and a
 * strip below it for the row's detail text. Painting, the size hint and mouse handling share one
 * geometry: firstLine ends just above the top that detailRect gives, so the check box answers
 * clicks where it is drawn. A row with an empty DetailRole falls back to the stock one-line cell.
 */
#include "TestLabelDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "TestListModel.h"

TestLabelDelegate::TestLabelDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QFont TestLabelDelegate::detailFont(const QFont& font)
{
    QFont small = font;
    // One point smaller than the view's font but never under 7: 10 points give 9, 7.5 points give
    // 7.
    small.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    return small;
}

QRect TestLabelDelegate::detailRect(const QRect& row, const QFont& font)
{
    const int height = QFontMetrics(detailFont(font)).height();
    // bottom() is the last pixel inside the row: a row at 0 that is 44 high has bottom 43, so a
    // detail font 15 high starts at 28.
    return { row.left() + 4, row.bottom() - height, row.width() - 8, height };
}

QRect TestLabelDelegate::firstLine(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    QRect line = option.rect;
    if (!index.data(TestListModel::DetailRole).toString().isEmpty())
        line.setBottom(detailRect(option.rect, option.font).top() - 1);
    return line;
}

void TestLabelDelegate::paintDetailPart(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QString detail = index.data(TestListModel::DetailRole).toString();
    if (detail.isEmpty())
        return;
    // The row runs from its first cell's left edge to its last cell's right edge.
    QRect row = option.rect;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget); view && index.model()) {
        const QRect first = view->visualRect(index.siblingAtColumn(0));
        const QRect last = view->visualRect(index.siblingAtColumn(index.model()->columnCount() - 1));
        if (first.isValid())
            row.setLeft(first.left());
        if (last.isValid())
            row.setRight(last.right());
    }
    const QFont small = detailFont(option.font);
    const QRect line = detailRect(row, option.font);
    painter->save();
    // Each cell lays the text out for the whole row and cuts it to its own area, so the parts meet
    // at the column borders. Intersecting keeps a narrower clip that is already set.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setFont(small);
    painter->setPen(QColor(0xd8, 0xde, 0xe9));
    painter->drawText(
        line, Qt::AlignHCenter | Qt::AlignTop, QFontMetrics(small).elidedText(detail, Qt::ElideRight, line.width()));
    painter->restore();
}

void TestLabelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    if (index.data(TestListModel::DetailRole).toString().isEmpty()) {
        QStyledItemDelegate::paint(painter, background, index);
        return;
    }
    // The background of the whole cell, the cell's own content on the first line, and
    // the cell's part of the detail line under it.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Comes before the content and the detail text, which it would otherwise paint over.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    QStyleOptionViewItem content = option;
    content.rect = firstLine(option, index);
    QStyledItemDelegate::paint(painter, content, index);
    paintDetailPart(painter, option, index);
}

QSize TestLabelDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (!index.data(TestListModel::DetailRole).toString().isEmpty())
        size.rheight() += QFontMetrics(detailFont(option.font)).height();
    return size;
}

bool TestLabelDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // The check box sits on the first line, where it is drawn.
    QStyleOptionViewItem content = option;
    content.rect = firstLine(option, index);
    return QStyledItemDelegate::editorEvent(event, model, content, index);
}
