#include <QAbstractItemModelTester>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "AppSupport.h"
#include "FittingTextField.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "MessageWindow.h"
#include "MessageWindowController.h"
#include "NotificationCenter.h"
#include "ServerResultCell.h"
#include "ServerRun.h"
#include "ServerTab.h"
#include "SettingsStore.h"

namespace {
// Collects the info maps of one notification name. The observer captures this, so the object must
// stay where it was built; its QObject member already rules out copying.
struct Posts {
    Posts(const QString& name)
    {
        NotificationCenter::defaultCenter()->addObserver(
            &context, name, [this](const QVariantMap& info) { received << info; });
    }
    QObject context;
    QList<QVariantMap> received;
};

// Runs a stock iperf3 client to the end with the event loop running, so that the tab
// sees the server's output as it comes. Retries while the server is not listening yet.
QString runClient(quint16 port, const QStringList& extra)
{
    const QStringList args
        = QStringList { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port) }
        + extra;
    QString output;
    // Up to 50 attempts with 200 ms between them allow about ten seconds for the server to come
    // up. Only a refused connection is retried; another error ends the loop and its output is
    // returned.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess client;
        // iperf3 may write its errors to stderr; merging the channels lets the search for "unable
        // to connect" see them.
        client.setProcessChannelMode(QProcess::MergedChannels);
        // The spy exists before the start, so even a client that exits at once is noticed. A
        // program that cannot be started emits no finished signal and is reported through the 30
        // second timeout.
        QSignalSpy finished(&client, &QProcess::finished);
        client.start(QStringLiteral("iperf3"), args);
        if (!finished.wait(30000))
            return QStringLiteral("client did not finish");
        output = QString::fromUtf8(client.readAll());
        if (client.exitCode() == 0)
            return {};
        if (!output.contains(QLatin1String("unable to connect")))
            break;
        QTest::qWait(200);
    }
    return output;
}
}

class tst_ServerTabClients : public QObject {
    Q_OBJECT
    QTemporaryDir home;
private slots:
    void initTestCase()
    {
        // Test mode keeps the settings under $HOME/.qttest; a home of our own keeps them
        // apart from other tests running at the same time.
        QVERIFY(home.isValid());
        // HOME has to change before the settings below are opened, because their location is
        // derived from it.
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        // Stored values are cleared before the shared settings object is reset, so that it has
        // nothing left over to read.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        InterfaceInventory::setInventoryForTesting({});
    }

    // The run button is clicked before any network event: the tab makes its server then,
    // and real clients reach it.
    void eachClientTestIsOneRowThatGrowsAndEndsWithTotals()
    {
        const quint16 port = TestSupport::freeTcpPort();
        // Port 0 means that no free port was found, and the test ends here.
        QVERIFY(port);
        ServerTab tab;
        tab.resize(800, 600);
        tab.show();
        ServerResultsModel* model = tab.serverResultsModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTableView* table = tab.serverResultsTableView();
        // Both spies are connected before the server starts, so the insertion of the first row is
        // counted too.
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QList<int> heights;
        QList<int> changedRows;
        // The height noted is that of row 0 whichever row changed; the changed row is kept
        // separately and checked to be 0 later on.
        connect(model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex& topLeft) {
            changedRows << topLeft.row();
            heights << table->rowHeight(0);
        });
        // Looks the widget up on each call, because a new test on top moves the older rows down.
        // Gives null while the row or its widget does not exist.
        const auto cellAt
            = [&](int row) { return qobject_cast<ServerResultCell*>(table->indexWidget(model->index(row, 0))); };

        tab.serverPort()->setText(QString::number(port));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        // These checks follow the click without an event loop turn, so the tab must create its
        // server within the click handler.
        QVERIFY(tab.isRunning);
        QVERIFY(tab.server());
        QCOMPARE(tab.server()->port, qint64(port));
        QVERIFY(TestSupport::waitUntilListening(port));

