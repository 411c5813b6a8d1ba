// A real test through the client tab's widgets: a real iperf3 server on 127.0.0.1,
// the form filled by typing, "Run Test" clicked, the intervals arriving as rows
// (newest on top) and graph points, and the finish returning the form to idle; a
// stored statistics interval of 0 runs with 1 s.

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "IperfSpans.h"
#include "PlotSegmentItem.h"
#include "ResultsModel.h"
#include "TestHistoryRecorder.h"
#include "TestListModel.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

using namespace ClientTabFixture;

class tst_ClientTabRun : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    TestSupport::Iperf3TestServer server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }

    void runThroughTheWidgets()
    {
        ClientTab tab;
        tab.resize(1180, 720);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_VERIFY(tab.defaults != nullptr);

        type(tab.clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        type(tab.clientToServerPort, QString::number(server.port()));
        type(tab.testDuration, QStringLiteral("3"));
        tab.statsInterval->setCurrentIndex(0);
        tab.bufferLengthField->clear();
        InfoMessages messages;
        QSignalSpy inserted(tab.detailPane->resultsModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(tab.detailPane->resultsModel(), &QAbstractItemModel::modelReset);

        QTest::mouseClick(tab.runClientButton, Qt::LeftButton);
        QCOMPARE(tab.runClientButton->text(), QStringLiteral("Stop Test"));
        QCOMPARE(tab.testList().size(), 1);
        const TestControllerPtr test = tab.testList().tests().front();
        QCOMPARE(test->parameters.port, qint64(server.port()));
        QCOMPARE(
            tab.testListModel()->index(0, TestListModel::checkbox).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(tab.testListModel()->index(0, TestListModel::testLabel).data().toString(), QStringLiteral("TCP Test"));

        // The first interval arrives as the only row.
        QTRY_VERIFY_WITH_TIMEOUT(tab.detailPane->numberOfRowsInTableView() >= 1, 5000);
        const QString firstEnd = tab.detailPane->tableView(QStringLiteral("timeInterval"), 0).value_or(QString());
        QVERIFY2(firstEnd.endsWith(QLatin1String("-1.00 sec")), qPrintable(firstEnd));

        // The finish returns the form to idle.
        QTRY_COMPARE_WITH_TIMEOUT(tab.runClientButton->text(), QStringLiteral("Run Test"), 15000);
        QCOMPARE(messages.texts, QStringList { QString() });
        QCOMPARE(test->isRunning(), qint64(0));
        QVERIFY(tab.clientToServerIpAddress->isEnabled());
        QVERIFY(tab.progressIndicator->isHidden());
        QCOMPARE(tab.testListModel()->index(0, TestListModel::checkbox).data(Qt::CheckStateRole).toInt(),
            int(Qt::Unchecked));
        QTRY_COMPARE(tab.detailPane->numberOfRowsInTableView(), int(test->results().size()));

        // Three intervals and the two summary lines, newest on top: the end times
        // never grow down the list, and the table shows the list's order.
        const ResultRecordList& results = test->results();
        QVERIFY2(results.size() >= 4, qPrintable(QString::number(results.size())));
        for (std::size_t row = 0; row + 1 < results.size(); ++row)
            QVERIFY(TextNumbers::leadingDouble(results[row]->endTime)
                >= TextNumbers::leadingDouble(results[row + 1]->endTime));
        QCOMPARE(tab.detailPane->tableView(QStringLiteral("timeInterval"), int(results.size()) - 1),
            std::optional<QString>(QStringLiteral("0.00-1.00 sec")));
        for (std::size_t row = 0; row < results.size(); ++row)
            QVERIFY(results[row]->sentBandwidth > 0);
        // Rows came one insertion at a time at the top; the model was reset only when
        // the new test was shown.
        QVERIFY(inserted.size() >= 2);
        for (const QList<QVariant>& insertion : inserted)
            QCOMPARE(insertion.at(1).toInt(), 0);
        QCOMPARE(resets.size(), 1);

        // The graph: the origin, then one point per interval from the oldest; the summary
        // (the newest result) is the dashed line at its mean.
        const QList<QPointF> plot = tab.detailPane->plottedPoints();
        QVERIFY(results.front()->summary);
        QCOMPARE(plot.size(), int(results.size()));
        QVERIFY(tab.detailPane->summaryLine()->isVisible());
        QCOMPARE(tab.detailPane->summaryLine()->points().first().y(),
            TextNumbers::leadingDouble(ValueFormat::mbpsFormat(results.front()->sentBandwidth)));
        QCOMPARE(plot.first(), QPointF(0, 0));
        QCOMPARE(plot.at(1).x(), 1.0);
        QCOMPARE(plot.last().x(), 3.0);
        QVERIFY(plot.at(1).y() > 0);
    }

    void testIsStoredInTheHistory()
    {
        // The store the application opens for the process; the tab made after it stores
        // every test it starts.
        const QString path = home.filePath(QStringLiteral("history/history.sqlite"));
        auto store = std::make_unique<HistoryStore>(path);
        TestHistoryRecorder::setProcessStore(store.get());
        const auto forget = qScopeGuard([] { TestHistoryRecorder::setProcessStore(nullptr); });
        ClientTab tab;
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_VERIFY(tab.defaults != nullptr);
        type(tab.clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        type(tab.clientToServerPort, QString::number(server.port()));
        type(tab.testDuration, QStringLiteral("2"));
        tab.statsInterval->setCurrentIndex(0);
        QTest::mouseClick(tab.runClientButton, Qt::LeftButton);
        const TestControllerPtr test = tab.testList().tests().front();
        QTRY_COMPARE_WITH_TIMEOUT(tab.runClientButton->text(), QStringLiteral("Run Test"), 15000);
        QVERIFY(store->flush());
        store.reset();

        // Opened again, as at the next launch: the test with every record the table showed.
        HistoryStore reopened(path);
        const std::vector<HistoryTest> listed = reopened.listTests();
        QCOMPARE(listed.size(), std::size_t(1));
        const HistoryTest& stored = listed.front();
        QCOMPARE(stored.outcome, HistoryOutcome::finished);
        QCOMPARE(stored.label, QStringLiteral("TCP Test"));
        QCOMPARE(stored.parameters.port, qint64(server.port()));
        QCOMPARE(stored.parameters.duration, qint64(2));
        const std::vector<ResultRecord> intervals = reopened.intervals(stored.id);
        const std::vector<ResultRecord> summaries = reopened.summaries(stored.id);
        QCOMPARE(summaries.size(), std::size_t(1));
        QCOMPARE(intervals.size() + summaries.size(), test->results().size());
        // The table lists newest first, the store oldest first; the summary is the newest.
        QCOMPARE(summaries.front().endTime, test->results().front()->endTime);
        QCOMPARE(summaries.front().sentBytes, test->results().front()->sentBytes);
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            const ResultRecord& shown = *test->results()[test->results().size() - 1 - i];
            QCOMPARE(intervals[i].startTime, shown.startTime);
            QCOMPARE(intervals[i].endTime, shown.endTime);
            QCOMPARE(intervals[i].sentBytes, shown.sentBytes);
            QCOMPARE(intervals[i].sentBandwidth, shown.sentBandwidth);
            QCOMPARE(intervals[i].interfaceName, shown.interfaceName);
        }
        QVERIFY(stored.summaryBytes && *stored.summaryBytes > 0);
    }

    void storedIntervalZeroRunsWithOneSecond_data()
    {
        QTest::addColumn<bool>("menuCleared");
        QTest::addRow("as the form loads it") << false;
        QTest::addRow("read again at the start, nothing chosen in the menu") << true;
    }
    void storedIntervalZeroRunsWithOneSecond()
    {
        // iperf3 -i0 sends no interval reports at all: a stored 0 must never reach it.
        QFETCH(bool, menuCleared);
        storeSettings({ { QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1") },
            { QStringLiteral("clientToServerPort"), QString::number(server.port()) },
            { QStringLiteral("testDuration"), QStringLiteral("2") },
            { QStringLiteral("statsInterval"), QStringLiteral("0") },
            { QStringLiteral("testType"), QStringLiteral("0") },
            { QStringLiteral("audioAlert"), QStringLiteral("0") } });
        ClientTab tab;
        QTRY_VERIFY(tab.defaults != nullptr);
        QCOMPARE(tab.statsInterval->currentText(), QStringLiteral("1"));
        if (menuCleared)
            tab.statsInterval->setCurrentIndex(-1);
        tab.bufferLengthField->clear();
        InfoMessages messages;

        tab.runClient();
        QCOMPARE(tab.testList().size(), 1);
        const TestControllerPtr test = tab.testList().tests().front();
        QCOMPARE(test->parameters.statsInterval, qint64(1));
        QCOMPARE(SettingsStore::shared()->stringForKey(QStringLiteral("statsInterval")),
            std::optional<QString>(QStringLiteral("1")));
        QTRY_COMPARE_WITH_TIMEOUT(tab.runClientButton->text(), QStringLiteral("Run Test"), 15000);
        QCOMPARE(messages.texts, QStringList { QString() }); // neither a failure nor the time-out

        // Two one-second intervals, then the summary over the whole test.
        QStringList spans;
        for (const ResultRecordPtr& result : test->results())
            spans.prepend(result->startTime + QLatin1Char('-') + result->endTime);
        QVERIFY2(spans.size() >= 3, qPrintable(spans.join(QLatin1Char(' '))));
        QCOMPARE(TextNumbers::leadingDouble(test->results().back()->startTime), 0.0);
        QVERIFY2(TestSupport::endsNear(TextNumbers::leadingDouble(test->results().back()->endTime), 1.0),
            qPrintable(spans.join(QLatin1Char(' '))));
        const ResultRecordPtr& summary = test->results().front();
        QCOMPARE(TextNumbers::leadingDouble(summary->startTime), 0.0);
        QVERIFY2(TextNumbers::leadingDouble(summary->endTime) >= 2.0, qPrintable(spans.join(QLatin1Char(' '))));
        QVERIFY(summary->sentBytes > 0);
        QVERIFY(summary->sentBandwidth > 0);
    }
};

QTEST_MAIN(tst_ClientTabRun)
#include "tst_ClientTabRun.moc"
