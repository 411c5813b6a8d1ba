/*
 * Shows real message windows on an offscreen platform and checks their geometry, text layout,
 * opacity and timed closing. main writes a screen configuration, points the platform at it, builds
 * the application and only then runs the test object, because the platform reads its screens at
 * start-up. The tests build a window of their own on the stack, except the last, which uses the
 * one held by the shared controller. A show takes an image, a message and a delay in seconds, and
 * a delay of -1 keeps the window up, which the geometry tests rely on.
 */
#include <cmath>

#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "FittingTextField.h"
#include "MessageWindow.h"
#include "MessageWindowContent.h"
#include "MessageWindowController.h"

// QTest finds the tests through the private slots and runs them in the order declared. A slot
// whose name ends in _data fills the rows for the slot of the same name, so the two have to be
// renamed together.
class tst_MessageWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void looksLikeAFloatingPanel();
    void widthFollowsMessage_data();
    void widthFollowsMessage();
    void textAsWideAsWindowWidensIt();
    void wholeMessageShowsOnItsScreen_data();
    void wholeMessageShowsOnItsScreen();
    void iconShownOnlyWithImage();
    void fadesInOverHalfASecond();
    void delayMinusOneKeepsWindowWithCloseButton();
    void autoClosesAfterDelay();
    void clickClosesAtOnceAndCancelsPendingClose_data();
    void clickClosesAtOnceAndCancelsPendingClose();
    void firstScheduledCloseWins();
    void sharedControllerDrivesOneWindow();
};

// Null until initTestCase stores the handler it replaces. quietOffscreenHandler calls it without a
// check, so it must be installed nowhere else.
static QtMessageHandler previousHandler = nullptr;

// The offscreen platform reports every raise and opacity change as unsupported;
// those lines would bury the test's own output.
static void quietOffscreenHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Both the type and the prefix must match. Other warnings, and criticals with any text, still
    // reach the log.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    previousHandler(type, context, message);
}

void tst_MessageWindow::initTestCase() { previousHandler = qInstallMessageHandler(quietOffscreenHandler); }

