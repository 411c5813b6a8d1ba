#pragma once

#include <QTabWidget>

/// The main window's tab view holding the client and server tabs.
class MainTabSet : public QTabWidget {
    Q_OBJECT
public:
    explicit MainTabSet(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};
