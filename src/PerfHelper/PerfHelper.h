#pragma once

#include <deque>
#include <memory>
#include <optional>

#include <QString>

#include "PerfResult.h"
#include "PerfTest.h"

/// Receives the reports of one client test from its controller.
class PerfHelperDelegate {
public:
    virtual ~PerfHelperDelegate() = default;
    /// The test has ended, with the record the run parsed last (may be null).
    virtual void testFinished(const PerfResultPtr& result) = 0;
    /// The test failed, with the run's message (absent when there is none).
    virtual void testFail(const std::optional<QString>& message) = 0;
    /// One interval or final line of the test.
    virtual void reportIntervalResults(const PerfResultPtr& result) = 0;
};

/// The results of one test, newest first. A deque keeps inserting at the front and
/// reading by row constant-time however long the test runs.
using PerfResultList = std::deque<PerfResultPtr>;

/// The controller of one client test: its parameters as the client tab copied them at
/// the start, the run that carries it out, its results and the list entry's state.
/// It stamps every result of the run with the name of the interface the test uses and
/// passes the reports on to its delegate. It never changes its own running flag or
/// result list: the client tab does.
class PerfHelper : public PerfTestDelegate {
public:
    PerfHelper();
    ~PerfHelper() override;
    PerfHelper(const PerfHelper&) = delete;
    PerfHelper& operator=(const PerfHelper&) = delete;

    QString serverIP;
    qint64 serverPort = 0;
    qint64 duration = 0;
    qint64 stats_interval = 0;
    qint64 reverse = 0;
    qint64 testType = 0;
    qint64 bufferLength = 0;
    qint64 sendBandwidth = 0;
    qint64 bandwidthformat = 0;
    qint64 graphMaxSpeed = 0; // the live graph's ceiling; never given to the run
    QString testLabel;
    qint64 isTestRunning = 0;
    qint64 isSelected = 0;
    qint64 index = 0;
    PerfResultList resultss;
    QString localIP;
    PerfHelperDelegate* delegate = nullptr;

    /// Hands the parameters to the run and starts it; returns at once. Once per controller.
    void runTest();
    void stopTest();

    /// The interface name given to results; absent until the local address is known.
    const std::optional<QString>& interfaceNameInUse() const { return usedInterfaceName; }
    PerfTest& perfTest() { return *test; }

    /// The name of this machine's interface that holds address: "Loopback", "WiFi" for a
    /// wireless one, "Ethernet" for other hardware, else its system name; none when no
    /// interface holds it.
    static std::optional<QString> interfaceNameForAddress(const QString& address);

    // PerfTestDelegate
    void didResolvedLocalIP(const QString& localAddress) override;
    void reportInterval(const PerfResultPtr& result) override;
    void testDidFinished(const PerfResultPtr& result) override;
    void testDidFail(const QString& message) override;

private:
    void stamp(const PerfResultPtr& result) const;

    std::optional<QString> usedInterfaceName;
    std::unique_ptr<PerfTest> test;
};

using PerfHelperPtr = std::shared_ptr<PerfHelper>;
