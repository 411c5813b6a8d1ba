#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "PerfResult.h"

class QTimer;

/// Every operation is optional: the default does nothing.
class PerfServerDelegate {
public:
    virtual ~PerfServerDelegate() = default;
    virtual void testDidFinished(const iPerfServerResultsPtr& group) { Q_UNUSED(group); } // group may be null
    virtual void reportIntervalNew(const iPerfServerResultsPtr& group) { Q_UNUSED(group); } // group may be null
    virtual void testDidFinishedWithServerLog(const std::vector<PerfResultPtr>& log) { Q_UNUSED(log); }
    virtual void reportInterval(const PerfResultPtr& entry) { Q_UNUSED(entry); }
    virtual void serverError(const QString& message) { Q_UNUSED(message); }
};

/// Keeps the tool running in server mode on one port, relaunching it when it exits
/// by itself, and groups its output into one iPerfServerResults per client connection.
///
/// The tool runs as a QProcess on the main thread, started directly (no shell). Its
/// output is framed into complete lines, one parser call per line. A tool that exits
/// within a second of its launch is relaunched after a wait that doubles from 0.5 s up
/// to 5 s; a run that lived longer resets the wait. Standard error is drained and logged
/// while the tool runs. After `stop` nothing is started and no output is parsed.
class PerfServer : public QObject {
    Q_OBJECT
public:
    explicit PerfServer(QObject* parent = nullptr);
    ~PerfServer() override;

    qint64 port = -1;
    QString clientIP;
    PerfServerDelegate* delegate = nullptr;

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
    void didReceivePerfTestRespnose(const std::optional<QString>& chunk);

    void serverRunningError(const QString& message);
    void reportIntervals(const PerfResultPtr& entry);
    void testFinished(const std::vector<PerfResultPtr>& log);

    PerfResultPtr result;
    iPerfServerResultsPtr currentTest;
    bool hasCancelled = false;

    /// Waits before relaunching a tool that exited soon after its launch.
    static constexpr int firstRelaunchDelayMs = 500;
    static constexpr int maxRelaunchDelayMs = 5000;
    static constexpr int shortRunMs = 1000;

private:
    void executeiPerfOnShell(const QStringList& words);
    void toolOutputReady();
    void toolErrorOutputReady();
    void toolError(QProcess::ProcessError error);
    void taskDidTerminate();
    void scheduleRelaunch(qint64 livedMs);
    PerfResultPtr recordFromFields(const QStringList& fields) const;

    QStringList options;
    QPointer<QProcess> task;
    QTimer* relaunchTimer = nullptr;
    QElapsedTimer launchedAt;
    int nextRelaunchDelayMs = firstRelaunchDelayMs;
};
