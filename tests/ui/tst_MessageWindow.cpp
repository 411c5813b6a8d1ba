#include <cmath>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FittingTextField.h"
#include "MessageWindow.h"
#include "MessageWindowContent.h"
#include "MessageWindowController.h"

class tst_MessageWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void looksLikeAFloatingPanel();
    void widthFollowsMessage_data();
    void widthFollowsMessage();
    void textAsWideAsWindowWidensIt();
    void iconShownOnlyWithImage();
    void fadesInOverHalfASecond();
    void delayMinusOneKeepsWindowWithCloseButton();
    void autoClosesAfterDelay();
    void clickClosesAtOnceAndCancelsPendingClose_data();
    void clickClosesAtOnceAndCancelsPendingClose();
    void firstScheduledCloseWins();
    void sharedControllerDrivesOneWindow();
};

static QtMessageHandler previousHandler = nullptr;

// The offscreen platform reports every raise and opacity change as unsupported;
// those lines would bury the test's own output.
static void quietOffscreenHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    previousHandler(type, context, message);
}

void tst_MessageWindow::initTestCase() { previousHandler = qInstallMessageHandler(quietOffscreenHandler); }

// A text whose width at the message size is at least the given width.
static QString textWiderThan(const MessageWindow& window, int width)
{
    QString text = QStringLiteral("4 digit port is required to run the server");
    while (window.getTextSize(text).width() < width)
        text += QStringLiteral(" and more");
    return text;
}

void tst_MessageWindow::looksLikeAFloatingPanel()
{
    MessageWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.initialRect, window.geometry());
    QCOMPARE(window.messageToShow->minFontSize(), 20);

    // Dark grey at 0.9 inside, nothing in the rounded-off corners.
    window.showWindowWithImage({}, QStringLiteral("x"), -1);
    QImage image(window.contentView->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    window.contentView->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
    const QColor inside = image.pixelColor(5, image.height() / 2);
    QCOMPARE(inside.red(), 45);
    QCOMPARE(inside.green(), 45);
    QCOMPARE(inside.blue(), 45);
    QVERIFY(std::abs(inside.alpha() - 230) <= 1);
}

void tst_MessageWindow::widthFollowsMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("wide");
    QTest::addRow("short message") << QStringLiteral("Server started") << false;
    QTest::addRow("no message") << QString() << false;
    QTest::addRow("message wider than the window") << QString() << true;
}

void tst_MessageWindow::widthFollowsMessage()
{
    QFETCH(QString, message);
    QFETCH(bool, wide);

    MessageWindow window;
    if (wide)
        message = textWiderThan(window, window.initialRect.width());
    const QSizeF measured = window.getTextSize(message);
    if (!wide)
        QVERIFY(measured.width() < window.initialRect.width());

    // A message of the other kind first: every message starts from the loaded frame.
    window.showWindowWithImage({}, wide ? QStringLiteral("short") : textWiderThan(window, 2000), -1);
    window.showWindowWithImage({}, message, -1);
    QApplication::processEvents();

    QCOMPARE(window.messageToShow->text(), message);
    QCOMPARE(window.geometry().topLeft(), window.initialRect.topLeft());
    QCOMPARE(window.height(), window.initialRect.height());
    // The message field spans the window.
    QCOMPARE(window.messageToShow->width(), window.width());

    const auto layout = window.messageToShow->layoutForFrame(QSizeF(window.messageToShow->size()));
    if (wide) {
        QCOMPARE(window.width(), int(std::ceil(measured.width() + 20)));
        QCOMPARE(window.messageToShow->minFontSize(), 20);
        QCOMPARE(layout.fontSize, 20);
    } else {
        QCOMPARE(window.width(), 250);
        QCOMPARE(window.messageToShow->minFontSize(), -1);
        if (!message.isEmpty()) {
            QVERIFY(layout.fontSize > 0);
            QVERIFY(FittingTextField::textSize(message, layout.fontSize).width() <= 230);
        }
    }
}

void tst_MessageWindow::textAsWideAsWindowWidensIt()
{
    MessageWindow window;
    const QString message = QStringLiteral("Server started on port 5201");
    const QSizeF measured = window.getTextSize(message);
    // A loaded width equal to the text's width counts as too narrow.
    window.initialRect.setWidth(int(std::floor(measured.width())));
    window.showWindowWithImage({}, message, -1);
    QCOMPARE(window.width(), int(std::ceil(measured.width() + 20)));
    QCOMPARE(window.messageToShow->minFontSize(), 20);
}

