#include "ServerRun.h"

#include <algorithm>

#include <QFile>
#include <QTimer>

#include "AppSupport.h"
#include "ClientRun.h"
#include "Log.h"
#include "TextNumbers.h"
#include "ToolLineFormat.h"

namespace {
constexpr QLatin1StringView latin1(std::string_view text)
{
    return QLatin1StringView(text.data(), qsizetype(text.size()));
}

const QString acceptedMarker = QStringLiteral("Accepted connection");
const QString connectedMarker = QStringLiteral(" connected to ");
constexpr QLatin1StringView resultMarker = latin1(ToolLineFormat::intervalMarker);
constexpr QLatin1StringView finishedMarker = latin1(ToolLineFormat::summaryMarker);
constexpr QLatin1StringView fieldSeparator = latin1(ToolLineFormat::fieldSeparator);
const QString errorMarker = QStringLiteral("error");
const QString lineEnd = QStringLiteral("\n");
const QString listeningMarker = QStringLiteral("Server listening on");
// The summaries' section starts at the first "Finished", with or without its underscore.
const QString summariesStart = QStringLiteral("Finished");

QString withoutLineEnd(QByteArray bytes)
{
    while (bytes.endsWith('\n'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}
}

const ServerRun::Section ServerRun::intervals { resultMarker, finishedMarker,
    QLatin1StringView("PerfTest: processing line = ") };
const ServerRun::Section ServerRun::summaries { finishedMarker, resultMarker,
    QLatin1StringView("PerfTest: processing line at FinishedTest_ = ") };

ServerRun::ServerRun(QObject* parent)
    : QObject(parent)
    , relaunchTimer(new QTimer(this))
{
    relaunchTimer->setSingleShot(true);
    connect(relaunchTimer, &QTimer::timeout, this, &ServerRun::launch);
    watchTimer = new QTimer(this);
    watchTimer->setInterval(watchIntervalMs);
    clock.start();
    connect(watchTimer, &QTimer::timeout, this, &ServerRun::watchClients);
}

ServerRun::~ServerRun()
{
    relaunchTimer->stop();
    // The current tool and any that are still ending after a stop or a restart.
    const auto processes = findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    for (QProcess* process : processes)
        ToolOutput::endProcessNow(process);
}

void ServerRun::run()
{
    // A start asked for by the owner: earlier failures no longer count.
    quickFailures = 0;
    nextRelaunchDelayMs = firstRelaunchDelayMs;
    launch();
}

void ServerRun::launch()
{
    hasCancelled = false;
    restartPending = false;
    relaunchTimer->stop();
    if (task) {
        // A run while the tool still runs starts it afresh; the old one must not report.
        ToolOutput::endProcess(task);
        task = nullptr;
    }
    options = QStringList();
    createOptionsArray();
    startTool(options);
}

void ServerRun::createOptionsArray()
{
    options << QStringLiteral("./iperf3 ") << QStringLiteral("-s") << QStringLiteral("-p ") + QString::number(port);
}

QStringList ServerRun::toolArguments(const QStringList& words)
{
    return words.join(u' ').split(u' ', Qt::SkipEmptyParts);
}

void ServerRun::stop()
{
    hasCancelled = true;
    restartPending = false;
    relaunchTimer->stop();
    watchTimer->stop();
    if (!task)
        return;
    const bool running = task->state() != QProcess::NotRunning;
    ToolOutput::endProcess(task);
    task = nullptr;
    if (running)
        Log::info(QStringLiteral("PerfServer: task terminate success"));
}

bool ServerRun::isRunning() const { return task && task->state() != QProcess::NotRunning; }

qint64 ServerRun::processId() const { return task ? task->processId() : 0; }

int ServerRun::nextWatchInMs() const { return watchTimer->remainingTime(); }

void ServerRun::startTool(const QStringList& words)
{
    const QString path = AppSupport::toolPath();
    Log::debug(QStringLiteral("PerfServer: iPef path is \"") + path + QStringLiteral("\":"));
    const QStringList arguments = toolArguments(words);
    Log::info(QStringLiteral("PerfServer: exeucteiPerfOnShell:arguments are:") + ToolOutput::describeList(arguments));

    auto* process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(arguments);
    connect(process, &QProcess::readyReadStandardOutput, this, &ServerRun::toolOutputReady);
    connect(process, &QProcess::readyReadStandardError, this, &ServerRun::toolErrorOutputReady);
    connect(process, &QProcess::finished, this, &ServerRun::taskDidTerminate);
    connect(process, &QProcess::errorOccurred, this, &ServerRun::toolError);
    task = process;
    failureReason.clear();
    acceptedSinceListening = false;
    testInProgress = false;
    connectionSince.invalidate();
    looksTellAge = false;
    lookedAt.invalidate();
    launchedAt.start();
    watchTimer->start(watchIntervalMs);
    process->start();
}

void ServerRun::toolOutputReady()
{
    QPointer<ServerRun> self(this);
    while (self && task && !hasCancelled && task->canReadLine()) {
        QByteArray line = task->readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        parseOutput(ToolOutput::decodeLine(line));
        if (self && task)
            paceWatch();
    }
}

void ServerRun::toolErrorOutputReady()
{
    if (!task)
        return;
    const QByteArray text = task->readAllStandardError();
    if (text.isEmpty())
        return;
    const QString lines = withoutLineEnd(text);
    Log::warning(QStringLiteral("PerfTest error is: ") + lines);
    // iperf3's own failure line (on standard output) says more than whatever came last here.
    if (failureReason.isEmpty())
        noteFailureText(lines.section(u'\n', -1));
}

void ServerRun::noteFailureText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        failureReason = trimmed;
}

void ServerRun::taskDidTerminate()
{
    if (!task)
        return;
    Log::info(QStringLiteral("PerfServer:--NSTask did terminate"));
    QPointer<ServerRun> self(this);
    toolOutputReady();
    if (!self || !task)
        return;
    QProcess* process = task;
    Log::debug(QStringLiteral("PerfTest output is: ") + withoutLineEnd(process->readAllStandardOutput()));
    toolErrorOutputReady();
    const qint64 lived = launchedAt.elapsed();
    if (failureReason.isEmpty())
        failureReason = process->exitStatus() == QProcess::CrashExit
            ? QStringLiteral("the measurement tool was ended by a signal")
            : QStringLiteral("the measurement tool exited with status %1").arg(process->exitCode());
    process->disconnect(this);
    process->deleteLater();
    task = nullptr;
    watchTimer->stop();
    if (!hasCancelled)
        scheduleRelaunch(lived);
}

void ServerRun::toolError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !task)
        return;
    QProcess* process = task;
    failureReason = QStringLiteral("unable to start the measurement tool \"") + process->program()
        + QStringLiteral("\": ") + process->errorString();
    Log::error(QStringLiteral("PerfServer: ") + failureReason);
    process->disconnect(this);
    process->deleteLater();
    task = nullptr;
    watchTimer->stop();
    if (!hasCancelled)
        scheduleRelaunch(0);
}

