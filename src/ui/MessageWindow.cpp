#include "MessageWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "FittingTextField.h"
#include "MessageWindowContent.h"
#include "ui_MessageWindowController.h"

namespace {
// Distance of the window from the top of the screen's available area.
constexpr int topOffset = 48;
}

MessageWindow::MessageWindow(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MessageWindowController>())
{
    ui->setupUi(this);
    // Borderless, above ordinary windows, transparent outside the rounded panel.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    iconToShow = ui->iconToShow;
    messageToShow = ui->messageToShow;
    closeButton = ui->closeButton;
    contentView = ui->contentView;

    // The hidden close button keeps its place, so the icon stays centred.
    QSizePolicy policy = closeButton->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    closeButton->setSizePolicy(policy);
    connect(closeButton, &QPushButton::clicked, this, &MessageWindow::closeMe);

    messageToShow->setMinFontSize(messageFontSize);
    messageToShow->setWordWrap(true);

    QRect frame(QPoint(0, 0), size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        frame.moveTopLeft(QPoint(area.x() + (area.width() - frame.width()) / 2, area.y() + topOffset));
    }
    setGeometry(frame);
    initialRect = frame;

    fadeIn = new QPropertyAnimation(this, "windowOpacity", this);
    fadeIn->setDuration(fadeInMilliseconds);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
}

MessageWindow::~MessageWindow() = default;

void MessageWindow::showWindowWithImage(const QImage& image, const QString& message, double autoCloseAfterDelay)
{
    if (image.isNull()) {
        iconToShow->clear();
        iconToShow->hide();
    } else {
        iconToShow->setPixmap(
            QPixmap::fromImage(image.scaled(iconToShow->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        iconToShow->show();
    }

    messageToShow->setText(message);

    setGeometry(initialRect);

    // A message too wide for the loaded window widens it and stays at 20; a
    // shorter one gets a narrow window and a size fitted to the field.
    const QSizeF textSize = getTextSize(message);
    int width = 0;
    int height = initialRect.height();
    if (textSize.width() >= initialRect.width()) {
        messageToShow->setMinFontSize(messageFontSize);
        width = int(std::ceil(textSize.width() + 2 * textMargin));
    } else {
        messageToShow->setMinFontSize(-1);
        width = fittedWindowWidth;
    }
    // The window stays on the screen: one wider than the screen's free area takes its
    // width, and a message at 20 breaks into lines that the window grows tall enough to
    // hold (a fitted one takes a smaller size in the narrower field).
    const QRect area = screen() ? screen()->availableGeometry() : QRect(initialRect.topLeft(), QSize(width, height));
    if (width > area.width()) {
        width = area.width();
        if (messageToShow->minFontSize() > 0) {
            const QSizeF lines = FittingTextField::wrappedTextSize(message, messageFontSize, width - 2 * textMargin);
            height += int(std::ceil(std::max(lines.height() - textSize.height(), 0.0)));
        }
    }
    QRect frame(initialRect.topLeft(), QSize(width, height));
    // Moved in only as far as it must be to lie within the free area.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.left() + area.width() - width)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.top() + area.height() - height)));
    setGeometry(frame);
    update();

    showMe();

    if (autoCloseAfterDelay == -1) {
        closeButton->show();
    } else {
        closeButton->hide();
        scheduleClose(autoCloseAfterDelay);
    }
}

void MessageWindow::showMe()
{
    fadeIn->stop();
    setWindowOpacity(0.0);
    show();
    raise();
    activateWindow();
    fadeIn->start();
}

void MessageWindow::closeMe()
{
    fadeIn->stop();
    if (isVisible())
        hide();
}

void MessageWindow::closeWindowOnMouseDown()
{
    for (const QPointer<QTimer>& timer : pendingCloses)
        delete timer.data();
    pendingCloses.clear();
    closeMe();
}

QSizeF MessageWindow::getTextSize(const QString& text) const
{
    return FittingTextField::textSize(text, messageFontSize);
}

void MessageWindow::scheduleClose(double seconds)
{
    // A delay that is not a positive number (other than -1) closes at the next turn
    // of the event loop; an enormous one is capped at what a timer can hold.
    int milliseconds = 0;
    if (seconds > 0)
        milliseconds = int(std::min<double>(std::ceil(seconds * 1000), std::numeric_limits<int>::max()));

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        std::erase_if(pendingCloses, [timer](const QPointer<QTimer>& t) { return t == timer || t.isNull(); });
        timer->deleteLater();
        closeMe();
    });
    pendingCloses.push_back(timer);
    timer->start(milliseconds);
}
