/*
 * Pins the exact texts that the value formatters and the date helpers produce, so that a change in
 * rounding, unit size or locale handling shows as a failed comparison. The number checks feed a
 * raw bit or byte count through a formatter chosen by name, then repeat the calls under a C locale
 * whose decimal point is not a dot. The date checks switch Qt's default locale around the calls,
 * because the formatters take only the moment. Both kinds change process-wide state, so they
 * collect the texts first, restore the state and compare last: a failed comparison returns from
 * the test at once.
 */
#include <clocale>
#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "AppSupport.h"
#include "ValueFormat.h"

class tst_ValueFormat : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs numberTexts once for each row here. The operation column holds the formatter's
    // name, which the test maps to a call.
    void numberTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::addRow("bitFormat 94.37184 M") << "bitFormat" << 94371840.0 << "94.37 Mbps";
        QTest::addRow("mbpsFormat 94.37184 M") << "mbpsFormat" << 94371840.0 << "94.37";
        QTest::addRow("kbpsFormat half a million") << "kbpsFormat" << 500000.0 << "500.00 Kbps";
        QTest::addRow("kbpsFormatWithoutString half a million") << "kbpsFormatWithoutString" << 500000.0 << "500.00";
        QTest::addRow("byteFormat 90 MiB") << "byteFormat" << 90.0 * 1048576 << "90.00 MB";
        QTest::addRow("KBFormat 2 KiB") << "KBFormat" << 2048.0 << "2.00 KB";
        QTest::addRow("fraction dropped before scaling, Mbps") << "bitFormat" << 1234.9 << "0.00 Mbps";
        QTest::addRow("fraction dropped before scaling, Kbps") << "kbpsFormat" << 1234.9 << "1.23 Kbps";
        // 999999 / 1000000 is 0.999999, which two decimals round up to 1.00; cutting off instead
        // would give 0.99.
        QTest::addRow("rounded to nearest") << "bitFormat" << 999999.0 << "1.00 Mbps";
        QTest::addRow("1023 bytes in KB") << "KBFormat" << 1023.0 << "1.00 KB";
        QTest::addRow("1023 bytes in MB") << "byteFormat" << 1023.0 << "0.00 MB";
        // 1000000 / 1048576 is 0.9537, hence 0.95 MB. The next row divides 1048576 bits by 1000000
        // and gets 1.05, so the pair fails if the two bases are ever swapped.
        QTest::addRow("bytes are 1024-based") << "byteFormat" << 1000000.0 << "0.95 MB";
        QTest::addRow("bits are 1000-based") << "bitFormat" << 1048576.0 << "1.05 Mbps";
        // Converting NaN to an integer is undefined in C++, so a formatter that drops the fraction
        // that way has to catch NaN before the conversion.
        QTest::addRow("not a number reads 0") << "bitFormat" << std::nan("") << "0.00 Mbps";
    }
    // The last branch takes every name not matched before it, so a misspelled operation in a row
    // is compared against the KB text instead of being reported as unknown.
    void numberTexts()
    {
        QFETCH(QString, operation);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QString text;
        if (operation == QLatin1String("bitFormat"))
            text = ValueFormat::bitFormat(value);
        else if (operation == QLatin1String("mbpsFormat"))
            text = ValueFormat::mbpsFormat(value);
        else if (operation == QLatin1String("kbpsFormat"))
            text = ValueFormat::kbpsFormat(value);
        else if (operation == QLatin1String("kbpsFormatWithoutString"))
            text = ValueFormat::kbpsFormatWithoutString(value);
        else if (operation == QLatin1String("byteFormat"))
            text = ValueFormat::byteFormat(value);
        else
            text = ValueFormat::KBFormat(value);
        QCOMPARE(text, expected);
    }

    void floatFieldIsFormattedByItsIntegerPart()
    {
        // Callers pass a record's 32-bit float; 94371840 is exact in a float.
        const float rate = 94371840.0f;
        QCOMPARE(ValueFormat::bitFormat(rate), QStringLiteral("94.37 Mbps"));
    }

    void numberTextsIgnoreTheLocalesDecimalPoint()
    {
        // ps_AF writes the Arabic decimal separator U+066B, two bytes in UTF-8. It is
        // built here from the C library's locale sources (no network needed) into a
        // folder of the test's own, which LOCPATH points the C library at.
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        if (localedef.isEmpty() || !QFile::exists(QStringLiteral("/usr/share/i18n/locales/ps_AF")))
            QSKIP("localedef or the ps_AF locale source is missing");
        QTemporaryDir locales;
        QVERIFY(locales.isValid());
        QProcess build;
        build.start(localedef,
            { QStringLiteral("-i"), QStringLiteral("ps_AF"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                QDir(locales.path()).filePath(QStringLiteral("ps_AF.UTF-8")) });
        // This checks that localedef ended in time, not its exit code. Whether the locale is
        // usable is decided by setlocale below, and localedef's error output becomes the message
        // if it is not. Nothing process-wide has changed yet, so returning here leaves nothing to
        // restore.
        QVERIFY(build.waitForFinished(60000));
        const QByteArray savedLocPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        // The string setlocale returns may be overwritten by the next setlocale call, so it is
        // copied into a std::string before the switch. LOCPATH has to be set by then, since the C
        // library looks there when it loads the locale.
        const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
        const bool switched = std::setlocale(LC_ALL, "ps_AF.UTF-8") != nullptr;
        // What the C library's formatting writes in this locale: the fault the texts avoid.
        const QByteArray decimalPoint = std::localeconv()->decimal_point;
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.2f", 94.37);
        const QStringList texts = { ValueFormat::bitFormat(94371840.0), ValueFormat::mbpsFormat(94371840.0),
            ValueFormat::kbpsFormat(500000.0), ValueFormat::kbpsFormatWithoutString(1234.9),
            ValueFormat::byteFormat(90.0 * 1048576), ValueFormat::KBFormat(1023.0) };
        std::setlocale(LC_ALL, savedLocale.c_str());
        // A null array from qgetenv means the variable was not set, so it is removed again rather
        // than left behind as an empty one.
        if (savedLocPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", savedLocPath);

        QVERIFY2(switched, qPrintable(QString::fromLocal8Bit(build.readAllStandardError())));
        QCOMPARE(decimalPoint, QByteArray("\xd9\xab"));
        // The expected bytes are split into two literals because a hex escape takes in every hex
        // digit that follows: written in one piece, the 3 and 7 would become part of the escape.
        QCOMPARE(QByteArray(printed),
            QByteArray("94\xd9\xab"
                       "37"));
        QCOMPARE(texts,
            QStringList({ QStringLiteral("94.37 Mbps"), QStringLiteral("94.37"), QStringLiteral("500.00 Kbps"),
                QStringLiteral("1.23"), QStringLiteral("90.00 MB"), QStringLiteral("1.00 KB") }));
    }

    // The dates follow the user's locale: its order of day and month, its separators and
    // its clock, the short one without the year and the full one to the second.
    void localeDates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("fullText");
        // Day 18 cannot be read as a month, so a swapped order shows at once. The second moment
        // has a one-digit day and month and the hour 0, which brings out leading zeros and the 12
        // AM of a 12-hour clock.
        const QDateTime evening(QDate(2026, 12, 18), QTime(20, 1, 2));
        const QDateTime night(QDate(2016, 2, 3), QTime(0, 5, 9));
        QTest::addRow("en_US: month first, 12-hour clock") << "en_US" << evening << "12/18 8:01 PM"
                                                           << "12/18/26 8:01:02 PM";
        QTest::addRow("en_US: no leading zeros") << "en_US" << night << "2/3 12:05 AM"
                                                 << "2/3/16 12:05:09 AM";
        QTest::addRow("en_GB: day first") << "en_GB" << night << "03/02 00:05"
                                          << "03/02/2016 00:05:09";
        QTest::addRow("de_DE: its own separator") << "de_DE" << evening << "18.12 20:01"
                                                  << "18.12.26 20:01:02";
        QTest::addRow("sv_SE: the year first, taken out with its separator") << "sv_SE" << evening << "12-18 20:01"
                                                                             << "2026-12-18 20:01:02";
        QTest::addRow("ja_JP: the unit after the seconds stays, the time zone goes")
            << "ja_JP" << evening << "12/18 20:01" << QStringLiteral("2026/12/18 20\u664201\u520602\u79D2");
    }
    void localeDates()
    {
        QFETCH(QString, locale);
        QFETCH(QDateTime, moment);
        QFETCH(QString, shortText);
        QFETCH(QString, fullText);
        // A default-constructed QLocale is a copy of the current default, kept here so that it can
        // be put back before the comparisons.
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const QString shortShown = ValueFormat::shortDateTime(moment);
        const QString fullShown = ValueFormat::dateTime(moment);
        // The same moment given in UTC reads the same: both show local time.
        const QString fromUtc = ValueFormat::dateTime(moment.toUTC());
        QLocale::setDefault(saved);
        QCOMPARE(shortShown, shortText);
        QCOMPARE(fullShown, fullText);
        QCOMPARE(fromUtc, fullText);
    }

    void currentDatePattern()
    {
        // Unlike the locale dates, this pattern is fixed and must survive a round trip from text
        // to moment. Day 3 and month 2 are both valid months, so a swapped order would still
        // parse, but as 2 March, and fail the comparison.
        const QDateTime moment(QDate(2016, 2, 3), QTime(0, 5, 9));
        QCOMPARE(AppSupport::getCurrentDate(moment), QStringLiteral("03/02/2016 00:05:09"));
        QVERIFY(QDateTime::fromString(AppSupport::getCurrentDate(), QStringLiteral("dd/MM/yyyy HH:mm:ss")).isValid());
        QCOMPARE(AppSupport::dateOfCurrentDate(QStringLiteral("03/02/2016 00:05:09")), moment);
        QVERIFY(!AppSupport::dateOfCurrentDate(QStringLiteral("2016-02-03 00:05:09")).isValid());
    }
};

// The guiless main creates a QCoreApplication, which is enough because nothing here opens a
// window.
QTEST_GUILESS_MAIN(tst_ValueFormat)
#include "tst_ValueFormat.moc"