void ServerRun::scheduleRelaunch(qint64 livedMs)
{
    int delay = 0;
    if (livedMs < shortRunMs) {
        if (++quickFailures >= maxQuickFailures) {
            // The tool cannot run as things are (a taken or refused port, no tool):
            // trying on would only repeat its complaint every few seconds.
            const QString reason = failureReason;
            Log::error(QStringLiteral("PerfServer: the server failed to start %1 times in a row, giving up: %2")
                           .arg(quickFailures)
                           .arg(reason));
            stop();
            serverRunningError(reason);
            return;
        }
        delay = nextRelaunchDelayMs;
        nextRelaunchDelayMs = std::min(nextRelaunchDelayMs * 2, maxRelaunchDelayMs);
        Log::warning(QStringLiteral("PerfServer: the server failed to start (%1), trying again in %2 ms")
                         .arg(failureReason)
                         .arg(delay));
        if (delegate) {
            QPointer<ServerRun> self(this);
            delegate->serverWillRelaunch(failureReason);
            if (!self || hasCancelled)
                return;
        }
    } else {
        quickFailures = 0;
        nextRelaunchDelayMs = firstRelaunchDelayMs;
    }
    relaunchTimer->start(delay);
}

bool ServerRun::isClientVanishedRecord(const ResultRecord& record) { return record.intervals == clientVanishedText(); }

bool ServerRun::hasEstablishedConnection(quint16 port)
{
    // Lines: "sl local_address rem_address st ...", addresses as hex "ADDR:PORT", state
    // 01 is ESTABLISHED.
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* path : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile table(QString::fromLatin1(path));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        table.readLine(); // the header
        while (!table.atEnd()) {
            const QList<QByteArray> fields = table.readLine().simplified().split(' ');
            if (fields.size() < 4 || fields.at(3) != "01")
                continue;
            const QByteArray& local = fields.at(1);
            if (local.mid(local.lastIndexOf(':') + 1) == wanted)
                return true;
        }
    }
    return false;
}

