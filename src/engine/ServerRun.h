#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "ResultRecord.h"
#include "ToolSockets.h"

class QTimer;

/// Every operation is optional: the default does nothing.
class ServerRunDelegate {
public:
    virtual ~ServerRunDelegate() = default;
    virtual void clientTestFinished(const ServerTestRecordsPtr& group) { Q_UNUSED(group); } // group may be null
    virtual void clientTestChanged(const ServerTestRecordsPtr& group) { Q_UNUSED(group); } // group may be null
    virtual void serverLogEnded(const std::vector<ResultRecordPtr>& log) { Q_UNUSED(log); }
    virtual void logRecordParsed(const ResultRecordPtr& entry) { Q_UNUSED(entry); }
    virtual void serverError(const QString& message) { Q_UNUSED(message); }
    /// The tool listens on the port (iperf3's "Server listening on N"), after a start or
    /// a relaunch.
    virtual void serverDidStartListening(qint64 port) { Q_UNUSED(port); }
    /// A launch failed soon after it began (reason: the tool's words); another follows
    /// after a wait.
    virtual void serverWillRelaunch(const QString& reason) { Q_UNUSED(reason); }
    /// A client stopped sending, or connected and began no test: the tool is restarted
    /// on the same port. group: that client's test, ended by a "Client vanished" record;
    /// null when the connection never got as far as a test.
    virtual void clientDidVanish(const ServerTestRecordsPtr& group) { Q_UNUSED(group); }
    /// iperf3 listens again while the group's test had intervals and no final record; the
    /// group is marked endedWithoutSummary. Told before serverDidStartListening.
    virtual void clientTestEndedWithoutSummary(const ServerTestRecordsPtr& group) { Q_UNUSED(group); }
};

/// Keeps the tool running in server mode on one port, relaunching it when it exits
/// by itself, and groups its output into one ServerTestRecords per client connection.
///
/// The tool runs as a QProcess on the main thread, started directly (no shell). Its
/// output is framed into complete lines, one parser call per line. A tool that exits
/// within a second of its launch is relaunched after a wait that doubles from 0.5 s up
/// to 5 s; a run that lived longer resets the wait. After 5 such quick failures in a row
/// the server stops and reports the tool's reason through `serverError`. Standard error
/// is drained and logged while the tool runs. After `stop` nothing is started and no
/// output is parsed.
///
/// iperf3 serves one client at a time and waits for a client that vanished without
/// closing its connection for a minute or more. So the run watches its tool: a test
/// whose client has not been heard from for 8 s (nothing at all arrived on its
/// connections, which probe a client that sends little: ToolSockets), or a connection to
/// the port that starts no test, ends the tool and starts it again at once on the same
/// port. A slow test is no silent one: its intervals may carry no data for many seconds.
class ServerRun : public QObject {
    Q_OBJECT
public:
    explicit ServerRun(QObject* parent = nullptr);
    ~ServerRun() override;

    qint64 port = -1;
    QString clientIP;
    ServerRunDelegate* delegate = nullptr;

    void run();
    void stop();
    /// True while a tool process of this server runs.
    bool isRunning() const;
    /// PID of the running tool, 0 when none runs.
    qint64 processId() const;

    void createOptionsArray();
    const QStringList& iperfOptions() const { return options; }
    /// The tool's arguments for the option words, split at blanks as a shell splits
    /// unquoted words: "./iperf3", "-s", "-p", "5201".
    static QStringList toolArguments(const QStringList& words);
    /// The parser: one call per chunk of text (absent = undecodable chunk).
    void parseOutput(const std::optional<QString>& chunk);

    void serverRunningError(const QString& message);
    void reportParsedRecord(const ResultRecordPtr& entry);
    void testFinished(const std::vector<ResultRecordPtr>& log);

    ResultRecordPtr result;
    ServerTestRecordsPtr currentTest;
    bool hasCancelled = false;

