/*
 * Turns the settings and typed values of a client test into a running test and passes its events
 * on to observers. The values sit in one map by key: readSettings fills it, setValue overrides it,
 * and validate checks it and writes fallbacks back into it. After that, resolveAddress finds the
 * address of a host name, createTest copies the map into a TestController, and start begins Wi-Fi
 * sampling and the run. The request is itself the test's observer, so it can stop the sampler
 * before it reports the end.
 */
#include "TestRequest.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>

#include "HostLookup.h"
#include "Log.h"
#include "SettingsStore.h"
#include "TextNumbers.h"
#include "WiFiSampler.h"
#include "WiFiSampling.h"
#include "WlanInterface.h"

namespace {
// These strings are the keys both in the settings store and in the request's own map, so a changed
// spelling no longer finds the stored value.
const QString addressKey = QStringLiteral("clientToServerIpAddress");
const QString portKey = QStringLiteral("clientToServerPort");
const QString durationKey = QStringLiteral("testDuration");
const QString statsIntervalKey = QStringLiteral("statsInterval");
const QString directionKey = QStringLiteral("transfer_Direction");
const QString formatKey = QStringLiteral("bandwidthformat");
const QString typeKey = QStringLiteral("testType");
const QString sendBandwidthKey = QStringLiteral("sendBandwidth");
const QString graphMaxSpeedKey = QStringLiteral("graphMaxSpeed");
const QString bufferLengthKey = QStringLiteral("bufferLength");
const QString streamsKey = QStringLiteral("parallelStreams");
// transfer_Direction's value for a test both ways (0 and 1 are one way).
constexpr qint64 bothWaysDirection = 2;

/// A refusal as the user reads it: the field by its caption in the window, what it
/// holds (in quotes, or that it holds nothing), what is wrong, and what it takes
/// (acceptedWhenEmpty, where given, says it for a field that holds nothing).
QString refusalText(const QString& field, const QVariant& value, const QString& wrong, const QString& accepted,
    const QString& acceptedWhenEmpty = {})
{
    const QString takes = acceptedWhenEmpty.isEmpty() ? accepted : acceptedWhenEmpty;
    // The order matters: a value that is not set, or cannot become text, has nothing to quote, and
    // blank text would show as bare quotes. Only the last form says what is wrong with the value.
    if (!value.isValid() || !value.canConvert<QString>())
        return QStringLiteral("%1 is not set; %2.").arg(field, takes);
    if (value.toString().trimmed().isEmpty())
        return QStringLiteral("%1 is empty; %2.").arg(field, takes);
    // One arg call with all four texts replaces the markers in a single pass, so a typed value
    // that contains "%3" is shown as it is.
    return QStringLiteral("%1 \"%2\" %3; %4.").arg(field, value.toString(), wrong, accepted);
}
}

TestRequest::TestRequest()
    : sampler(std::make_unique<WiFiSampler>())
{
}

// Defined here, where HostLookup and WiFiSampler are complete types, as their unique_ptr members
// need in order to delete them.
TestRequest::~TestRequest() = default;

const QStringList& TestRequest::keys()
{
    // readSettings goes through this list alone, so a key left out of it never gets its stored
    // default.
    static const QStringList all = { addressKey, portKey, durationKey, statsIntervalKey, directionKey, formatKey,
        typeKey, sendBandwidthKey, graphMaxSpeedKey, bufferLengthKey, streamsKey };
    return all;
}

void TestRequest::readSettings(const SettingsStore& defaults)
{
    // Values set earlier are dropped too, so overrides through setValue belong after this call. A
    // key the store does not hold stays absent.
    values.clear();
    fallbacks = {};
    for (const QString& key : keys()) {
        const QVariant stored = defaults.objectForKey(key);
        if (stored.isValid())
            values.insert(key, stored);
    }
}

void TestRequest::setValue(const QString& key, const QVariant& value)
{
    // An invalid value removes the key altogether; the default that readSettings put there does
    // not come back.
    if (value.isValid())
        values.insert(key, value);
    else
        values.remove(key);
}

qint64 TestRequest::integerValue(const QString& key) const
{
    // The settings store's reading of a value as an integer.
    return SettingsStore::integerFromValue(values.value(key));
}

