/*
 * Checks how InterfaceInventory turns interface data into a list ranked by service order. Captured
 * macOS outputs go through the parsers, mergeTables and inventoryFromMergedTable, and a test with
 * hand-made tables enters at the merge. The native reading is compared with iproute2's view of
 * this machine and with network namespaces of known content. For the namespaces this program
 * starts itself with --print-inventory, and main then prints the inventory and runs no tests. A
 * list set with setInventoryForTesting outlives the test that set it, so cleanup resets it.
 */
#include <cstdio>

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include "InterfaceInventory.h"
#include "InventoryTestData.h"
#include "MacCommandParsers.h"

using Table = InterfaceInventory::InterfaceTable;

namespace {

// Takes the captured outputs the whole way from text to ranked list. The profiler's XML is handed
// over as raw bytes, the two plain texts are decoded as UTF-8 first. A missing capture ends the
// program in fixture.
std::vector<NetworkInterface> inventoryFromFixtures(const char* ifconfigFile)
{
    const Table ifconfig = MacCommandParsers::parseIfconfigOutput(QString::fromUtf8(fixture(ifconfigFile)));
    const auto profiler = MacCommandParsers::parseSystemProfilerOutput(fixture("system_profiler.xml"));
    const auto ports = MacCommandParsers::parseNetworksetupOutput(QString::fromUtf8(fixture("networksetup.txt")));
    return InterfaceInventory::inventoryFromMergedTable(InterfaceInventory::mergeTables(ifconfig, ports, profiler));
}

// Joins name, display name and order, as in en0/WiFi/0, so that one comparison covers both the
// entries and their sequence, and a failure shows the entry that differs.
QStringList names(const std::vector<NetworkInterface>& inventory)
{
    QStringList list;
    for (const auto& info : inventory)
        list << info.BSDName + QLatin1Char('/') + info.displayName + QLatin1Char('/')
                + QString::number(info.serviceOrder);
    return list;
}

} // namespace