        // TCP for two seconds: two interval records at least.
        QCOMPARE(runClient(port, { QStringLiteral("-t"), QStringLiteral("2") }), QString());
        // The client's exit does not mean that the tab has read the server's last output. The
        // totals stay at "-" until then, and the null check covers the time before the row exists.
        QTRY_VERIFY_WITH_TIMEOUT(cellAt(0) && cellAt(0)->transferTextField()->text() != QLatin1String("-"), 10000);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(inserted.size(), 1);
        // The pointer is kept to recognise this test by identity once a second one has been put in
        // front of it.
        const ServerTestRecordsPtr tcp = tab.serverTestResultsArray.front();
        QVERIFY2(tcp->intervalResults.size() >= 2, qPrintable(QString::number(tcp->intervalResults.size())));
        // A row is 95 high plus 10 for each interval record: two records give 115, three give 125.
        QCOMPARE(table->rowHeight(0), 95 + 10 * int(tcp->intervalResults.size()));
        // The row is inserted with its first interval record (95 + 10) and grows with
        // every later one; on a loaded machine iperf3 may report only two intervals, so
        // the updates alone need not differ from each other.
        QVERIFY(!heights.isEmpty());
        QVERIFY2(heights.last() > 95 + 10, "the row grows while the test runs");
        // Equal neighbours pass, since an update may leave the number of intervals as it was.
        QVERIFY(std::is_sorted(heights.begin(), heights.end()));
        QVERIFY(std::all_of(changedRows.begin(), changedRows.end(), [](int row) { return row == 0; }));

        ServerResultCell* cell = cellAt(0);
        QCOMPARE(cell->textField()->text(), QStringLiteral("From 127.0.0.1 To This Computer"));
        QVERIFY2(
            cell->typeName()->text().startsWith(QLatin1String("Server is ")), qPrintable(cell->typeName()->text()));
        // The totals must start at zero; the text of a later interval, such as one starting at
        // 1.00, would fail here.
        QVERIFY2(cell->intervalTextField()->text().startsWith(QLatin1String("0.00-")),
            qPrintable(cell->intervalTextField()->text()));
        QVERIFY(cell->transferTextField()->text().endsWith(QLatin1String(" MB")));
        QVERIFY(cell->bandwidthTextField()->text().endsWith(QLatin1String(" Mbps")));
        QVERIFY(cell->bandwidthTextField()->text() != QLatin1String("0.00 Mbps"));
        QCOMPARE(cell->intervalResultsModel()->rowCount(), int(tcp->intervalResults.size()));

        // A second test, UDP, on the same server: a new row on top, the first one kept.
        heights.clear();
        // Emptied so that the checks after the second client look at that client's updates only.
        changedRows.clear();
        QCOMPARE(runClient(port,
                     { QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1M"), QStringLiteral("-t"),
                         QStringLiteral("1") }),
            QString());
        // The row count is tested first; until it is 2, row 0 is still the TCP test.
        QTRY_VERIFY_WITH_TIMEOUT(
            model->rowCount() == 2 && cellAt(0)->jitterTextField()->text() != QLatin1String("-"), 10000);
        QCOMPARE(inserted.size(), 2);
        // Argument 1 of rowsInserted is the first new row, so this proves the insertion at the
        // top. Without a model reset the older row also keeps its cell widget.
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(reset.size(), 0);
        QVERIFY(tab.serverTestResultsArray.front() != tcp);
        QCOMPARE(tab.serverTestResultsArray.back(), tcp);
        QCOMPARE(cellAt(1)->testResult(), tcp);
        QCOMPARE(cellAt(1)->textField()->text(), QStringLiteral("From 127.0.0.1 To This Computer"));
        QVERIFY(cellAt(1)->transferTextField()->text().endsWith(QLatin1String(" MB")));

        // The earlier pointer belongs to the TCP row, which is row 1 by now.
        cell = cellAt(0);
        QVERIFY2(
            cell->jitterTextField()->text().endsWith(QLatin1String("ms")), qPrintable(cell->jitterTextField()->text()));
        QVERIFY2(cell->lostTotalDatagramTextField()->text().contains(QLatin1Char('/')),
            qPrintable(cell->lostTotalDatagramTextField()->text()));
        // An update for row 1 would mean that the UDP output had changed the finished TCP test.
        QVERIFY(std::all_of(changedRows.begin(), changedRows.end(), [](int row) { return row == 0; }));
        QCOMPARE(table->rowHeight(0), 95 + 10 * int(tab.serverTestResultsArray.front()->intervalResults.size()));

