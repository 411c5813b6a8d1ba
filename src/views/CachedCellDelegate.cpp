/*
 * Draws table cells by copying kept images of them where an exact copy is possible, and through
 * QStyledItemDelegate otherwise. The paint method first decides whether the cell and the painter
 * allow a copy, then gathers what shapes the pixels into a Look and searches the cache with it. A
 * miss renders the cell into an image, draws that image and hands it to the cache, so the first
 * drawing and the later copies show the same pixels.
 */
#include "CachedCellDelegate.h"

#include <memory>

#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>

namespace {
// Enough for the cells of a large window's table in both row colours.
constexpr qsizetype keptBytes = 16 * 1024 * 1024;

// A gradient or texture fails on its style and a translucent colour on its alpha.
bool solid(const QBrush& brush) { return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255; }
}

// The cache counts its cost in bytes: a picture of 100 by 20 pixels at 4 bytes each costs 8000, so
// about 2097 of them fit before the least recently used are dropped.
CachedCellDelegate::CachedCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , pictures(keptBytes)
{
}

// A field added to Look must be compared here as well, or cells that differ in it alone would
// share one picture.
bool CachedCellDelegate::Look::operator==(const Look& other) const
{
    return text == other.text && font == other.font && palette == other.palette && state == other.state
        && features == other.features && size == other.size && alignment == other.alignment
        && elideMode == other.elideMode && direction == other.direction && viewItemPosition == other.viewItemPosition
        && showDecorationSelected == other.showDecorationSelected && background == other.background
        && style == other.style && target == other.target && renderHints == other.renderHints
        && penColor == other.penColor && penStyle == other.penStyle && penWidth == other.penWidth
        && brushColor == other.brushColor && brushStyle == other.brushStyle && painterFont == other.painterFont;
}

size_t qHash(const CachedCellDelegate::Look& look, size_t seed) noexcept
{
    // Only some fields are hashed. Looks that differ elsewhere, such as in the pen, get the same
    // hash and are told apart by the comparison.
    return qHashMulti(seed, look.text, look.font, look.palette, look.state, look.features, look.size.width(),
        look.size.height(), look.alignment, look.background, quintptr(look.style), int(look.target.format));
}

void CachedCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const QWidget* viewport = view ? view->viewport() : nullptr;
    const std::optional<StylePicture::Target> target = StylePicture::copyableTarget(*painter);
    // This filled copy serves the checks and the key; the drawing below gets the untouched option,
    // as the base class fills in a copy itself.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QPalette::ColorGroup group = (cell.state & QStyle::State_Enabled)
        ? ((cell.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
        : QPalette::Disabled;
    // Qt fills the viewport with its background before the cells: that is what lies beneath.
    const QBrush background = viewport ? viewport->palette().brush(viewport->backgroundRole()) : QBrush();
    // Pen and brush styles up to SolidPattern are no brush or one plain colour, which the key
    // holds in full; it has no room for a gradient or a texture.
    const bool copyable = target && viewport && painter->pen().brush().style() <= Qt::SolidPattern
        && painter->brush().style() <= Qt::SolidPattern && viewport->autoFillBackground() && solid(background)
        && solid(cell.palette.brush(group, QPalette::AlternateBase))
        && solid(cell.palette.brush(group, QPalette::Highlight)) && cell.backgroundBrush.style() == Qt::NoBrush
        && !(cell.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator))
        && option.rect.isValid();
    if (!copyable) {
        ++drawn;
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyle* style = view->style();
    const Look look { cell.text, cell.font, cell.palette.cacheKey(), cell.state.toInt(), cell.features.toInt(),
        cell.rect.size(), cell.displayAlignment.toInt(), int(cell.textElideMode), int(cell.direction),
        int(cell.viewItemPosition), cell.showDecorationSelected, background.color().rgba(), style, *target,
        painter->renderHints().toInt(), painter->pen().color().rgba(), int(painter->pen().style()),
        painter->pen().widthF(), painter->brush().color().rgba(), int(painter->brush().style()), painter->font() };
    if (const QImage* kept = pictures.object(look)) {
        ++copied;
        painter->drawImage(option.rect.topLeft(), *kept);
        return;
    }
    ++drawn;
    auto picture
        = std::make_unique<QImage>(StylePicture::blankPicture(option.rect.size(), *target, background.color()));
    {
        // The enclosing braces end this painter before the picture is drawn from and given away.
        QPainter onPicture(picture.get());
        StylePicture::paintLike(onPicture, *painter);
        // The cell paints at its place in the view: one at (120, 40) must land at (0, 0) of its
        // picture.
        onPicture.translate(-option.rect.topLeft());
        // As the view draws a cell: the row's background, then the cell itself.
        style->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &onPicture, view);
        QStyledItemDelegate::paint(&onPicture, option, index);
    }
    painter->drawImage(option.rect.topLeft(), *picture);
    // Read before release, since the order in which arguments are evaluated is not fixed. After
    // the insertion the cache owns the picture and may already have deleted it, so it is drawn
    // first.
    const auto bytes = picture->sizeInBytes();
    pictures.insert(look, picture.release(), bytes);
}
