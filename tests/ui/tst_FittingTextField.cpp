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
    void drawsNothingWithoutText_data();
    void drawsNothingWithoutText();
};

// Measured here on its own rather than through the field, so that a wrong font or
// size in the field shows up as a difference.
static QSizeF measure(const QString& text, int size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(size);
    return QFontMetricsF(font).size(0, text);
}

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
    QTest::addRow("fixed 20, overflows the field") << longText << qint64(20) << QSizeF(120, 10);
    QTest::addRow("fitting 250x30, width decides") << shortText << qint64(-1) << QSizeF(250, 30);
    QTest::addRow("fitting 250x30, long text") << longText << qint64(-1) << QSizeF(250, 30);
    QTest::addRow("fitting 250x30, height decides") << QStringLiteral("ab") << qint64(0) << QSizeF(250, 30);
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
        measured = measure(text, layout.fontSize + 1);
    }
    QCOMPARE(layout.textRect.size(), measured);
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
    QCOMPARE(layout.textRect.size(), measure(QStringLiteral("x"), FittingTextField::maxFittingFontSize));
}

static QImage render(FittingTextField& field)
{
    QImage image(field.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void tst_FittingTextField::drawsOnlyWhiteTextInsideItsRect()
{
    FittingTextField field;
    field.resize(250, 40);
    field.setText(QStringLiteral("Server started"));
    field.setMinFontSize(-1);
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
    QVERIFY(inked > 50);
}

void tst_FittingTextField::drawsNothingWithoutText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("minFontSize");
    QTest::addColumn<QSize>("size");
    QTest::addRow("empty text, fitting") << QString() << qint64(-1) << QSize(250, 40);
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
