/*
 * Checks how LinuxInterfaceSources builds its tables: service ranks from a routing table, hardware
 * ports from a directory laid out like sysfs, and interfaces with their IPv4 addresses from the
 * running kernel. The first two work on text and temporary directories made by the test, so they
 * do not depend on the machine. The interface table is compared with iproute2's output, then with
 * a network namespace the test sets up. For that the program starts itself again under unshare:
 * main sees the option, prints the table and leaves before a test runs, and the parent compares
 * the lines.
 */
#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "InventoryTestData.h"
#include "LinuxInterfaceSources.h"

using Table = InterfaceTable;

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot with the same name without that ending, which then runs once per row.
class TestLinuxInterfaceSources : public QObject {
    Q_OBJECT

private slots:
    void routeTableRanksServices_data()
    {
        QTest::addColumn<QString>("routes");
        QTest::addColumn<QStringList>("expected"); // name=rank

        const QString header
            = QStringLiteral("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        // The three-string arg() fills %1 to %3 in one pass; the two later calls then take the
        // lowest marker left, %4 for the metric and %5 for the mask, so their order matters.
        // Addresses are in the kernel's little-endian hex: 0002A8C0 is 192.168.2.0. Flag 0001
        // means the route is up, 0003 up and through a gateway.
        const auto row = [](const char* iface, const char* dest, const char* flags, int metric, const char* mask) {
            return QStringLiteral("%1\t%2\t0100A8C0\t%3\t0\t0\t%4\t%5\t0\t0\t0\n")
                .arg(QLatin1String(iface), QLatin1String(dest), QLatin1String(flags))
                .arg(metric)
                .arg(QLatin1String(mask));
        };
        // wlan0 owns the default route and gets 0 in spite of its metric of 600; then wg0 (50)
        // comes before eth0 (100). wlan0 has a second route, yet it is listed once.
        QTest::addRow("default route first, then by metric")
            << header + row("eth0", "0002A8C0", "0001", 100, "00FFFFFF")
                + row("wg0", "0000080A", "0001", 50, "0000FFFF") + row("wlan0", "00000000", "0003", 600, "00000000")
                + row("wlan0", "0001A8C0", "0001", 600, "00FFFFFF")
            << QStringList { QStringLiteral("wlan0=0"), QStringLiteral("wg0=1"), QStringLiteral("eth0=2") };
        // Two default routes: eth0 with metric 100 beats wlan0 with 600. The loser gets no bonus
        // for its default route, so docker0 with metric 0 goes ahead of it.
        QTest::addRow("lowest default metric wins, other defaults rank by metric")
            << header + row("wlan0", "00000000", "0003", 600, "00000000")
                + row("eth0", "00000000", "0003", 100, "00000000") + row("docker0", "000011AC", "0001", 0, "0000FFFF")
            << QStringList { QStringLiteral("eth0=0"), QStringLiteral("docker0=1"), QStringLiteral("wlan0=2") };
        // Ranks start at 0 even when no interface holds the default route.
        QTest::addRow("no default route")
            << header + row("veth1", "0000000A", "0001", 0, "000000FF") << QStringList { QStringLiteral("veth1=0") };
        // eth0's only route is a default route with the up flag clear, so eth0 must be absent
        // altogether, not just ranked lower; eth1 then takes 0.
        QTest::addRow("routes that are not up and broken lines are ignored") << header
                + row("eth0", "00000000", "0000", 0, "00000000") + QStringLiteral("garbage\n")
                + row("eth1", "0000000A", "0001", 5, "000000FF") << QStringList { QStringLiteral("eth1=0") };
        QTest::addRow("header only") << header << QStringList {};
    }

    void routeTableRanksServices()
    {
        QFETCH(QString, routes);
        QFETCH(QStringList, expected);
        const auto services = LinuxInterfaceSources::servicesFromRouteTable(routes);
        QStringList got;
        for (auto it = services.cbegin(); it != services.cend(); ++it) {
            // The interface name is stored twice, as the map key and as _name inside the service;
            // the two must agree.
            QCOMPARE(it->value(QStringLiteral("_name")).toString(), it.key());
            got << it.key() + QLatin1Char('=') + it->value(QStringLiteral("spnetwork_service_order")).toString();
        }
        // The map iterates by name, so the entries are put in rank order before the comparison.
        // The part after '=' is compared as a number; as text, 10 would sort before 2.
        std::sort(got.begin(), got.end(), [](const QString& a, const QString& b) {
            return a.section(QLatin1Char('='), 1).toInt() < b.section(QLatin1Char('='), 1).toInt();
        });
        QCOMPARE(got, expected);
    }

    void hardwarePortsFromSysfs()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The directory is made first because opening a file does not create its parents. The
        // QFile goes out of scope at the end of the lambda, which flushes and closes the address
        // file before hardwarePorts reads it.
        const auto makeInterface = [&](const char* name, const char* address, const QStringList& subdirs) {
            QDir dir(root.path());
            QVERIFY(dir.mkpath(QLatin1String(name)));
            for (const QString& sub : subdirs)
                QVERIFY(dir.mkpath(QLatin1String(name) + QLatin1Char('/') + sub));
            QFile file(root.filePath(QLatin1String(name) + QStringLiteral("/address")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(address);
        };
        makeInterface("wlp2s0", "f4:8c:50:01:02:03\n", { QStringLiteral("device"), QStringLiteral("phy80211") });
        makeInterface("wlan1", "f4:8c:50:01:02:04\n", { QStringLiteral("device"), QStringLiteral("wireless") });
        makeInterface("enp3s0", "00:d8:61:aa:bb:cc\n", { QStringLiteral("device") });
        // Neither tun0 nor veth9 has a device entry, and both must be left out, although veth9
        // does have an address.
        makeInterface("tun0", "", {});
        makeInterface("veth9", "12:34:56:78:9a:bc\n", {});

        Table table;
        // gone0 has no directory under root, and ../wlan1 would lead out of root; neither may show
        // up among the ports.
        for (const char* name : { "enp3s0", "tun0", "veth9", "wlan1", "wlp2s0", "gone0", "../wlan1" })
            table.insert(QLatin1String(name), NetworkInterface {});
        table[QStringLiteral("wlan1")].MacAdress = QStringLiteral("f4:8c:50:01:02:04"); // known: not read again
        const auto ports = LinuxInterfaceSources::hardwarePorts(table, root.path());
        QStringList got;
        // value_or makes a missing device or port name look like an empty one. The ports are
        // expected in the table's key order, not in the order the directories were made.
        for (const auto& port : ports)
            got << port.device.value_or(QString()) + QLatin1Char('=') + port.portName.value_or(QString())
                    + QLatin1Char('=') + port.hardwareAddress;
        QCOMPARE(got,
            (QStringList { QStringLiteral("enp3s0=Ethernet=00:d8:61:aa:bb:cc"), QStringLiteral("wlan1=Wi-Fi="),
                QStringLiteral("wlp2s0=Wi-Fi=f4:8c:50:01:02:03") }));
    }
    // A routing table far longer than one read returns: the interface whose only route
    // comes last is still ranked. A table that cannot be opened gives no services.
    void routeFileIsReadToItsEnd()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("route")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        // Each row is 47 bytes, so 1000 rows give about 47,000 bytes, well over the 32,768 checked
        // below. The destination counts up in steps of 256 and is padded to eight hex digits,
        // which keeps the rows equally long.
        for (int i = 0; i < 1000; ++i)
            file.write(QStringLiteral("w0\t%1\t00000000\t0001\t0\t0\t5\t00FFFFFF\t0\t0\t0\n")
                           .arg(0x0A000000 + i * 256, 8, 16, QLatin1Char('0'))
                           .toLatin1());
        // The metric 7 is worse than w0's 5, so z0 can only come first if this last line was read
        // and recognised as the default route.
        file.write("z0\t00000000\t0100A8C0\t0003\t0\t0\t7\t00000000\t0\t0\t0\n");
        // Closed before services() opens the file by name, so that no row is still held in this
        // object's write buffer.
        file.close();
        QVERIFY(file.size() > 2 * 16384); // three reads at least

        const auto services = LinuxInterfaceSources::services(file.fileName());
        QCOMPARE(services.keys(), (QStringList { QStringLiteral("w0"), QStringLiteral("z0") }));
        // A missing interface or key would also read as 0 through these default values, so the
        // check of the keys above has to come first for z0's rank of 0 to mean something.
        const auto order = [&](const char* name) {
            return services.value(QLatin1String(name)).value(QStringLiteral("spnetwork_service_order")).toLongLong();
        };
        QCOMPARE(order("z0"), 0); // the default route's interface first
        QCOMPARE(order("w0"), 1);

        QVERIFY(LinuxInterfaceSources::services(dir.filePath(QStringLiteral("missing"))).isEmpty());
    }

    // The interface table against iproute2's view of this machine: the same interfaces
    // and first addresses, the kernel's hardware address, "active" for a running link.
    void interfaceTableMatchesThisMachine()
    {
        const QJsonArray links = ipCommand({ QStringLiteral("addr") });
        QVERIFY2(!links.isEmpty(), "ip -j addr printed no interfaces (iproute2 missing?)");
        const QMap<QString, QString> expected = primaryIPv4Addresses(links);
        QMap<QString, QJsonObject> linkOfLabel; // an address's label to its link
        for (const QJsonValue& link : links) {
            // An address may carry a label of its own that differs from the interface name, as an
            // alias does. Without a label the link's name is the key. If a label comes up again,
            // the later insert replaces the earlier one.
            for (const QJsonValue& address : link[QLatin1String("addr_info")].toArray())
                linkOfLabel.insert(address[QLatin1String("label")].toString(link[QLatin1String("ifname")].toString()),
                    link.toObject());
        }

        const Table table = LinuxInterfaceSources::interfaceTable();
        QCOMPARE(table.keys(), expected.keys());
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            QCOMPARE(it->BSDName, it.key());
            QCOMPARE(it->IPAdress, expected.value(it.key()));
            // The type is present but empty, which is not the same as std::nullopt.
            QCOMPARE(it->type, std::optional<QString>(QString()));
            // A label that is not a real interface name has no directory in sysfs; the open then
            // fails and the hardware address is not compared for it.
            QFile sysAddress(QStringLiteral("/sys/class/net/") + it.key() + QStringLiteral("/address"));
            if (sysAddress.open(QIODevice::ReadOnly))
                QCOMPARE(it->MacAdress, QString::fromLatin1(sysAddress.readAll().trimmed()));
            // The kernel's running flag: the link is up and its operational state up or unknown.
            const QJsonObject link = linkOfLabel.value(it.key());
            const QString operstate = link[QLatin1String("operstate")].toString();
            const bool running = link[QLatin1String("flags")].toArray().contains(QStringLiteral("UP"))
                && (operstate == QLatin1String("UP") || operstate == QLatin1String("UNKNOWN"));
            QCOMPARE(it->status, running ? QStringLiteral("active") : QStringLiteral("inactive"));
        }
    }
    // A network namespace of the test's own: an interface is "active" only while the
    // kernel runs it, not merely when it is set up; its first address outside 127/8 is
    // the one listed, and an address-less or IPv6-only interface is not listed at all.
    void interfaceTableInOwnNamespace()
    {
        // Without root or the unshare tool the case is skipped rather than failed, since the setup
        // script has to create links and addresses.
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs root and unshare for a network namespace");
        const QString script = QStringLiteral(
            "set -e; ip link set lo up;"
            "ip link add r0 type veth peer name r1; ip link set r0 up; ip link set r1 up;"
            "ip addr add 127.9.0.1/8 dev r0; ip addr add 10.5.0.1/24 dev r0; ip addr add 10.5.0.2/24 dev r0;"
            "ip link add u0 type veth peer name u1; ip link set u0 up; ip addr add 10.6.0.1/24 dev u0;"
            "ip link add d0 type veth peer name d1; ip addr add 10.7.0.1/24 dev d0;"
            "ip link add s0 type veth peer name s1; ip link set s0 up; ip link set s1 up;"
            "ip addr add fd00::1/64 dev s0;"
            "exec \"$1\" --print-interface-table");
        QProcess child;
        // After the script, sh takes the next argument as $0 and the one after it as $1, hence the
        // extra "sh" before the path of this program.
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                QCoreApplication::applicationFilePath() });
        QVERIFY(child.waitForFinished(20000));
        const QString error = QString::fromUtf8(child.readAllStandardError());
        // Being refused a namespace, for example inside a container, is a skip; a nonzero exit
        // with other text on stderr fails the test and shows that text.
        if (child.exitCode() != 0 && error.contains(QLatin1String("Operation not permitted")))
            QSKIP("no network namespace can be made here");
        QVERIFY2(child.exitCode() == 0, qPrintable(error));
        // r0 runs; u0 is set up but its peer is down, so it does not run; d0 is down.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList { QStringLiteral("d0/10.7.0.1/inactive"), QStringLiteral("r0/10.5.0.1/active"),
                QStringLiteral("u0/10.6.0.1/inactive") }));
    }
};

// Written out instead of using a QTEST macro because the child option must be handled before
// qExec, which would parse it as one of its own arguments.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child mode of interfaceTableInOwnNamespace: print the interface table of this namespace.
    if (argc > 1 && qstrcmp(argv[1], "--print-interface-table") == 0) {
        const InterfaceTable table = LinuxInterfaceSources::interfaceTable();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            // Six two-digit groups and five colons make 17 characters. Exit code 3 reaches the
            // parent, where the check for 0 fails.
            if (it->MacAdress.size() != 17)
                return 3;
            std::printf("%s/%s/%s\n", qPrintable(it.key()), qPrintable(it->IPAdress), qPrintable(it->status));
        }
        return 0;
    }
    TestLinuxInterfaceSources test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_LinuxInterfaceSources.moc"
