/*
 * Drives the results pane through its public calls and checks what a user would read or see: cell
 * texts, panel fields, column choices, row order and painted pixels. A typical test fills a
 * controller with records, makes it the pane's current test and calls updateView, after which rows
 * and texts can be read. Checks of layout and painting first wait until the window is exposed,
 * then compare grabbed images. Column tests trigger the context menu's actions, found by column
 * identifier. Settings are cleared before each test run, so no data row depends on an earlier one.
 */
#include <limits>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QChart>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include "DetailPane.h"
#include "ResultsModel.h"
#include "ViewsFixtures.h"
#include "WiFiCodeNames.h"

using namespace ViewsFixtures;

namespace {
// Amounts reach the records as float bytes, so 90 * MiB is the value that the table writes as
// 90.00 MB.
constexpr float MiB = 1024.0f * 1024.0f;

// Collects identifiers in the model's column order, which need not be the order on screen, as the
// header can show a column elsewhere.
QStringList hiddenColumns(const DetailPane& view)
{
    QStringList hidden;
    for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
        if (view.perfResultView()->isColumnHidden(column))
            hidden << ResultsModel::columnIdentifier(column);
    }
    return hidden;
}

// A cell shows its text whole when it looks the same as in a column 400 pixels wider,
// where nothing is cut short (compared without the grid line at its right edge).
bool cellShowsWhole(QTableView* table, int row, int column)
{
    QHeaderView* header = table->horizontalHeader();
    const int width = header->sectionSize(column);
    // The rectangle is read again at each call, because the column is resized in between. Its
    // width is fixed to the original one, so both images have the same size and can be compared.
    const auto grabCell = [&] {
        QRect cell = table->visualRect(table->model()->index(row, column));
        cell.setWidth(width - 1);
        return table->viewport()->grab(cell).toImage();
    };
    const QImage fitted = grabCell();
    header->resizeSection(column, width + 400);
    const QImage wide = grabCell();
    // The old width is put back before returning, so that checks of the next cells meet the layout
    // the pane chose itself.
    header->resizeSection(column, width);
    // Two null images compare equal, so an empty grab has to be ruled out first or it would pass
    // as text shown whole.
    return !fitted.isNull() && fitted == wide;
}

// A one-line field scrolls its text when the cursor moves to an end it cannot show: the
// text fits when moving the cursor from the start to the end leaves the field as it was.
bool fieldShowsWhole(QLineEdit* field)
{
    field->setCursorPosition(0);
    const QImage start = field->grab().toImage();
    field->setCursorPosition(int(field->text().size()));
    const QImage end = field->grab().toImage();
    // Leaves the cursor at the start again, so a second check of the same field begins from the
    // same state.
    field->setCursorPosition(0);
    return !start.isNull() && start == end;
}

// The pane at 900 by 700 on the screen, showing a running test that has no rows yet.
bool showRunning(DetailPane& view, const TestControllerPtr& running)
{
    // Size and graph are set up before the window appears; the test is set only once the window is
    // exposed, so that its first drawing really reaches the screen.
    view.resize(900, 700);
    view.loadGraph();
    view.show();
    // QVERIFY returns without a value and cannot be used in a function returning bool. The result
    // goes back to the caller instead, which verifies it.
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    view.setCurrentTest(running);
    view.resetGraph();
    view.updateView();
    QCoreApplication::processEvents();
    return true;
}

// Each action carries its model column as data, so the search depends neither on the item's text
// nor on its place in the menu. It returns null when nothing matches, so callers verify the result
// before using it.
QAction* menuItem(const DetailPane& view, const QString& identifier)
{
    for (QAction* item : view.columnMenu()->actions()) {
        if (ResultsModel::columnIdentifier(item->data().toInt()) == identifier)
            return item;
    }
    return nullptr;
}
}

