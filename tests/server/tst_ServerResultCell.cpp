/*
 * Checks what a ServerResultCell shows for a group of server-side records: the row's texts, the
 * inner table of interval records and the text for a screen reader. Tests build records with
 * record(), mark them with directed() where a test runs both ways, put them into a
 * ServerTestRecords, hand that to the cell with setTestResult() and call updateUI() before reading
 * anything back. Qt Test feeds the data-driven slots from their _data partners, one call per row.
 * The default QLocale is shared by the whole run, so it is set before the first test, and a test
 * that changes it must put it back.
 */
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>

#include "ServerResultCell.h"

namespace {
// One server-side record as the server run builds it from a tool line.
ResultRecordPtr record(const QString& intervals, float bytes, float bitsPerSecond,
    const QString& jitter = QStringLiteral("-"), const QString& lost = QStringLiteral("-"),
    const QString& typeName = QStringLiteral("receiver"), const QString& ip = QStringLiteral("192.168.1.20"),
    const QString& date = QStringLiteral("03/02/2016 00:05:09"))
{
    // The direction is not set here, so a record keeps whatever ResultRecord starts with unless
    // directed() changes it. The one-way rows rely on that: there typeName and the IP address
    // alone vary the sender text.
    auto r = std::make_shared<ResultRecord>();
    r->intervals = intervals;
    r->receivedBytes = bytes;
    r->receivedBandwidth = bitsPerSecond;
    r->jitter = jitter;
    r->lostTotalDataGrams = lost;
    r->typeName = typeName;
    r->ip = ip;
    r->currentDate = date;
    return r;
}

// Marks the record in place and returns the same pointer, not a copy, so it can wrap a record()
// call inside an initialiser list. Give it a fresh record: one that is also held by another list
// would change there too.
ResultRecordPtr directed(ResultRecordPtr r, RecordDirection direction)
{
    r->direction = direction;
    return r;
}

using Records = std::vector<ResultRecordPtr>;

// What the row shows, in a fixed order: sender, role, date, then the five totals.
QStringList shown(const ServerResultCell& cell)
{
    // The expected lists are compared by position, so a change of this order means changing each
    // eight-entry list below. Entry 3, counted from 0, is the interval, which is also where "Ended
    // without a summary" appears.
    return { cell.textField()->text(), cell.typeName()->text(), cell.createdDateTextField()->text(),
        cell.intervalTextField()->text(), cell.transferTextField()->text(), cell.bandwidthTextField()->text(),
        cell.jitterTextField()->text(), cell.lostTotalDatagramTextField()->text() };
}

const QString dash = QStringLiteral("-");
constexpr float MiB = 1024.0f * 1024.0f;
}

// Lets a list of records travel through QVariant, which addColumn<Records>() and QFETCH need. It
// has to stand at global scope and ahead of the first such use.
Q_DECLARE_METATYPE(Records)

class tst_ServerResultCell : public QObject {
    Q_OBJECT
    QLocale systemLocale;

private slots:
    // The times are shown in the user's locale; these tests read them in one that writes
    // the day first, as the server run stores them.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_GB"))); }
    // systemLocale is a default-constructed QLocale, made with the test object and so before
    // initTestCase() runs; it therefore still holds the locale the process started with.
    void cleanupTestCase() { QLocale::setDefault(systemLocale); }