    /// Waits before relaunching a tool that exited soon after its launch.
    static constexpr int firstRelaunchDelayMs = 500;
    static constexpr int maxRelaunchDelayMs = 5000;
    static constexpr int shortRunMs = 1000;
    static constexpr int maxQuickFailures = 5;
    /// A test is over for good when its client has not been heard from this long, or, where
    /// its connections cannot be heard, when its intervals have carried no data this long.
    static constexpr int silentTestMs = 8000;
    /// Where the connections of a test could not be heard, they are looked at again this often.
    static constexpr int hearingRetryMs = 1000;
    /// A connection to the port that has started no test after this long is dropped.
    /// Connections are looked for every watchIntervalMs; with the tool's restart the
    /// port is free again within 10 s of the connection.
    static constexpr int connectionWithoutTestMs = 8000;
    static constexpr int watchIntervalMs = 250;
    /// While nothing is known at the port (no connection, no client accepted, no test) and
    /// the tool's sockets can be seen, connections are looked for only this often: the
    /// kernel tells how long a connection found has been silent, and its time counts from
    /// when it was made, so it is dropped as soon as with a look every watchIntervalMs.
    static constexpr int idleWatchIntervalMs = 2000;
    /// Connections are looked for among the tool's own sockets (ToolSockets), which costs
    /// a few directory reads. Where that way is unavailable the kernel's whole table is
    /// read instead, and while no connection is known only this often: a read of
    /// /proc/net/tcp walks the whole connection hash (about 5 ms a file on a host with a
    /// large one), which four times a second was most of the window's CPU in a test.
    static constexpr int idleTableLookMs = 1000;
    /// Looks in the kernel's table only, as where the tool's sockets cannot be seen: a test's
    /// client is then judged by iperf3's intervals.
    bool tableOnly = false;
    /// Milliseconds until the watch looks next, -1 when it does not run.
    int nextWatchInMs() const;

    /// The interval text of the record that ends the test of a vanished client.
    static QString clientVanishedText() { return QStringLiteral("Client vanished"); }
    static bool isClientVanishedRecord(const ResultRecord& record);
    /// How a test that ended without final records is told, on its row and in the history.
    static QString endedWithoutSummaryText() { return QStringLiteral("Ended without a summary"); }
    /// True when an established TCP connection of this network namespace has the port
    /// as its local port (read from /proc/net/tcp and tcp6): the look where the tool's
    /// own sockets cannot be seen.
    static bool hasEstablishedConnection(quint16 port);

private:
    void launch();
    void startTool(const QStringList& words);
    void toolOutputReady();
    void toolErrorOutputReady();
    void toolError(QProcess::ProcessError error);
    void taskDidTerminate();
    void scheduleRelaunch(qint64 livedMs);
    void noteFailureText(const QString& text);
    void watchClients();
    /// Whether a connection to the port is there; absent when the look is skipped (the
    /// table's read while none is known, between its idle looks).
    std::optional<bool> lookForConnection(bool noneKnown);
    /// The watch's pace for the state of the launch: idleWatchIntervalMs while nothing is
    /// known at the port and the looks tell a connection's age, watchIntervalMs otherwise.
    void paceWatch();
    /// True when the client of the test in progress has been silent for silentTestMs.
    bool testIsSilent();
    void clientVanished();
    void restartAfterVanishedClient();
    /// The two kinds of the tool's marked lines, and what the parser logs of each entry.
    struct Section {
        QLatin1StringView marker; // an entry that begins with it is a record
        QLatin1StringView endMarker; // an entry that holds it (or an error) ends the section
        QLatin1StringView lineLog;
    };
    static const Section intervals;
    static const Section summaries;
    /// Walks a section of a chunk (from its first marker on), line by line, up to the end
    /// of the section; each entry of the kind with at least five fields becomes a record,
    /// handed to `take`. False when `take` said to stop (this object is gone).
    bool forEachRecord(
        const QString& section, const Section& kind, const std::function<bool(ResultRecordPtr)>& take) const;
    ResultRecordPtr recordFromFields(const QStringList& fields) const;
    /// A record of an interval: into the current test, and reported (the delegate may end
    /// this object).
    void addInterval(ResultRecordPtr record);

    QStringList options;
    QPointer<QProcess> task;
    QTimer* relaunchTimer = nullptr;
    QElapsedTimer launchedAt;
    int nextRelaunchDelayMs = firstRelaunchDelayMs;
    int quickFailures = 0;
    QString failureReason; // the tool's last words about a failure in this launch

    // The client watch of the current launch.
    QTimer* watchTimer = nullptr;
    bool acceptedSinceListening = false; // iperf3 accepted a client since it last listened
    bool testInProgress = false; // its intervals are coming
    QElapsedTimer connectionSince; // a connection waits for its test; invalid when none
    qint64 connectionAgeAtSightMs = 0; // how long it had been there when connectionSince started
    QElapsedTimer lookedAt; // the last look while none was known
    bool looksTellAge = false; // the last look while none was known went through the tool's sockets
    ToolSockets toolSockets;
    QElapsedTimer tableLookedAt; // the last read of the kernel's table while none was known
    QElapsedTimer lastDataAt; // the last interval that carried data
    QElapsedTimer clock; // the time of the watch, from the server's construction
    std::optional<qint64> clientHeardAtMs; // on the clock; absent while its connections cannot tell
    qint64 nextHearingAtMs = 0; // when the connections of the test are looked at next
    std::vector<qint64> recordArrivalsMs; // when each interval record of currentTest came
    bool restartPending = false; // the tool ends for a vanished client; start it when gone
};
