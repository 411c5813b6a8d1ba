/*
 * Checks how UserDefaults reads values back: text turned into integers, absent keys, registered
 * defaults beneath the user's own values, and saving to disk. Values are written through
 * LumetraUtils::setUserSetting() and read through the shared UserDefaults object, or through a
 * separate QSettings where the file itself matters. The store is moved to Qt's test location once,
 * before the first case, and emptied before every case, so the cases do not depend on their order.
 */
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "LumetraUtils.h"
#include "UserDefaults.h"

class tst_UserDefaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Must come before a QSettings is created: init() clears the store, and outside the test
        // mode that would be the settings of the user running the test.
        QStandardPaths::setTestModeEnabled(true);
        UserDefaults::standardUserDefaults()->resetForTesting();
    }
    void init()
    {
        // Start each case from an empty store with the shipped defaults registered.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        // The file is cleared first, then the shared object is reset, so no value from the case
        // before remains in either. Registered defaults are gone too: a case that needs them loads
        // them itself, and unreadableDefaultsRegisterNothing() relies on their absence.
        UserDefaults::standardUserDefaults()->resetForTesting();
    }

    void storeLivesInTestLocation()
    {
        // The value comes first and the key second, the reverse of QSettings::setValue().
        LumetraUtils::setUserSetting(QStringLiteral("x"), QStringLiteral("probe"));
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
        QVERIFY2(settings.fileName().contains(QLatin1String(".qttest")), qPrintable(settings.fileName()));
        QVERIFY(settings.fileName().endsWith(QLatin1String("Lumetra/Lumetra.conf")));
    }

    void integerReads_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");
        // Reading takes the longest leading integer and stops at the first character that does not
        // fit: "30abc" gives 30, "12.9" stops at the point and gives 12, and "abc30" has no
        // leading number and gives 0.
        QTest::addRow("digits then letters") << QVariant(QStringLiteral("30abc")) << qint64(30);
        QTest::addRow("leading blanks and sign") << QVariant(QStringLiteral("  -12x")) << qint64(-12);
        QTest::addRow("plus sign") << QVariant(QStringLiteral("+7")) << qint64(7);
        QTest::addRow("letters first") << QVariant(QStringLiteral("abc30")) << qint64(0);
        QTest::addRow("empty text") << QVariant(QString()) << qint64(0);
        QTest::addRow("fraction dropped") << QVariant(QStringLiteral("12.9")) << qint64(12);
        QTest::addRow("integer object") << QVariant(5201) << qint64(5201);
        QTest::addRow("Arabic-Indic digits, as the numeric fields accept them")
            << QVariant(QString::fromUtf8("\u0665\u0662\u0660\u0661")) << qint64(5201);
        // The text is larger than 64 bits can hold, so the largest qint64 is expected rather than
        // a wrapped number or 0.
        QTest::addRow("overflow saturates")
            << QVariant(QStringLiteral("99999999999999999999")) << qint64(9223372036854775807LL);
    }
    void integerReads()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        LumetraUtils::setUserSetting(stored, QStringLiteral("key"));
        QCOMPARE(UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("key")), expected);
    }

    void absentKeyReadsZeroAndNone()
    {
        auto* defaults = UserDefaults::standardUserDefaults();
        // As an integer, an absent key looks the same as a stored 0. Only stringForKey() tells
        // them apart, by returning no value.
        QCOMPARE(defaults->integerForKey(QStringLiteral("clientToServerPort")), 0);
        QVERIFY(!defaults->stringForKey(QStringLiteral("clientToServerPort")).has_value());
        LumetraUtils::setUserSetting(QString(), QStringLiteral("clientToServerPort"));
        // Empty text is a value, distinct from absent.
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerPort")), std::optional<QString>(QString()));
    }

    void registeredDefaultsUnderUserValues()
    {
        auto* defaults = UserDefaults::standardUserDefaults();
        QVERIFY(defaults->registerDefaultsFromFile(LumetraUtils::defaultSettingsResource()));
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerIpAddress")), QStringLiteral("127.0.0.1"));
        QCOMPARE(defaults->integerForKey(QStringLiteral("serverPort")), 5201);
        QCOMPARE(defaults->integerForKey(QStringLiteral("testDuration")), 10);
        // The user's value hides the registered 10 without replacing it in the defaults. It is
        // stored as text and still reads as the integer 20.
        LumetraUtils::setUserSetting(QStringLiteral("20"), QStringLiteral("testDuration"));
        QCOMPARE(defaults->integerForKey(QStringLiteral("testDuration")), 20);
        // The registration domain is not written to disk.
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
        // serverPort read as 5201 above, yet the file must not contain it. If defaults were saved,
        // they would look like the user's own choices from then on.
        QVERIFY(!settings.contains(QStringLiteral("serverPort")));
    }

    void writeIsSavedAtOnce()
    {
        LumetraUtils::setUserSetting(QStringLiteral("10.0.0.9"), QStringLiteral("clientToServerIpAddress"));
        // A second store object reads the file, so the value must be on disk already.
        QSettings settings(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"));
        QCOMPARE(settings.value(QStringLiteral("clientToServerIpAddress")).toString(), QStringLiteral("10.0.0.9"));
    }

    void unreadableDefaultsRegisterNothing()
    {
        auto* defaults = UserDefaults::standardUserDefaults();
        QVERIFY(!defaults->registerDefaultsFromFile(QStringLiteral("/nonexistent/defaults.json")));
        // An invalid QVariant shows that the key has neither a user value nor a registered default
        // after the failed load.
        QVERIFY(!defaults->objectForKey(QStringLiteral("serverPort")).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_UserDefaults)
#include "tst_UserDefaults.moc"
