// The test list over the history: a real test through the widgets against iperf3 on
// 127.0.0.1 is stored, and a tab made after it (as at the next launch) lists it with its
// outcome, shows its records when selected and lets it be relabelled; deleting it removes
// it from the store; 1,000 stored tests list one page without reading any records; the
// outcome texts; a failed start reads "failed"; a stopped test gets a summary made from
// its intervals, in the pane and in the store; the running test's progress in seconds.

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "HistoryStore.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "PlotSegmentItem.h"
#include "ResultsModel.h"
#include "TestEntry.h"
#include "TestHistoryRecorder.h"
#include "TestListActions.h"
#include "TestListModel.h"
#include "TextNumbers.h"
#include "ValueFormat.h"

using namespace ClientTabFixture;

// Makes std::optional<double> usable as a test data column, so the rows of loadEntryLines can tell
// a rate that is not known from a rate of zero.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

/// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // The event is only counted and then passed on with the base class's answer. Returning true
    // instead would swallow the paint and leave the watched widget undrawn.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Makes one record with its times as text to two decimals, the form in which the checks below
// compare them. The rate is in bits per second over the record's own span: 1000 bytes from 0 to 1
// give 8000. The end must lie after the start, since their difference is the divisor.
ResultRecordPtr record(double start, double end, float bytes)
{
    auto result = std::make_shared<ResultRecord>();
    result->startTime = QString::number(start, 'f', 2);
    result->endTime = QString::number(end, 'f', 2);
    result->sentBytes = bytes;
    result->sentBandwidth = float(double(bytes) * 8 / (end - start));
    result->interfaceName = QStringLiteral("Loopback");
    result->ssidField = QString();
    result->bssidField = QString();
    return result;
}

}

// One iperf3 server serves the whole run, but every test that needs a store opens one under a name
// of its own, so rows stored by one test do not turn up in the list of another. QObject has to
// stay the first base class, as moc requires it.
class tst_TestListHistory : public QObject, public StoredTabs {
    Q_OBJECT

    TestSupport::Iperf3TestServer server;

    /// A tab as the application makes it, its form loaded and filled for the test server.
    std::unique_ptr<ClientTab> loadedTab(const QString& duration = QStringLiteral("2"), quint16 port = 0)
    {
        auto tab = std::make_unique<ClientTab>();
        catchAlerts(*tab);
        tab->resize(1180, 720);
        tab->show();
        // Both waits report a timeout as a null tab, because QVERIFY returns without a value and
        // so cannot be used in a function that returns one. Each caller therefore checks the
        // pointer before it uses it.
        if (!QTest::qWaitForWindowExposed(tab.get()))
            return nullptr;
        // The fields are filled only after defaults is set, so the values typed below go into a
        // form that has finished loading.
        if (!QTest::qWaitFor([&] { return tab->defaults != nullptr; }, 5000))
            return nullptr;
        type(tab->clientToServerIpAddress, QStringLiteral("127.0.0.1"));
        // Port 0 stands for the test server's own port. Only failedStartSaysFailed passes another
        // one, to reach a port where nothing listens.
        type(tab->clientToServerPort, QString::number(port ? port : server.port()));
        type(tab->testDuration, duration);
        tab->statsInterval->setCurrentIndex(0);
        tab->bufferLengthField->clear();
        return tab;
    }

