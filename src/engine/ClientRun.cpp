/*
 * Runs the measurement tool as a child process and turns its output into result records and an end
 * report for the delegate. `run` builds the words and starts the process; the watchdog then covers
 * the wait for the first output, the stall timer the gaps between records. Whole lines go through
 * `parseOutput` as they arrive, and what remains at exit is judged in `toolFinished` with the exit
 * status. Success and failure both pass `markEnded`, which lets a single end through. A delegate
 * may delete the run inside a record report, hence the `QPointer` checks.
 */
#include "ClientRun.h"

#include <algorithm>
#include <limits>

#include <QTimer>

#include "AppSupport.h"
#include "Log.h"
#include "TextNumbers.h"
#include "ToolLineFormat.h"

namespace {
// Time a terminated tool gets to exit before it is killed.
constexpr int terminateGraceMs = 2000;

// These views refer to the characters of `ToolLineFormat` without copying them; the explicit size
// means that no terminating null is needed.
constexpr QLatin1StringView resultMarker(ToolLineFormat::intervalMarker.data(), ToolLineFormat::intervalMarker.size());
constexpr QLatin1StringView finishedMarker(ToolLineFormat::summaryMarker.data(), ToolLineFormat::summaryMarker.size());
// Matched anywhere in a line and with case, so "error" counts and "Error" does not. The two
// prefixes below count only at the start of a line.
const QString errorMarker = QStringLiteral("error");
constexpr QLatin1StringView fieldSeparator(
    ToolLineFormat::fieldSeparator.data(), ToolLineFormat::fieldSeparator.size());
constexpr QLatin1StringView clientToServerWord(
    ToolLineFormat::clientToServer.data(), ToolLineFormat::clientToServer.size());
constexpr QLatin1StringView serverToClientWord(
    ToolLineFormat::serverToClient.data(), ToolLineFormat::serverToClient.size());
const QString lineEnd = QStringLiteral("\n");
const QString doneMarker = QStringLiteral("iperf Done");
const QString iperfPrefix = QStringLiteral("iperf3: ");
const QString toolPrefix = QStringLiteral("mac-native-iperf: ");

// True when a line of the text, not only the first, announces a failure.
bool holdsFailure(const QString& text)
{
    if (text.contains(errorMarker) || text.startsWith(iperfPrefix) || text.startsWith(toolPrefix))
        return true;
    // The line end is joined to the prefix so that it matches only where a later line begins:
    // "a\niperf3: b" is a failure, "see iperf3: b" is not.
    return text.contains(lineEnd + iperfPrefix) || text.contains(lineEnd + toolPrefix);
}

// The record's numbers are 32-bit floats: a value beyond their range is kept as the
// largest finite one instead of becoming inf.
float toRecordNumber(double value)
{
    // Clamped while still a double, because the conversion to float comes too late to limit it:
    // 1e39 becomes about 3.4e38, and -1e39 the same with a minus sign.
    return float(
        std::clamp(value, double(std::numeric_limits<float>::lowest()), double(std::numeric_limits<float>::max())));
}

void terminateWithGrace(QProcess* process)
{
    process->terminate();
    // The process is the timer's context object, so if it is deleted within the grace time the
    // lambda never runs on a dangling pointer.
    QTimer::singleShot(terminateGraceMs, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}
}

namespace ToolOutput {

RecordDirection directionOfField(const QString& field)
{
    // The word must match exactly once the blanks are off; any other text, an empty field
    // included, gives `none`.
    const QString word = trimBlanks(field);
    if (word == clientToServerWord)
        return RecordDirection::clientToServer;
    if (word == serverToClientWord)
        return RecordDirection::serverToClient;
    return RecordDirection::none;
}

std::optional<QString> decodeLine(QByteArrayView bytes)
{
    // Invalid UTF-8 gives no value instead of replacement characters. `parseOutput` skips such a
    // line, and `toolFinished` treats such a remainder as empty.
    if (!bytes.isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

QString trimBlanks(const QString& text)
{
    // Strips spaces and tabs only, where `QString::trimmed` would also take line ends. A text of
    // blanks alone moves `begin` up to `end` and comes out empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// Lets go of a process without waiting: it is asked to exit, killed after the grace time if need
// be, and deletes itself when finished.
void endProcess(QProcess* process)
{
    if (!process)
        return;
    // Drops the receivers of the process's signals so that it can no longer report to the run.
    // This has to come before the `deleteLater` connection below, which it would otherwise remove
    // too.
    process->disconnect();
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    terminateWithGrace(process);
}

// The blocking counterpart of `endProcess`, used by the destructor, where the process cannot be
// left to the event loop. It waits up to 2 seconds after the request to exit and up to 2 more
// after the kill, so the caller can be held for about 4 seconds.
void endProcessNow(QProcess* process)
{
    if (!process)
        return;
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(terminateGraceMs)) {
            process->kill();
            process->waitForFinished(terminateGraceMs);
        }
    }
    delete process;
}

QString describeList(const QStringList& words) { return u'(' + words.join(QStringLiteral(", ")) + u')'; }

bool isFailureLine(QStringView line)
{
    return line.contains(errorMarker) || line.startsWith(iperfPrefix) || line.startsWith(toolPrefix);
}

std::optional<QString> firstFailureLine(const QString& text)
{
    // Works on views into `text`, so a string is made only for the line returned. A trailing
    // carriage return is cut off first to keep it out of the message.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (isFailureLine(line))
            return line.toString();
    }
    return std::nullopt;
}

}

ClientRun::ClientRun(QObject* parent)
    : QObject(parent)
{
}

ClientRun::~ClientRun() { ToolOutput::endProcessNow(task); }

void ClientRun::run()
{
    prepareOptions();
    startTool(options);
}

void ClientRun::prepareOptions()
{
    // Starts from an empty list, so a repeated `run` does not pile up words. The address is a word
    // of its own after "-c", while numeric options are glued to their letter: port 5201 gives
    // "-p5201".
    options = QStringList();
    options << QStringLiteral("./iperf3 ") << QStringLiteral("-c") << parameters.address
            << QStringLiteral("-p") + QString::number(parameters.port);
    createOptionsArray();
}

void ClientRun::createOptionsArray()
{
    // Both ways wins over reverse: with `bothWays` set, `reverse` adds no word here.
    if (parameters.bothWays)
        options << QStringLiteral("--bidir");
    else if (parameters.reverse == 1)
        options << QStringLiteral("-R");
    if (parameters.streams > 1)
        options << QStringLiteral("-P") + QString::number(parameters.streams);
    // The length is left out when it is 8 for UDP (`testType` 1) or 128 otherwise. So a length of
    // 8 adds nothing to a UDP test but gives "-l8KB" in any other.
    const QString lengthWord = QStringLiteral("-l") + QString::number(parameters.bufferLength) + QStringLiteral("KB");
    if (parameters.testType == 1) {
        options << QStringLiteral("-u");
        if (parameters.bufferLength != 8)
            options << lengthWord;
    } else if (parameters.bufferLength != 128) {
        options << lengthWord;
    }
    // Zero or less means no bandwidth word at all. A value of 100 gives "-b100M" with format 0 and
    // "-b100K" with any other format.
    if (parameters.sendBandwidth > 0)
        options << QStringLiteral("-b") + QString::number(parameters.sendBandwidth)
                + (parameters.bandwidthFormat != 0 ? QStringLiteral("K") : QStringLiteral("M"));
    options << QStringLiteral("-t") + QString::number(parameters.duration);
    options << QStringLiteral("-i") + QString::number(parameters.statsInterval);
}

QStringList ClientRun::toolArguments(const QStringList& words)
{
    // The first word is stored with a trailing blank ("./iperf3 "), which is trimmed here on a
    // copy; `options` keeps it. An empty list is returned as it is, since `first` needs an
    // element.
    QStringList arguments = words;
    if (!arguments.isEmpty())
        arguments.first() = arguments.first().trimmed();
    return arguments;
}

qint64 ClientRun::stallSeconds() const
{
    // Two missed intervals plus 5 seconds, but at least 10: an interval of 1 gives 7 and so 10, an
    // interval of 10 gives 25. The clamp caps the result at 172805 seconds, which still fits an
    // `int` once `reportRecord` turns it into milliseconds.
    const qint64 interval = std::clamp<qint64>(parameters.statsInterval, 0, 86400);
    return std::max<qint64>(2 * interval + 5, 10);
}

QString ClientRun::unexpectedEndMessage(QProcess::ExitStatus status, int exitCode)
{
    QString how;
    // After a crash exit the code is itself the signal number. Otherwise 129 to 192 is read as 128
    // plus the signal, so 137 names signal 9, while 128 and 193 are shown as plain exit statuses.
    if (status == QProcess::CrashExit)
        how = QStringLiteral("killed by signal %1").arg(exitCode);
    else if (exitCode > 128 && exitCode <= 128 + 64) // the tool exits with 128 + n when iperf3 died of signal n
        how = QStringLiteral("iperf3 killed by signal %1").arg(exitCode - 128);
    else
        how = QStringLiteral("exit status %1").arg(exitCode);
    return QStringLiteral("The measurement tool ended unexpectedly (") + how + u')';
}

void ClientRun::stop()
{
    // Set before the tool is asked to exit, so that output and the end it still delivers are
    // ignored. `stop` itself reports nothing to the delegate; the timer handlers that need a
    // failure call `endWithFailure` after it.
    hasCancelled = true;
    if (stallTimer)
        stallTimer->stop();
    if (task && task->state() != QProcess::NotRunning)
        terminateWithGrace(task);
}

qint64 ClientRun::processId() const { return task ? task->processId() : 0; }

void ClientRun::startTool(const QStringList& words)
{
    const QString path = AppSupport::toolPath();
    Log::info(QStringLiteral("iPef path is \"") + path + QStringLiteral("\":"));
    const QStringList arguments = toolArguments(words);
    Log::info(QStringLiteral("PerfTesr//exeucteiPerfOnShell:arguments are:") + ToolOutput::describeList(arguments));

    // A run serves one test; should it be started again, the earlier tool must not report.
    ToolOutput::endProcess(task);
    delete watchdog;
    delete stallTimer;

    auto* process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(arguments);
    connect(process, &QProcess::readyReadStandardOutput, this, &ClientRun::toolOutputReady);
    connect(process, &QProcess::finished, this, &ClientRun::toolFinished);
    connect(process, &QProcess::errorOccurred, this, &ClientRun::toolError);
    // Stored before `start`, because `toolError` can run inside that call and returns at once when
    // `task` is null. The timers are created before it for the same reason: ending the run there
    // stops them.
    task = process;

    watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    // A coarse timer may fire up to 5% early; the five seconds are a promise to the user.
    watchdog->setTimerType(Qt::PreciseTimer);
    connect(watchdog, &QTimer::timeout, this, &ClientRun::watchdogFired);
    // Only created here; `reportRecord` starts it, so it begins to count with the first record.
    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    stallTimer->setTimerType(Qt::PreciseTimer);
    connect(stallTimer, &QTimer::timeout, this, &ClientRun::stallTimerFired);
    process->start();
    // A start failure has already been reported (errorOccurred is emitted from start()).
    if (!hasTestFinished)
        watchdog->start(watchdogSeconds * 1000);
}

void ClientRun::toolOutputReady()
{
    hasReceivediPerfResponse = true;
    deliverCompleteLines();
}

bool ClientRun::deliverCompleteLines()
{
    QPointer<ClientRun> self(this);
    // A line without its end stays in the process's buffer until the rest arrives or
    // `toolFinished` reads it as the tail. `task` is tested on each turn because a report made
    // while parsing may have changed it.
    while (task && task->canReadLine()) {
        QByteArray line = task->readLine();
        // `readLine` keeps the line end; the newline goes first, then a carriage return before it,
        // so "\r\n" is removed as a whole.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        parseOutput(ToolOutput::decodeLine(line));
        if (!self)
            return false;
    }
    return true;
}

void ClientRun::toolFinished()
{
    if (!task)
        return;
    // The end-of-file read counts as a response, as any read does.
    hasReceivediPerfResponse = true;
    // Lines still buffered are parsed before the exit is judged, since a summary or failure among
    // them may already decide the run. False means the run was deleted in a report, and no member
    // may be touched.
    if (!deliverCompleteLines() || !task)
        return;
    QProcess* process = task;
    // All that is needed from the process is read before it is released. It is deleted later
    // rather than at once because this slot runs inside one of its own signals.
    const QString tail = ToolOutput::decodeLine(process->readAllStandardOutput()).value_or(QString());
    const QString errorText = ToolOutput::decodeLine(process->readAllStandardError()).value_or(QString());
    const QProcess::ExitStatus exitStatus = process->exitStatus();
    const int exitCode = process->exitCode();
    process->disconnect(this);
    process->deleteLater();
    // Cleared before any end is reported, so `processId` gives 0 from here on and a new start
    // finds no old process to end.
    task = nullptr;
    if (watchdog)
        watchdog->stop();
    if (stallTimer)
        stallTimer->stop();

    Log::debug(QStringLiteral("PerfTest output is: ") + tail);
    // A stopped run ends silently here, and one that has already reported its end does not do so
    // twice.
    if (hasCancelled || hasReportedEnd)
        return;
    QPointer<ClientRun> self(this);
    if (tail.contains(finishedMarker) || tail.contains(doneMarker)) {
        parseOutput(tail);
        if (!self)
            return;
    } else if (holdsFailure(tail)) {
        QString message = tail;
        // The tail shows that the test failed, but text on standard error takes precedence as the
        // message.
        if (!errorText.isEmpty()) {
            Log::warning(QStringLiteral("PerfTest: unable to execute test, error is: ") + errorText);
            message = errorText;
        }
        endWithFailure(message);
        return;
    }
    // Asked again because parsing the tail may have ended the run or let the delegate stop it.
    if (hasCancelled || hasReportedEnd)
        return;

    // The tool has ended and nothing it wrote ended the run: its summaries count when it
    // ended well; otherwise say how it ended, in iperf3's words when it left any.
    if (finishPending && exitStatus == QProcess::NormalExit && exitCode == 0) {
        endWithFinish(result);
        return;
    }
    const QString message
        = ToolOutput::firstFailureLine(errorText).value_or(unexpectedEndMessage(exitStatus, exitCode));
    Log::warning(QStringLiteral("PerfTest: ") + message);
    endWithFailure(message);
}

void ClientRun::toolError(QProcess::ProcessError error)
{
    // Other errors are left alone: after a crash `finished` follows and `toolFinished` judges it.
    // A process that failed to start emits no `finished`, so its end has to be handled here.
    if (error != QProcess::FailedToStart || !task)
        return;
    QProcess* process = task;
    const QString message = QStringLiteral("Unable to start the measurement tool \"") + process->program()
        + QStringLiteral("\": ") + process->errorString();
    process->disconnect(this);
    process->deleteLater();
    task = nullptr;
    Log::error(QStringLiteral("PerfTest: ") + message);
    if (hasCancelled) {
        if (watchdog)
            watchdog->stop();
        return;
    }
    endWithFailure(message);
}

void ClientRun::watchdogFired()
{
    // Any output at all satisfies the watchdog, not only a result record.
    if (hasReceivediPerfResponse || hasCancelled)
        return;
    Log::warning(
        QStringLiteral("PerfTest: Timeout occured, no response received in last (%1) seconds so aborting it....")
            .arg(watchdogSeconds));
    // Stopping first sets `hasCancelled`, which keeps `toolFinished` quiet when the tool exits.
    // The failure still gets out because `markEnded` looks at `hasReportedEnd` alone.
    stop();
    endWithFailure(QStringLiteral("Connection timedout, no Response received from server."));
}

void ClientRun::stallTimerFired()
{
    if (hasCancelled || hasReportedEnd)
        return;
    const QString message
        = QStringLiteral("No results from the server for %1 seconds; the test was stopped.").arg(stallSeconds());
    Log::warning(QStringLiteral("PerfTest: ") + message);
    stop();
    endWithFailure(message);
}

// The gate for both kinds of end: the first caller gets true, later ones false. The flags are set
// before the delegate is called, so an end raised from inside that call is refused as well.
bool ClientRun::markEnded()
{
    if (hasReportedEnd)
        return false;
    hasReportedEnd = true;
    hasTestFinished = true;
    finishPending = false;
    if (watchdog)
        watchdog->stop();
    if (stallTimer)
        stallTimer->stop();
    return true;
}

void ClientRun::endWithFailure(const QString& message)
{
    if (markEnded())
        failRun(message);
}

void ClientRun::endWithFinish(const ResultRecordPtr& record)
{
    if (markEnded())
        finishRun(record);
}

bool ClientRun::reportRecord(const ResultRecordPtr& record)
{
    // Restarted before the report: a delegate that stops the run inside it stops the timer.
    if (stallTimer && !hasCancelled)
        stallTimer->start(int(stallSeconds() * 1000));
    QPointer<ClientRun> self(this);
    reportParsedRecord(record);
    // False tells the caller that the delegate deleted this run during the report; it must then
    // return without using a member.
    return !self.isNull();
}

void ClientRun::parseOutput(const std::optional<QString>& chunkText)
{
    // Nothing is parsed after a stop or once the test is complete, so output that trails the final
    // summary produces no more records.
    if (!chunkText || hasCancelled || hasTestFinished)
        return;
    const QString& chunk = *chunkText;
    Log::debug(QStringLiteral("[TID] ") + chunk);
    // A delegate may end this object from inside a report.
    QPointer<ClientRun> self(this);

    // The tool's connection line names the local address: "... local <address> port <n> connected to ...".
    // A test of several streams has one such line per stream, all from the same address.
    if (chunk.contains(QStringLiteral("connected to"))) {
        const qsizetype local = chunk.indexOf(QStringLiteral("local"));
        // Skips the five letters of "local" and one blank: with "local" at 6 the address starts at
        // 12 and runs up to "port".
        const qsizetype from = local + 6;
        const qsizetype portAt = local >= 0 ? chunk.indexOf(QStringLiteral("port"), from) : -1;
        if (delegate && local >= 0 && portAt >= 0) {
            if (!hasResolvedLocalAddress) {
                hasResolvedLocalAddress = true;
                delegate->localAddressResolved(chunk.mid(from, portAt - from).trimmed());
            }
            return;
        }
    }

    if (chunk.contains(resultMarker)) {
        const QStringList entries = chunk.mid(chunk.indexOf(resultMarker)).split(lineEnd);
        for (const QString& entry : entries) {
            if (entry.isEmpty())
                continue;
            // From a failure line on, the entries are no longer results; the check at the end of
            // this method reports the failure.
            if (ToolOutput::isFailureLine(entry))
                break;
            if (entry.startsWith(finishedMarker) || !entry.startsWith(resultMarker))
                continue;
            // This side's intervals carry UDP's jitter and loss where it receives.
            const bool receives = parameters.reverse == 1 || parameters.bothWays;
            if (ResultRecordPtr record = parseFields(entry, parameters.testType == 1 && receives)) {
                // A failing iperf3 writes its last interval a second time (in a test both
                // ways, the last one of each direction).
                const QString span = record->startTime + u'-' + record->endTime;
                // Each direction remembers its own last span. In a test both ways the two
                // directions cover the same times, and a single shared span would drop the second
                // direction's interval as a repeat.
                QString& last
                    = record->direction == RecordDirection::serverToClient ? lastReverseIntervalSpan : lastIntervalSpan;
                if (span == last)
                    continue;
                last = span;
                if (!reportRecord(record))
                    return;
            }
        }
    }

    if (chunk.contains(finishedMarker)) {
        Log::debug(QStringLiteral("Finished_response From Iperf ") + chunk);
        const QStringList entries = chunk.mid(chunk.indexOf(QStringLiteral("Finished"))).split(lineEnd);
        for (const QString& entry : entries) {
            Log::debug(QStringLiteral("PerfTest: processing line at FinishedTest_ = ") + entry);
            if (entry.contains(resultMarker) || ToolOutput::isFailureLine(entry))
                break;
            if (!entry.startsWith(finishedMarker))
                continue;
            if (parameters.bothWays) {
                if (!takeBothWaysSummary(entry))
                    return;
                if (hasTestFinished)
                    break;
                continue;
            }
            if (ResultRecordPtr record = parseFields(entry, parameters.testType == 1, true)) {
                if (!reportRecord(record))
                    return;
            }
            // `result` is the record just parsed from this entry. The run counts as complete only
            // when the summary reaches the requested duration: in a 10 second test, one ending at
            // 4 leaves `hasTestFinished` false.
            if (TextNumbers::leadingInteger(result->endTime) >= parameters.duration) {
                hasTestFinished = true;
                Log::info(QStringLiteral(
                    "PerfTest: final interval result has been received from native iperf, stopping test.. "));
                break;
            }
        }
    }

    // Checked before the summaries, so a text holding both a full summary and a failure ends as a
    // failure.
    if (holdsFailure(chunk)) {
        Log::warning(QStringLiteral("PerfTest: iPerf test got failed..."));
        endWithFailure(chunk);
    } else if (chunk.contains(finishedMarker)) {
        // Summaries short of the duration are also what iperf3 writes when the server has
        // gone away mid-test, just before its failure line: they finish the run only
        // once it has ended well.
        if (hasTestFinished)
            endWithFinish(result);
        else
            finishPending = true;
    }
    // The tool's closing line confirms summaries that were short of the duration, even when it
    // arrives in a later call. After an end already reported, `markEnded` has cleared
    // `finishPending`.
    if (finishPending && chunk.contains(doneMarker))
        endWithFinish(result);
}

bool ClientRun::takeBothWaysSummary(const QString& entry)
{
    // Each direction has its receiver's summary, what arrived that way, and its sender's,
    // which is not reported (as in a test one way that reached its end). The run is
    // finished once both directions' summaries reached the duration.
    const ResultRecordPtr previous = result;
    const ResultRecordPtr record = parseFields(entry, parameters.testType == 1, true);
    if (!record || record->typeName != QLatin1String("receiver") || record->direction == RecordDirection::none) {
        // `parseFields` has already overwritten `result`; putting the previous record back keeps a
        // skipped sender's line from becoming the record handed to `endWithFinish`. True is
        // returned because skipping is no reason to stop parsing.
        result = previous;
        return true;
    }
    if (!reportRecord(record))
        return false;
    if (TextNumbers::leadingInteger(record->endTime) >= parameters.duration) {
        (record->direction == RecordDirection::clientToServer ? hasClientToServerSummary : hasServerToClientSummary)
            = true;
    }
    if (hasClientToServerSummary && hasServerToClientSummary) {
        hasTestFinished = true;
        Log::info(QStringLiteral("PerfTest: the summaries of both directions have been received, stopping test.. "));
    }
    return true;
}

ResultRecordPtr ClientRun::parseFields(const QString& entry, bool udpExtras, bool summaryLine)
{
    const QStringList fields = entry.split(fieldSeparator);
    // A fresh record each time, so those already handed to the delegate do not change. It replaces
    // `result` even when the line has too few fields and null is returned.
    result = std::make_shared<ResultRecord>();
    if (fields.size() < 4)
        return nullptr;
    const auto isRole = [](const QString& field) {
        const QString word = ToolOutput::trimBlanks(field);
        return word == QLatin1String("sender") || word == QLatin1String("receiver");
    };

    QString interval = fields.at(1);
    // "0.00-1.00 sec" loses its unit and blanks and splits into start "0.00" and end "1.00".
    // Without a dash only the start is set. `interval` is a copy because `remove` changes the
    // string in place.
    const QStringList times = ToolOutput::trimBlanks(interval.remove(QStringLiteral("sec"))).split(u'-');
    result->startTime = times.at(0);
    if (times.size() > 1)
        result->endTime = times.at(1);

    QString amount = fields.at(2);
    result->sentBytes
        = toRecordNumber(TextNumbers::leadingDouble(ToolOutput::trimBlanks(amount.remove(QStringLiteral("KBytes")))));
    QString rate = fields.at(3);
    result->sentBandwidth
        = toRecordNumber(TextNumbers::leadingDouble(ToolOutput::trimBlanks(rate.remove(QStringLiteral("Kbits/sec")))));
    result->bandwidthformat = parameters.bandwidthFormat;
    // A line without UDP's columns has its role in their place (a UDP sender's interval).
    if (udpExtras && fields.size() >= 6 && !isRole(fields.at(4))) {
        result->jitter = ToolOutput::trimBlanks(fields.at(4));
        result->lostTotalDataGrams = ToolOutput::trimBlanks(fields.at(5));
    }
    // The role follows the amounts (and UDP's jitter and loss); the retransmissions, on
    // lines that carry them, follow the role, and the direction, on the lines of a test
    // both ways, comes last. Older lines end with the role.
    qsizetype role = -1;
    // With fields 4 to 6 holding "sender", "3" and a direction, the role is 4, the retransmissions
    // are 3 and the direction comes from field 6. With jitter and loss in 4 and 5, the search
    // finds the role at 6.
    for (qsizetype field = 4; field < fields.size() && role < 0; ++field) {
        if (isRole(fields.at(field)))
            role = field;
    }
    if (role >= 0 && role + 1 < fields.size()) {
        bool isNumber = false;
        // On a line without retransmissions the direction follows the role directly; it is no
        // number, so the record's count stays unset.
        const qint64 retransmits = ToolOutput::trimBlanks(fields.at(role + 1)).toLongLong(&isNumber);
        if (isNumber && retransmits >= 0)
            result->retransmits = retransmits;
    }
    // Needs a field after the role, as the last field would otherwise be the role itself. A last
    // field that is a number gives `none`.
    if (role >= 0 && role + 1 < fields.size())
        result->direction = ToolOutput::directionOfField(fields.last());
    // Only summaries carry the role in `typeName`, which `takeBothWaysSummary` uses to tell the
    // receiver's line from the sender's.
    if (summaryLine) {
        result->summary = true;
        if (role >= 0)
            result->typeName = ToolOutput::trimBlanks(fields.at(role));
    }
    return result;
}

void ClientRun::reportParsedRecord(const ResultRecordPtr& record)
{
    // Without a delegate the record is dropped, but the run goes on and still tracks its end.
    if (delegate)
        delegate->recordParsed(record);
}

void ClientRun::finishRun(const ResultRecordPtr& record)
{
    if (delegate)
        delegate->runFinished(record);
}

void ClientRun::failRun(const QString& message)
{
    if (delegate)
        delegate->runFailed(message);
}
