#pragma once

#include <QGraphicsItem>
#include <QList>
#include <QPen>
#include <QPointF>

class QChart;
class QValueAxis;

/// One piece of the live graph's line, drawn over the chart's plot area in the values
/// of its two axes. A chart series keeps several paths per point and redraws all of
/// them whenever one point is added; this item keeps only the values, and a finished
/// piece is drawn once into a pixmap cache and then only copied.
///
/// A piece that grows point by point (`append`) is open: its bounds reach from its first
/// point to the plot area's right edge over the area's full height, so that a new point
/// only redraws the stretch of line it adds. `close` (the piece is full) or `setPoints`
/// shrink the bounds to the line again, so that the cache holds no more than the line.
class PlotSegmentItem : public QGraphicsItem {
public:
    PlotSegmentItem(QChart* chart, QValueAxis* axisX, QValueAxis* axisY);

    void append(const QPointF& value);
    void close();
    void setPoints(const QList<QPointF>& points);
    const QList<QPointF>& points() const { return values; }
    int count() const { return static_cast<int>(values.size()); }

    void setPen(const QPen& pen);
    const QPen& pen() const { return linePen; }

    /// Follows a new plot area or new axis ranges.
    void geometryChanged();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QPointF toPosition(const QPointF& value) const;
    QRectF boundsFor(bool growing) const;
    void updateBounds();
    void extend(const QPointF& value, bool first);

    QChart* chart;
    QValueAxis* axisX;
    QValueAxis* axisY;
    QList<QPointF> values;
    QPen linePen;
    // Extent of the values, kept as points arrive so bounds never scan them.
    QPointF lowest;
    QPointF highest;
    QRectF bounds;
    bool open = false; // grown by append since the last setPoints or close
};
