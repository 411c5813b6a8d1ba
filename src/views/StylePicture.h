// What the pictures of style drawings that the results table keeps have in common: when a
// kept picture may stand in for drawing again, and how a picture is drawn as the widget's
// own painter would draw it.
#pragma once

#include <optional>

#include <QImage>

class QPainter;
class QWidget;

namespace StylePicture {

/// The image a painter draws on, as far as a picture copied onto it is concerned.
struct Target {
    QImage::Format format = QImage::Format_Invalid;
    qreal pixelRatio = 1;
    bool operator==(const Target& other) const { return format == other.format && pixelRatio == other.pixelRatio; }
};

/// The image the painter draws on, when a picture in its format and at its pixel ratio
/// can be copied there pixel for pixel: the painter moves by whole pixels only, draws
/// opaquely and without a composition of its own. None otherwise (a scaled or rotated
/// painter, a printer, a half-transparent one): the drawing is then done anew.
std::optional<Target> copyableTarget(const QPainter& painter);

/// An image of `size` logical pixels for that target, filled with `fill`.
QImage blankPicture(const QSize& size, const Target& target, const QColor& fill);

/// Sets `picture` up as a painter of the widget starts: its pen, background, font and the
/// target painter's render hints.
void paintLike(QPainter& picture, const QWidget* widget, const QPainter& target);
/// Sets `picture` up as `target` stands: pen, brush, font, background and render hints.
void paintLike(QPainter& picture, const QPainter& target);

}