    // Rows pair the interval records and final records of a group with the eight texts shown()
    // must return. Together they pin down which final record supplies the totals, and what is
    // shown when none does.
    void summaryChoice_data()
    {
        // QFETCH finds a column by its name and checks its type, so these three names and types
        // must match the fetches in summaryChoice().
        QTest::addColumn<Records>("intervals");
        QTest::addColumn<Records>("finals");
        QTest::addColumn<QStringList>("expected");

        // The two records share sender and role but are one second apart (00:05:08 and 00:05:09),
        // so the date in the row tells which of them was used.
        const Records running
            = { record(QStringLiteral("0.00-1.00 sec"), 1.25f * MiB, 10.49e6f, dash, dash, QStringLiteral("receiver"),
                    QStringLiteral("192.168.1.20"), QStringLiteral("03/02/2016 00:05:08")),
                  record(QStringLiteral("1.00-2.00 sec"), 1.0f * MiB, 8.0e6f, dash, dash, QStringLiteral("receiver"),
                      QStringLiteral("192.168.1.20"), QStringLiteral("03/02/2016 00:05:09")) };
        const QString from = QStringLiteral("From 192.168.1.20 To This Computer");
        const QString role = QStringLiteral("Server is receiver");
        const QString date = QStringLiteral("03/02/2016 00:05:09");

        // With no record there is no address either, so the sender text is "From -" without a "To"
        // part.
        QTest::addRow("no records at all")
            << Records {} << Records {}
            << QStringList { QStringLiteral("From -"), dash, dash, dash, dash, dash, dash, dash };
        QTest::addRow("still running: latest interval's sender, role and time, no totals")
            << running << Records {} << QStringList { from, role, date, dash, dash, dash, dash, dash };
        // The totals come from the final record, not from adding up the intervals: those hold 1.25
        // + 1.00 MB, while the row expects the final's 1.25 MB.
        QTest::addRow("finished: totals of the summary line")
            << running << Records { record(QStringLiteral("0.00-10.00 sec"), 1.25f * MiB, 10.49e6f) }
            << QStringList { from, role, date, QStringLiteral("0.00-10.00 sec"), QStringLiteral("1.25 MB"),
                   QStringLiteral("10.49 Mbps"), dash, dash };
        // There are no intervals here, so sender, role and date must come from the final record as
        // well. 131072 / 1048576 is exactly 0.125, and the expected "0.12 MB" takes the tie to the
        // even digit; rounding halves up would give 0.13 and fail.
        QTest::addRow("UDP summary shows jitter and loss")
            << Records {}
            << Records { record(QStringLiteral("0.00-1.00 sec"), 131072.0f, 1.05e6f, QStringLiteral("0.012 ms"),
                   QStringLiteral("0/90 (0%)"), QStringLiteral("receiver"), QStringLiteral("127.0.0.1")) }
            << QStringList { QStringLiteral("From 127.0.0.1 To This Computer"), role, date,
                   QStringLiteral("0.00-1.00 sec"), QStringLiteral("0.12 MB"), QStringLiteral("1.05 Mbps"),
                   QStringLiteral("0.012 ms"), QStringLiteral("0/90 (0%)") };
        // The second final is later and also starts at 0.00, so it would win but for its zero
        // bytes together with a jitter of "0.000 ms". Its role is sender, so taking it by mistake
        // would show in the role as well as in the totals.
        QTest::addRow("empty zero-byte summary skipped, the earlier one taken")
            << running
            << Records { record(QStringLiteral("0.00-10.00 sec"), 2.0f * MiB, 4.0e6f, QStringLiteral("0.051 ms"),
                             QStringLiteral("0/87 (0%)")),
                   record(QStringLiteral("0.00-10.00 sec"), 0.0f, 0.0f, QStringLiteral("0.000 ms"),
                       QStringLiteral("0/0 (0%)"), QStringLiteral("sender")) }
            << QStringList { from, role, date, QStringLiteral("0.00-10.00 sec"), QStringLiteral("2.00 MB"),
                   QStringLiteral("4.00 Mbps"), QStringLiteral("0.051 ms"), QStringLiteral("0/87 (0%)") };
        // The counterpart of the row before: zero bytes alone do not rule a record out. The jitter
        // here is a dash, as for TCP, so the totals read 0.00 instead of staying dashes.
        QTest::addRow("zero bytes without a zero jitter still counts")
            << Records {} << Records { record(QStringLiteral("0.00-1.00 sec"), 0.0f, 0.0f) }
            << QStringList { from, role, date, QStringLiteral("0.00-1.00 sec"), QStringLiteral("0.00 MB"),
                   QStringLiteral("0.00 Mbps"), dash, dash };
        // The two candidates differ in role as well as size, so the expected "receiver" and 1.00
        // MB both belong to the second one.
        QTest::addRow("several qualify: the last one wins")
            << running
            << Records { record(QStringLiteral("0.00-10.00 sec"), 3.0f * MiB, 3.0e6f, dash, dash,
                             QStringLiteral("sender")),
                   record(QStringLiteral("0.00-10.00 sec"), 1.0f * MiB, 1.0e6f) }
            << QStringList { from, role, date, QStringLiteral("0.00-10.00 sec"), QStringLiteral("1.00 MB"),
                   QStringLiteral("1.00 Mbps"), dash, dash };
        // A final covering just 1.00-2.00 is not taken for the whole run. The sender, role and
        // date still come from the intervals.
        QTest::addRow("no final interval holds 0.00: totals stay dashes")
            << running << Records { record(QStringLiteral("1.00-2.00 sec"), 1.0f * MiB, 1.0e6f) }
            << QStringList { from, role, date, dash, dash, dash, dash, dash };
        // The type name "sender" turns the sentence round: the record's IP address is then the
        // destination, and this computer the source.
        const Records sending = { record(QStringLiteral("0.00-1.00 sec"), 1.0f * MiB, 8.0e6f, dash, dash,
            QStringLiteral("sender"), QStringLiteral("192.168.1.20"), QStringLiteral("03/02/2016 00:05:09")) };
        QTest::addRow("the server sends (a client's -R) while running: from this computer")
            << sending << Records {}
            << QStringList { QStringLiteral("From This Computer To 192.168.1.20"), QStringLiteral("Server is sender"),
                   date, dash, dash, dash, dash, dash };
        QTest::addRow("the server sent (a client's -R), finished: from this computer")
            << sending
            << Records { record(QStringLiteral("0.00-10.00 sec"), 1.0f * MiB, 1.0e6f, dash, dash,
                   QStringLiteral("sender"), QStringLiteral("192.168.1.20"), date) }
            << QStringList { QStringLiteral("From This Computer To 192.168.1.20"), QStringLiteral("Server is sender"),
                   date, QStringLiteral("0.00-10.00 sec"), QStringLiteral("1.00 MB"), QStringLiteral("1.00 Mbps"), dash,
                   dash };
        // A test both ways: what came in (client to server) and what went out.
        const auto in = RecordDirection::clientToServer;
        const auto out = RecordDirection::serverToClient;
        // Both records cover the same second; their directions set them apart. The different sizes
        // (1.25 and 0.5 MiB) keep the two ways distinguishable.
        const Records bothWays = { directed(record(QStringLiteral("0.00-1.00 sec"), 1.25f * MiB, 10.49e6f), in),
            directed(record(QStringLiteral("0.00-1.00 sec"), 0.5f * MiB, 4.19e6f, dash, dash, QStringLiteral("sender")),
                out) };
        const QString between = QStringLiteral("Both Ways Between 192.168.1.20 And This Computer");
        const QString both = QStringLiteral("Server is receiver and sender");
        QTest::addRow("both ways, running: no totals yet")
            << bothWays << Records {} << QStringList { between, both, date, dash, dash, dash, dash, dash };
        // The interval, equal for both ways, is written once, while transfer and bandwidth are
        // joined as "in / out". Jitter and loss are dashes both ways and shrink to a single dash
        // instead of "- in / - out".
        QTest::addRow("both ways, finished: each figure in and out")
            << bothWays
            << Records { directed(record(QStringLiteral("0.00-10.00 sec"), 12.5f * MiB, 10.49e6f), in),
                   directed(record(QStringLiteral("0.00-10.00 sec"), 5.0f * MiB, 4.19e6f, dash, dash,
                                QStringLiteral("sender")),
                       out) }
            << QStringList { between, both, date, QStringLiteral("0.00-10.00 sec"),
                   QStringLiteral("12.50 MB in / 5.00 MB out"), QStringLiteral("10.49 Mbps in / 4.19 Mbps out"), dash,
                   dash };
        // With no intervals, the finals alone must reveal that the test ran both ways. The
        // outgoing record has a jitter of "0.000 ms" but 262144 bytes (0.25 MB), so the rule that
        // skips empty summaries does not apply to it.
        QTest::addRow("both ways over UDP: jitter and loss each way, the sender's as it knows them")
            << Records {}
            << Records { directed(record(QStringLiteral("0.00-2.00 sec"), 262144.0f, 1.05e6f,
                                      QStringLiteral("0.017 ms"), QStringLiteral("0/8 (0%)")),
                             in),
                   directed(record(QStringLiteral("0.00-2.00 sec"), 262144.0f, 1.05e6f, QStringLiteral("0.000 ms"),
                                QStringLiteral("0/8 (0%)"), QStringLiteral("sender")),
                       out) }
            << QStringList { between, both, date, QStringLiteral("0.00-2.00 sec"),
                   QStringLiteral("0.25 MB in / 0.25 MB out"), QStringLiteral("1.05 Mbps in / 1.05 Mbps out"),
                   QStringLiteral("0.017 ms in / 0.000 ms out"), QStringLiteral("0/8 (0%) in / 0/8 (0%) out") };
        // The finals hold one way here, so "Both Ways" has to come from the intervals. A figure
        // known one way keeps its pair with a dash for the other, "12.50 MB in / - out"; jitter,
        // known neither way, stays one dash.
        QTest::addRow("both ways, only what came in has its final record")
            << bothWays << Records { directed(record(QStringLiteral("0.00-10.00 sec"), 12.5f * MiB, 10.49e6f), in) }
            << QStringList { between, both, date, QStringLiteral("0.00-10.00 sec"),
                   QStringLiteral("12.50 MB in / - out"), QStringLiteral("10.49 Mbps in / - out"), dash, dash };
        // A final that does not qualify lends nothing to the row, not even its address: although
        // the record has an IP address, the sender text stays "From -".
        QTest::addRow("finals only, none qualifies, no intervals")
            << Records {} << Records { record(QStringLiteral("1.00-2.00 sec"), 1.0f * MiB, 1.0e6f) }
            << QStringList { QStringLiteral("From -"), dash, dash, dash, dash, dash, dash, dash };
    }
    void summaryChoice()
    {
        QFETCH(Records, intervals);
        QFETCH(Records, finals);
        QFETCH(QStringList, expected);
        auto group = std::make_shared<ServerTestRecords>();
        group->intervalResults = intervals;
        group->finalResults = finals;

        ServerResultCell cell;
        cell.setTestResult(group);
        // The labels are read after this call; setTestResult() hands over the group, and
        // updateUI() is what the tests rely on to bring the row up to date.
        cell.updateUI();
        QCOMPARE(shown(cell), expected);
        // The table lists the intervals and not the finals. The cast gives both sides the type
        // int, since size() is unsigned.
        QCOMPARE(cell.intervalResultsModel()->rowCount(), int(intervals.size()));
    }

