#pragma once

#include <memory>

#include <QWidget>

class DiscoveredServers;
class QLabel;
class QPushButton;
class QTableView;

namespace Ui {
class ServersWindow;
}

/// The servers window: the table of discovered servers and, while service discovery
/// is unavailable, a line that says so and why. Picking a row hands it to the
/// discovered-servers list, which makes it the client's target.
class ServersWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString unavailableText = QStringLiteral("Service discovery is unavailable: %1");

    explicit ServersWindow(DiscoveredServers* list, QWidget* parent = nullptr);
    ~ServersWindow() override;

    QTableView* tableView() const;
    QLabel* discoveryStatus() const;
    /// The window's Close button (Escape and Ctrl+W close it too).
    QPushButton* closeButton() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showAvailability();
    void selectionChanged();

    std::unique_ptr<Ui::ServersWindow> ui;
    DiscoveredServers* servers;
    bool watchingAvahi = false;
};
