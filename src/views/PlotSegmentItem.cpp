#include "PlotSegmentItem.h"

#include <algorithm>

#include <QChart>
#include <QPainter>
#include <QPolygonF>
#include <QStyleOptionGraphicsItem>
#include <QValueAxis>

namespace {
// Line items of the chart's own series sit at this depth: above grid and axes.
constexpr qreal seriesDepth = 4;
}

PlotSegmentItem::PlotSegmentItem(QChart* chart, QValueAxis* axisX, QValueAxis* axisY)
    : QGraphicsItem(chart)
    , chart(chart)
    , axisX(axisX)
    , axisY(axisY)
{
    setZValue(seriesDepth);
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    setAcceptedMouseButtons(Qt::NoButton);
    // paint learns the area being drawn, not only the whole bounds.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
}

void PlotSegmentItem::append(const QPointF& value)
{
    values.append(value);
    // The value is already in the list, so a size of 1 means it starts a new extent.
    extend(value, values.size() == 1);
    if (!open) {
        open = true;
        updateBounds();
        return;
    }
    // The bounds of a growing piece already reach the plot area's right edge and its full
    // height: they stay, and only the new stretch of line and its joint are drawn again,
    // not the whole line with the grid under it.
    if (values.size() < 2 || boundsFor(true) != bounds) {
        // Reached with a single value, or when a value left of the earlier ones or a changed plot
        // area moves the open bounds.
        updateBounds();
        return;
    }
    const qreal margin = linePen.widthF() + 1;
    update(QRectF(toPosition(values[values.size() - 2]), toPosition(value))
               .normalized()
               .adjusted(-margin, -margin, margin, margin));
}

void PlotSegmentItem::close()
{
    if (!open)
        return;
    open = false;
    updateBounds();
}

void PlotSegmentItem::setPoints(const QList<QPointF>& points)
{
    open = false;
    values = points;
    // Index 0 restarts the extent; an empty list leaves the old one, which boundsFor does not
    // read.
    for (qsizetype index = 0; index < values.size(); ++index)
        extend(values[index], index == 0);
    updateBounds();
}

void PlotSegmentItem::extend(const QPointF& value, bool first)
{
    if (first) {
        lowest = highest = value;
        return;
    }
    lowest = { std::min(lowest.x(), value.x()), std::min(lowest.y(), value.y()) };
    highest = { std::max(highest.x(), value.x()), std::max(highest.y(), value.y()) };
}

void PlotSegmentItem::setPen(const QPen& pen)
{
    linePen = pen;
    updateBounds();
}

void PlotSegmentItem::geometryChanged() { updateBounds(); }

QPointF PlotSegmentItem::toPosition(const QPointF& value) const
{
    const QRectF area = chart->plotArea();
    const double xSpan = axisX->max() - axisX->min();
    const double ySpan = axisY->max() - axisY->min();
    const double x = xSpan > 0 ? (value.x() - axisX->min()) / xSpan : 0;
    const double y = ySpan > 0 ? (value.y() - axisY->min()) / ySpan : 0;
    // Y is subtracted because pixels grow downward: on an axis from 0 to 10, 2.5 lies a quarter of
    // the height above the bottom.
    return { area.left() + x * area.width(), area.bottom() - y * area.height() };
}

QRectF PlotSegmentItem::boundsFor(bool growing) const
{
    if (values.isEmpty())
        return QRectF();
    // The lowest value maps to the larger pixel y, so the rectangle has a negative height until
    // normalized.
    QRectF mapped = QRectF(toPosition(lowest), toPosition(highest)).normalized();
    const QRectF plot = chart->plotArea();
    if (growing)
        mapped = QRectF(QPointF(mapped.left(), plot.top()), plot.bottomRight()).normalized();
    const qreal margin = linePen.widthF() + 1;
    const QRectF area = plot.adjusted(-margin, -margin, margin, margin);
    return mapped.adjusted(-margin, -margin, margin, margin).intersected(area);
}

void PlotSegmentItem::updateBounds()
{
    // Must precede the change of bounds, as the scene still needs the old rectangle to clear it.
    prepareGeometryChange();
    bounds = boundsFor(open);
    if (!values.isEmpty())
        update();
}

QRectF PlotSegmentItem::boundingRect() const { return bounds; }

void PlotSegmentItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    if (values.size() < 2)
        return;
    QPolygonF line;
    line.reserve(values.size());
    for (const QPointF& value : values)
        line.append(toPosition(value));
    // A growing piece is drawn again for each new point, and only where that point's
    // stretch lies: the stretches that keep farther than the pen reaches from the area
    // being drawn are left out, but for one on each side, so that the joins there are
    // those of the whole line and the shorter line's ends lie well outside the area.
    // Every pixel of the area is then what stroking the whole line gives.
    qsizetype first = 0;
    qsizetype last = line.size() - 1;
    if (option) {
        const qreal reach = linePen.widthF() + 2;
        const QRectF area = option->exposedRect.adjusted(-reach, -reach, reach, reach);
        const auto reachesArea = [&](qsizetype start) {
            return QRectF(line[start], line[start + 1]).normalized().adjusted(-0.5, -0.5, 0.5, 0.5).intersects(area);
        };
        qsizetype lastStretch = line.size() - 2;
        while (first < lastStretch && !reachesArea(first))
            ++first;
        while (lastStretch > first && !reachesArea(lastStretch))
            --lastStretch;
        first = std::max<qsizetype>(first - 1, 0);
        last = std::min<qsizetype>(lastStretch + 2, line.size() - 1);
    }
    painter->save();
    painter->setClipRect(chart->plotArea());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(linePen);
    painter->drawPolyline(line.constData() + first, int(last - first + 1));
    painter->restore();
}
