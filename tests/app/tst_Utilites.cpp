/*
 * Checks the texts that Utilites makes from rates and sizes, and the date text of LumetraUtils. A
 * table row names a formatting function, and numberTexts() picks the function by that name and
 * compares the whole text, unit included. Bit rates are scaled by powers of 1000 and byte counts
 * by powers of 1024.
 */
#include <QTest>
#include <QTimeZone>

#include "LumetraUtils.h"
#include "Utilites.h"

class tst_Utilites : public QObject {
    Q_OBJECT
private slots:
    void numberTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // 94371840 / 1000000 = 94.37184, shown as 94.37. The same number is 90 × 1048576, so
        // byteFormat shows it as 90.00 MB.
        QTest::addRow("bitFormat 94.37184 M") << "bitFormat" << 94371840.0 << "94.37 Mbps";
        QTest::addRow("mbpsFormat 94.37184 M") << "mbpsFormat" << 94371840.0 << "94.37";
        QTest::addRow("kbpsFormat half a million") << "kbpsFormat" << 500000.0 << "500.00 Kbps";
        QTest::addRow("kbpsFormatWithoutString half a million") << "kbpsFormatWithoutString" << 500000.0 << "500.00";
        QTest::addRow("byteFormat 90 MiB") << "byteFormat" << 90.0 * 1048576 << "90.00 MB";
        QTest::addRow("KBFormat 2 KiB") << "KBFormat" << 2048.0 << "2.00 KB";
        QTest::addRow("fraction dropped before scaling, Mbps") << "bitFormat" << 1234.9 << "0.00 Mbps";
        // 1234.9 becomes 1234 first, then 1234 / 1000 = 1.234, shown as 1.23.
        QTest::addRow("fraction dropped before scaling, Kbps") << "kbpsFormat" << 1234.9 << "1.23 Kbps";
        QTest::addRow("rounded to nearest") << "bitFormat" << 999999.0 << "1.00 Mbps";
        // 1023 / 1024 = 0.999, which rounds up to 1.00 at two decimals.
        QTest::addRow("1023 bytes in KB") << "KBFormat" << 1023.0 << "1.00 KB";
        QTest::addRow("1023 bytes in MB") << "byteFormat" << 1023.0 << "0.00 MB";
        QTest::addRow("bytes are 1024-based") << "byteFormat" << 1000000.0 << "0.95 MB";
        QTest::addRow("bits are 1000-based") << "bitFormat" << 1048576.0 << "1.05 Mbps";
        // Converting NaN to an integer is undefined in C++, so the 0 expected here cannot be left
        // to a plain cast.
        QTest::addRow("not a number reads 0") << "bitFormat" << std::nan("") << "0.00 Mbps";
    }
    void numberTexts()
    {
        QFETCH(QString, operation);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QString text;
        // A new operation needs a branch of its own, because a name not listed falls through to
        // KBFormat.
        if (operation == QLatin1String("bitFormat"))
            text = Utilites::bitFormat(value);
        else if (operation == QLatin1String("mbpsFormat"))
            text = Utilites::mbpsFormat(value);
        else if (operation == QLatin1String("kbpsFormat"))
            text = Utilites::kbpsFormat(value);
        else if (operation == QLatin1String("kbpsFormatWithoutString"))
            text = Utilites::kbpsFormatWithoutString(value);
        else if (operation == QLatin1String("byteFormat"))
            text = Utilites::byteFormat(value);
        else
            text = Utilites::KBFormat(value);
        QCOMPARE(text, expected);
    }

    void floatFieldIsFormattedByItsIntegerPart()
    {
        // Callers pass a record's 32-bit float; 94371840 is exact in a float.
        const float rate = 94371840.0f;
        QCOMPARE(Utilites::bitFormat(rate), QStringLiteral("94.37 Mbps"));
    }

    void currentDatePattern()
    {
        // Day 3 and month 2 show which comes first, the single digits show the padding with zeros,
        // and hour 0 shows the 24-hour clock.
        const QDateTime moment(QDate(2016, 2, 3), QTime(0, 5, 9));
        QCOMPARE(LumetraUtils::getCurrentDate(moment), QStringLiteral("03/02/2016 00:05:09"));
        // Without an argument the text depends on the clock, so only its shape is checked, by
        // parsing it back.
        QVERIFY(QDateTime::fromString(LumetraUtils::getCurrentDate(), QStringLiteral("dd/MM/yyyy HH:mm:ss")).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_Utilites)
#include "tst_Utilites.moc"
