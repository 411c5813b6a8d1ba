#pragma once

#include <memory>

#include <QVariantMap>
#include <QWidget>

class QLabel;
class CorvaneMainTabSet;

namespace Ui {
class CorvaneMainView;
}

/// Content of the main window: the client and server tabs and, below them, the
/// info-message line that any part of the application fills by posting
/// "showInfoMessage" (user info key "message"; the empty text clears the line).
class CorvaneMainView : public QWidget {
    Q_OBJECT
public:
    explicit CorvaneMainView(QWidget* parent = nullptr);
    ~CorvaneMainView() override;

    CorvaneMainTabSet* tabSet() const;

    /// Puts the real tab into the "Client" / "Server" page, replacing what the
    /// page held before (a placeholder until the application installs the tab).
    /// The page takes ownership of the widget.
    void setClientTab(QWidget* tab);
    void setServerTab(QWidget* tab);
    QWidget* clientTab() const { return clientTabWidget; }
    QWidget* serverTab() const { return serverTabWidget; }

    /// Handler of the "showInfoMessage" notification.
    void showInfoMessage(const QVariantMap& userInfo);
    /// Sets the info-message line directly, without a notification.
    void sohwMessage(const QString& message);

    /// The text field of the info-message line.
    QLabel* messageLabel = nullptr;

private:
    void putIntoPage(QWidget* page, QWidget*& current, QWidget* tab);

    std::unique_ptr<Ui::CorvaneMainView> ui;
    QWidget* clientTabWidget = nullptr;
    QWidget* serverTabWidget = nullptr;
};