void tst_MessageWindow::iconShownOnlyWithImage()
{
    MessageWindow window;
    window.showWindowWithImage(MessageWindowController::cautionImage(), QStringLiteral("caution"), -1);
    QVERIFY(window.iconToShow->isVisible());
    QVERIFY(!window.iconToShow->pixmap().isNull());

    window.showWindowWithImage({}, QStringLiteral("no icon"), -1);
    QVERIFY(!window.iconToShow->isVisible());

    window.showWindowWithImage(MessageWindowController::informationImage(), QStringLiteral("info"), -1);
    QVERIFY(window.iconToShow->isVisible());
}

void tst_MessageWindow::fadesInOverHalfASecond()
{
    MessageWindow window;
    QElapsedTimer clock;
    clock.start();
    window.showWindowWithImage({}, QStringLiteral("fading"), -1);
    QVERIFY(window.isVisible());
    QVERIFY(window.windowOpacity() < 0.2);
    QTRY_VERIFY_WITH_TIMEOUT(window.windowOpacity() > 0.2, 2000);
    QVERIFY(window.windowOpacity() < 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(window.windowOpacity(), 1.0, 2000);
    QVERIFY2(clock.elapsed() >= 450, "faded in faster than half a second");

    // Shown again while shown: it fades in again.
    window.showWindowWithImage({}, QStringLiteral("again"), -1);
    QVERIFY(window.windowOpacity() < 0.2);
}

void tst_MessageWindow::delayMinusOneKeepsWindowWithCloseButton()
{
    MessageWindow window;
    window.showWindowWithImage({}, QStringLiteral("stays"), -1);
    QVERIFY(window.closeButton->isVisible());
    QCOMPARE(window.pendingCloseCount(), 0);
    QTest::qWait(400);
    QVERIFY(window.isVisible());

    QTest::mouseClick(window.closeButton, Qt::LeftButton);
    QVERIFY(!window.isVisible());
}

void tst_MessageWindow::autoClosesAfterDelay()
{
    MessageWindow window;
    QElapsedTimer clock;
    clock.start();
    window.showWindowWithImage({}, QStringLiteral("goes away"), 0.25);
    QVERIFY(window.closeButton->isHidden());
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 3000);
    QVERIFY2(clock.elapsed() >= 240, "closed before its delay");
    QCOMPARE(window.pendingCloseCount(), 0);

    // The same window serves the next message.
    window.showWindowWithImage({}, QStringLiteral("next"), 0.05);
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 3000);
}

void tst_MessageWindow::clickClosesAtOnceAndCancelsPendingClose_data()
{
    QTest::addColumn<bool>("onMessage");
    QTest::addRow("click on the panel") << false;
    QTest::addRow("click on the message") << true;
}

void tst_MessageWindow::clickClosesAtOnceAndCancelsPendingClose()
{
    QFETCH(bool, onMessage);
    MessageWindow window;
    window.showWindowWithImage({}, QStringLiteral("first"), 0.3);
    window.showWindowWithImage({}, QStringLiteral("second"), 0.4);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pendingCloseCount(), 2);

    QWidget* target = onMessage ? static_cast<QWidget*>(window.messageToShow) : window.contentView;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(3, target->height() / 2));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.pendingCloseCount(), 0);

    // Shown to stay: the cancelled closes must not take it away.
    window.showWindowWithImage({}, QStringLiteral("stays"), -1);
    QTest::qWait(700);
    QVERIFY(window.isVisible());
}

void tst_MessageWindow::firstScheduledCloseWins()
{
    MessageWindow window;
    QElapsedTimer clock;
    clock.start();
    window.showWindowWithImage({}, QStringLiteral("first"), 0.5);
    QTest::qWait(100);
    window.showWindowWithImage({}, QStringLiteral("second"), 10);
    QCOMPARE(window.messageToShow->text(), QStringLiteral("second"));

    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 3000);
    const qint64 closedAfter = clock.elapsed();
    QVERIFY2(closedAfter >= 490 && closedAfter < 3000, qPrintable(QString::number(closedAfter)));
    // The second close is still scheduled.
    QCOMPARE(window.pendingCloseCount(), 1);
}

void tst_MessageWindow::sharedControllerDrivesOneWindow()
{
    MessageWindowController* controller = MessageWindowController::sharedPrgoressWindowController();
    QVERIFY(controller);
    QCOMPARE(MessageWindowController::sharedPrgoressWindowController(), controller);
    MessageWindow* window = controller->window();
    QVERIFY(window);

    controller->showWindowWithImage(MessageWindowController::informationImage(),
        QStringLiteral("Server started on port ") + QString::number(5201), 0.1);
    QVERIFY(window->isVisible());
    QCOMPARE(window->messageToShow->text(), QStringLiteral("Server started on port 5201"));
    QVERIFY(window->iconToShow->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 3000);
    QCOMPARE(MessageWindowController::sharedPrgoressWindowController()->window(), window);
}

QTEST_MAIN(tst_MessageWindow)
#include "tst_MessageWindow.moc"
