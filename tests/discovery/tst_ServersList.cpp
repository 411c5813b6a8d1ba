// The servers list with real mDNS: a server advertised on host b appears in host a's
// servers window with its three cells, picking it makes it the client tab's target,
// and its withdrawal takes the row away; without a daemon the window says so, and the
// publication and the list follow once the daemon runs. Runs on host a of
// netns-avahi.sh.

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "DiscoveredServers.h"
#include "DiscoveryTestSupport.h"
#include "NetworkInterface.h"
#include "ServersTableModel.h"
#include "ServersWindow.h"
#include "SettingsStore.h"

class tst_ServersList : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        if (!TestHosts::present())
            QSKIP("needs the test hosts of netns-avahi.sh (run through it: netns-avahi.sh run a <this test>)");
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        SettingsStore::shared()->resetForTesting();
    }

    void serverOnOtherHostBecomesTheTarget()
    {
        SettingsStore* defaults = SettingsStore::shared();
        defaults->setObject(QStringLiteral("5201"), QStringLiteral("serverPort"));
        defaults->setObject(QStringLiteral("127.0.0.1"), QStringLiteral("clientToServerIpAddress"));
        defaults->setObject(QStringLiteral("5201"), QStringLiteral("clientToServerPort"));

        DiscoveredServers servers(defaults);
        ServersWindow window(&servers);
        ClientTab tab;
        tab.fillForm();
        QCOMPARE(tab.clientToServerIpAddress->text(), QStringLiteral("127.0.0.1"));

        NetworkInterface veth;
        veth.BSDName = QStringLiteral("veth0");
        veth.IPAdress = QStringLiteral("10.77.0.1");
        veth.displayName = QStringLiteral("Ethernet");
        servers.startBonjourServers({ QVariant::fromValue(veth) });
        QCOMPARE(servers.startedServers().size(), 1);

        Peer peer({ QStringLiteral("publish"), QStringLiteral("Lab,5202,10_77_0_2,Ethernet") });
        QVERIFY2(
            !peer.waitForLine(QStringLiteral("published")).isEmpty(), qPrintable(peer.lines.join(QLatin1Char('\n'))));

        // Only the other host's server is listed: this host's own advertisement is not.
        QAbstractItemModel* model = window.tableView()->model();
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 15000);
        QTest::qWait(500);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, ServersTableModel::Service).data().toString(), QStringLiteral("Lab"));
        QCOMPARE(
            model->index(0, ServersTableModel::ServiceIP).data().toString(), QStringLiteral("Ethernet: 10.77.0.2"));
        QCOMPARE(model->index(0, ServersTableModel::ServicePort).data().toString(), QStringLiteral("5202"));

        tab.openServersWindow();
        QVERIFY(window.isVisible());
        QVERIFY2(!window.discoveryStatus()->isVisible(), qPrintable(window.discoveryStatus()->text()));
        window.tableView()->selectRow(0);
        QCOMPARE(servers.selectedRow(), 0);
        QCOMPARE(defaults->stringForKey(QStringLiteral("clientToServerIpAddress")).value_or(QString()),
            QStringLiteral("10.77.0.2"));
        QCOMPARE(
            defaults->stringForKey(QStringLiteral("clientToServerPort")).value_or(QString()), QStringLiteral("5202"));
        QCOMPARE(tab.clientToServerIpAddress->text(), QStringLiteral("10.77.0.2"));
        QCOMPARE(tab.clientToServerPort->text(), QStringLiteral("5202"));
        QVERIFY(!window.isVisible());

        // Any other window of the application closing hides the servers window.
        tab.openServersWindow();
        QVERIFY(window.isVisible());
        QWidget other;
        other.show();
        other.close();
        QVERIFY(!window.isVisible());

        // The peer leaves: its advertisement goes, and so does the row.
        peer.send("quit");
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 0, 15000);
        QVERIFY(servers.services().isEmpty());
    }

    // Without a daemon the window says so; once the daemon runs, this host publishes
    // and the list fills, with no further step.
    void daemonAppearsLater()
    {
        QVERIFY(TestHosts::control({ QStringLiteral("stop-avahi"), QStringLiteral("a") }));
        DiscoveredServers servers(SettingsStore::shared());
        ServersWindow window(&servers);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.discoveryStatus()->isVisible(), 15000);
        QVERIFY2(window.discoveryStatus()->text().startsWith(QStringLiteral("Service discovery is unavailable: ")),
            qPrintable(window.discoveryStatus()->text()));

        NetworkInterface veth;
        veth.IPAdress = QStringLiteral("10.77.0.1");
        veth.displayName = QStringLiteral("Ethernet");
        servers.startBonjourServers({ QVariant::fromValue(veth) });
        Peer peer({ QStringLiteral("browse") });
        QVERIFY(!peer.waitForLine(QStringLiteral("published")).isEmpty());

        QVERIFY(TestHosts::control({ QStringLiteral("start-avahi"), QStringLiteral("a") }));
        QTRY_VERIFY_WITH_TIMEOUT(!window.discoveryStatus()->isVisible(), 15000);
        const QString advertised = servers.servicesName().value(0);
        QVERIFY(advertised.endsWith(QStringLiteral(",10_77_0_1,Ethernet")));
        QVERIFY2(!peer.waitForLine(QStringLiteral("added ") + advertised).isEmpty(),
            qPrintable(peer.lines.join(QLatin1Char('\n'))));
        QTRY_COMPARE_WITH_TIMEOUT(window.tableView()->model()->rowCount(), 1, 15000);
        QCOMPARE(servers.services().first().name, QStringLiteral("peer-browser"));
    }
};

QTEST_MAIN(tst_ServersList)
#include "tst_ServersList.moc"
