// A test over loopback through the client tab's widgets is not a Wi-Fi test: a real
// iperf3 server on 127.0.0.1, the form filled by typing, "Run Test" clicked; every row
// names the interface "Loopback" and shows "-" in the Wi-Fi columns, also when the
// interface the tab samples is a Wi-Fi one, and it hides those columns, so that a UDP
// test's own fit a 1280x800 window.

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "MainView.h"
#include "ResultsModel.h"
#include "TextNumbers.h"
#include "WlanInterface.h"

using namespace ClientTabFixture;

namespace {
// The machine here has no Wi-Fi: an associated interface with plain values stands in
// for the one the tab would sample, so that a sample taken by mistake shows.
class AssociatedWiFi : public WlanInterface {
public:
    // The factory hands out this object whatever name it is asked for, so the name is fixed here
    // to the one the Wi-Fi row puts in its inventory.
    AssociatedWiFi()
        : WlanInterface(QStringLiteral("wlan0"))
    {
    }
    // Each value below is filled and differs from "-", so a single field copied from this
    // interface into a result makes the comparison of its column fail.
    std::optional<QString> ssid() const override { return QStringLiteral("Lab Net"); }
    std::optional<QByteArray> ssidData() const override { return QByteArray("Lab Net"); }
    std::optional<QString> bssid() const override { return QStringLiteral("00:1b:2c:0d:0e:ff"); }
    qint64 rssiValue() const override { return -52; }
    qint64 noiseMeasurement() const override { return -91; }
    double transmitRate() const override { return 866.7; }
    qint64 security() const override { return 4; }
    qint64 activePHYMode() const override { return 5; }
};
}

// The test functions share one server but build a tab each and run one after another, so a
// function has to see its run finished or stopped before it returns. Whatever a function changes
// outside its own tab is undone in cleanup().
class tst_ClientTabLoopback : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    TestSupport::Iperf3TestServer server;

