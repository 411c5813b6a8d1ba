/*
 * Checks the parsers for the output of three macOS tools: ifconfig, system_profiler and
 * networksetup. Recorded output from fixture() covers the usual case, and short strings written in
 * the tests pin down single rules, such as which address wins and what happens to broken lines.
 * The parsers are called directly with text or bytes, so no tool is run and no state passes from
 * one test to the next. The ifconfig and profiler results are tables keyed by interface name,
 * while hardware ports come back as a list in printed order.
 */
#include <QtTest>

#include "InventoryTestData.h"
#include "MacCommandParsers.h"

using Table = InterfaceTable;

class TestMacCommandParsers : public QObject {
    Q_OBJECT

private slots:
    void ifconfigTableKeepsInterfacesWithIPv4()
    {
        const Table table = MacCommandParsers::parseIfconfigOutput(QString::fromUtf8(fixture("ifconfig.txt")));
        // Loopback, the IPv6-only en2, the address-less en3/bridge0/awdl0 and utun0 are left out.
        QCOMPARE(table.keys(),
            (QStringList {
                QStringLiteral("en0"), QStringLiteral("en1"), QStringLiteral("utun1"), QStringLiteral("utun2") }));
        const NetworkInterface en0 = table.value(QStringLiteral("en0"));
        QCOMPARE(en0.BSDName, QStringLiteral("en0"));
        QCOMPARE(en0.IPAdress, QStringLiteral("192.168.1.20"));
        QCOMPARE(en0.MacAdress, QStringLiteral("3c:22:fb:aa:bb:00 ")); // the line's text after "ether", as printed
        QCOMPARE(en0.status, QStringLiteral("active"));
        // Filled in with an empty string, not left as std::nullopt.
        QCOMPARE(en0.type, std::optional<QString>(QString()));
        QCOMPARE(table.value(QStringLiteral("utun1")).IPAdress, QStringLiteral("10.8.0.6")); // "inet a --> b"
        // utun1 has no hardware address; that leaves the field empty, and the interface still
        // counts because it has an IPv4 address.
        QCOMPARE(table.value(QStringLiteral("utun1")).MacAdress, QString());
    }

    void ifconfigBlockRules_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expected"); // name=address of every record