std::optional<bool> ServerRun::lookForConnection(bool noneKnown)
{
    if (noneKnown)
        looksTellAge = false;
    if (!tableOnly) {
        if (const std::optional<bool> held = toolSockets.holdsConnection(processId(), quint16(port))) {
            // A connection found with no age known is counted from now, as by the table.
            if (noneKnown)
                looksTellAge = !*held || toolSockets.quietMs().has_value();
            return held;
        }
    }
    if (noneKnown) {
        if (tableLookedAt.isValid() && tableLookedAt.elapsed() < idleTableLookMs - watchIntervalMs / 2)
            return std::nullopt;
        tableLookedAt.start();
    }
    return hasEstablishedConnection(quint16(port));
}

void ServerRun::watchClients()
{
    if (hasCancelled || !task || restartPending)
        return;
    if (testInProgress) {
        if (testIsSilent())
            clientVanished();
        return;
    }
    // iperf3 says nothing of a connection until the client has sent its first words,
    // so a connection that sends nothing is seen only among the tool's sockets or in the
    // kernel's table.
    if (!connectionSince.isValid()) {
        if (acceptedSinceListening) {
            connectionSince.start();
            connectionAgeAtSightMs = 0;
            paceWatch();
            return;
        }
        const qint64 sinceLastLookMs = lookedAt.isValid() ? lookedAt.elapsed() : 0;
        lookedAt.start();
        if (lookForConnection(true).value_or(false)) {
            connectionSince.start();
            // It came after the last look that found none, and has been silent since it
            // was made at the latest.
            connectionAgeAtSightMs = looksTellAge ? std::min(toolSockets.quietMs().value_or(0), sinceLastLookMs) : 0;
        }
        paceWatch();
        return;
    }
    if (!acceptedSinceListening && !lookForConnection(false).value_or(true)) {
        connectionSince.invalidate(); // it went away by itself
        paceWatch();
        return;
    }
    if (connectionAgeAtSightMs + connectionSince.elapsed() >= connectionWithoutTestMs)
        clientVanished();
}

bool ServerRun::testIsSilent()
{
    const qint64 now = clock.elapsed();
    if (now >= nextHearingAtMs) {
        const std::optional<ToolSockets::Hearing> hearing
            = tableOnly ? std::nullopt : toolSockets.hearClients(processId(), quint16(port));
        if (hearing && hearing->probing && hearing->unheardMs) {
            clientHeardAtMs = now - *hearing->unheardMs;
            // Until then the client cannot have been silent long enough: a test at full
            // speed costs a look every 8 s.
            nextHearingAtMs = *clientHeardAtMs + silentTestMs;
        } else {
            // A look that fails keeps what an earlier one heard.
            nextHearingAtMs = now + hearingRetryMs;
        }
    }
    if (clientHeardAtMs)
        return now - *clientHeardAtMs >= silentTestMs;
    // Without probes a client that sends little cannot be told from one that is gone;
    // iperf3's intervals are what is left.
    return lastDataAt.elapsed() >= silentTestMs;
}

void ServerRun::paceWatch()
{
    if (!watchTimer->isActive())
        return;
    const bool idle = looksTellAge && !testInProgress && !acceptedSinceListening && !connectionSince.isValid();
    const int interval = idle ? idleWatchIntervalMs : watchIntervalMs;
    if (watchTimer->interval() != interval)
        watchTimer->start(interval);
}

void ServerRun::clientVanished()
{
    const ServerTestRecordsPtr group = acceptedSinceListening ? currentTest : nullptr;
    if (testInProgress)
        Log::warning(QStringLiteral("PerfServer: no data from client %1 for %2 s, restarting the server on port %3")
                         .arg(clientIP)
                         .arg(silentTestMs / 1000)
                         .arg(port));
    else
        Log::warning(QStringLiteral("PerfServer: a connection started no test within %1 s, restarting the server "
                                    "on port %2")
                         .arg(connectionWithoutTestMs / 1000)
                         .arg(port));
    if (group) {
        // The intervals without data that came after the client was last heard from only
        // say that it was gone; before that they were a slow test's. Unheard, the row ends
        // at its last data.
        auto& records = group->intervalResults;
        const bool timed = recordArrivalsMs.size() == records.size();
        while (!records.empty() && records.back() && records.back()->receivedBytes == 0
            && (!clientHeardAtMs || !timed || recordArrivalsMs[records.size() - 1] > *clientHeardAtMs)) {
            records.pop_back();
            if (timed)
                recordArrivalsMs.pop_back();
        }
        auto record = std::make_shared<ResultRecord>();
        record->intervals = clientVanishedText();
        record->jitter = QStringLiteral("-");
        record->lostTotalDataGrams = QStringLiteral("-");
        record->typeName = records.empty() || !records.back() ? QString() : records.back()->typeName;
        record->ip = clientIP;
        record->currentDate = AppSupport::getCurrentDate();
        records.push_back(record);
    }
    restartAfterVanishedClient();
    if (delegate)
        delegate->clientDidVanish(group);
}

