/*
 * Tests how GetPIFInterfaceinfo builds its list of network interfaces. The parsers for ifconfig,
 * system_profiler, networksetup and the routing table are fed fixture files or short texts, their
 * tables are merged and turned into an inventory, and the result is compared with expected
 * records. The native reading is checked against a made-up sysfs tree, against iproute2's view of
 * this machine, and in network namespaces built for the purpose. For the namespaces the test
 * program starts itself again with --print-inventory, and main() then prints the inventory instead
 * of running tests.
 */
#include <cstdio>
#include <limits>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "GetPIFInterfaceinfo.h"

using Table = GetPIFInterfaceinfo::InterfaceTable;

namespace {

// A missing fixture aborts the whole run, so that an empty text is not mistaken for a parser
// result. The directory is a string literal set at build time.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(LUMETRA_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Runs the whole chain of parse, merge and inventory. Only the ifconfig text varies; the profiler
// and port fixtures are the same for each caller.
std::vector<PIFCInterfaceInfo> inventoryFromFixtures(const char* ifconfigFile)
{
    const Table ifconfig = GetPIFInterfaceinfo::parseIfconfigOutput(QString::fromUtf8(fixture(ifconfigFile)));
    const auto profiler = GetPIFInterfaceinfo::parseSystemProfilerOutput(fixture("system_profiler.xml"));
    const auto ports = GetPIFInterfaceinfo::parseNetworksetupOutput(QString::fromUtf8(fixture("networksetup.txt")));
    return GetPIFInterfaceinfo::inventoryFromMergedTable(GetPIFInterfaceinfo::mergeTables(ifconfig, ports, profiler));
}

// Puts a record into one comparable line such as "en0/WiFi/0": interface, display name, service
// order. The order of the inventory is kept, so a comparison checks the sorting as well.
QStringList names(const std::vector<PIFCInterfaceInfo>& inventory)
{
    QStringList list;
    for (const auto& info : inventory)
        list << info.BSDName + QLatin1Char('/') + info.displayName + QLatin1Char('/')
                + QString::number(info.serviceOrder);
    return list;
}

/// iproute2's JSON view of the kernel's tables ("ip -j addr", "ip -j route"): a source
/// of the machine's interfaces that shares no code with the inventory's own reading.
QJsonArray ipCommand(const QStringList& arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList { QStringLiteral("-j") } + arguments);
    // A missing program, a timeout of ten seconds and a failing exit code all give an empty array.
    // The caller has to decide what that means: the address check fails on it, the route check is
    // left out.
    if (!ip.waitForFinished(10000) || ip.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ip.readAllStandardOutput()).array();
}

// The system's IPv4 addresses per interface name (an address's label, which is the
// interface's name unless the address carries an alias label), first one of each,
// those beginning with 127 left out.
QMap<QString, QString> primaryIPv4Addresses(const QJsonArray& links)
{
    QMap<QString, QString> result;
    for (const QJsonValue& link : links) {
        for (const QJsonValue& address : link[QLatin1String("addr_info")].toArray()) {
            if (address[QLatin1String("family")].toString() != QLatin1String("inet"))
                continue;
            // With an alias label the address is filed under the label, so the keys are not
            // necessarily names of devices.
            const QString name = address[QLatin1String("label")].toString(link[QLatin1String("ifname")].toString());
            // Later addresses of the same name are ignored; the first one listed stays.
            if (!result.contains(name))
                result.insert(name, address[QLatin1String("local")].toString());
        }
    }
    // erase() returns the following iterator, so the loop advances in its body and has no step of
    // its own.
    for (auto it = result.begin(); it != result.end();)
        it = it->startsWith(QLatin1String("127")) ? result.erase(it) : std::next(it);
    return result;
}

/// The interfaces of the IPv4 default routes with the lowest metric.
QStringList defaultRouteInterfaces(const QJsonArray& routes)
{
    QStringList devices;
    qint64 lowest = std::numeric_limits<qint64>::max();
    for (const QJsonValue& route : routes) {
        // A route without a "type" counts as unicast. Other kinds, such as unreachable defaults,
        // lead to no interface and are passed over.
        if (route[QLatin1String("dst")].toString() != QLatin1String("default")
            || !route[QLatin1String("dev")].isString()
            || route[QLatin1String("type")].toString(QStringLiteral("unicast")) != QLatin1String("unicast"))
            continue;
        // A route printed without a metric has metric 0, the most preferred.
        const auto metric = static_cast<qint64>(route[QLatin1String("metric")].toDouble(0));
        // A better metric discards what was collected so far, an equal one adds to it: metrics
        // 600, 100, 100 leave the two devices with 100.
        if (metric < lowest) {
            lowest = metric;
            devices.clear();
        }
        if (metric == lowest)
            devices << route[QLatin1String("dev")].toString();
    }
    return devices;
}

} // namespace

