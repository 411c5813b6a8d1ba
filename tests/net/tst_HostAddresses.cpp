/*
 * Checks which texts HostAddresses accepts as an IPv4 address, which address it picks from a list,
 * and that getSystemIP keeps its first answer in the optional the caller passes. These tests work
 * on fixed data. The last test compares the live results with what the ip command prints, so it
 * needs iproute2 on the machine.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "HostAddresses.h"

namespace {

/// Every address of the machine in iproute2's order (interfaces by index, then their
/// addresses), read with "ip -j addr": a source that shares no code with HostAddresses.
QStringList addressesFromIpCommand(QStringList* ipv4 = nullptr)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), { QStringLiteral("-j"), QStringLiteral("addr") });
    if (!ip.waitForFinished(10000) || ip.exitCode() != 0)
        return {};
    QStringList all;
    for (const QJsonValue& link : QJsonDocument::fromJson(ip.readAllStandardOutput()).array()) {
        for (const QJsonValue& address : link[QLatin1String("addr_info")].toArray()) {
            const QString local = address[QLatin1String("local")].toString();
            all << local;
            // The optional second list receives the IPv4 addresses alone, in the same order as
            // they are printed.
            if (ipv4 && address[QLatin1String("family")].toString() == QLatin1String("inet"))
                *ipv4 << local;
        }
    }
    return all;
}

}

class TestMacAddress : public QObject {
    Q_OBJECT

private slots:
    void isIp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");

        QTest::addRow("dotted quad") << QStringLiteral("192.168.1.10") << true;
        QTest::addRow("all zero") << QStringLiteral("0.0.0.0") << true;
        QTest::addRow("loopback") << QStringLiteral("127.0.0.1") << true;
        // All 32 bits set is also what inet_addr returns for an error, so this row fails if
        // validity is judged by that value.
        QTest::addRow("broadcast") << QStringLiteral("255.255.255.255") << true;
        QTest::addRow("last part 256") << QStringLiteral("192.168.1.256") << false;
        QTest::addRow("first part 300") << QStringLiteral("300.1.1.1") << false;
        // Too large even for 64 bits: an overflowing conversion must not wrap round to an
        // acceptable part.
        QTest::addRow("huge first part") << QStringLiteral("99999999999999999999.1.1.1") << false;
        QTest::addRow("host name") << QStringLiteral("server.local") << false;
        QTest::addRow("IPv6 loopback") << QStringLiteral("::1") << false;
        QTest::addRow("empty") << QString() << false;
        // In inet_aton's short form the last part fills the remaining bytes, so this is 10.0.0.1.
        QTest::addRow("short form") << QStringLiteral("10.1") << true;
        QTest::addRow("single large number") << QStringLiteral("167772161") << false; // read as one decimal part
        QTest::addRow("hexadecimal part") << QStringLiteral("0x7f.1") << true;
        // The hexadecimal form of a whole address is accepted, unlike the decimal one: C0 A8 01 0A
        // is 192.168.1.10.
        QTest::addRow("hexadecimal whole") << QStringLiteral("0xC0A8010A") << true;
        // The decimal reading of "0x1ff" stops at "x": only the hexadecimal limit applies.
        QTest::addRow("hexadecimal part over 255") << QStringLiteral("1.0x1ff.1.1") << false;
        QTest::addRow("negative part") << QStringLiteral("-1.2.3.4") << false;
        QTest::addRow("five parts") << QStringLiteral("1.2.3.4.5") << false;
        QTest::addRow("trailing dot") << QStringLiteral("1.2.3.4.") << false;
        QTest::addRow("leading blank") << QStringLiteral(" 1.2.3.4") << false;
        // inet_aton stops at white space; the whole text has to be the address.
        QTest::addRow("trailing text after blank") << QStringLiteral("1.2.3.4 ; rm -rf ~") << false;
        QTest::addRow("trailing newline") << QStringLiteral("1.2.3.4\n") << false;
        // The explicit length of 9 keeps the NUL and the x in the string. A C function would stop
        // at the NUL and see a valid address.
        QTest::addRow("embedded NUL") << QString::fromLatin1("1.2.3.4\0x", 9) << false;
        // QChar::isDigit accepts these digits, so a check built on it alone would let them
        // through.
        QTest::addRow("non-ASCII digits") << QStringLiteral("١.٢.٣.٤") << false;
    }

    void isIp()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(HostAddresses::isIp(text), expected);
    }

    void systemIPFromAddresses_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");

        QTest::addRow("loopback, IPv6, then IPv4") << QStringList { QStringLiteral("127.0.0.1"),
            QStringLiteral("fe80::1c2b:3d4e:5f60:7182"), QStringLiteral("192.168.1.20") }
                                                   << QStringLiteral("192.168.1.20");
        // The order of the list decides: both IPv4 addresses would do, and the earlier one is
        // taken.
        QTest::addRow("first fitting address wins") << QStringList { QStringLiteral("::1"), QStringLiteral("10.0.0.5"),
            QStringLiteral("192.168.1.20") } << QStringLiteral("10.0.0.5");
        QTest::addRow("only loopback") << QStringList { QStringLiteral("127.0.0.1"), QStringLiteral("::1") }
                                       << QStringLiteral("IPv4 address not available");
        // No addresses at all give an empty string, whereas a list without a fitting one gives the
        // not-available text. Callers can tell the two apart.
        QTest::addRow("empty list") << QStringList {} << QString();
    }

    void systemIPFromAddresses()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        QCOMPARE(HostAddresses::systemIPFromAddresses(addresses), expected);
    }

    void getSystemIPIsComputedOnce()
    {
        std::optional<QString> ipAddress;
        QStringList addresses { QStringLiteral("127.0.0.1") };
        int calls = 0;
        // Captures by reference, so a second call would see the address added later and would
        // raise the counter.
        const auto source = [&] {
            ++calls;
            return addresses;
        };
        QCOMPARE(HostAddresses::getSystemIP(ipAddress, source), QStringLiteral("IPv4 address not available"));
        addresses << QStringLiteral("192.168.1.20"); // an interface comes up
        // The stored text is returned even though a usable address now exists: a negative answer
        // is kept like any other.
        QCOMPARE(HostAddresses::getSystemIP(ipAddress, source), QStringLiteral("IPv4 address not available"));
        QCOMPARE(calls, 1);

        std::optional<QString> empty;
        QCOMPARE(HostAddresses::getSystemIP(empty, [] { return QStringList {}; }), QString());
        // The optional now holds an empty string, which is not the same as holding nothing. That
        // is why the next call returns the empty string and not 10.0.0.1.
        QCOMPARE(empty, std::optional<QString>(QString()));
        QCOMPARE(
            HostAddresses::getSystemIP(empty, [] { return QStringList { QStringLiteral("10.0.0.1") }; }), QString());
    }

    void liveSystemIPIsThisMachinesFirstIPv4Address()
    {
        QStringList ipv4;
        QStringList expected = addressesFromIpCommand(&ipv4);
        QVERIFY2(expected.contains(QStringLiteral("127.0.0.1")), "ip -j addr printed no loopback (iproute2 missing?)");
        QStringList addresses = HostAddresses::hostAddresses();
        // The two sources may list addresses in different orders, so only the contents are
        // compared. An address that occurs twice must still occur twice in both.
        expected.sort();
        addresses.sort();
        QCOMPARE(addresses, expected);

        // The first IPv4 address outside 127/8; on a machine with only the loopback, the
        // not-available text.
        QString systemIP = QStringLiteral("IPv4 address not available");
        // This list was not sorted, because the choice of the first address depends on its order.
        for (const QString& address : std::as_const(ipv4)) {
            if (!address.startsWith(QLatin1String("127"))) {
                systemIP = address;
                break;
            }
        }
        // Starts without a value, so the call has to read the live addresses; the second check
        // shows that it stored what it returned.
        std::optional<QString> ipAddress;
        QCOMPARE(HostAddresses::getSystemIP(ipAddress), systemIP);
        QCOMPARE(ipAddress, std::optional<QString>(systemIP));
    }
};

QTEST_GUILESS_MAIN(TestMacAddress)
#include "tst_HostAddresses.moc"
