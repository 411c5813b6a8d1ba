// The test request on its own: the client form's checks in their order with their
// messages, the fallbacks they apply, the controller made from a valid request, and a
// real run against iperf3 on 127.0.0.1 whose start, intervals and end reach an observer
// with their Wi-Fi sample taken.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "FixedWlan.h"
#include "InterfaceInventory.h"
#include "Iperf3TestServer.h"
#include "SettingsStore.h"
#include "TestRequest.h"
#include "WlanInterface.h"

namespace {

// What each refusal says of a typed text: the field's caption, the text, what is wrong
// and what the field takes.
QString badAddress(const QString& typed, const QString& wrong, const QString& accepted)
{
    return QStringLiteral("Server Address \"%1\" %2; %3.").arg(typed, wrong, accepted);
}
// These endings are shared by several rows of refusals_data. They are written out here in full, so
// a changed wording in the messages has to be changed here too.
const QString fourNumbers = QStringLiteral("type four numbers from 0 to 255, such as 192.168.1.20");
const QString ipv6Example = QStringLiteral("type one such as fd00::1, with or without brackets");
const QString nameRules = QStringLiteral("type a host name of letters, digits, hyphens and dots, or an IP address");
const QString portElsewhere = QStringLiteral("type the port in Server Port and the address alone");
// One sentence serves for a port out of range, one too long to convert and one without digits, and
// it quotes the text as typed instead of the number read from it. An absent port has no text to
// quote and gets its own sentence in refusals_data.
QString badPort(const QString& typed)
{
    return QStringLiteral("Server Port \"%1\" is not a port; type a number from 1 to 65535.").arg(typed);
}
// The second text tells apart a number that converts but exceeds 86400 ("is too long") from one
// that does not fit 64 bits ("is too large a number").
QString badDuration(const QString& typed, const QString& wrong)
{
    return QStringLiteral("Test Duration \"%1\" %2; type at most 86400 seconds.").arg(typed, wrong);
}
const QString badInterval
    = QStringLiteral("Invalid stats interval. Stats interval should be less than or equal to Test Duration.");
// About 10 to the power 20, while the largest signed 64-bit number is 9223372036854775807, about
// 9.2 times 10 to the power 18. Converting it fails outright, which is a different case from a
// number that is read and then found above its limit.
const QString twentyDigits = QStringLiteral("99999999999999999999");

/// A form that passes every check, as the form stores it (texts).
QVariantMap startableForm()
{
    // The port and the duration differ from their fallbacks (5301 against 5201, 10 against 30), so
    // a test can tell a value that was kept from one that was replaced. The two empty texts are
    // valid entries, and "parallelStreams" is left out because a form without it is valid too.
    return { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("127.0.0.1") },
        { QStringLiteral("clientToServerPort"), QStringLiteral("5301") },
        { QStringLiteral("testDuration"), QStringLiteral("10") },
        { QStringLiteral("statsInterval"), QStringLiteral("1") },
        { QStringLiteral("transfer_Direction"), QStringLiteral("0") },
        { QStringLiteral("bandwidthformat"), QStringLiteral("0") }, { QStringLiteral("testType"), QStringLiteral("0") },
        { QStringLiteral("sendBandwidth"), QString() }, { QStringLiteral("graphMaxSpeed"), QStringLiteral("100") },
        { QStringLiteral("bufferLength"), QString() } };
}

// Puts the overrides over the startable form and hands the result to the request. An override of
// QVariant() stays in the map as an invalid value under its key; that is how a row says that a
// field is absent, as opposed to an empty text.
void fill(TestRequest& request, const QVariantMap& overrides)
{
    QVariantMap form = startableForm();
    // Inserting under a key that exists replaces its value, so setValue is called once for a key
    // and never first with the default. A key the form lacks, such as "parallelStreams", is added.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        form.insert(it.key(), it.value());
    for (auto it = form.cbegin(); it != form.cend(); ++it)
        request.setValue(it.key(), it.value());
}

using TestSupport::FixedWlan;

/// What an observer heard, in order, with the network name each record carried then.
class Recorder : public TestObserver {
public:
    // The events are flattened to texts, so that order, kind and network name can be compared in
    // one list.
    void testStarted(const TestController& test) override { events << QStringLiteral("start ") + test.testLabel; }
    void recordAdded(const TestController&, const ResultRecordPtr& result) override
    {
        // The name is copied into the text during the call. The record is shared and could be
        // filled in later, so looking at it after the run would not show that the sample was
        // already there when the observer was told.
        events << QStringLiteral("interval ") + result->ssidField.value_or(QStringLiteral("<none>"));
    }
    void testEnded(const TestController&, const TestEnd& end) override
    {
        // A summary without a network name and an end without a summary give different texts, so a
        // failed comparison shows which of the two happened. With outcome 0 and the name Office
        // the text is "end 0 Office".
        events << QStringLiteral("end %1 ").arg(int(end.outcome))
                + (end.summary ? end.summary->ssidField.value_or(QStringLiteral("<none>"))
                               : QStringLiteral("<no summary>"));
        // Without a summary this is -1, so the later check for more than 0 fails for a missing
        // summary as well as for one that counted no bytes.
        summaryBytes = end.summary ? end.summary->sentBytes : -1;
    }
    QStringList events;
    float summaryBytes = -1;
};

}