// Qt Test calls each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The tests do not build on each other's results.
class TestGetPIFInterfaceinfo : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and data row. It takes back the inventory set by
    // inventoryForTesting(), which is static state and would otherwise reach the tests that read
    // the real machine.
    void cleanup() { GetPIFInterfaceinfo::setInventoryForTesting({}); }

    void ifconfigTableKeepsInterfacesWithIPv4()
    {
        const Table table = GetPIFInterfaceinfo::parseIfconfigOutput(QString::fromUtf8(fixture("ifconfig.txt")));
        // Loopback, the IPv6-only en2, the address-less en3/bridge0/awdl0 and utun0 are left out.
        QCOMPARE(table.keys(),
            (QStringList {
                QStringLiteral("en0"), QStringLiteral("en1"), QStringLiteral("utun1"), QStringLiteral("utun2") }));
        const PIFCInterfaceInfo en0 = table.value(QStringLiteral("en0"));
        QCOMPARE(en0.BSDName, QStringLiteral("en0"));
        QCOMPARE(en0.IPAdress, QStringLiteral("192.168.1.20"));
        QCOMPARE(en0.MacAdress, QStringLiteral("3c:22:fb:aa:bb:00 ")); // the line's text after "ether", as printed
        QCOMPARE(en0.status, QStringLiteral("active"));
        // The parser leaves the type present but empty. That differs from an absent type, which
        // the merge tests below expect for interfaces whose service states none.
        QCOMPARE(en0.type, std::optional<QString>(QString()));
        QCOMPARE(table.value(QStringLiteral("utun1")).IPAdress, QStringLiteral("10.8.0.6")); // "inet a --> b"
        // A tunnel prints no "ether" line, so its address stays empty and must not be taken from
        // the block before it.
        QCOMPARE(table.value(QStringLiteral("utun1")).MacAdress, QString());
    }

    void ifconfigBlockRules_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expected"); // name=address of every record

        // The text ends without a newline or a further interface line, so the end of the output
        // has to close the last block. Its 127 address then removes lo0.
        QTest::addRow("loopback last is closed and dropped") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\nlo0: flags=8049<UP,LOOPBACK> mtu "
            "16384\n\tinet 127.0.0.1 netmask 0xff000000") << QStringList { QStringLiteral("en0=10.0.0.2") };
        QTest::addRow("later inet line of the same interface wins") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\n\tinet 10.0.0.3 netmask 0xff\n")
                                                                    << QStringList { QStringLiteral("en0=10.0.0.3") };
        QTest::addRow("a 127 alias last hides the interface") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\n\tinet 127.0.0.5 netmask 0xff\n")
                                                              << QStringList {};
        // en1 has no inet line of its own. If the address were not reset at a new block, en1 would
        // appear with 10.0.0.2.
        QTest::addRow("address does not carry over to the next block") << QStringLiteral(
            "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2 netmask 0xff\nen1: flags=8863<UP> mtu 1500\n\tstatus: "
            "active\n") << QStringList { QStringLiteral("en0=10.0.0.2") };
        QTest::addRow("lines before any interface line file nothing")
            << QStringLiteral("\tinet 10.0.0.9 netmask 0xff\n") << QStringList {};
        // The line "bogus flags=1" opens no new block, so the inet line after it still belongs to
        // en0.
        QTest::addRow("interface line without colon is skipped")
            << QStringLiteral("en0: flags=8863<UP> mtu 1500\nbogus flags=1\n\tinet 10.0.0.2 netmask 0xff\n")
            << QStringList { QStringLiteral("en0=10.0.0.2") };
        // Also covers carriage returns at the line ends: the malformed lines must not stop the
        // inet line after them from being read.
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
        const Table table = GetPIFInterfaceinfo::parseIfconfigOutput(output);
        // The table is walked in key order, so the expected lists must be sorted by interface
        // name.
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            got << it.key() + QLatin1Char('=') + it->IPAdress;
        QCOMPARE(got, expected);
    }

    void profilerTableByInterface()
    {
        // Each service is filed under the name of its interface; its other entries stay available
        // as a map.
        const auto table = GetPIFInterfaceinfo::parseSystemProfilerOutput(fixture("system_profiler.xml"));
        // The VPN service names no interface and is left out.
        QCOMPARE(table.keys(),
            (QStringList {
                QStringLiteral("bridge0"), QStringLiteral("en0"), QStringLiteral("en1"), QStringLiteral("en2") }));
        const QVariantMap wifi = table.value(QStringLiteral("en0"));
        QCOMPARE(wifi.value(QStringLiteral("_name")).toString(), QStringLiteral("Wi-Fi"));
        QCOMPARE(wifi.value(QStringLiteral("type")).toString(), QStringLiteral("AirPort"));
        QCOMPARE(wifi.value(QStringLiteral("spnetwork_service_order")).toLongLong(), 0);
        QCOMPARE(wifi.value(QStringLiteral("has_ip")).toBool(), true);
        QCOMPARE(table.value(QStringLiteral("en1")).value(QStringLiteral("spnetwork_service_order")).toLongLong(), 1);
    }

    // Whatever cannot be read as the expected document must give an empty table, with no partial
    // result and no crash.
    void unreadableProfilerOutputGivesEmptyTable_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addRow("empty") << QByteArray();
        // The first 900 bytes stop inside the document. Services read before the cut must not be
        // returned.
        QTest::addRow("cut short") << fixture("system_profiler.xml").left(900);
        QTest::addRow("not a property list") << QByteArray("system_profiler: command not found\n");
        // Well-formed, but the outermost container has to be an array.
        QTest::addRow("dictionary at the top") << QByteArray("<plist><dict><key>_items</key><array/></dict></plist>");
        QTest::addRow("key without value")
            << QByteArray("<plist><array><dict><key>_items</key></dict></array></plist>");
    }

    void unreadableProfilerOutputGivesEmptyTable()
    {
        QFETCH(QByteArray, output);
        QVERIFY(GetPIFInterfaceinfo::parseSystemProfilerOutput(output).isEmpty());
    }

    // The reader recurses per container: a deep document is refused as a whole before
    // it can exhaust the stack (the limit is 64 containers, counted from the top list).
    void profilerNestingIsBounded_data()
    {
        QTest::addColumn<int>("nestedArrays"); // inside the service, which is 4 levels down
        QTest::addColumn<bool>("readable");
        // The outer array, its dictionary, the _items array and the service dictionary make 4
        // levels: 4 + 60 = 64 is the last depth allowed, 4 + 61 = 65 the first refused.
        QTest::addRow("64 levels in all are read") << 60 << true;
        QTest::addRow("65 levels are refused") << 61 << false;
        QTest::addRow("100,000 levels are refused") << 99996 << false;
    }

    void profilerNestingIsBounded()
    {
        QFETCH(int, nestedArrays);
        QFETCH(bool, readable);
        // The service is valid apart from its depth, so the presence of en0 shows whether the
        // document was accepted.
        const QByteArray document = "<plist><array><dict><key>_items</key><array><dict>"
                                    "<key>interface</key><string>en0</string><key>deep</key>"
            + QByteArray("<array>").repeated(nestedArrays) + QByteArray("</array>").repeated(nestedArrays)
            + "</dict></array></dict></array></plist>";
        const auto table = GetPIFInterfaceinfo::parseSystemProfilerOutput(document);
        QCOMPARE(table.contains(QStringLiteral("en0")), readable);
        // Refusal concerns the whole document: en0 is missing although its name comes before the
        // deep part.
        if (!readable) {
            QVERIFY(table.isEmpty());
            return;
        }
        int depth = 0;
        // Follows the first element downwards and counts the lists. The innermost list is empty,
        // so value(0) gives an invalid QVariant and the loop stops after counting it.
        for (QVariant value = table.value(QStringLiteral("en0")).value(QStringLiteral("deep"));
             value.typeId() == QMetaType::QVariantList; value = value.toList().value(0))
            ++depth;
        QCOMPARE(depth, nestedArrays);
    }

    // Ports are returned in the order they are printed, so the indexes below refer to positions in
    // the fixture.
    void hardwarePorts()
    {
        const auto ports = GetPIFInterfaceinfo::parseNetworksetupOutput(QString::fromUtf8(fixture("networksetup.txt")));
        QCOMPARE(ports.size(), size_t(5));
        QCOMPARE(ports[1].portName, std::optional<QString>(QStringLiteral("Wi-Fi")));
        QCOMPARE(ports[1].device, std::optional<QString>(QStringLiteral("en0")));
        QCOMPARE(ports[1].hardwareAddress, QStringLiteral("3c:22:fb:aa:bb:00"));
        // The slash and the digits belong to the name; all the text after the label is kept.
        QCOMPARE(ports[3].portName, std::optional<QString>(QStringLiteral("USB 10/100 LAN")));
    }

    void hardwarePortRules()
    {
        // A port without its own address keeps the previous port's; a new port starts
        // without a device; a line without a value is skipped.
        const auto ports = GetPIFInterfaceinfo::parseNetworksetupOutput(
            QStringLiteral("Hardware Port: Ethernet\nDevice: en1\nEthernet Address: 11:22:33:44:55:66\n\n"
                           "Hardware Port: Bluetooth PAN\nDevice:\n\nHardware Port: iPhone USB\nDevice: en7\n"));
        QCOMPARE(ports.size(), size_t(3));
        // The device is present but empty here, because a new port has begun. Compare the output
        // without any port below, where the device is absent.
        QCOMPARE(ports[1].device, std::optional<QString>(QString()));
        QCOMPARE(ports[2].device, std::optional<QString>(QStringLiteral("en7")));
        // The address comes from the first port: neither of the two ports after it prints one.
        QCOMPARE(ports[2].hardwareAddress, QStringLiteral("11:22:33:44:55:66"));

        // Nothing printed: one empty port that files nothing.
        const auto none = GetPIFInterfaceinfo::parseNetworksetupOutput(QString());
        QCOMPARE(none.size(), size_t(1));
        QVERIFY(!none[0].device);
    }

    // The position of the loopback block must make no difference, so both files have to give the
    // same inventory.
    void inventoryFromMacOutputs_data()
    {
        QTest::addColumn<QString>("ifconfigFile");
        QTest::addRow("loopback first") << QStringLiteral("ifconfig.txt");
        QTest::addRow("loopback last") << QStringLiteral("ifconfig-loopback-last.txt");
    }

    void inventoryFromMacOutputs()
    {
        QFETCH(QString, ifconfigFile);
        const auto inventory = inventoryFromFixtures(ifconfigFile.toLatin1().constData());
        // WiFi (order 0) before Ethernet (1); of the two tunnels without port or service
        // one is kept, as VPN with order 500.
        QCOMPARE(names(inventory),
            (QStringList {
                QStringLiteral("en0/WiFi/0"), QStringLiteral("en1/Ethernet/1"), QStringLiteral("utun2/VPN/500") }));
        QCOMPARE(inventory[0].type, std::optional<QString>(QStringLiteral("AirPort")));
        QCOMPARE(inventory[0].MacAdress, QStringLiteral("3c:22:fb:aa:bb:00 "));
        QCOMPARE(inventory[2].status, QStringLiteral("active"));
        // No service describes the tunnel, so its type is absent, not empty.
        QCOMPARE(inventory[2].type, std::optional<QString>());
        // Shows which of the two tunnels was kept: both get order 500, and utun2, the later name,
        // takes the place of utun1.
        QCOMPARE(inventory[2].IPAdress, QStringLiteral("100.64.0.7"));
    }

    // Builds the three tables by hand to cover an interface with port and service (en0), one with
    // a port only (en5) and one with a service only (ppp0).
    void mergeRules()
    {
        Table ifconfig;
        const auto add = [&](const char* name, const char* ip, const char* mac) {
            PIFCInterfaceInfo info;
            info.BSDName = QLatin1String(name);
            info.IPAdress = QLatin1String(ip);
            info.MacAdress = QLatin1String(mac);
            info.status = QStringLiteral("inactive");
            // Present but empty, as parseIfconfigOutput() leaves it, so that the merge starts from
            // realistic records.
            info.type = QString();
            ifconfig.insert(info.BSDName, info);
        };
        add("en0", "192.168.1.20", "");
        add("en5", "169.254.3.3", "aa:aa:aa:aa:aa:aa");
        add("ppp0", "10.9.9.9", "");
        std::vector<GetPIFInterfaceinfo::HardwarePort> ports(2);
        ports[0] = { QStringLiteral("Wi-Fi"), QStringLiteral("en0"), QStringLiteral("3c:22:fb:aa:bb:00") };
        ports[1] = { QStringLiteral("iPhone USB"), QStringLiteral("en5"), QStringLiteral("bb:bb:bb:bb:bb:bb") };
        GetPIFInterfaceinfo::ProfilerTable profiler;
        // The order is a number here and the text "7" for ppp0 below; the merge has to accept
        // both.
        profiler.insert(QStringLiteral("en0"),
            { { QStringLiteral("_name"), QStringLiteral("Wi-Fi") }, { QStringLiteral("spnetwork_service_order"), 0 } });
        profiler.insert(QStringLiteral("ppp0"),
            { { QStringLiteral("_name"), QStringLiteral("Dial-up") }, { QStringLiteral("type"), QStringLiteral("PPP") },
                { QStringLiteral("spnetwork_service_order"), QStringLiteral("7") } });

        const Table merged = GetPIFInterfaceinfo::mergeTables(ifconfig, ports, profiler);
        QCOMPARE(merged.size(), 3);
        // Port's address only where ifconfig printed none; port interfaces keep their status.
        QCOMPARE(merged.value(QStringLiteral("en0")).MacAdress, QStringLiteral("3c:22:fb:aa:bb:00"));
        QCOMPARE(merged.value(QStringLiteral("en5")).MacAdress, QStringLiteral("aa:aa:aa:aa:aa:aa"));
        QCOMPARE(merged.value(QStringLiteral("en5")).status, QStringLiteral("inactive"));
        // The empty type set by add() has been replaced by an absent one.
        QCOMPARE(merged.value(QStringLiteral("en0")).type, std::optional<QString>()); // service without "type"
        // Without a port: the service's name, type and order, status "active".
        const PIFCInterfaceInfo ppp = merged.value(QStringLiteral("ppp0"));
        QCOMPARE(ppp.displayName, QStringLiteral("Dial-up"));
        QCOMPARE(ppp.type, std::optional<QString>(QStringLiteral("PPP")));
        QCOMPARE(ppp.serviceOrder, 7);
        // add() had set "inactive" for this one as well, so "active" comes from the merge.
        QCOMPARE(ppp.status, QStringLiteral("active"));

        // en5 has a port but no service: order 0, like Wi-Fi's; only one of them is listed.
        const auto inventory = GetPIFInterfaceinfo::inventoryFromMergedTable(merged);
        // en0 and en5 both have order 0 and share one place in the inventory. en5, the later name,
        // holds it, so en0 is gone from the list although it is in the merged table.
        QCOMPARE(
            names(inventory), (QStringList { QStringLiteral("en5/iPhone USB/0"), QStringLiteral("ppp0/Dial-up/7") }));
    }

    // The rows imitate the kernel's route table as text: one header line, then tab-separated
    // columns. Rank 0 goes to the preferred default route, the other interfaces follow by metric.
    void routeTableRanksServices_data()
    {
        QTest::addColumn<QString>("routes");
        QTest::addColumn<QStringList>("expected"); // name=rank

        const QString header
            = QStringLiteral("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        const auto row = [](const char* iface, const char* dest, const char* flags, int metric, const char* mask) {
            // The first arg() fills %1 to %3 at once; the two after it each fill the lowest marker
            // left, so metric becomes %4 and mask %5. Reordering the calls would swap columns.
            return QStringLiteral("%1\t%2\t0100A8C0\t%3\t0\t0\t%4\t%5\t0\t0\t0\n")
                .arg(QLatin1String(iface), QLatin1String(dest), QLatin1String(flags))
                .arg(metric)
                .arg(QLatin1String(mask));
        };
        // wg0 has the lowest metric (50) but no default route, so wlan0 comes first despite its
        // 600. The second route of wlan0 adds no second entry.
        QTest::addRow("default route first, then by metric")
            << header + row("eth0", "0002A8C0", "0001", 100, "00FFFFFF")
                + row("wg0", "0000080A", "0001", 50, "0000FFFF") + row("wlan0", "00000000", "0003", 600, "00000000")
                + row("wlan0", "0001A8C0", "0001", 600, "00FFFFFF")
            << QStringList { QStringLiteral("wlan0=0"), QStringLiteral("wg0=1"), QStringLiteral("eth0=2") };
        // Of the two defaults eth0 wins with 100 against 600. wlan0 then gets no preference and
        // falls behind docker0, whose metric is 0.
        QTest::addRow("lowest default metric wins, other defaults rank by metric")
            << header + row("wlan0", "00000000", "0003", 600, "00000000")
                + row("eth0", "00000000", "0003", 100, "00000000") + row("docker0", "000011AC", "0001", 0, "0000FFFF")
            << QStringList { QStringLiteral("eth0=0"), QStringLiteral("docker0=1"), QStringLiteral("wlan0=2") };
        // Ranks start at 0 even when nothing is a default route.
        QTest::addRow("no default route")
            << header + row("veth1", "0000000A", "0001", 0, "000000FF") << QStringList { QStringLiteral("veth1=0") };
        // The flags "0000" take eth0 out although it is a default route with metric 0; otherwise
        // it would get rank 0 here.
        QTest::addRow("routes that are not up and broken lines are ignored") << header
                + row("eth0", "00000000", "0000", 0, "00000000") + QStringLiteral("garbage\n")
                + row("eth1", "0000000A", "0001", 5, "000000FF") << QStringList { QStringLiteral("eth1=0") };
        QTest::addRow("header only") << header << QStringList {};
    }

    void routeTableRanksServices()
    {
        QFETCH(QString, routes);
        QFETCH(QStringList, expected);
        const auto services = GetPIFInterfaceinfo::servicesFromRouteTable(routes);
        QStringList got;
        for (auto it = services.cbegin(); it != services.cend(); ++it) {
            // Routes know no service names, so the interface name serves as one.
            QCOMPARE(it->value(QStringLiteral("_name")).toString(), it.key());
            got << it.key() + QLatin1Char('=') + it->value(QStringLiteral("spnetwork_service_order")).toString();
        }
        // The services are keyed by name while the expected lists go by rank, hence the sorting.
        // It compares numbers, since as text 10 would come before 2.
        std::sort(got.begin(), got.end(), [](const QString& a, const QString& b) {
            return a.section(QLatin1Char('='), 1).toInt() < b.section(QLatin1Char('='), 1).toInt();
        });
        QCOMPARE(got, expected);
    }

    void nativeHardwarePortsFromSysfs()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Makes the directory of one interface below the temporary root, with its address file and
        // the subdirectories that mark its kind.
        const auto makeInterface = [&](const char* name, const char* address, QStringList subdirs) {
            QDir dir(root.path());
            QVERIFY(dir.mkpath(QLatin1String(name)));
            for (const QString& sub : subdirs)
                QVERIFY(dir.mkpath(QLatin1String(name) + QLatin1Char('/') + sub));
            QFile file(root.filePath(QLatin1String(name) + QStringLiteral("/address")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(address);
        };
        // A "device" entry marks hardware. Together with "phy80211" or "wireless" it is a Wi-Fi
        // port, alone an Ethernet port. tun0 and veth9 have no "device" and must give no port,
        // even though veth9 has an address.
        makeInterface("wlp2s0", "f4:8c:50:01:02:03\n", { QStringLiteral("device"), QStringLiteral("phy80211") });
        makeInterface("wlan1", "f4:8c:50:01:02:04\n", { QStringLiteral("device"), QStringLiteral("wireless") });
        makeInterface("enp3s0", "00:d8:61:aa:bb:cc\n", { QStringLiteral("device") });
        makeInterface("tun0", "", {});
        makeInterface("veth9", "12:34:56:78:9a:bc\n", {});

        Table table;
        // gone0 has no directory and "../wlan1" is not an entry of the root, so neither may
        // produce a port.
        for (const char* name : { "enp3s0", "tun0", "veth9", "wlan1", "wlp2s0", "gone0", "../wlan1" })
            table.insert(QLatin1String(name), PIFCInterfaceInfo {});
        table[QStringLiteral("wlan1")].MacAdress = QStringLiteral("f4:8c:50:01:02:04"); // known: not read again
        const auto ports = GetPIFInterfaceinfo::nativeHardwarePorts(table, root.path());
        QStringList got;
        for (const auto& port : ports)
            got << port.device.value_or(QString()) + QLatin1Char('=') + port.portName.value_or(QString())
                    + QLatin1Char('=') + port.hardwareAddress;
        // Ports follow the key order of the table. The newline of the address file is removed, and
        // wlan1 has no address because the table already knew it.
        QCOMPARE(got,
            (QStringList { QStringLiteral("enp3s0=Ethernet=00:d8:61:aa:bb:cc"), QStringLiteral("wlan1=Wi-Fi="),
                QStringLiteral("wlp2s0=Wi-Fi=f4:8c:50:01:02:03") }));
    }

    // Compares the native inventory with what iproute2 reports for the same machine. The expected
    // values depend on where the test runs, so it checks relations instead of fixed names.
    void nativeInventoryListsThisMachine()
    {
        // Guards the premise: the native reading is tested only where the class does not run the
        // system's commands.
        QVERIFY(!GetPIFInterfaceinfo::usesSystemCommands());
        const QJsonArray links = ipCommand({ QStringLiteral("addr") });
        // An empty answer would make the comparisons below meaningless, so it fails the test
        // instead of passing it.
        QVERIFY2(!links.isEmpty(), "ip -j addr printed no interfaces (iproute2 missing?)");
        const QMap<QString, QString> expected = primaryIPv4Addresses(links);
        const auto inventory = GetPIFInterfaceinfo::getAllNetworksDetails();
        const QStringList addresses = GetPIFInterfaceinfo::getListOfNetworksDetails();
        // The merged table holds every interface with an address; the inventory keeps
        // one per service order.
        QStringList expectedAddresses = expected.values();
        QStringList listed = addresses;
        // The two lists may be ordered differently, so both are sorted before they are compared.
        expectedAddresses.sort();
        listed.sort();
        QCOMPARE(listed, expectedAddresses);
        QVERIFY(inventory.size() <= size_t(expected.size()));

        QSet<qint64> orders;
        for (const PIFCInterfaceInfo& info : inventory) {
            QVERIFY2(expected.contains(info.BSDName), qPrintable(info.BSDName));
            // The address must be the one iproute2 lists for this very name, not just one that
            // occurs somewhere.
            QCOMPARE(info.IPAdress, expected.value(info.BSDName));
            QVERIFY(!info.displayName.isEmpty());
            QFile sysAddress(QStringLiteral("/sys/class/net/") + info.BSDName + QStringLiteral("/address"));
            // Checked only where the file can be opened; a name that comes from an address label
            // has no directory of its own in sysfs.
            if (sysAddress.open(QIODevice::ReadOnly))
                QCOMPARE(info.MacAdress, QString::fromLatin1(sysAddress.readAll().trimmed()));
            QVERIFY(!orders.contains(info.serviceOrder));
            orders.insert(info.serviceOrder);
        }
        // Strictly rising, not just sorted, as equal orders would mean two records in one place.
        for (size_t i = 1; i < inventory.size(); ++i)
            QVERIFY(inventory[i - 1].serviceOrder < inventory[i].serviceOrder);

        // The interface of the default route comes first, named after itself unless it is hardware.
        const QStringList primary = defaultRouteInterfaces(ipCommand({ QStringLiteral("route") }));
        // Without a default route, or when its interface has no address in the expected list,
        // nothing can be said about the first place.
        if (!primary.isEmpty() && expected.contains(primary.first())) {
            QVERIFY(!inventory.empty());
            // Several default routes may share the lowest metric; the first record may be any of
            // their interfaces.
            QVERIFY2(primary.contains(inventory.front().BSDName), qPrintable(inventory.front().BSDName));
            // Hardware gets the name of its port, such as "Ethernet", so only an interface without
            // a "device" entry is compared with its own name.
            if (!QFileInfo::exists(
                    QStringLiteral("/sys/class/net/") + inventory.front().BSDName + QStringLiteral("/device")))
                QCOMPARE(inventory.front().displayName, inventory.front().BSDName);
        }
    }

    // A network namespace of the test's own with known interfaces and routes: two
    // services ranked by the routing table and two interfaces without a route, of which
    // one is listed as VPN.
    void nativeInventoryInOwnNamespace()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs root and unshare for a network namespace");
        // sysfs is mounted afresh because the old mount would still show the interfaces of the
        // host. v0 has the default route (rank 0) and w0 a route with metric 50 (rank 1). w1 gets
        // no route through noprefixroute, and t0 has none as it is never brought up. "$1" is this
        // program, and exec lets its exit code reach the test.
        const QString script
            = QStringLiteral("set -e; mount -t sysfs sysfs /sys; ip link set lo up;"
                             "ip link add v0 type veth peer name v1; ip link set v0 up; ip link set v1 up;"
                             "ip addr add 10.1.0.1/24 dev v0; ip route add default via 10.1.0.254 dev v0 metric 100;"
                             "ip link add w0 type veth peer name w1; ip link set w0 up; ip link set w1 up;"
                             "ip addr add 10.2.0.1/24 dev w0 metric 50; ip addr add 10.3.0.1/32 dev w1 noprefixroute;"
                             "ip addr add 10.2.0.9/24 dev w0;"
                             "ip link add t0 type veth peer name t1; ip addr add 10.4.0.1/24 dev t0;"
                             "exec \"$1\" --print-inventory");
        QProcess child;
        // The "sh" after the script becomes $0, so that the program's path arrives as $1.
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                QStringLiteral("sh"), QCoreApplication::applicationFilePath() });
        QVERIFY(child.waitForFinished(20000));
        const QString error = QString::fromUtf8(child.readAllStandardError());
        // Some containers forbid namespaces even to root; that skips the test. Another failure is
        // reported with its error text.
        if (child.exitCode() != 0 && error.contains(QLatin1String("Operation not permitted")))
            QSKIP("no network namespace can be made here");
        QVERIFY2(child.exitCode() == 0, qPrintable(error));
        QStringList lines
            = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Three records and the closing count line.
        QCOMPARE(lines.size(), 4);
        const QString count = lines.takeLast();
        // The merged table holds all four interfaces with an IPv4 address.
        QCOMPARE(count, QStringLiteral("addresses 4"));
        // w0 is listed by its first address, not by 10.2.0.9. w1 and t0 share order 500, so only
        // one of them, w1, is here, while the count of 4 includes both.
        QCOMPARE(lines,
            (QStringList { QStringLiteral("v0/v0/0/10.1.0.1/active"), QStringLiteral("w0/w0/1/10.2.0.1/active"),
                QStringLiteral("w1/VPN/500/10.3.0.1/active") }));
    }

    // A namespace whose routing table is far longer than one read of it returns, and an
    // interface whose first address is a 127 one: z0's only route comes after hundreds of
    // others, and v0 is listed by its routable address.
    void nativeInventoryInCrowdedNamespace()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs root and unshare for a network namespace");
        // The loop makes 400 different routes: i = 0 to 249 give 10.50.0 to 10.50.249, i = 250 to
        // 399 give 10.51.0 to 10.51.149. A single ip process takes them as a batch, which spares
        // 400 program starts. All lead over w0, so they lengthen the table without adding
        // interfaces.
        const QString script = QStringLiteral(
            "set -e; mount -t sysfs sysfs /sys; ip link set lo up;"
            "ip link add v0 type veth peer name v1; ip link set v0 up; ip link set v1 up;"
            "ip addr add 127.5.0.1/8 dev v0; ip addr add 10.1.0.1/24 dev v0;"
            "ip route add default via 10.1.0.254 dev v0 metric 100;"
            "ip link add w0 type veth peer name w1; ip link set w0 up; ip link set w1 up;"
            "ip addr add 10.2.0.1/24 dev w0;"
            "i=0; while [ $i -lt 400 ]; do"
            "  echo \"route add 10.$((50 + i / 250)).$((i % 250)).0/24 dev w0 metric 5\"; i=$((i + 1));"
            "done | ip -batch -;"
            "ip link add z0 type veth peer name z1; ip link set z0 up; ip link set z1 up;"
            "ip addr add 192.168.77.1/24 dev z0 metric 7;"
            "exec \"$1\" --print-inventory");
        QProcess child;
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                QStringLiteral("sh"), QCoreApplication::applicationFilePath() });
        // Longer than in the smaller namespace test, to leave time for setting up the routes.
        QVERIFY(child.waitForFinished(60000));
        const QString error = QString::fromUtf8(child.readAllStandardError());
        if (child.exitCode() != 0 && error.contains(QLatin1String("Operation not permitted")))
            QSKIP("no network namespace can be made here");
        QVERIFY2(child.exitCode() == 0, qPrintable(error));
        const QStringList lines
            = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines,
            (QStringList { QStringLiteral("v0/v0/0/10.1.0.1/active"), QStringLiteral("w0/w0/1/10.2.0.1/active"),
                QStringLiteral("z0/z0/2/192.168.77.1/active"), QStringLiteral("addresses 3") }));
    }

    void inventoryForTesting()
    {
        PIFCInterfaceInfo wifi;
        wifi.BSDName = QStringLiteral("wlan0");
        wifi.IPAdress = QStringLiteral("192.168.7.7");
        wifi.displayName = QStringLiteral("WiFi");
        // The record is captured by value and a new list is made for each call, so repeated
        // queries see the same inventory.
        GetPIFInterfaceinfo::setInventoryForTesting([wifi] { return std::vector<PIFCInterfaceInfo> { wifi }; });
        QCOMPARE(GetPIFInterfaceinfo::getAllNetworksDetails().size(), size_t(1));
        QCOMPARE(GetPIFInterfaceinfo::getAllNetworksDetails().front().BSDName, QStringLiteral("wlan0"));
        // The address list has to follow the injected inventory too, not the real machine.
        QCOMPARE(GetPIFInterfaceinfo::getListOfNetworksDetails(), QStringList { QStringLiteral("192.168.7.7") });
    }

    void runCommandReadsOutputAndError()
    {
        // Only standard output is returned: "err" is missing from it, and exit code 3 does not
        // discard what was printed.
        QCOMPARE(
            GetPIFInterfaceinfo::runCommand(QStringLiteral("echo out; echo err >&2; exit 3")), QStringLiteral("out\n"));
        // The child's standard input is closed: a reader sees its end at once.
        QCOMPARE(GetPIFInterfaceinfo::runCommand(QStringLiteral("cat; echo done")), QStringLiteral("done\n"));
        // The shell's complaint goes to standard error, so the result is empty, the same as for a
        // command that prints nothing.
        QCOMPARE(GetPIFInterfaceinfo::runCommand(QStringLiteral("/nonexistent/command")), QString());
    }
};