bool TestRequest::overflows(const QString& key) const
{
    // Digits beyond the 64-bit range would saturate into a number nobody typed.
    const QVariant value = values.value(key);
    // Only text can hold more digits than 64 bits take, such as 99999999999999999999; a value of
    // any other type is reported as in range.
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray)
        return false;
    bool overflowed = false;
    TextNumbers::leadingInteger(value.toString(), &overflowed);
    return overflowed;
}

// Checks run in a fixed order and the first refusal ends them, so later fields may still be
// unchecked and without their fallbacks. Fallbacks are written into the map, where createTest
// reads them.
std::optional<TestRequest::Refusal> TestRequest::validate()
{
    // The flags tell only what this call replaced. A port filled in by an earlier call is by now
    // an ordinary value and is not flagged again.
    fallbacks = {};
    // A lookup under way, and any address found before, belong to the previous server text, so a
    // host name has to be resolved again after each validation.
    cancelResolution();
    resolvedAddress.clear();
    const QVariant address = values.value(addressKey);
    server = address.isValid() && address.canConvert<QString>() ? ServerAddress::read(address.toString())
                                                                : ServerAddress {};
    if (server.kind == ServerAddress::Kind::refused)
        return Refusal { Check::address,
            refusalText(QStringLiteral("Server Address"), address, server.wrong, server.accepted,
                QStringLiteral("type an IPv4 or IPv6 address or a host name, such as 192.168.1.20")) };

    const QVariant port = values.value(portKey);
    // Only text of length zero gets the default port. A blank such as " " is not replaced and goes
    // through the range check as it is.
    if (port.isValid() && port.canConvert<QString>() && port.toString().isEmpty()) {
        values.insert(portKey, QStringLiteral("5201"));
        fallbacks.port = true;
    }
    // What iperf3 would refuse is refused here, before anything is made.
    const qint64 portNumber = integerValue(portKey);
    if (overflows(portKey) || portNumber < 1 || portNumber > highestPort)
        return Refusal { Check::port,
            refusalText(QStringLiteral("Server Port"), port, QStringLiteral("is not a port"),
                QStringLiteral("type a number from 1 to %1").arg(highestPort)) };

    // An overflowing duration is refused before the fallback of 0 or less: saturated, it
    // would become a test of some length nobody asked for.
    const bool durationOverflows = overflows(durationKey);
    const QVariant typedDuration = values.value(durationKey);
    // A duration of 0 or -5 becomes 30 seconds and is flagged, not refused.
    if (!durationOverflows && integerValue(durationKey) <= 0) {
        values.insert(durationKey, 30);
        fallbacks.duration = true;
    }
    const qint64 duration = integerValue(durationKey);
    if (durationOverflows || duration > longestDuration)
        return Refusal { Check::duration,
            refusalText(QStringLiteral("Test Duration"), typedDuration,
                durationOverflows ? QStringLiteral("is too large a number") : QStringLiteral("is too long"),
                QStringLiteral("type at most %1 seconds").arg(longestDuration)) };

    const qint64 storedInterval = integerValue(statsIntervalKey);
    // An interval that is not offered is replaced and logged, not refused. The duration is at
    // least 1 by now, so the replacement of 1 always passes the comparison that follows.
    if (!isOfferedStatsInterval(storedInterval)) {
        Log::warning(QStringLiteral("TestRequest: statsInterval %1 is outside 1..%2; 1 is used")
                         .arg(storedInterval)
                         .arg(statsIntervalChoices));
        values.insert(statsIntervalKey, QStringLiteral("1"));
        fallbacks.statsInterval = true;
    }
    // Equal is accepted: an interval of 5 fits a duration of 5, while 10 does not.
    if (integerValue(statsIntervalKey) > duration)
        return Refusal { Check::statsInterval,
            QStringLiteral("Invalid stats interval. Stats interval should be less than or equal to Test Duration.") };

    // iperf3 refuses more than its most streams; absent or empty is one stream.
    const QVariant streams = values.value(streamsKey);
    // Absent or empty text skips the check and createTest makes it one stream, whereas a typed 0
    // counts as given and is refused.
    const bool streamsGiven = streams.isValid() && !(streams.canConvert<QString>() && streams.toString().isEmpty());
    if (streamsGiven
        && (overflows(streamsKey) || integerValue(streamsKey) < 1 || integerValue(streamsKey) > mostStreams))
        return Refusal { Check::streams,
            refusalText(QStringLiteral("Parallel Streams"), streams, QStringLiteral("is not a number of streams"),
                QStringLiteral("type a number from 1 to %1").arg(mostStreams)) };

    // The captions of the rate fields carry the unit chosen for them.
    const QString unit = integerValue(formatKey) != 0 ? QStringLiteral("(Kbps)") : QStringLiteral("(Mbps)");
    const QString graphMaxSpeed = QStringLiteral("Graph Max Speed ") + unit;
    const QString atMostGraphMaxSpeed = QStringLiteral("type at most %1").arg(highestGraphMaxSpeed);
    // This text only completes the refusal of a number beyond 64 bits; the limits of 8 and 1024
    // themselves are applied in createTest.
    const QString atMostBuffer = integerValue(typeKey) != 0 ? QStringLiteral("type at most 8 for UDP")
                                                            : QStringLiteral("type at most 1024 for TCP");
    const std::tuple<QString, QString, QString> numbers[] = {
        { sendBandwidthKey, QStringLiteral("Send Bandwidth ") + unit,
            QStringLiteral("type at most %1").arg(std::numeric_limits<qint64>::max()) },
        { graphMaxSpeedKey, graphMaxSpeed, atMostGraphMaxSpeed },
        { bufferLengthKey, QStringLiteral("Buffer Length (KB)"), atMostBuffer },
    };
    for (const auto& [key, field, accepted] : numbers) {
        if (overflows(key))
            return Refusal { Check::numberTooLarge,
                refusalText(field, values.value(key), QStringLiteral("is too large a number"), accepted) };
    }
    // The loop above caught only what 64 bits cannot hold. This catches the numbers that fit but
    // pass the ceiling: 1000000000 is accepted, 1000000001 is not.
    if (integerValue(graphMaxSpeedKey) > highestGraphMaxSpeed)
        return Refusal { Check::numberTooLarge,
            refusalText(
                graphMaxSpeed, values.value(graphMaxSpeedKey), QStringLiteral("is too high"), atMostGraphMaxSpeed) };
    return std::nullopt;
}

