/*
 * Passes messages to a single ProgressWindow, created along with the shared controller on the
 * first request, and supplies callers with the style's warning and information icons as images.
 */
#include "ProgressWindowController.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include "ProgressWindow.h"

namespace {
constexpr int iconSize = 48;

QImage standardImage(QStyle::StandardPixmap which)
{
    // Needs an existing QApplication, since the icon comes from its style. The size need not match
    // the window, which scales the image to its icon field.
    return QApplication::style()->standardIcon(which).pixmap(iconSize, iconSize).toImage();
}
}

ProgressWindowController* ProgressWindowController::sharedPrgoressWindowController()
{
    // Main thread only, so no lock is taken. The window is shown by its first message.
    static ProgressWindowController* shared = new ProgressWindowController;
    return shared;
}

ProgressWindowController::ProgressWindowController()
    : progressWindow(new ProgressWindow)
{
}

void ProgressWindowController::showWindowWithImage(
    const QImage& image, const QString& message, double autoCloseAfterDelay)
{
    progressWindow->showWindowWithImage(image, message, autoCloseAfterDelay);
}

QImage ProgressWindowController::cautionImage()
{
    return standardImage(QStyle::SP_MessageBoxWarning);
}

QImage ProgressWindowController::informationImage()
{
    return standardImage(QStyle::SP_MessageBoxInformation);
}
