#pragma once

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "ResultRecord.h"
#include "TestParameters.h"

class QTimer;

class ClientRunDelegate {
public:
    virtual ~ClientRunDelegate() = default;
    virtual void localAddressResolved(const QString& localAddress) = 0;
    virtual void runFinished(const ResultRecordPtr& result) = 0; // result may be null
    virtual void runFailed(const QString& message) = 0;
    virtual void recordParsed(const ResultRecordPtr& result) = 0;
};

/// Helpers both runners share for reading the tool's output and ending its process.
namespace ToolOutput {
/// One complete line of output as text; absent when its bytes are not valid UTF-8.
std::optional<QString> decodeLine(QByteArrayView bytes);
/// Removes blanks and tabs (not line ends) at both ends.
QString trimBlanks(const QString& text);
/// The direction that the last field of a marked line names ("client-to-server",
/// "server-to-client"); none for any other field.
RecordDirection directionOfField(const QString& field);
/// Ends a tool process without leaving a zombie or a stray: detaches its signals,
/// terminates it, kills it when it has not exited after a short grace, and deletes the
/// handle once it has exited.
void endProcess(QProcess* process);
/// The same, waiting for the exit (used on destruction, where no event loop follows).
void endProcessNow(QProcess* process);
/// The log form of an argument list: "(a, b, c)".
QString describeList(const QStringList& words);
/// True for a line that announces a failure: it holds "error", or it is one of
/// iperf3's or the tool's own messages ("iperf3: interrupt - the client has terminated",
/// "iperf3: unrecognized option '--x'"), which begin with the program's name.
bool isFailureLine(QStringView line);
/// The first failure line of a text of several lines; absent when it holds none.
std::optional<QString> firstFailureLine(const QString& text);
}

/// One client-mode throughput test: builds the tool's option words, runs the tool,
/// parses its output and reports each interval, the finish and failures.
///
/// The tool is started directly (no shell) as a QProcess on the main thread. Its output
/// is framed into complete lines: each parser call gets one line without its line end,
/// so a line that arrives in several reads is parsed whole. What is left unfinished at
/// the exit is the tail.
class ClientRun : public QObject {
    Q_OBJECT
public:
    explicit ClientRun(QObject* parent = nullptr);
    ~ClientRun() override;

    TestParameters parameters = [] {
        TestParameters unset;
        unset.port = -1;
        unset.duration = 5;
        unset.statsInterval = -1;
        return unset;
    }();
    ClientRunDelegate* delegate = nullptr;

    void run();
    void stop();

    /// The option words of the run; the first is "./iperf3 " with its trailing blank.
    const QStringList& iperfOptions() const { return options; }
    /// Replaces the option words with those of the current parameters (what `run` uses).
    void prepareOptions();
    void createOptionsArray();
    /// The tool's arguments for the option words: the same words, the first without
    /// its trailing blank. Each word is one argument; none is interpreted by a shell.
    static QStringList toolArguments(const QStringList& words);
    /// The parser: one call per chunk of text (absent = undecodable chunk).
    void parseOutput(const std::optional<QString>& chunk);

    void reportParsedRecord(const ResultRecordPtr& record);
    void finishRun(const ResultRecordPtr& record);
    void failRun(const QString& message);

    /// PID of the running tool, 0 when none runs.
    qint64 processId() const;

    ResultRecordPtr result;
    bool hasCancelled = false;
    bool hasReceivediPerfResponse = false;
    bool hasTestFinished = false;

    /// Seconds of silence after the launch before the run gives up (5).
    static constexpr int watchdogSeconds = 5;
    /// Seconds without an interval, once the first one has arrived, after which the
    /// run stops the tool: max(2 x the statistics interval + 5, 10).
    qint64 stallSeconds() const;
    /// How the tool ended, for a run that it left without a result: "The measurement
    /// tool ended unexpectedly (killed by signal 9)", "(iperf3 killed by signal 9)" for
    /// the tool's status 128 + n, else "(exit status N)".
    static QString unexpectedEndMessage(QProcess::ExitStatus status, int exitCode);

private:
    void startTool(const QStringList& words);
    void toolOutputReady();
    void toolFinished();
    void toolError(QProcess::ProcessError error);
    void watchdogFired();
    void stallTimerFired();
    /// Reports the end of the run: a failure or a finish, at most one of them per run.
    void endWithFailure(const QString& message);
    void endWithFinish(const ResultRecordPtr& record);
    /// Marks the run ended and stops its timers; false when it had ended already.
    bool markEnded();
    /// Reports a parsed line and restarts the stall timer; false when this object was
    /// deleted by a delegate meanwhile.
    bool reportRecord(const ResultRecordPtr& record);
    /// Hands every complete line read so far to the parser; false when this object was
    /// deleted by a delegate meanwhile.
    bool deliverCompleteLines();
    /// One marked line's record; a summary line's record is marked as the summary and
    /// carries the line's role as its `typeName`.
    ResultRecordPtr parseFields(const QString& entry, bool udpExtras, bool summaryLine = false);
    /// A summary line of a test both ways: reports a direction's receiver summary and
    /// marks the test finished once both have come. False when this object was deleted by
    /// a delegate meanwhile.
    bool takeBothWaysSummary(const QString& entry);

    QStringList options;
    QPointer<QProcess> task;
    QTimer* watchdog = nullptr;
    QTimer* stallTimer = nullptr;
    // A failure or the finish has been reported.
    bool hasReportedEnd = false;
    // Summaries arrived but none reached the duration: the finish waits for the run's
    // end ("iperf Done", or a clean exit), as a failure line may still follow them.
    bool finishPending = false;
    // Start and end of the interval line reported last: iperf3 repeats its last
    // interval when a test fails. In a test both ways, the second is the server's
    // direction's.
    QString lastIntervalSpan;
    QString lastReverseIntervalSpan;
    // A test both ways: the receiver's summary of that direction that reached the duration came.
    bool hasClientToServerSummary = false;
    bool hasServerToClientSummary = false;
    // The first connection line named the local address (the others are further streams').
    bool hasResolvedLocalAddress = false;
};
