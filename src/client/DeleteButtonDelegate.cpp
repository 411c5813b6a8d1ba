#include "DeleteButtonDelegate.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

DeleteButtonDelegate::DeleteButtonDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QIcon DeleteButtonDelegate::image() { return QIcon(QStringLiteral(":/lumetra/images/Delete-Orange.png")); }

QIcon DeleteButtonDelegate::alternateImage() { return QIcon(QStringLiteral(":/lumetra/images/appbar.close.png")); }

QRect DeleteButtonDelegate::buttonRect(const QRect& cell)
{
    // Square, never larger than the images' own 32 points, inset by 2 points.
    const int side = std::max(0, std::min({ cell.height() - 4, cell.width() - 4, 32 }));
    return QRect(cell.right() - 2 - side + 1, cell.top() + (cell.height() - side) / 2, side, side);
}

void DeleteButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyledItemDelegate::paint(painter, background, index);
    const QIcon& icon = (pressed.isValid() && pressed == index) ? alternateImage() : image();
    icon.paint(painter, buttonRect(option.rect), Qt::AlignCenter);
}

QSize DeleteButtonDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index).expandedTo(QSize(36, 28));
}

bool DeleteButtonDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && buttonRect(option.rect).contains(mouse->position().toPoint())) {
            pressed = index;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool wasPressed = pressed.isValid() && pressed == index;
        pressed = QPersistentModelIndex();
        if (wasPressed && buttonRect(option.rect).contains(mouse->position().toPoint())) {
            Q_EMIT clicked(index.row());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
