#pragma once

#include <optional>

#include <QColor>
#include <QGraphicsItem>
#include <QString>

class QChart;
class QValueAxis;

/// A roam during a test: the interval after which another access point carried the link.
struct RoamMark {
    double seconds = 0; // the end of the first interval with the new access point
    QString bssid;
    std::optional<qint32> channel;

    /// "<bssid> ch N", or the BSSID alone when the channel is not known.
    QString label() const;
};

/// The mark of one roam on a graph: a vertical line across the plot area at the
/// interval's end, labelled at its top with the new access point and its channel.
class RoamMarkItem : public QGraphicsItem {
public:
    RoamMarkItem(QChart* chart, QValueAxis* axisX, RoamMark mark);

    const RoamMark& mark() const { return roam; }
    /// Where the line is drawn, in chart coordinates; none while it is outside the plot.
    std::optional<qreal> lineX() const;

    /// Follows a new plot area or a new horizontal range.
    void geometryChanged();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    static QColor color() { return { 214, 102, 38 }; }

private:
    QRectF labelRect(qreal x) const;

    QChart* chart;
    QValueAxis* axisX;
    RoamMark roam;
    QRectF bounds;
};
