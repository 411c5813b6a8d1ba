// The client tab's form: set-up from the settings, the actions that write them, the
// start sequence's refusals and fallbacks, stop, the report handlers, the Wi-Fi
// sample of each result and the spoken results.

#include <algorithm>
#include <chrono>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "FixedWlan.h"
#include "InterfaceInventory.h"
#include "SettingsStore.h"
#include "SpokenResults.h"
#include "TestListModel.h"
#include "WindowPictures.h"
#include "WlanInterface.h"

using namespace ClientTabFixture;

namespace {

// Every setting the tests below write. They are removed before each test, so a key that a new test
// stores has to be added here, or its value carries over into the tests that follow.
const QStringList formKeys = { QStringLiteral("clientToServerIpAddress"), QStringLiteral("clientToServerPort"),
    QStringLiteral("testDuration"), QStringLiteral("statsInterval"), QStringLiteral("transfer_Direction"),
    QStringLiteral("bandwidthformat"), QStringLiteral("testType"), QStringLiteral("sendBandwidth"),
    QStringLiteral("graphMaxSpeed"), QStringLiteral("bufferLength"), QStringLiteral("audioAlert"),
    QStringLiteral("speechCommand"), QStringLiteral("parallelStreams") };

// The marker text keeps a setting that was never written apart from one stored as an empty string.
// Several tests depend on that difference, such as the unit change that empties the stored rate.
QString stored(const QString& key)
{
    return SettingsStore::shared()->stringForKey(key).value_or(QStringLiteral("<absent>"));
}

using TestSupport::FixedWlan;

// Builds the record a run would report for one interval, so that tests can hand results to the tab
// without a server. Start and end are texts with two decimals, as the tests pass them.
ResultRecordPtr interval(const QString& start, const QString& end, float bitsPerSecond, const QString& interfaceName)
{
    auto result = std::make_shared<ResultRecord>();
    result->startTime = start;
    result->endTime = end;
    result->sentBandwidth = bitsPerSecond;
    // The bytes are one second's worth of the rate, whatever the start and end say: 94.0e6 bits
    // per second gives 11.75e6 bytes.
    result->sentBytes = bitsPerSecond / 8;
    result->interfaceName = interfaceName;
    return result;
}

// Idle means that the button offers a start, the inputs sampled here are enabled and the progress
// indicator is hidden. isHidden is asked instead of isVisible because many tests never show the
// tab: isVisible would then be false for a running form as well, and the check would prove
// nothing.
bool formIsIdle(const ClientTab& tab)
{
    return tab.runClientButton->text() == QLatin1String("Run Test") && tab.clientToServerIpAddress->isEnabled()
        && tab.testType->isEnabled() && tab.searchTargetServer->isEnabled() && tab.progressIndicator->isHidden();
}

}

