/*
 * Creates one message window on first use, forwards messages to it and supplies standard icons
 * that callers can pass along.
 */
#include "MessageWindowController.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include "MessageWindow.h"

namespace {
constexpr int iconSize = 48;

QImage standardImage(QStyle::StandardPixmap which)
{
    // An icon without a pixmap gives a null image, for which the window hides its icon label.
    return QApplication::style()->standardIcon(which).pixmap(iconSize, iconSize).toImage();
}
}

MessageWindowController* MessageWindowController::sharedPrgoressWindowController()
{
    // Main thread only, so no lock is taken. The window is shown by its first message.
    static MessageWindowController* shared = new MessageWindowController;
    return shared;
}

// The window is a QWidget, so the QApplication must exist before the first call that gets here.
MessageWindowController::MessageWindowController()
    : progressWindow(new MessageWindow)
{
}

void MessageWindowController::showWindowWithImage(
    const QImage& image, const QString& message, double autoCloseAfterDelay)
{
    progressWindow->showWindowWithImage(image, message, autoCloseAfterDelay);
}

QImage MessageWindowController::cautionImage() { return standardImage(QStyle::SP_MessageBoxWarning); }

QImage MessageWindowController::informationImage() { return standardImage(QStyle::SP_MessageBoxInformation); }