private Q_SLOTS:
    // Runs once, before the first test function. A QVERIFY that fails here keeps the test
    // functions from running, so none of them has to check the server again. The settings are
    // isolated before any tab exists to read them.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }

    // Runs after every test function and every data row, also after a failed one. A failing
    // QVERIFY returns from the test at once, so resets written at the end of a test body would be
    // skipped; here they are not.
    void cleanup()
    {
        InterfaceInventory::setInventoryForTesting({});
        WlanInterface::setInterfaceFactoryForTesting({});
        // The key is cleared under the same spelling the test stores it with. A list left behind
        // would be found by the next tab, and a row that wants no list would no longer test that.
        clearSettings({ QStringLiteral("IPAddresss") });
    }

    // The second row leaves loopback out of both the inventory and the address list, so the name
    // "Loopback" cannot have been looked up in either; the Wi-Fi interface is the tempting wrong
    // answer.
    void loopbackTestShowsLoopbackAndDashes_data()
    {
        QTest::addColumn<bool>("wifiSampled");
        QTest::addColumn<QString>("addresses"); // "IPAddresss" as the server tab wrote it; empty: absent
        QTest::addRow("this machine's own interfaces, no list") << false << QString();
        QTest::addRow("a Wi-Fi interface first in the inventory, loopback not listed")
            << true << QStringLiteral("WiFi (Primary): 192.168.1.20, Ethernet: 10.0.0.5");
    }

    void loopbackTestShowsLoopbackAndDashes()
    {
        QFETCH(bool, wifiSampled);
        QFETCH(QString, addresses);
        // The inventory, the factory and the stored addresses are all in place before the tab is
        // constructed, so it makes no difference how early the tab reads them.
        if (wifiSampled) {
            NetworkInterface wifi;
            wifi.BSDName = QStringLiteral("wlan0");
            wifi.IPAdress = QStringLiteral("192.168.1.20");
            wifi.displayName = QStringLiteral("WiFi");
            // The entry is captured by copy: the function stays installed until cleanup(), long
            // after the local variable has gone at the end of this block.
            InterfaceInventory::setInventoryForTesting([wifi] { return std::vector<NetworkInterface> { wifi }; });
            WlanInterface::setInterfaceFactoryForTesting(
                [](const QString&) -> std::unique_ptr<WlanInterface> { return std::make_unique<AssociatedWiFi>(); });
        }
        // An absent key and a key with empty text are different cases for the reader of the
        // settings, so the first row stores nothing at all.
        if (!addresses.isEmpty())
            storeSettings({ { QStringLiteral("IPAddresss"), addresses } });

        ClientTab tab;
        tab.resize(1180, 720);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // The form loads its stored values through the event loop after construction. Typing waits
        // until that is done, or the load could replace what was typed.
        QTRY_VERIFY(tab.defaults != nullptr);
        type(tab.clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        type(tab.clientToServerPort, QString::number(server.port()));
        type(tab.testDuration, QStringLiteral("2"));
        // The first menu entry is an interval of 1 s, so a 2 s test gives the intervals 0-1 and
        // 1-2 and then a summary.
        tab.statsInterval->setCurrentIndex(0);

        QTest::mouseClick(tab.runClientButton, Qt::LeftButton);
        // Checked without waiting, since the click has to start the test at once. It also gives
        // the next wait its meaning: the button reads "Run Test" before the click too, so a click
        // that did nothing would otherwise pass as a finished test.
        QCOMPARE(tab.runClientButton->text(), QStringLiteral("Stop Test"));
        QTRY_COMPARE_WITH_TIMEOUT(tab.runClientButton->text(), QStringLiteral("Run Test"), 15000);
        if (wifiSampled)
            QVERIFY(tab.currentWiFiInterface()); // the tab did pick the Wi-Fi interface
        const TestControllerPtr test = tab.testList().tests().front();
        // The table may take in the last rows a little after the button changes back, hence the
        // wait. From then on a row number of the table is also the index into results(), which the
        // loop below relies on.
        QTRY_COMPARE(tab.detailPane->numberOfRowsInTableView(), int(test->results().size()));
        QVERIFY2(test->results().size() >= 2, qPrintable(QString::number(test->results().size())));

        for (int row = 0; row < tab.detailPane->numberOfRowsInTableView(); ++row) {
            // The expected value is an optional that holds text, so a missing cell fails the
            // comparison just as a wrong name does.
            QCOMPARE(tab.detailPane->tableView(QStringLiteral("interface"), row),
                std::optional<QString>(QStringLiteral("Loopback")));
            for (const char* column :
                { "ssid", "bssid", "rssi", "noise", "txRate", "signalToNoise", "security", "phyMode" })
                QCOMPARE(
                    tab.detailPane->tableView(QLatin1String(column), row), std::optional<QString>(QStringLiteral("-")));
            // No link value was read for it.
            const ResultRecord& result = *test->results()[std::size_t(row)];
            // The field is set but holds an empty string, which is not the same as a field never
            // set; the dash in the table is only how that is displayed.
            QCOMPARE(result.ssidField, std::optional<QString>(QString()));
            QVERIFY(!result.rssiField && !result.txRateField && !result.securityModeField && !result.phyModeField);
        }
    }

    // A real test shows the columns of its protocol, TCP's retransmissions in their own
    // column, and its summary row marked as the receiver's.
    void realTestShowsItsProtocolsColumnsAndItsSummary_data()
    {
        // testType is the index in the protocol menu, 0 for TCP and 1 for UDP, and is used both to
        // select the entry and to decide whether a bandwidth is typed.
        QTest::addColumn<int>("testType");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<bool>("intervalRetransmits"); // the interval rows carry a count
        QTest::addColumn<bool>("summaryRetransmits");
        QTest::addColumn<QString>("side"); // what the header says of the interval rows
        const QStringList tcp { QStringLiteral("retransmits") };
        const QStringList udp { QStringLiteral("jitter"), QStringLiteral("dataloss") };
        QTest::addRow("TCP, client sends") << 0 << false << tcp << udp << true << true << QStringLiteral("sender");
        // Only the sending end of a TCP connection can count retransmissions. With the server
        // sending, the client has no count while the test runs and gets the total with the results
        // exchanged at the end, so the interval cells stay empty and the summary has a number.
        QTest::addRow("TCP, server sends: the sender's total on the summary only")
            << 0 << true << tcp << udp << false << true << QStringLiteral("receiver");
        QTest::addRow("UDP, client sends") << 1 << false << udp << tcp << false << false << QStringLiteral("sender");
    }
    void realTestShowsItsProtocolsColumnsAndItsSummary()
    {
        QFETCH(int, testType);
        QFETCH(bool, reverse);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(bool, intervalRetransmits);
        QFETCH(bool, summaryRetransmits);
        QFETCH(QString, side);

        ClientTab tab;
        tab.resize(1180, 720);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_VERIFY(tab.defaults != nullptr);
        type(tab.clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        type(tab.clientToServerPort, QString::number(server.port()));
        type(tab.testDuration, QStringLiteral("2"));
        tab.statsInterval->setCurrentIndex(0);
        tab.testType->setCurrentIndex(testType);
        // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by
        // the user. It is emitted by hand so that whatever the tab does on such a choice happens
        // here too.
        emit tab.testType->activated(testType);
        // The buttons are found by object name, so renaming one in the form has to be followed
        // here.
        QTest::mouseClick(tab.findChild<QRadioButton*>(reverse ? QStringLiteral("transferDirectionServerToClient")
                                                               : QStringLiteral("transferDirectionClientToServer")),
            Qt::LeftButton);
        if (testType == 1)
            type(tab.sendBandwidth, QStringLiteral("1"));

        QTest::mouseClick(tab.runClientButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab.runClientButton->text(), QStringLiteral("Run Test"), 15000);
        const TestControllerPtr test = tab.testList().tests().front();
        QTRY_COMPARE(tab.detailPane->numberOfRowsInTableView(), int(test->results().size()));
        // Two intervals and the summary make three. The checks below read row 1 as an interval
        // row, so they need more than the summary to be there.
        QVERIFY2(test->results().size() >= 3, qPrintable(QString::number(test->results().size())));

        QTableView* table = tab.detailPane->perfResultView();
        const ResultsModel* model = tab.detailPane->resultsModel();
        // Both lists are checked, because a table that showed every column would pass the first
        // loop and one that hid every column would pass the second.
        for (const QString& column : shown)
            QVERIFY2(!table->isColumnHidden(ResultsModel::columnForIdentifier(column)), qPrintable(column));
        for (const QString& column : hidden)
            QVERIFY2(table->isColumnHidden(ResultsModel::columnForIdentifier(column)), qPrintable(column));

        // The newest row is the summary: marked in its time column, with a tooltip.
        const int timeColumn = ResultsModel::timeInterval;
        // Only the two ends of the text are compared: a real run may last slightly over its 2 s,
        // so a text such as "0.00-2.04 sec (Receiver)" has to pass as well.
        const QString summaryTime = model->index(0, timeColumn).data().toString();
        QVERIFY2(
            summaryTime.startsWith(QLatin1String("0.00-")) && summaryTime.endsWith(QLatin1String(" sec (Receiver)")),
            qPrintable(summaryTime));
        QVERIFY(model->index(0, timeColumn).data(Qt::ToolTipRole).toString().contains(QLatin1String("receiver")));
        QVERIFY(!model->index(1, timeColumn).data().toString().contains(u'('));
        QVERIFY(!model->index(1, timeColumn).data(Qt::ToolTipRole).isValid());
        // The side named here is that of the interval rows, measured by the client: sender when it
        // sends, receiver when the server does. The summary is the receiver's in both directions.
        const QString header = model->headerData(timeColumn, Qt::Horizontal, Qt::ToolTipRole).toString();
        QVERIFY2(header.contains(QStringLiteral("figures as the ") + side), qPrintable(header));

        const QRegularExpression count(QStringLiteral("^\\d+$"));
        // A missing cell becomes "?", which is neither a number nor empty. It therefore fails
        // whichever of the two is expected, and cannot pass for a cell left blank on purpose.
        const auto retransmitsAt = [&](int row) {
            return tab.detailPane->tableView(QStringLiteral("retransmits"), row).value_or(QStringLiteral("?"));
        };
        // No match for digits is not enough when no count is expected, since "-" or "?" would not
        // match either; the second comparison insists on an empty cell.
        QCOMPARE(count.match(retransmitsAt(0)).hasMatch(), summaryRetransmits);
        if (!summaryRetransmits)
            QCOMPARE(retransmitsAt(0), QString());
        for (int row = 1; row < tab.detailPane->numberOfRowsInTableView(); ++row) {
            QCOMPARE(count.match(retransmitsAt(row)).hasMatch(), intervalRetransmits);
            if (!intervalRetransmits)
                QCOMPARE(retransmitsAt(row), QString());
        }
    }

    // In the main window of a 1280x800 screen, a UDP test over loopback has no Wi-Fi
    // columns to show: its own columns, the lost datagrams last, fit without scrolling.
    void udpLoopbackTestFitsTheWindow()
    {
        QMainWindow window;
        auto* view = new MainView;
        auto* tab = new ClientTab;
        view->setClientTab(tab);
        // The window takes ownership of the central widget, so the view is created with new and is
        // not deleted here.
        window.setCentralWidget(view);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(tab->defaults != nullptr);
        type(tab->clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        type(tab->clientToServerPort, QString::number(server.port()));
        type(tab->testDuration, QStringLiteral("2"));
        tab->statsInterval->setCurrentIndex(0);
        tab->testType->setCurrentIndex(1);
        emit tab->testType->activated(1);
        type(tab->sendBandwidth, QStringLiteral("1"));

        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
        const TestControllerPtr test = tab->testList().tests().front();
        QTRY_COMPARE(tab->detailPane->numberOfRowsInTableView(), int(test->results().size()));
        QVERIFY(!test->results().empty());
        // Lets pending layout and column changes take effect before positions and widths are read
        // from the table.
        QCoreApplication::processEvents();

        QTableView* table = tab->detailPane->perfResultView();
        QStringList shown;
        // The visible columns are collected in the model's order and compared as a whole list, so
        // one column too many fails like one missing.
        for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
            if (!table->isColumnHidden(column))
                shown << ResultsModel::columnIdentifier(column);
        }
        QCOMPARE(shown,
            QStringList({ QStringLiteral("timeInterval"), QStringLiteral("dataTransfer"), QStringLiteral("srBandwidth"),
                QStringLiteral("jitter"), QStringLiteral("dataloss") }));
        const QHeaderView* header = table->horizontalHeader();
        // Left edge plus width gives the right edge of the last visible column in viewport
        // coordinates: a section at 700 that is 120 wide ends at 820, and the viewport has to be
        // at least that wide.
        const int end
            = header->sectionViewportPosition(ResultsModel::dataloss) + header->sectionSize(ResultsModel::dataloss);
        QVERIFY2(end <= table->viewport()->width(),
            qPrintable(QStringLiteral("ends at %1 of %2 pixels").arg(end).arg(table->viewport()->width())));
        // The scroll bar is updated by the layout, possibly a moment later than the columns, so
        // its disappearance is waited for.
        QTRY_VERIFY(!table->horizontalScrollBar()->isVisible());
    }

    // The keyboard alone: Tab walks the form in its order, Enter in a field runs the
    // test, Escape stops it.
    void keyboardRunsAndStopsATest()
    {
        ClientTab tab;
        tab.resize(1180, 720);
        tab.show();
        // Being exposed is not enough here: focusWidget(), to which the keys are sent, is null
        // unless a window of the application is active.
        QVERIFY(QTest::qWaitForWindowActive(&tab));
        QTRY_VERIFY(tab.defaults != nullptr);

        tab.clientToServerIpAddress->setFocus();
        QStringList order;
        // Every Tab goes to the widget that has the focus at that moment, and the name is noted
        // after the move. The start field is thus not in the list, and 14 steps give the 14 names
        // below.
        for (int step = 0; step < 14; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        // In a group of choices the chosen one takes the focus; the arrows pick another.
        QCOMPARE(order,
            QStringList({ QStringLiteral("searchTargetServer"), QStringLiteral("clientToServerPort"),
                QStringLiteral("testDuration"), QStringLiteral("statsInterval"), QStringLiteral("testType"),
                QStringLiteral("parallelStreams"), QStringLiteral("lengthOFBuffers"),
                QStringLiteral("transferDirectionClientToServer"), QStringLiteral("dataBandwidthFormatMbpsCell"),
                QStringLiteral("audioAlert"), QStringLiteral("sendBandwidth"), QStringLiteral("graphMaxSpeed"),
                QStringLiteral("runClient"), QStringLiteral("listTestView") }));

        type(tab.clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        type(tab.clientToServerPort, QString::number(server.port()));
        // Long enough that the test is still running when Escape is pressed, even if the first
        // result takes most of its 8 s wait.
        type(tab.testDuration, QStringLiteral("10"));
        // Enter in the test list opens nothing and starts nothing.
        tab.testListView->setFocus();
        QTest::keyClick(tab.testListView, Qt::Key_Return);
        QCOMPARE(tab.runClientButton->text(), QStringLiteral("Run Test"));

        tab.testDuration->setFocus();
        QTest::keyClick(tab.testDuration, Qt::Key_Return);
        QCOMPARE(tab.runClientButton->text(), QStringLiteral("Stop Test"));
        QCOMPARE(tab.testList().tests().size(), std::size_t(1));
        const TestControllerPtr test = tab.testList().tests().front();
        // A result has to exist before the stop, because the last check reads the end time of the
        // newest one.
        QTRY_VERIFY_WITH_TIMEOUT(!test->results().empty(), 8000);
        // A second Enter while it runs starts nothing more.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(tab.testList().tests().size(), std::size_t(1));

        // Starting a test may move the focus, so the key goes to whichever widget has it now
        // rather than to the field that started the run.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(tab.runClientButton->text(), QStringLiteral("Run Test"));
        QCOMPARE(test->isRunning(), qint64(0));
        // Shows that the test was cut short: a run stopped after its first interval ends near 1,
        // whereas a full one would reach 10.
        QVERIFY(TextNumbers::leadingDouble(test->results().front()->endTime) < 10);
    }
};

// Supplies main() with an application object, which the widgets need. Because the Q_OBJECT class
// is defined in a .cpp, the moc output has to be included after it, or its meta-object code would
// not be linked.
QTEST_MAIN(tst_ClientTabLoopback)
#include "tst_ClientTabLoopback.moc"