// Written out instead of using QTEST_MAIN, because the program also has to serve as the child
// process of the two namespace tests.
int main(int argc, char** argv)
{
    // Needed in both modes, and by applicationFilePath(), which tells the tests which program to
    // start in the namespace.
    QCoreApplication app(argc, argv);
    // Child mode of nativeInventoryInOwnNamespace: print the inventory of this namespace.
    if (argc > 1 && qstrcmp(argv[1], "--print-inventory") == 0) {
        for (const PIFCInterfaceInfo& info : GetPIFInterfaceinfo::getAllNetworksDetails()) {
            // A hardware address has six pairs of digits and five separators, 17 characters. Code
            // 3 makes the parent's check of the exit code fail, as the printed lines do not show
            // the address.
            if (info.MacAdress.size() != 17)
                return 3;
            // The two namespace tests compare these lines literally, so the format and their
            // expected strings must change together.
            std::printf("%s/%s/%lld/%s/%s\n", qPrintable(info.BSDName), qPrintable(info.displayName),
                static_cast<long long>(info.serviceOrder), qPrintable(info.IPAdress), qPrintable(info.status));
        }
        // Comes last, because the parent takes it from the end of the output. It counts the
        // addresses of the merged table, which can be more than the records printed above.
        std::printf("addresses %lld\n", static_cast<long long>(GetPIFInterfaceinfo::getListOfNetworksDetails().size()));
        return 0;
    }
    TestGetPIFInterfaceinfo test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_GetPIFInterfaceinfo.moc"