void ServerRun::restartAfterVanishedClient()
{
    acceptedSinceListening = false;
    testInProgress = false;
    connectionSince.invalidate();
    watchTimer->stop();
    QProcess* process = task;
    task = nullptr;
    if (!process) {
        launch();
        return;
    }
    // The new tool can listen only once the old one has let the port go: it starts when
    // the old one has exited, at once, and it is no failure for the back-off.
    const bool running = process->state() != QProcess::NotRunning;
    process->disconnect(this);
    ToolOutput::endProcess(process);
    if (!running) {
        launch();
        return;
    }
    restartPending = true;
    connect(process, &QProcess::finished, this, [this] {
        if (restartPending && !hasCancelled)
            launch();
    });
}

void ServerRun::parseOutput(const std::optional<QString>& chunkText)
{
    if (hasCancelled || !chunkText)
        return;
    const QString& chunk = *chunkText;

    if (chunk.contains(QStringLiteral("listener for connections: Address already"))) {
        serverRunningError(chunk);
        return;
    }
    if (chunk.contains(errorMarker))
        noteFailureText(chunk);

    // A delegate may end this object from inside a report.
    QPointer<ServerRun> self(this);

    // iperf3 listens again after every test (and after a test that failed): whatever
    // came before is over.
    if (chunk.contains(listeningMarker)) {
        // A test since iperf3 last listened whose final lines never came: iperf3 gave up
        // on its client (the connection closed mid-test). The test of a vanished client
        // has already been ended by the watch, which restarts the tool.
        const ServerTestRecordsPtr unfinished = acceptedSinceListening && currentTest
                && !currentTest->intervalResults.empty() && currentTest->finalResults.empty()
            ? currentTest
            : nullptr;
        acceptedSinceListening = false;
        testInProgress = false;
        connectionSince.invalidate();
        if (unfinished) {
            unfinished->endedWithoutSummary = true;
            Log::warning(QStringLiteral("PerfServer: the test of client %1 ended without a summary").arg(clientIP));
            if (delegate) {
                delegate->clientTestEndedWithoutSummary(unfinished);
                if (!self)
                    return;
            }
        }
        Log::info(QStringLiteral("PerfServer: listening on port %1").arg(port));
        if (delegate) {
            delegate->serverDidStartListening(port);
            if (!self)
                return;
        }
    }

    if (chunk.contains(acceptedMarker)) {
        currentTest = std::make_shared<ServerTestRecords>();
        recordArrivalsMs.clear();
        acceptedSinceListening = true;
        testInProgress = false;
        const qsizetype at = chunk.indexOf(acceptedMarker);
        if (at > 0)
            Log::debug(QStringLiteral("*******server listening From ") + QString::number(port)
                + QStringLiteral(" was appended so parsed it**************** "));
        const QStringList entries = chunk.mid(at).split(lineEnd);
        for (const QString& entry : entries) {
            Log::debug(QStringLiteral("PerfTest: processing line = ") + entry);
            if (!entry.startsWith(acceptedMarker))
                continue;
            const QStringList words = entry.split(u' ');
            if (words.size() < 4)
                continue;
            clientIP = QString(words.at(3)).remove(u',');
            Log::info(QStringLiteral("Client Local IP Address is: ") + clientIP);
        }
    }

    // One connection line per data stream of the client's test.
    if (chunk.contains(connectedMarker) && currentTest && acceptedSinceListening)
        currentTest->connections += chunk.count(connectedMarker);

    if (chunk.contains(resultMarker)) {
        const bool alive
            = forEachRecord(chunk.mid(chunk.indexOf(resultMarker)), intervals, [&](ResultRecordPtr record) {
                  addInterval(std::move(record));
                  return !self.isNull();
              });
        if (!alive)
            return;
    }

    if (chunk.contains(finishedMarker)) {
        testInProgress = false;
        acceptedSinceListening = false;
        Log::debug(QStringLiteral("Finished_response From Iperf ") + chunk);
        const QString section = chunk.mid(chunk.indexOf(summariesStart));
        if (!chunk.startsWith(finishedMarker)) {
            const QStringList entries = section.split(lineEnd);
            Log::debug(QStringLiteral("Finished_lines count: %1 ,...lines:%2")
                           .arg(entries.size())
                           .arg(ToolOutput::describeList(entries)));
        }
        forEachRecord(section, summaries, [&](ResultRecordPtr record) {
            result = std::move(record);
            if (currentTest)
                currentTest->finalResults.push_back(result);
            return true;
        });
    }

    if (chunk.contains(errorMarker)) {
        Log::warning(QStringLiteral("PerfTest: received error message from native iPerf server: ") + chunk);
    } else if (chunk.contains(finishedMarker)) {
        if (delegate)
            delegate->clientTestFinished(currentTest);
    }
}