// Works on the server that validate read, so validate comes first. The outcome goes to done: none
// when the address is known, a refusal when the name could not be resolved.
void TestRequest::resolveAddress(Resolved done)
{
    cancelResolution();
    resolvedAddress.clear();
    // An address needs no lookup, so done runs before this function returns; callers must be ready
    // for that.
    if (server.kind != ServerAddress::Kind::hostName) {
        resolvedAddress = server.text;
        done(std::nullopt);
        return;
    }
    const QString name = server.text;
    Log::info(QStringLiteral("TestRequest: resolving \"%1\"").arg(name));
    lookup = std::make_unique<HostLookup>(name, [this, name, done = std::move(done)](const HostLookup::Answer& answer) {
        lookup.reset();
        if (answer.address.isEmpty()) {
            QString reason = answer.error;
            // The message adds its own full stop, so one at the end of the reason is removed to
            // avoid two.
            if (reason.endsWith(u'.'))
                reason.chop(1);
            Log::info(QStringLiteral("TestRequest: \"%1\" could not be resolved: %2").arg(name, reason));
            done(Refusal {
                Check::address, QStringLiteral("Server Address \"%1\" could not be resolved: %2.").arg(name, reason) });
            return;
        }
        Log::info(QStringLiteral("TestRequest: \"%1\" resolved to %2").arg(name, answer.address));
        resolvedAddress = answer.address;
        done(std::nullopt);
    });
}

void TestRequest::cancelResolution() { lookup.reset(); }

