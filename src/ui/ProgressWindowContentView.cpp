/*
 * Paints the message window's translucent rounded panel and turns a mouse press on it into a
 * close, looking up the top-level window at the press and having it cancel its scheduled closes
 * before it hides.
 */
#include "ProgressWindowContentView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ProgressWindow.h"

QColor ProgressWindowContentView::backgroundColor()
{
    return QColor::fromRgbF(45 / 255.0f, 45 / 255.0f, 45 / 255.0f, 0.9f);
}

ProgressWindowContentView::ProgressWindowContentView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void ProgressWindowContentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The children draw inside the rounded shape too.
    painter.setClipPath(panel);
    painter.fillPath(panel, backgroundColor());
}

void ProgressWindowContentView::mousePressEvent(QMouseEvent* event)
{
    if (auto* progressWindow = qobject_cast<ProgressWindow*>(window())) {
        event->accept();
        progressWindow->closeWindowOnMouseDown();
        return;
    }
    // Under any other kind of window the base handler ignores the press, which passes it on to the
    // parent widget.
    QWidget::mousePressEvent(event);
}
