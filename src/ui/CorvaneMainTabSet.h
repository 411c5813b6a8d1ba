#pragma once

#include <QTabWidget>

/// The main window's tab view holding the client and server tabs. It adds no
/// behaviour of its own; it exists so the main view's description can name it.
class CorvaneMainTabSet : public QTabWidget {
    Q_OBJECT
public:
    explicit CorvaneMainTabSet(QWidget* parent = nullptr);
};
