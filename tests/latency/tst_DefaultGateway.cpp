/*
 * Checks DefaultGateway for loopback destinations, for text that is no numeric address, and for
 * interfaces that have no gateway to report. Each test reads its rows from the _data() function of
 * the same name, and Qt Test runs it once per row. The result structs carry a reason beside the
 * answer, so the tests check the empty field and the text that explains it together.
 */
#include <QtTest>

#include "DefaultGateway.h"

// The routes of a real path with a router are checked in tst_LatencyUnderLoad, inside
// network namespaces; here those of the machine's loopback, which every machine has.

class TestDefaultGateway : public QObject {
    Q_OBJECT

private slots:
    void loopbackIsOnLink_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addRow("IPv4") << QStringLiteral("127.0.0.1");
        QTest::addRow("another IPv4 loopback address") << QStringLiteral("127.0.0.53");
        QTest::addRow("IPv6") << QStringLiteral("::1");
    }

    void loopbackIsOnLink()
    {
        QFETCH(QString, destination);
        const DefaultGateway::Route route = DefaultGateway::toAddress(destination);
        // Only the ::1 row may be skipped; an IPv4 row without an interface goes on and fails at
        // the comparison below.
        if (destination == QLatin1String("::1") && route.interfaceName.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no IPv6 loopback route here: ") + route.reason));
        QCOMPARE(route.interfaceName, QStringLiteral("lo"));
        QVERIFY(route.gateway.isEmpty());
        QVERIFY(route.reason.isEmpty());
    }

    void refusesWhatIsNotAnAddress_data()
    {
        QTest::addColumn<QString>("destination");
        // Never looked up: a name is not an address.
        QTest::addRow("host name") << QStringLiteral("localhost");
        QTest::addRow("empty") << QString();
        QTest::addRow("IPv4 with a port") << QStringLiteral("127.0.0.1:5201");
        // The part before % is well formed, so this row shows that an unusable scope alone gets
        // the whole string refused.
        QTest::addRow("link-local with an unknown interface") << QStringLiteral("fe80::1%no-such-if9");
    }

    void refusesWhatIsNotAnAddress()
    {
        QFETCH(QString, destination);
        const DefaultGateway::Route route = DefaultGateway::toAddress(destination);
        QVERIFY(route.interfaceName.isEmpty());
        QVERIFY2(route.reason.contains(QLatin1String("not a numeric IP address")), qPrintable(route.reason));
    }

    void interfaceWithoutGateway_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("said");
        QTest::addRow("loopback has no default route")
            << QStringLiteral("lo") << QStringLiteral("lo has no default route with a gateway for IPv4");
        QTest::addRow("no such interface") << QStringLiteral("no-such-if9") << QStringLiteral("there is no interface");
    }

    void interfaceWithoutGateway()
    {
        QFETCH(QString, interfaceName);
        QFETCH(QString, said);
        const DefaultGateway::Gateway gateway = DefaultGateway::ofInterface(interfaceName);
        QVERIFY(gateway.address.isEmpty());
        // The row gives only a fragment of the reason; a mismatch prints the full text.
        QVERIFY2(gateway.reason.contains(said), qPrintable(gateway.reason));
    }
};

QTEST_GUILESS_MAIN(TestDefaultGateway)
#include "tst_DefaultGateway.moc"
