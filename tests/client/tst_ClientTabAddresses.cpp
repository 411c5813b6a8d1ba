// The server address through the client tab's widgets, in network namespaces of the
// test's own (run-in-netns.sh): only a loopback, and a veth pair the test makes for a
// link-local address; host names from the test's hosts file and from a name server the
// test runs on 127.0.0.1. Real iperf3 servers on ::1, 127.0.0.1 and the link-local
// address; a real test over each kind of address, shown and stored with the address it
// connected to; refusals that say what is wrong; a lookup stopped before its answer.

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "HistoryStore.h"
#include "Iperf3TestServer.h"
#include "TestEntry.h"
#include "TestListModel.h"
#include "TestNameServer.h"

using namespace ClientTabFixture;

namespace {

// The veth pair made for a link-local address, its two ends on this host.
const QString linkLocal = QStringLiteral("fe80::1:1");
const QString linkLocalInterface = QStringLiteral("lumetra-ll0");

bool runIp(const QStringList& arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

bool formIsIdle(ClientTab& tab)
{
    return tab.runClientButton->text() == QLatin1String("Run Test") && tab.clientToServerIpAddress->isEnabled()
        && !tab.progressIndicator->isVisible();
}

}

class tst_ClientTabAddresses : public QObject, public StoredTabs {
    Q_OBJECT

    TestSupport::Iperf3TestServer server4;
    TestSupport::Iperf3TestServer server6;
    TestSupport::Iperf3TestServer serverLinkLocal;
    TestSupport::TestNameServer names;

    std::unique_ptr<ClientTab> shownTab()
    {
        auto tab = std::make_unique<ClientTab>();
        catchAlerts(*tab);
        tab->resize(1180, 720);
        tab->show();
        if (!QTest::qWaitForWindowExposed(tab.get()) || !QTest::qWaitFor([&] { return tab->defaults; }, 5000))
            return nullptr;
        return tab;
    }

