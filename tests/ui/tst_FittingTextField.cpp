/*
 * Checks how FittingTextField picks a font size, places its text and paints it. The layout tests
 * call layoutForFrame and compare it with sizes measured here; the drawing tests render the field
 * into a transparent image and examine the pixels. A positive minFontSize is used as a fixed size,
 * while zero or a negative value makes the field search for the largest whole size that fits. Word
 * wrap is a separate switch, tried here with a fixed size.
 */
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "FittingTextField.h"

class tst_FittingTextField : public QObject {
    Q_OBJECT
private slots:
    void chosenSizeAndPlace_data();
    void chosenSizeAndPlace();
    void fittingStopsAtItsBound();
    void drawsOnlyWhiteTextInsideItsRect();
    void wrapsAtAFixedSizeWithinItsMargins_data();
    void wrapsAtAFixedSizeWithinItsMargins();
    void drawsNothingWithoutText_data();
    void drawsNothingWithoutText();
};

// Measured here on its own rather than through the field, so that a wrong font or
// size in the field shows up as a difference.
static QSizeF measure(const QString& text, int size)
{
    // Set in pixels, not points, so that the measure does not vary with the screen's resolution.
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(size);
    return QFontMetricsF(font).size(0, text);
}

// The width gives up 20 for the side margins, the height nothing: a 250x30 frame leaves 230x30 for
// the text.
static bool fits(const QString& text, int size, const QSizeF& frame)
{
    const QSizeF m = measure(text, size);
    return m.width() <= frame.width() - 20 && m.height() <= frame.height();
}

void tst_FittingTextField::chosenSizeAndPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("minFontSize");
    QTest::addColumn<QSizeF>("frame");

    const QString shortText = QStringLiteral("Server started on port 5201");
    const QString longText = QStringLiteral("4 digit port is required to run the server");
    QTest::addRow("fixed 20, fits") << QStringLiteral("OK") << qint64(20) << QSizeF(250, 60);
    // A fixed size is kept even when the text is too big for the frame; it is not shrunk to fit.
    QTest::addRow("fixed 20, overflows the field") << longText << qint64(20) << QSizeF(120, 10);
    QTest::addRow("fitting 250x30, width decides") << shortText << qint64(-1) << QSizeF(250, 30);
    QTest::addRow("fitting 250x30, long text") << longText << qint64(-1) << QSizeF(250, 30);
    QTest::addRow("fitting 250x30, height decides") << QStringLiteral("ab") << qint64(0) << QSizeF(250, 30);
    // 15 less the margins of 20 is -5, so not even size 1 fits, and the check one size further
    // starts from a font size of 0.
    QTest::addRow("fitting, narrower than the margins") << shortText << qint64(-1) << QSizeF(15, 30);
    QTest::addRow("fitting, too low for size 1") << shortText << qint64(-1) << QSizeF(250, 0.5);
}

void tst_FittingTextField::chosenSizeAndPlace()
{
    QFETCH(QString, text);
    QFETCH(qint64, minFontSize);
    QFETCH(QSizeF, frame);

    FittingTextField field;
    field.setText(text);
    field.setMinFontSize(minFontSize);
    const auto layout = field.layoutForFrame(frame);

    QSizeF measured;
    if (minFontSize > 0) {
        QCOMPARE(layout.fontSize, int(minFontSize));
        measured = measure(text, layout.fontSize);
    } else {
        // The largest whole size that fits, measured one size further.
        if (layout.fontSize > 0)
            QVERIFY2(fits(text, layout.fontSize, frame), "drawn size does not fit");
        QVERIFY2(!fits(text, layout.fontSize + 1, frame), "a larger size would have fitted");
        // The rectangle belongs to the first size that failed, not to the one drawn: a text drawn
        // at 17 gets the rectangle measured at 18.
        measured = measure(text, layout.fontSize + 1);
    }
    QCOMPARE(layout.textRect.size(), measured);
    // Centred both ways, also when the text is larger than the frame; the rectangle then starts at
    // a negative coordinate.
    QCOMPARE(layout.textRect.center(), QPointF(frame.width() / 2, frame.height() / 2));
}

void tst_FittingTextField::fittingStopsAtItsBound()
{
    // A field that no text outgrows: the search ends at its upper bound.
    FittingTextField field;
    field.setText(QStringLiteral("x"));
    field.setMinFontSize(0);
    const auto layout = field.layoutForFrame(QSizeF(1e7, 1e7));
    QCOMPARE(layout.fontSize, FittingTextField::maxFittingFontSize);
    // At the bound no larger size was tried, so here the rectangle is that of the drawn size
    // itself, unlike in chosenSizeAndPlace.
    QCOMPARE(layout.textRect.size(), measure(QStringLiteral("x"), FittingTextField::maxFittingFontSize));
}