    // Each interval line of a test both ways says which way its data went.
    void intervalLinesOfATestBothWaysSayTheirWay()
    {
        auto group = std::make_shared<ServerTestRecords>();
        // Both lines have the same interval text, so the added "in" or "out" is what tells them
        // apart in the table. The other columns carry no such suffix.
        group->intervalResults = { directed(record(QStringLiteral("0.00-1.00 sec"), 1.0f * MiB, 8.0e6f),
                                       RecordDirection::clientToServer),
            directed(record(QStringLiteral("0.00-1.00 sec"), 2.0f * MiB, 16.0e6f, dash, dash, QStringLiteral("sender")),
                RecordDirection::serverToClient) };
        ServerResultCell cell;
        cell.setTestResult(group);
        cell.updateUI();
        const auto text
            = [&](int row, int column) { return cell.intervalResultsModel()->index(row, column).data().toString(); };
        QCOMPARE(text(0, IntervalResultsModel::Interval), QStringLiteral("0.00-1.00 sec in"));
        QCOMPARE(text(0, IntervalResultsModel::Transfer), QStringLiteral("1.00 MB"));
        QCOMPARE(text(1, IntervalResultsModel::Interval), QStringLiteral("0.00-1.00 sec out"));
        QCOMPARE(text(1, IntervalResultsModel::Bandwidth), QStringLiteral("16.00 Mbps"));
    }

