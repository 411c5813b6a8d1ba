/*
 * Paints the message window's panel and hands a mouse press on it to that window, which cancels
 * its pending closes and hides.
 */
#include "MessageWindowContent.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "MessageWindow.h"

QColor MessageWindowContent::backgroundColor() { return QColor::fromRgbF(45 / 255.0f, 45 / 255.0f, 45 / 255.0f, 0.9f); }

MessageWindowContent::MessageWindowContent(QWidget* parent)
    : QWidget(parent)
{
    // Nothing is filled behind the panel, so the corners outside the rounded path stay
    // transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void MessageWindowContent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The children draw inside the rounded shape too.
    painter.setClipPath(panel);
    painter.fillPath(panel, backgroundColor());
}

void MessageWindowContent::mousePressEvent(QMouseEvent* event)
{
    // Inside another type of window the cast gives null and the press gets QWidget's default
    // handling.
    if (auto* progressWindow = qobject_cast<MessageWindow*>(window())) {
        event->accept();
        progressWindow->closeWindowOnMouseDown();
        return;
    }
    QWidget::mousePressEvent(event);
}
