#include "PerfServer.h"

#include <algorithm>

#include <QTimer>

#include "Log.h"
#include "LumetraUtils.h"
#include "PerfTest.h"
#include "TextNumbers.h"

namespace {
const QString acceptedMarker = QStringLiteral("Accepted connection");
const QString resultMarker = QStringLiteral("RESULT_");
const QString finishedMarker = QStringLiteral("Finished_");
const QString errorMarker = QStringLiteral("error");
const QString lineEnd = QStringLiteral("\n");

// Strips all trailing newlines, not just one, and decodes leniently: bytes that are not valid
// UTF-8 become replacement characters. That suits text meant for the log or a failure reason,
// whereas lines for the parser go through ToolOutput::decodeLine, which rejects them.
QString withoutLineEnd(QByteArray bytes)
{
    while (bytes.endsWith('\n'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}
}

PerfServer::PerfServer(QObject* parent)
    : QObject(parent)
    , relaunchTimer(new QTimer(this))
{
    relaunchTimer->setSingleShot(true);
    connect(relaunchTimer, &QTimer::timeout, this, &PerfServer::run);
}

PerfServer::~PerfServer()
{
    relaunchTimer->stop();
    // The current tool and any that are still ending after a stop or a restart.
    const auto processes = findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    // Blocks until the process has ended. Its signals are disconnected first, so no slot runs on
    // this half-destroyed object, and the list from findChildren is a copy, so deleting children
    // while looping does not disturb it.
    for (QProcess* process : processes)
        ToolOutput::endProcessNow(process);
}

void PerfServer::run()
{
    hasCancelled = false;
    relaunchTimer->stop();
    if (task) {
        // A run while the tool still runs starts it afresh; the old one must not report.
        ToolOutput::endProcess(task);
        task = nullptr;
    }
    options = QStringList();
    createOptionsArray();
    executeiPerfOnShell(options);
}

void PerfServer::createOptionsArray()
{
    options << QStringLiteral("./iperf3 ") << QStringLiteral("-s") << QStringLiteral("-p ") + QString::number(port);
}

QStringList PerfServer::toolArguments(const QStringList& words)
{
    // Joining before splitting means that a word such as "-p 5201" becomes two arguments and the
    // stray blank after the first word disappears. A word cannot carry a blank of its own through
    // this.
    return words.join(u' ').split(u' ', Qt::SkipEmptyParts);
}

void PerfServer::stop()
{
    hasCancelled = true;
    relaunchTimer->stop();
    if (!task)
        return;
    const bool running = task->state() != QProcess::NotRunning;
    ToolOutput::endProcess(task);
    task = nullptr;
    if (running)
        Log::error(QStringLiteral("PerfServer: task terminate success"));
}

// A process that is still starting counts as running, since the test is for anything but
// NotRunning.
bool PerfServer::isRunning() const { return task && task->state() != QProcess::NotRunning; }

qint64 PerfServer::processId() const { return task ? task->processId() : 0; }

void PerfServer::executeiPerfOnShell(const QStringList& words)
{
    const QString path = LumetraUtils::getiPerfExecutablePath();
    Log::error(QStringLiteral("PerfServer: iPef path is \"") + path + QStringLiteral("\":"));
    const QStringList arguments = toolArguments(words);
    Log::error(QStringLiteral("PerfServer: exeucteiPerfOnShell:arguments are:") + ToolOutput::describeList(arguments));

    auto* process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(arguments);
    connect(process, &QProcess::readyReadStandardOutput, this, &PerfServer::toolOutputReady);
    connect(process, &QProcess::readyReadStandardError, this, &PerfServer::toolErrorOutputReady);
    connect(process, &QProcess::finished, this, &PerfServer::taskDidTerminate);
    connect(process, &QProcess::errorOccurred, this, &PerfServer::toolError);
    task = process;
    launchedAt.start();
    process->start();
}

void PerfServer::toolOutputReady()
{
    QPointer<PerfServer> self(this);
    while (self && task && !hasCancelled && task->canReadLine()) {
        QByteArray line = task->readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        didReceivePerfTestRespnose(ToolOutput::decodeLine(line));
    }
}

void PerfServer::toolErrorOutputReady()
{
    if (!task)
        return;
    const QByteArray text = task->readAllStandardError();
    if (!text.isEmpty())
        Log::error(QStringLiteral("PerfTest error is: ") + withoutLineEnd(text));
}

void PerfServer::taskDidTerminate()
{
    if (!task)
        return;
    Log::error(QStringLiteral("PerfServer:--NSTask did terminate"));
    QPointer<PerfServer> self(this);
    toolOutputReady();
    if (!self || !task)
        return;
    QProcess* process = task;
    Log::error(QStringLiteral("PerfTest output is: ") + withoutLineEnd(process->readAllStandardOutput()));
    toolErrorOutputReady();
    const qint64 lived = launchedAt.elapsed();
    process->disconnect(this);
    process->deleteLater();
    task = nullptr;
    if (!hasCancelled)
        scheduleRelaunch(lived);
}

void PerfServer::toolError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !task)
        return;
    QProcess* process = task;
    Log::error(QStringLiteral("PerfServer: unable to start the measurement tool \"") + process->program()
        + QStringLiteral("\": ") + process->errorString());
    process->disconnect(this);
    process->deleteLater();
    task = nullptr;
    if (!hasCancelled)
        scheduleRelaunch(0);
}

