#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "PerfResult.h"

class QProcess;

class PerfTestDelegate {
public:
    virtual ~PerfTestDelegate() = default;
    virtual void didResolvedLocalIP(const QString& localAddress) = 0;
    virtual void testDidFinished(const PerfResultPtr& result) = 0; // result may be null
    virtual void testDidFail(const QString& message) = 0;
    virtual void reportInterval(const PerfResultPtr& result) = 0;
};

/// One client-mode throughput test: builds the tool's option words, runs the tool,
/// parses its output and reports each interval, the finish and failures.
class PerfTest : public QObject {
    Q_OBJECT
public:
    explicit PerfTest(QObject* parent = nullptr);
    ~PerfTest() override;

    QString server;
    qint64 port = -1;
    qint64 stats_interval = -1;
    qint64 reverse = 0;
    qint64 duration = 5;
    qint64 testType = 0;
    qint64 bufferLength = 0;
    qint64 sendBandwidth = 0;
    qint64 bandwidthformat = 0;
    PerfTestDelegate* delegate = nullptr;

    void run();
    void stop();

    /// The option words of the run; the first is "./iperf3 " with its trailing blank.
    const QStringList& iperfOptions() const { return options; }
    void createOptionsArray();
    /// The parser: one call per chunk of text (absent = undecodable chunk).
    void didReceivePerfTestRespnose(const std::optional<QString>& chunk);

    void reportIntervals(const PerfResultPtr& result);
    void testFineshed(const PerfResultPtr& result);
    void testDidFails(const QString& message);

    PerfResultPtr result;
    bool hasCancelled = false;
    bool hasReceivediPerfResponse = false;
    bool hasTestFinished = false;

    /// Seconds of silence after the launch before the run gives up (5).
    static constexpr int watchdogSeconds = 5;

private:
    void executeiPerfOnShell(const QStringList& words);

    QStringList options;
    QPointer<QProcess> task;
    // Implementation details (line framing, tail handling) are added by the engine.
};