    // Asks the model for the display text, as a view would, so the checks cover what the user
    // reads and not the stored enum value. An invalid index gives an empty string, which fails the
    // comparison without a crash.
    static QString outcomeOf(ClientTab& tab, int row)
    {
        return tab.testListModel()->index(row, TestListModel::testStatus).data().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        isolateSettings(home);
        // The tabs get an empty list of network interfaces, so the results do not depend on the
        // adapters of the machine that runs the test.
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
        // If the server does not start, Qt Test runs none of the test functions, so the real tests
        // below do not each wait for their timeouts.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }

    // Runs before each test function and each data row, so a count of alerts covers the current
    // test alone.
    void init() { alerts.clear(); }

    // Runs after a failed check as well, so the next test does not find a store still open. The
    // tab is a local variable of the test function and is already destroyed by then.
    void cleanup() { closeStore(); }

    void outcomeTexts_data()
    {
        // The outcome travels as an int and is cast back in the test, which spares the enum a
        // metatype declaration of its own.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::addRow("running") << int(HistoryOutcome::running) << QStringLiteral("running")
                                 << QStringLiteral("\u25B6");
        QTest::addRow("finished") << int(HistoryOutcome::finished) << QStringLiteral("finished")
                                  << QStringLiteral("\u2714");
        QTest::addRow("failed") << int(HistoryOutcome::failed) << QStringLiteral("failed") << QStringLiteral("\u2716");
        QTest::addRow("stopped") << int(HistoryOutcome::stopped) << QStringLiteral("stopped")
                                 << QStringLiteral("\u25A0");
        QTest::addRow("interrupted") << int(HistoryOutcome::interrupted) << QStringLiteral("interrupted")
                                     << QStringLiteral("\u26A0");
    }
    void outcomeTexts()
    {
        QFETCH(int, outcome);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        QCOMPARE(TestEntry::outcomeText(HistoryOutcome(outcome)), text);
        QCOMPARE(TestEntry::outcomeSymbol(HistoryOutcome(outcome)), symbol);
    }

    void entryLines()
    {
        // The dates as the user's locale writes them (day first here).
        const QLocale saved;
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
        // The default locale is shared by the whole process, and a failing QCOMPARE returns at
        // once. The guard puts the saved locale back on that path too, so later tests do not
        // inherit the day-first dates.
        const auto restore = qScopeGuard([&saved] { QLocale::setDefault(saved); });
        TestController test;
        test.testLabel = QStringLiteral("Office");
        test.parameters.address = QStringLiteral("10.0.0.7");
        test.parameters.port = 5201;
        test.parameters.testType = 1;
        test.parameters.reverse = 1;
        TestEntry entry;
        entry.outcome = HistoryOutcome::finished;
        // Rates are held in bits per second: 94230000 is shown as 94.23 Mbps.
        entry.meanRate = 94230000;
        // Given in local time, so the expected 20:01 holds in whatever time zone the test runs.
        entry.startTime = QDateTime(QDate(2026, 12, 18), QTime(20, 1, 2), Qt::LocalTime);
        // The short line leaves out the label, the year, the seconds and the port; the full line
        // below has them all. Test type 1 reads as UDP, and reverse 1 gives the downward arrow.
        QCOMPARE(TestEntry::detailLine(test, entry),
            QStringLiteral("18/12 20:01 \u00B7 10.0.0.7 \u00B7 UDP \u2193 \u00B7 94.23 Mbps"));
        QCOMPARE(TestEntry::fullLine(test, entry),
            QStringLiteral("Office, started 18/12/2026 20:01:02, to 10.0.0.7:5201, UDP server to client, mean 94.23 "
                           "Mbps, finished"));
        entry.outcome = HistoryOutcome::failed;
        entry.failureText = QStringLiteral("unable to connect");
        // With no mean rate, the failure text takes the place where the rate stood in the short
        // line.
        entry.meanRate.reset();
        QCOMPARE(TestEntry::detailLine(test, entry),
            QStringLiteral("18/12 20:01 \u00B7 10.0.0.7 \u00B7 UDP \u2193 \u00B7 unable to connect"));
        QVERIFY(TestEntry::fullLine(test, entry).endsWith(QLatin1String("failed: unable to connect")));
    }

    // The row of a test of several streams counts them; a test both ways has an arrow each
    // way and the sum of both directions' mean rates (the tooltip tells each), or the one
    // that is known with its arrow.
    void loadEntryLines_data()
    {
        // The column types must match the streamed values and the QFETCH types exactly, which is
        // why the rows below write qint64(0) and not a plain 0.
        QTest::addColumn<qint64>("testType");
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<bool>("bothWays");
        QTest::addColumn<qint64>("streams");
        QTest::addColumn<std::optional<double>>("toServer");
        QTest::addColumn<std::optional<double>>("toClient");
        QTest::addColumn<QString>("detail"); // after the date and the address
        QTest::addColumn<QString>("full"); // after the address and port
        // A named empty optional, because a bare std::nullopt has another type and would not match
        // the column.
        const std::optional<double> none;
        // The short line gives only the sum, 940.00 + 930.50 = 1870.50 Mbps, while the full line
        // gives each direction and then the sum.
        QTest::addRow("TCP both ways")
            << qint64(0) << qint64(0) << true << qint64(1) << std::optional<double>(940e6)
            << std::optional<double>(930.5e6) << QStringLiteral("TCP \u21C5 \u00B7 1870.50 Mbps")
            << QStringLiteral("TCP both ways, mean 940.00 Mbps client to server, 930.50 Mbps server to client, "
                              "1870.50 Mbps together, finished");
        // In a one-way test the toServer column holds the rate of the only direction, even when
        // the data flows from the server. It goes into meanRate, and reverse alone decides the
        // arrow.
        QTest::addRow("UDP on 4 streams, server to client")
            << qint64(1) << qint64(1) << false << qint64(4) << std::optional<double>(94.23e6) << none
            << QStringLiteral("UDP \u00D74 \u2193 \u00B7 94.23 Mbps")
            << QStringLiteral("UDP server to client, 4 streams, mean 94.23 Mbps, finished");
        // With one direction known there is no sum to show. The arrow after the rate tells which
        // way it belongs to, since the double arrow before it only says that the test ran both
        // ways.
        QTest::addRow("both ways on 8 streams, only the way to the server known")
            << qint64(0) << qint64(0) << true << qint64(8) << std::optional<double>(940e6) << none
            << QStringLiteral("TCP \u00D78 \u21C5 \u00B7 940.00 Mbps \u2191")
            << QStringLiteral("TCP both ways, 8 streams, mean 940.00 Mbps client to server, finished");
        QTest::addRow("both ways, only the way back known")
            << qint64(0) << qint64(0) << true << qint64(1) << none << std::optional<double>(930.5e6)
            << QStringLiteral("TCP \u21C5 \u00B7 930.50 Mbps \u2193")
            << QStringLiteral("TCP both ways, mean 930.50 Mbps server to client, finished");
        // Without any rate the line ends after the arrows, with no separator left hanging and no
        // zero shown.
        QTest::addRow("both ways, no rate")
            << qint64(1) << qint64(0) << true << qint64(1) << none << none << QStringLiteral("UDP \u21C5")
            << QStringLiteral("UDP both ways, finished");
    }
    void loadEntryLines()
    {
        QFETCH(qint64, testType);
        QFETCH(qint64, reverse);
        QFETCH(bool, bothWays);
        QFETCH(qint64, streams);
        QFETCH(std::optional<double>, toServer);
        QFETCH(std::optional<double>, toClient);
        QFETCH(QString, detail);
        QFETCH(QString, full);
        TestController test;
        test.testLabel = QStringLiteral("Office");
        test.parameters.address = QStringLiteral("10.0.0.7");
        test.parameters.port = 5201;
        test.parameters.testType = testType;
        test.parameters.reverse = reverse;
        test.parameters.bothWays = bothWays;
        test.parameters.streams = streams;
        TestEntry entry;
        entry.outcome = HistoryOutcome::finished;
        // The entry is given no start time, so the short line begins with the address and the full
        // line has no "started" part. For a test both ways meanRate is the way to the server, and
        // serverToClientRate the way back.
        entry.meanRate = toServer;
        entry.serverToClientRate = toClient;
        QCOMPARE(TestEntry::detailLine(test, entry), QStringLiteral("10.0.0.7 \u00B7 ") + detail);
        QCOMPARE(TestEntry::fullLine(test, entry), QStringLiteral("Office, to 10.0.0.7:5201, ") + full);
    }

    void summaryOfIntervals_data()
    {
        QTest::addColumn<QList<double>>("spans"); // start, end, bytes ... oldest first
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<double>("bytes");
        QTest::addColumn<double>("rate");
        // The rate is all the bytes over the whole time: 6000 bytes * 8 / 3 s = 16000 bits per
        // second.
        QTest::addRow("three one-second intervals")
            << QList<double> { 0, 1, 1000, 1, 2, 3000, 2, 3, 2000 } << qint64(1) << true << QStringLiteral("0.00")
            << QStringLiteral("3.00") << 6000.0 << 16000.0;
        // The span is 2.5 s, so 5000 * 8 / 2.5 = 16000. Counting the last half second as a full
        // interval of 2 s would give 5000 * 8 / 4 = 10000.
        QTest::addRow("a short last interval counts by its time")
            << QList<double> { 0, 2, 4000, 2, 2.5, 1000 } << qint64(2) << true << QStringLiteral("0.00")
            << QStringLiteral("2.50") << 5000.0 << 16000.0;
        // The third record spans 2 s where the interval is 1 s. Adding it in would double the
        // bytes to 4000; left out, the result is 2000 * 8 / 2 = 8000.
        QTest::addRow("a summary line already there is not counted again")
            << QList<double> { 0, 1, 1000, 1, 2, 1000, 0, 2, 2000 } << qint64(1) << true << QStringLiteral("0.00")
            << QStringLiteral("2.00") << 2000.0 << 8000.0;
        QTest::addRow("no interval: no summary")
            << QList<double> {} << qint64(1) << false << QString() << QString() << 0.0 << 0.0;
    }
    void summaryOfIntervals()
    {
        QFETCH(QList<double>, spans);
        QFETCH(qint64, interval);
        QFETCH(bool, expected);
        ResultRecordList results;
        // Takes the numbers in threes and puts each record at the front, because result lists are
        // kept newest first. An empty list skips the loop and leaves no records.
        for (qsizetype i = 0; i + 2 < spans.size(); i += 3)
            results.push_front(record(spans[i], spans[i + 1], float(spans[i + 2])));
        // The leading colons are needed: inside the class the plain name means this test slot,
        // which hides the free function under test.
        const ResultRecordPtr summary = ::summaryOfIntervals(results, interval);
        QCOMPARE(bool(summary), expected);
        // A missing summary has been checked against the expectation by now, and there is nothing
        // to dereference for the comparisons below.
        if (!summary)
            return;
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(double, bytes);
        QFETCH(double, rate);
        QCOMPARE(summary->startTime, start);
        QCOMPARE(summary->endTime, end);
        QCOMPARE(double(summary->sentBytes), bytes);
        QCOMPARE(double(summary->sentBandwidth), rate);
        QCOMPARE(summary->interfaceName, QStringLiteral("Loopback"));
    }

    void progressTexts_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("text");
        QTest::addRow("at the start") << qint64(0) << qint64(10) << QStringLiteral("0 s elapsed, 10 s left");
        QTest::addRow("under way") << qint64(3) << qint64(10) << QStringLiteral("3 s elapsed, 7 s left");
        // Once the elapsed time reaches the duration the text changes to "finishing" and does not
        // read "0 s left", as the test still waits for its summary.
        QTest::addRow("the summary is awaited")
            << qint64(10) << qint64(10) << QStringLiteral("10 s elapsed, finishing");
    }
    void progressTexts()
    {
        QFETCH(qint64, elapsed);
        QFETCH(qint64, duration);
        QFETCH(QString, text);
        QCOMPARE(ClientTab::progressText(elapsed, duration), text);
    }