// Qt Test calls the private slots in the order of their declaration, initTestCase before and
// cleanupTestCase after the rest. A slot whose name ends in _data fills the table for the slot of
// the same name, which then runs once for each row. The tests make their own TestRequest, but the
// settings, the interface inventory and the Wi-Fi factory are shared by the whole process, which
// is why the run that changes them stands last.
class tst_TestRequest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private Q_SLOTS:
    void initTestCase()
    {
        // Without a valid directory filePath gives an empty path, and an empty XDG variable counts
        // as unset, which would lead to the user's own configuration. A failure in initTestCase
        // keeps the other tests from running.
        QVERIFY(home.isValid());
        // No "IPAddresss" setting: every local address resolves to "WiFi".
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        // The reset follows the two variables, so that whatever the store opens from here on is
        // looked up under the temporary directory.
        SettingsStore::shared()->resetForTesting();
        // LUMETRA_TOOL_PATH must expand to a plain string literal, since QStringLiteral accepts
        // nothing else. The path is therefore fixed when the test is compiled.
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    }
    // The overrides are taken back here and not at the end of the run that sets them, because a
    // failed QVERIFY returns from its slot at once and would skip anything written there.
    void cleanupTestCase()
    {
        InterfaceInventory::setInventoryForTesting({});
        WlanInterface::setInterfaceFactoryForTesting({});
    }

    // A row changes one or two fields of a form that is otherwise valid, so the refusal it expects
    // can only come from what the row changed. The columns are the changed fields, the exact
    // message and the check that must have refused.
    void refusals_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<QString>("message");
        // The enum value travels as an int, which Qt Test can store, compare and print without
        // knowing the enum.
        QTest::addColumn<int>("check");
        const QString address = QStringLiteral("clientToServerIpAddress");
        const int addressCheck = int(TestRequest::Check::address);
        // Each kind of text that is no address says what is wrong with it.
        const std::pair<QString, QString> addresses[][2] = {
            { { QStringLiteral("part above 255"), QStringLiteral("192.168.1.300") },
                { QStringLiteral("has 300, above 255"), fourNumbers } },
            { { QStringLiteral("part of 20 digits"), QStringLiteral("1.99999999999999999999.1.1") },
                { QStringLiteral("has 99999999999999999999, above 255"), fourNumbers } },
            { { QStringLiteral("five parts"), QStringLiteral("1.2.3.4.5") },
                { QStringLiteral("has 5 parts, not 4"), fourNumbers } },
            { { QStringLiteral("trailing dot"), QStringLiteral("1.2.3.4.") },
                { QStringLiteral("has an empty part"), fourNumbers } },
            // inet_aton's short forms, which iperf3 reads as inet_aton does.
            { { QStringLiteral("two parts"), QStringLiteral("10.1") },
                { QStringLiteral("has only 2 parts, which iperf3 would read as 10.0.0.1"),
                    QStringLiteral("type all four numbers, such as 192.168.1.20") } },
            { { QStringLiteral("three parts: the last fills two bytes"), QStringLiteral("192.168.1") },
                { QStringLiteral("has only 3 parts, which iperf3 would read as 192.168.0.1"),
                    QStringLiteral("type all four numbers, such as 192.168.1.20") } },
            { { QStringLiteral("one number"), QStringLiteral("123") },
                { QStringLiteral("is one number, which iperf3 would read as 0.0.0.123"),
                    QStringLiteral("type all four numbers, such as 192.168.1.20") } },
            { { QStringLiteral("leading zeros: octal"), QStringLiteral("192.168.001.010") },
                { QStringLiteral("has a number with a leading 0, which iperf3 would read as octal (192.168.1.8)"),
                    QStringLiteral("type the numbers without leading zeros, such as 192.168.1.20") } },
            { { QStringLiteral("leading zero that is no octal number"), QStringLiteral("10.0.0.08") },
                { QStringLiteral("has a number with a leading 0, which iperf3 would read as octal"),
                    QStringLiteral("type the numbers without leading zeros, such as 192.168.1.20") } },
            { { QStringLiteral("hexadecimal"), QStringLiteral("0x7f.1") },
                { QStringLiteral("is a hexadecimal form, which iperf3 would read as 127.0.0.1"),
                    QStringLiteral("type four decimal numbers from 0 to 255, such as 192.168.1.20") } },
            { { QStringLiteral("IPv4 with a port"), QStringLiteral("192.168.1.20:5201") },
                { QStringLiteral("ends in a port, \":5201\""), portElsewhere } },
            { { QStringLiteral("IPv4 with an interface"), QStringLiteral("192.168.1.20%eth0") },
                { QStringLiteral("has an interface after \"%\", which only an IPv6 address takes"), fourNumbers } },
            { { QStringLiteral("IPv6 with a port"), QStringLiteral("[::1]:5201") },
                { QStringLiteral("ends in a port, \":5201\""), portElsewhere } },
            { { QStringLiteral("IPv6 without its closing bracket"), QStringLiteral("[::1") },
                { QStringLiteral("has \"[\" without \"]\""), ipv6Example } },
            { { QStringLiteral("IPv6 without its opening bracket"), QStringLiteral("::1]") },
                { QStringLiteral("has \"]\" without \"[\""), ipv6Example } },
            { { QStringLiteral("IPv6 with text after the bracket"), QStringLiteral("[::1]x") },
                { QStringLiteral("has \"x\" after \"]\""), ipv6Example } },
            { { QStringLiteral("IPv6 with a letter beyond f"), QStringLiteral("fd00::g1") },
                { QStringLiteral("holds \"g\", which an IPv6 address cannot hold"), ipv6Example } },
            { { QStringLiteral("IPv6 with two \"::\""), QStringLiteral("fd00::1::2") },
                { QStringLiteral("is not an IPv6 address"), ipv6Example } },
            { { QStringLiteral("IPv6 group of five digits"), QStringLiteral("fd00::12345") },
                { QStringLiteral("is not an IPv6 address"), ipv6Example } },
            { { QStringLiteral("link-local without its interface"), QStringLiteral("fe80::1") },
                { QStringLiteral("is a link-local address, which needs the interface it is reached through"),
                    QStringLiteral("add it after a %, such as fe80::1%eth0") } },
            { { QStringLiteral("link-local in brackets without its interface"), QStringLiteral("[fe80::1:2]") },
                { QStringLiteral("is a link-local address, which needs the interface it is reached through"),
                    QStringLiteral("add it after a %, such as fe80::1:2%eth0") } },
            { { QStringLiteral("link-local with nothing after %"), QStringLiteral("fe80::1%") },
                { QStringLiteral("has no interface after \"%\""),
                    QStringLiteral("type the interface it is reached through after the %, such as fe80::1%eth0") } },
            { { QStringLiteral("link-local with an interface this computer lacks"),
                  QStringLiteral("fe80::1%lumetra-none0") },
                { QStringLiteral("names the interface \"lumetra-none0\", which this computer does not have"),
                    QStringLiteral("type one of its interfaces after the %") } },
            { { QStringLiteral("host name with an underscore"), QStringLiteral("iperf_server") },
                { QStringLiteral("holds \"_\", which a host name cannot hold"), nameRules } },
            { { QStringLiteral("host name with a letter beyond ASCII"), QStringLiteral("b\u00FCro.example") },
                { QStringLiteral("holds \"\u00FC\", which a host name cannot hold"), nameRules } },
            { { QStringLiteral("host name with two dots in a row"), QStringLiteral("server..example") },
                { QStringLiteral("has an empty part between dots"), nameRules } },
            { { QStringLiteral("host name beginning with a dot"), QStringLiteral(".example") },
                { QStringLiteral("has an empty part between dots"), nameRules } },
            // iperf3 would take it for an option.
            { { QStringLiteral("host name beginning with a hyphen"), QStringLiteral("-server") },
                { QStringLiteral("has a part that begins or ends with \"-\""), nameRules } },
            { { QStringLiteral("part ending with a hyphen"), QStringLiteral("server-.example") },
                { QStringLiteral("has a part that begins or ends with \"-\""), nameRules } },
            { { QStringLiteral("part of 64 characters"), QString(64, u'a') + QStringLiteral(".example") },
                { QStringLiteral("has a part of 64 characters, more than the 63 of a part of a host name"),
                    nameRules } },
            { { QStringLiteral("name of 254 characters"),
                  QString(63, u'a') + u'.' + QString(63, u'b') + u'.' + QString(63, u'c') + u'.' + QString(62, u'd') },
                { QStringLiteral("is 254 characters long, more than the 253 of a host name"), nameRules } },
            // The quotes show what is not to be seen in the field.
            { { QStringLiteral("address after a blank"), QStringLiteral(" 127.0.0.1") },
                { QStringLiteral("holds a blank"), QStringLiteral("type the address without blanks") } },
            { { QStringLiteral("name and a line end"), QStringLiteral("localhost\n") },
                { QStringLiteral("holds a blank"), QStringLiteral("type the address without blanks") } },
        };
        // In an entry the first pair is the row's name and the typed text, the second what is
        // wrong and what the field takes. The name goes through "%s" because addRow expects a
        // printf format, and some of these names contain a percent sign themselves.
        for (const auto& [row, says] : addresses)
            QTest::addRow("%s", qPrintable(row.first))
                << QVariantMap { { address, row.second } } << badAddress(row.second, says.first, says.second)
                << addressCheck;
        const QString noAddress = QStringLiteral(
            "Server Address is empty; type an IPv4 or IPv6 address or a host name, such as 192.168.1.20.");
        QTest::addRow("empty address") << QVariantMap { { address, QString() } } << noAddress << addressCheck;
        QTest::addRow("blanks only") << QVariantMap { { address, QStringLiteral("  ") } } << noAddress << addressCheck;
        // QVariant() is an invalid value, whereas QVariant made from QString() is a valid, empty
        // text. The two are told apart in the message: "is not set" here, "is empty" above.
        QTest::addRow("absent address") << QVariantMap { { address, QVariant() } }
                                        << QStringLiteral("Server Address is not set; type an IPv4 or IPv6 address or "
                                                          "a host name, such as 192.168.1.20.")
                                        << addressCheck;
        // The address is checked first: a bad port beside it is not what is said.
        QTest::addRow("bad address and bad port")
            << QVariantMap { { address, QStringLiteral("host_1") },
                   { QStringLiteral("clientToServerPort"), QStringLiteral("0") } }
            << badAddress(
                   QStringLiteral("host_1"), QStringLiteral("holds \"_\", which a host name cannot hold"), nameRules)
            << addressCheck;
        // 0 and 65536 lie directly outside the range from 1 to 65535, so a bound that is off by
        // one shows up here. The ports 1 and 65535 themselves are accepted in
        // validRequestsApplyTheFallbacks.
        const int port = int(TestRequest::Check::port);
        QTest::addRow("port 0") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("0") } }
                                << badPort(QStringLiteral("0")) << port;
        QTest::addRow("port 65536") << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("65536") } }
                                    << badPort(QStringLiteral("65536")) << port;
        QTest::addRow("port of 20 digits")
            << QVariantMap { { QStringLiteral("clientToServerPort"), twentyDigits } } << badPort(twentyDigits) << port;
        // The message must quote "http" and not the 0 it is read as, or users would be told of a
        // number they never typed.
        QTest::addRow("port text without digits reads 0")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("http") } }
            << badPort(QStringLiteral("http")) << port;
        // A value may arrive as a number instead of a text. It is checked against the same range,
        // and the message shows its decimal form.
        QTest::addRow("port as an integer, not a text")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QVariant(70000) } }
            << badPort(QStringLiteral("70000")) << port;
        // Only an empty port falls back to 5201; an absent one reads 0.
        QTest::addRow("absent port") << QVariantMap { { QStringLiteral("clientToServerPort"), QVariant() } }
                                     << QStringLiteral("Server Port is not set; type a number from 1 to 65535.")
                                     << port;
        // A duration is refused only for being too large. 0, an empty text and ordinary negative
        // numbers become 30 s instead, as validRequestsApplyTheFallbacks shows.
        const int duration = int(TestRequest::Check::duration);
        QTest::addRow("duration 86401") << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("86401") } }
                                        << badDuration(QStringLiteral("86401"), QStringLiteral("is too long"))
                                        << duration;
        QTest::addRow("duration of 20 digits")
            << QVariantMap { { QStringLiteral("testDuration"), twentyDigits } }
            << badDuration(twentyDigits, QStringLiteral("is too large a number")) << duration;
        // -4 falls back to 30 s, but a number below the 64-bit range cannot be converted, and
        // reading the failure as 0 would quietly start a run of 30 s. The sum is wrapped in
        // QString because operator+ may yield a string builder, which a QVariant does not take.
        QTest::addRow("duration of 20 digits below zero is not taken as 0")
            << QVariantMap { { QStringLiteral("testDuration"), QString(QStringLiteral("-") + twentyDigits) } }
            << badDuration(QStringLiteral("-") + twentyDigits, QStringLiteral("is too large a number")) << duration;
        const int interval = int(TestRequest::Check::statsInterval);
        QTest::addRow("interval above duration")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("5") },
                   { QStringLiteral("statsInterval"), QStringLiteral("6") } }
            << badInterval << interval;
        // The duration's fallback comes before the comparison: 0 becomes 30, and 31 is above 30.
        // An interval of 30 fits in the same situation, which is the row with the negative
        // duration in validRequestsApplyTheFallbacks_data.
        QTest::addRow("duration 0 becomes 30, interval 31 is above it")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("0") },
                   { QStringLiteral("statsInterval"), QStringLiteral("31") } }
            << badInterval << interval;
        // 0 and 129 are the direct neighbours of the range from 1 to 128. The unconvertible number
        // and the word get the same sentence as these two, unlike the duration, which has a
        // message of its own for a number too large to read.
        const int streams = int(TestRequest::Check::streams);
        for (const QString& count :
            { QStringLiteral("0"), QStringLiteral("129"), twentyDigits, QStringLiteral("four") })
            QTest::addRow("%s parallel streams", qPrintable(count))
                << QVariantMap { { QStringLiteral("parallelStreams"), count } }
                << QStringLiteral("Parallel Streams \"%1\" is not a number of streams; type a number from 1 to 128.")
                       .arg(count)
                << streams;
        // One check covers three fields, so the caption in the message is what tells them apart.
        const int tooLarge = int(TestRequest::Check::numberTooLarge);
        // The limit named, 9223372036854775807, is the largest signed 64-bit number: a bandwidth
        // is bounded here by what can be stored.
        QTest::addRow("send bandwidth of 20 digits")
            << QVariantMap { { QStringLiteral("sendBandwidth"), twentyDigits } }
            << QStringLiteral("Send Bandwidth (Mbps) \"%1\" is too large a number; type at most 9223372036854775807.")
                   .arg(twentyDigits)
            << tooLarge;
        // The captions name the unit the form has chosen.
        QTest::addRow("send bandwidth of 20 digits in Kbps")
            << QVariantMap { { QStringLiteral("sendBandwidth"), twentyDigits },
                   { QStringLiteral("bandwidthformat"), QStringLiteral("1") } }
            << QStringLiteral("Send Bandwidth (Kbps) \"%1\" is too large a number; type at most 9223372036854775807.")
                   .arg(twentyDigits)
            << tooLarge;
        QTest::addRow("graph max speed of 20 digits")
            << QVariantMap { { QStringLiteral("graphMaxSpeed"), twentyDigits } }
            << QStringLiteral("Graph Max Speed (Mbps) \"%1\" is too large a number; type at most 1000000000.")
                   .arg(twentyDigits)
            << tooLarge;
        // 99999999999 fits 64 bits without trouble and is refused for exceeding 1000000000. The
        // wording is therefore "is too high", while the 20 digits above are "too large a number";
        // both belong to the same check.
        QTest::addRow("graph max speed beyond what the axis can label")
            << QVariantMap { { QStringLiteral("graphMaxSpeed"), QStringLiteral("99999999999") } }
            << QStringLiteral("Graph Max Speed (Mbps) \"99999999999\" is too high; type at most 1000000000.")
            << tooLarge;
        // validate refuses a buffer length here because it cannot be read as a number. One that
        // can be read but exceeds the limit, such as 1025, passes validate and is refused by
        // createTest; see bufferLengthIsRefusedOnceTheControllerExists.
        QTest::addRow("buffer length of 20 digits")
            << QVariantMap { { QStringLiteral("bufferLength"), twentyDigits } }
            << QStringLiteral("Buffer Length (KB) \"%1\" is too large a number; type at most 1024 for TCP.")
                   .arg(twentyDigits)
            << tooLarge;
        // The test type decides which limit the message names: 8 for type 1 here, 1024 for type 0
        // in the row above.
        QTest::addRow("UDP buffer length of 20 digits")
            << QVariantMap { { QStringLiteral("bufferLength"), twentyDigits },
                   { QStringLiteral("testType"), QStringLiteral("1") } }
            << QStringLiteral("Buffer Length (KB) \"%1\" is too large a number; type at most 8 for UDP.")
                   .arg(twentyDigits)
            << tooLarge;
    }
    void refusals()
    {
        QFETCH(QVariantMap, form);
        QFETCH(QString, message);
        QFETCH(int, check);
        TestRequest request;
        fill(request, form);
        // validate returns nothing when the form is acceptable and the first refusal otherwise, so
        // an empty result here means that a bad form got through.
        const std::optional<TestRequest::Refusal> refusal = request.validate();
        // This has to come before the comparisons: it leaves the slot when there is no refusal,
        // and reading through an empty optional is undefined.
        QVERIFY(refusal);
        QCOMPARE(refusal->message, message);
        QCOMPARE(int(refusal->check), check);
    }

    // What is accepted goes to iperf3 as it takes it: without brackets, a link-local
    // address with its interface; a host name waits for its address.
    void acceptedAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address"); // the test's address, as the list and the history keep it
        QTest::addColumn<QString>("connectsTo"); // what iperf3 is given; empty: the name, once resolved
        // For these rows the text typed, the address kept and the address given to iperf3 are
        // identical. That also means nothing is normalised: FD00::A keeps its capitals and
        // fd00:0:0:0:0:0:0:1 is not shortened.
        const auto same
            = [](const char* row, const QString& typed) { QTest::addRow("%s", row) << typed << typed << typed; };
        same("IPv4", QStringLiteral("192.168.1.20"));
        same("IPv4 lowest", QStringLiteral("0.0.0.0"));
        same("IPv4 highest", QStringLiteral("255.255.255.255"));
        same("IPv6 loopback", QStringLiteral("::1"));
        same("IPv6 in capitals", QStringLiteral("FD00::A"));
        same("IPv6 in full", QStringLiteral("fd00:0:0:0:0:0:0:1"));
        same("IPv4 mapped into IPv6", QStringLiteral("::ffff:127.0.0.1"));
        // On Linux the loopback interface is called lo and has index 1, so both this row and the
        // next name an interface that exists. A name the computer lacks is refused, as the row
        // with lumetra-none0 shows.
        same("link-local with its interface", QStringLiteral("fe80::1%lo"));
        same("link-local with the loopback's index", QStringLiteral("fe80::1%1"));
        same("an interface beside a global address", QStringLiteral("fd00::1%lo"));
        // The brackets are dropped from the address that is kept as well as from the one iperf3
        // gets.
        QTest::addRow("IPv6 in brackets") << QStringLiteral("[::1]") << QStringLiteral("::1") << QStringLiteral("::1");
        QTest::addRow("link-local in brackets")
            << QStringLiteral("[fe80::1%lo]") << QStringLiteral("fe80::1%lo") << QStringLiteral("fe80::1%lo");
        // A name leaves the third column empty, because before the lookup there is no address to
        // connect to.
        const auto name
            = [](const char* row, const QString& typed) { QTest::addRow("%s", row) << typed << typed << QString(); };
        name("host name", QStringLiteral("localhost"));
        // A dot at the end is accepted after a name and stays in the address, while "1.2.3.4." is
        // refused: there the dot leaves an empty part where a number is expected.
        name("fully qualified, with the root's dot", QStringLiteral("iperf.example.com."));
        name("label beginning with a digit", QStringLiteral("3com.example"));
        name("hyphen inside a label", QStringLiteral("lab-server-2"));
        // One letter at the end is enough to make this a name instead of a bad IPv4 address.
        // 0x7f.1 holds a letter too, but it is a form inet_aton reads as a number and is refused.
        name("address with a letter: a name", QStringLiteral("10.0.0.1a"));
        // The longest part allowed; the row with 64 characters in refusals_data is the first one
        // beyond.
        name("part of 63 characters", QString(63, u'a') + QStringLiteral(".example"));
        // 63 + 63 + 63 + 61 letters and three dots make 253. The refused name ends in 62 letters
        // and so has 254.
        name("name of 253 characters",
            QString(63, u'a') + u'.' + QString(63, u'b') + u'.' + QString(63, u'c') + u'.' + QString(61, u'd'));
    }
    void acceptedAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        QFETCH(QString, connectsTo);
        TestRequest request;
        fill(request, { { QStringLiteral("clientToServerIpAddress"), typed } });
        const std::optional<TestRequest::Refusal> refusal = request.validate();
        // The message is guarded by its own test because the second argument may be evaluated even
        // when the check passes, and then there is no refusal to read.
        QVERIFY2(!refusal, qPrintable(refusal ? refusal->message : QString()));
        // The controller is made before resolveAddress is called on purpose: an address in numbers
        // must already be in serverIP, and for a name serverIP must still be empty.
        const TestControllerPtr test = request.createTest().test;
        QCOMPARE(test->parameters.address, address);
        QCOMPARE(test->serverIP, connectsTo);
        // An address is taken at once, before resolveAddress returns; no name is looked up.
        if (!connectsTo.isEmpty()) {
            bool resolved = false;
            // A QVERIFY inside the lambda leaves the lambda only, not the test. It then skips the
            // assignment, and the check of the flag after the call reports the failure.
            request.resolveAddress([&resolved](const std::optional<TestRequest::Refusal>& refusal) {
                QVERIFY(!refusal);
                resolved = true;
            });
            QVERIFY(resolved);
            // An address in numbers must not leave a lookup pending, or the request would appear
            // busy after it has answered.
            QVERIFY(!request.isResolving());
            QCOMPARE(request.createTest().test->serverIP, connectsTo);
        }
    }

    void hostNameIsResolvedWithoutWaiting()
    {
        // Only a name the hosts file answers: no query may leave the machine.
        const QStringList addresses = TestSupport::hostsFileAddresses(QStringLiteral("localhost"));
        if (addresses.isEmpty())
            QSKIP("/etc/hosts does not name localhost; a lookup would ask a name server");
        TestRequest request;
        fill(request, { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("localhost") } });
        QVERIFY(!request.validate());
        // The counter is shared by the callbacks of the whole test, including the ones that must
        // never run. It must stay at 1 to the end.
        int answers = 0;
        std::optional<TestRequest::Refusal> refusal;
        request.resolveAddress([&](const std::optional<TestRequest::Refusal>& given) {
            ++answers;
            refusal = given;
        });
        // The answer comes through the event loop, never before resolveAddress returns.
        QCOMPARE(answers, 0);
        // Between the call and its answer the request reports that it is resolving; once the
        // callback has run, it no longer does.
        QVERIFY(request.isResolving());
        // QTRY_COMPARE keeps the event loop turning while it waits. The answer is delivered
        // through that loop, so a plain comparison would never see it.
        QTRY_COMPARE(answers, 1);
        QVERIFY(!refusal);
        QVERIFY(!request.isResolving());
        // The controller is made after the answer, because that is when the request knows the
        // address. The name stays in parameters.address and the address found goes into serverIP.
        const TestControllerPtr test = request.createTest().test;
        QCOMPARE(test->parameters.address, QStringLiteral("localhost"));
        QVERIFY2(addresses.contains(test->serverIP), qPrintable(test->serverIP));
        QCOMPARE(test->serverText(), QStringLiteral("localhost (%1)").arg(test->serverIP));

        // A lookup dropped, by a new validation or by its own cancel, never answers.
        request.resolveAddress([&](const std::optional<TestRequest::Refusal>&) { ++answers; });
        // This drops the first lookup. The next line starts a second one, which the call of
        // validate then drops; so a form that is checked again cannot be answered for its earlier
        // content.
        request.cancelResolution();
        request.resolveAddress([&](const std::optional<TestRequest::Refusal>&) { ++answers; });
        QVERIFY(!request.validate());
        {
            // The third way to drop a lookup: the request is destroyed at the end of this block
            // while its lookup is pending. The callback refers to the counter outside the block,
            // so a late call would be counted and noticed.
            TestRequest gone;
            fill(gone, { { QStringLiteral("clientToServerIpAddress"), QStringLiteral("localhost") } });
            QVERIFY(!gone.validate());
            gone.resolveAddress([&](const std::optional<TestRequest::Refusal>&) { ++answers; });
        }
        // That something does not happen cannot be polled for, so the event loop runs for a fixed
        // 300 ms in which a stray answer would arrive. The count must still be the 1 from the
        // first lookup.
        QTest::qWait(300);
        QCOMPARE(answers, 1);
    }

    // 9 and 1025 are one above the limits of 8 KB and 1024 KB. The last row uses type 2 to show
    // that the UDP limit applies to a type that is neither 0 nor 1.
    void bufferLengthIsRefusedOnceTheControllerExists_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QString>("message");
        QTest::addRow("UDP 9 KB") << QStringLiteral("1") << QStringLiteral("9")
                                  << QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB");
        QTest::addRow("TCP 1025 KB") << QStringLiteral("0") << QStringLiteral("1025")
                                     << QStringLiteral("In TCP test Type, Maximum Buffer length is 1024 KB");
        QTest::addRow("any type but 0 is UDP") << QStringLiteral("2") << QStringLiteral("9")
                                               << QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB");
    }
    void bufferLengthIsRefusedOnceTheControllerExists()
    {
        QFETCH(QString, type);
        QFETCH(QString, buffer);
        QFETCH(QString, message);
        TestRequest request;
        fill(request, { { QStringLiteral("testType"), type }, { QStringLiteral("bufferLength"), buffer } });
        QVERIFY(!request.validate());
        // createTest can return a controller and a refusal together. A caller must look at the
        // refusal before starting, since a controller being there does not mean that the run is
        // allowed.
        const TestRequest::Creation creation = request.createTest();
        QVERIFY(creation.test);
        QVERIFY(creation.refusal);
        QCOMPARE(creation.refusal->check, TestRequest::Check::bufferLength);
        QCOMPARE(creation.refusal->message, message);
    }

    // The rows give the values expected after validation. The last column names the fallbacks that
    // must be reported; a letter missing from it means that the flag must be false.
    void validRequestsApplyTheFallbacks_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("bufferLength");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("fallbacks"); // p: port, d: duration, i: interval
        // The form leaves the buffer length empty, and 128 KB is used for TCP. That choice has no
        // letter, because the reported fallbacks compared here are the port, the duration and the
        // interval.
        QTest::addRow("nothing to fall back on") << QVariantMap {} << qint64(5301) << qint64(10) << qint64(1)
                                                 << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("empty port: 5201")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QString() } } << qint64(5201) << qint64(10)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QStringLiteral("p");
        // The row tests the upper bound; the next one sends the lower bound, 1, as an integer.
        QTest::addRow("ports 1 and 65535 are the bounds")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QStringLiteral("65535") } } << qint64(65535)
            << qint64(10) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("port as an integer, not a text")
            << QVariantMap { { QStringLiteral("clientToServerPort"), QVariant(1) } } << qint64(1) << qint64(10)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("duration 0: 30 s")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("0") } } << qint64(5301) << qint64(30)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QStringLiteral("d");
        QTest::addRow("empty duration: 30 s")
            << QVariantMap { { QStringLiteral("testDuration"), QString() } } << qint64(5301) << qint64(30) << qint64(1)
            << qint64(128) << QStringLiteral("TCP Test") << QStringLiteral("d");
        // -4 becomes 30, and the interval of 30 is compared with that 30, not with -4. It is
        // therefore kept, and just the duration is reported as replaced.
        QTest::addRow("negative duration: 30 s, interval 30 fits")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("-4") },
                   { QStringLiteral("statsInterval"), QStringLiteral("30") } }
            << qint64(5301) << qint64(30) << qint64(30) << qint64(128) << QStringLiteral("TCP Test")
            << QStringLiteral("d");
        QTest::addRow("duration 86400, the longest")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("86400") } } << qint64(5301)
            << qint64(86400) << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("interval equal to the duration")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("5") },
                   { QStringLiteral("statsInterval"), QStringLiteral("5") } }
            << qint64(5301) << qint64(5) << qint64(5) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("interval 0: 1 s") << QVariantMap { { QStringLiteral("statsInterval"), QStringLiteral("0") } }
                                         << qint64(5301) << qint64(10) << qint64(1) << qint64(128)
                                         << QStringLiteral("TCP Test") << QStringLiteral("i");
        // Two rules meet here. 61 does not exceed the duration of 100, so it is not refused, but
        // it lies beyond 60 and is replaced by 1. With 31 against a duration of 30 the form is
        // refused instead.
        QTest::addRow("interval 61, beyond the menu, below the duration: 1 s")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("100") },
                   { QStringLiteral("statsInterval"), QStringLiteral("61") } }
            << qint64(5301) << qint64(100) << qint64(1) << qint64(128) << QStringLiteral("TCP Test")
            << QStringLiteral("i");
        QTest::addRow("interval 60, the menu's last")
            << QVariantMap { { QStringLiteral("testDuration"), QStringLiteral("60") },
                   { QStringLiteral("statsInterval"), QStringLiteral("60") } }
            << qint64(5301) << qint64(60) << qint64(60) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("every fallback at once") << QVariantMap { { QStringLiteral("clientToServerPort"), QString() },
            { QStringLiteral("testDuration"), QString() }, { QStringLiteral("statsInterval"), QString() } }
                                                << qint64(5201) << qint64(30) << qint64(1) << qint64(128)
                                                << QStringLiteral("TCP Test") << QStringLiteral("pdi");
        QTest::addRow("TCP 1024 KB") << QVariantMap { { QStringLiteral("bufferLength"), QStringLiteral("1024") } }
                                     << qint64(5301) << qint64(10) << qint64(1) << qint64(1024)
                                     << QStringLiteral("TCP Test") << QString();
        // 0 is handled like an empty buffer length. For UDP the default is 8 KB, which is also the
        // UDP limit, and -3 ends there too.
        QTest::addRow("TCP buffer 0: 128 KB")
            << QVariantMap { { QStringLiteral("bufferLength"), QStringLiteral("0") } } << qint64(5301) << qint64(10)
            << qint64(1) << qint64(128) << QStringLiteral("TCP Test") << QString();
        QTest::addRow("UDP, empty buffer: 8 KB")
            << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") } } << qint64(5301) << qint64(10)
            << qint64(1) << qint64(8) << QStringLiteral("UDP Test") << QString();
        QTest::addRow("UDP 8 KB") << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") },
            { QStringLiteral("bufferLength"), QStringLiteral("8") } }
                                  << qint64(5301) << qint64(10) << qint64(1) << qint64(8) << QStringLiteral("UDP Test")
                                  << QString();
        QTest::addRow("UDP negative buffer: 8 KB")
            << QVariantMap { { QStringLiteral("testType"), QStringLiteral("1") },
                   { QStringLiteral("bufferLength"), QStringLiteral("-3") } }
            << qint64(5301) << qint64(10) << qint64(1) << qint64(8) << QStringLiteral("UDP Test") << QString();
    }
    void validRequestsApplyTheFallbacks()
    {
        QFETCH(QVariantMap, form);
        QFETCH(qint64, port);
        QFETCH(qint64, duration);
        QFETCH(qint64, interval);
        QFETCH(qint64, bufferLength);
        QFETCH(QString, label);
        QFETCH(QString, fallbacks);
        TestRequest request;
        fill(request, form);
        const std::optional<TestRequest::Refusal> refusal = request.validate();
        QVERIFY2(!refusal, qPrintable(refusal ? refusal->message : QString()));
        const TestRequest::Fallbacks& applied = request.appliedFallbacks();
        // The flags are compared in both directions, so a fallback reported without having been
        // applied fails just as one that goes unreported.
        QCOMPARE(applied.port, fallbacks.contains(QLatin1Char('p')));
        QCOMPARE(applied.duration, fallbacks.contains(QLatin1Char('d')));
        QCOMPARE(applied.statsInterval, fallbacks.contains(QLatin1Char('i')));
        // The values now hold what the fallbacks chose, for the form to store.
        QCOMPARE(request.integerValue(QStringLiteral("clientToServerPort")), port);
        // Validation writes into the request itself: after an empty duration, integerValue gives
        // 30 here. The interval and the buffer length are compared further down, on the
        // controller.
        QCOMPARE(request.integerValue(QStringLiteral("testDuration")), duration);

        const TestRequest::Creation creation = request.createTest();
        QVERIFY(!creation.refusal);
        // The reference points into the controller held by creation, which is kept as a local so
        // that it outlives the comparisons.
        const TestController& test = *creation.test;
        QCOMPARE(test.parameters.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(test.parameters.port, port);
        QCOMPARE(test.parameters.duration, duration);
        QCOMPARE(test.parameters.statsInterval, interval);
        QCOMPARE(test.parameters.bufferLength, bufferLength);
        QCOMPARE(test.testLabel, label);
        QCOMPARE(test.graphMaxSpeed, qint64(100));
        // createTest only prepares the controller; running it takes a separate call of start.
        QVERIFY(!test.isRunning());
    }

    void parametersReachTheController()
    {
        TestRequest request;
        // The four values differ from those in startableForm, so a parameter that was not passed
        // on would keep its default and fail its comparison. A transfer direction of 1 must arrive
        // as reverse 1.
        fill(request,
            { { QStringLiteral("transfer_Direction"), QStringLiteral("1") },
                { QStringLiteral("bandwidthformat"), QStringLiteral("1") },
                { QStringLiteral("testType"), QStringLiteral("1") },
                { QStringLiteral("sendBandwidth"), QStringLiteral("500") } });
        QVERIFY(!request.validate());
        const TestControllerPtr test = request.createTest().test;
        QCOMPARE(test->parameters.reverse, qint64(1));
        QCOMPARE(test->parameters.bandwidthFormat, qint64(1));
        QCOMPARE(test->parameters.testType, qint64(1));
        QCOMPARE(test->parameters.sendBandwidth, qint64(500));
    }

    // The form's direction 2 is both ways; the streams are 1 unless given.
    void loadReachesTheController_data()
    {
        // Both inputs are QVariant columns because the type matters: the same setting may come as
        // a text from the form or as a stored number, and an invalid value stands for an absent
        // one.
        QTest::addColumn<QVariant>("direction");
        QTest::addColumn<QVariant>("streams"); // invalid: absent
        QTest::addColumn<qint64>("reverse");
        QTest::addColumn<bool>("bothWays");
        QTest::addColumn<qint64>("expectedStreams");
        QTest::addRow("one way, streams absent")
            << QVariant(QStringLiteral("0")) << QVariant() << qint64(0) << false << qint64(1);
        // Empty and absent streams both give 1. A port is stricter: empty falls back, absent is
        // refused.
        QTest::addRow("streams left empty")
            << QVariant(QStringLiteral("1")) << QVariant(QString()) << qint64(1) << false << qint64(1);
        // Direction 2 is split in two: reverse stays 0 and bothWays is set. Passing the 2 on in
        // reverse would be wrong, as the expected columns show. 128 is the highest number of
        // streams accepted.
        QTest::addRow("both ways on the most streams")
            << QVariant(QStringLiteral("2")) << QVariant(QStringLiteral("128")) << qint64(0) << true << qint64(128);
        QTest::addRow("both ways as a stored number, 4 streams")
            << QVariant(2) << QVariant(4) << qint64(0) << true << qint64(4);
    }
    void loadReachesTheController()
    {
        QFETCH(QVariant, direction);
        QFETCH(QVariant, streams);
        QFETCH(qint64, reverse);
        QFETCH(bool, bothWays);
        QFETCH(qint64, expectedStreams);
        TestRequest request;
        fill(request, { { QStringLiteral("transfer_Direction"), direction } });
        // Set directly and not through fill, so that the row's value, invalid or not, is handed
        // over as it stands.
        request.setValue(QStringLiteral("parallelStreams"), streams);
        QVERIFY(!request.validate());
        const TestControllerPtr test = request.createTest().test;
        QCOMPARE(test->parameters.reverse, reverse);
        QCOMPARE(test->parameters.bothWays, bothWays);
        QCOMPARE(test->parameters.streams, expectedStreams);
    }

    void realRunReachesTheObserversSampled()
    {
        InterfaceInventory::setInventoryForTesting([] {
            NetworkInterface wifi;
            wifi.BSDName = QStringLiteral("wlan9");
            wifi.IPAdress = QStringLiteral("127.0.0.1");
            wifi.displayName = QStringLiteral("WiFi");
            return std::vector<NetworkInterface> { wifi };
        });
        // The factory is handed the interface's name and passes it on to FixedWlan, which lets the
        // test check later that wlan9 from the inventory was the one chosen. The return type is
        // spelled out so that the lambda yields a pointer to the base class.
        WlanInterface::setInterfaceFactoryForTesting(
            [](const QString& name) -> std::unique_ptr<WlanInterface> { return std::make_unique<FixedWlan>(name); });
        // The server tab's address list names the loopback address a Wi-Fi one, so the
        // test counts as a Wi-Fi test and is sampled (otherwise it is a loopback test).
        SettingsStore::shared()->setObject(QStringLiteral("WiFi: 127.0.0.1"), QStringLiteral("IPAddresss"));
        TestSupport::Iperf3TestServer server;
        // The server has to be listening before its port is read and before the client starts, or
        // there is nothing to connect to.
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        TestRequest request;
        // The port comes from the server instead of being fixed, so the form follows whichever one
        // it uses. Two seconds keep the run short while leaving time for the interval of 1 s to
        // come round.
        fill(request,
            { { QStringLiteral("clientToServerPort"), QString::number(server.port()) },
                { QStringLiteral("testDuration"), QStringLiteral("2") } });
        Recorder recorder;
        request.addObserver(&recorder);
        // Were the second registration counted, the start would be recorded twice, and the loop
        // below, which expects intervals from position 1 on, would fail on it.
        request.addObserver(&recorder); // once is enough
        QVERIFY(!request.validate());
        const TestControllerPtr test = request.createTest().test;
        request.start(test);
        // Chosen on the sampling thread, well before the first interval.
        QTRY_VERIFY(request.currentWiFiInterface());
        QCOMPARE(request.currentWiFiInterface()->interfaceName(), QStringLiteral("wlan9"));
        // The wait runs the event loop, which the run needs to report its progress. Twenty seconds
        // leave a run of 2 s ample room on a slow machine, more than the macro's default of 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(!test->isRunning(), 20000);

        // Started once, then every interval already carrying its sample, then the finish.
        QVERIFY(recorder.events.size() >= 4);
        QCOMPARE(recorder.events.first(), QStringLiteral("start TCP Test"));
        QCOMPARE(recorder.events.last(), QStringLiteral("end 0 Office"));
        for (qsizetype i = 1; i < recorder.events.size() - 1; ++i)
            QCOMPARE(recorder.events.at(i), QStringLiteral("interval Office"));
        QVERIFY(recorder.summaryBytes > 0);

        // The run's records are the test's own, newest first, the summary on top; an ended
        // test's stop tells no one of a second end.
        QCOMPARE(qsizetype(test->results().size()), recorder.events.size() - 2);
        // The comparison above takes the start and the end off the events, so the stored records
        // must be as many as the calls of recordAdded. The newest record is at the front, and
        // after a finished run that is the summary.
        QCOMPARE(test->results().front()->summary, true);
        test->stopTest();
        QCOMPARE(recorder.events.last(), QStringLiteral("end 0 Office"));
        // The request was given the recorder's address, and the recorder is declared after it and
        // so destroyed before it. It is taken off the list while both still exist.
        request.removeObserver(&recorder);
    }
};

// This main creates a QCoreApplication, which provides the event loop that the lookups and the run
// depend on, without needing a display. The moc output is included below because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_TestRequest)
#include "tst_TestRequest.moc"
