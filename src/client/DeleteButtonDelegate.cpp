/*
 * Paints the delete cell of a test list row and turns a press and release on its button into the
 * clicked signal. Painting and hit testing both apply buttonRect to the row's first line, not to
 * the whole cell, so what is drawn and what reacts agree. A left press on the button sets the
 * pressed index, the next release clears it, and paint chooses the icon by it.
 */
#include "DeleteButtonDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "HistoryRecords.h"
#include "TestLabelDelegate.h"
#include "TestListModel.h"

namespace {
// The outcome arrives as a plain int from the model's role; a value that matches no enumerator
// falls past the switch to white.
QColor outcomeColour(int outcome)
{
    switch (HistoryOutcome(outcome)) {
    case HistoryOutcome::running:
        return QColor(0x88, 0xc0, 0xd0);
    case HistoryOutcome::finished:
        return QColor(0xa3, 0xbe, 0x8c);
    case HistoryOutcome::failed:
        return QColor(0xbf, 0x61, 0x6a);
    case HistoryOutcome::stopped:
        return QColor(0xeb, 0xcb, 0x8b);
    case HistoryOutcome::interrupted:
        return QColor(0xd0, 0x87, 0x70);
    }
    return QColor(Qt::white);
}
}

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
    // QRect::right() is the last column inside the cell, hence the + 1. A cell 100 wide and 28
    // high at 0,0 gives a side of 24 and x = 99 - 2 - 24 + 1 = 74: the button covers 74 to 97 and
    // two columns stay free.
    return QRect(cell.right() - 2 - side + 1, cell.top() + (cell.height() - side) / 2, side, side);
}

QString DeleteButtonDelegate::accessibleName(const QModelIndex& index)
{
    QString named = index.siblingAtColumn(TestListModel::testLabel).data(Qt::DisplayRole).toString().trimmed();
    if (named.isEmpty())
        named = index.data(TestListModel::DetailRole).toString();
    return named.isEmpty() ? QStringLiteral("Delete test") : QStringLiteral("Delete test %1").arg(named);
}

void DeleteButtonDelegate::press(const QModelIndex& index)
{
    if (index.isValid())
        Q_EMIT clicked(index.row());
}

QRect DeleteButtonDelegate::textRect(const QRect& cell)
{
    const QRect button = buttonRect(cell);
    // The 8 is 4 points on each side of the text: with the button at 74 in a cell starting at 0,
    // the text is 66 wide and covers 4 to 69.
    return { cell.left() + 4, cell.top(), button.left() - cell.left() - 8, cell.height() };
}

int DeleteButtonDelegate::widthFor(int textWidth, int height)
{
    // The text starts 4 points in and ends 4 points before the button, which sits 2 points
    // from the cell's edge.
    const int side = buttonRect(QRect(0, 0, textWidth + 100, height)).width();
    // Height 28 gives a side of 24, so 60 points of text need 94, and textRect of a cell 94 wide
    // gives the 60 back. The 100 added above keeps the trial cell's width from limiting the side.
    return textWidth + side + 10;
}

void DeleteButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cell's background only: the outcome text is drawn beside the button below.
    QStyleOptionViewItem background = option;
    // This call fills in the index's text as well, so the text is cleared after it, not before.
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    // The outcome, a symbol and its word, left of the button, both on the row's first line.
    const QRect cell = TestLabelDelegate::firstLine(option, index);
    const QString outcome = index.data(Qt::DisplayRole).toString();
    if (!outcome.isEmpty()) {
        const QRect text = textRect(cell);
        painter->save();
        painter->setPen(outcomeColour(index.data(TestListModel::OutcomeRole).toInt()));
        painter->setFont(option.font);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            option.fontMetrics.elidedText(
                index.data(TestListModel::OutcomeSymbolRole).toString() + QLatin1Char(' ') + outcome, Qt::ElideRight,
                text.width()));
        painter->restore();
    }
    // Made with the first row drawn: the first reading of an image file looks up the
    // image formats, which the window's first frame, before any row, need not wait for.
    if (icon.isNull()) {
        icon = image();
        pressedIcon = alternateImage();
    }
    const QIcon& shown = (pressed.isValid() && pressed == index) ? pressedIcon : icon;
    shown.paint(painter, buttonRect(cell), Qt::AlignCenter);
    TestLabelDelegate::paintDetailPart(painter, option, index);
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
    // The second press of a quick pair arrives as a double click; without this case its release
    // would find no pressed index and be lost.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton
            && buttonRect(TestLabelDelegate::firstLine(option, index)).contains(mouse->position().toPoint())) {
            // Kept as a persistent index, which still names the same row if tests are inserted
            // above it before the release.
            pressed = index;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool wasPressed = pressed.isValid() && pressed == index;
        // Cleared before the signal goes out, as a receiver may remove the row, and also when the
        // release misses the button, which cancels the click.
        pressed = QPersistentModelIndex();
        if (wasPressed
            && buttonRect(TestLabelDelegate::firstLine(option, index)).contains(mouse->position().toPoint())) {
            press(index);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
