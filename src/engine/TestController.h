#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "ClientRun.h"
#include "ResultRecord.h"
#include "TestParameters.h"

class TestController;

/// How a client test ended: finished with its summary, failed with a message, or
/// stopped by the user (with the summary made from its intervals).
struct TestEnd {
    enum class Outcome { finished, failed, stopped };
    Outcome outcome = Outcome::finished;
    ResultRecordPtr summary;
    QString failure;
    /// Every summary of the end in the order they came: the summary alone, or for a test
    /// both ways one per direction (client to server first), `summary` being the last.
    /// Empty without a summary.
    std::vector<ResultRecordPtr> summaries;
};

/// Receives what happens to a client test, in order: its start, each record as it is
/// added to the test's records, and its end (once).
class TestObserver {
public:
    virtual ~TestObserver() = default;
    virtual void testStarted(const TestController& test) = 0;
    virtual void recordAdded(const TestController& test, const ResultRecordPtr& record) = 0;
    virtual void testEnded(const TestController& test, const TestEnd& end) = 0;
};

/// The controller of one client test: its parameters, the run that carries it out, and
/// the test's records, newest first. It takes each record of the run once: stamps it
/// with the name of the interface the test uses and with the link sample, adds it to the
/// records and tells its observer. It alone changes its running state and its records;
/// everyone else reads them.
class TestController : public ClientRunDelegate {
public:
    /// Stamps a record with the link values of its moment (the Wi-Fi sample).
    using LinkStamp = std::function<void(ResultRecord&)>;

    TestController();
    ~TestController() override;
    TestController(const TestController&) = delete;
    TestController& operator=(const TestController&) = delete;

    TestParameters parameters;
    qint64 graphMaxSpeed = 0; // the live graph's ceiling; never given to the run
    QString testLabel;
    qint64 isSelected = 0;
    qint64 index = 0;
    QString localIP;
    /// The address the test connects to (iperf3's -c): the address typed, or what the
    /// name typed resolved to at the start. Empty: parameters.address itself.
    QString serverIP;

    /// The server as the test list and the detail pane show it: its address, or the name
    /// typed with the address it resolved to, "localhost (127.0.0.1)".
    QString serverText() const;
    /// The same with the port, IPv6 in brackets: "[::1]:5201", "localhost:5201 (127.0.0.1)".
    QString serverTextWithPort() const;

    /// True from the start of the run until its end is told.
    bool isRunning() const { return running; }
    /// The records, newest first: the run's, or a stored test's once they are loaded.
    const ResultRecordList& results() const { return records; }
    /// Puts a stored test's records in place (oldest first in `oldestFirst`), or takes
    /// them away again (an empty list); never for a test that runs.
    void replaceRecords(std::vector<ResultRecord> oldestFirst);

    /// The one observer of the test's events (the request that started it).
    void setObserver(TestObserver* observer) { this->observer = observer; }
    /// Lets the test go: its run's late reports are kept by no one and told to no one.
    void detach()
    {
        observer = nullptr;
        linkStamp = nullptr; // the stamp may belong to a request that goes away
        detached = true;
    }
    void setLinkStamp(LinkStamp stamp) { linkStamp = std::move(stamp); }

    /// Hands the parameters to the run and starts it; returns at once. Once per controller.
    void runTest();
    /// Stops the run at the user's wish. A running test ends as stopped, with a summary
    /// made from its intervals as the newest record.
    void stopTest();
    /// Stops the run and ends a running test as failed with that message.
    void failTest(const QString& message);
    /// Marks the test running without starting a run, so that a test or a benchmark
    /// can hand it records through the ClientRunDelegate calls below.
    void startWithoutRunForTesting();

    /// The interface name given to results; absent until the local address is known.
    const std::optional<QString>& interfaceNameInUse() const { return usedInterfaceName; }
    ClientRun& clientRun() { return *run; }

    /// The name of this machine's interface that holds address: "Loopback", "WiFi" for a
    /// wireless one, "Ethernet" for other hardware, else its system name; none when no
    /// interface holds it.
    static std::optional<QString> interfaceNameForAddress(const QString& address);

    // ClientRunDelegate
    void localAddressResolved(const QString& localAddress) override;
    void recordParsed(const ResultRecordPtr& result) override;
    void runFinished(const ResultRecordPtr& result) override;
    void runFailed(const QString& message) override;

private:
    void stamp(ResultRecord& result) const;
    void tellEnd(const TestEnd& end);

    bool running = false;
    bool detached = false;
    ResultRecordList records;
    TestObserver* observer = nullptr;
    LinkStamp linkStamp;
    std::optional<QString> usedInterfaceName;
    std::unique_ptr<ClientRun> run;
};

using TestControllerPtr = std::shared_ptr<TestController>;