    void storedTestIsListedAtTheNextLaunch()
    {
        const QString path = storePath(QStringLiteral("next-launch"));
        openStore(path);
        qint64 storedRecords = 0;
        QString firstInterval; // as this launch showed it: a loaded machine makes 0.00-1.01 of it
        {
            // The first launch lives in this block. Its tab is destroyed at the closing brace,
            // before the store is closed and opened again on the same path, so the second tab can
            // know the test only from the store.
            auto tab = loadedTab(QStringLiteral("3"));
            QVERIFY(tab);
            PaintCounter counter;
            // The counter is declared after the tab and so is destroyed before it. Qt drops a
            // destroyed event filter by itself, so it need not be removed.
            tab->progressIndicator->installEventFilter(&counter);
            QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
            QCOMPARE(outcomeOf(*tab, 0), QStringLiteral("running"));
            // The progress in seconds, not a busy indicator: a bar with a range that is
            // repainted about once a second, not continuously.
            QCOMPARE(tab->progressIndicator->maximum(), 3);
            QCOMPARE(tab->progressIndicator->text(), QStringLiteral("0 s elapsed, 3 s left"));
            // A second later it moves on (a busy machine may fire its timer late enough to
            // pass one of the two texts by).
            QTRY_VERIFY_WITH_TIMEOUT(tab->progressIndicator->text() == QStringLiteral("1 s elapsed, 2 s left")
                    || tab->progressIndicator->text() == QStringLiteral("2 s elapsed, 1 s left"),
                4000);
            QVERIFY2(counter.paints <= 8, qPrintable(QString::number(counter.paints)));
            // The button's text going back to "Run Test" marks the end of a test, here and in the
            // tests below. The limit is far above the three seconds of the test itself, to allow
            // for a slow machine.
            QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
            QCOMPARE(outcomeOf(*tab, 0), QStringLiteral("finished"));
            const TestControllerPtr test = tab->testList().tests().front();
            storedRecords = qint64(test->results().size());
            // Three intervals of about a second and the summary make at least four records.
            QVERIFY(storedRecords >= 4);
            // The list is newest first, so the last element is the first interval. Its text is
            // kept to be compared with what the next launch reads back.
            firstInterval
                = ResultsModel::cellText(*test->results().back(), ResultsModel::timeInterval).value_or(QString());
            QVERIFY2(firstInterval.startsWith(QLatin1String("0.00-")), qPrintable(firstInterval));
            // The row says what happened: its mean rate is the summary's.
            const QString detail
                = tab->testListModel()->index(0, TestListModel::testLabel).data(TestListModel::DetailRole).toString();
            QVERIFY2(detail.contains(QLatin1String("127.0.0.1")) && detail.contains(QStringLiteral("TCP \u2191"))
                    && detail.endsWith(ValueFormat::bitFormat(test->results().front()->sentBandwidth)),
                qPrintable(detail + QStringLiteral(" / ")
                    + ValueFormat::bitFormat(test->results().front()->sentBandwidth) + QStringLiteral(" / ")
                    + ValueFormat::bitFormat(test->results()[1]->sentBandwidth)));
        }
        closeStore();

        // The next launch.
        openStore(path);
        auto tab = loadedTab();
        QVERIFY(tab);
        // Watches the model from here on and fails the test if the model breaks its contract,
        // including during the removal at the end.
        QAbstractItemModelTester tester(tab->testListModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tab->testListModel()->rowCount(), 1);
        QCOMPARE(outcomeOf(*tab, 0), QStringLiteral("finished"));
        const TestEntry entry = tab->testList().entryAt(0);
        QVERIFY(entry.fromStore);
        // The mean rate is there although the records are not loaded: the row can be drawn from
        // what the listing itself brings.
        QVERIFY(!entry.recordsLoaded);
        QVERIFY(entry.meanRate && *entry.meanRate > 0);
        const TestControllerPtr stored = tab->testList().tests().front();
        QCOMPARE(stored->testLabel, QStringLiteral("TCP Test"));
        QCOMPARE(stored->parameters.port, qint64(server.port()));
        QVERIFY(stored->results().empty());
        QCOMPARE(tab->testList().storedRecordLoads(), 0);
        // A stored test that has ended can be relabelled, as one of this launch.
        QVERIFY(tab->testListModel()->index(0, TestListModel::testLabel).flags() & Qt::ItemIsEditable);

        // Selected, it shows its records as a test of this launch would.
        const QRect row0 = tab->testListView->visualRect(tab->testListModel()->index(0, TestListModel::testLabel));
        // The click goes to the viewport because visualRect gives viewport coordinates. It takes
        // the path a user's click takes, through the view's selection to the pane.
        QTest::mouseClick(tab->testListView->viewport(), Qt::LeftButton, {}, row0.center());
        QCOMPARE(tab->testList().storedRecordLoads(), 1);
        QCOMPARE(tab->detailPane->currentTest(), stored);
        QCOMPARE(qint64(tab->detailPane->numberOfRowsInTableView()), storedRecords);
        // The table is newest first as well, so the oldest interval is in the last row.
        QCOMPARE(tab->detailPane->tableView(QStringLiteral("timeInterval"), int(storedRecords) - 1),
            std::optional<QString>(firstInterval));
        QCOMPARE(tab->detailPane->serverAddress()->text(), QStringLiteral("127.0.0.1"));
        // The origin and the intervals; the stored summary is the dashed line at its mean.
        QCOMPARE(tab->detailPane->plottedPoints().size(), int(storedRecords));
        QVERIFY(tab->detailPane->summaryLine()->isVisible());

        // Deleting it: the confirmation names it, and the store forgets it.
        tab->testListActions()->removeTest(0);
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first().title, QStringLiteral("Are you sure you want to delete?"));
        QVERIFY2(alerts.first().message.startsWith(QLatin1String("TCP Test, started "))
                && alerts.first().message.contains(QLatin1String("deleted from the test history")),
            qPrintable(alerts.first().message));
        QCOMPARE(tab->testListModel()->rowCount(), 0);
        QVERIFY(store->flush());
        QCOMPARE(store->testCount(HistoryTestKind::client), 0);
    }

    void aThousandStoredTestsListOnePage()
    {
        openStore(storePath(QStringLiteral("thousand")));
        const QDateTime first(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        for (int n = 0; n < 1000; ++n) {
            HistoryTestStart start;
            start.parameters.address = QStringLiteral("10.0.0.1");
            start.parameters.port = 5201;
            start.parameters.duration = 3;
            start.parameters.statsInterval = 1;
            start.label = QStringLiteral("Stored %1").arg(n);
            // The starts lie a minute apart, so the order is unambiguous and "Stored 999" is the
            // newest.
            start.startTime = first.addSecs(60 * n);
            const qint64 id = store->beginClientTest(start);
            // Three intervals add up to the summary stored after them: for n = 0 they hold 1000
            // bytes each, and the summary 3000 bytes over 3 s.
            for (int i = 0; i < 3; ++i)
                store->appendInterval(id, *record(i, i + 1, 1000.0f * float(n + 1)));
            // Odd numbers finish and even ones are stopped, so the two top rows, 999 and 998, show
            // different outcomes.
            store->finishTest(id, n % 2 ? HistoryOutcome::finished : HistoryOutcome::stopped, QString(),
                { *record(0, 3, 3000.0f * float(n + 1)) }, start.startTime.addSecs(3));
        }
        QVERIFY(store->flush());

        auto tab = loadedTab();
        QVERIFY(tab);
        // One page, newest first, and not one record read. (No model tester yet: it
        // fetches more rows of its own accord.)
        QCOMPARE(tab->testListModel()->rowCount(), TestList::storedPageSize);
        QCOMPARE(tab->testList().tests().front()->testLabel, QStringLiteral("Stored 999"));
        QCOMPARE(tab->testList().tests().back()->testLabel, QStringLiteral("Stored 800"));
        QCOMPARE(outcomeOf(*tab, 0), QStringLiteral("finished"));
        QCOMPARE(outcomeOf(*tab, 1), QStringLiteral("stopped"));
        QCOMPARE(tab->testList().storedRecordLoads(), 0);
        for (const TestControllerPtr& test : tab->testList().tests())
            QVERIFY(test->results().empty());
        QVERIFY(tab->testListModel()->canFetchMore({}));

        // Scrolling to the end reads the next page.
        tab->testListView->scrollToBottom();
        // The view is given time to ask for more rows. Two pages are 400 rows, which end at
        // "Stored 600".
        QTRY_COMPARE(tab->testListModel()->rowCount(), 2 * TestList::storedPageSize);
        QCOMPARE(tab->testList().tests().back()->testLabel, QStringLiteral("Stored 600"));
        QCOMPARE(tab->testList().storedRecordLoads(), 0);
        QAbstractItemModelTester tester(tab->testListModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The model tester may have fetched further pages when it was made, so the exact count is
        // no longer known, only that it is made of whole pages.
        QCOMPARE(tab->testListModel()->rowCount() % TestList::storedPageSize, 0);

        // Selecting reads that test's records only; the one selected before lets its go.
        tab->testListView->selectRow(5);
        QCOMPARE(tab->testList().storedRecordLoads(), 1);
        // Three intervals and the summary, with the summary on top, which is why the first row
        // covers the whole 0.00 to 3.00.
        QCOMPARE(tab->detailPane->numberOfRowsInTableView(), 4);
        QCOMPARE(tab->detailPane->tableView(QStringLiteral("timeInterval"), 0),
            std::optional<QString>(QStringLiteral("0.00-3.00 sec")));
        tab->testListView->selectRow(6);
        QCOMPARE(tab->testList().storedRecordLoads(), 2);
        QVERIFY(tab->testList().tests()[5]->results().empty());
        QCOMPARE(tab->testList().tests()[6]->results().size(), std::size_t(4));

        // Deleting one loaded row does not lose a test from the next page.
        tab->testListActions()->removeTest(0);
        while (tab->testListModel()->canFetchMore({}))
            tab->testListModel()->fetchMore({});
        // After the removal the loaded rows no longer line up with whole pages, so a next page
        // counted from the old position would skip a test. The row count alone could hide one test
        // lost and another listed twice, so the distinct labels are counted below as well.
        QCOMPARE(tab->testListModel()->rowCount(), 999);
        QSet<QString> labels;
        for (const TestControllerPtr& test : tab->testList().tests())
            labels.insert(test->testLabel);
        QCOMPARE(labels.size(), 999);
        QVERIFY(!labels.contains(QStringLiteral("Stored 999")));
    }

    void thisLaunchsTestsComeFirst()
    {
        openStore(storePath(QStringLiteral("order")));
        HistoryTestStart start;
        start.parameters.address = QStringLiteral("10.0.0.9");
        start.label = QStringLiteral("Earlier");
        start.startTime = QDateTime::currentDateTimeUtc().addDays(-1);
        // Stored without intervals or summary, as listing a test needs neither. Its start, a day
        // ago, puts it below the test run next.
        store->finishTest(store->beginClientTest(start), HistoryOutcome::finished, QString(), {});
        QVERIFY(store->flush());
        auto tab = loadedTab();
        QVERIFY(tab);
        QCOMPARE(tab->testListModel()->rowCount(), 1);
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
        QCOMPARE(tab->testListModel()->rowCount(), 2);
        QCOMPARE(tab->testList().tests()[0]->testLabel, QStringLiteral("TCP Test"));
        QVERIFY(!tab->testList().entryAt(0).fromStore);
        QCOMPARE(tab->testList().tests()[1]->testLabel, QStringLiteral("Earlier"));
        // Listing on never shows this launch's test twice.
        QVERIFY(store->flush());
        // The store now holds both tests, the one run here included, so a further page could bring
        // that one back as a second row. Either there is nothing more to fetch, or fetching adds
        // no row.
        QVERIFY(!tab->testListModel()->canFetchMore({}) || tab->testListModel()->loadMoreStoredTests() == 0);
        QCOMPARE(tab->testListModel()->rowCount(), 2);
    }

    void failedStartSaysFailed()
    {
        openStore(storePath(QStringLiteral("failed")));
        const quint16 closed = TestSupport::freeTcpPort();
        // Zero has to be ruled out before it reaches loadedTab, which would take it to mean the
        // running server's port, and the test would then connect.
        QVERIFY(closed != 0);
        auto tab = loadedTab(QStringLiteral("2"), closed);
        QVERIFY(tab);
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 15000);
        QCOMPARE(outcomeOf(*tab, 0), QStringLiteral("failed"));
        const TestEntry entry = tab->testList().entryAt(0);
        // The wording of the failure is not fixed here. The row, and below it the tooltip, must
        // carry whatever text the entry holds.
        QVERIFY(!entry.failureText.isEmpty());
        const QModelIndex label = tab->testListModel()->index(0, TestListModel::testLabel);
        QVERIFY2(label.data(TestListModel::DetailRole).toString().endsWith(entry.failureText),
            qPrintable(label.data(TestListModel::DetailRole).toString()));
        QVERIFY(label.data(Qt::ToolTipRole).toString().contains(QStringLiteral("failed: ") + entry.failureText));
        QVERIFY(store->flush());
        const std::vector<HistoryTest> listed = store->listTests();
        QCOMPARE(listed.size(), std::size_t(1));
        QCOMPARE(listed.front().outcome, HistoryOutcome::failed);
    }

    void stoppedTestGetsASummary()
    {
        openStore(storePath(QStringLiteral("stopped")));
        // Twenty seconds is long enough for the test to be still running when it is stopped, since
        // the wait for two results ends after eight.
        auto tab = loadedTab(QStringLiteral("20"));
        QVERIFY(tab);
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        const TestControllerPtr test = tab->testList().tests().front();
        QTRY_VERIFY_WITH_TIMEOUT(test->results().size() >= 2, 8000);
        // While a test runs, the same button stops it. The checks right after the click do not
        // wait, so the button text and the outcome must have changed by the time the click
        // returns.
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Run Test"));
        QCOMPARE(outcomeOf(*tab, 0), QStringLiteral("stopped"));

        // The newest row is the summary of the intervals before it.
        const ResultRecordPtr summary = test->results().front();
        double bytes = 0;
        // Starts at 1 to leave out the summary at the front, which would count every byte twice.
        // The sum is kept in double and narrowed to float only for the comparison.
        for (std::size_t i = 1; i < test->results().size(); ++i)
            bytes += double(test->results()[i]->sentBytes);
        QCOMPARE(summary->startTime, QStringLiteral("0.00"));
        QCOMPARE(summary->endTime, test->results()[1]->endTime);
        QCOMPARE(summary->sentBytes, float(bytes));
        // The summary starts at 0.00, so its end time, read from the text, is also its length in
        // seconds.
        const double seconds = TextNumbers::leadingDouble(summary->endTime);
        QCOMPARE(summary->sentBandwidth, float(bytes * 8 / seconds));
        QTRY_COMPARE(tab->detailPane->numberOfRowsInTableView(), int(test->results().size()));
        QCOMPARE(tab->detailPane->tableView(QStringLiteral("timeInterval"), 0),
            std::optional<QString>(summary->startTime + QLatin1Char('-') + summary->endTime + QStringLiteral(" sec")));
        // Optionals compare exactly, so the expected value is the summary's float widened to
        // double. The rate worked out in double above could differ in its last digits.
        QCOMPARE(tab->testList().entryAt(0).meanRate, std::optional<double>(double(summary->sentBandwidth)));

        // The store has it as the stopped test's summary.
        QVERIFY(store->flush());
        const std::vector<HistoryTest> listed = store->listTests();
        QCOMPARE(listed.size(), std::size_t(1));
        QCOMPARE(listed.front().outcome, HistoryOutcome::stopped);
        QCOMPARE(listed.front().summaryBytes, std::optional<double>(double(summary->sentBytes)));
        const std::vector<ResultRecord> summaries = store->summaries(listed.front().id);
        // In memory the summary and the intervals share one list, while the store hands them out
        // apart: one summary here, and below it one interval fewer than the list has records.
        QCOMPARE(summaries.size(), std::size_t(1));
        QCOMPARE(summaries.front().sentBandwidth, summary->sentBandwidth);
        QCOMPARE(store->intervals(listed.front().id).size(), test->results().size() - 1);
    }
};

// Supplies the main function with the QApplication that widgets need. The moc file is included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_TestListHistory)
#include "tst_TestListHistory.moc"