    void fillForm(ClientTab& tab, const QString& address, quint16 port)
    {
        type(tab.clientToServerIpAddress, address);
        type(tab.clientToServerPort, QString::number(port));
        type(tab.testDuration, QStringLiteral("2"));
        tab.statsInterval->setCurrentIndex(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        // Only in a network of the test's own: the hosts file is then the test's too.
        if (!TestSupport::hostsFileAddresses(QStringLiteral("server6.lumetra.test")).contains(QStringLiteral("::1")))
            QSKIP("not in the namespaces of run-in-netns.sh");
        QVERIFY2(names.start(), qPrintable(names.errorString()));
        names.addresses.insert(QStringLiteral("late.lumetra.test"), QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(runIp({ QStringLiteral("link"), QStringLiteral("add"), linkLocalInterface, QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("lumetra-ll1") }));
        for (const QString& end : { linkLocalInterface, QStringLiteral("lumetra-ll1") })
            QVERIFY(runIp({ QStringLiteral("link"), QStringLiteral("set"), end, QStringLiteral("up") }));
        QVERIFY(runIp({ QStringLiteral("addr"), QStringLiteral("add"), linkLocal + QStringLiteral("/64"),
            QStringLiteral("dev"), linkLocalInterface, QStringLiteral("nodad") }));
        QVERIFY2(server4.start(), qPrintable(server4.errorString()));
        QVERIFY2(server6.start(0, {}, QStringLiteral("::1")), qPrintable(server6.errorString()));
        QVERIFY2(serverLinkLocal.start(0, {}, linkLocal + u'%' + linkLocalInterface),
            qPrintable(serverLinkLocal.errorString()));
    }

    void cleanup() { closeStore(); }

    // The test connects to the address typed, or to the one its name resolved to; the
    // list, the detail pane and the history show that address, and a tab made later (the
    // next launch) shows it again from the history.
    void realTestOverTheAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("server"); // 4, 6 or the link-local one
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("connectedTo"); // the address the test connected to
        QTest::addColumn<QString>("withPort"); // in the row's tooltip, %1 the port
        QTest::addRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("6") << QStringLiteral("::1")
                                       << QStringLiteral("::1") << QStringLiteral("[::1]:%1");
        QTest::addRow("IPv6 in brackets") << QStringLiteral("[::1]") << QStringLiteral("6") << QStringLiteral("::1")
                                          << QStringLiteral("::1") << QStringLiteral("[::1]:%1");
        const QString scoped = linkLocal + u'%' + linkLocalInterface;
        QTest::addRow("link-local with its interface")
            << scoped << QStringLiteral("link-local") << scoped << scoped << u'[' + scoped + QStringLiteral("]:%1");
        QTest::addRow("host name of an IPv6 address")
            << QStringLiteral("server6.lumetra.test") << QStringLiteral("6")
            << QStringLiteral("server6.lumetra.test (::1)") << QStringLiteral("::1")
            << QStringLiteral("server6.lumetra.test:%1 (::1)");
        QTest::addRow("host name of an IPv4 address")
            << QStringLiteral("server4.lumetra.test") << QStringLiteral("4")
            << QStringLiteral("server4.lumetra.test (127.0.0.1)") << QStringLiteral("127.0.0.1")
            << QStringLiteral("server4.lumetra.test:%1 (127.0.0.1)");
        QTest::addRow("IPv4") << QStringLiteral("127.0.0.1") << QStringLiteral("4") << QStringLiteral("127.0.0.1")
                              << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1:%1");
    }
    void realTestOverTheAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, server);
        QFETCH(QString, shown);
        QFETCH(QString, connectedTo);
        QFETCH(QString, withPort);
        TestSupport::Iperf3TestServer& iperf
            = server == QLatin1String("4") ? server4 : (server == QLatin1String("6") ? server6 : serverLinkLocal);
        iperf.output(); // what came before this test
        openStore(storePath(QString::fromLatin1(QTest::currentDataTag())));
        auto tab = shownTab();
        QVERIFY(tab);
        fillForm(*tab, typed, iperf.port());
        InfoMessages messages;

        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->testList().size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(formIsIdle(*tab), 20000);
        QVERIFY2(
            messages.texts.filter(QStringLiteral("Server Address")).isEmpty(), qPrintable(messages.texts.join(u'|')));
        const TestControllerPtr test = tab->testList().tests().front();
        QCOMPARE(tab->testList().entryAt(0).outcome, HistoryOutcome::finished);
        QVERIFY2(test->results().size() >= 3, qPrintable(QString::number(test->results().size())));
        // iperf3 names the peer without the interface of a link-local address.
        QString peer = connectedTo;
        peer.truncate(peer.indexOf(u'%') < 0 ? peer.size() : peer.indexOf(u'%'));
        QString served;
        QTRY_VERIFY2(
            (served += QString::fromUtf8(iperf.output()),
                served.contains(QStringLiteral("Accepted connection from ") + peer + QStringLiteral(", port"))),
            qPrintable(served));

