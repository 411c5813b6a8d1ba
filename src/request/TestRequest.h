#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "ResultRecord.h"
#include "ServerAddress.h"
#include "TestController.h"

class HostLookup;
class SettingsStore;
class WiFiSampler;
class WlanInterface;

/// One client test as the user asks for it, from the client tab's form or from the
/// command line: its values under the form's settings keys, the form's validation with
/// its fallbacks and messages, the controller made from it, and its start with the
/// Wi-Fi sampling of every result. It observes every test it starts and tells its own
/// observers (the history recorder, the tab or the headless run) each event once. The chosen Wi-Fi interface stays
/// until the next start; it is chosen and sampled on a worker thread while the test runs, and each report takes the
/// latest sample without waiting: the main thread never waits on netlink.
class TestRequest : private TestObserver {
public:
    enum class Check { address, port, duration, statsInterval, streams, numberTooLarge, bufferLength };
    struct Refusal {
        Check check;
        QString message;
    };
    /// The controller made from a valid request; a buffer length above the protocol's
    /// limit is refused only once the controller exists (the form's order).
    struct Creation {
        TestControllerPtr test;
        std::optional<Refusal> refusal;
    };
    /// What validate() changed in the values, for a caller that keeps them (the form).
    struct Fallbacks {
        bool port = false; // empty: "5201"
        bool duration = false; // 0 or less: 30
        bool statsInterval = false; // outside the menu's 1..60: 1
    };

    static constexpr qint64 statsIntervalChoices = 60;
    // The limits iperf3 itself sets on a client's port and test length.
    static constexpr qint64 highestPort = 65535;
    static constexpr qint64 longestDuration = 86400;

    TestRequest();
    ~TestRequest() override;
    TestRequest(const TestRequest&) = delete;
    TestRequest& operator=(const TestRequest&) = delete;

    /// The settings keys of the form that a request is read from. Beyond the form's
    /// fields of one way: "transfer_Direction" 2 runs the test both ways at once (iperf3
    /// --bidir), and "parallelStreams" (1..128, absent: 1) is iperf3's -P.
    static const QStringList& keys();
    /// Takes the values of every form key from the store (absent keys stay absent).
    void readSettings(const SettingsStore& defaults);
    void setValue(const QString& key, const QVariant& value);
    QVariant value(const QString& key) const { return values.value(key); }
    /// The value read as the settings read integers: the leading integer of a text.
    qint64 integerValue(const QString& key) const;

    /// True for a statistics interval that the form's menu offers.
    static bool isOfferedStatsInterval(qint64 seconds) { return seconds >= 1 && seconds <= statsIntervalChoices; }

    /// The form's checks in its order, applying its fallbacks to the values on the way;
    /// the first refusal, or none when a controller may be made.
    std::optional<Refusal> validate();
    const Fallbacks& appliedFallbacks() const { return fallbacks; }

    using Resolved = std::function<void(const std::optional<Refusal>&)>;
    /// After a validate() without refusal, the address the test connects to: an address
    /// is taken as it stands, and done is called before this returns; a host name is
    /// resolved once, on a worker thread (the caller never waits on a name server), and
    /// done is called from the event loop, with a refusal that gives the resolver's
    /// reason when the name does not resolve. A resolution under way is dropped first.
    void resolveAddress(Resolved done);
    /// True while a host name is being resolved.
    bool isResolving() const { return lookup != nullptr; }
    /// Drops the resolution under way: its done is never called.
    void cancelResolution();

    /// A new controller with the request's parameters, label ("TCP Test", "UDP Test") and
    /// buffer length, connecting to the address resolved (or typed). Its delegate and
    /// list state are the caller's.
    Creation createTest() const;

    /// Has the Wi-Fi interface to sample chosen on the sampling thread (reports before
    /// the choice get no sample), tells the observers and runs the test.
    void start(const TestControllerPtr& test);
    /// The same start without the run: the test runs, the link is sampled, and a test of
    /// the sampling hands the records in itself.
    void startWithoutRunForTesting(const TestControllerPtr& test);
    /// Makes this request the test's observer and its records' link stamp, without
    /// starting anything (start does it; a test or a benchmark feeds records itself).
    void attach(TestController& test);

    /// The interface chosen for the latest test, once the sampling thread has chosen it.
    std::shared_ptr<const WlanInterface> currentWiFiInterface() const;
    /// The link fields of result from the latest sample (or a stand-in's values); never
    /// waits on netlink.
    void populateWiFiInterfaceInfo(ResultRecord& result) const;

    void addObserver(TestObserver* observer);
    void removeObserver(TestObserver* observer);

private:
    bool overflows(const QString& key) const;
    /// Has the sampling thread choose the Wi-Fi interface and attaches the test.
    void beginSampling(TestController& test);

    // TestObserver: the events of the tests started here.
    void testStarted(const TestController& test) override;
    void recordAdded(const TestController& test, const ResultRecordPtr& record) override;
    void testEnded(const TestController& test, const TestEnd& end) override;

    QVariantMap values;
    Fallbacks fallbacks;
    ServerAddress server; // the address validate() read
    QString resolvedAddress; // what resolveAddress() found for it
    std::unique_ptr<HostLookup> lookup;
    std::unique_ptr<WiFiSampler> sampler;
    std::vector<TestObserver*> observers;
};