// Drives a real ClientTab whose tool never reports an interval, so results, finishes and failures
// come only from the tests, which call the handlers of the tab's current test directly. Most tests
// follow one path: store settings, let the tab load them, start, feed reports, then look at the
// widgets, the settings and the test made. The settings have to be stored before the tab loads,
// since the form is filled from them once, shortly after construction.
class tst_ClientTab : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QString quietTool;

    /// A tab whose form has been filled (the half-second set-up has run).
    std::unique_ptr<ClientTab> loadedTab()
    {
        // The defaults pointer stays null until the delayed set-up has run, so it serves as the
        // sign that the form is filled. On a time-out a null pointer is returned instead of a
        // failed QVERIFY, which returns no value and cannot be used here; callers have to check
        // the result themselves.
        auto tab = std::make_unique<ClientTab>();
        if (!QTest::qWaitFor([&] { return tab->defaults != nullptr; }, 3000))
            return {};
        return tab;
    }

    /// Settings of a test that starts (the stand-in tool runs it).
    void storeStartableForm(const QVariantMap& overrides = {})
    {
        // Port 5301 differs from the fallback 5201, so a test can tell a stored port from a
        // defaulted one. Direction, unit and stream count are left out and stay absent unless a
        // test overrides them.
        QVariantMap values = { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1") },
            { QStringLiteral("clientToServerPort"), QStringLiteral("5301") },
            { QStringLiteral("testDuration"), QStringLiteral("10") },
            { QStringLiteral("statsInterval"), QStringLiteral("1") },
            { QStringLiteral("testType"), QStringLiteral("0") }, { QStringLiteral("bufferLength"), QStringLiteral("") },
            { QStringLiteral("sendBandwidth"), QStringLiteral("") },
            { QStringLiteral("graphMaxSpeed"), QStringLiteral("100") },
            { QStringLiteral("audioAlert"), QStringLiteral("0") } };
        // insert replaces the value of a key that is already there, so an override wins over the
        // startable value above.
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            values.insert(it.key(), it.value());
        storeSettings(values);
    }

    /// Puts the form's texts into the fields as if typed, for the fields whose text the
    /// start writes back over the stored value.
    inline static const QStringList fieldKeys = { QStringLiteral("clientToServerPort"), QStringLiteral("testDuration"),
        QStringLiteral("sendBandwidth"), QStringLiteral("bufferLength"), QStringLiteral("parallelStreams") };
    // Setting the text from code does not emit editingFinished as leaving a field or pressing
    // Return does, so the text waits in the field until the start picks it up. Settings that have
    // no entry here, such as the address or the interval, must be stored before the tab loads.
    static void typeIntoFields(ClientTab& tab, const QVariantMap& form)
    {
        const std::pair<QString, QLineEdit*> fields[]
            = { { QStringLiteral("clientToServerPort"), tab.clientToServerPort },
                  { QStringLiteral("testDuration"), tab.testDuration },
                  { QStringLiteral("sendBandwidth"), tab.sendBandwidth },
                  { QStringLiteral("bufferLength"), tab.bufferLengthField },
                  { QStringLiteral("parallelStreams"), tab.parallelStreams } };
        // A key missing from the form leaves the field as the set-up filled it, while a key with
        // an empty text empties the field. The row with the empty port relies on the second case.
        for (const auto& [key, field] : fields) {
            if (form.contains(key))
                field->setText(form.value(key).toString());
        }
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
        // No interface inventory of this machine: the tests decide what is sampled.
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
    }
    // Qt Test calls this before every test and before every data row, so no row sees what an
    // earlier one stored.
    void init() { clearSettings(formKeys); }
    // Both overrides are set through static functions and outlast any tab. The Wi-Fi test clears
    // its factory itself, but a failed check there returns before that point, so it is cleared
    // here too.
    void cleanupTestCase()
    {
        InterfaceInventory::setInventoryForTesting({});
        WlanInterface::setInterfaceFactoryForTesting({});
    }

    void setUpFillsTheFormHalfASecondAfterLoading()
    {
        // The values differ from what an empty store shows, so each check below proves that its
        // widget was filled from the settings. The port carries trailing letters to show that only
        // its leading digits reach the field.
        storeSettings({ { QStringLiteral("clientToServerIpAddress"), QStringLiteral("10.0.0.5") },
            { QStringLiteral("clientToServerPort"), QStringLiteral("5202abc") },
            { QStringLiteral("testDuration"), QStringLiteral("30") },
            { QStringLiteral("statsInterval"), QStringLiteral("3") },
            { QStringLiteral("transfer_Direction"), QStringLiteral("1") },
            { QStringLiteral("bandwidthformat"), QStringLiteral("1") },
            { QStringLiteral("testType"), QStringLiteral("1") },
            { QStringLiteral("sendBandwidth"), QStringLiteral("500") },
            { QStringLiteral("graphMaxSpeed"), QStringLiteral("900") },
            { QStringLiteral("bufferLength"), QStringLiteral("4") } });
        // The tab is built directly, not through loadedTab, because the first checks concern the
        // time before the set-up.
        ClientTab tab;
        // Before the set-up the tab has no store and writes nothing.
        QVERIFY(!tab.defaults);
        // The value comes first and the key second. With no store yet, the call has to leave the
        // setting absent.
        tab.setUserSetting(QStringLiteral("1"), QStringLiteral("audioAlert"));
        QCOMPARE(stored(QStringLiteral("audioAlert")), QStringLiteral("<absent>"));
        {
            // The inner block ends the life of the message collector, whose destructor takes it
            // off the notification centre again.
            InfoMessages messages;
            tab.runClient(); // nothing to read a test from yet
            QCOMPARE(messages.texts,
                QStringList { QStringLiteral(
                    "Unable to perform test. Please check client settings or make sure server is running.") });
            QVERIFY(tab.testList().tests().empty());
        }
        // The wait runs the event loop, so a set-up that came too early would show here. At about
        // 300 ms the form must still be unfilled, and then it gets one more second to load.
        QTest::qWait(300);
        QVERIFY(!tab.defaults);
        QTRY_VERIFY_WITH_TIMEOUT(tab.defaults != nullptr, 1000);

        QCOMPARE(tab.clientToServerIpAddress->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(tab.clientToServerPort->text(), QStringLiteral("5202"));
        QCOMPARE(tab.testDuration->text(), QStringLiteral("30"));
        // The menu starts at one second, so a stored interval of 3 is found at position 2.
        QCOMPARE(tab.statsInterval->currentIndex(), 2);
        QCOMPARE(tab.transferDirectionCells->checkedId(), 1);
        QCOMPARE(tab.dataBandwidthFormatCells->checkedId(), 1);
        QCOMPARE(tab.graphMaxSpeedLabel->text(), QStringLiteral("Graph Max Speed (Kbps):"));
        QCOMPARE(tab.sendBandwidthLabel->text(), QStringLiteral("Send Bandwidth (Kbps):"));
        QCOMPARE(tab.testType->currentText(), QStringLiteral("UDP"));
        QCOMPARE(tab.sendBandwidth->text(), QStringLiteral("500"));
        QCOMPARE(tab.graphMaxSpeed->text(), QStringLiteral("900"));
        QCOMPARE(tab.bufferLengthField->text(), QString()); // never filled from the settings
        // Absent speech setting: off, and "0" is stored.
        QVERIFY(!tab.audioAlert->isChecked());
        QCOMPARE(stored(QStringLiteral("audioAlert")), QStringLiteral("0"));
        QVERIFY(formIsIdle(tab));
    }

    // Pairs stored settings with what the form shows for them. A setting that was never stored
    // gets a default (one way, one stream), whereas an empty stream count stays empty, because the
    // two cases are told apart.
    void storedLoadFillsTheForm_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<int>("direction"); // the checked direction's id
        QTest::addColumn<QString>("streams"); // the streams field's text
        QTest::addRow("neither stored: one way, one stream") << QVariantMap {} << 0 << QStringLiteral("1");
        QTest::addRow("both ways, 8 streams")
            << QVariantMap { { QStringLiteral("transfer_Direction"), QStringLiteral("2") },
                   { QStringLiteral("parallelStreams"), QStringLiteral("8") } }
            << 2 << QStringLiteral("8");
        // What the start would refuse is shown as stored, so that the refusal names it.
        QTest::addRow("server to client, streams stored empty and refused")
            << QVariantMap { { QStringLiteral("transfer_Direction"), QStringLiteral("1") },
                   { QStringLiteral("parallelStreams"), QStringLiteral("") } }
            << 1 << QString();
        QTest::addRow("streams stored out of range")
            << QVariantMap { { QStringLiteral("parallelStreams"), QStringLiteral("500") } } << 0
            << QStringLiteral("500");
    }
    // The expected stored texts come from the row's own map. With an empty map the field shows 1,
    // yet the store must still report the setting as absent: showing a default must not save it.
    void storedLoadFillsTheForm()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(int, direction);
        QFETCH(QString, streams);
        storeSettings(settings);
        auto tab = loadedTab();
        QVERIFY(tab);
        QCOMPARE(tab->transferDirectionCells->checkedId(), direction);
        QCOMPARE(tab->parallelStreams->text(), streams);
        // Filling the form writes neither setting.
        for (const QString& key : { QStringLiteral("transfer_Direction"), QStringLiteral("parallelStreams") })
            QCOMPARE(stored(key), settings.value(key, QStringLiteral("<absent>")).toString());
    }

    // Each item carries its number of seconds as data, always one more than its position. The last
    // position, 59, therefore stores 60.
    void statisticsMenuOffersOneToSixtySeconds()
    {
        auto tab = loadedTab();
        QVERIFY(tab);
        QCOMPARE(tab->statsInterval->count(), 60);
        for (int position = 0; position < 60; ++position)
            QCOMPARE(tab->statsInterval->itemData(position).toInt(), position + 1);
        tab->statsInterval->setCurrentIndex(59);
        tab->updateStatsInterval();
        QCOMPARE(stored(QStringLiteral("statsInterval")), QStringLiteral("60"));
    }

    // Values from 1 to 60 select the position one below them, and everything else falls back to
    // position 0. The 20-digit value exceeds the largest 64-bit integer, 9223372036854775807, so
    // it also shows that an overflow does not pick an arbitrary item.
    void storedStatsIntervalSelectsAMenuItem_data()
    {
        QTest::addColumn<QString>("storedInterval");
        QTest::addColumn<int>("position");
        QTest::addRow("1 s") << QStringLiteral("1") << 0;
        QTest::addRow("60 s, the last item") << QStringLiteral("60") << 59;
        QTest::addRow("0 is taken as 1") << QStringLiteral("0") << 0;
        QTest::addRow("negative is taken as 1") << QStringLiteral("-3") << 0;
        QTest::addRow("61, beyond the menu, is taken as 1") << QStringLiteral("61") << 0;
        QTest::addRow("20 digits are taken as 1") << QStringLiteral("99999999999999999999") << 0;
        QTest::addRow("no digits are taken as 1") << QStringLiteral("often") << 0;
    }
    void storedStatsIntervalSelectsAMenuItem()
    {
        QFETCH(QString, storedInterval);
        QFETCH(int, position);
        storeSettings({ { QStringLiteral("statsInterval"), storedInterval } });
        auto tab = loadedTab();
        QVERIFY(tab);
        QCOMPARE(tab->statsInterval->currentIndex(), position);
    }

    // The first half calls the tab's action methods directly after setting the widgets, which
    // needs no visible window. The second half goes through real mouse and key events to show that
    // the widgets are connected to those settings.
    void formActionsWriteTheSettings()
    {
        auto tab = loadedTab();
        QVERIFY(tab);
        // Changing the test type also replaces the stored buffer length with that type's default:
        // 8 for UDP at index 1, 128 for TCP at index 0.
        tab->testType->setCurrentIndex(1);
        tab->updateTestType();
        QCOMPARE(stored(QStringLiteral("testType")), QStringLiteral("1"));
        QCOMPARE(stored(QStringLiteral("bufferLength")), QStringLiteral("8"));
        tab->testType->setCurrentIndex(0);
        tab->updateTestType();
        QCOMPARE(stored(QStringLiteral("bufferLength")), QStringLiteral("128"));

        tab->sendBandwidth->setText(QStringLiteral("40"));
        tab->updateSendBandwidth();
        QCOMPARE(stored(QStringLiteral("sendBandwidth")), QStringLiteral("40"));
        // A unit change empties the stored rate; the field keeps its text.
        tab->dataBandwidthFormatKbps();
        QCOMPARE(stored(QStringLiteral("bandwidthformat")), QStringLiteral("1"));
        QCOMPARE(stored(QStringLiteral("sendBandwidth")), QString());
        QCOMPARE(tab->sendBandwidth->text(), QStringLiteral("40"));
        QCOMPARE(tab->graphMaxSpeedLabel->text(), QStringLiteral("Graph Max Speed (Kbps):"));
        tab->dataBandwidthFormatMbps();
        QCOMPARE(stored(QStringLiteral("bandwidthformat")), QStringLiteral("0"));
        QCOMPARE(tab->sendBandwidthLabel->text(), QStringLiteral("Send Bandwidth (Mbps):"));

        tab->updateTransferDirectionServerToClient();
        QCOMPARE(stored(QStringLiteral("transfer_Direction")), QStringLiteral("1"));
        tab->updateTransferDirectionClientToServer();
        QCOMPARE(stored(QStringLiteral("transfer_Direction")), QStringLiteral("0"));

        // Through the widgets: the check box, the third direction, edited fields.
        tab->show();
        // Clicks and focus changes need a window that is really on screen, so the test waits until
        // it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
        auto* bothWays = tab->findChild<QRadioButton*>(QStringLiteral("transferDirectionBothWays"));
        QVERIFY(bothWays);
        QCOMPARE(bothWays->text(), QStringLiteral("Both Ways"));
        QCOMPARE(bothWays->group(), tab->transferDirectionCells);
        QVERIFY(tab->transferDirectionRadioGroup->isAncestorOf(bothWays));
        // A radio button reacts only where its indicator and text are drawn, which can be narrower
        // than the widget. The click therefore goes near the left edge at half height, not to the
        // centre.
        QTest::mouseClick(bothWays, Qt::LeftButton, {}, QPoint(8, bothWays->height() / 2));
        QCOMPARE(stored(QStringLiteral("transfer_Direction")), QStringLiteral("2"));
        QCOMPARE(tab->transferDirectionCells->checkedId(), 2);
        // The helper ends with Tab, so this covers saving when the field is left. The duration
        // below is ended with Return and covers the other way to finish an edit.
        type(tab->parallelStreams, QStringLiteral("16"));
        QCOMPARE(stored(QStringLiteral("parallelStreams")), QStringLiteral("16"));
        QTest::mouseClick(tab->audioAlert, Qt::LeftButton, {}, QPoint(8, tab->audioAlert->height() / 2));
        QCOMPARE(stored(QStringLiteral("audioAlert")), QStringLiteral("1"));
        tab->testDuration->setFocus();
        tab->testDuration->selectAll();
        QTest::keyClicks(tab->testDuration, QStringLiteral("12"));
        QTest::keyClick(tab->testDuration, Qt::Key_Return);
        QCOMPARE(stored(QStringLiteral("testDuration")), QStringLiteral("12"));
    }

    // Each row holds the settings that differ from a form that would start, and the message
    // expected for them. A row should break one rule only, because the test expects a single
    // refusal text.
    void startIsRefused_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<QString>("message");
        // Each refusal names the field by its caption, quotes what it holds and says what it takes.
        QTest::addRow("address with a part above 255")
            << QVariantMap { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("192.168.1.300") } }
            << QStringLiteral("Server Address \"192.168.1.300\" has 300, above 255; type four numbers from 0 to 255, "
                              "such as 192.168.1.20.");
        QTest::addRow("address cut short")
            << QVariantMap { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("192.168.1") } }
            << QStringLiteral("Server Address \"192.168.1\" has only 3 parts, which iperf3 would read as 192.168.0.1; "
                              "type all four numbers, such as 192.168.1.20.");
        QTest::addRow("link-local address without its interface")
            << QVariantMap { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("fe80::1") } }
            << QStringLiteral("Server Address \"fe80::1\" is a link-local address, which needs the interface it is "
                              "reached through; add it after a %, such as fe80::1%eth0.");
        QTest::addRow("host name with an underscore")
            << QVariantMap { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("iperf_server") } }
            << QStringLiteral("Server Address \"iperf_server\" holds \"_\", which a host name cannot hold; type a host "
                              "name of letters, digits, hyphens and dots, or an IP address.");
        QTest::addRow("empty address") << QVariantMap { { QStringLiteral("clientToServerIpAddress"), QString() } }
                                       << QStringLiteral("Server Address is empty; type an IPv4 or IPv6 address or a "
                                                         "host name, such as 192.168.1.20.");
        // Two rows share this text. In the second, a duration of 0 is first replaced by 30, so
        // interval 31 is refused for exceeding 30; that a duration of 0 alone does start is shown
        // in startAppliesFallbacks.
        const QString badInterval
            = QStringLiteral("Invalid stats interval. Stats interval should be less than or equal to Test Duration.");
        QTest::addRow("interval above duration")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("5") },
                   { QStringLiteral("statsInterval"), QStringLiteral("6") } }
            << badInterval;
        QTest::addRow("duration 0 becomes 30, interval 31 is above it")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("0") },
                   { QStringLiteral("statsInterval"), QStringLiteral("31") } }
            << badInterval;
        // The message quotes the text as typed, not the number read from it, so "http" appears as
        // it is even though it has no digits. Ports 1 and 65535, the ends of the range, are shown
        // to start in startAppliesFallbacks.
        const auto badPort = [](const char* typed) {
            return QStringLiteral("Server Port \"%1\" is not a port; type a number from 1 to 65535.")
                .arg(QLatin1String(typed));
        };
        QTest::addRow("port 0") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("0") } }
                                << badPort("0");
        QTest::addRow("port 65536") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("65536") } }
                                    << badPort("65536");
        QTest::addRow("port of 20 digits")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("99999999999999999999") } }
            << badPort("99999999999999999999");
        QTest::addRow("port text without digits reads 0")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("http") } } << badPort("http");
        // The ending depends on why the text is refused: 86401 can be read but is above the limit,
        // whereas 20 digits do not fit a 64-bit integer at all. 86400 itself is accepted in
        // another test.
        const auto badDuration = [](const char* typed, const char* wrong) {
            return QStringLiteral("Test Duration \"%1\" %2; type at most 86400 seconds.")
                .arg(QLatin1String(typed), QLatin1String(wrong));
        };
        QTest::addRow("duration 86401") << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("86401") } }
                                        << badDuration("86401", "is too long");
        QTest::addRow("duration of 20 digits")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("99999999999999999999") } }
            << badDuration("99999999999999999999", "is too large a number");
        // Zero means "use 30 seconds", so a large negative number that was clamped to 0 would
        // start a run the user never asked for. It has to be refused as an overflow instead.
        QTest::addRow("duration of 20 digits below zero is not taken as 0")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("-99999999999999999999") } }
            << badDuration("-99999999999999999999", "is too large a number");
        // The limit quoted is the largest signed 64-bit integer, 2 to the power of 63 minus 1.
        QTest::addRow("send bandwidth of 20 digits")
            << QVariantMap { { QStringLiteral("sendBandwidth"), QStringLiteral("99999999999999999999") } }
            << QStringLiteral("Send Bandwidth (Mbps) \"99999999999999999999\" is too large a number; type at most "
                              "9223372036854775807.");
        // The caption of a rate field names the unit the form shows.
        QTest::addRow("send bandwidth of 20 digits in Kbps")
            << QVariantMap { { QStringLiteral("sendBandwidth"), QStringLiteral("99999999999999999999") },
                   { QStringLiteral("bandwidthformat"), QStringLiteral("1") } }
            << QStringLiteral("Send Bandwidth (Kbps) \"99999999999999999999\" is too large a number; type at most "
                              "9223372036854775807.");
        // The allowed range is 1 to 128. Rows below take 0 and 129, just outside it on either
        // side, and startCarriesTheLoad shows that 128 runs.
        const auto badStreams = [](const char* typed) {
            return QStringLiteral("Parallel Streams \"%1\" is not a number of streams; type a number from 1 to 128.")
                .arg(QLatin1String(typed));
        };
        QTest::addRow("no stream") << QVariantMap { { QStringLiteral("parallelStreams"), QStringLiteral("0") } }
                                   << badStreams("0");
        QTest::addRow("129 streams, one beyond iperf3's most")
            << QVariantMap { { QStringLiteral("parallelStreams"), QStringLiteral("129") } } << badStreams("129");
        QTest::addRow("streams of 20 digits")
            << QVariantMap { { QStringLiteral("parallelStreams"), QStringLiteral("99999999999999999999") } }
            << badStreams("99999999999999999999");
        // The buffer limit depends on the test type: 9 is one above the UDP limit of 8, and the
        // next row takes 1025, one above the TCP limit of 1024.
        QTest::addRow("UDP buffer 9") << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") },
            { QStringLiteral("bufferLength"), QStringLiteral("9") } }
                                      << QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB");
        QTest::addRow("TCP buffer 1025") << QVariantMap { { QStringLiteral("testType"), QStringLiteral("0") },
            { QStringLiteral("bufferLength"), QStringLiteral("1025") } }
                                         << QStringLiteral("In TCP test Type, Maximum Buffer length is 1024 KB");
    }
    void startIsRefused()
    {
        QFETCH(QVariantMap, form);
        QFETCH(QString, message);
        // The fields' texts are typed, the rest stored: the start writes the fields over
        // the settings, and only then reads them.
        QVariantMap storedPart = form;
        // The store keeps its startable values for the typed fields. For the row with port 0 it
        // holds 5301 while the field holds 0, so a start that read the settings before writing the
        // fields would run on 5301 and the refusal would be missed.
        for (const QString& key : fieldKeys)
            storedPart.remove(key);
        storeStartableForm(storedPart);
        auto tab = loadedTab();
        QVERIFY(tab);
        typeIntoFields(*tab, form);
        InfoMessages messages;
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);

        QCOMPARE(messages.texts.last(), message);
        // The label ends with a colon, which chopped(1) removes. The message must then begin with
        // exactly the caption on the form, Mbps or Kbps included.
        if (message.startsWith(QLatin1String("Send Bandwidth")))
            QVERIFY(message.startsWith(tab->sendBandwidthLabel->text().chopped(1)));
        // A refusal must leave no trace of a test: none in the list or its model, none in the
        // detail pane, no time-out timer and no running form.
        QVERIFY(tab->testList().tests().empty());
        QCOMPARE(tab->testList().size(), 0);
        QCOMPARE(tab->testListModel()->rowCount(), 0);
        QVERIFY(formIsIdle(*tab));
        QVERIFY(tab->findChildren<QTimer*>(QStringLiteral("timeOut")).isEmpty());
        QVERIFY(!tab->detailPane->currentTest());
        // The buffer checks come after the line was cleared.
        if (message.startsWith(QLatin1String("In ")))
            QCOMPARE(messages.texts, QStringList({ QString(), message }));
        else
            QCOMPARE(messages.texts, QStringList { message });
        // The fallback duration is written to the settings while the field keeps what was typed,
        // so after this refusal the two differ: 30 in the store, 0 on the form.
        if (form.value(QStringLiteral("testDuration")) == QLatin1String("0")) {
            QCOMPARE(SettingsStore::shared()->integerForKey(QStringLiteral("testDuration")), 30);
            QCOMPARE(tab->testDuration->text(), QStringLiteral("0"));
        }
        // A refused start has saved what it wrote of the form: the file holds it.
        const QSettings onDisk(SettingsStore::storeFilePath(), QSettings::IniFormat);
        for (const QString& key : fieldKeys) {
            if (form.contains(key))
                QCOMPARE(onDisk.value(key, QStringLiteral("<absent>")).toString(), stored(key));
        }
    }

    // Each row gives a form that starts, with the values the test must run with after all
    // fallbacks. At an interval of one second the expected time-out is the duration plus 6
    // seconds: 10 gives 16000 ms and 86400 gives 86406000 ms, which still fits an int. The row
    // with interval 2 expects 7000 ms although its duration is also 10.
    void startAppliesFallbacks_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<QString>("bufferField");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("bufferLength");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("timeOutMs");
        // Row values must have exactly the type of their column, or Qt Test stops with a type
        // mismatch. That is why the port is a qint64 here and the plain numbers in the rows are
        // wrapped in qint64.
        const qint64 storedPort = 5301;
        QTest::addRow("TCP, empty buffer field: 128 KB")
            << QVariantMap {} << QString() << storedPort << qint64(10) << qint64(1) << qint64(128)
            << QStringLiteral("TCP Test") << 16000;
        QTest::addRow("TCP 1024 KB runs") << QVariantMap {} << QStringLiteral("1024") << storedPort << qint64(10)
                                          << qint64(1) << qint64(1024) << QStringLiteral("TCP Test") << 16000;
        QTest::addRow("UDP, empty buffer field: 8 KB")
            << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") } } << QString() << storedPort
            << qint64(10) << qint64(1) << qint64(8) << QStringLiteral("UDP Test") << 16000;
        QTest::addRow("duration 0 runs for 30 s")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("0") } } << QString() << storedPort
            << qint64(30) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << 36000;
        QTest::addRow("duration 86400, the longest, runs")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("86400") } } << QString() << storedPort
            << qint64(86400) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << 86406000;
        QTest::addRow("interval 2: time-out after 7 s")
            << QVariantMap { { QStringLiteral("statsInterval"), QStringLiteral("2") } } << QString() << storedPort
            << qint64(10) << qint64(2) << qint64(128) << QStringLiteral("TCP Test") << 7000;
        // Two fallbacks meet in this row: the stored interval is 0, and the test also clears the
        // menu's selection, so neither source offers a usable interval.
        QTest::addRow("stored interval 0 with nothing chosen in the menu: 1 s")
            << QVariantMap { { QStringLiteral("statsInterval"), QStringLiteral("0") } } << QString() << storedPort
            << qint64(10) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << 16000;
        QTest::addRow("empty port: 5201")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QString() } } << QString() << qint64(5201)
            << qint64(10) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << 16000;
        QTest::addRow("port 1") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("1") } }
                                << QString() << qint64(1) << qint64(10) << qint64(1) << qint64(128)
                                << QStringLiteral("TCP Test") << 16000;
        QTest::addRow("port 65535") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("65535") } }
                                    << QString() << qint64(65535) << qint64(10) << qint64(1) << qint64(128)
                                    << QStringLiteral("TCP Test") << 16000;
        // The four digits read 5201, but each takes two UTF-16 units in a QString. Code that
        // looked at one QChar at a time would find no digit among them.
        QTest::addRow("port in digits outside the Basic Multilingual Plane")
            << QVariantMap { { QStringLiteral("clientToServerPort"),
                   QStringLiteral("\U0001D7D3\U0001D7D0\U0001D7CE\U0001D7CF") } }
            << QString() << qint64(5201) << qint64(10) << qint64(1) << qint64(128) << QStringLiteral("TCP Test")
            << 16000;
    }
    // Checks the start from three sides: the parameters of the test made, the settings written
    // back, and the form while running and after a stop.
    void startAppliesFallbacks()
    {
        QFETCH(QVariantMap, form);
        QFETCH(QString, bufferField);
        QFETCH(qint64, port);
        QFETCH(qint64, duration);
        QFETCH(qint64, interval);
        QFETCH(qint64, bufferLength);
        QFETCH(QString, label);
        QFETCH(int, timeOutMs);
        storeStartableForm(form);
        auto tab = loadedTab();
        QVERIFY(tab);
        typeIntoFields(*tab, form);
        // The buffer text has a column of its own and is set last, because the form never fills
        // this field from the settings.
        tab->bufferLengthField->setText(bufferField);
        // This has to come after the tab has loaded, since the set-up itself selects the first
        // item for a stored 0. Index -1 leaves the menu with no current item.
        if (form.value(QStringLiteral("statsInterval")) == QLatin1String("0"))
            tab->statsInterval->setCurrentIndex(-1);
        InfoMessages messages;
        tab->runClient();

        // A start that succeeds posts one empty text, which clears the info line of any earlier
        // refusal.
        QCOMPARE(messages.texts, QStringList { QString() });
        QCOMPARE(tab->testList().tests().size(), std::size_t(1));
        // The shared pointer keeps the test object alive for the checks after the stop, whatever
        // the tab does with its own reference.
        const TestControllerPtr test = tab->testList().tests().front();
        QCOMPARE(tab->currentTest, test);
        QCOMPARE(test->parameters.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(test->parameters.port, port);
        QCOMPARE(test->parameters.duration, duration);
        QCOMPARE(test->parameters.statsInterval, interval);
        QCOMPARE(test->parameters.bufferLength, bufferLength);
        QCOMPARE(test->testLabel, label);
        QCOMPARE(test->graphMaxSpeed, qint64(100));
        QCOMPARE(test->isRunning(), qint64(1));
        QCOMPARE(test->index, qint64(0));
        QCOMPARE(test->isSelected, qint64(0));
        QCOMPARE(tab->detailPane->currentTest(), test);
        // The settings must hold the values after the fallbacks, not the texts typed: an empty
        // port is saved as 5201, a duration of 0 as 30. The menu likewise has to show the interval
        // that is really used.
        QCOMPARE(SettingsStore::shared()->integerForKey(QStringLiteral("clientToServerPort")), port);
        QCOMPARE(SettingsStore::shared()->integerForKey(QStringLiteral("testDuration")), duration);
        QCOMPARE(SettingsStore::shared()->integerForKey(QStringLiteral("statsInterval")), interval);
        QCOMPARE(tab->statsInterval->currentData().toLongLong(), interval);
        // The timer is found by its object name among the tab's children. Exactly one may exist
        // per start, and its interval is checked without waiting for it to fire.
        const QList<QTimer*> timeOuts = tab->findChildren<QTimer*>(QStringLiteral("timeOut"));
        QCOMPARE(timeOuts.size(), 1);
        QCOMPARE(timeOuts.first()->interval(), timeOutMs);
        QVERIFY(timeOuts.first()->isActive());

        // Running form.
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
        // isVisibleTo asks whether the indicator would be visible if the tab were shown. The tab
        // is never shown here, so isVisible would be false even during the run.
        QVERIFY(tab->progressIndicator->isVisibleTo(tab.get()));
        // The list's type is spelled out because the controls are of different widget classes,
        // from which the compiler cannot deduce one common pointer type.
        for (QWidget* control : std::initializer_list<QWidget*> { tab->clientToServerIpAddress, tab->clientToServerPort,
                 tab->testDuration, tab->statsInterval, tab->bufferLengthField, tab->sendBandwidth, tab->graphMaxSpeed,
                 tab->audioAlert, tab->transferDirectionRadioGroup, tab->dataBandwidthFormatRadioGroup,
                 tab->searchTargetServer, tab->testType })
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));

        // Stop: no message, the newest test not running, the form idle.
        tab->runClient();
        QCOMPARE(messages.texts, QStringList { QString() });
        QCOMPARE(test->isRunning(), qint64(0));
        QVERIFY(formIsIdle(*tab));
    }

    // The direction chosen and the streams typed reach the test the start makes; an empty
    // streams field is one stream.
    void startCarriesTheLoad_data()
    {
        QTest::addColumn<QString>("cell"); // the direction's radio button
        QTest::addColumn<QString>("streams"); // typed into the field
        QTest::addColumn<QString>("storedDirection");
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<bool>("bothWays");
        QTest::addColumn<qint64>("testStreams");
        QTest::addRow("both ways, 4 streams") << QStringLiteral("transferDirectionBothWays") << QStringLiteral("4")
                                              << QStringLiteral("2") << qint64(0) << true << qint64(4);
        QTest::addRow("server to client, 128 streams, the most")
            << QStringLiteral("transferDirectionServerToClient") << QStringLiteral("128") << QStringLiteral("1")
            << qint64(1) << false << qint64(128);
        QTest::addRow("client to server, field emptied: one stream")
            << QStringLiteral("transferDirectionClientToServer") << QString() << QStringLiteral("0") << qint64(0)
            << false << qint64(1);
    }
    // Follows the load from the widgets to the parameters of the test. The stored stream count of
    // 2 is in none of the rows, so a start that used the stored value instead of the field would
    // be noticed.
    void startCarriesTheLoad()
    {
        QFETCH(QString, cell);
        QFETCH(QString, streams);
        QFETCH(QString, storedDirection);
        QFETCH(qint64, reverse);
        QFETCH(bool, bothWays);
        QFETCH(qint64, testStreams);
        storeStartableForm({ { QStringLiteral("transfer_Direction"), QStringLiteral("1") },
            { QStringLiteral("parallelStreams"), QStringLiteral("2") } });
        auto tab = loadedTab();
        QVERIFY(tab);
        tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
        auto* button = tab->findChild<QRadioButton*>(cell);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        tab->parallelStreams->setText(streams); // not left: the start writes it
        InfoMessages messages;
        QTest::mouseClick(tab->runClientButton, Qt::LeftButton);

        QCOMPARE(messages.texts, QStringList { QString() });
        QCOMPARE(tab->testList().tests().size(), std::size_t(1));
        // This is a reference into the test held by the tab's list, so it is valid only while that
        // list keeps the test.
        const TestParameters& parameters = tab->testList().tests().front()->parameters;
        // The three directions become two values. Both ways sets bothWays and leaves reverse at 0;
        // server to client sets reverse to 1 alone; client to server sets neither.
        QCOMPARE(parameters.reverse, reverse);
        QCOMPARE(parameters.bothWays, bothWays);
        QCOMPARE(parameters.streams, testStreams);
        QCOMPARE(stored(QStringLiteral("transfer_Direction")), storedDirection);
        // The setting keeps the text of the field, not the number used: an emptied field is stored
        // as an empty string although the test runs with one stream.
        QCOMPARE(stored(QStringLiteral("parallelStreams")), streams);
        // The running form takes neither.
        QVERIFY(!tab->parallelStreams->isEnabled());
        QVERIFY(!button->isEnabled());
        tab->runClient();
        QVERIFY(formIsIdle(*tab));
        QVERIFY(tab->parallelStreams->isEnabled());
    }

    // Calls the report handlers by hand, in an order a run could produce: an empty report, two
    // intervals, an empty finish, a failure, then reports that arrive late.
    void reportHandlers()
    {
        storeStartableForm();
        auto tab = loadedTab();
        QVERIFY(tab);
        tab->runClient();
        const TestControllerPtr test = tab->currentTest;
        QVERIFY(test);
        InfoMessages messages;

        // A null record must neither count as a response nor add a row.
        tab->currentTest->recordParsed(nullptr);
        QVERIFY(!tab->hasResponse());
        QVERIFY(test->results().empty());

        const ResultRecordPtr first
            = interval(QStringLiteral("0.00"), QStringLiteral("1.00"), 94.0e6f, QStringLiteral("Ethernet"));
        const ResultRecordPtr second = interval(QStringLiteral("1.00"), QStringLiteral("2.00"), 95.0e6f, QString());
        tab->currentTest->recordParsed(first);
        QVERIFY(tab->hasResponse());
        tab->currentTest->recordParsed(second);
        QCOMPARE(test->results().size(), std::size_t(2));
        QCOMPARE(test->results().front(), second); // newest first
        // Not measured over Wi-Fi: empty network name and access point, nothing else.
        QCOMPARE(first->ssidField, std::optional<QString>(QString()));
        QCOMPARE(first->bssidField, std::optional<QString>(QString()));
        QVERIFY(!first->rssiField);
        // The pane follows on the next turn of the event loop.
        QTRY_COMPARE(tab->detailPane->numberOfRowsInTableView(), 2);

        // An absent finish changes nothing.
        tab->currentTest->runFinished(nullptr);
        QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
        QCOMPARE(test->isRunning(), qint64(1));

        // A failure while running shows the run's message.
        tab->currentTest->runFailed(QStringLiteral("unable to connect to server"));
        // The tab puts its own prefix before the run's text, with two dots and no space between
        // them.
        QCOMPARE(messages.texts, QStringList { QStringLiteral("Unable to perform test..unable to connect to server") });
        QCOMPARE(test->isRunning(), qint64(0));
        QVERIFY(formIsIdle(*tab));
        // Later reports of the same run still reach the test.
        tab->currentTest->recordParsed(interval(QStringLiteral("2.00"), QStringLiteral("3.00"), 1.0e6f, QString()));
        QCOMPARE(test->results().size(), std::size_t(3));
        tab->currentTest->runFailed(QStringLiteral("again"));
        QCOMPARE(messages.texts.size(), 1); // no longer running: nothing shown
        // The failure was reported by the test code and not by the tool, so the run is ended
        // explicitly here.
        test->stopTest();
    }

    // At intervals of a second the progress bar moves with each interval, drawn in the
    // same picture of the window as the interval's new row, not on its own a moment before.
    void progressMovesWithTheIntervals()
    {
        storeStartableForm();
        auto tab = loadedTab();
        QVERIFY(tab);
        tab->resize(1000, 700);
        tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
        tab->runClient();
        // The clock starts right after the run does, so the report times below are measured from
        // the start and not from the moment the window was set up.
        QElapsedTimer sinceStart;
        sinceStart.start();
        const TestControllerPtr test = tab->currentTest;
        QVERIFY(test && test->isRunning());
        // Paint events left over from showing the window and starting the run are handled first,
        // so that the pictures watched from here on concern the intervals.
        QCoreApplication::processEvents();
        WindowPictures pictures(tab.get());
        QWidget* rows = tab->detailPane->perfResultView()->viewport();
        pictures.watch(tab->progressIndicator);
        pictures.watch(rows);
        // The tool reports each interval a little after the second it ends.
        for (int second = 1; second <= 2; ++second) {
            // The time already spent is subtracted so that set-up work does not shift the reports.
            // If 12 ms have passed, the first is due in 1018 ms and the second in about 2018 ms.
            const auto due = std::chrono::milliseconds(second * 1000 + 30 - sinceStart.elapsed());
            // A coarse timer may be off by 5 percent, about 50 ms at one second, which is more
            // than the 30 ms offset, hence the precise type. With the tab as context object, a
            // timer still pending is dropped if the tab goes away first.
            QTimer::singleShot(due, Qt::PreciseTimer, tab.get(), [test, second] {
                test->recordParsed(interval(QString::number(second - 1) + QStringLiteral(".00"),
                    QString::number(second) + QStringLiteral(".00"), 90.0e6f, QStringLiteral("Ethernet")));
            });
        }
        // The form asks for 10 seconds, so two reported intervals leave 8.
        QTRY_COMPARE_WITH_TIMEOUT(tab->progressIndicator->text(), QStringLiteral("2 s elapsed, 8 s left"), 5000);
        QTest::qWait(50);
        const QList<int> bar = pictures.paintsOf(tab->progressIndicator);
        const QList<int> rowPictures = pictures.paintsOf(rows);
        // There must be at least one painting of the bar for each interval. Without this check the
        // loop below would pass on an empty list and prove nothing.
        QVERIFY2(bar.size() >= 2, qPrintable(QString::number(bar.size())));
        for (const int picture : bar)
            QVERIFY2(picture != 0 && rowPictures.contains(picture),
                qPrintable(QStringLiteral("bar drawn in picture %1").arg(picture)));
        tab->runClient();
        QVERIFY(formIsIdle(*tab));
    }

    // The record passed to the finish is the one already reported, so the result list has to stay
    // at one entry. The test ends by itself here, not through the button as in the stop checks
    // elsewhere.
    void finishReturnsTheFormToIdle()
    {
        storeStartableForm();
        auto tab = loadedTab();
        QVERIFY(tab);
        tab->runClient();
        const TestControllerPtr test = tab->currentTest;
        const ResultRecordPtr last
            = interval(QStringLiteral("0.00"), QStringLiteral("10.00"), 90.0e6f, QStringLiteral("Ethernet"));
        tab->currentTest->recordParsed(last);
        tab->currentTest->runFinished(last);
        QCOMPARE(test->isRunning(), qint64(0));
        QCOMPARE(test->results().size(), std::size_t(1)); // the finish record is not added again
        QVERIFY(formIsIdle(*tab));
        tab->currentTest->stopTest();
    }

    void wiFiResultsCarryTheLinkSample()
    {
        // The machine is given a single interface. Its display name, WiFi, is what the records
        // below carry, while its device name, wlan9, is what the sampling uses to open the
        // wireless interface.
        InterfaceInventory::setInventoryForTesting([] {
            NetworkInterface wifi;
            wifi.BSDName = QStringLiteral("wlan9");
            wifi.IPAdress = QStringLiteral("192.168.1.20");
            wifi.displayName = QStringLiteral("WiFi");
            return std::vector<NetworkInterface> { wifi };
        });
        WlanInterface::setInterfaceFactoryForTesting(
            [](const QString& name) -> std::unique_ptr<WlanInterface> { return std::make_unique<FixedWlan>(name); });
        storeStartableForm();
        auto tab = loadedTab();
        QVERIFY(tab);
        // No interface is chosen when the form is loaded; the choice belongs to the start of a
        // run.
        QVERIFY(!tab->currentWiFiInterface());
        tab->runClient();
        // Chosen on the sampling thread; reports before that carry no sample.
        QTRY_VERIFY(tab->currentWiFiInterface());
        QCOMPARE(tab->currentWiFiInterface()->interfaceName(), QStringLiteral("wlan9"));

        const ResultRecordPtr overWiFi
            = interval(QStringLiteral("0.00"), QStringLiteral("1.00"), 50.0e6f, QStringLiteral("WiFi"));
        // The record is filled in place while it is being reported, so the checks below can read
        // the sample from the same pointer that was passed in.
        tab->currentTest->recordParsed(overWiFi);
        QCOMPARE(overWiFi->ssidField, std::optional<QString>(QStringLiteral("Office")));
        QCOMPARE(overWiFi->bssidField, std::optional<QString>(QStringLiteral("00:1B:2C:0D:0E:FF")));
        QCOMPARE(overWiFi->rssiField, std::optional<qint64>(-52));
        QCOMPARE(overWiFi->noiseField, std::optional<qint64>(-91));
        QCOMPARE(overWiFi->txRateField, std::optional<qint64>(866));
        QCOMPARE(overWiFi->securityModeField, std::optional<qint64>(4));
        QCOMPARE(overWiFi->phyModeField, std::optional<qint64>(5));
        // The helper pads each part to two digits and turns letters into capitals, so 0 becomes 00
        // and d becomes 0D. An address written the short way then equals the same one written in
        // full.
        QCOMPARE(ClientTab::normalizeMAC(QStringLiteral("0:1b:2c:d:e:ff")), QStringLiteral("00:1B:2C:0D:0E:FF"));
        QCOMPARE(ClientTab::normalizeSSID(std::nullopt), QString());

        // The Wi-Fi interface is still chosen at this point, yet this record must get no signal
        // strength: the decision follows the interface named in the record, not the sampling state
        // of the tab.
        const ResultRecordPtr wired
            = interval(QStringLiteral("1.00"), QStringLiteral("2.00"), 50.0e6f, QStringLiteral("Ethernet"));
        tab->currentTest->recordParsed(wired);
        QCOMPARE(wired->ssidField, std::optional<QString>(QString()));
        QVERIFY(!wired->rssiField);

        tab->runClient(); // stop
        // Puts back the empty inventory from initTestCase, so the tests after this one sample no
        // interface again.
        InterfaceInventory::setInventoryForTesting([] { return std::vector<NetworkInterface>(); });
        WlanInterface::setInterfaceFactoryForTesting({});
    }

    // The unit comes from the record's own format number, where 1 means Kbps and the other numbers
    // tested speak Mbps. 500000 is thus 500.00 kilobits with unit 1, and 2000000 is 2.00 megabits
    // with unit 2.
    void narrationCommandLine_data()
    {
        QTest::addColumn<float>("bitsPerSecond");
        QTest::addColumn<qint64>("unit");
        QTest::addColumn<QString>("spoken");
        // The unit is said in words: speech programs spell "Mbps" out letter by letter.
        QTest::addRow("Mbps") << 94371840.0f << qint64(0) << QStringLiteral("94.37 megabits per second");
        QTest::addRow("Kbps") << 500000.0f << qint64(1) << QStringLiteral("500.00 kilobits per second");
        QTest::addRow("any other unit speaks Mbps")
            << 2000000.0f << qint64(2) << QStringLiteral("2.00 megabits per second");
    }
    void narrationCommandLine()
    {
        QFETCH(float, bitsPerSecond);
        QFETCH(qint64, unit);
        QFETCH(QString, spoken);
        // The path contains a space on purpose. Without quotes a shell would split it into two
        // words and look for a program named /opt/speech.
        storeSettings({ { QStringLiteral("speechCommand"), QStringLiteral("/opt/speech tools/say") } });
        ResultRecord result;
        result.sentBandwidth = bitsPerSecond;
        result.bandwidthformat = unit;
        // Program and text are each wrapped in single quotes, so the whole sentence reaches the
        // program as one argument.
        QCOMPARE(SpokenResults::commandLine(result),
            QStringLiteral("'/opt/speech tools/say' '") + spoken + QLatin1Char('\''));
    }

    void speechCommandIsFoundOnPath_data()
    {
        // Programs in the first and the second folder of PATH; files in the first folder
        // that are not executable; the command expected, as "<folder>/<program>".
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("notExecutable");
        QTest::addColumn<QString>("expected");
        const QString say = QStringLiteral("say");
        const QString espeak = QStringLiteral("espeak-ng");
        const QString spdSay = QStringLiteral("spd-say");
        // The programs are listed from least to most preferred, so the result cannot come from the
        // order in which the files were created.
        QTest::addRow("say before espeak-ng and spd-say")
            << QStringList { spdSay, espeak, say } << QStringList() << QStringList() << QStringLiteral("first/say");
        QTest::addRow("espeak-ng before spd-say")
            << QStringList { spdSay, espeak } << QStringList() << QStringList() << QStringLiteral("first/espeak-ng");
        QTest::addRow("spd-say alone") << QStringList { spdSay } << QStringList() << QStringList()
                                       << QStringLiteral("first/spd-say");
        // The search goes by program first and by folder second: espeak-ng in the second folder
        // wins over spd-say in the first.
        QTest::addRow("preference outranks the order of PATH")
            << QStringList { spdSay } << QStringList { espeak } << QStringList() << QStringLiteral("second/espeak-ng");
        QTest::addRow("a file that cannot be run is passed over")
            << QStringList { spdSay } << QStringList() << QStringList { espeak } << QStringLiteral("first/spd-say");
        // With nothing to run, the answer is the bare name and not a path, even though files named
        // say and espeak-ng exist without permission to execute.
        QTest::addRow("none found: say") << QStringList() << QStringList() << QStringList { say, espeak }
                                         << QStringLiteral("say");
    }
    // No speech command is stored here, because init has removed that setting, so the search along
    // PATH decides.
    void speechCommandIsFoundOnPath()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, notExecutable);
        QFETCH(QString, expected);
        QTemporaryDir folders;
        QVERIFY(folders.isValid());
        const QDir root(folders.path());
        QVERIFY(root.mkdir(QStringLiteral("first")) && root.mkdir(QStringLiteral("second")));
        // Reports failure through its return value, because QVERIFY returns without a value and
        // would not compile in a lambda that returns bool. The permissions are set explicitly in
        // both cases, so they do not depend on the umask of the machine.
        const auto place = [&](const QString& folder, const QString& name, bool executable) {
            QFile file(root.filePath(folder + QLatin1Char('/') + name));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("#!/bin/sh\nexit 0\n");
            file.close();
            return file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  : QFile::ReadOwner | QFile::WriteOwner);
        };
        for (const QString& name : first)
            QVERIFY(place(QStringLiteral("first"), name, true));
        for (const QString& name : second)
            QVERIFY(place(QStringLiteral("second"), name, true));
        for (const QString& name : notExecutable)
            QVERIFY(place(QStringLiteral("first"), name, false));

        const QByteArray savedPath = qgetenv("PATH");
        // PATH is replaced and not extended, so speech programs installed on the machine cannot be
        // found. It is restored before the comparison, which may leave the function early.
        qputenv("PATH",
            QFile::encodeName(
                root.filePath(QStringLiteral("first")) + QLatin1Char(':') + root.filePath(QStringLiteral("second"))));
        const QString found = SpokenResults::speechCommand();
        qputenv("PATH", savedPath);
        // The bare fallback name is compared as it is, while the other expected values are
        // relative to the temporary root and are completed first.
        QCOMPARE(found, expected == QLatin1String("say") ? expected : root.filePath(expected));
    }

    // Typed is what the keyboard sends and kept is what the field then shows. Only the refused
    // character is lost, so 0.5 becomes 05 and not an empty field. The hint about choosing Kbps is
    // expected for the send rate alone.
    void refusedKeysAreTold_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("told");
        QTest::addRow("a fraction of a Mbps")
            << QStringLiteral("sendBandwidth") << QStringLiteral("0.5") << QStringLiteral("05")
            << QStringLiteral("Send Bandwidth (Mbps) takes a whole number: digits "
                              "only. For less than 1 Mbps, choose Kbps (0.5 Mbps is "
                              "500 Kbps).");
        QTest::addRow("a negative number of streams")
            << QStringLiteral("parallelStreams") << QStringLiteral("-4") << QStringLiteral("4")
            << QStringLiteral("Parallel Streams takes a whole number: digits only.");
        QTest::addRow("a negative duration")
            << QStringLiteral("testDuration") << QStringLiteral("-5") << QStringLiteral("5")
            << QStringLiteral("Test Duration (sec) takes a whole number: digits only.");
    }
    void refusedKeysAreTold()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, told);
        storeStartableForm();
        auto tab = loadedTab();
        QVERIFY(tab);
        // The fields are found by object name, which for these three is the same as the name of
        // their setting.
        auto* edit = tab->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        // The field may already hold a text from the settings, such as 10 for the duration, to
        // which the typed keys would be added.
        edit->clear();
        InfoMessages messages;
        QTest::keyClicks(edit, typed);
        // What stays is what runs; the refused key is told on the info line and in the
        // field's tooltip.
        QCOMPARE(edit->text(), kept);
        // Exactly one message is expected: the digits accepted after the refused key must neither
        // repeat the text nor clear it.
        QCOMPARE(messages.texts, QStringList { told });
        QCOMPARE(edit->toolTip(), told);
    }

    void resultsAreSpokenOnlyWithTheCheckBoxOn()
    {
        QTemporaryDir scratch;
        const QString said = scratch.filePath(QStringLiteral("said.txt"));
        const QString speaker = scratch.filePath(QStringLiteral("speak"));
        QFile script(speaker);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script appends its arguments to a file next to itself, found through its own path,
        // so the test can read what was spoken. Appending matters: a second speech would add a
        // line and not hide the first.
        script.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/said.txt\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A stored speech command is used in place of the search along PATH, so the test's own
        // script does the speaking.
        storeStartableForm({ { QStringLiteral("speechCommand"), speaker } });
        auto tab = loadedTab();
        QVERIFY(tab);
        tab->runClient();
        // This rate, 94.37 megabits, differs from the 50.00 of the summary, so the recorded text
        // tells which of the two was spoken.
        const ResultRecordPtr result = interval(QStringLiteral("0.00"), QStringLiteral("1.00"), 94371840.0f, QString());

        tab->currentTest->recordParsed(result); // check box off: silent
        tab->audioAlert->setChecked(true);
        const ResultRecordPtr summary = interval(QStringLiteral("0.00"), QStringLiteral("1.00"), 50.0e6f, QString());
        summary->summary = true;
        tab->currentTest->recordParsed(summary);
        // The finish brings the summary that was just spoken as the newest record: it is
        // not spoken a second time.
        tab->currentTest->runFinished(summary);
        const QByteArray spoken("50.00 megabits per second\n");
        // The speech runs in a separate process, so the file appears some time later; until then
        // its size counts as 0. The wait ends at the length of one sentence with its newline, 26
        // bytes.
        QTRY_COMPARE(QFile::exists(said) ? QFile(said).size() : 0, qint64(spoken.size()));
        QTest::qWait(1000); // a second speech would have come by now
        QFile heard(said);
        QVERIFY(heard.open(QIODevice::ReadOnly));
        QCOMPARE(heard.readAll(), spoken);
        tab->currentTest->stopTest();
    }

    // Counterpart of the test above: here the summary reaches the tab only with the finish, so it
    // has not been spoken before and has to be spoken now.
    void aFinishWithoutItsRecordSpeaksItsSummary()
    {
        QTemporaryDir scratch;
        const QString said = scratch.filePath(QStringLiteral("said.txt"));
        const QString speaker = scratch.filePath(QStringLiteral("speak"));
        QFile script(speaker);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/said.txt\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The check box is switched on through the settings this time, which also shows that a
        // stored 1 is read when the form is filled.
        storeStartableForm(
            { { QStringLiteral("speechCommand"), speaker }, { QStringLiteral("audioAlert"), QStringLiteral("1") } });
        auto tab = loadedTab();
        QVERIFY(tab);
        QVERIFY(tab->audioAlert->isChecked());
        tab->runClient();
        tab->currentTest->recordParsed(
            interval(QStringLiteral("0.00"), QStringLiteral("1.00"), 94371840.0f, QString()));
        // A finish whose summary never came as a record is spoken with it.
        const ResultRecordPtr summary = interval(QStringLiteral("0.00"), QStringLiteral("1.00"), 50.0e6f, QString());
        summary->summary = true;
        tab->currentTest->runFinished(summary);
        // The first part is made a QByteArray because two plain string literals cannot be joined
        // with a plus sign. The order within the sum does not matter, since only the total length
        // is used: 26 bytes for each sentence, 52 in all.
        const QByteArray spoken = QByteArray("94.37 megabits per second\n") + "50.00 megabits per second\n";
        QTRY_COMPARE(QFile::exists(said) ? QFile(said).size() : 0, qint64(spoken.size()));
        QFile heard(said);
        QVERIFY(heard.open(QIODevice::ReadOnly));
        // Each speech is a process of its own: the two may finish in either order.
        QList<QByteArray> lines = heard.readAll().split('\n');
        // Sorting removes the effect of the order in which the processes end. The text ends with a
        // newline, so the split leaves an empty last piece, which sorts to the front and is
        // therefore the first expected entry.
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines, (QList<QByteArray> { QByteArray(), "50.00 megabits per second", "94.37 megabits per second" }));
    }
};

// The widgets need a QApplication, which this main creates, so a platform that can show windows
// has to be available when the tests run.
QTEST_MAIN(tst_ClientTab)
#include "tst_ClientTab.moc"