static QImage render(FittingTextField& field)
{
    QImage image(field.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background that render() paints by default, so a
    // pixel with alpha was drawn by the field itself.
    field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void tst_FittingTextField::drawsOnlyWhiteTextInsideItsRect()
{
    FittingTextField field;
    field.resize(250, 40);
    field.setText(QStringLiteral("Server started"));
    field.setMinFontSize(-1);
    // Rounded outwards and widened by 2 pixels, as smoothed edges and overhanging glyphs may pass
    // the measured rectangle a little.
    const QRect textRect = field.layoutForFrame(QSizeF(field.size())).textRect.toAlignedRect().adjusted(-2, -2, 2, 2);

    const QImage image = render(field);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            QVERIFY2(textRect.contains(x, y), "ink outside the text rectangle: a background or border was drawn");
            // Premultiplied white: every channel equals alpha.
            QVERIFY2(c.red() == 255 && c.green() == 255 && c.blue() == 255, "text is not white");
            ++inked;
        }
    }
    // Without this a blank image would pass, since the loop skips transparent pixels.
    QVERIFY(inked > 50);
}

// The whole ink of a drawn field: the sum of its alpha.
static qint64 ink(const QImage& image)
{
    // Summing alpha rather than counting pixels weighs smoothed edges by their coverage, so the
    // sum hardly changes when the same glyphs move to other positions.
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).alpha();
    return sum;
}

void tst_FittingTextField::wrapsAtAFixedSizeWithinItsMargins_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("words") << QStringLiteral("4 digit port is required to run the server");
    // Has no blank to break at, so wrapping at blanks alone would run past the margin or lose
    // glyphs.
    QTest::addRow("one word longer than a line") << QStringLiteral("/opt/lumetra/tools/mac-native-iperf");
}

// A text wider than the field breaks into lines between its margins, every glyph drawn:
// as much ink as the same text in one line of a field wide enough for it.
void tst_FittingTextField::wrapsAtAFixedSizeWithinItsMargins()
{
    QFETCH(QString, text);
    FittingTextField field;
    field.resize(200, 120);
    field.setText(text);
    field.setMinFontSize(20);
    QVERIFY(!field.layoutForFrame(QSizeF(field.size())).wrapped); // off unless asked for
    field.setWordWrap(true);
    const FittingTextField::TextLayout layout = field.layoutForFrame(QSizeF(field.size()));
    QVERIFY(layout.wrapped);
    QCOMPARE(layout.fontSize, 20);

    const QImage image = render(field);
    QList<int> inkedRows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0) {
                // Margins of 10 on each side of 200 leave columns 10 to 189; one more pixel is
                // allowed on either side for smoothed edges.
                QVERIFY2(x >= 9 && x <= 190, qPrintable(QStringLiteral("ink at x %1").arg(x)));
                if (inkedRows.isEmpty() || inkedRows.last() != y)
                    inkedRows << y;
            }
    // Counts runs of adjoining inked rows, and a gap starts a new one: rows 5, 6, 7, 20, 21 make 2
    // bands. The rows are in ascending order because y is the outer loop.
    int bands = inkedRows.isEmpty() ? 0 : 1;
    for (int i = 1; i < inkedRows.size(); ++i)
        if (inkedRows[i] != inkedRows[i - 1] + 1)
            ++bands;
    QVERIFY2(bands >= 2, qPrintable(QStringLiteral("%1 lines").arg(bands)));

    FittingTextField oneLine;
    // 20 of the 40 extra pixels cover the margins and the rest is slack, so the reference text is
    // not cut off.
    oneLine.resize(int(FittingTextField::textSize(text, 20).width()) + 40, 40);
    oneLine.setText(text);
    oneLine.setMinFontSize(20);
    const qint64 whole = ink(render(oneLine));
    // Allows a difference below 5 percent: with 40000 in one line, the wrapped text may be off by
    // less than 2000. A lost word or line would go beyond that.
    QVERIFY2(std::abs(ink(image) - whole) < whole / 20,
        qPrintable(QStringLiteral("%1 of ink in lines, %2 in one").arg(ink(image)).arg(whole)));
}

void tst_FittingTextField::drawsNothingWithoutText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("minFontSize");
    QTest::addColumn<QSize>("size");
    QTest::addRow("empty text, fitting") << QString() << qint64(-1) << QSize(250, 40);
    // With no text the layout reports size 0 even though a fixed size of 20 is set.
    QTest::addRow("empty text, fixed") << QString() << qint64(20) << QSize(250, 40);
    QTest::addRow("field narrower than 20") << QStringLiteral("5201") << qint64(0) << QSize(15, 40);
}

void tst_FittingTextField::drawsNothingWithoutText()
{
    QFETCH(QString, text);
    QFETCH(qint64, minFontSize);
    QFETCH(QSize, size);

    FittingTextField field;
    field.resize(size);
    field.setText(text);
    field.setMinFontSize(minFontSize);
    QCOMPARE(field.layoutForFrame(QSizeF(size)).fontSize, 0);

    const QImage image = render(field);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
}

QTEST_MAIN(tst_FittingTextField)
#include "tst_FittingTextField.moc"
