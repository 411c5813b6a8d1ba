#pragma once

#include <memory>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class MessageWindowContent;
class FittingTextField;

namespace Ui {
class MessageWindowController;
}

/// The transient message window: a frameless, translucent panel above ordinary
/// windows that shows an icon and a message, fades in over half a second and
/// closes after a delay, on a click, or (for a delay of -1) with its close button.
/// It always lies within its screen's free area: a message wider than that is shown
/// in lines, the window as wide as the area and as tall as the lines need.
class MessageWindow : public QWidget {
    Q_OBJECT
public:
    /// Text size of the message, and the window width when the message does not fit.
    static constexpr int messageFontSize = 20;
    static constexpr int fittedWindowWidth = 250;
    /// Room left and right of a message at 20 in a widened window.
    static constexpr int textMargin = 10;
    static constexpr int fadeInMilliseconds = 500;

    explicit MessageWindow(QWidget* parent = nullptr);
    ~MessageWindow() override;

    /// Shows the image (a null image hides the icon) and the message. A delay of
    /// exactly -1 shows the close button and keeps the window until the user closes
    /// it; any other delay closes it after that many seconds. A close scheduled by
    /// an earlier message stays scheduled.
    void showWindowWithImage(const QImage& image, const QString& message, double autoCloseAfterDelay);
    void showMe();
    void closeMe();
    /// Cancels every scheduled close of this window, then closes it.
    void closeWindowOnMouseDown();
    /// Width and height of the text in the message's font at 20.
    QSizeF getTextSize(const QString& text) const;

    /// Number of closes scheduled and not yet run or cancelled.
    int pendingCloseCount() const { return int(pendingCloses.size()); }

    QLabel* iconToShow = nullptr;
    FittingTextField* messageToShow = nullptr;
    QPushButton* closeButton = nullptr;
    MessageWindowContent* contentView = nullptr;
    /// The window's frame as loaded; every message starts from it.
    QRect initialRect;

private:
    void scheduleClose(double seconds);

    std::unique_ptr<Ui::MessageWindowController> ui;
    std::vector<QPointer<QTimer>> pendingCloses;
    QPropertyAnimation* fadeIn = nullptr;
};