    // What a screen reader reads of the row: the fields as shown, without the dashes of
    // what is not known (yet), and the interval records one after the other.
    void accessibleText_data()
    {
        QTest::addColumn<Records>("intervals");
        QTest::addColumn<Records>("finals");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("records");

        const Records running = { record(QStringLiteral("0.00-1.00 sec"), 1.25f * MiB, 10.49e6f) };
        const QString row
            = QStringLiteral("From 192.168.1.20 To This Computer, Server is receiver, 03/02/2016 00:05:09");
        // The one dash that is read out: "From -" is a text of its own, whereas fields that are
        // nothing but a dash are left out.
        QTest::addRow("nothing received yet") << Records {} << Records {} << QStringLiteral("From -") << QString();
        QTest::addRow("running: no totals")
            << running << Records {} << row << QStringLiteral("0.00-1.00 sec 1.25 MB 10.49 Mbps");
        // Totals are read with their labels and joined by commas, as the row has no other hint of
        // what a number means. The interval records go without labels, their fields separated by
        // spaces.
        QTest::addRow("TCP: the totals without UDP's")
            << running << Records { record(QStringLiteral("0.00-10.00 sec"), 2.0f * MiB, 4.0e6f) }
            << row + QStringLiteral(", Interval 0.00-10.00 sec, Transfer 2.00 MB, Bandwidth 4.00 Mbps")
            << QStringLiteral("0.00-1.00 sec 1.25 MB 10.49 Mbps");
        // Two intervals show the "; " between records. Each has 131072 bytes, read as 0.12 MB,
        // while the final's 262144 bytes read as 0.25 MB, so the rounded texts do not add up
        // exactly.
        QTest::addRow("UDP: jitter and loss too")
            << Records { record(QStringLiteral("0.00-1.00 sec"), 131072.0f, 1.05e6f, QStringLiteral("0.012 ms"),
                             QStringLiteral("0/90 (0%)")),
                   record(QStringLiteral("1.00-2.00 sec"), 131072.0f, 1.05e6f, QStringLiteral("0.020 ms"),
                       QStringLiteral("1/90 (1.1%)")) }
            << Records { record(QStringLiteral("0.00-2.00 sec"), 262144.0f, 1.05e6f, QStringLiteral("0.020 ms"),
                   QStringLiteral("1/180 (0.56%)")) }
            << row
                + QStringLiteral(", Interval 0.00-2.00 sec, Transfer 0.25 MB, Bandwidth 1.05 Mbps, Jitter 0.020 ms, "
                                 "Lost/Total Datagrams 1/180 (0.56%)")
            << QStringLiteral("0.00-1.00 sec 0.12 MB 1.05 Mbps 0.012 ms 0/90 (0%); "
                              "1.00-2.00 sec 0.12 MB 1.05 Mbps 0.020 ms 1/90 (1.1%)");
    }
    void accessibleText()
    {
        QFETCH(Records, intervals);
        QFETCH(Records, finals);
        auto group = std::make_shared<ServerTestRecords>();
        group->intervalResults = intervals;
        group->finalResults = finals;

        ServerResultCell cell;
        cell.setTestResult(group);
        cell.updateUI();
        // QTEST compares with the column of that name in the current row, which is why "summary"
        // and "records" are not fetched above.
        QTEST(cell.accessibleSummary(), "summary");
        QTEST(cell.accessibleIntervals(), "records");
    }

