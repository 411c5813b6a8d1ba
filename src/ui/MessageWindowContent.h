#pragma once

#include <QWidget>

class MessageWindow;

/// Content of the message window: a dark, slightly transparent panel with rounded
/// corners. A mouse click anywhere on it closes its window at once.
class MessageWindowContent : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 10;
    static QColor backgroundColor();

    explicit MessageWindowContent(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