void ServerRun::addInterval(ResultRecordPtr record)
{
    result = std::move(record);
    if (currentTest) {
        currentTest->intervalResults.push_back(result);
        recordArrivalsMs.push_back(clock.elapsed());
    }
    if (!testInProgress) {
        // The connections of a new test are looked at (and made to probe) at once.
        clientHeardAtMs.reset();
        nextHearingAtMs = 0;
    }
    if (!testInProgress || result->receivedBytes > 0)
        lastDataAt.start();
    testInProgress = true;
    if (delegate)
        delegate->clientTestChanged(currentTest);
}

bool ServerRun::forEachRecord(
    const QString& section, const Section& kind, const std::function<bool(ResultRecordPtr)>& take) const
{
    const QStringList entries = section.split(lineEnd);
    for (const QString& entry : entries) {
        if (entry.isEmpty())
            continue;
        Log::debug(QString(kind.lineLog) + entry);
        // The other kind of line, or a failure, ends the section.
        if (entry.contains(kind.endMarker) || entry.contains(errorMarker))
            break;
        if (!entry.startsWith(kind.marker))
            continue;
        const QStringList fields = entry.split(fieldSeparator);
        if (fields.size() < 5)
            continue;
        if (!take(recordFromFields(fields)))
            return false;
    }
    return true;
}

ResultRecordPtr ServerRun::recordFromFields(const QStringList& fields) const
{
    auto record = std::make_shared<ResultRecord>();
    record->intervals = fields.at(1);
    record->receivedBytes = float(TextNumbers::leadingDouble(fields.at(2)));
    record->receivedBandwidth = float(TextNumbers::leadingDouble(fields.at(3)));
    // UDP's jitter and loss stand where the other lines have their role; a TCP line of a
    // test both ways has as many fields, with its retransmissions and direction after the role.
    const QString fifth = ToolOutput::trimBlanks(fields.at(4));
    const bool roleFifth = fifth == QLatin1String("sender") || fifth == QLatin1String("receiver");
    if (fields.size() > 5)
        record->direction = ToolOutput::directionOfField(fields.last());
    if (fields.size() >= 7 && !roleFifth) {
        record->jitter = fields.at(4);
        record->lostTotalDataGrams = fields.at(5);
        record->typeName = ToolOutput::trimBlanks(fields.at(6));
    } else {
        record->jitter = QStringLiteral("-");
        record->lostTotalDataGrams = QStringLiteral("-");
        record->typeName = ToolOutput::trimBlanks(fields.at(4));
    }
    record->ip = clientIP;
    record->currentDate = AppSupport::getCurrentDate();
    return record;
}

void ServerRun::serverRunningError(const QString& message)
{
    if (delegate)
        delegate->serverError(message);
}

void ServerRun::reportParsedRecord(const ResultRecordPtr& entry)
{
    if (delegate)
        delegate->logRecordParsed(entry);
}

void ServerRun::testFinished(const std::vector<ResultRecordPtr>& log)
{
    QStringList lines;
    for (const ResultRecordPtr& entry : log)
        lines << (entry ? entry->intervals : QString());
    Log::info(QStringLiteral("testFinished :") + ToolOutput::describeList(lines));
    if (delegate)
        delegate->serverLogEnded(log);
}