        tab.stopServer(nullptr);
        QVERIFY(!tab.server()->isRunning());
        // The port gets a waiting check of its own, apart from the tab's state, which must change
        // at once.
        QVERIFY(TestSupport::waitUntilNotListening(port));
    }

    // The row names the direction the data flowed: a stock "iperf3 -R" client makes the
    // server the sender (iperf3's server output carries only "sender" lines for it).
    void rowNamesTheDirectionOfAStockClient_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("role");
        // Both texts are written from this computer's side, so only the order of the two ends
        // differs between a plain and a reversed client.
        const QString toServer = QStringLiteral("From 127.0.0.1 To This Computer");
        const QString fromServer = QStringLiteral("From This Computer To 127.0.0.1");
        QTest::addRow("TCP client sends") << QStringList { QStringLiteral("-t"), QStringLiteral("1") } << toServer
                                          << QStringLiteral("Server is receiver");
        QTest::addRow("TCP -R: the server sends") << QStringList { QStringLiteral("-R"), QStringLiteral("-t"),
            QStringLiteral("1") } << fromServer << QStringLiteral("Server is sender");
        QTest::addRow("UDP -R: the server sends") << QStringList { QStringLiteral("-R"), QStringLiteral("-u"),
            QStringLiteral("-b"), QStringLiteral("1M"), QStringLiteral("-t"), QStringLiteral("1") }
                                                  << fromServer << QStringLiteral("Server is sender");
    }
    // Each data row gets a fresh port and tab, so row 0 can only be the client started here.
    void rowNamesTheDirectionOfAStockClient()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, direction);
        QFETCH(QString, role);
        const quint16 port = TestSupport::freeTcpPort();
        QVERIFY(port);
        ServerTab tab;
        tab.resize(800, 600);
        tab.show();
        ServerResultsModel* model = tab.serverResultsModel();
        QTableView* table = tab.serverResultsTableView();
        const auto cell = [&] { return qobject_cast<ServerResultCell*>(table->indexWidget(model->index(0, 0))); };
        tab.serverPort()->setText(QString::number(port));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntilListening(port));
        QCOMPARE(runClient(port, options), QString());
        QTRY_VERIFY_WITH_TIMEOUT(cell() && cell()->transferTextField()->text() != QLatin1String("-"), 10000);
        QCOMPARE(cell()->textField()->text(), direction);
        QCOMPARE(cell()->typeName()->text(), role);
        tab.stopServer(nullptr);
        QVERIFY(TestSupport::waitUntilNotListening(port));
    }

    // A taken port: no "started" text anywhere, and the tool's reason in the tab, the
    // message window and the info line.
    void busyPortStopsTheServerWithTheToolsText()
    {
        // Declared before the tab, so it holds the port until the tab has been destroyed.
        TestSupport::Iperf3TestServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        // The port comes from the stored setting here, written before the tab is built; nothing is
        // typed or clicked in this test.
        AppSupport::setUserSetting(QString::number(other.port()), QStringLiteral("serverPort"));
        ServerTab tab;
        Posts stops(QStringLiteral("stopBonjour"));
        Posts messages(QStringLiteral("showInfoMessage"));
        FittingTextField* window = MessageWindowController::sharedPrgoressWindowController()->window()->messageToShow;
        // The window is shared by the process, so text from earlier use would otherwise be sampled
        // as if it belonged to this start.
        window->setText(QString());
        // Every text the label and the message window show while the start goes wrong.
        QStringList shownTexts;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            for (const QString& text : { tab.serverRunningLabel()->text(), window->text() })
                if (!shownTexts.contains(text))
                    shownTexts << text;
        });
        // Sampling every 5 ms needs a running event loop, which the waits below provide. A text
        // that is replaced within one event loop turn is not seen.
        watch.start(5);

        // Posted only after both observers and the sampling timer are in place, since this is what
        // makes the tab start its server.
        NotificationCenter::defaultCenter()->postNotificationName(
            QStringLiteral("InternetDidBecomeAvailableOnSystemNotification"));
        QTRY_COMPARE_WITH_TIMEOUT(stops.received.size(), 1, 10000);
        const QString reason
            = QStringLiteral("iperf3: error - unable to start listener for connections: Address already in use");
        QCOMPARE(tab.server()->port, qint64(other.port()));
        QVERIFY(!tab.isRunning);
        QCOMPARE(tab.serverRunningLabel()->text(), QStringLiteral("Server stopped: ") + reason);
        QCOMPARE(window->text(), reason);
        QVERIFY(!messages.received.isEmpty());
        QCOMPARE(messages.received.last().value(QStringLiteral("message")).toString(), reason);
        QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Run Server"));
        QVERIFY(tab.runServerButton()->isEnabled());
        // The buttons must be back in their idle state, so that the user can try again.
        QVERIFY(!tab.stopServerButton()->isEnabled());

        // Stopped for good: no relaunch follows.
        QTest::qWait(1000);
        QVERIFY(!tab.server()->isRunning());
        QCOMPARE(stops.received.size(), 1);
        // Checked last, so that texts sampled during the extra second count as well.
        for (const QString& text : std::as_const(shownTexts))
            QVERIFY2(
                !text.contains(QLatin1String("started")) && !text.contains(QLatin1String("running")), qPrintable(text));
    }
};

// The test class is declared in a source file, so its moc output has to be included below.
QTEST_MAIN(tst_ServerTabClients)
#include "tst_ServerTabClients.moc"
