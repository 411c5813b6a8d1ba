#pragma once

#include <QCache>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStyledItemDelegate>

#include "StylePicture.h"

/// Draws the cells of a table as QStyledItemDelegate does, each from a picture of it kept
/// from the first time it was drawn so. A new row at the top of the results table moves
/// every row down by one, and with alternating colours every row changes its background:
/// the whole table is drawn again at every interval, while each cell only looks as it did
/// two intervals ago (or as a cell of the same text does in the other colour). Copied, the
/// cells cost a fraction of laying out and drawing their texts again.
///
/// A picture holds the cell's whole area as drawn on the view's own background, which Qt
/// fills beneath every cell: the row's background, then the cell. It is told apart by all
/// the drawing depends on (text, font, colours, state, size, the style, the target's pixel
/// format). Cells with an icon, a check box or a background of their own, and painters
/// that cannot take a copy pixel for pixel (StylePicture), are drawn anew each time.
class CachedCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CachedCellDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// How often a cell was drawn anew and how often copied (for tests).
    int drawings() const { return drawn; }
    int copies() const { return copied; }

    struct Look {
        QString text;
        QFont font;
        qint64 palette = 0;
        uint state = 0;
        uint features = 0;
        QSize size;
        uint alignment = 0;
        int elideMode = 0;
        int direction = 0;
        int viewItemPosition = 0;
        bool showDecorationSelected = false;
        QRgb background = 0;
        const QStyle* style = nullptr;
        StylePicture::Target target;
        uint renderHints = 0;
        // The pen and brush the view's painter holds as it comes to the cell.
        QRgb penColor = 0;
        int penStyle = 0;
        qreal penWidth = 0;
        QRgb brushColor = 0;
        int brushStyle = 0;
        QFont painterFont;
        bool operator==(const Look& other) const;
    };

private:
    mutable QCache<Look, QImage> pictures;
    mutable int drawn = 0;
    mutable int copied = 0;
};

size_t qHash(const CachedCellDelegate::Look& look, size_t seed = 0) noexcept;