class TestGetPIFInterfaceinfo : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after each test function and data row, also after a failed one. Without it
    // the list set by inventoryForTesting could reach a later test that expects real interfaces.
    void cleanup() { InterfaceInventory::setInventoryForTesting({}); }

    void inventoryFromMacOutputs_data()
    {
        QTest::addColumn<QString>("ifconfigFile");
        // Both rows expect the same result: where the loopback stands in ifconfig's output must
        // not matter.
        QTest::addRow("loopback first") << QStringLiteral("ifconfig.txt");
        QTest::addRow("loopback last") << QStringLiteral("ifconfig-loopback-last.txt");
    }

    void inventoryFromMacOutputs()
    {
        QFETCH(QString, ifconfigFile);
        // The temporary byte array lives until the end of the statement, so the pointer is valid
        // for the whole call.
        const auto inventory = inventoryFromFixtures(ifconfigFile.toLatin1().constData());
        // WiFi (order 0) before Ethernet (1); of the two tunnels without port or service
        // one is kept, as VPN with order 500.
        QCOMPARE(names(inventory),
            (QStringList {
                QStringLiteral("en0/WiFi/0"), QStringLiteral("en1/Ethernet/1"), QStringLiteral("utun2/VPN/500") }));
        QCOMPARE(inventory[0].type, std::optional<QString>(QStringLiteral("AirPort")));
        // The trailing blank is part of the stored value here, so code that compares this address
        // with one from another place has to allow for it.
        QCOMPARE(inventory[0].MacAdress, QStringLiteral("3c:22:fb:aa:bb:00 "));
        QCOMPARE(inventory[2].status, QStringLiteral("active"));
        // No value at all, which is not equal to an optional that holds an empty string.
        QCOMPARE(inventory[2].type, std::optional<QString>());
        QCOMPARE(inventory[2].IPAdress, QStringLiteral("100.64.0.7"));
    }

    void mergeRules()
    {
        Table ifconfig;
        const auto add = [&](const char* name, const char* ip, const char* mac) {
            NetworkInterface info;
            info.BSDName = QLatin1String(name);
            info.IPAdress = QLatin1String(ip);
            info.MacAdress = QLatin1String(mac);
            info.status = QStringLiteral("inactive");
            // Set, though to an empty string. The later check that en0 has no type therefore shows
            // that the merge cleared it. In the same way the status starts as inactive, so an
            // active ppp0 can only come from the merge.
            info.type = QString();
            ifconfig.insert(info.BSDName, info);
        };
        // The three interfaces cover the cases of the merge: en0 has a port and a service, en5
        // only a port, ppp0 only a service.
        add("en0", "192.168.1.20", "");
        add("en5", "169.254.3.3", "aa:aa:aa:aa:aa:aa");
        add("ppp0", "10.9.9.9", "");
        std::vector<InterfaceInventory::HardwarePort> ports(2);
        ports[0] = { QStringLiteral("Wi-Fi"), QStringLiteral("en0"), QStringLiteral("3c:22:fb:aa:bb:00") };
        ports[1] = { QStringLiteral("iPhone USB"), QStringLiteral("en5"), QStringLiteral("bb:bb:bb:bb:bb:bb") };
        InterfaceInventory::ProfilerTable profiler;
        profiler.insert(QStringLiteral("en0"),
            { { QStringLiteral("_name"), QStringLiteral("Wi-Fi") }, { QStringLiteral("spnetwork_service_order"), 0 } });
        // The order is the text "7" here and a number for en0; both forms have to be read as
        // integers.
        profiler.insert(QStringLiteral("ppp0"),
            { { QStringLiteral("_name"), QStringLiteral("Dial-up") }, { QStringLiteral("type"), QStringLiteral("PPP") },
                { QStringLiteral("spnetwork_service_order"), QStringLiteral("7") } });

        const Table merged = InterfaceInventory::mergeTables(ifconfig, ports, profiler);
        QCOMPARE(merged.size(), 3);
        // Port's address only where ifconfig printed none; port interfaces keep their status.
        QCOMPARE(merged.value(QStringLiteral("en0")).MacAdress, QStringLiteral("3c:22:fb:aa:bb:00"));
        QCOMPARE(merged.value(QStringLiteral("en5")).MacAdress, QStringLiteral("aa:aa:aa:aa:aa:aa"));
        QCOMPARE(merged.value(QStringLiteral("en5")).status, QStringLiteral("inactive"));
        QCOMPARE(merged.value(QStringLiteral("en0")).type, std::optional<QString>()); // service without "type"
        // Without a port: the service's name, type and order, status "active".
        const NetworkInterface ppp = merged.value(QStringLiteral("ppp0"));
        QCOMPARE(ppp.displayName, QStringLiteral("Dial-up"));
        QCOMPARE(ppp.type, std::optional<QString>(QStringLiteral("PPP")));
        QCOMPARE(ppp.serviceOrder, 7);
        QCOMPARE(ppp.status, QStringLiteral("active"));

        // en5 has a port but no service: order 0, like Wi-Fi's; only one of them is listed.
        const auto inventory = InterfaceInventory::inventoryFromMergedTable(merged);
        // Three merged interfaces give two entries: en5 stays for order 0, en0 drops out although
        // it has a service, and ppp0 follows with 7. The list can thus be shorter than the table
        // it is made from.
        QCOMPARE(
            names(inventory), (QStringList { QStringLiteral("en5/iPhone USB/0"), QStringLiteral("ppp0/Dial-up/7") }));
    }

    void nativeInventoryListsThisMachine()
    {
        // What follows is about the native reading, so the test stops where the inventory would
        // come from system commands.
        QVERIFY(!InterfaceInventory::usesSystemCommands());
        const QJsonArray links = ipCommand({ QStringLiteral("addr") });
        QVERIFY2(!links.isEmpty(), "ip -j addr printed no interfaces (iproute2 missing?)");
        const QMap<QString, QString> expected = primaryIPv4Addresses(links);
        const auto inventory = InterfaceInventory::allInterfaces();
        const QStringList addresses = InterfaceInventory::getListOfNetworksDetails();
        // The merged table holds every interface with an address; the inventory keeps
        // one per service order.
        QStringList expectedAddresses = expected.values();
        QStringList listed = addresses;
        // The expected values come in the order of the interface names, which the list under test
        // need not follow, so both are sorted and only the contents count.
        expectedAddresses.sort();
        listed.sort();
        QCOMPARE(listed, expectedAddresses);
        QVERIFY(inventory.size() <= size_t(expected.size()));

        QSet<qint64> orders;
        for (const NetworkInterface& info : inventory) {
            // Checked before the address, since value() on a missing name would give an empty
            // string and a less telling failure.
            QVERIFY2(expected.contains(info.BSDName), qPrintable(info.BSDName));
            QCOMPARE(info.IPAdress, expected.value(info.BSDName));
            QVERIFY(!info.displayName.isEmpty());
            // The kernel's own file is a second source for the hardware address. Its text ends
            // with a newline, hence the trimming; if it cannot be opened, this one comparison is
            // left out.
            QFile sysAddress(QStringLiteral("/sys/class/net/") + info.BSDName + QStringLiteral("/address"));
            if (sysAddress.open(QIODevice::ReadOnly))
                QCOMPARE(info.MacAdress, QString::fromLatin1(sysAddress.readAll().trimmed()));
            // A repeated order would mean that two interfaces were kept for the same service
            // order.
            QVERIFY(!orders.contains(info.serviceOrder));
            orders.insert(info.serviceOrder);
        }
        // Strictly rising, so equal neighbours fail too. Starting at 1 keeps i - 1 from wrapping
        // round, and an empty or single-entry list passes without a comparison.
        for (size_t i = 1; i < inventory.size(); ++i)
            QVERIFY(inventory[i - 1].serviceOrder < inventory[i].serviceOrder);

        // The interface of the default route comes first, named after itself unless it is hardware.
        const QStringList primary = defaultRouteInterfaces(ipCommand({ QStringLiteral("route") }));
        // Left out when there is no default route, or when its interface has no IPv4 address and
        // so cannot be listed. Several routes may share the lowest metric, so the first entry may
        // be any of their interfaces.
        if (!primary.isEmpty() && expected.contains(primary.first())) {
            QVERIFY(!inventory.empty());
            QVERIFY2(primary.contains(inventory.front().BSDName), qPrintable(inventory.front().BSDName));
            // In sysfs an interface has a "device" entry when a device stands behind it; bridges,
            // veth pairs and the like have none.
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
        // Mounting sysfs anew makes /sys/class/net show the interfaces of the new namespace, and
        // the separate mount namespace keeps that mount from the rest of the system. v0 has the
        // default route and w0 a subnet route. w1 gets no route because of its /32 address with
        // noprefixroute, and t0 gets none because it is never brought up. The second address on w0
        // must not add an entry or raise the count.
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
        // The word after the script becomes $0 and the path of this program $1, which the script's
        // last command runs. Because of exec the program takes the shell's place, so its exit code
        // is the one read below.
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                QStringLiteral("sh"), QCoreApplication::applicationFilePath() });
        QVERIFY(child.waitForFinished(20000));
        const QString error = QString::fromUtf8(child.readAllStandardError());
        // Even root may be refused a namespace, for example inside a container. That is no fault
        // of the inventory, so it skips; any other error fails with the child's own message.
        if (child.exitCode() != 0 && error.contains(QLatin1String("Operation not permitted")))
            QSKIP("no network namespace can be made here");
        QVERIFY2(child.exitCode() == 0, qPrintable(error));
        QStringList lines
            = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        // The child prints the count last. Taking it off leaves one line per listed interface:
        // three here, since the fourth interface with an address is not listed.
        const QString count = lines.takeLast();
        // The merged table holds all four interfaces with an IPv4 address.
        QCOMPARE(count, QStringLiteral("addresses 4"));
        // The fields are name, display name, order, address and status. w1 and t0 both lack a
        // route and would share order 500, so only w1 appears.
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
        NetworkInterface wifi;
        wifi.BSDName = QStringLiteral("wlan0");
        wifi.IPAdress = QStringLiteral("192.168.7.7");
        wifi.displayName = QStringLiteral("WiFi");
        // Captures the interface by value, so the function stays usable after this test has
        // returned and until cleanup replaces it.
        InterfaceInventory::setInventoryForTesting([wifi] { return std::vector<NetworkInterface> { wifi }; });
        QCOMPARE(InterfaceInventory::allInterfaces().size(), size_t(1));
        QCOMPARE(InterfaceInventory::allInterfaces().front().BSDName, QStringLiteral("wlan0"));
        // The address list follows the list that was set as well, so no address of the real
        // machine appears in it.
        QCOMPARE(InterfaceInventory::getListOfNetworksDetails(), QStringList { QStringLiteral("192.168.7.7") });
    }

    void runCommandReadsOutputAndError()
    {
        // Only standard output is returned. The error text is not mixed in, and exit code 3 does
        // not discard what was printed.
        QCOMPARE(
            InterfaceInventory::runCommand(QStringLiteral("echo out; echo err >&2; exit 3")), QStringLiteral("out\n"));
        // The child's standard input is closed: a reader sees its end at once.
        QCOMPARE(InterfaceInventory::runCommand(QStringLiteral("cat; echo done")), QStringLiteral("done\n"));
        // The shell reports an unknown command on standard error alone, so the caller gets an
        // empty string and no other sign of the failure.
        QCOMPARE(InterfaceInventory::runCommand(QStringLiteral("/nonexistent/command")), QString());
    }
};

// Written out in place of a QtTest main macro, because the program has two roles and must look at
// its argument before QtTest does, which would reject the unknown option. The application object
// comes first, as applicationFilePath needs it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child mode of nativeInventoryInOwnNamespace: print the inventory of this namespace.
    if (argc > 1 && qstrcmp(argv[1], "--print-inventory") == 0) {
        for (const NetworkInterface& info : InterfaceInventory::allInterfaces()) {
            // Six pairs of hexadecimal digits and five colons make 17 characters. Any other length
            // ends the child with code 3, which the calling test reports as a failure.
            if (info.MacAdress.size() != 17)
                return 3;
            std::printf("%s/%s/%lld/%s/%s\n", qPrintable(info.BSDName), qPrintable(info.displayName),
                static_cast<long long>(info.serviceOrder), qPrintable(info.IPAdress), qPrintable(info.status));
        }
        // Has to stay the last line, since the namespace tests expect the count there.
        std::printf("addresses %lld\n", static_cast<long long>(InterfaceInventory::getListOfNetworksDetails().size()));
        return 0;
    }
    TestGetPIFInterfaceinfo test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_InterfaceInventory.moc"