    // The client's connection closed mid-test: where the totals would be, the row says so,
    // to the eye and to a screen reader; the intervals stay as they came.
    void endedWithoutSummaryTakesThePlaceOfTheTotals()
    {
        auto group = std::make_shared<ServerTestRecords>();
        group->intervalResults = { record(QStringLiteral("0.00-1.00 sec"), 1.25f * MiB, 10.49e6f),
            record(QStringLiteral("1.00-2.00 sec"), 1.0f * MiB, 8.0e6f) };
        // No final record is given, so without this flag the row would look like a test still
        // running, with a dash for the interval.
        group->endedWithoutSummary = true;
        ServerResultCell cell;
        cell.setTestResult(group);
        cell.updateUI();
        QCOMPARE(shown(cell),
            QStringList({ QStringLiteral("From 192.168.1.20 To This Computer"), QStringLiteral("Server is receiver"),
                QStringLiteral("03/02/2016 00:05:09"), QStringLiteral("Ended without a summary"), dash, dash, dash,
                dash }));
        QCOMPARE(cell.accessibleSummary(),
            QStringLiteral("From 192.168.1.20 To This Computer, Server is receiver, 03/02/2016 00:05:09, "
                           "Ended without a summary"));
        QCOMPARE(cell.intervalResultsModel()->rowCount(), 2);
    }