        const QModelIndex row = tab->testListModel()->index(0, TestListModel::testLabel);
        const QString detail = row.data(TestListModel::DetailRole).toString();
        QVERIFY2(
            detail.contains(QStringLiteral(" \u00B7 ") + shown + QStringLiteral(" \u00B7 TCP")), qPrintable(detail));
        const QString tip = row.data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral(", to ") + withPort.arg(iperf.port()) + QStringLiteral(", TCP")),
            qPrintable(tip));
        QTRY_COMPARE(tab->detailPane->serverAddress()->text(), shown);

        QVERIFY(store->flush());
        const std::vector<HistoryTest> stored = store->listTests();
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored.front().parameters.address, test->parameters.address);
        QCOMPARE(stored.front().peer, connectedTo);

        tab.reset();
        auto later = shownTab();
        QVERIFY(later);
        QTRY_COMPARE(later->testListModel()->rowCount(), 1);
        const QString storedDetail
            = later->testListModel()->index(0, TestListModel::testLabel).data(TestListModel::DetailRole).toString();
        QVERIFY2(storedDetail.contains(QStringLiteral(" \u00B7 ") + shown + QStringLiteral(" \u00B7 TCP")),
            qPrintable(storedDetail));
    }

    // What is refused says what is wrong, on the info line; no test is made.
    void refusedAddressSaysWhy_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addRow("name that does not resolve")
            << QStringLiteral("nowhere.lumetra.test")
            << QStringLiteral(
                   "Server Address \"nowhere.lumetra.test\" could not be resolved: Name or service not known.");
        QTest::addRow("link-local without its interface")
            << linkLocal
            << QStringLiteral("Server Address \"fe80::1:1\" is a link-local address, which needs the interface it is "
                              "reached through; add it after a %, such as fe80::1:1%eth0.");
        QTest::addRow("link-local with an interface this host lacks")
            << QStringLiteral("fe80::1:1%eth7")
            << QStringLiteral("Server Address \"fe80::1:1%eth7\" names the interface \"eth7\", which this computer "
                              "does not have; type one of its interfaces after the %.");
        QTest::addRow("IPv6 with its port")
            << QStringLiteral("[::1]:5201")
            << QStringLiteral("Server Address \"[::1]:5201\" ends in a port, \":5201\"; "
                              "type the port in Server Port and the address alone.");
        QTest::addRow("IPv4 cut short") << QStringLiteral("127.1")
                                        << QStringLiteral("Server Address \"127.1\" has only 2 parts, which iperf3 "
                                                          "would read as 127.0.0.1; type all four numbers, such as "
                                                          "192.168.1.20.");
    }
    void refusedAddressSaysWhy()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto tab = shownTab();
        QVERIFY(tab);
        fillForm(*tab, typed, server6.port());
        InfoMessages messages;
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!messages.texts.isEmpty() && messages.texts.last() == message, 10000);
        QVERIFY(formIsIdle(*tab));
        QCOMPARE(tab->testList().size(), 0);
        QCOMPARE(tab->testListModel()->rowCount(), 0);
        QVERIFY(!tab->detailPane->currentTest());
    }

    // While a name is looked up the window goes on (the resolver waits on a worker) and
    // shows the lookup; "Stop Test" ends it, and the answer that comes later starts nothing.
    void lookupStoppedBeforeItsAnswer()
    {
        names.hold(QStringLiteral("late.lumetra.test"));
        auto tab = shownTab();
        QVERIFY(tab);
        fillForm(*tab, QStringLiteral("late.lumetra.test"), server4.port());
        InfoMessages messages;
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
        QVERIFY(!tab->clientToServerIpAddress->isEnabled());
        QVERIFY(tab->progressIndicator->isVisible());
        QCOMPARE(tab->progressIndicator->text(), QStringLiteral("Looking up late.lumetra.test\u2026"));
        // The query has reached the name server, which holds it; the window still runs.
        QTRY_VERIFY_WITH_TIMEOUT(names.queries(QStringLiteral("late.lumetra.test")) > 0, 5000);
        QCOMPARE(tab->testList().size(), 0);

        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QVERIFY(formIsIdle(*tab));
        const int answeredBefore = names.answers();
        names.release();
        QVERIFY(names.answers() > answeredBefore);
        // Time for the resolver's answer to reach a lookup that no longer listens.
        QTest::qWait(500);
        QCOMPARE(tab->testList().size(), 0);
        QVERIFY(formIsIdle(*tab));
        QVERIFY2(
            messages.texts.filter(QStringLiteral("Server Address")).isEmpty(), qPrintable(messages.texts.join(u'|')));
        for (const qint64 child : TestSupport::childProcessIds(QCoreApplication::applicationPid()))
            QVERIFY(!TestSupport::processArguments(child).value(0).endsWith(QLatin1String("mac-native-iperf")));
    }
};

QTEST_MAIN(tst_ClientTabAddresses)
#include "tst_ClientTabAddresses.moc"
