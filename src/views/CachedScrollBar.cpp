/*
 * Paints a scroll bar from a kept picture while it is at rest and looks the same. The event
 * handler tracks whether a mouse button is down, and the paint handler combines that with the
 * slider, mouse and style state to choose between copying, rendering a new picture and leaving the
 * work to QScrollBar. A style and palette that prove translucent are remembered, so that later
 * paints skip the trial rendering.
 */
#include "CachedScrollBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "StylePicture.h"

CachedScrollBar::CachedScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
}

bool CachedScrollBar::Look::operator==(const Look& other) const
{
    // The style option has no equality of its own, so its fields are compared one by one.
    const QStyleOptionSlider& a = option;
    const QStyleOptionSlider& b = other.option;
    return style == other.style && target == other.target && a.rect == b.rect && a.state == b.state
        && a.direction == b.direction && a.palette.cacheKey() == b.palette.cacheKey() && a.orientation == b.orientation
        && a.minimum == b.minimum && a.maximum == b.maximum && a.sliderPosition == b.sliderPosition
        && a.sliderValue == b.sliderValue && a.singleStep == b.singleStep && a.pageStep == b.pageStep
        && a.upsideDown == b.upsideDown && a.subControls == b.subControls && a.activeSubControls == b.activeSubControls;
}

// On a release, the event's buttons are those still down: letting go of one of two keeps the bar
// pressed. The flag changes before QScrollBar handles the event, so a repaint made during that
// handling already sees it.
bool CachedScrollBar::event(QEvent* event)
{
    // While a button is down on the bar, its pressed part is drawn sunken: always anew.
    if (event->type() == QEvent::MouseButtonPress)
        pressed = true;
    else if (event->type() == QEvent::MouseButtonRelease)
        pressed = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
    return QScrollBar::event(event);
}

void CachedScrollBar::paintEvent(QPaintEvent* event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // As QScrollBar draws itself at rest: every part, none of them hovered or pressed.
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const bool atRest = !pressed && !isSliderDown() && !underMouse()
        && !style()->styleHint(QStyle::SH_ScrollBar_Transient, &option, this);
    const bool mayBeOpaque = translucentStyle != style() || translucentPalette != palette().cacheKey();
    if (atRest && mayBeOpaque) {
        QPainter painter(this);
        if (const std::optional<StylePicture::Target> target = StylePicture::copyableTarget(painter)) {
            const Look look { option, style(), *target };
            // The null check is needed because a paint that bypasses the copy drops the picture
            // but leaves the old look in place, which may still match.
            if (picture.isNull() || !(look == pictured)) {
                const auto draw = [&](const QColor& background) {
                    QImage image = StylePicture::blankPicture(size(), *target, background);
                    QPainter onImage(&image);
                    StylePicture::paintLike(onImage, this, painter);
                    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onImage, this);
                    return image;
                };
                // Drawn on black and on white, a picture that comes out the same both times
                // owes nothing to what lies beneath it.
                QImage onBlack = draw(Qt::black);
                const bool opaque = onBlack == draw(Qt::white);
                picture = opaque ? std::move(onBlack) : QImage();
                pictured = look;
                if (opaque) {
                    ++drawn;
                } else {
                    // Until the style or the palette changes, paints now go straight to
                    // QScrollBar.
                    translucentStyle = style();
                    translucentPalette = palette().cacheKey();
                }
            } else {
                ++copied;
            }
            if (!picture.isNull()) {
                painter.drawImage(QPoint(0, 0), picture);
                return;
            }
        }
    }
    // Reached when the bar is not at rest, the painter takes no copies or the bar is translucent.
    // The painter above has ended with its block, which matters because QScrollBar opens its own
    // and a widget takes one at a time.
    picture = QImage();
    ++drawn;
    QScrollBar::paintEvent(event);
}
