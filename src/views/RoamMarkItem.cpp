/*
 * Places a roam's time on the chart's horizontal axis and draws a line with a boxed label there.
 * The position is worked out anew from the live axis and plot area for each paint, while the
 * bounding rectangle is kept from the last geometryChanged(). That method must therefore run after
 * either changes, or the scene works with a stale rectangle.
 */
#include "RoamMarkItem.h"

#include <QChart>
#include <QFontMetricsF>
#include <QPainter>
#include <QValueAxis>

namespace {
// Above the plotted lines, so that the label stays readable where a line crosses it.
constexpr qreal markDepth = 6;
constexpr qreal labelPadding = 3;

// Shared by measuring and painting, so the box fits the text drawn in it.
QFont labelFont()
{
    QFont font;
    font.setPointSizeF(9);
    return font;
}
}

QString RoamMark::label() const { return channel ? QStringLiteral("%1 ch %2").arg(bssid).arg(*channel) : bssid; }

RoamMarkItem::RoamMarkItem(QChart* chart, QValueAxis* axisX, RoamMark mark)
    : QGraphicsItem(chart)
    , chart(chart)
    , axisX(axisX)
    , roam(std::move(mark))
{
    setZValue(markDepth);
    // Mouse presses pass through to the items beneath.
    setAcceptedMouseButtons(Qt::NoButton);
    geometryChanged();
}

std::optional<qreal> RoamMarkItem::lineX() const
{
    const QRectF area = chart->plotArea();
    const double span = axisX->max() - axisX->min();
    // Written as a negation so that a NaN span is refused too, before the division. On an axis
    // from 0 to 10, a roam at 4 lands at 40% of the plot's width.
    if (!(span > 0) || roam.seconds < axisX->min() || roam.seconds > axisX->max())
        return std::nullopt;
    return area.left() + (roam.seconds - axisX->min()) / span * area.width();
}

QRectF RoamMarkItem::labelRect(qreal x) const
{
    const QRectF area = chart->plotArea();
    const QFontMetricsF metrics(labelFont());
    const qreal width = metrics.horizontalAdvance(roam.label()) + 2 * labelPadding;
    const qreal height = metrics.height() + 2 * labelPadding;
    // Right of the line, or left of it where the plot ends too soon.
    const qreal left = x + width + 2 <= area.right() ? x + 2 : x - 2 - width;
    return { left, area.top() + 2, width, height };
}

void RoamMarkItem::geometryChanged()
{
    // Must come before `bounds` changes: the scene still needs the old rectangle to erase the mark
    // there.
    prepareGeometryChange();
    const auto x = lineX();
    if (!x) {
        bounds = QRectF();
        return;
    }
    const QRectF area = chart->plotArea();
    // One pixel either side of the line covers its 1.5 pixel pen.
    bounds = QRectF(*x - 1, area.top(), 2, area.height()).united(labelRect(*x));
    update();
}

QRectF RoamMarkItem::boundingRect() const { return bounds; }

void RoamMarkItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const auto x = lineX();
    if (!x)
        return;
    const QRectF area = chart->plotArea();
    painter->save();
    painter->setPen(QPen(color(), 1.5));
    painter->drawLine(QPointF(*x, area.top()), QPointF(*x, area.bottom()));
    const QRectF label = labelRect(*x);
    QColor fill(Qt::white);
    fill.setAlphaF(0.85f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRect(label);
    painter->setPen(color());
    painter->setFont(labelFont());
    painter->drawText(label, Qt::AlignCenter, roam.label());
    painter->restore();
}
