#pragma once

#include <memory>

#include <QVariantMap>
#include <QWidget>

class QLabel;
class MainTabSet;

namespace Ui {
class MainView;
}

/// Content of the main window: the client and server tabs and, below them, the
/// info-message line that any part of the application fills by posting
/// "showInfoMessage" (user info key "message"; the empty text clears the line).
///
/// A message belongs to the tab that posted it (user info key "tab": "client" or
/// "server"): the line shows the message of the tab in front, and showing the other tab
/// shows that tab's own message, so that a client error never stands under the server
/// tab. A message without a tab is the application's and stands under both until each
/// tab posts its next one. Messages are shown as plain text, never as rich text.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(QWidget* parent = nullptr);
    ~MainView() override;

    MainTabSet* tabSet() const;

    /// Puts the real tab into the "Client" / "Server" page, replacing what the
    /// page held before (a placeholder until the application installs the tab).
    /// The page takes ownership of the widget.
    void setClientTab(QWidget* tab);
    void setServerTab(QWidget* tab);
    QWidget* clientTab() const { return clientTabWidget; }
    QWidget* serverTab() const { return serverTabWidget; }

    /// Handler of the "showInfoMessage" notification.
    void showInfoMessage(const QVariantMap& userInfo);
    /// Sets the info-message line directly, without a notification (for both tabs).
    void showMessage(const QString& message);
    /// The message kept for the tab page at that index of the tab set.
    QString messageOfTab(int index) const;

    /// The user-info key that names the tab a message belongs to, and its values.
    static const QString clientTabName;
    static const QString serverTabName;

    /// The text field of the info-message line.
    QLabel* messageLabel = nullptr;

private:
    void putIntoPage(QWidget* page, QWidget*& current, QWidget* tab);
    void showMessageOfCurrentTab();

    std::unique_ptr<Ui::MainView> ui;
    QWidget* clientTabWidget = nullptr;
    QWidget* serverTabWidget = nullptr;
    QString clientMessage;
    QString serverMessage;
};