void PerfServer::scheduleRelaunch(qint64 livedMs)
{
    int delay = 0;
    if (livedMs < shortRunMs) {
        delay = nextRelaunchDelayMs;
        nextRelaunchDelayMs = std::min(nextRelaunchDelayMs * 2, maxRelaunchDelayMs);
    } else {
        nextRelaunchDelayMs = firstRelaunchDelayMs;
    }
    relaunchTimer->start(delay);
}

void PerfServer::didReceivePerfTestRespnose(const std::optional<QString>& chunkText)
{
    if (hasCancelled || !chunkText)
        return;
    const QString& chunk = *chunkText;

    if (chunk.contains(QStringLiteral("listener for connections: Address already"))) {
        serverRunningError(chunk);
        return;
    }

    if (chunk.contains(acceptedMarker)) {
        currentTest = std::make_shared<iPerfServerResults>();
        const qsizetype at = chunk.indexOf(acceptedMarker);
        if (at > 0)
            Log::error(QStringLiteral("*******server listening From ") + QString::number(port)
                + QStringLiteral(" was appended so parsed it**************** "));
        const QStringList entries = chunk.mid(at).split(lineEnd);
        for (const QString& entry : entries) {
            Log::error(QStringLiteral("PerfTest: processing line = ") + entry);
            if (!entry.startsWith(acceptedMarker))
                continue;
            const QStringList words = entry.split(u' ');
            if (words.size() < 4)
                continue;
            clientIP = QString(words.at(3)).remove(u',');
            Log::error(QStringLiteral("Client Local IP Address is: ") + clientIP);
        }
    }

    // A delegate may end this object from inside a report.
    QPointer<PerfServer> self(this);

    if (chunk.contains(resultMarker)) {
        const QStringList entries = chunk.mid(chunk.indexOf(resultMarker)).split(lineEnd);
        for (const QString& entry : entries) {
            if (entry.isEmpty())
                continue;
            Log::error(QStringLiteral("PerfTest: processing line = ") + entry);
            if (entry.contains(finishedMarker) || entry.contains(errorMarker))
                break;
            if (!entry.startsWith(resultMarker))
                continue;
            const QStringList fields = entry.split(QStringLiteral("$#"));
            if (fields.size() < 5)
                continue;
            result = recordFromFields(fields);
            if (currentTest)
                currentTest->intervalResults.push_back(result);
            if (delegate) {
                delegate->reportIntervalNew(currentTest);
                if (!self)
                    return;
            }
        }
    }

    if (chunk.contains(finishedMarker)) {
        Log::error(QStringLiteral("Finished_response From Iperf ") + chunk);
        const QStringList entries = chunk.mid(chunk.indexOf(QStringLiteral("Finished"))).split(lineEnd);
        if (!chunk.startsWith(finishedMarker))
            Log::error(QStringLiteral("Finished_lines count: %1 ,...lines:%2")
                           .arg(entries.size())
                           .arg(ToolOutput::describeList(entries)));
        for (const QString& entry : entries) {
            if (entry.isEmpty())
                continue;
            Log::error(QStringLiteral("PerfTest: processing line at FinishedTest_ = ") + entry);
            if (entry.contains(resultMarker) || entry.contains(errorMarker))
                break;
            if (!entry.startsWith(finishedMarker))
                continue;
            const QStringList fields = entry.split(QStringLiteral("$#"));
            if (fields.size() < 5)
                continue;
            result = recordFromFields(fields);
            if (currentTest)
                currentTest->finalResults.push_back(result);
        }
    }

    if (chunk.contains(errorMarker)) {
        Log::error(QStringLiteral("PerfTest: received error message from native iPerf server: ") + chunk);
    } else if (chunk.contains(finishedMarker)) {
        if (delegate)
            delegate->testDidFinished(currentTest);
    }
}

// Needs at least five fields, which both callers check. From seven fields on, jitter and loss
// stand before the type name; with five or six, the type name is field 4 and dashes fill the two
// missing values.
PerfResultPtr PerfServer::recordFromFields(const QStringList& fields) const
{
    auto record = std::make_shared<PerfResult>();
    record->intervals = fields.at(1);
    record->receivedBytes = float(TextNumbers::leadingDouble(fields.at(2)));
    record->receivedBandwidth = float(TextNumbers::leadingDouble(fields.at(3)));
    if (fields.size() >= 7) {
        record->jitter = fields.at(4);
        record->lostTotalDataGrams = fields.at(5);
        record->typeName = ToolOutput::trimBlanks(fields.at(6));
    } else {
        record->jitter = QStringLiteral("-");
        record->lostTotalDataGrams = QStringLiteral("-");
        record->typeName = ToolOutput::trimBlanks(fields.at(4));
    }
    record->ip = clientIP;
    record->currentDate = LumetraUtils::getCurrentDate();
    return record;
}

void PerfServer::serverRunningError(const QString& message)
{
    if (delegate)
        delegate->serverError(message);
}

void PerfServer::reportIntervals(const PerfResultPtr& entry)
{
    if (delegate)
        delegate->reportInterval(entry);
}

void PerfServer::testFinished(const std::vector<PerfResultPtr>& log)
{
    QStringList lines;
    for (const PerfResultPtr& entry : log)
        lines << (entry ? entry->intervals : QString());
    Log::error(QStringLiteral("testFinished :") + ToolOutput::describeList(lines));
    if (delegate)
        delegate->testDidFinishedWithServerLog(log);
}
