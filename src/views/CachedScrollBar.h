#pragma once

#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "StylePicture.h"

/// A scroll bar that draws itself again from a copy of its last picture while nothing it
/// is drawn from has changed. Qt raises a scroll area's bars again whenever a range
/// changes, and a raised bar is drawn again though it looks the same: the results table's
/// horizontal bar at every new row. The copy is taken only of a picture that covers the
/// whole bar opaquely and does not hang on what lies beneath it; a bar under the mouse or
/// pressed is always drawn anew.
class CachedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit CachedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    /// How often the bar was drawn anew and how often copied (for tests).
    int drawings() const { return drawn; }
    int copies() const { return copied; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QStyleOptionSlider option;
        const QStyle* style = nullptr;
        StylePicture::Target target;
        bool operator==(const Look& other) const;
    };

    QImage picture; // null while the last drawing was not one to copy
    Look pictured;
    bool pressed = false;
    // The style and palette whose bar let the background through: drawn anew from then on.
    const QStyle* translucentStyle = nullptr;
    qint64 translucentPalette = 0;
    int drawn = 0;
    int copied = 0;
};