        // The text ends inside the lo0 block without a newline, so the last block has to be closed
        // at the end of the input, with the same loopback check as the others.
        QTest::addRow("loopback last is closed and dropped") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\nlo0: flags=8049<UP,LOOPBACK> mtu "
            "16384\n\tinet 127.0.0.1 netmask 0xff000000") << QStringList { QStringLiteral("en0=10.0.0.2") };
        QTest::addRow("later inet line of the same interface wins") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\n\tinet 10.0.0.3 netmask 0xff\n")
                                                                    << QStringList { QStringLiteral("en0=10.0.0.3") };
        QTest::addRow("a 127 alias last hides the interface") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\n\tinet 127.0.0.5 netmask 0xff\n")
                                                              << QStringList {};
        // en1 has a status but no inet line. If the address were not cleared between blocks, en1
        // would be listed with en0's 10.0.0.2.
        QTest::addRow("address does not carry over to the next block") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\nen1: flags=8863<UP> mtu 1500\n\tstatus: "
            "active\n") << QStringList { QStringLiteral("en0=10.0.0.2") };
        QTest::addRow("lines before any interface line file nothing")
            << QStringLiteral("\tinet 10.0.0.9 netmask 0xff\n") << QStringList {};
        // The bogus line neither opens a block nor closes the current one, so the inet line after
        // it still belongs to en0.
        QTest::addRow("interface line without colon is skipped")
            << QStringLiteral("en0: flags=8863<UP> mtu 1500\nbogus flags=1\n\tinet 10.0.0.2 netmask 0xff\n")
            << QStringList { QStringLiteral("en0=10.0.0.2") };
        // The lines end in CR LF, and the ether and status lines hold no blank after their
        // keyword. They must be passed over without losing the inet line that follows them.
        QTest::addRow("ether and status lines without a blank are skipped")
            << QStringLiteral(
                   "en0: flags=8863<UP> mtu 1500\r\n\tether\r\n\tstatus:active\r\n\tinet 10.0.0.2 netmask 0xff\r\n")
            << QStringList { QStringLiteral("en0=10.0.0.2") };
        QTest::addRow("empty output") << QString() << QStringList {};
    }

    void ifconfigBlockRules()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, expected);
        QStringList got;
        const Table table = MacCommandParsers::parseIfconfigOutput(output);
        // The table iterates in key order, so a row that expects several records must list them by
        // name.
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            got << it.key() + QLatin1Char('=') + it->IPAdress;
        QCOMPARE(got, expected);
    }

    void profilerTableByInterface()
    {
        const auto table = MacCommandParsers::parseSystemProfilerOutput(fixture("system_profiler.xml"));
        // The VPN service names no interface and is left out.
        QCOMPARE(table.keys(),
            (QStringList {
                QStringLiteral("bridge0"), QStringLiteral("en0"), QStringLiteral("en1"), QStringLiteral("en2") }));
        const QVariantMap wifi = table.value(QStringLiteral("en0"));
        QCOMPARE(wifi.value(QStringLiteral("_name")).toString(), QStringLiteral("Wi-Fi"));
        QCOMPARE(wifi.value(QStringLiteral("type")).toString(), QStringLiteral("AirPort"));
        // A missing key would read as 0 too; en1's 1 below is what shows that the order is really
        // filled in.
        QCOMPARE(wifi.value(QStringLiteral("spnetwork_service_order")).toLongLong(), 0);
        QCOMPARE(wifi.value(QStringLiteral("has_ip")).toBool(), true);
        QCOMPARE(table.value(QStringLiteral("en1")).value(QStringLiteral("spnetwork_service_order")).toLongLong(), 1);
    }

    void unreadableProfilerOutputGivesEmptyTable_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addRow("empty") << QByteArray();
        // The fixture is cut in the middle of the document. Services read before the cut are not
        // handed out; the result is empty as a whole.
        QTest::addRow("cut short") << fixture("system_profiler.xml").left(900);
        QTest::addRow("not a property list") << QByteArray("system_profiler: command not found\n");
        // Well-formed XML, but the reader expects a list at the top, so the dictionary is turned
        // down.
        QTest::addRow("dictionary at the top") << QByteArray("<plist><dict><key>_items</key><array/></dict></plist>");
        QTest::addRow("key without value")
            << QByteArray("<plist><array><dict><key>_items</key></dict></array></plist>");
    }

    void unreadableProfilerOutputGivesEmptyTable()
    {
        QFETCH(QByteArray, output);
        QVERIFY(MacCommandParsers::parseSystemProfilerOutput(output).isEmpty());
    }

    // The property list reader's bound of 64 containers counts from the top list, through
    // the data type and its services: a document past it gives an empty table.
    void profilerNestingIsBounded_data()
    {
        // The four outer levels are the top array, the data type's dictionary, the _items array
        // and the service's dictionary. So 60 nested arrays give 64 levels, 61 give 65, and 99996
        // give 100,000.
        QTest::addColumn<int>("nestedArrays"); // inside the service, which is 4 levels down
        QTest::addColumn<bool>("readable");
        QTest::addRow("64 levels in all are read") << 60 << true;
        QTest::addRow("65 levels are refused") << 61 << false;
        QTest::addRow("100,000 levels are refused") << 99996 << false;
    }

    void profilerNestingIsBounded()
    {
        QFETCH(int, nestedArrays);
        QFETCH(bool, readable);
        // The interface entry comes before the deep value, so en0 is already known when the limit
        // is hit. It must still be missing from the result.
        const QByteArray document = "<plist><array><dict><key>_items</key><array><dict>"
                                    "<key>interface</key><string>en0</string><key>deep</key>"
            + QByteArray("<array>").repeated(nestedArrays) + QByteArray("</array>").repeated(nestedArrays)
            + "</dict></array></dict></array></plist>";
        const auto table = MacCommandParsers::parseSystemProfilerOutput(document);
        QCOMPARE(table.contains(QStringLiteral("en0")), readable);
        if (!readable) {
            QVERIFY(table.isEmpty());
            return;
        }
        int depth = 0;
        // Steps into the first item until the value is no longer a list. The innermost array is
        // empty, so value(0) gives an invalid QVariant and ends the loop after that array has been
        // counted: 60 arrays give a depth of 60.
        for (QVariant value = table.value(QStringLiteral("en0")).value(QStringLiteral("deep"));
             value.typeId() == QMetaType::QVariantList; value = value.toList().value(0))
            ++depth;
        QCOMPARE(depth, nestedArrays);
    }

    void hardwarePorts()
    {
        const auto ports = MacCommandParsers::parseNetworksetupOutput(QString::fromUtf8(fixture("networksetup.txt")));
        // The size is checked before the indexing below, because operator[] does no range check
        // and a failed QCOMPARE leaves the test here.
        QCOMPARE(ports.size(), size_t(5));
        QCOMPARE(ports[1].portName, std::optional<QString>(QStringLiteral("Wi-Fi")));
        QCOMPARE(ports[1].device, std::optional<QString>(QStringLiteral("en0")));
        QCOMPARE(ports[1].hardwareAddress, QStringLiteral("3c:22:fb:aa:bb:00"));
        QCOMPARE(ports[3].portName, std::optional<QString>(QStringLiteral("USB 10/100 LAN")));
    }

    void hardwarePortRules()
    {
        // A port without its own address keeps the previous port's; a new port starts
        // without a device; a line without a value is skipped.
        const auto ports = MacCommandParsers::parseNetworksetupOutput(
            QStringLiteral("Hardware Port: Ethernet\nDevice: en1\nEthernet Address: 11:22:33:44:55:66\n\n"
                           "Hardware Port: Bluetooth PAN\nDevice:\n\nHardware Port: iPhone USB\nDevice: en7\n"));
        QCOMPARE(ports.size(), size_t(3));
        // "Device:" without a value leaves the device present but empty. It must not keep en1 from
        // the port before, unlike the hardware address, which does carry over.
        QCOMPARE(ports[1].device, std::optional<QString>(QString()));
        QCOMPARE(ports[2].device, std::optional<QString>(QStringLiteral("en7")));
        // The address was printed two ports earlier, and passes through Bluetooth PAN, which has
        // none either, to iPhone USB.
        QCOMPARE(ports[2].hardwareAddress, QStringLiteral("11:22:33:44:55:66"));

        // Nothing printed: one empty port that files nothing.
        const auto none = MacCommandParsers::parseNetworksetupOutput(QString());
        QCOMPARE(none.size(), size_t(1));
        // Here the device is std::nullopt, not an empty string, so callers can tell this port from
        // one whose block was printed.
        QVERIFY(!none[0].device);
    }
};

QTEST_GUILESS_MAIN(TestMacCommandParsers)
#include "tst_MacCommandParsers.moc"
