/*
 * Checks how settings are stored, read back, defaulted and rescued from a damaged file, against a
 * real INI file in Qt's test location. The cases share the SettingsStore singleton and that one
 * file, so each starts by clearing the file and resetting the singleton. Values go in through
 * AppSupport::setUserSetting or as raw bytes, and are read back through the store or a separate
 * QSettings object. A reset in mid-case stands for a new start of the application: the next read
 * opens the file afresh.
 */
#include <limits>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "AppSupport.h"
#include "SettingsStore.h"
#include "TextNumbers.h"

class tst_SettingsStore : public QObject {
    Q_OBJECT

    /// The INI text followed by a long value, so that the file has exactly this size.
    static QByteArray padded(const QByteArray& ini, qint64 size)
    {
        // The INI text has to end in a newline, or the padding would run into its last value. With
        // 26 bytes of INI text and a size of 50000000, the text is 34 bytes long here, 49999965
        // letters follow and the newline makes up the last byte.
        QByteArray text = ini + "padding=";
        text += QByteArray(size - text.size() - 1, 'x');
        return text + '\n';
    }

private slots:
    void initTestCase()
    {
        // Test mode has to be on before anything opens a QSettings object, as Qt takes the user
        // path from QStandardPaths. Otherwise the clear() in init() would wipe the real settings
        // of whoever runs the tests.
        QStandardPaths::setTestModeEnabled(true);
        SettingsStore::shared()->resetForTesting();
    }
    void init()
    {
        // Start each case from an empty store with the shipped defaults registered.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        // Clearing the file is not enough, because the singleton outlives each case.
        // unreadableDefaultsRegisterNothing, for one, expects serverPort to be absent although
        // earlier cases registered it. Cases that need the shipped values register them
        // themselves.
        SettingsStore::shared()->resetForTesting();
    }

    void storeLivesInTestLocation()
    {
        AppSupport::setUserSetting(QStringLiteral("x"), QStringLiteral("probe"));
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
        // The .qttest folder in the path shows that test mode took effect.
        QVERIFY2(settings.fileName().contains(QLatin1String(".qttest")), qPrintable(settings.fileName()));
        QVERIFY(settings.fileName().endsWith(QLatin1String("Lumetra/Lumetra.conf")));
    }

