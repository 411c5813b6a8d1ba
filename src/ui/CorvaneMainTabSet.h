#pragma once

#include <QTabWidget>

/// The main window's tab view holding the client and server tabs.
class CorvaneMainTabSet : public QTabWidget {
    Q_OBJECT
public:
    explicit CorvaneMainTabSet(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};
