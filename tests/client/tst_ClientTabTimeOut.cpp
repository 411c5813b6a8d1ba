// The client tab's time-out: a test whose run reports nothing is stopped after its
// delay with the time-out message; a time-out never stops a later test.
// The runs are real child processes of a stand-in tool that prints iperf3's first
// line and then waits: the run has spoken (its own 5 s watchdog stays quiet) but no
// interval ever arrives, as when a server stops answering during the set-up.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "InterfaceInventory.h"

using namespace ClientTabFixture;

namespace {
const QString timeOutMessage = QStringLiteral("Please make sure client and server are connected with same network.");
}

class tst_ClientTabTimeOut : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QString quietTool;

    std::unique_ptr<ClientTab> loadedTab(qint64 duration, qint64 interval)
    {
        storeSettings({ { QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1") },
            { QStringLiteral("clientToServerPort"), QStringLiteral("5201") },
            { QStringLiteral("testDuration"), QString::number(duration) },
            { QStringLiteral("statsInterval"), QString::number(interval) },
            { QStringLiteral("testType"), QStringLiteral("0") },
            { QStringLiteral("audioAlert"), QStringLiteral("0") } });
        auto tab = std::make_unique<ClientTab>();
        if (!QTest::qWaitFor([&] { return tab->defaults != nullptr; }, 3000))
            return {};
        return tab;
    }

    void setForm(ClientTab& tab, qint64 duration, qint64 interval)
    {
        tab.testDuration->setText(QString::number(duration));
        tab.statsInterval->setCurrentIndex(int(interval - 1));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        quietTool = writeQuietTool(home);
        QVERIFY(!quietTool.isEmpty());
        // The runs here need no server: the tool is a stand-in that waits.
        AppSupport::setToolPath(quietTool);
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
    }

    void delays_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<int>("delayMs");
        QTest::addRow("interval 1: duration + 6") << qint64(2) << qint64(1) << 8000;
        QTest::addRow("interval 2: interval + 5, whatever the duration") << qint64(9) << qint64(2) << 7000;
    }
    void delays()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, interval);
        QFETCH(int, delayMs);
        QCOMPARE(ClientTab::timeOutDelaySeconds(duration, interval) * 1000, qint64(delayMs));
        auto tab = loadedTab(duration, interval);
        QVERIFY(tab);
        InfoMessages messages;
        QElapsedTimer clock;
        clock.start();
        tab->runClient();
        const TestControllerPtr test = tab->currentTest;
        QVERIFY(test);

        QTRY_VERIFY_WITH_TIMEOUT(!messages.texts.isEmpty() && messages.texts.last() == timeOutMessage, delayMs + 3000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= delayMs - 50 && elapsed < delayMs + 1500, qPrintable(QString::number(elapsed)));
        QCOMPARE(messages.texts, QStringList({ QString(), timeOutMessage }));
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Run Test"));
        QVERIFY(tab->clientToServerIpAddress->isEnabled());
        QCOMPARE(test->isRunning(), qint64(0));
        QVERIFY(test->results().empty());
        // The run was stopped: it reports nothing more, and the pane shows the test.
        QCOMPARE(tab->detailPane->currentTest(), test);
        QTest::qWait(300);
        QCOMPARE(messages.texts.size(), 2);
    }

    void aTimeOutNeverStopsALaterTest()
    {
        auto tab = loadedTab(1, 1); // the first test's time-out: 7 s after its start
        QVERIFY(tab);
        InfoMessages messages;
        tab->runClient();
        const TestControllerPtr first = tab->currentTest;
        QTest::qWait(500);
        tab->runClient(); // stop the first test before its time-out
        QCOMPARE(first->isRunning(), qint64(0));

        setForm(*tab, 30, 1); // the second test's own time-out is 36 s away
        tab->runClient();
        const TestControllerPtr second = tab->currentTest;
        QVERIFY(second != first);
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));

        // Past the first test's time-out, the second test still waits for its report.
        QTest::qWait(7500);
        QVERIFY(!messages.texts.contains(timeOutMessage));
        QCOMPARE(second->isRunning(), qint64(1));
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
        tab->runClient();
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Run Test"));
    }

    void aTimeOutAfterAResponseDoesNothing()
    {
        auto tab = loadedTab(1, 1);
        QVERIFY(tab);
        InfoMessages messages;
        tab->runClient();
        const TestControllerPtr test = tab->currentTest;
        auto result = std::make_shared<ResultRecord>();
        result->startTime = QStringLiteral("0.00");
        result->endTime = QStringLiteral("1.00");
        tab->currentTest->recordParsed(result);
        QVERIFY(tab->hasResponse());
        QTest::qWait(7500);
        QVERIFY(!messages.texts.contains(timeOutMessage));
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
        tab->runClient();
    }
};

QTEST_MAIN(tst_ClientTabTimeOut)
#include "tst_ClientTabTimeOut.moc"
