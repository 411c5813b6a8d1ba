#pragma once

#include <QWidget>

class ProgressWindow;

/// Content of the message window: a dark, slightly transparent panel with rounded
/// corners. A mouse click anywhere on it closes its window at once.
class ProgressWindowContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 10;
    static QColor backgroundColor();

    explicit ProgressWindowContentView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