    void innerTableByColumnIdentifier()
    {
        auto group = std::make_shared<ServerTestRecords>();
        // A five-field progress line (TCP) and a seven-field one (UDP extras).
        group->intervalResults = { record(QStringLiteral("0.00-1.00 sec"), 1.25f * MiB, 10.49e6f),
            record(QStringLiteral("1.00-2.00 sec"), 131072.0f, 1.05e6f, QStringLiteral("0.051 ms"),
                QStringLiteral("0/87 (0%)")) };
        ServerResultCell cell;
        // The tester is attached while the model is still empty, so it also watches the change
        // that setTestResult() and updateUI() bring about. In QtTest mode a broken model rule
        // fails this test. It is declared after the cell and so is destroyed before the model it
        // watches.
        QAbstractItemModelTester tester(
            cell.intervalResultsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        cell.setTestResult(group);
        cell.updateUI();

        const auto text
            = [&](const char* column, int row) { return cell.objectValueForTableColumn(QLatin1String(column), row); };
        QCOMPARE(cell.numberOfRowsInTableView(), 2);
        QCOMPARE(text("interval", 0), QStringLiteral("0.00-1.00 sec"));
        QCOMPARE(text("transfer", 0), QStringLiteral("1.25 MB"));
        QCOMPARE(text("bandwidth", 0), QStringLiteral("10.49 Mbps"));
        QCOMPARE(text("jitter", 0), dash);
        QCOMPARE(text("lost/totalDataGram", 0), dash);
        QCOMPARE(text("jitter", 1), QStringLiteral("0.051 ms"));
        QCOMPARE(text("lost/totalDataGram", 1), QStringLiteral("0/87 (0%)"));
        // An unknown column name and a row past the end (2, with rows 0 and 1 present) both give
        // an empty text, not a dash: a dash stands for a value the record lacks.
        QCOMPARE(text("unknown", 0), QString());
        QCOMPARE(text("interval", 2), QString());

        // The view shows what the data source gives, column by column, 10 pixels a line.
        IntervalResultsModel* model = cell.intervalResultsModel();
        QCOMPARE(model->columnCount(), int(IntervalResultsModel::NUM_COLUMNS));
        // Row 1 is compared because its record has jitter and loss, so all its columns hold real
        // values. Columns in a different order in the model and in columnIdentifier() would show
        // up here.
        for (int column = 0; column < model->columnCount(); ++column)
            QCOMPARE(model->index(1, column).data().toString(),
                cell.objectValueForTableColumn(IntervalResultsModel::columnIdentifier(column), 1));
        QCOMPARE(cell.heightOfRow(0), 10.0);
        QCOMPARE(cell.intervalResultsTable()->rowHeight(1), 10);
    }

    // The time follows the user's locale: the order of day and month and the clock are the
    // locale's, as in the client tab's list of tests.
    void timeInTheUsersLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("stored"); // the record's time as the server run wrote it
        QTest::addColumn<QString>("shownTime");
        // Day 18 cannot be a month, so reading the stored text month first could not yield this
        // date, and 22:01 shows whether the locale's 12-hour clock is used. The plain literals are
        // converted to QString, the type of the columns.
        QTest::addRow("en_US") << "en_US"
                               << "18/12/2026 22:01:02"
                               << "12/18/26 10:01:02 PM";
        QTest::addRow("de_DE") << "de_DE"
                               << "18/12/2026 22:01:02"
                               << "18.12.26 22:01:02";
        QTest::addRow("a text that is no time is shown as it is") << "en_US"
                                                                  << "soon"
                                                                  << "soon";
    }
    void timeInTheUsersLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, stored);
        QFETCH(QString, shownTime);
        // Set before the cell is made, so that both its construction and its updates see the row's
        // locale.
        QLocale::setDefault(QLocale(locale));
        // QCOMPARE returns from the function when it fails, so the restoring is left to a guard
        // that runs on each way out. Otherwise later tests would read their dates in this row's
        // locale.
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale(QStringLiteral("en_GB"))); });
        auto group = std::make_shared<ServerTestRecords>();
        group->intervalResults = { record(QStringLiteral("0.00-1.00 sec"), 1.0f * MiB, 1.0e6f, dash, dash,
            QStringLiteral("receiver"), QStringLiteral("192.168.1.20"), stored) };
        ServerResultCell cell;
        cell.setTestResult(group);
        cell.updateUI();
        QCOMPARE(cell.createdDateTextField()->text(), shownTime);
        // The first check took the time from an interval; now a final record is added to the group
        // the cell was given, and updateUI() runs again. Both hold the same stored time, so the
        // text must not change.
        group->finalResults = { record(QStringLiteral("0.00-1.00 sec"), 1.0f * MiB, 1.0e6f, dash, dash,
            QStringLiteral("receiver"), QStringLiteral("192.168.1.20"), stored) };
        cell.updateUI();
        QCOMPARE(cell.createdDateTextField()->text(), shownTime);
    }

    void reusedCellShowsNothingOfEarlierGroup()
    {
        auto finished = std::make_shared<ServerTestRecords>();
        finished->intervalResults = { record(QStringLiteral("0.00-1.00 sec"), 1.0f * MiB, 1.0e6f) };
        finished->finalResults = { record(QStringLiteral("0.00-1.00 sec"), 1.0f * MiB, 1.0e6f, QStringLiteral("0.1 ms"),
            QStringLiteral("1/9 (11%)")) };
        ServerResultCell cell;
        cell.setTestResult(finished);
        cell.updateUI();
        // Makes sure the cell really showed the finished group; otherwise the empty texts checked
        // below would prove nothing about clearing.
        QCOMPARE(cell.transferTextField()->text(), QStringLiteral("1.00 MB"));

        const QStringList empty { QStringLiteral("From -"), dash, dash, dash, dash, dash, dash, dash };
        cell.setTestResult(std::make_shared<ServerTestRecords>());
        cell.updateUI();
        QCOMPARE(shown(cell), empty);
        QCOMPARE(cell.intervalResultsModel()->rowCount(), 0);

        // A null group is allowed and must look the same as an empty one, so a row can be cleared
        // without making a group for it.
        cell.setTestResult(nullptr);
        cell.updateUI();
        QCOMPARE(shown(cell), empty);
    }
};

QTEST_MAIN(tst_ServerResultCell)
#include "tst_ServerResultCell.moc"
