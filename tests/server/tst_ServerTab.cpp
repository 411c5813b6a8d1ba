/*
 * Drives a real ServerTab through its buttons, its port field, posted notifications and direct
 * calls, then compares its labels, its run object, the stored settings and the notifications it
 * sends. A start comes either from a click on Run Server, which takes the port in the field, or
 * from a network event, which takes the stored port about half a second later. Settings, message
 * window, tool path and interface inventory are shared by the whole process, so init() puts them
 * into a known state before each test and each data row. Several tests launch the measurement tool
 * for real and wait for the tab to report that it listens. The result tests need no server: they
 * hand records straight to the tab and watch its model and table.
 */
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "FittingTextField.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "MainTabSet.h"
#include "MainView.h"
#include "MessageWindow.h"
#include "MessageWindowController.h"
#include "NotificationCenter.h"
#include "ServerResultCell.h"
#include "ServerRun.h"
#include "ServerTab.h"
#include "ServerTestNetwork.h"
#include "SettingsStore.h"

namespace {
// The store is both input and output here: tests write the port under this key before the tab is
// built, and portRules reads it back to see what the tab saved.
const QString serverPortKey = QStringLiteral("serverPort");
// Posting this triggers the automatic start. The handler is queued, so nothing has happened yet
// when the post returns and a test has to process events first.
const QString networkEvent = QStringLiteral("InternetDidBecomeAvailableOnSystemNotification");

// The controller is shared, so its text carries over from one test to the next unless it is
// emptied, as init() does.
FittingTextField* messageWindowField()
{
    return MessageWindowController::sharedPrgoressWindowController()->window()->messageToShow;
}

QString messageWindowText() { return messageWindowField()->text(); }

// Every notification of one name posted while it lives.
struct Posts {
    // The callback captures this, so a Posts has to stay where it was built. Its QObject member
    // already rules out copying. Create one before the action under test, since earlier posts are
    // not collected.
    Posts(const QString& name)
    {
        NotificationCenter::defaultCenter()->addObserver(
            &context, name, [this](const QVariantMap& info) { received << info; });
    }
    QObject context;
    QList<QVariantMap> received;
};

ResultRecordPtr intervalRecord(const QString& intervals)
{
    auto r = std::make_shared<ResultRecord>();
    r->intervals = intervals;
    // 1024 * 1024 bytes is what the result cell prints as "1.00 MB" once the record is a final
    // result.
    r->receivedBytes = 1024.0f * 1024.0f;
    r->receivedBandwidth = 8.0e6f;
    r->jitter = QStringLiteral("-");
    r->lostTotalDataGrams = QStringLiteral("-");
    r->typeName = QStringLiteral("receiver");
    r->ip = QStringLiteral("10.0.0.7");
    return r;
}

NetworkInterface interface(const QString& bsdName, const QString& address, const QString& displayName, qint64 order)
{
    NetworkInterface info;
    info.BSDName = bsdName;
    info.IPAdress = address;
    info.displayName = displayName;
    info.serviceOrder = order;
    return info;
}

using Inventory = std::vector<NetworkInterface>;
}

// Lets QTest columns and QFETCH carry an Inventory inside a QVariant. The macro specializes a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Inventory)

class tst_ServerTab : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    // Set once in initTestCase(). While false, the portRules rows that really run a server are
    // skipped, because their fixed ports may be taken on the host.
    bool ownNetwork = false;
