#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "PerfResult.h"

class QProcess;

/// Every operation is optional: the default does nothing.
class PerfServerDelegate {
public:
    virtual ~PerfServerDelegate() = default;
    virtual void testDidFinished(const iPerfServerResultsPtr& group) { Q_UNUSED(group); }
    virtual void reportIntervalNew(const iPerfServerResultsPtr& group) { Q_UNUSED(group); } // group may be null
    virtual void testDidFinishedWithServerLog(const std::vector<PerfResultPtr>& log) { Q_UNUSED(log); }
    virtual void reportInterval(const PerfResultPtr& entry) { Q_UNUSED(entry); }
    virtual void serverError(const QString& message) { Q_UNUSED(message); }
};

/// Keeps the tool running in server mode on one port, relaunching it when it exits
/// by itself, and groups its output into one iPerfServerResults per client connection.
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
    bool isRunning() const;

    void createOptionsArray();
    const QStringList& iperfOptions() const { return options; }
    /// The parser: one call per chunk of text (absent = undecodable chunk).
    void didReceivePerfTestRespnose(const std::optional<QString>& chunk);

    void serverRunningError(const QString& message);
    void reportIntervals(const PerfResultPtr& entry);
    void testFinished(const std::vector<PerfResultPtr>& log);

    PerfResultPtr result;
    iPerfServerResultsPtr currentTest;
    bool hasCancelled = false;

private:
    QStringList options;
    QPointer<QProcess> task;
};