// A text whose width at the message size is at least the given width.
static QString textWiderThan(const MessageWindow& window, int width)
{
    QString text = QStringLiteral("4 digit port is required to run the server");
    // Measured with the window's own getTextSize, so the result is wide by the same measure the
    // tests compare with. Each round lengthens the text, so the loop ends, at most one " and more"
    // past the first text that is wide enough. A width the opening sentence already reaches adds
    // nothing.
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
    // Before any message the window stands at its loaded frame; later tests measure against
    // initialRect on that basis.
    QCOMPARE(window.initialRect, window.geometry());
    QCOMPARE(window.messageToShow->minFontSize(), 20);

    // Dark grey at 0.9 inside, nothing in the rounded-off corners.
    window.showWindowWithImage({}, QStringLiteral("x"), -1);
    // The image starts fully transparent, so a pixel the panel leaves unpainted reads as alpha 0.
    // Rendering with DrawWindowBackground alone leaves out the child widgets, whose text or button
    // could otherwise cover the sampled points.
    QImage image(window.contentView->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    window.contentView->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
    const QColor inside = image.pixelColor(5, image.height() / 2);
    QCOMPARE(inside.red(), 45);
    QCOMPARE(inside.green(), 45);
    QCOMPARE(inside.blue(), 45);
    // 0.9 of 255 is 229.5, which may be stored as 229 or 230; the tolerance of 1 allows for the
    // rounding.
    QVERIFY(std::abs(inside.alpha() - 230) <= 1);
}

void tst_MessageWindow::widthFollowsMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("wide");
    QTest::addRow("short message") << QStringLiteral("Server started") << false;
    QTest::addRow("no message") << QString() << false;
    // The text stays empty here because its length depends on a window's font measure, and no
    // window exists yet. The test builds it when wide is true.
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
    // Guards the row itself: with a font that made the short text wider than the loaded frame, the
    // narrow expectations below would not apply.
    if (!wide)
        QVERIFY(measured.width() < window.initialRect.width());

    // A message of the other kind first: every message starts from the loaded frame.
    window.showWindowWithImage({}, wide ? QStringLiteral("short") : textWiderThan(window, 2000), -1);
    // Shown straight after a message of the opposite kind, so a width or minimum font size left
    // over from that one would fail the checks below.
    window.showWindowWithImage({}, message, -1);
    QApplication::processEvents();

    QCOMPARE(window.messageToShow->text(), message);
    QCOMPARE(window.geometry().topLeft(), window.initialRect.topLeft());
    QCOMPARE(window.height(), window.initialRect.height());
    // The message field spans the window.
    QCOMPARE(window.messageToShow->width(), window.width());

    const auto layout = window.messageToShow->layoutForFrame(QSizeF(window.messageToShow->size()));
    if (wide) {
        // The field keeps 10 pixels free on each side of the text. A text measured at 431.2 needs
        // 451.2, so the window becomes 452 wide; rounding down would cut the last fraction.
        QCOMPARE(window.width(), int(std::ceil(measured.width() + 20)));
        QCOMPARE(window.messageToShow->minFontSize(), 20);
        QCOMPARE(layout.fontSize, 20);
    } else {
        QCOMPARE(window.width(), 250);
        // The minimum of 20 is lifted for a message narrower than the window and has to come back
        // for a wide one, as the other branch checks.
        QCOMPARE(window.messageToShow->minFontSize(), -1);
        if (!message.isEmpty()) {
            QVERIFY(layout.fontSize > 0);
            // 230 is the loaded width of 250 less the two margins of 10.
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

void tst_MessageWindow::wholeMessageShowsOnItsScreen_data()
{
    QTest::addColumn<QString>("screenName");
    QTest::addColumn<QString>("message");
    const QString path = QStringLiteral("/opt/") + QStringLiteral("lumetra-measurement-tools/").repeated(4);
    // Two screens times four messages make eight rows. The path has 109 characters without a
    // space, so on the narrow screen it cannot be broken between words.
    for (const char* name : { "wide", "narrow" }) {
        const QString screenName = QLatin1String(name);
        QTest::addRow("%s: the lower port refusal", name)
            << screenName << QStringLiteral("4 digit port is required to run the server");
        QTest::addRow("%s: the upper port refusal", name)
            << screenName << QStringLiteral("A port of at most 65535 is required to run the server");
        QTest::addRow("%s: iperf3's words for a busy port", name)
            << screenName
            << QStringLiteral("iperf3: error - unable to start listener for connections: Address already in use");
        QTest::addRow("%s: a long path, one word", name)
            << screenName
            << QStringLiteral("unable to start the measurement tool \"") + path + QStringLiteral("\": No such file");
    }
}

// On a screen of 1920 and one of 480, the window lies within the screen's free area and
// the message within the window: in one line when it fits, otherwise in lines that fit
// the window's width, the window tall enough for them.
void tst_MessageWindow::wholeMessageShowsOnItsScreen()
{
    QFETCH(QString, screenName);
    QFETCH(QString, message);
    QScreen* screen = nullptr;
    for (QScreen* candidate : QGuiApplication::screens())
        if (candidate->name() == screenName)
            screen = candidate;
    if (!screen)
        QFAIL("the test's screens are not there");
    // In global coordinates: the narrow screen begins at x 1920. With all its 480 pixels free, a
    // loaded window 250 wide is centred at 1920 + (480 - 250) / 2 = 2035.
    const QRect area = screen->availableGeometry();

    MessageWindow window;
    window.setScreen(screen);
    // Where the loaded window stands on that screen: centred at its top.
    window.initialRect.moveTopLeft(QPoint(area.x() + (area.width() - window.initialRect.width()) / 2, area.y() + 48));
    window.showWindowWithImage(MessageWindowController::cautionImage(), message, -1);
    QApplication::processEvents();

    QVERIFY2(area.contains(window.geometry()),
        qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5")
                       .arg(window.x())
                       .arg(window.y())
                       .arg(window.width())
                       .arg(window.height())
                       .arg(area.width())));
    const FittingTextField* field = window.messageToShow;
    QVERIFY(window.rect().contains(QRect(field->mapTo(&window, QPoint()), field->size())));

    const qreal oneLine = window.getTextSize(message).width();
    // The one-line limit includes both margins. On 480 pixels a text of 460 just fits, while one
    // of 461 needs 481 and has to wrap.
    const bool fits = std::ceil(oneLine + 20) <= area.width();
    const FittingTextField::TextLayout layout = field->layoutForFrame(QSizeF(field->size()));
    QCOMPARE(layout.fontSize, 20);
    QCOMPARE(layout.wrapped, !fits);
    QVERIFY(QRectF(field->rect()).adjusted(10, 0, -10, 0).contains(layout.textRect));
    if (fits) {
        QCOMPARE(window.width(), int(std::ceil(oneLine + 20)));
        QCOMPARE(window.height(), window.initialRect.height());
        return;
    }
    // A wrapped message takes the full free width first and gains the rest of its room in height.
    QCOMPARE(window.width(), area.width());
    QVERIFY(window.height() > window.initialRect.height());
    // Measured apart from the field: the lines a word-wrapping text of that width needs.
    const QFontMetricsF metrics(FittingTextField::textFont(20));
    // Word wrapping would let the unbroken path stick out past the width, so that message is
    // measured with breaks allowed anywhere.
    const int flags
        = message.contains(QLatin1String("lumetra-measurement")) ? Qt::TextWrapAnywhere : int(Qt::TextWordWrap);
    // The height of 10000 is only a generous bound, leaving the width as the one real limit on the
    // lines.
    const QRectF lines = metrics.boundingRect(QRectF(0, 0, field->width() - 20, 10000), flags, message);
    QVERIFY2(lines.width() <= field->width() - 20 && lines.height() <= field->height(),
        qPrintable(QStringLiteral("%1x%2 of text in a field of %3x%4")
                       .arg(lines.width())
                       .arg(lines.height())
                       .arg(field->width())
                       .arg(field->height())));
    QVERIFY(layout.textRect.height() >= lines.height());
}

void tst_MessageWindow::iconShownOnlyWithImage()
{
    MessageWindow window;
    window.showWindowWithImage(MessageWindowController::cautionImage(), QStringLiteral("caution"), -1);
    QVERIFY(window.iconToShow->isVisible());
    QVERIFY(!window.iconToShow->pixmap().isNull());

    // The same window has just shown an icon, so this checks that an empty image hides it rather
    // than leaving the old one up.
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
    // Holds only if the opacity passes through values in between: a jump straight to 1.0 would
    // satisfy the wait above and fail here.
    QVERIFY(window.windowOpacity() < 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(window.windowOpacity(), 1.0, 2000);
    // The clock started before the show, so it covers the whole fade. 50 ms are allowed for timer
    // inaccuracy.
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
    // Waiting runs the event loop, so a close scheduled by mistake would get its chance to fire.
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
    // 10 ms below the 250 asked for, since a timer may fire slightly early.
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
    // A second show adds its close to the first instead of replacing it, so both are pending.
    QCOMPARE(window.pendingCloseCount(), 2);

    // The cast gives both arms the common type QWidget*. The message lies on top of the panel, so
    // a click on it has to close the window as well.
    QWidget* target = onMessage ? static_cast<QWidget*>(window.messageToShow) : window.contentView;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(3, target->height() / 2));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.pendingCloseCount(), 0);

    // Shown to stay: the cancelled closes must not take it away.
    window.showWindowWithImage({}, QStringLiteral("stays"), -1);
    // Longer than both cancelled delays of 0.3 and 0.4 s, so a close that survived the click would
    // fire within this wait.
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

    // The limit of 3 s lies far below the second delay of 10 s, so only the first message's close
    // can make this pass.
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
    // Closing hides the shared window but keeps it: the controller hands out the same one for the
    // next message.
    QCOMPARE(MessageWindowController::sharedPrgoressWindowController()->window(), window);
}

// The offscreen platform with three screens: the primary one of 800 as the platform's
// usual one, one 1920 wide and one 480 wide.
int main(int argc, char** argv)
{
    // Must outlive the application's start, as the screen file lies in it; the directory is
    // removed when main returns.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // The screens stand side by side, starting at 0, 1920 and 1920 + 480 = 2400, so a global
    // position belongs to one screen at most.
    file.write(R"({ "screens": [
        { "name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },
        { "name": "narrow", "x": 1920, "y": 0, "width": 480, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },
        { "name": "main", "x": 2400, "y": 0, "width": 800, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 }
    ] })");
    // Closing flushes the buffered text to disk; the platform could otherwise read an empty or
    // partial file.
    file.close();
    // Has to be set before QApplication is constructed, which is when the platform plugin is
    // loaded.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    // The platform takes the screen whose name sorts first as the primary one.
    if (QGuiApplication::primaryScreen()->name() != QLatin1String("main")) {
        // "main" sorts before "narrow" and "wide". On another primary screen, windows that choose
        // no screen would open under different limits, so the run stops before any test.
        qCritical("the test's main screen is not the primary one");
        return 1;
    }
    tst_MessageWindow test;
    // QTEST_MAIN would do this too, but it also builds the application itself, leaving no place to
    // set up the screens first.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_MessageWindow.moc"