// Most tests create their own pane, so widths, hidden columns and menu state start afresh. Slots
// named with _data supply the rows for the slot without that ending.
class tst_DetailPane : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ViewsFixtures::useOwnSettingsHome()); }
    // QtTest calls this before each test function and again before each of its data rows, so a
    // setting stored by one row cannot reach the next.
    void init() { clearSettings(); }

    void cellTexts_data()
    {
        QTest::addColumn<ResultRecordPtr>("result");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("expected");

        // A function rather than one shared record: wired() and wifi() change the record they are
        // given and return the same pointer, so rows sharing one would overwrite each other's
        // fields.
        const auto plain = [] { return interval(0, 1, 94.23e6f, 90 * MiB); };
        QTest::addRow("interval") << plain() << QStringLiteral("timeInterval") << QStringLiteral("0.00-1.00 sec");
        QTest::addRow("rate in Mbps, two trailing blanks")
            << plain() << QStringLiteral("srBandwidth") << QStringLiteral("94.23 Mbps  ");
        // With format 1 the rate is divided by 1000 instead of 1000000, so 94230 bits per second
        // read 94.23 Kbps.
        QTest::addRow("rate in Kbps") << interval(0, 1, 94230.0f, 0, 1) << QStringLiteral("srBandwidth")
                                      << QStringLiteral("94.23 Kbps  ");
        // 90 * 1024 * 1024 bytes read 90.00 MB; with a divisor of 1000000 the text would be 94.37.
        QTest::addRow("amount in MB, 1024-based")
            << plain() << QStringLiteral("dataTransfer") << QStringLiteral("90.00 MB");
        // 2048 / 1024 = 2.00, while a 1000-based division would give 2.05. The format that selects
        // Kbps selects KB as well.
        QTest::addRow("amount in KB, 1024-based")
            << interval(0, 1, 0, 2048.0f, 1) << QStringLiteral("dataTransfer") << QStringLiteral("2.00 KB");
        QTest::addRow("format other than 1 is Mbps")
            << interval(0, 1, 2e6f, 0, 7) << QStringLiteral("srBandwidth") << QStringLiteral("2.00 Mbps  ");

        // A test over another interface has no Wi-Fi link: "-" in every link column.
        const char* linkColumns[]
            = { "rssi", "noise", "txRate", "signalToNoise", "security", "phyMode", "ssid", "bssid" };
        for (const char* column : linkColumns) {
            QTest::addRow("Ethernet %s dash", column)
                << wired(plain()) << QString::fromLatin1(column) << QStringLiteral("-");
            QTest::addRow("Loopback %s dash", column)
                << wired(plain(), QStringLiteral("Loopback")) << QString::fromLatin1(column) << QStringLiteral("-");
        }
        QTest::addRow("wired interface name")
            << wired(plain()) << QStringLiteral("interface") << QStringLiteral("Ethernet");
        QTest::addRow("loopback interface name")
            << wired(plain(), QStringLiteral("Loopback")) << QStringLiteral("interface") << QStringLiteral("Loopback");
        // wired() clears only the two name fields, so values set here stay in the record. The dash
        // must therefore come from the interface and not from missing values.
        auto wiredWithValues = wired(plain());
        wiredWithValues->rssiField = -40;
        wiredWithValues->securityModeField = 4;
        QTest::addRow("wired ignores stray link values")
            << wiredWithValues << QStringLiteral("rssi") << QStringLiteral("-");
        // A Wi-Fi interface that is not associated samples an empty network name: blank.
        for (const char* column : linkColumns)
            QTest::addRow("Wi-Fi unassociated %s blank", column)
                << wired(plain(), QStringLiteral("WiFi")) << QString::fromLatin1(column) << QString();

        // Wi-Fi interval.
        QTest::addRow("Wi-Fi ssid") << wifi(plain()) << QStringLiteral("ssid") << QStringLiteral("Office");
        QTest::addRow("Wi-Fi bssid") << wifi(plain()) << QStringLiteral("bssid") << QStringLiteral("aa:bb:cc:dd:ee:ff");
        QTest::addRow("Wi-Fi rssi") << wifi(plain()) << QStringLiteral("rssi") << QStringLiteral("-50");
        QTest::addRow("Wi-Fi noise") << wifi(plain()) << QStringLiteral("noise") << QStringLiteral("-90");
        QTest::addRow("Wi-Fi tx rate") << wifi(plain()) << QStringLiteral("txRate") << QStringLiteral("866");
        // The fixture's defaults give -50 - (-90) = 40.
        QTest::addRow("signal to noise") << wifi(plain()) << QStringLiteral("signalToNoise") << QStringLiteral("40");
        // One missing operand is enough: without the rssi there is no signal to noise either,
        // although the noise is still set.
        auto noRssi = wifi(plain());
        noRssi->rssiField.reset();
        QTest::addRow("missing rssi") << noRssi << QStringLiteral("rssi") << QStringLiteral("(null)");
        QTest::addRow("missing rssi, signal to noise")
            << noRssi << QStringLiteral("signalToNoise") << QStringLiteral("(null)");
        auto noSecurity = wifi(plain());
        noSecurity->securityModeField.reset();
        noSecurity->phyModeField.reset();
        QTest::addRow("missing security") << noSecurity << QStringLiteral("security") << QStringLiteral("(null)");
        QTest::addRow("missing PHY mode") << noSecurity << QStringLiteral("phyMode") << QStringLiteral("(null)");
        // A network name never sampled is not empty: the link values show.
        auto unsampled = plain();
        // Here the optional network name holds no value, unlike the empty name of an unassociated
        // interface, which blanks the link columns. Each link column then answers for itself: -61
        // where a value is set, "(null)" where none is.
        unsampled->rssiField = -61;
        QTest::addRow("unsampled ssid") << unsampled << QStringLiteral("ssid") << QStringLiteral("(null)");
        QTest::addRow("unsampled rssi shows") << unsampled << QStringLiteral("rssi") << QStringLiteral("-61");
        QTest::addRow("unsampled noise") << unsampled << QStringLiteral("noise") << QStringLiteral("(null)");
        QTest::addRow("interface never resolved") << plain() << QStringLiteral("interface") << QStringLiteral("(null)");

        // Codes 0 to 15 have names of their own. The last three rows step just past that range, to
        // the largest value and below zero, and all read "Unknown".
        const std::pair<qint64, const char*> securityRows[] = {
            { 0, "Open" },
            { 1, "WEP" },
            { 2, "WPA Personal" },
            { 3, "WPA2 Personal Mixed" },
            { 4, "WPA2 Personal" },
            { 5, "Personal" },
            { 6, "802.1X WEP" },
            { 7, "WPA Enterprise" },
            { 8, "WPA2 Enterprise Mixed" },
            { 9, "WPA2 Enterprise" },
            { 10, "Enterprise" },
            { 11, "WPA3 Personal" },
            { 12, "WPA3 Enterprise" },
            { 13, "WPA3 Transition" },
            { 14, "OWE" },
            { 15, "OWE Transition" },
            { 16, "Unknown" },
            { std::numeric_limits<qint64>::max(), "Unknown" },
            { -1, "Unknown" },
        };
        for (const auto& [code, text] : securityRows)
            QTest::addRow("security %lld", static_cast<long long>(code))
                << wifi(plain(), -50, -90, code) << QStringLiteral("security") << QString::fromLatin1(text);
        // Code 0 and the first code past the named ones read the same as a missing value, unlike
        // security codes, which fall back to a word.
        const std::pair<qint64, const char*> phyRows[] = {
            { 0, "(null)" },
            { 1, "802.11a" },
            { 2, "802.11b" },
            { 3, "802.11g" },
            { 4, "802.11n" },
            { 5, "802.11ac" },
            { 6, "802.11ax" },
            { 7, "802.11be" },
            { 8, "(null)" },
        };
        for (const auto& [code, text] : phyRows)
            QTest::addRow("PHY %lld", static_cast<long long>(code))
                << wifi(plain(), -50, -90, 4, code) << QStringLiteral("phyMode") << QString::fromLatin1(text);

        // Jitter and loss are kept in the record as finished texts and appear in the cells
        // unchanged; a record without them gives an empty cell, not "(null)".
        auto udp = plain();
        udp->jitter = QStringLiteral("0.015 ms");
        udp->lostTotalDataGrams = QStringLiteral("0/86 (0%)");
        QTest::addRow("jitter") << udp << QStringLiteral("jitter") << QStringLiteral("0.015 ms");
        QTest::addRow("loss") << udp << QStringLiteral("dataloss") << QStringLiteral("0/86 (0%)");
        QTest::addRow("no jitter") << plain() << QStringLiteral("jitter") << QString();
        QTest::addRow("no loss") << plain() << QStringLiteral("dataloss") << QString();

        // A test both ways tells each record's direction; one way, the records have none.
        auto sent = plain();
        sent->direction = RecordDirection::clientToServer;
        auto received = plain();
        received->direction = RecordDirection::serverToClient;
        QTest::addRow("client to server") << sent << QStringLiteral("direction") << QStringLiteral("Client To Server");
        QTest::addRow("server to client")
            << received << QStringLiteral("direction") << QStringLiteral("Server To Client");
        QTest::addRow("one way: no direction") << plain() << QStringLiteral("direction") << QString();
    }
    void cellTexts()
    {
        QFETCH(ResultRecordPtr, result);
        QFETCH(QString, column);
        QFETCH(QString, expected);

        // Adding a record does not by itself change the table: the pane takes the results over in
        // updateView, so reading before that call would find no row.
        DetailPane view;
        auto helper = test();
        add(helper, result);
        view.setCurrentTest(helper);
        view.updateView();
        // tableView returns an optional that is empty for an unknown column or row, so even an
        // expected empty text is wrapped to tell it from no value at all.
        QCOMPARE(view.tableView(column, 0), std::optional<QString>(expected));
        // The model shows the same text.
        const int index = ResultsModel::columnForIdentifier(column);
        QCOMPARE(view.resultsModel()->index(0, index).data().toString(), expected);
    }

    // The interval's rate as a share of the sampled transmit rate, one decimal.
    void efficiency_data()
    {
        QTest::addColumn<ResultRecordPtr>("result");
        QTest::addColumn<QString>("expected");
        // The transmit rate is optional, so a row can leave it out. The format argument changes
        // only the unit in which a rate is shown and must not change the share.
        const auto overWiFi = [](float bitsPerSecond, std::optional<qint32> txRate, qint64 format = 0) {
            auto result = wifi(interval(0, 1, bitsPerSecond, 0, format));
            result->txRateField = txRate;
            return result;
        };
        QTest::addRow("half the link") << overWiFi(433e6f, 866) << QStringLiteral("50.0%");
        // 94.23 / 866 = 0.1088, which is written as 10.9%.
        QTest::addRow("rounded to one decimal") << overWiFi(94.23e6f, 866) << QStringLiteral("10.9%");
        // 500 Kbps are 0.5 Mbps, and 0.5 / 54 = 0.0093. Dividing the displayed 500 by 54 would
        // give a share far above 100%.
        QTest::addRow("rate shown in Kbps, same share") << overWiFi(500e3f, 54, 1) << QStringLiteral("0.9%");
        // 1200 / 866 = 1.386: the share is not capped at 100%, because the link rate is only a
        // sample and the measured rate may exceed it.
        QTest::addRow("above the sampled rate") << overWiFi(1200e6f, 866) << QStringLiteral("138.6%");
        QTest::addRow("nothing sent") << overWiFi(0, 866) << QStringLiteral("0.0%");
        QTest::addRow("tx rate missing") << overWiFi(94e6f, std::nullopt) << QStringLiteral("(null)");
        // No share of 0 can be computed, so a transmit rate of 0 gives the same text as a missing
        // one instead of a division by zero.
        QTest::addRow("tx rate 0") << overWiFi(94e6f, 0) << QStringLiteral("(null)");
        QTest::addRow("Ethernet") << wired(interval(0, 1, 94e6f)) << QStringLiteral("-");
        QTest::addRow("Loopback") << wired(interval(0, 1, 94e6f), QStringLiteral("Loopback")) << QStringLiteral("-");
        QTest::addRow("Wi-Fi not associated") << wired(interval(0, 1, 94e6f), QStringLiteral("WiFi")) << QString();
    }
    void efficiency()
    {
        QFETCH(ResultRecordPtr, result);
        QFETCH(QString, expected);
        DetailPane view;
        auto helper = test();
        add(helper, result);
        view.setCurrentTest(helper);
        view.updateView();
        QCOMPARE(view.tableView(QStringLiteral("efficiency"), 0), std::optional<QString>(expected));
        const int column = ResultsModel::columnForIdentifier(QStringLiteral("efficiency"));
        QCOMPARE(view.resultsModel()->index(0, column).data().toString(), expected);
        // After the ones that were there before it, and hidden at first.
        QCOMPARE(column, ResultsModel::dataloss + 1);
        // The column is hidden at first, yet it has a header text and a menu item, without which a
        // user could not bring it up.
        QCOMPARE(view.resultsModel()->headerData(column, Qt::Horizontal).toString(), QStringLiteral("Efficiency"));
        QVERIFY(view.perfResultView()->isColumnHidden(column));
        QVERIFY(menuItem(view, QStringLiteral("efficiency")));
    }

    // The first interval after a change of access point is bold and says where it went;
    // the others, and intervals whose access point is unknown, are plain.
    void roamedRowIsMarked()
    {
        DetailPane view;
        // The tester checks the model's structure and signals whenever rows change, so the
        // insertions below are tested as well as the final contents.
        QAbstractItemModelTester tester(view.resultsModel());
        auto helper = test();
        const auto at = [](double start, const char* bssid, std::optional<qint32> channel) {
            auto result = wifi(interval(start, start + 1, 50e6f));
            result->bssidField = QString::fromLatin1(bssid);
            result->channelField = channel;
            return result;
        };
        // Two records from one access point are shown first. The roam is added only after that
        // update, so its mark has to come with an inserted row and not with a fresh load of the
        // table.
        add(helper, at(0, "00:1B:2C:0D:0E:FF", 36));
        add(helper, at(1, "00:1B:2C:0D:0E:FF", 36));
        view.setCurrentTest(helper);
        view.updateView();
        add(helper, at(2, "02:1B:2C:0D:0E:01", 149)); // the roam, arriving as a new row
        add(helper, at(3, "02:1B:2C:0D:0E:01", 149));
        auto unsampled = at(4, "", std::nullopt);
        // The fixture text "" would be a known but empty address. Resetting the field makes the
        // access point unknown, which is the case wanted here.
        unsampled->bssidField.reset();
        add(helper, unsampled);
        add(helper, at(5, "00:1B:2C:0D:0E:FF", std::nullopt)); // back, channel unknown
        view.updateView();
        QCOMPARE(view.numberOfRowsInTableView(), 6);

        ResultsModel* model = view.resultsModel();
        // Rows newest on top: 5-6, 4-5, 3-4, 2-3 (the roam), 1-2, 0-1.
        for (int row = 0; row < model->rowCount(); ++row) {
            // Six records with the newest on top put record n at row 5 - n, so the roam, the third
            // record (n = 2), is at row 3.
            const bool roam = row == 3;
            for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
                const QModelIndex cell = model->index(row, column);
                // Font and tooltip are asked for in each column: the mark covers the whole row and
                // must not spill over to its neighbours.
                QCOMPARE(cell.data(Qt::FontRole).value<QFont>().bold(), roam);
                QCOMPARE(cell.data(Qt::ToolTipRole).toString(),
                    roam ? QStringLiteral("Roamed to 02:1B:2C:0D:0E:01 (channel 149)") : QString());
            }
        }
        QVERIFY(!model->roamedAt(0)); // the access point before it is unknown
        // roamText only words a record and does not decide whether it is a roam: it gives a text
        // for row 0, which is not marked. With the channel unset, the part in brackets is left
        // out.
        QCOMPARE(ResultsModel::roamText(*model->resultAt(0)), QStringLiteral("Roamed to 00:1B:2C:0D:0E:FF"));
        // Over another interface there is no access point to roam from.
        QVERIFY(!ResultsModel::roamedBetween(
            *wired(interval(0, 1, 1e6f)), *wired(interval(1, 2, 1e6f), QStringLiteral("Loopback"))));
    }

    void unknownColumnOrRowHasNoValue()
    {
        DetailPane view;
        auto helper = test();
        add(helper, interval(0, 1, 1e6f));
        view.setCurrentTest(helper);
        view.updateView();
        // No column has this identifier. The next check uses a valid column but row 1, one past
        // the only row. Both give no value instead of an empty text.
        QCOMPARE(view.tableView(QStringLiteral("retries"), 0), std::nullopt);
        QCOMPARE(view.tableView(QStringLiteral("rssi"), 1), std::nullopt);
    }

    void modeTexts()
    {
        QCOMPARE(WiFiCodeNames::opMode(0), std::optional<QString>(QStringLiteral("None")));
        QCOMPARE(WiFiCodeNames::opMode(1), std::optional<QString>(QStringLiteral("Infrastructure")));
        QCOMPARE(WiFiCodeNames::opMode(2), std::optional<QString>(QStringLiteral("IBSS")));
        QCOMPARE(WiFiCodeNames::opMode(3), std::optional<QString>(QStringLiteral("Host Access Point")));
        // Operating and PHY modes answer an unknown code with no value, while securityMode always
        // has a text for one, as 99 shows below. Code that prints these names has to handle both.
        QCOMPARE(WiFiCodeNames::opMode(4), std::nullopt);
        QCOMPARE(WiFiCodeNames::phyMode(6), std::optional<QString>(QStringLiteral("802.11ax")));
        QCOMPARE(WiFiCodeNames::phyMode(8), std::nullopt);
        QCOMPARE(WiFiCodeNames::securityMode(11), std::optional<QString>(QStringLiteral("WPA3 Personal")));
        QCOMPARE(WiFiCodeNames::securityMode(99), std::optional<QString>(QStringLiteral("Unknown")));
    }

    void rowsNewestFirst()
    {
        DetailPane view;
        // In this mode a breach of the model's rules fails the test instead of only being logged.
        QAbstractItemModelTester tester(view.resultsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(view.numberOfRowsInTableView(), 0); // no test

        auto helper = test();
        view.setCurrentTest(helper);
        view.updateView();
        QCOMPARE(view.numberOfRowsInTableView(), 0); // a test without results

        for (int second = 0; second < 3; ++second)
            add(helper, interval(second, second + 1, 1e6f));
        // Results appear on the next update, not before.
        QCOMPARE(view.numberOfRowsInTableView(), 0);
        view.updateView();
        QCOMPARE(view.numberOfRowsInTableView(), 3);
        // Records are added for seconds 0, 1 and 2, so row 0 holds the last one and row 2 the
        // first.
        QCOMPARE(
            view.tableView(QStringLiteral("timeInterval"), 0), std::optional<QString>(QStringLiteral("2.00-3.00 sec")));
        QCOMPARE(
            view.tableView(QStringLiteral("timeInterval"), 2), std::optional<QString>(QStringLiteral("0.00-1.00 sec")));
    }

    void newResultInsertsOneRowAtTop()
    {
        DetailPane view;
        ResultsModel* model = view.resultsModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spies have to exist before the first test is set, or the reset counted below would
        // be missed.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);

        auto running = test();
        add(running, interval(0, 1, 1e6f));
        view.setCurrentTest(running);
        view.updateView();
        QCOMPARE(resets.count(), 1); // the shown test changed
        QCOMPARE(model->rowCount(), 1);

        for (int second = 1; second <= 5; ++second) {
            add(running, interval(second, second + 1, 1e6f));
            // Setting the test that is already shown must not reset the model, because that would
            // drop selection and scroll position at each interval.
            view.setCurrentTest(running); // the client tab sets the same test before each update
            view.updateView();
            QCOMPARE(inserts.count(), second);
            // rowsInserted carries the parent, the first and the last row. First and last both 0
            // mean exactly one new row, at the top.
            QCOMPARE(inserts.last().at(1).toInt(), 0);
            QCOMPARE(inserts.last().at(2).toInt(), 0);
        }
        QCOMPARE(resets.count(), 1);
        // One row from the reset and five inserted afterwards.
        QCOMPARE(model->rowCount(), 6);
        QCOMPARE(
            view.tableView(QStringLiteral("timeInterval"), 0), std::optional<QString>(QStringLiteral("5.00-6.00 sec")));

        // Several results since the last update: one insertion of all of them at the top.
        add(running, interval(6, 7, 1e6f));
        add(running, interval(7, 8, 1e6f));
        view.updateView();
        QCOMPARE(inserts.last().at(1).toInt(), 0);
        // First 0 and last 1 describe both new rows in one signal. The older of the two,
        // 6.00-7.00, is then at row 1.
        QCOMPARE(inserts.last().at(2).toInt(), 1);
        QCOMPARE(
            view.tableView(QStringLiteral("timeInterval"), 1), std::optional<QString>(QStringLiteral("6.00-7.00 sec")));

        // The finish stamps a Wi-Fi sample on the top record: the row follows without a reset.
        wifi(running->results().front());
        // The record changed above is the very one the model shows, and the number of records is
        // the same as before. updateView must therefore refresh the top row even when there is
        // nothing to insert.
        view.updateView();
        QCOMPARE(view.tableView(QStringLiteral("ssid"), 0), std::optional<QString>(QStringLiteral("Office")));
        QCOMPARE(resets.count(), 1);

        // Another test shown: one reset.
        view.setCurrentTest(test());
        view.updateView();
        QCOMPARE(resets.count(), 2);
        // The new test has no records, so the rows of the previous one must be gone and not just
        // covered later.
        QCOMPARE(model->rowCount(), 0);
    }

    // Each interval draws the table again where rows moved, the header and the scroll bars
    // only where they change; the finish's Wi-Fi sample changes the top row in place.
    // After all of it, on the screen, the table shows what a drawing of it from scratch
    // shows: every row in its place, the stamped one included.
    void shownTableMatchesAFreshDrawing()
    {
        DetailPane view;
        auto running = test();
        QVERIFY(showRunning(view, running));
        for (int second = 0; second < 12; ++second) {
            // The rates jump between 20 and 79 Gbps, for instance 20, 57 and 34 for the first
            // three seconds. Neighbouring rows differ, so a row left at its old place shows up in
            // the comparison.
            add(running, wifi(interval(second, second + 1, float(20 + (second * 37) % 60) * 1e6f * 1000, 4e9f)));
            view.updateView();
            // Without this in each round the updates would be merged into a single repaint, and
            // the step-by-step drawing under test would not take place.
            QCoreApplication::processEvents();
        }
        // The sample at the finish: other levels of the same widths, so no column grows.
        wifi(running->results().front(), -61, -92);
        view.updateView();
        QCoreApplication::processEvents();
        QCOMPARE(view.tableView(QStringLiteral("rssi"), 0), std::optional<QString>(QStringLiteral("-61")));

        QTableView* table = view.perfResultView();
        // The table's area in window coordinates is used to crop the screen grab in pixels, so the
        // comparison relies on one image pixel per window coordinate.
        const QRect area(table->mapTo(&view, QPoint(0, 0)), table->size());
        const QImage shown
            = view.screen()->grabWindow(view.winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
        // grab() renders the table anew, while the other image holds what the updates left on the
        // screen. Both are converted to one format, so only visible colours count.
        const QImage fresh = table->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), fresh.size());
        QVERIFY(shown == fresh);
    }

    void newRowsDrawOnlyTheTable()
    {
        // Once the rows need the vertical scroll bar, a new row changes its range at each
        // interval; the pane and the splitter around the table are not drawn again for it.
        DetailPane view;
        auto running = test();
        QVERIFY(showRunning(view, running));
        QTableView* table = view.perfResultView();
        // The counter is declared outside the loops because the second loop goes on from it; the
        // interval times keep rising without a repeat.
        int second = 0;
        // How many rows fit depends on font and style, so rows are added until the bar appears.
        // The limit of 40 ends the loop if it never does, and the check after it then fails.
        for (; second < 40 && !table->verticalScrollBar()->isVisible(); ++second) {
            add(running, interval(second, second + 1, 50e6f, 6e6f));
            view.updateView();
            QCoreApplication::processEvents();
        }
        QVERIFY(table->verticalScrollBar()->isVisible());
        // Counts paint events per watched object. It needs no Q_OBJECT, as it only overrides a
        // virtual function and adds no signals or slots.
        struct PaintCount : QObject {
            QHash<QObject*, int> paints;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    ++paints[watched];
                // Returning false passes the event on. Returning true would swallow the paint, and
                // the widgets would no longer be drawn.
                return false;
            }
        } counted;
        auto* splitter = view.findChild<QSplitter*>();
        QVERIFY(splitter);
        view.installEventFilter(&counted);
        splitter->installEventFilter(&counted);
        // A table paints its cells on its viewport, so the filter has to watch that widget and not
        // the table itself.
        table->viewport()->installEventFilter(&counted);
        // The end is computed once from the starting value, which gives exactly five more
        // intervals.
        for (const int last = second + 5; second < last; ++second) {
            add(running, interval(second, second + 1, 50e6f, 6e6f));
            view.updateView();
            QCoreApplication::processEvents();
        }
        // This guards the two zero counts that follow: they would also hold if nothing had been
        // drawn at all.
        QVERIFY2(counted.paints.value(table->viewport()) >= 5, "the new rows were not drawn");
        QCOMPARE(counted.paints.value(&view), 0);
        QCOMPARE(counted.paints.value(splitter), 0);
    }

    void panelTexts_data()
    {
        QTest::addColumn<qint64>("sendBandwidth");
        QTest::addColumn<qint64>("bandwidthFormat");
        QTest::addColumn<qint64>("bufferLength");
        QTest::addColumn<qint64>("testType");
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<QStringList>("expected"); // send bandwidth, buffer, type, direction
        QTest::addColumn<QString>("sendBandwidthTip");

        // Without a send bandwidth iperf3 sends as fast as it can over TCP, 1 Mbit/sec over UDP.
        QTest::addRow("TCP client to server, no send bandwidth")
            << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0)
            << QStringList { QStringLiteral("iperf3 default"), QString(), QStringLiteral("TCP"),
                   QStringLiteral("Client To Server") }
            << QStringLiteral("None set: iperf3 sends TCP as fast as it can (its default)");
        // The unit setting is Kbps here, but with no send bandwidth it plays no part: field and
        // tooltip depend only on the protocol.
        QTest::addRow("UDP, no send bandwidth")
            << qint64(0) << qint64(1) << qint64(8) << qint64(1) << qint64(0)
            << QStringList { QStringLiteral("iperf3 default"), QStringLiteral("8"), QStringLiteral("UDP"),
                   QStringLiteral("Client To Server") }
            << QStringLiteral("None set: iperf3 sends UDP at 1 Mbit/sec (its default)");
        // The number in the unit iperf3 is given it in (-b50M, -b500K).
        QTest::addRow("UDP server to client, 50 Mbps")
            << qint64(50) << qint64(0) << qint64(8) << qint64(1) << qint64(1)
            << QStringList { QStringLiteral("50 Mbps"), QStringLiteral("8"), QStringLiteral("UDP"),
                   QStringLiteral("Server To Client") }
            << QString();
        // A buffer length of 0 leaves its field empty instead of showing 0, and a set send
        // bandwidth leaves the tooltip empty.
        QTest::addRow("TCP, 500 Kbps") << qint64(500) << qint64(1) << qint64(0) << qint64(0) << qint64(0)
                                       << QStringList { QStringLiteral("500 Kbps"), QString(), QStringLiteral("TCP"),
                                              QStringLiteral("Client To Server") }
                                       << QString();
        // iperf3 is given no -b for a number below 1 either.
        QTest::addRow("odd codes") << qint64(-3) << qint64(0) << qint64(1024) << qint64(2) << qint64(2)
                                   << QStringList { QStringLiteral("iperf3 default"), QStringLiteral("1024"),
                                          QStringLiteral("UDP"), QStringLiteral("Client To Server") }
                                   << QStringLiteral("None set: iperf3 sends UDP at 1 Mbit/sec (its default)");
    }
    // The row with odd codes fixes how unexpected values read: test type 2 still counts as UDP,
    // reverse 2 does not count as server to client, and a send bandwidth of -3 counts as none.
    void panelTexts()
    {
        QFETCH(qint64, sendBandwidth);
        QFETCH(qint64, bandwidthFormat);
        QFETCH(qint64, bufferLength);
        QFETCH(qint64, testType);
        QFETCH(qint64, reverse);
        QFETCH(QStringList, expected);

        DetailPane view;
        // The three arguments differ from the fixture's defaults, so a field that showed a default
        // or another field's number would be noticed.
        auto helper = test(30, 2, 250);
        helper->parameters.sendBandwidth = sendBandwidth;
        helper->parameters.bandwidthFormat = bandwidthFormat;
        helper->parameters.bufferLength = bufferLength;
        helper->parameters.testType = testType;
        helper->parameters.reverse = reverse;
        // The label starts with a foreign text, so the last check can only pass if the update
        // replaces it with this test's label.
        view.testLabel()->setText(QStringLiteral("an earlier test's"));
        view.setCurrentTest(helper);
        view.updateView();

        QCOMPARE(view.serverAddress()->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(view.serverPort()->text(), QStringLiteral("5201"));
        QCOMPARE(view.testDuration()->text(), QStringLiteral("30 sec"));
        QCOMPARE(view.statsInterval()->text(), QStringLiteral("2 sec"));
        QCOMPARE(view.graphMaxSpeed()->text(), QStringLiteral("250"));
        const QStringList shown = { view.sendBandwidth()->text(), view.datagramSize()->text(), view.testType()->text(),
            view.transferDirection()->text() };
        QCOMPARE(shown, expected);
        QTEST(view.sendBandwidth()->toolTip(), "sendBandwidthTip");
        QCOMPARE(view.testLabel()->text(), QStringLiteral("TCP Test"));
    }

    // The panel and the graph's title tell a test both ways as such, and the streams of a
    // test of several.
    void panelTellsTheLoad_data()
    {
        QTest::addColumn<qint64>("testType");
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<bool>("bothWays");
        QTest::addColumn<qint64>("streams");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("title");
        // Zero streams must not appear as a count: both 0 and 1 give the bare protocol name.
        QTest::addRow("one stream, not known (0) as one")
            << qint64(0) << qint64(1) << false << qint64(0) << QStringLiteral("TCP")
            << QStringLiteral("Server To Client") << QStringLiteral("TCP Test,  From 10.0.0.5 To This Computer");
        // The reverse value is 0, which alone would read "Client To Server"; the both-ways setting
        // takes precedence over it.
        QTest::addRow("both ways") << qint64(0) << qint64(0) << true << qint64(1) << QStringLiteral("TCP")
                                   << QStringLiteral("Both Ways")
                                   << QStringLiteral("TCP Test,  Both Ways Between This Computer And 10.0.0.5");
        // The count follows the protocol after a multiplication sign, written as an escape so that
        // it does not depend on the source file's encoding.
        QTest::addRow("UDP on 128 streams")
            << qint64(1) << qint64(0) << false << qint64(128) << QStringLiteral("UDP \u00D7128")
            << QStringLiteral("Client To Server") << QStringLiteral("TCP Test,  From This Computer To 10.0.0.5");
        QTest::addRow("both ways on 4 streams")
            << qint64(0) << qint64(0) << true << qint64(4) << QStringLiteral("TCP \u00D74")
            << QStringLiteral("Both Ways") << QStringLiteral("TCP Test,  Both Ways Between This Computer And 10.0.0.5");
    }
    void panelTellsTheLoad()
    {
        QFETCH(qint64, testType);
        QFETCH(qint64, reverse);
        QFETCH(bool, bothWays);
        QFETCH(qint64, streams);
        DetailPane view;
        auto helper = test();
        helper->parameters.testType = testType;
        helper->parameters.reverse = reverse;
        helper->parameters.bothWays = bothWays;
        helper->parameters.streams = streams;
        view.setCurrentTest(helper);
        view.updateView();
        QTEST(view.testType()->text(), "type");
        // The tooltip explains that rows are sums over the streams, which only matters from two
        // streams on; below that it has to be empty.
        QCOMPARE(view.testType()->toolTip(),
            streams > 1 ? QStringLiteral("%1 parallel streams; each row is their sum").arg(streams) : QString());
        QTEST(view.transferDirection()->text(), "direction");
        // The title is read from the pane although loadGraph is never called here, so it does not
        // depend on a loaded graph.
        QTEST(view.graphTitle(), "title");
    }

    void clearViewEmptiesAllButTheCeiling()
    {
        DetailPane view;
        // The graph is loaded and, further down, reset with a test that has a record; otherwise
        // the checks for empty points and title would say nothing about clearing.
        view.loadGraph();
        QAbstractItemModelTester tester(view.resultsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto helper = test();
        add(helper, wifi(interval(0, 1, 5e6f)));
        view.setCurrentTest(helper);
        view.updateView();
        view.resetGraph();
        view.testLabel()->setText(QStringLiteral("Office"));

        // Clearing also has to give up each reference to the test that the pane took. The use
        // count at the end is 1, the local pointer's own, which fails if any part of the pane
        // still holds on to it.
        view.clearView();
        QVERIFY(!view.currentTest());
        QCOMPARE(view.numberOfRowsInTableView(), 0);
        for (QLineEdit* field :
            { view.serverAddress(), view.serverPort(), view.testDuration(), view.statsInterval(), view.testLabel(),
                view.testType(), view.transferDirection(), view.datagramSize(), view.sendBandwidth() })
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
        QCOMPARE(view.sendBandwidth()->toolTip(), QString());
        // The ceiling keeps the 100 that came from the fixture's test, while the fields checked
        // above it are emptied.
        QCOMPARE(view.graphMaxSpeed()->text(), QStringLiteral("100"));
        QCOMPARE(view.numberOfRecordsForPlot(), 0);
        QVERIFY(view.plottedPoints().isEmpty());
        QCOMPARE(view.graph()->title(), QString());
        // The test stays alive with whoever else holds it.
        QCOMPARE(helper.use_count(), 1L);
    }

    void columnsShowTheirTextsWhole_data()
    {
        QTest::addColumn<ResultRecordPtr>("result");
        // Amount and rate both reach five digits before the point: 31744.00 MB and 26650.63 Mbps.
        QTest::addRow("fast wired test, final interval") << wired(interval(0, 10, 26650.63e6f, 31744 * MiB));
        // The amount is the wide one here: 31744 MB are 32505856 KB, eight digits before the
        // point.
        QTest::addRow("the same in Kbps") << wired(interval(0, 10, 26650630.0f, 31744 * MiB, 1));
        // The end of the interval has four digits before the point, which makes 999.00-1000.00 sec
        // wider than the usual text.
        QTest::addRow("late interval of a long test") << wired(interval(999, 1000, 9400.5e6f, 1120 * MiB));
        // A three-digit negative rssi and security code 3, "WPA2 Personal Mixed", widen columns
        // that the default sample leaves narrower.
        QTest::addRow("Wi-Fi interval") << wifi(interval(0, 1, 866.4e6f, 103 * MiB), -100, -95, 3, 6);
        auto longName = wifi(interval(0, 1, 866.4e6f, 103 * MiB));
        longName->ssidField = QStringLiteral("Guest network of the third floor");
        longName->interfaceName = QStringLiteral("wlx00c0ca9a1b2c");
        QTest::addRow("long network and interface names") << longName;
    }

    void columnsShowTheirTextsWhole()
    {
        QFETCH(ResultRecordPtr, result);
        DetailPane view;
        QTableView* table = view.perfResultView();
        for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column)
            table->setColumnHidden(column, false);
        // The window is wide enough to hold all columns at once. A cell scrolled out of view could
        // not be grabbed and compared.
        view.resize(2400, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto helper = test();
        // A narrow row is shown first, so the columns have already been sized once when the wide
        // row arrives and must grow for it.
        add(helper, interval(0, 1, 1e6f, MiB));
        view.setCurrentTest(helper);
        view.updateView();
        // The row that needs wider columns arrives later, as the newest.
        add(helper, result);
        view.updateView();
        QCoreApplication::processEvents();

        // Asks which model column is shown last. This need not be the model's last column, since
        // the header can place columns in another order.
        const int last = table->horizontalHeader()->logicalIndex(ResultsModel::NUM_COLUMNS - 1);
        for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
            if (column == last)
                continue; // stretches to the table's edge
            // The older row is checked too: widening for the new one must not cut off what was
            // already shown.
            for (int row = 0; row < 2; ++row) {
                QVERIFY2(cellShowsWhole(table, row, column),
                    qPrintable(
                        QStringLiteral("row %1, %2: %3")
                            .arg(row)
                            .arg(ResultsModel::columnIdentifier(column),
                                view.tableView(ResultsModel::columnIdentifier(column), row).value_or(QString()))));
            }
        }
    }

    void columnsFitPlausibleRatesBeforeTheFirstRow()
    {
        // Five-digit rates in Mbps fit from the start: the column never widens under the
        // user's eyes while a fast test runs.
        DetailPane view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHeaderView* header = view.perfResultView()->horizontalHeader();
        // Widths are stored by model column while the table is still empty, so they can be looked
        // up with the same column numbers later.
        QList<int> widths;
        for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column)
            widths << header->sectionSize(column);

        auto helper = test();
        // The largest values with five digits before the point, for rate and amount alike, with
        // three-digit seconds.
        add(helper, wired(interval(998, 999, 99999.99e6f, 99999.99f * MiB)));
        view.setCurrentTest(helper);
        view.updateView();
        // Only these three columns have to keep their width; others may still grow with the first
        // row.
        for (const int column : { ResultsModel::timeInterval, ResultsModel::dataTransfer, ResultsModel::srBandwidth }) {
            QCOMPARE(header->sectionSize(column), widths[column]);
            QVERIFY(cellShowsWhole(view.perfResultView(), 0, column));
        }
    }

    void panelShowsTheLongestTextsWholeAtItsSmallestSize_data()
    {
        QTest::addColumn<qint64>("sendBandwidth");
        QTest::addColumn<qint64>("bandwidthFormat");
        QTest::addRow("the highest send bandwidth, in Kbps") << qint64(100000) << qint64(1);
        // With no send bandwidth the field holds a phrase instead of a number, so a second kind of
        // long text is tested. It reads as the UDP default because the test type is set to 1
        // below.
        QTest::addRow("iperf3's default over UDP") << qint64(0) << qint64(0);
    }
    void panelShowsTheLongestTextsWholeAtItsSmallestSize()
    {
        QFETCH(qint64, sendBandwidth);
        QFETCH(qint64, bandwidthFormat);
        DetailPane view;
        // The smallest size the pane asks for gives the fields the least room, so texts that fit
        // here also have it at larger sizes.
        view.resize(view.minimumSizeHint());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto helper = test(86400, 60, 100000);
        helper->parameters.address = QStringLiteral("255.255.255.255");
        helper->parameters.port = 65535;
        helper->parameters.reverse = 1;
        helper->parameters.testType = 1;
        // More than one stream adds a count to the test type, so the highest number gives that
        // field its longest text.
        helper->parameters.streams = mostStreams;
        helper->parameters.sendBandwidth = sendBandwidth;
        helper->parameters.bandwidthFormat = bandwidthFormat;
        helper->parameters.bufferLength = 1024;
        view.setCurrentTest(helper);
        view.updateView();
        QCoreApplication::processEvents();
        // The test's label is left out of this list: it is free text, so no width could fit every
        // one.
        for (QLineEdit* field :
            { view.serverAddress(), view.serverPort(), view.testType(), view.transferDirection(), view.testDuration(),
                view.statsInterval(), view.sendBandwidth(), view.datagramSize(), view.graphMaxSpeed() })
            QVERIFY2(fieldShowsWhole(field), qPrintable(field->objectName() + QLatin1String(": ") + field->text()));
    }

    void columnMenuDefaults()
    {
        DetailPane view;
        QMenu* menu = view.columnMenu();
        QCOMPARE(menu->title(), QString());
        QCOMPARE(menu->actions().size(), int(ResultsModel::NUM_COLUMNS));
        // The item's data is a model column, and both the text and the check mark are compared
        // with that same column, so a wrong number in one item would be found.
        for (QAction* item : menu->actions()) {
            const int column = item->data().toInt();
            QCOMPARE(item->text(), view.resultsModel()->headerData(column, Qt::Horizontal).toString());
            QCOMPARE(item->isChecked(), !view.perfResultView()->isColumnHidden(column));
        }
        QStringList expected = DetailPane::hiddenByDefaultColumns();
        QStringList hidden = hiddenColumns(view);
        // The two lists are ordered differently, one by declaration and one by model column, so
        // both are sorted before they are compared.
        expected.sort();
        hidden.sort();
        QCOMPARE(hidden, expected);
        // The count is fixed on purpose of comparison: a change to the default list has to be made
        // here as well.
        QCOMPARE(expected.size(), 8);
    }

    void columnMenuToggles()
    {
        DetailPane view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAction* rssi = menuItem(view, QStringLiteral("rssi"));
        QAction* jitter = menuItem(view, QStringLiteral("jitter"));
        QVERIFY(rssi && jitter);
        const int rssiColumn = rssi->data().toInt();

        // The rssi column starts visible and jitter hidden, so the two triggers cover both
        // directions of the switch.
        rssi->trigger();
        QVERIFY(view.perfResultView()->isColumnHidden(rssiColumn));
        jitter->trigger();
        QVERIFY(!view.perfResultView()->isColumnHidden(jitter->data().toInt()));

        // The menu shows the columns as they are when it opens.
        rssi->setChecked(true);
        // Both check marks are now wrong: rssi was ticked by setChecked, which does not emit
        // triggered and so leaves its column hidden, and jitter is hidden without the menu being
        // told. Opening the menu has to correct both.
        view.perfResultView()->setColumnHidden(jitter->data().toInt(), true);
        QHeaderView* header = view.perfResultView()->horizontalHeader();
        QCOMPARE(header->contextMenuPolicy(), Qt::CustomContextMenu);
        // Emitting the signal stands in for a right click on the header. Under the custom policy
        // checked above, the header emits it instead of opening a menu itself.
        emit header->customContextMenuRequested(QPoint(5, 5));
        // QTRY_VERIFY keeps the event loop running while it waits, so the menu may also open a
        // little later.
        QTRY_VERIFY(view.columnMenu()->isVisible());
        QVERIFY(!rssi->isChecked());
        QVERIFY(!jitter->isChecked());
        view.columnMenu()->close();

        // A new pane (the next launch) starts from the defaults again.
        DetailPane next;
        QVERIFY(!next.perfResultView()->isColumnHidden(rssiColumn));
        QVERIFY(next.perfResultView()->isColumnHidden(jitter->data().toInt()));
    }

    void protocolColumns_data()
    {
        // Steps: "tcp" / "udp" shows a new test of that protocol, "toggle <column>" picks the
        // column in the menu. Then the columns hidden for a new TCP and a new UDP test.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("hiddenForTcp");
        QTest::addColumn<QStringList>("hiddenForUdp");
        // A pane hides the figures that belong to the other protocol, so these two lists are the
        // starting point of each row below.
        const QStringList tcpDefaults { QStringLiteral("jitter"), QStringLiteral("dataloss") };
        const QStringList udpDefaults { QStringLiteral("retransmits") };
        QTest::addRow("defaults: Retr for TCP, jitter and loss for UDP") << QStringList() << tcpDefaults << udpDefaults;
        // The toggle happens while a TCP test is shown, so jitter leaves the TCP list and only
        // dataloss remains; the UDP list is as before.
        QTest::addRow("jitter chosen in a TCP test stays for TCP only")
            << QStringList { QStringLiteral("tcp"), QStringLiteral("toggle jitter") }
            << QStringList { QStringLiteral("dataloss") } << udpDefaults;
        // The list for TCP grows to three, while the one for UDP is unchanged because it hid this
        // column anyway.
        QTest::addRow("Retr hidden in a TCP test stays hidden for TCP")
            << QStringList { QStringLiteral("tcp"), QStringLiteral("toggle retransmits"), QStringLiteral("udp") }
            << QStringList { QStringLiteral("jitter"), QStringLiteral("dataloss"), QStringLiteral("retransmits") }
            << udpDefaults;
        QTest::addRow("loss hidden in a UDP test, Retr shown there") << QStringList {
            QStringLiteral("udp"), QStringLiteral("toggle dataloss"), QStringLiteral("toggle retransmits")
        } << tcpDefaults << QStringList { QStringLiteral("dataloss") };
        // The first toggle hides jitter for UDP. Showing a TCP test in between must not lose that
        // choice, so the second toggle shows it again.
        QTest::addRow("chosen twice: back to the default")
            << QStringList { QStringLiteral("udp"), QStringLiteral("toggle jitter"), QStringLiteral("tcp"),
                   QStringLiteral("udp"), QStringLiteral("toggle jitter") }
            << tcpDefaults << udpDefaults;
    }
    void protocolColumns()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, hiddenForTcp);
        QFETCH(QStringList, hiddenForUdp);
        DetailPane view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Makes a new controller each time, so each step counts as a change of test and the
        // columns for its protocol are applied again.
        const auto showTest = [&view](qint64 testType) {
            auto helper = test();
            helper->parameters.testType = testType;
            add(helper, interval(0, 1, 1e6f));
            view.setCurrentTest(helper);
            view.updateView();
        };
        for (const QString& step : steps) {
            if (step == QLatin1String("tcp") || step == QLatin1String("udp")) {
                showTest(step == QLatin1String("udp") ? 1 : 0);
            } else {
                // Takes what follows the first space, so "toggle jitter" gives "jitter".
                QAction* item = menuItem(view, step.section(u' ', 1));
                QVERIFY(item);
                item->trigger();
            }
        }
        const QStringList protocolColumns
            = { QStringLiteral("retransmits"), QStringLiteral("jitter"), QStringLiteral("dataloss") };
        const auto hiddenOfProtocol = [&] {
            QStringList hidden;
            for (const QString& column : protocolColumns) {
                if (view.perfResultView()->isColumnHidden(ResultsModel::columnForIdentifier(column)))
                    hidden << column;
            }
            return hidden;
        };
        // The list is passed by value, so sorting works on a copy. The order of the expected lists
        // then does not matter.
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        // After the steps, both protocols are shown in turn. Each row thus also proves that a
        // choice made for one of them did not leak into the other.
        showTest(0);
        QCOMPARE(sorted(hiddenOfProtocol()), sorted(hiddenForTcp));
        showTest(1);
        QCOMPARE(sorted(hiddenOfProtocol()), sorted(hiddenForUdp));
        // The other columns keep the launch's defaults.
        QVERIFY(view.perfResultView()->isColumnHidden(ResultsModel::bssid));
        QVERIFY(!view.perfResultView()->isColumnHidden(ResultsModel::rssi));
    }

    // The direction column shows for a test both ways only, next to the interval; the
    // user's choice for it holds for the tests both ways until the application quits.
    void directionColumn_data()
    {
        // Steps: "both" or "one" shows a new test of that kind, "toggle" picks Direction in
        // the menu. Then whether it is hidden and whether the menu offers it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("offered");
        QTest::addRow("launch: hidden") << QStringList() << true << false;
        QTest::addRow("a test both ways shows it") << QStringList { QStringLiteral("both") } << false << true;
        QTest::addRow("a test one way after it hides it")
            << QStringList { QStringLiteral("both"), QStringLiteral("one") } << true << false;
        // The toggle hides the column. The test one way in between hides it anyway, and the last
        // test both ways must still remember the choice; the item stays enabled so that it can be
        // undone.
        QTest::addRow("hidden in a test both ways, it stays hidden for the next") << QStringList {
            QStringLiteral("both"), QStringLiteral("toggle"), QStringLiteral("one"), QStringLiteral("both")
        } << true << true;
        QTest::addRow("chosen twice: shown again") << QStringList { QStringLiteral("both"), QStringLiteral("toggle"),
            QStringLiteral("toggle"), QStringLiteral("both") }
                                                   << false << true;
    }
    void directionColumn()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, hidden);
        QFETCH(bool, offered);
        DetailPane view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAction* item = menuItem(view, QStringLiteral("direction"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("Direction"));
        for (const QString& step : steps) {
            if (step == QLatin1String("toggle")) {
                // Triggering the item is how a user's choice is made; it applies to the kind of
                // test shown at that moment.
                item->trigger();
                continue;
            }
            const bool bothWays = step == QLatin1String("both");
            auto helper = test();
            helper->parameters.bothWays = bothWays;
            for (int second = 0; second < 2; ++second) {
                for (const RecordDirection way : { RecordDirection::clientToServer, RecordDirection::serverToClient }) {
                    auto result = wired(interval(second, second + 1, 1e6f));
                    // A test one way gets records without a direction, and the break below leaves
                    // it one record per interval instead of two.
                    result->direction = bothWays ? way : RecordDirection::none;
                    add(helper, result);
                    if (!bothWays)
                        break;
                }
            }
            view.setCurrentTest(helper);
            view.updateView();
        }
        QTableView* table = view.perfResultView();
        QCOMPARE(table->isColumnHidden(ResultsModel::direction), hidden);
        // Next to the interval, the first column.
        QHeaderView* header = table->horizontalHeader();
        // Visual positions are compared, since the header may show the column in another place
        // than its number in the model suggests.
        QCOMPARE(header->visualIndex(ResultsModel::direction), header->visualIndex(ResultsModel::timeInterval) + 1);
        // Check mark and enabled state are brought up to date when the menu opens, so they are
        // read only after that.
        emit header->customContextMenuRequested(QPoint(5, 5));
        QTRY_VERIFY(view.columnMenu()->isVisible());
        QCOMPARE(item->isChecked(), !hidden);
        QCOMPARE(item->isEnabled(), offered);
        view.columnMenu()->close();
        if (!hidden) {
            // For each second the client's record is added first and the server's after it. With
            // the newest on top, the last second therefore shows Server To Client at row 0 and
            // Client To Server at row 1.
            QCOMPARE(view.tableView(QStringLiteral("direction"), 0),
                std::optional<QString>(QStringLiteral("Server To Client")));
            QCOMPARE(view.tableView(QStringLiteral("direction"), 1),
                std::optional<QString>(QStringLiteral("Client To Server")));
            QVERIFY(cellShowsWhole(table, 0, ResultsModel::direction));
            // The header says that each interval has a row per direction.
            QVERIFY(view.resultsModel()
                        ->headerData(ResultsModel::timeInterval, Qt::Horizontal, Qt::ToolTipRole)
                        .toString()
                        .startsWith(QLatin1String("Each interval has two rows, one per direction")));
        }
    }

    void linkColumns_data()
    {
        // Steps: "wifi", "loopback", "ethernet" (wired, no interface name) or "none" shows a
        // new test with records of that kind (none: no records yet); "toggle <column>" picks
        // the column in the menu. Then the link columns that are hidden.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("hidden");
        // Listed in the model's column order. The result is collected in that order and compared
        // without sorting, so a new link column has to be entered at its right place.
        const QStringList all { QStringLiteral("ssid"), QStringLiteral("bssid"), QStringLiteral("rssi"),
            QStringLiteral("noise"), QStringLiteral("txRate"), QStringLiteral("signalToNoise"),
            QStringLiteral("security"), QStringLiteral("phyMode"), QStringLiteral("efficiency") };
        const QStringList wifiDefaults { QStringLiteral("bssid"), QStringLiteral("security"), QStringLiteral("phyMode"),
            QStringLiteral("efficiency") };
        QTest::addRow("launch: the Wi-Fi defaults") << QStringList() << wifiDefaults;
        QTest::addRow("a loopback test hides them all") << QStringList { QStringLiteral("loopback") } << all;
        // Neither an interface name nor a network name is known here, and the empty network name
        // is enough to hide the link columns.
        QTest::addRow("a wired test without interface name too") << QStringList { QStringLiteral("ethernet") } << all;
        QTest::addRow("a Wi-Fi test after it shows the defaults again")
            << QStringList { QStringLiteral("loopback"), QStringLiteral("wifi") } << wifiDefaults;
        // Without records there is nothing to tell the kind of link, so the columns stay as the
        // previous test left them; this row and the next check both states.
        QTest::addRow("a test without records yet leaves them hidden")
            << QStringList { QStringLiteral("loopback"), QStringLiteral("none") } << all;
        QTest::addRow("... or shown") << QStringList { QStringLiteral("wifi"), QStringLiteral("none") } << wifiDefaults;
        // In the loopback test all link columns are hidden, so the toggle shows SSID. The last
        // loopback test hides the rest again, which is the full list without its first entry.
        QTest::addRow("SSID chosen in a loopback test stays for every test")
            << QStringList { QStringLiteral("loopback"), QStringLiteral("toggle ssid"), QStringLiteral("wifi"),
                   QStringLiteral("loopback") }
            << all.mid(1);
        // RSSI joins the hidden columns and BSSID leaves them. The loopback test in between hides
        // them all and must not overwrite those two choices.
        QTest::addRow("RSSI hidden and BSSID shown in a Wi-Fi test stay so")
            << QStringList { QStringLiteral("wifi"), QStringLiteral("toggle rssi"), QStringLiteral("toggle bssid"),
                   QStringLiteral("loopback"), QStringLiteral("wifi") }
            << QStringList { QStringLiteral("rssi"), QStringLiteral("security"), QStringLiteral("phyMode"),
                   QStringLiteral("efficiency") };
    }
    void linkColumns()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, hidden);
        DetailPane view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const QString& step : steps) {
            if (step.startsWith(QLatin1String("toggle "))) {
                QAction* item = menuItem(view, step.section(u' ', 1));
                QVERIFY(item);
                item->trigger();
                continue;
            }
            auto helper = test();
            // The test is shown while it is still empty, so the columns have to follow when the
            // first record arrives and not only when the test changes.
            view.setCurrentTest(helper);
            view.updateView();
            // The records arrive after the test is shown, as a run's do.
            for (int second = 0; step != QLatin1String("none") && second < 2; ++second) {
                ResultRecordPtr result = interval(second, second + 1, 1e6f);
                if (step == QLatin1String("wifi"))
                    result = wifi(result);
                else if (step == QLatin1String("loopback"))
                    result = wired(result, QStringLiteral("Loopback"));
                else
                    result = wired(result, QString());
                add(helper, result);
                // Updating after each record and not once at the end makes the second record meet
                // columns already switched by the first; they must stay as they are.
                view.updateView();
            }
        }
        QStringList shownHidden;
        for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column) {
            // Columns that say nothing about the link are skipped, as they follow rules of their
            // own.
            if (ResultsModel::isLinkColumn(column) && view.perfResultView()->isColumnHidden(column))
                shownHidden << ResultsModel::columnIdentifier(column);
        }
        QCOMPARE(shownHidden, hidden);
        // The menu tells the same.
        emit view.perfResultView()->horizontalHeader()->customContextMenuRequested(QPoint(5, 5));
        QTRY_VERIFY(view.columnMenu()->isVisible());
        // Each item is compared, not just the link columns, so a hidden column still ticked in the
        // menu is found wherever it is.
        for (QAction* item : view.columnMenu()->actions())
            QCOMPARE(item->isChecked(), !view.perfResultView()->isColumnHidden(item->data().toInt()));
        view.columnMenu()->close();
    }
};

// Generates main() with an application object and runs the slots. The include after it brings in
// the generated meta-object code, which is needed because the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_MAIN(tst_DetailPane)
#include "tst_DetailPane.moc"
