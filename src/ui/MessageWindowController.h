#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class MessageWindow;

/// Owner of the one message window of the application.
class MessageWindowController : public QObject {
    Q_OBJECT
public:
    /// The single controller; the first call creates it with its window. Main
    /// thread only. It lives until the process ends.
    static MessageWindowController* sharedPrgoressWindowController();

    /// Passes the three values on to the window (a null image shows no icon).
    void showWindowWithImage(const QImage& image, const QString& message, double autoCloseAfterDelay);

    MessageWindow* window() const { return progressWindow; }

    /// Standard icons for the callers: a caution sign and an information sign.
    static QImage cautionImage();
    static QImage informationImage();

private:
    MessageWindowController();

    MessageWindow* progressWindow = nullptr;
};
