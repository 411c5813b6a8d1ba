/*
 * Checks which texts DigitsValidator lets through, first by direct calls on a table of texts and
 * then as the validator of a live QLineEdit. The rule under test is that a text passes when it is
 * empty or made up of decimal digits of whatever script, and is otherwise refused whole, with no
 * half-accepted state in between.
 */
#include <QLineEdit>
#include <QTest>

#include "DigitsValidator.h"

class tst_DigitsValidator : public QObject {
    Q_OBJECT
private slots:
    void acceptsOnlyDecimalDigits_data();
    void acceptsOnlyDecimalDigits();
    void refusedEditLeavesFieldUnchanged();
};

void tst_DigitsValidator::acceptsOnlyDecimalDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    // Has to pass, or the user could not empty the field to type a new number.
    QTest::addRow("empty text") << QString() << true;
    QTest::addRow("zero") << QStringLiteral("0") << true;
    QTest::addRow("port 5201") << QStringLiteral("5201") << true;
    QTest::addRow("two Arabic-Indic digits") << QStringLiteral("\u0665\u0662") << true;
    QTest::addRow("Arabic-Indic 345") << QStringLiteral("\u0663\u0664\u0665") << true;
    QTest::addRow("Devanagari digits") << QStringLiteral("\u0966\u096F") << true;
    QTest::addRow("fullwidth digits") << QStringLiteral("\uFF18\uFF10\uFF18\uFF10") << true;
    QTest::addRow("mixed scripts of digits") << QStringLiteral("5\u0662\uFF11") << true;
    // Mathematical bold digits lie outside the BMP: each is a surrogate pair.
    QTest::addRow("digits outside the BMP") << QString::fromUcs4(U"\U0001D7CF\U0001D7D0") << true;

    QTest::addRow("letter inside") << QStringLiteral("52a1") << false;
    QTest::addRow("trailing letter") << QStringLiteral("8080x") << false;
    QTest::addRow("minus sign") << QStringLiteral("-1") << false;
    QTest::addRow("plus sign") << QStringLiteral("+1") << false;
    QTest::addRow("decimal point") << QStringLiteral("1.5") << false;
    QTest::addRow("decimal comma") << QStringLiteral("1,5") << false;
    QTest::addRow("blank inside") << QStringLiteral("1 000") << false;
    QTest::addRow("only a blank") << QStringLiteral(" ") << false;
    QTest::addRow("tab") << QStringLiteral("\t") << false;
    QTest::addRow("no-break space") << QStringLiteral("1\u00A0000") << false;
    // A digit to the eye, but Unicode files it under other numbers, not decimal digits; the Roman
    // numeral below is a letter number.
    QTest::addRow("superscript two (a number, not a decimal digit)") << QStringLiteral("\u00B2") << false;
    QTest::addRow("Roman numeral") << QStringLiteral("\u2167") << false;
    // 0xD835 is the first half of the pairs in the accepted row outside the BMP (U+1D7CF is D835
    // DFCF). Without its second half it stands for no character.
    QTest::addRow("lone high surrogate") << QString(QChar(0xD835)) << false;
    QTest::addRow("hex digits") << QStringLiteral("ff") << false;
}

void tst_DigitsValidator::acceptsOnlyDecimalDigits()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    DigitsValidator formatter;
    // Both start non-null, so the null checks below prove that the call resets them, for accepted
    // and refused texts alike.
    QString replacement = QStringLiteral("stale");
    QString error = QStringLiteral("stale");
    QCOMPARE(formatter.isPartialStringValid(text, &replacement, &error), accepted);
    QVERIFY(replacement.isNull());
    QVERIFY(error.isNull());
    // Both output pointers are optional; the verdict must not depend on them.
    QCOMPARE(formatter.isPartialStringValid(text, nullptr, nullptr), accepted);

    int pos = int(text.size());
    // Intermediate is not expected for a single row: QLineEdit lets an Intermediate text stand, so
    // a refusal has to be Invalid to keep the edit out.
    QCOMPARE(formatter.validate(text, pos), accepted ? QValidator::Acceptable : QValidator::Invalid);
}

void tst_DigitsValidator::refusedEditLeavesFieldUnchanged()
{
    QLineEdit field;
    DigitsValidator formatter;
    field.setValidator(&formatter);
    field.show();
    field.setFocus();

    // Pasting a text with a letter is refused whole.
    field.insert(QStringLiteral("5201"));
    QCOMPARE(field.text(), QStringLiteral("5201"));
    field.selectAll();
    // insert() would replace the selected 5201; as the result is refused, the old text has to come
    // back rather than be lost with the selection.
    field.insert(QStringLiteral("8080x"));
    QCOMPARE(field.text(), QStringLiteral("5201"));

    // Typed keys: digits go in, the rest is dropped without a trace.
    field.clear();
    // The keys are judged one by one: a, the minus and the blank are dropped, which leaves 5, 2, 0
    // and 1.
    QTest::keyClicks(&field, QStringLiteral("5a2-0 1"));
    QCOMPARE(field.text(), QStringLiteral("5201"));
    QVERIFY(field.hasAcceptableInput());

    // The field can be emptied.
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCOMPARE(field.text(), QString());
}

QTEST_MAIN(tst_DigitsValidator)
#include "tst_DigitsValidator.moc"