    void integerReads_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::addRow("digits then letters") << QVariant(QStringLiteral("30abc")) << qint64(30);
        QTest::addRow("leading blanks and sign") << QVariant(QStringLiteral("  -12x")) << qint64(-12);
        QTest::addRow("plus sign") << QVariant(QStringLiteral("+7")) << qint64(7);
        QTest::addRow("letters first") << QVariant(QStringLiteral("abc30")) << qint64(0);
        QTest::addRow("empty text") << QVariant(QString()) << qint64(0);
        QTest::addRow("fraction dropped") << QVariant(QStringLiteral("12.9")) << qint64(12);
        QTest::addRow("integer object") << QVariant(5201) << qint64(5201);
        QTest::addRow("Arabic-Indic digits, as the numeric fields accept them")
            << QVariant(QString::fromUtf8("\u0665\u0662\u0660\u0661")) << qint64(5201);
        QTest::addRow("overflow saturates")
            << QVariant(QStringLiteral("99999999999999999999")) << qint64(9223372036854775807LL);
        QTest::addRow("overflow below zero saturates")
            << QVariant(QStringLiteral("-99999999999999999999")) << std::numeric_limits<qint64>::min();
        // MATHEMATICAL BOLD DIGITs (U+1D7CE..): surrogate pairs in UTF-16.
        QTest::addRow("digits outside the Basic Multilingual Plane")
            << QVariant(QStringLiteral("\U0001D7D3\U0001D7D0\U0001D7CE\U0001D7CF")) << qint64(5201);
        // \U takes exactly eight hex digits, so the 0 after 0001D7D0 is a plain ASCII zero: the
        // text is 5, bold 2, 0, bold 1.
        QTest::addRow("such digits mixed with ASCII ones")
            << QVariant(QStringLiteral("5\U0001D7D00\U0001D7CF")) << qint64(5201);
        QTest::addRow("such digits, then letters") << QVariant(QStringLiteral("\U0001D7D1\U0001D7CEs")) << qint64(30);
        QTest::addRow("such digits after a sign") << QVariant(QStringLiteral("-\U0001D7D5")) << qint64(-7);
        QTest::addRow("a non-digit outside the plane ends the number")
            << QVariant(QStringLiteral("12\U0001F600")) << qint64(12);
        // 0xD835 is the first half of the bold digits used above. Without its second half it must
        // stop the reading at once, not be skipped, so the result is 0 and not 12.
        QTest::addRow("a lone high surrogate is no digit")
            << QVariant(QString(QChar(0xD835)) + QStringLiteral("12")) << qint64(0);
        // 0xDFD3 is the second half of U+1D7D3, the bold five. Alone it must not count as a digit:
        // the result is 12, neither 1254 nor 124.
        QTest::addRow("a lone low surrogate ends the number")
            << QVariant(QStringLiteral("12") + QChar(0xDFD3) + QStringLiteral("4")) << qint64(12);
    }
    void integerReads()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        // The value comes first and the key second, the reverse of what QSettings::setValue takes.
        AppSupport::setUserSetting(stored, QStringLiteral("key"));
        QCOMPARE(SettingsStore::shared()->integerForKey(QStringLiteral("key")), expected);
    }

    void overflowIsReported_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("overflowed");
        QTest::addRow("largest") << QStringLiteral("9223372036854775807") << false;
        QTest::addRow("one above the largest") << QStringLiteral("9223372036854775808") << true;
        QTest::addRow("smallest") << QStringLiteral("-9223372036854775808") << false;
        QTest::addRow("one below the smallest") << QStringLiteral("-9223372036854775809") << true;
        QTest::addRow("20 digits") << QStringLiteral("99999999999999999999") << true;
        QTest::addRow("20 digits outside the plane") << QStringLiteral("\U0001D7D7").repeated(20) << true;
        // Overflow depends on the value, not on the count of digits: this text is longer than the
        // largest qint64 but is only 42.
        QTest::addRow("leading zeros") << QStringLiteral("000000000000000000000000042") << false;
        QTest::addRow("no digits") << QStringLiteral("x") << false;
    }
    void overflowIsReported()
    {
        QFETCH(QString, text);
        QFETCH(bool, overflowed);
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails in the rows without overflow too.
        bool reported = !overflowed;
        TextNumbers::leadingInteger(text, &reported);
        QCOMPARE(reported, overflowed);
    }

    void absentKeyReadsZeroAndNone()
    {
        auto* defaults = SettingsStore::shared();
        // An absent key gives the same 0 as text without leading digits; only the empty optional
        // from stringForKey tells the two apart.
        QCOMPARE(defaults->integerForKey(QStringLiteral("clientToServerPort")), 0);
        QVERIFY(!defaults->stringForKey(QStringLiteral("clientToServerPort")).has_value());
        AppSupport::setUserSetting(QString(), QStringLiteral("clientToServerPort"));
        // Empty text is a value, distinct from absent.
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerPort")), std::optional<QString>(QString()));
    }

    void registeredDefaultsUnderUserValues()
    {
        auto* defaults = SettingsStore::shared();
        QVERIFY(defaults->registerDefaultsFromFile(AppSupport::defaultSettingsResource()));
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerIpAddress")), QStringLiteral("127.0.0.1"));
        QCOMPARE(defaults->integerForKey(QStringLiteral("serverPort")), 5201);
        QCOMPARE(defaults->integerForKey(QStringLiteral("testDuration")), 10);
        AppSupport::setUserSetting(QStringLiteral("20"), QStringLiteral("testDuration"));
        QCOMPARE(defaults->integerForKey(QStringLiteral("testDuration")), 20);
        // The registration domain is not written to disk.
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
        // serverPort read as 5201 above, so that value came from the registered defaults alone.
        // Were defaults saved, they would look like the user's own choices and hide later changes
        // to the shipped ones.
        QVERIFY(!settings.contains(QStringLiteral("serverPort")));
    }

    void writeIsSavedAtOnce()
    {
        AppSupport::setUserSetting(QStringLiteral("10.0.0.9"), QStringLiteral("clientToServerIpAddress"));
        // A second store object reads the file, so the value must be on disk already.
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
        QCOMPARE(settings.value(QStringLiteral("clientToServerIpAddress")).toString(), QStringLiteral("10.0.0.9"));
    }

    void damagedFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("damaged");
        const QByteArray ours = "[General]\ntestDuration=20\n";
        const qint64 limit = SettingsStore::maximumStoreFileSize;
        QTest::addRow("Lumetra's own") << ours << false;
        QTest::addRow("UTF-8 letters") << ours + QByteArray("computerName=Zo\xc3\xab's M\xc3\xa1quina\n") << false;
        QTest::addRow("exactly the size limit") << padded(ours, limit) << false;
        // The explicit length of 8 is needed because the conversion from a plain literal would
        // stop at the first NUL.
        QTest::addRow("NUL bytes") << ours + QByteArray("junk\0\0\0\n", 8) << true;
        QTest::addRow("not UTF-8") << ours + QByteArray("\xff\xfe\x80garbage\n") << true;
        // 0xC3 opens a two-byte sequence whose second byte never comes.
        QTest::addRow("a truncated UTF-8 sequence at the end") << ours + QByteArray("\xc3") << true;
        // With the row of exactly the limit, this pins the bound as inclusive: a file of that size
        // is still read.
        QTest::addRow("one byte over the size limit") << padded(ours, limit + 1) << true;
        QTest::addRow("50 MB") << padded(ours, 50 * 1000 * 1000) << true;
    }
    void damagedFileIsMovedAside()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, damaged);
        const QString path = SettingsStore::storeFilePath();
        QCOMPARE(path,
            QSettings(
                QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
                .fileName());
        // init() clears the settings but leaves files moved aside by earlier rows, which would
        // upset the count of moved files below.
        QDir folder = QFileInfo(path).absoluteDir();
        for (const QString& old : folder.entryList({ QStringLiteral("Lumetra.conf.damaged-*") }, QDir::Files))
            QVERIFY(folder.remove(old));
        {
            // The inner block closes the file, and so flushes it, before the store opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(contents), qint64(contents.size()));
        }
        auto* defaults = SettingsStore::shared();
        defaults->resetForTesting();
        QVERIFY(defaults->registerDefaultsFromFile(AppSupport::defaultSettingsResource()));

        // The first read opens the store.
        const qint64 duration = defaults->integerForKey(QStringLiteral("testDuration"));
        // Listed only after the read above, since opening the store is what moves a damaged file.
        const QStringList moved = folder.entryList({ QStringLiteral("Lumetra.conf.damaged-*") }, QDir::Files);
        const std::optional<QString> notice = defaults->takeDamagedStoreNotice();
        if (!damaged) {
            // 20 can only come from the file, as the shipped default is 10.
            QCOMPARE(duration, qint64(20));
            QVERIFY(moved.isEmpty());
            QVERIFY(!notice);
            QVERIFY(QFile::exists(path));
            return;
        }
        // The file is given up as a whole: its valid testDuration=20 line is not salvaged, even
        // where the damage comes after it.
        QCOMPARE(duration, qint64(10)); // the shipped default
        QVERIFY(!QFile::exists(path));
        QCOMPARE(moved.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Lumetra\\.conf\\.damaged-\\d{4}-\\d{2}-\\d{2}-\\d{6}$"))
                     .match(moved.first())
                     .hasMatch(),
            qPrintable(moved.first()));
        QFile kept(folder.filePath(moved.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == contents); // moved, not rewritten
        // The user is told once, with the file's new name.
        QVERIFY(notice);
        QVERIFY2(notice->contains(folder.filePath(moved.first())), qPrintable(*notice));
        QVERIFY(!defaults->takeDamagedStoreNotice());
        // A new file takes the next setting.
        AppSupport::setUserSetting(QStringLiteral("25"), QStringLiteral("testDuration"));
        QVERIFY(QFileInfo(path).size() < 1000);
        // Reopening shows that the replacement file passes the damage check: 25 is read from it
        // and no new notice appears.
        defaults->resetForTesting();
        QCOMPARE(defaults->integerForKey(QStringLiteral("testDuration")), qint64(25));
        QVERIFY(!defaults->takeDamagedStoreNotice());
    }

    void unreadableDefaultsRegisterNothing()
    {
        auto* defaults = SettingsStore::shared();
        QVERIFY(!defaults->registerDefaultsFromFile(QStringLiteral("/nonexistent/defaults.json")));
        // Asks for the object because integerForKey would give 0 for an absent key as well as for
        // a stored zero.
        QVERIFY(!defaults->objectForKey(QStringLiteral("serverPort")).isValid());
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_SettingsStore.moc"
