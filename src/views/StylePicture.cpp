/*
 * Decides whether a cached picture can replace live drawing, and prepares such pictures. A caller
 * gets a Target from copyableTarget(), makes an image for it with blankPicture(), then sets up
 * that image's painter with one of the paintLike() overloads before drawing.
 */
#include "StylePicture.h"

#include <cmath>

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

namespace StylePicture {

std::optional<Target> copyableTarget(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    // The device type has to be known before the cast to QImage below.
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice()
        || engine->paintDevice()->devType() != QInternal::Image)
        return std::nullopt;
    const auto* image = static_cast<const QImage*>(engine->paintDevice());
    // Logical pixels become the image's device pixels by its ratio alone, and a picture
    // drawn at that ratio lands on whole device pixels.
    const qreal ratio = image->devicePixelRatio();
    const QTransform& transform = painter.deviceTransform();
    // At ratio 2, a painter scaled by a further 1.5 has a factor of 3 and is refused, as is an
    // offset of 10.5 device pixels.
    if (transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio
        || transform.dx() != std::round(transform.dx()) || transform.dy() != std::round(transform.dy()))
        return std::nullopt;
    if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    return Target { image->format(), ratio };
}

QImage blankPicture(const QSize& size, const Target& target, const QColor& fill)
{
    // Rounded up so that a fractional size loses no edge: 33 logical pixels at ratio 1.5 need 50,
    // not 49.
    QImage picture(
        QSize(int(std::ceil(size.width() * target.pixelRatio)), int(std::ceil(size.height() * target.pixelRatio))),
        target.format);
    picture.setDevicePixelRatio(target.pixelRatio);
    // A new QImage holds uninitialised pixels, so each one is set here.
    picture.fill(fill);
    return picture;
}

void paintLike(QPainter& picture, const QWidget* widget, const QPainter& target)
{
    picture.setPen(QPen(widget->palette().brush(widget->foregroundRole()), 1));
    picture.setBackground(widget->palette().brush(widget->backgroundRole()));
    picture.setFont(widget->font());
    picture.setRenderHints(target.renderHints());
    picture.setLayoutDirection(target.layoutDirection());
}

// Transform, clip and opacity are not carried over: the picture keeps its own coordinates.
void paintLike(QPainter& picture, const QPainter& target)
{
    picture.setPen(target.pen());
    picture.setBrush(target.brush());
    picture.setFont(target.font());
    picture.setBackground(target.background());
    picture.setBackgroundMode(target.backgroundMode());
    picture.setRenderHints(target.renderHints());
    picture.setLayoutDirection(target.layoutDirection());
}

}