// Reads the map as validate left it, with the fallbacks for port, duration and interval in place.
// A test comes back even with a refusal, but then its label and buffer length are not filled in,
// so check the refusal before starting it.
TestRequest::Creation TestRequest::createTest() const
{
    auto test = std::make_shared<TestController>();
    TestParameters& parameters = test->parameters;
    // An address as iperf3 takes it (without brackets), a name as typed.
    parameters.address
        = server.kind != ServerAddress::Kind::refused ? server.text : values.value(addressKey).toString();
    // For a host name this is whatever resolveAddress stored, and it stays empty until a lookup
    // has succeeded.
    test->serverIP = server.kind == ServerAddress::Kind::ipAddress ? server.text : resolvedAddress;
    parameters.port = integerValue(portKey);
    parameters.duration = integerValue(durationKey);
    parameters.statsInterval = integerValue(statsIntervalKey);
    parameters.bandwidthFormat = integerValue(formatKey);
    parameters.reverse = integerValue(directionKey);
    // The setting holds three choices in one number, which are split here: 0 and 1 go straight
    // into reverse, while 2 becomes reverse 0 with bothWays set.
    if (parameters.reverse == bothWaysDirection) {
        parameters.reverse = 0;
        parameters.bothWays = true;
    }
    parameters.streams = std::max<qint64>(integerValue(streamsKey), 1);
    parameters.testType = integerValue(typeKey);
    parameters.sendBandwidth = integerValue(sendBandwidthKey);
    test->graphMaxSpeed = integerValue(graphMaxSpeedKey);

    qint64 buffer = integerValue(bufferLengthKey);
    if (parameters.testType != 0) {
        // The default depends on the type: a missing or zero length becomes 8 for UDP and 128 for
        // TCP. For UDP 8 passes and 9 is refused; for TCP 1024 passes and 1025 is refused.
        if (buffer < 1)
            buffer = 8;
        if (buffer > 8)
            return { test,
                Refusal { Check::bufferLength, QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB") } };
        test->testLabel = QStringLiteral("UDP Test");
    } else {
        if (buffer < 1)
            buffer = 128;
        if (buffer > 1024)
            return { test,
                Refusal { Check::bufferLength, QStringLiteral("In TCP test Type, Maximum Buffer length is 1024 KB") } };
        test->testLabel = QStringLiteral("TCP Test");
    }
    parameters.bufferLength = buffer;
    return { test, std::nullopt };
}

void TestRequest::start(const TestControllerPtr& test)
{
    // The order counts: the observer and the link stamp are attached before the run can deliver
    // records, and observers hear of the test before its first record. TestHistoryRecorder, for
    // one, ignores records of a test it was not told about.
    beginSampling(*test);
    testStarted(*test);
    test->runTest();
}

void TestRequest::startWithoutRunForTesting(const TestControllerPtr& test)
{
    beginSampling(*test);
    testStarted(*test);
    test->startWithoutRunForTesting();
}

void TestRequest::beginSampling(TestController& test)
{
    const qint64 statsInterval = test.parameters.statsInterval;
    // A test passed to start need not have come through validate, so an interval that is not
    // offered is sampled every second instead.
    const qint64 interval = isOfferedStatsInterval(statsInterval) ? statsInterval : 1;
    // Binding a kernel interface takes nl80211 requests: the worker makes them.
    sampler->startChoosing(
        [](std::shared_ptr<const WlanInterface> current) {
            // The function captures nothing, so the worker shares no state of the request through
            // it.
            WiFiSampling::chooseInterface(current);
            return current;
        },
        std::chrono::seconds(interval));
    attach(test);
}

void TestRequest::attach(TestController& test)
{
    test.setObserver(this);
    // The stamp keeps a plain pointer to the sampler that this request owns, so the request has to
    // outlive the test's use of it.
    WiFiSampler* stamping = sampler.get();
    test.setLinkStamp([stamping](ResultRecord& record) { stamping->stamp(record); });
}

std::shared_ptr<const WlanInterface> TestRequest::currentWiFiInterface() const { return sampler->currentInterface(); }

void TestRequest::populateWiFiInterfaceInfo(ResultRecord& result) const { sampler->populate(result); }

void TestRequest::testStarted(const TestController& test)
{
    // The loop walks the list itself, so an observer must not add or remove observers from within
    // a call; the same holds for the two functions below.
    for (TestObserver* observer : observers)
        observer->testStarted(test);
}

void TestRequest::recordAdded(const TestController& test, const ResultRecordPtr& record)
{
    for (TestObserver* observer : observers)
        observer->recordAdded(test, record);
}

void TestRequest::testEnded(const TestController& test, const TestEnd& end)
{
    // Sampling stops before the observers hear of the end. In the other order, an observer that
    // starts the next test from its testEnded would have that test's sampling stopped here.
    sampler->stop();
    for (TestObserver* observer : observers)
        observer->testEnded(test, end);
}

void TestRequest::addObserver(TestObserver* observer)
{
    // Null and repeated observers are ignored, so each one gets an event once and a single removal
    // is enough. The list holds plain pointers and owns nothing: an observer must be removed
    // before it is destroyed.
    if (observer && std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void TestRequest::removeObserver(TestObserver* observer) { std::erase(observers, observer); }
