// The Bonjour side of the application without a network: composed names, the
// computer's name, the servers table's cells, the selection that makes a server the
// client's target, and what the servers window says without a daemon. No system bus
// is reachable here, so nothing is ever advertised on the machine's network.

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "AvahiConnection.h"
#include "DiscoveredServers.h"
#include "DnsSdEndpoint.h"
#include "NetworkInterface.h"
#include "NotificationCenter.h"
#include "ServersTableModel.h"
#include "ServersWindow.h"
#include "SettingsStore.h"

namespace {

NetworkInterface record(const QString& address, const QString& displayName)
{
    NetworkInterface info;
    info.BSDName = QStringLiteral("eth0");
    info.IPAdress = address;
    info.displayName = displayName;
    return info;
}

// Type and domain are fixed, so two descriptors made here differ only by name. A removal built
// from the same name therefore equals the descriptor that was added earlier.
ServiceDescriptor service(const QString& name)
{
    return ServiceDescriptor { name, QStringLiteral("_LumetraServer._tcp"), QStringLiteral("local") };
}

}

class tst_DiscoveredServers : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    SettingsStore* defaults = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        // Never the machine's own bus: the endpoints made here must not advertise.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
        QStandardPaths::setTestModeEnabled(true);
        defaults = SettingsStore::shared();
        defaults->resetForTesting();
    }

    void composedNames_data()
    {
        QTest::addColumn<QList<NetworkInterface>>("records");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one interface") << QList { record(QStringLiteral("192.168.1.5"), QStringLiteral("WiFi")) }
                                       << QStringList { QStringLiteral("Studio,5201,192_168_1_5,WiFi") };
        QTest::newRow("two interfaces, the first primary")
            << QList { record(QStringLiteral("192.168.1.5"), QStringLiteral("WiFi")),
                   record(QStringLiteral("10.0.0.7"), QStringLiteral("Ethernet")) }
            << QStringList { QStringLiteral("Studio,5201,192_168_1_5,WiFi (Primary)"),
                   QStringLiteral("Studio,5201,10_0_0_7,Ethernet") };
        QTest::newRow("first without an address: nothing for it, still counted") << QList {
            record(QString(), QStringLiteral("WiFi")), record(QStringLiteral("10.0.0.7"), QStringLiteral("Ethernet"))
        } << QStringList { QString(), QStringLiteral("Studio,5201,10_0_0_7,Ethernet") };
        QTest::newRow("a later one without an address") << QList {
            record(QStringLiteral("10.0.0.7"), QStringLiteral("Ethernet")), record(QString(), QStringLiteral("VPN"))
        } << QStringList { QStringLiteral("Studio,5201,10_0_0_7,Ethernet (Primary)"), QString() };
        QTest::newRow("none") << QList<NetworkInterface>() << QStringList();
    }

    void composedNames()
    {
        QFETCH(QList<NetworkInterface>, records);
        QFETCH(QStringList, names);
        const std::vector<NetworkInterface> list(records.begin(), records.end());
        QCOMPARE(DiscoveredServers::composedNames(QStringLiteral("Studio"), QStringLiteral("5201"), list), names);
    }

    void composedNamesFromAwkwardComputerNames_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("name");
        QTest::newRow("a comma in the name would shift the fields")
            << QStringLiteral("Anna's PC, Office") << QStringLiteral("Anna's PC  Office,5201,10_0_0_7,Ethernet");
        QTest::newRow("too long for DNS-SD: the computer name is shortened")
            << QStringLiteral("ubuntu-desktop-2024-workstation-of-the-lab-upstairs")
            << QStringLiteral("ubuntu-desktop-2024-workstation-of-the-l,5201,10_0_0_7,Ethernet");
        QTest::newRow("shortened on a character boundary")
            << QString(40, QChar(0x00e9)) << QString(20, QChar(0x00e9)) + QStringLiteral(",5201,10_0_0_7,Ethernet");
    }
    void composedNamesFromAwkwardComputerNames()
    {
        QFETCH(QString, machine);
        QFETCH(QString, name);
        const std::vector<NetworkInterface> list { record(QStringLiteral("10.0.0.7"), QStringLiteral("Ethernet")) };
        const QStringList names = DiscoveredServers::composedNames(machine, QStringLiteral("5201"), list);
        QCOMPARE(names, QStringList { name });
        QVERIFY(names.first().toUtf8().size() <= 63);
        QCOMPARE(names.first().split(QLatin1Char(',')).size(), 4);
    }

    // PRETTY_HOSTNAME is expected without its surrounding quotes, and within double quotes a
    // backslash before a quote is dropped: "Lab \"B\" Mac" reads as Lab "B" Mac. When the key is
    // empty or absent, or there is no file, the system's host name takes its place.
    void computerName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<QString>("name");
        const QString host = QSysInfo::machineHostName();
        QTest::newRow("double quotes") << QByteArray("CHASSIS=desktop\nPRETTY_HOSTNAME=\"Lab \\\"B\\\" Mac\"\n")
                                       << QStringLiteral("Lab \"B\" Mac");
        QTest::newRow("single quotes") << QByteArray("PRETTY_HOSTNAME='Studio One'\n") << QStringLiteral("Studio One");
        QTest::newRow("bare word") << QByteArray("PRETTY_HOSTNAME=Studio\n") << QStringLiteral("Studio");
        QTest::newRow("empty: the host name") << QByteArray("PRETTY_HOSTNAME=\n") << host;
        QTest::newRow("other keys only: the host name") << QByteArray("DEPLOYMENT=lab\n") << host;
        // A null array, unlike an empty one, tells the test not to create the file at all.
        QTest::newRow("no file: the host name") << QByteArray() << host;
    }

    void computerName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, name);
        // The row's tag is part of the file name, so the row that wants no file cannot find one
        // left by an earlier row.
        const QString path
            = home.filePath(QStringLiteral("machine-info-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        if (!machineInfo.isNull()) {
            // The block ends the QFile's life before computerName() reads the path; its destructor
            // closes the file and so flushes the buffered bytes.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(machineInfo);
        }
        QCOMPARE(DiscoveredServers::computerName(path), name);
    }

    void cells_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("four parts") << QStringLiteral("Lab,5202,10_0_0_7,Ethernet") << QStringLiteral("Lab")
                                    << QStringLiteral("Ethernet: 10.0.0.7") << QStringLiteral("5202");
        QTest::newRow("primary") << QStringLiteral("Studio,5201,192_168_1_5,WiFi (Primary)") << QStringLiteral("Studio")
                                 << QStringLiteral("WiFi (Primary): 192.168.1.5") << QStringLiteral("5201");
        QTest::newRow("three parts") << QStringLiteral("Lab,5202,10_0_0_7") << QStringLiteral("Lab")
                                     << QStringLiteral("10.0.0.7") << QStringLiteral("5202");
        QTest::newRow("two parts") << QStringLiteral("Lab,5202") << QStringLiteral("Lab") << QString()
                                   << QStringLiteral("5202");
        // A name that does not split still takes up a row, but its cells are all empty, even the
        // service cell.
        QTest::newRow("no comma") << QStringLiteral("Printer") << QString() << QString() << QString();
    }

    void cells()
    {
        QFETCH(QString, name);
        QFETCH(QString, service);
        QFETCH(QString, address);
        QFETCH(QString, port);
        ServersTableModel model;
        model.reloadData({ name });
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.index(0, ServersTableModel::Service).data().toString(), service);
        QCOMPARE(model.index(0, ServersTableModel::ServiceIP).data().toString(), address);
        QCOMPARE(model.index(0, ServersTableModel::ServicePort).data().toString(), port);
        // An unknown column identifier, and below a row one past the last, give an empty string.
        QCOMPARE(model.tableViewObjectValue(QStringLiteral("Other"), 0), QString());
        QCOMPARE(model.tableViewObjectValue(ServersTableModel::ServiceColumn, 1), QString());
        // Under Qt::UserRole the header returns the column's identifier, the kind of key
        // tableViewObjectValue() looks up.
        QCOMPARE(model.headerData(ServersTableModel::ServiceIP, Qt::Horizontal, Qt::UserRole).toString(),
            QStringLiteral("ServiceIP"));
    }

    // A pick needs at least three fields, since the address is the third. "Lab,5202" would fill
    // the table's port cell, yet selecting it changes nothing.
    void selection_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("row");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("four parts") << QStringLiteral("Lab,5202,10_0_0_7,Ethernet") << qint64(0) << true
                                    << QStringLiteral("10.0.0.7") << QStringLiteral("5202");
        QTest::newRow("three parts") << QStringLiteral("Lab,5203,10_0_0_8") << qint64(0) << true
                                     << QStringLiteral("10.0.0.8") << QStringLiteral("5203");
        QTest::newRow("two parts: nothing")
            << QStringLiteral("Lab,5202") << qint64(0) << false << QString() << QString();
        QTest::newRow("no comma: nothing") << QStringLiteral("Printer") << qint64(0) << false << QString() << QString();
        // Row -1 means that no row is selected; the list holds one service, so row 1 further down
        // is just past its end.
        QTest::newRow("no row") << QStringLiteral("Lab,5202,10_0_0_7,Ethernet") << qint64(-1) << false << QString()
                                << QString();
        QTest::newRow("beyond the list") << QStringLiteral("Lab,5202,10_0_0_7,Ethernet") << qint64(1) << false
                                         << QString() << QString();
    }

    void selection()
    {
        QFETCH(QString, name);
        QFETCH(qint64, row);
        QFETCH(bool, picked);
        QFETCH(QString, address);
        QFETCH(QString, port);
        defaults->setObject(QStringLiteral("before"), QStringLiteral("clientToServerIpAddress"));
        defaults->setObject(QStringLiteral("1"), QStringLiteral("clientToServerPort"));

        DiscoveredServers servers(defaults);
        servers.serviceAdded(service(name), false);
        QList<QVariantMap> posted;
        QObject observer;
        NotificationCenter::defaultCenter()->addObserver(
            &observer, QStringLiteral("showupdate"), [&](const QVariantMap& userInfo) { posted << userInfo; });

        servers.tableViewSelectionDidChange(row);
        QCOMPARE(servers.selectedRow(), row);
        QCOMPARE(posted.size(), picked ? 1 : 0);
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerIpAddress")).value_or(QString()),
            picked ? address : QStringLiteral("before"));
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerPort")).value_or(QString()),
            picked ? port : QStringLiteral("1"));
        if (picked)
            QCOMPARE(posted.first().value(QStringLiteral("update")).value<SettingsStore*>(), defaults);
        NotificationCenter::defaultCenter()->removeObserver(&observer);
    }

    // Two interfaces: the first endpoint is the primary one with the delegate; this
    // machine's advertisement on its other interface is not listed; another machine's
    // is, and a new publication empties the list and the table at once.
    void publicationAndList()
    {
        defaults->setObject(QStringLiteral("5201"), QStringLiteral("serverPort"));
        DiscoveredServers servers(defaults);
        const QVariantList records { QVariant::fromValue(
                                         record(QStringLiteral("10.77.0.1"), QStringLiteral("Ethernet"))),
            QVariant::fromValue(record(QStringLiteral("10.78.0.1"), QStringLiteral("Ethernet 2"))) };
        servers.startService({ { QStringLiteral("message"), records } });

        QCOMPARE(servers.startedServers().size(), 2);
        QVERIFY(servers.server());
        QCOMPARE(servers.startedServers().first(), servers.server());
        QCOMPARE(servers.server()->delegate(), &servers);
        QCOMPARE(servers.startedServers().at(1)->delegate(), nullptr);
        const QString machine = DiscoveredServers::computerName().replace(QLatin1Char('.'), QLatin1Char('_'));
        QCOMPARE(servers.servicesName(),
            QStringList({ machine + QStringLiteral(",5201,10_77_0_1,Ethernet (Primary)"),
                machine + QStringLiteral(",5201,10_78_0_1,Ethernet 2") }));
        QCOMPARE(servers.startedServers().at(1)->advertisedServiceName(), servers.servicesName().at(1));

        servers.serviceAdded(service(servers.servicesName().at(1)), true);
        servers.serviceAdded(service(QStringLiteral("Lab,5202,10_0_0_7,Ethernet")), true);
        servers.serviceAdded(service(QStringLiteral("Lab,5202,10_0_0_8,WiFi")), false);
        QCOMPARE(servers.services().size(), 2);
        // The table follows from the event loop, once the burst is over.
        QCOMPARE(servers.model()->rowCount(), 0);
        QTRY_COMPARE(servers.model()->rowCount(), 2);
        QCOMPARE(servers.model()->index(1, ServersTableModel::ServiceIP).data().toString(),
            QStringLiteral("WiFi: 10.0.0.8"));

        servers.serviceRemoved(service(QStringLiteral("Lab,5202,10_0_0_7,Ethernet")), false);
        QTRY_COMPARE(servers.model()->rowCount(), 1);
        QCOMPARE(servers.services().first().name, QStringLiteral("Lab,5202,10_0_0_8,WiFi"));

        servers.startService({ { QStringLiteral("message"), QVariantList { records.first() } } });
        QCOMPARE(servers.services().size(), 0);
        QCOMPARE(servers.model()->rowCount(), 0);
        QCOMPARE(servers.servicesName(), QStringList { machine + QStringLiteral(",5201,10_77_0_1,Ethernet") });

        // "stopBonjour" stops only the primary endpoint's advertisement.
        servers.stopBonjourPublishing();
        QVERIFY(!servers.server()->isAdvertising());
        QCOMPARE(servers.startedServers().size(), 1);
    }

    // A computer name with "." is advertised with "_": that is the name this machine
    // knows as its own, so its advertisement on another interface is still not listed.
    void dottedComputerName()
    {
        const QString path = home.filePath(QStringLiteral("machine-info-dotted"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PRETTY_HOSTNAME=\"My.Mac\"\n");
        file.close();
        defaults->setObject(QStringLiteral("5201"), QStringLiteral("serverPort"));
        DiscoveredServers servers(defaults);
        servers.setMachineInfoPath(path);
        servers.startBonjourServers(
            { QVariant::fromValue(record(QStringLiteral("10.77.0.1"), QStringLiteral("Ethernet"))),
                QVariant::fromValue(record(QStringLiteral("10.78.0.1"), QStringLiteral("WiFi"))) });
        QCOMPARE(servers.servicesName(),
            QStringList({ QStringLiteral("My_Mac,5201,10_77_0_1,Ethernet (Primary)"),
                QStringLiteral("My_Mac,5201,10_78_0_1,WiFi") }));
        QCOMPARE(servers.startedServers().at(1)->advertisedServiceName(), QStringLiteral("My_Mac,5201,10_78_0_1,WiFi"));
        servers.serviceAdded(service(QStringLiteral("My_Mac,5201,10_78_0_1,WiFi")), false);
        QVERIFY(servers.services().isEmpty());
    }

    // What is advertised is the port the server runs on: the setting read as a number,
    // 5201 when none is set; never text that would shift the name's fields.
    void advertisedPortIsTheServersPort_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: none stored
        QTest::addColumn<QString>("name");
        QTest::newRow("digits") << QVariant(QStringLiteral("6001")) << QStringLiteral("Lab,6001,10_0_0_7,Ethernet");
        // Only the number may reach the name; the rest of the text would add a fifth field.
        QTest::newRow("a comma and more")
            << QVariant(QStringLiteral("5201,x")) << QStringLiteral("Lab,5201,10_0_0_7,Ethernet");
        // The escapes are the digits 6, 0, 0, 1 in another script; the name must carry the number
        // in ASCII, 6001.
        QTest::newRow("Arabic-Indic digits")
            << QVariant(QStringLiteral("\u0666\u0660\u0660\u0661")) << QStringLiteral("Lab,6001,10_0_0_7,Ethernet");
        QTest::newRow("none stored: the server's 5201") << QVariant() << QStringLiteral("Lab,5201,10_0_0_7,Ethernet");
    }
    void advertisedPortIsTheServersPort()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, name);
        const QString path = home.filePath(QStringLiteral("machine-info-lab"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PRETTY_HOSTNAME=Lab\n");
        file.close();
        // In the last row the value is invalid, which takes away the port the row before had
        // stored.
        defaults->setObject(stored, QStringLiteral("serverPort"));
        DiscoveredServers servers(defaults);
        servers.setMachineInfoPath(path);
        servers.startBonjourServers(
            { QVariant::fromValue(record(QStringLiteral("10.0.0.7"), QStringLiteral("Ethernet"))) });
        QCOMPARE(servers.servicesName(), QStringList { name });
    }

    // A first record without an address: nothing is advertised for it, yet its endpoint
    // is the primary one; the next record is published without the delegate.
    void firstRecordWithoutAddress()
    {
        DiscoveredServers servers(defaults);
        servers.startBonjourServers({ QVariant::fromValue(record(QString(), QStringLiteral("WiFi"))),
            QVariant::fromValue(record(QStringLiteral("10.77.0.1"), QStringLiteral("Ethernet"))) });
        QVERIFY(servers.server());
        QCOMPARE(servers.server()->delegate(), &servers);
        QVERIFY(!servers.server()->isAdvertising());
        // startedServers() holds just the published endpoint, so here server() is not its first
        // element, unlike when the first record has an address.
        QCOMPARE(servers.startedServers().size(), 1);
        QVERIFY(servers.startedServers().first() != servers.server());
        QCOMPARE(servers.startedServers().first()->delegate(), nullptr);
        // composedNames() keeps an empty entry for a record without an address; servicesName()
        // leaves it out.
        QCOMPARE(servers.servicesName().size(), 1);
    }

    // The names it advertises are information for the log, not an error on the console.
    void publishedNamesAreLoggedAsInformation()
    {
        std::ostringstream lines;
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
        sink->set_pattern("%l %v");
        const std::shared_ptr<spdlog::logger> before = spdlog::default_logger();
        auto capture = std::make_shared<spdlog::logger>("capture", sink);
        capture->set_level(spdlog::level::trace);
        spdlog::set_default_logger(capture);
        const auto restore = qScopeGuard([&before] { spdlog::set_default_logger(before); });
        DiscoveredServers servers(defaults);
        servers.startBonjourServers(
            { QVariant::fromValue(record(QStringLiteral("10.77.0.1"), QStringLiteral("WiFi"))) });
        const QString logged = QString::fromStdString(lines.str());
        QVERIFY2(logged.contains(QLatin1String("info CorvaneDelegate: all published bonjour services names are")),
            qPrintable(logged));
        QVERIFY2(!logged.contains(QLatin1String("error CorvaneDelegate: all published")), qPrintable(logged));
    }

    // Without a daemon the window says that discovery is unavailable and why.
    void windowWithoutDaemon()
    {
        // Declared before the window, which works on a pointer to it, so the window is destroyed
        // first.
        DiscoveredServers servers(defaults);
        ServersWindow window(&servers);
        // A child widget counts as visible only once its window is shown, so this must precede the
        // check of the status label.
        window.show();
        QCOMPARE(window.objectName(), QStringLiteral("serversWindow"));
        QVERIFY(!AvahiConnection::shared()->isAvailable());
        QVERIFY(window.discoveryStatus()->isVisible());
        QVERIFY(window.discoveryStatus()->text().startsWith(QStringLiteral("Service discovery is unavailable: ")));
        // Longer than the fixed prefix, so a reason follows it; its wording is left open.
        QVERIFY(window.discoveryStatus()->text().size() > QStringLiteral("Service discovery is unavailable: ").size());
        QCOMPARE(window.tableView()->model(), servers.model());
    }

    // Without a window manager there is no frame to close the window by.
    void windowCloses_data()
    {
        QTest::addColumn<QString>("by");
        QTest::addRow("its Close button") << QStringLiteral("button");
        QTest::addRow("Escape") << QStringLiteral("Escape");
        QTest::addRow("Ctrl+W") << QStringLiteral("Ctrl+W");
    }
    void windowCloses()
    {
        QFETCH(QString, by);
        DiscoveredServers servers(defaults);
        ServersWindow window(&servers);
        QObject listener;
        int closing = 0;
        NotificationCenter::defaultCenter()->addObserver(
            &listener, QStringLiteral("windowWillClose"), [&closing](const QVariantMap&) { ++closing; });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QPushButton* close = window.closeButton();
        QVERIFY(close);
        QVERIFY(close->isVisible());
        QCOMPARE(close->text().remove(u'&'), QStringLiteral("Close"));
        if (by == QLatin1String("button"))
            QTest::mouseClick(close, Qt::LeftButton);
        else if (by == QLatin1String("Escape"))
            QTest::keyClick(window.tableView(), Qt::Key_Escape);
        else
            QTest::keyClick(window.tableView(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
        // The client tab hides the window on this notice, as for any window closing.
        QVERIFY(closing >= 1);
        NotificationCenter::defaultCenter()->removeObserver(&listener);
    }
};

// The windows shown here are widgets, so the main function must create a full application object.
// The moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_DiscoveredServers)
#include "tst_DiscoveredServers.moc"
