// Which picture of a window each watched widget was painted in: every handling of the
// window's update request is one picture, numbered from 1; a paint outside any (a widget
// repainted on its own at once) is noted as 0.
#pragma once

#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QWidget>

class WindowPictures : public QObject {
public:
    explicit WindowPictures(QWidget* window)
        : window(window)
    {
        window->installEventFilter(this);
    }
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    /// The pictures the widget was painted in, in order.
    QList<int> paintsOf(const QWidget* widget) const { return paintedIn.value(widget); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window && event->type() == QEvent::UpdateRequest) {
            const int outer = current;
            current = ++pictures;
            watched->event(event);
            current = outer;
            return true;
        }
        if (event->type() == QEvent::Paint)
            paintedIn[watched].append(current);
        return false;
    }

private:
    QWidget* window;
    int pictures = 0;
    int current = 0;
    QHash<const QObject*, QList<int>> paintedIn;
};