private slots:
    void initTestCase()
    {
        // Test mode keeps the settings under $HOME/.qttest; a home of our own keeps them
        // apart from other tests running at the same time.
        QVERIFY(home.isValid());
        // This has to happen before the first settings access, because the settings path is
        // derived from HOME.
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        ownNetwork = ServerTestNetwork::enterOwnNetwork();
    }
    void init()
    {
        // The temporary QSettings writes the cleared state out when it is destroyed at the end of
        // this statement. The shared store is reset only afterwards, so it cannot pick up values
        // of the test before.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lumetra"), QStringLiteral("Lumetra"))
            .clear();
        SettingsStore::shared()->resetForTesting();
        // quickFailuresEndInTheStoppedState() points this at a path that does not exist, and a
        // failed check there returns before the path is put back.
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        messageWindowField()->setText(QString());
        // One fixed loopback interface keeps the address texts independent of the machine the
        // tests run on.
        InterfaceInventory::setInventoryForTesting([] {
            return Inventory { interface(
                QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("Loopback"), 0) };
        });
    }
    // Runs after failed tests too, so an inventory set by one test does not stay in place for the
    // next.
    void cleanup() { InterfaceInventory::setInventoryForTesting({}); }

    // An empty field selects the automatic start from the stored port, any other text a click on
    // Run Server. The expectedStored column also covers refusals: a refused 80 is still saved as
    // 80.
    void portRules_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: no stored port
        QTest::addColumn<QString>("field"); // clicked when not empty, else the automatic start runs
        QTest::addColumn<qint64>("expectedPort"); // -1: nothing runs
        QTest::addColumn<qint64>("expectedStored");
        QTest::addColumn<QString>("expectedMessage");

        // The two refusals say in one form what the port must be.
        const QString range = QStringLiteral("A port of at most 65535 is required to run the server");
        const QString tooLow = QStringLiteral("4 digit port is required to run the server");
        QTest::addRow("no stored port: 5201 stored and used")
            << QVariant() << QString() << qint64(5201) << qint64(5201) << QStringLiteral("Server started on port 5201");
        QTest::addRow("stored 0: 5201 stored and used")
            << QVariant(QStringLiteral("0")) << QString() << qint64(5201) << qint64(5201)
            << QStringLiteral("Server started on port 5201");
        QTest::addRow("stored text without a number: 5201")
            << QVariant(QStringLiteral("port")) << QString() << qint64(5201) << qint64(5201)
            << QStringLiteral("Server started on port 5201");
        QTest::addRow("field 80 clicked: refused")
            << QVariant() << QStringLiteral("80") << qint64(-1) << qint64(80) << tooLow;
        QTest::addRow("field 999 clicked: refused")
            << QVariant() << QStringLiteral("999") << qint64(-1) << qint64(999) << tooLow;
        // The sign counts: -5201 is refused as too low and is not run as 5201, and the stored
        // value keeps its sign.
        QTest::addRow("stored negative port: refused")
            << QVariant(QStringLiteral("-5201")) << QString() << qint64(-1) << qint64(-5201) << tooLow;
        QTest::addRow("field 1000 clicked: the lowest port runs")
            << QVariant() << QStringLiteral("1000") << qint64(1000) << qint64(1000)
            << QStringLiteral("Server started on port 1000");
        QTest::addRow("field 65535 clicked: the highest port runs")
            << QVariant() << QStringLiteral("65535") << qint64(65535) << qint64(65535)
            << QStringLiteral("Server started on port 65535");
        // Just above the limit. Cut to 16 bits, 65536 would become 0, so the range has to be
        // checked on the wide value.
        QTest::addRow("field 65536 clicked: refused, the highest port named")
            << QVariant() << QStringLiteral("65536") << qint64(-1) << qint64(65536) << range;
        // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, which looks like a valid port.
        // The refusal shows that the full number is judged.
        QTest::addRow("field 70000 clicked: refused, the highest port named")
            << QVariant() << QStringLiteral("70000") << qint64(-1) << qint64(70000) << range;
        // This number does not fit in 32 bits, which is why the port columns are qint64. It has to
        // come back from the store unchanged.
        QTest::addRow("stored 99999999999: refused at the automatic start")
            << QVariant(QStringLiteral("99999999999")) << QString() << qint64(-1) << qint64(99999999999) << range;
    }
    void portRules()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, field);
        QFETCH(qint64, expectedPort);
        QFETCH(qint64, expectedStored);
        QFETCH(QString, expectedMessage);
        // Refused rows open no socket, so they run everywhere. The others use fixed ports, and
        // 1000 lies in the range below 1024 that Linux by default keeps for privileged processes.
        if (expectedPort > 0 && !ownNetwork)
            QSKIP("running on a fixed port needs a network namespace of this test's own");
        // Stored before the tab is built, because a new tab fills its port field from the store.
        if (stored.isValid())
            AppSupport::setUserSetting(stored, serverPortKey);

        // The tab in the main view, in front: its info line shows the tab's messages. The
        // tab goes first, out of the view that holds it.
        MainView view;
        ServerTab tab;
        view.setServerTab(&tab);
        view.tabSet()->setCurrentIndex(1);
        Posts stops(QStringLiteral("stopBonjour"));
        if (field.isEmpty()) {
            NotificationCenter::defaultCenter()->postNotificationName(networkEvent);
            // The wait ends on either outcome: an accepted port sets isRunning, a refused one
            // leaves a message. The branch below then checks that it was the expected one.
            QTRY_VERIFY_WITH_TIMEOUT(tab.isRunning || !messageWindowText().isEmpty(), 3000);
        } else {
            tab.serverPort()->setText(field);
            QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        }

        if (expectedPort < 0) {
            QCOMPARE(messageWindowText(), expectedMessage);
            QCOMPARE(view.messageLabel->text(), expectedMessage);
            QVERIFY(!tab.isRunning);
            // Both are accepted: no run object at all, or one that is not running.
            QVERIFY(!tab.server() || !tab.server()->isRunning());
            QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Run Server"));
            QVERIFY(tab.runServerButton()->isEnabled());
            QVERIFY(!tab.stopServerButton()->isEnabled());
            QCOMPARE(tab.serverRunningLabel()->text(), QString());
            // The advertisement renewed by the network event is taken back.
            QCOMPARE(stops.received.size(), field.isEmpty() ? 1 : 0);
        } else {
            // isRunning is already true once the start is accepted, while isListening follows only
            // when the tool has opened its port. The checks in between depend on that gap.
            QVERIFY(tab.isRunning);
            QVERIFY(tab.server());
            QCOMPARE(tab.server()->port, expectedPort);
            // Nothing claims a server until its tool listens.
            if (!tab.isListening) {
                QVERIFY(messageWindowText().isEmpty());
                QVERIFY2(tab.serverRunningLabel()->text().startsWith(
                             QStringLiteral("Starting the server on port %1").arg(expectedPort)),
                    qPrintable(tab.serverRunningLabel()->text()));
                QVERIFY(!tab.runServerButton()->isEnabled());
                QVERIFY(tab.stopServerButton()->isEnabled());
            }
            QTRY_COMPARE_WITH_TIMEOUT(
                tab.serverRunningLabel()->text(), QStringLiteral("Server running on %1 port").arg(expectedPort), 10000);
            // Probes the port itself, so the label is not the only evidence that a server is
            // there.
            QVERIFY(TestSupport::isListening(quint16(expectedPort)));
            QCOMPARE(messageWindowText(), expectedMessage);
            // Unlike a refusal, a successful start shows its message in the message window only
            // and leaves the info line of the main view empty.
            QCOMPARE(view.messageLabel->text(), QString());
            QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Running"));
            QVERIFY(!tab.runServerButton()->isEnabled());
            QVERIFY(tab.stopServerButton()->isEnabled());
            // Frees the port before the next row runs.
            tab.stopServer(nullptr);
        }
        // Checked after both branches, since the port is saved whether or not it is accepted.
        QCOMPARE(SettingsStore::shared()->integerForKey(serverPortKey), expectedStored);
    }

    // The field takes digits only, and a stored text with other characters shows as the
    // number the server runs on.
    void portFieldTakesDigitsOnly_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expectedField");
        // Only the refused character is lost: 5, 2 and 1 stay, a does not, which gives 521.
        QTest::addRow("letters are refused") << QVariant() << QStringLiteral("52a1") << QStringLiteral("521");
        QTest::addRow("no sign, no comma") << QVariant() << QStringLiteral("-52,01") << QStringLiteral("5201");
        // Digits of another script are kept as typed and are not turned into 0 to 9.
        QTest::addRow("any script's digits")
            << QVariant() << QStringLiteral("\u0665\u0662") << QStringLiteral("\u0665\u0662");
        QTest::addRow("stored 5201,x shows 5201")
            << QVariant(QStringLiteral("5201,x")) << QString() << QStringLiteral("5201");
        QTest::addRow("stored digits show as stored")
            << QVariant(QStringLiteral("6001")) << QString() << QStringLiteral("6001");
    }
    void portFieldTakesDigitsOnly()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, typed);
        QFETCH(QString, expectedField);
        if (stored.isValid())
            AppSupport::setUserSetting(stored, serverPortKey);
        ServerTab tab;
        if (!typed.isEmpty()) {
            // Removes what the tab put into the field when it was built, so that the result holds
            // the typed characters alone.
            tab.serverPort()->clear();
            // One edit per character, as typed (QTest's key clicks know only Latin-1).
            for (const QChar c : typed)
                tab.serverPort()->insert(QString(c));
        }
        QCOMPARE(tab.serverPort()->text(), expectedField);
    }

    // Pressed in the half second between a network event and the start it schedules,
    // Stop Server cancels that start.
    void stopSoonAfterANetworkEventLeavesTheServerStopped()
    {
        const quint16 port = TestSupport::freeTcpPort();
        AppSupport::setUserSetting(QString::number(port), serverPortKey);
        ServerTab tab;
        Posts stops(QStringLiteral("stopBonjour"));
        NotificationCenter::defaultCenter()->postNotificationName(networkEvent);
        QCoreApplication::processEvents(); // the handler runs queued on the main thread
        // The run object exists and the label announces the start, although nothing has been
        // launched yet. Stop Server therefore has to be usable in this state too.
        QVERIFY(tab.server());
        QCOMPARE(tab.serverRunningLabel()->text(), QStringLiteral("Starting the server…"));
        QVERIFY(!tab.runServerButton()->isEnabled());
        QVERIFY(tab.stopServerButton()->isEnabled());

        // 300 ms lies inside the half second, so the click comes about 200 ms before the scheduled
        // start is due. The later wait of 1500 ms goes well past that moment, so a start that was
        // not cancelled would show.
        QTest::qWait(300);
        QTest::mouseClick(tab.stopServerButton(), Qt::LeftButton);
        // The stop is posted although no server ever ran, because the network event had already
        // renewed the advertisement.
        QCOMPARE(stops.received.size(), 1);
        QTest::qWait(1500);
        QVERIFY(!tab.isRunning);
        QVERIFY(!tab.server()->isRunning());
        QVERIFY(!TestSupport::isListening(port));
        QVERIFY(messageWindowText().isEmpty());
        QCOMPARE(tab.serverRunningLabel()->text(), QString());
        QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Run Server"));
        QVERIFY(tab.runServerButton()->isEnabled());
        QVERIFY(!tab.stopServerButton()->isEnabled());
        // Still one: neither the cancelled start nor the wait has posted a second stop.
        QCOMPARE(stops.received.size(), 1);
    }

    // Without the tool every launch fails at once: the back-off tries 5 times, then the
    // tab shows the server stopped with the reason, and Run Server tries again.
    void quickFailuresEndInTheStoppedState()
    {
        const quint16 port = TestSupport::freeTcpPort();
        ServerTab tab;
        Posts stops(QStringLiteral("stopBonjour"));
        AppSupport::setToolPath(QStringLiteral("/nonexistent/mac-native-iperf"));
        tab.serverPort()->setText(QString::number(port));
        // Started before the click so that it covers the whole back-off. The four waits add up to
        // 0.5 + 1 + 2 + 4 = 7.5 s, and the check for 7 s leaves half a second for timers that fire
        // early.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        // A failed launch does not end the run: isRunning stays true through the retries and drops
        // only when the tab gives up.
        QVERIFY(tab.isRunning);
        // While it tries again the tab says why.
        QTRY_VERIFY_WITH_TIMEOUT(tab.serverRunningLabel()->text().contains(QLatin1String("trying again after: "
                                                                                         "unable to start the "
                                                                                         "measurement tool")),
            3000);
        QVERIFY(tab.stopServerButton()->isEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(!tab.isRunning, 20000);
        // Waits of 0.5, 1, 2 and 4 s between the five launches.
        QVERIFY2(clock.elapsed() >= 7000, qPrintable(QString::number(clock.elapsed())));
        const QString label = tab.serverRunningLabel()->text();
        QVERIFY2(label.startsWith(QLatin1String("Server stopped: unable to start the measurement tool "
                                                "\"/nonexistent/mac-native-iperf\": ")),
            qPrintable(label));
        // The message window shows the same reason without the 16 characters of "Server stopped:
        // ".
        QCOMPARE(messageWindowText(), label.mid(int(qstrlen("Server stopped: "))));
        // One stop for the whole series, not one for each failed launch.
        QCOMPARE(stops.received.size(), 1);
        QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Run Server"));
        QVERIFY(tab.runServerButton()->isEnabled());
        QVERIFY(!tab.stopServerButton()->isEnabled());
        // A retry left pending would launch in this time and set isRunning again.
        QTest::qWait(1500);
        QVERIFY(!tab.isRunning);

        // The same tab has to recover after giving up. The port field still holds the port, so a
        // click is enough.
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            tab.serverRunningLabel()->text(), QStringLiteral("Server running on %1 port").arg(port), 10000);
        tab.stopServer(nullptr);
    }

    void networkEventsHeldOffForFiveSeconds()
    {
        AppSupport::setUserSetting(QString::number(TestSupport::freeTcpPort()), serverPortKey);
        ServerTab tab;
        // Seconds on a clock that the test moves by assigning to this variable, since the lambda
        // holds a reference to it. Only the hold-off follows it: the half-second delay before the
        // start runs in real time, hence the waits below.
        double now = 1000.0;
        tab.setClockForTesting([&now] { return now; });
        Posts bonjour(QStringLiteral("updateBonjour"));
        const auto event = [] {
            NotificationCenter::defaultCenter()->postNotificationName(networkEvent);
            QCoreApplication::processEvents(); // the handler runs queued on the main thread
        };

        QVERIFY(!tab.server());
        event();
        // A QPointer turns null when its object is deleted, so it can show both that the run is
        // kept after an ignored event and that it is destroyed after an accepted one.
        QPointer<ServerRun> first = tab.server();
        QVERIFY(first);
        QCOMPARE(bonjour.received.size(), 1);
        QVERIFY(!tab.isRunning); // runs half a second later
        QTRY_VERIFY_WITH_TIMEOUT(tab.isRunning, 3000);
        QVERIFY(first->isRunning());

        // 1003 - 1000 = 3 seconds, inside the hold-off: the run object stays the same and no
        // second updateBonjour is posted.
        now = 1003.0;
        event();
        QCOMPARE(tab.server(), first.data());
        QCOMPARE(bonjour.received.size(), 1);
        QVERIFY(tab.isRunning);

        now = 1006.0; // more than 5 seconds after the first event that was acted on
        // 1006 - 1000 = 6 seconds, so this event is acted on. It is only 3 seconds after the
        // ignored one, which shows that ignored events do not extend the hold-off.
        event();
        QVERIFY(tab.server() != first.data());
        QCOMPARE(bonjour.received.size(), 2);
        QTRY_VERIFY(!first); // the old server is stopped and let go
        QTRY_VERIFY_WITH_TIMEOUT(tab.isRunning, 3000);
        tab.stopServer(nullptr);
    }

    // The first event starts a server on a good port. The second finds a port that is refused, and
    // the tab must not go on showing the old server as running.
    void refusedPortAfterNetworkEventShowsStopped()
    {
        AppSupport::setUserSetting(QString::number(TestSupport::freeTcpPort()), serverPortKey);
        ServerTab tab;
        double now = 1000.0;
        tab.setClockForTesting([&now] { return now; });
        NotificationCenter::defaultCenter()->postNotificationName(networkEvent);
        QTRY_VERIFY_WITH_TIMEOUT(tab.isRunning, 3000);

        AppSupport::setUserSetting(QStringLiteral("80"), serverPortKey);
        // Ten seconds after the first event, past the hold-off. Otherwise the second event would
        // be ignored and the new port never read.
        now = 1010.0;
        NotificationCenter::defaultCenter()->postNotificationName(networkEvent);
        QTRY_COMPARE_WITH_TIMEOUT(
            messageWindowText(), QStringLiteral("4 digit port is required to run the server"), 3000);
        QVERIFY(!tab.isRunning);
        QVERIFY(!tab.server()->isRunning());
        QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Run Server"));
        QVERIFY(!tab.stopServerButton()->isEnabled());
        QCOMPARE(tab.serverRunningLabel()->text(), QString());
    }

    void stopAndServerErrorActOnlyOnARunningServer()
    {
        ServerTab tab;
        Posts stops(QStringLiteral("stopBonjour"));
        Posts messages(QStringLiteral("showInfoMessage"));

        // With no server running, an error report must have no effect, neither a stop nor a
        // message.
        tab.serverError(QStringLiteral("unable to start listener for connections: Address already in use"));
        QCOMPARE(stops.received.size(), 0);
        QCOMPARE(messages.received.size(), 0);

        tab.serverPort()->setText(QString::number(TestSupport::freeTcpPort()));
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QVERIFY(tab.isRunning);
        // Drops whatever the start itself posted, so that the counts below belong to the error
        // alone.
        messages.received.clear();

        // An empty error text makes the tab fall back to its general advice about the port number.
        tab.serverError(QString());
        QCOMPARE(stops.received.size(), 1);
        QCOMPARE(stops.received.first(), QVariantMap());
        QCOMPARE(messages.received.size(), 1);
        QCOMPARE(messages.received.first().value(QStringLiteral("message")).toString(),
            QStringLiteral("Unable to start the server. Please try using different port number."));
        QVERIFY(!tab.isRunning);
        QVERIFY(!tab.server()->isRunning());
        QCOMPARE(tab.runServerButton()->text(), QStringLiteral("Run Server"));
        QVERIFY(!tab.stopServerButton()->isEnabled());

        // Later reports of the same failure are ignored.
        tab.serverError(QStringLiteral("again"));
        QCOMPARE(stops.received.size(), 1);
        QCOMPARE(messages.received.size(), 1);

        // The user can run the same server again, and stop it.
        QPointer<ServerRun> server = tab.server();
        // A click after a failure reuses the run object, whereas an accepted network event
        // replaces it.
        QTest::mouseClick(tab.runServerButton(), Qt::LeftButton);
        QVERIFY(tab.isRunning);
        QCOMPARE(tab.server(), server.data());
        QTest::mouseClick(tab.stopServerButton(), Qt::LeftButton);
        // One stop came from the error above, the second from this click.
        QCOMPARE(stops.received.size(), 2);
        QVERIFY(!tab.isRunning);
        QCOMPARE(tab.serverRunningLabel()->text(), QString());
    }

    // A row's height is 95 plus 10 for each interval record: 105 for one, 115 for two, 125 for
    // three. Final results add nothing, so the first group stays at 115 after it has finished.
    void resultRowsNewestFirstAndGrowing()
    {
        ServerTab tab;
        ServerResultsModel* model = tab.serverResultsModel();
        // Checks the model's signals and indexes on each change and reports a violation as a test
        // failure.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QTableView* table = tab.serverResultsTableView();
        // Gives null when the row has no ServerResultCell, so the tests check the pointer before
        // first using it.
        const auto cellAt
            = [&](int row) { return qobject_cast<ServerResultCell*>(table->indexWidget(model->index(row, 0))); };
        QCOMPARE(tab.heightOfRow(0), 95.0);

        tab.clientTestChanged(nullptr); // before any connection: nothing to show
        QCOMPARE(model->rowCount(), 0);

        auto first = std::make_shared<ServerTestRecords>();
        first->intervalResults.push_back(intervalRecord(QStringLiteral("0.00-1.00 sec")));
        tab.clientTestChanged(first);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(table->rowHeight(0), 105);

        // The same shared object grows and is handed in again. The tab has to recognize it and
        // update its row, which is why a single insertion is expected below.
        first->intervalResults.push_back(intervalRecord(QStringLiteral("1.00-2.00 sec")));
        tab.clientTestChanged(first);
        first->finalResults.push_back(intervalRecord(QStringLiteral("0.00-2.00 sec")));
        tab.clientTestFinished(first);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(table->rowHeight(0), 115);
        QCOMPARE(tab.heightOfRow(0), 115.0);
        QVERIFY(!changed.isEmpty());
        for (const auto& args : changed)
            QCOMPARE(args.at(0).toModelIndex().row(), 0);
        QVERIFY(cellAt(0));
        QCOMPARE(cellAt(0)->testResult(), first);
        QCOMPARE(cellAt(0)->transferTextField()->text(), QStringLiteral("1.00 MB"));
        QCOMPARE(cellAt(0)->intervalResultsModel()->rowCount(), 2);

        auto second = std::make_shared<ServerTestRecords>();
        second->intervalResults.push_back(intervalRecord(QStringLiteral("0.00-1.00 sec")));
        tab.clientTestChanged(second);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(inserted.size(), 2);
        // The second argument of rowsInserted is the first new row. It is 0, so a new client test
        // goes on top and moves the older one to row 1.
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(cellAt(0)->testResult(), second);
        // The transfer text comes from the final result, and this group has only an interval
        // record so far.
        QCOMPARE(cellAt(0)->transferTextField()->text(), QStringLiteral("-"));
        QCOMPARE(cellAt(1)->testResult(), first);
        QCOMPARE(cellAt(1)->transferTextField()->text(), QStringLiteral("1.00 MB"));
        QCOMPARE(table->rowHeight(0), 105);
        QCOMPARE(table->rowHeight(1), 115);

        // A log of records becomes a group of its own at the end.
        tab.serverLogEnded({ intervalRecord(QStringLiteral("0.00-1.00 sec")),
            intervalRecord(QStringLiteral("1.00-2.00 sec")), intervalRecord(QStringLiteral("2.00-3.00 sec")) });
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(tab.serverTestResultsArray.back()->intervalResults.size(), size_t(3));
        QCOMPARE(table->rowHeight(2), 125);
        // Up to here the table changed by insertions and updates alone. The check stands before
        // clearServerLogs(), so it says nothing about how clearing is signalled.
        QCOMPARE(reset.size(), 0);

        // The logs list stays empty whatever it is given.
        tab.logRecordParsed(intervalRecord(QStringLiteral("0.00-1.00 sec")));
        // The record is kept in the array, yet the view reports no rows for it.
        QCOMPARE(tab.serverLogsArray.size(), size_t(1));
        QCOMPARE(tab.numberOfRowsInTableView(tab.logsView()), 0);
        QCOMPARE(tab.logsView()->model()->rowCount(), 0);
        QCOMPARE(tab.numberOfRowsInTableView(table), 3);

        tab.clearServerLogs();
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(tab.serverTestResultsArray.empty());
    }

    void addressesFromInventory_data()
    {
        QTest::addColumn<Inventory>("inventory");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QString>("expectedPrimaryAddress");
        QTest::addColumn<QString>("expectedPrimaryBSDName");
        QTest::addColumn<QStringList>("expectedPostedNames");

        const NetworkInterface wifi
            = interface(QStringLiteral("wlan0"), QStringLiteral("192.168.1.5"), QStringLiteral("WiFi"), 0);
        const NetworkInterface ethernet
            = interface(QStringLiteral("eth0"), QStringLiteral("10.0.0.8"), QStringLiteral("Ethernet"), 1);
        // The empty display name is the point of this one: the tab has to supply "VPN" both in the
        // shown text and in the posted records.
        const NetworkInterface vpn = interface(QStringLiteral("tun0"), QStringLiteral("10.8.0.2"), QString(), 2);

        QTest::addRow("one interface: no Primary mark")
            << Inventory { wifi } << QStringLiteral("WiFi: 192.168.1.5") << QStringLiteral("192.168.1.5")
            << QStringLiteral("wlan0") << QStringList { QStringLiteral("WiFi") };
        QTest::addRow("two interfaces: the first is primary")
            << Inventory { wifi, ethernet } << QStringLiteral("WiFi (Primary): 192.168.1.5, Ethernet: 10.0.0.8")
            << QStringLiteral("192.168.1.5") << QStringLiteral("wlan0")
            << QStringList { QStringLiteral("WiFi"), QStringLiteral("Ethernet") };
        // Ethernet has service order 1 here and is still primary, because it comes first in the
        // inventory; order 0 is not required.
        QTest::addRow("an interface without a name is a VPN")
            << Inventory { ethernet, vpn } << QStringLiteral("Ethernet (Primary): 10.0.0.8, VPN: 10.8.0.2")
            << QStringLiteral("10.0.0.8") << QStringLiteral("eth0")
            << QStringList { QStringLiteral("Ethernet"), QStringLiteral("VPN") };
    }
    void addressesFromInventory()
    {
        QFETCH(Inventory, inventory);
        QFETCH(QString, expectedText);
        QFETCH(QString, expectedPrimaryAddress);
        QFETCH(QString, expectedPrimaryBSDName);
        QFETCH(QStringList, expectedPostedNames);
        // Set before the tab is built and in place of the loopback entry from init(). The lambda
        // holds its own copy of the list.
        InterfaceInventory::setInventoryForTesting([inventory] { return inventory; });
        ServerTab tab;
        // Created after the tab, so that only what updateControls() posts is counted.
        Posts bonjour(QStringLiteral("updateBonjour"));

        tab.updateControls();

        QCOMPARE(tab.serverIpAddress()->text(), expectedText);
        SettingsStore::shared()->resetForTesting(); // read back what reached the disk
        SettingsStore* defaults = SettingsStore::shared();
        // The three s at the end belong to the key as it is stored, and another spelling would
        // read a different entry. Comparing with an optional also tells a missing value from an
        // empty one.
        QCOMPARE(defaults->stringForKey(QStringLiteral("IPAddresss")), std::optional<QString>(expectedText));
        QCOMPARE(defaults->stringForKey(QStringLiteral("PrimaryIPAddresss")),
            std::optional<QString>(expectedPrimaryAddress));
        QCOMPARE(
            defaults->stringForKey(QStringLiteral("PrimaryBSDName")), std::optional<QString>(expectedPrimaryBSDName));

        QCOMPARE(bonjour.received.size(), 1);
        const QVariantList records = bonjour.received.first().value(QStringLiteral("message")).toList();
        QStringList postedNames;
        for (const QVariant& record : records) {
            // Without this check a record of another type would convert to a default
            // NetworkInterface and show up only as an empty name.
            QVERIFY(record.canConvert<NetworkInterface>());
            postedNames << record.value<NetworkInterface>().displayName;
        }
        QCOMPARE(postedNames, expectedPostedNames);
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_ServerTab)
#include "tst_ServerTab.moc"
