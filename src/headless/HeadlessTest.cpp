/*
 * Runs one client test, or an export of stored tests, from the command line without a window, and
 * turns the outcome into an exit status. Control starts in exec: readArguments parses the options
 * and either ends the program early or fills `request` with text values under the form's keys,
 * after which exec validates, resolves the address, creates the test and starts it. From then on
 * the test reports back through recordAdded and testEnded, which write to standard output and
 * leave the event loop by way of end. Two members tie this together: `status` stays empty until
 * the test ends by itself, and `ended` silences whatever arrives after that point. Observers have
 * to be attached before the start, and the history is flushed only once the tool has had time to
 * finish.
 */
#include "HeadlessTest.h"

#include <cstdio>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QThread>

#include "HeadlessExport.h"
#include "HistoryStore.h"
#include "RecordColumns.h"
#include "ToolProcesses.h"

namespace {

// The long names that make isRequested choose the run without a window. They match the options
// that readArguments registers; an option added there but not here would go unnoticed when it is
// the only one on the command line.
const QStringList headlessOptions = { QStringLiteral("test"), QStringLiteral("port"), QStringLiteral("duration"),
    QStringLiteral("interval"), QStringLiteral("udp"), QStringLiteral("reverse"), QStringLiteral("bandwidth"),
    QStringLiteral("length"), QStringLiteral("label"), QStringLiteral("json"), QStringLiteral("export"),
    QStringLiteral("help"), QStringLiteral("version"), QStringLiteral("parallel"), QStringLiteral("bidir") };

// An absent value becomes JSON null instead of being left out, so an object has the same keys
// whether or not the record carries a Wi-Fi sample.
QJsonValue orNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(); }

QJsonValue orNull(const std::optional<qint32>& number) { return number ? QJsonValue(*number) : QJsonValue(); }

spdlog::level::level_enum stderrLogLevel()
{
    // Trimmed and lowered, so " Debug " counts as "debug". Unset, empty or blank text gives the
    // default level, warn.
    const QByteArray wanted = qgetenv("LUMETRA_LOG").trimmed().toLower();
    if (wanted.isEmpty())
        return spdlog::level::warn;
    const spdlog::level::level_enum level = spdlog::level::from_str(wanted.toStdString());
    // from_str gives "off" for a name it does not know; an unknown name keeps the default.
    return level == spdlog::level::off && wanted != "off" ? spdlog::level::warn : level;
}

}

HeadlessTest::HeadlessTest(QObject* parent)
    : QObject(parent)
{
}

// The test is shared and may outlive this object. Detaching it drops its observer and link stamp,
// so late reports of its run reach no one. `test` is still null when the run ended before a test
// was created, for example after --help.
HeadlessTest::~HeadlessTest()
{
    if (test)
        test->detach();
}

// Works on the raw argument vector, before any real parsing. One known option anywhere is enough;
// unknown ones are passed over here and refused later by readArguments.
bool HeadlessTest::isRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // The short options have no place in the name list. "-P" is matched as a prefix because
        // its value may be attached, as in "-P4".
        if (argument == QLatin1String("-h") || argument == QLatin1String("-v")
            || argument.startsWith(QLatin1String("-P")))
            return true;
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        // Cuts off an attached value: "--port=5201" becomes "port=5201" and then "port".
        const QString name = argument.mid(2).section(QLatin1Char('='), 0, 0);
        if (headlessOptions.contains(name) || name == QLatin1String("help-all"))
            return true;
    }
    return false;
}

// Standard output belongs to the results, so the log goes to standard error, where it cannot mix
// with lines that another program reads.
void HeadlessTest::setupLogging()
{
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_level(stderrLogLevel());
    auto logger = std::make_shared<spdlog::logger>("lumetra", console);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%P] [%l] %v");
    // The logger lets everything through and the sink's level, set above, does the filtering.
    // Raising this one would hide messages even when LUMETRA_LOG asks for them.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

// Gives an exit status when nothing is left to do (help, version, an export, a bad argument) and
// an empty value when `request`, `label` and `json` are filled and exec should go on. Only the
// form of the values is checked here, apart from the interval; the other limits are left to the
// request's own validation.
std::optional<int> HeadlessTest::readArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lumetra measures network throughput with iperf3. Without options it opens its window.\n"
                       "With --test it runs one client test against an iperf3 server without a window, prints\n"
                       "the server (a host name with the address it resolved to), one line per interval and\n"
                       "then the summary on standard output, and ends with status 0 for a finished test, 1 for\n"
                       "a failed one (its message on standard error), 2 for bad arguments (an address that is\n"
                       "refused, a name that does not resolve), 130 when interrupted (Ctrl-C stops the test).\n"
                       "It starts no server, advertises nothing and leaves a running Lumetra and its tests\n"
                       "alone. The values are checked as the client tab checks its form: a port from 1 to\n"
                       "65535, a duration of at most 86400 s (0 runs 30 s), an interval from 1 to 60 s and at\n"
                       "most the duration, a buffer length of at most 1024 KB for TCP (default 128) and 8 KB\n"
                       "for UDP (default 8), 1 to 128 parallel streams. A test both ways (--bidir) prints two\n"
                       "lines per interval and two summaries, one for each direction.\n"
                       "With --export FILE.csv or FILE.json it writes the stored tests of the test history\n"
                       "(all of them, newest first, or those named by --test ID, which may be repeated) to\n"
                       "FILE, as CSV or JSON by its suffix, and ends with status 0 when it is written, 1 when\n"
                       "it cannot be written, 2 for bad arguments (no file name, another suffix, an id that\n"
                       "no stored test has). It only reads the history and starts nothing.\n"
                       "The log goes to standard error, warnings only unless LUMETRA_LOG names a level\n"
                       "(debug, info, warn, error, off)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption testOption(QStringLiteral("test"),
        QStringLiteral("Run a test against the iperf3 server at <address> (IPv4, IPv6, or a host name, resolved "
                       "once at the start) without a window. With --export: the id of a stored test to export."),
        QStringLiteral("address|id"));
    const QCommandLineOption exportOption(QStringLiteral("export"),
        QStringLiteral("Write stored tests from the test history to <file> (.csv or .json)."), QStringLiteral("file"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("The server's port (default 5201)."), QStringLiteral("n"));
    const QCommandLineOption durationOption(
        QStringLiteral("duration"), QStringLiteral("Test length in seconds (default 10)."), QStringLiteral("s"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
        QStringLiteral("Seconds between interval reports (default 1)."), QStringLiteral("s"));
    const QCommandLineOption udpOption(QStringLiteral("udp"), QStringLiteral("UDP instead of TCP."));
    const QCommandLineOption reverseOption(
        QStringLiteral("reverse"), QStringLiteral("The server sends and this machine receives."));
    const QCommandLineOption bidirOption(QStringLiteral("bidir"),
        QStringLiteral("Both ways at once: this machine and the server both send and receive (iperf3 --bidir)."));
    const QCommandLineOption parallelOption({ QStringLiteral("P"), QStringLiteral("parallel") },
        QStringLiteral("Parallel streams, 1 to 128 (default 1); the figures are those of all of them together."),
        QStringLiteral("n"));
    const QCommandLineOption bandwidthOption(QStringLiteral("bandwidth"),
        QStringLiteral("Target rate: a number in Mbps, or followed by K for Kbps or M for Mbps (500K, 10M)."),
        QStringLiteral("n[K|M]"));
    const QCommandLineOption lengthOption(
        QStringLiteral("length"), QStringLiteral("Read/write buffer length in KB."), QStringLiteral("kb"));
    const QCommandLineOption labelOption(QStringLiteral("label"),
        QStringLiteral("The test's label (default \"TCP Test\" or \"UDP Test\")."), QStringLiteral("text"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
        QStringLiteral("One JSON object per line: every field of each interval's record with its Wi-Fi sample "
                       "(\"kind\": \"interval\"), then the summary (\"kind\": \"summary\")."));
    parser.addOptions({ testOption, portOption, durationOption, intervalOption, udpOption, reverseOption, bidirOption,
        parallelOption, bandwidthOption, lengthOption, labelOption, jsonOption, exportOption });

    // parse only reports an error, whereas QCommandLineParser's process would print it and leave
    // the program itself with a status of its own. This way the message gets the common prefix and
    // the status is badArguments.
    if (!parser.parse(arguments)) {
        writeError(parser.errorText());
        return badArguments;
    }
    // Help and version are answered before the checks below, so "--help" works without --test and
    // even beside a stray argument.
    if (parser.isSet(helpOption)) {
        writeOut(parser.helpText().toUtf8());
        return finished;
    }
    if (parser.isSet(versionOption)) {
        writeOut((QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
            + QLatin1Char('\n'))
                     .toUtf8());
        return finished;
    }
    if (!parser.positionalArguments().isEmpty()) {
        writeError(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
        return badArguments;
    }
    // An export is settled completely here and never reaches the request. In this branch --test
    // names the id of a stored test and may be repeated; further down it is a server address and
    // may be given once.
    if (parser.isSet(exportOption)) {
        if (parser.values(exportOption).size() > 1) {
            writeError(QStringLiteral("--export takes one file; see --help."));
            return badArguments;
        }
        // Test options are refused, not ignored, beside --export. The last of an option's names is
        // the long one: for { "P", "parallel" } the message says "--parallel".
        for (const QCommandLineOption* option :
            { &portOption, &durationOption, &intervalOption, &udpOption, &reverseOption, &bidirOption, &parallelOption,
                &bandwidthOption, &lengthOption, &labelOption, &jsonOption }) {
            if (parser.isSet(*option)) {
                writeError(QStringLiteral("--%1 is an option of a test, not of --export.").arg(option->names().last()));
                return badArguments;
            }
        }
        QString error;
        QStringList notices;
        const int exported
            = HeadlessExport::run(parser.value(exportOption), parser.values(testOption), &error, &notices);
        // Notices are printed even when the export succeeded; they do not change the status.
        for (const QString& notice : std::as_const(notices))
            writeError(notice);
        if (!error.isEmpty())
            writeError(error);
        return exported;
    }
    if (!parser.isSet(testOption)) {
        writeError(QStringLiteral("--test <address> is missing; see --help."));
        return badArguments;
    }
    if (parser.values(testOption).size() > 1) {
        writeError(QStringLiteral("--test takes one address; see --help."));
        return badArguments;
    }

    // The form's fields take digits only; what would not fit in them is refused here,
    // the rest goes to the request as the form would store it.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const std::pair<const QCommandLineOption*, QString> numbers[]
        = { { &portOption, QStringLiteral("clientToServerPort") }, { &durationOption, QStringLiteral("testDuration") },
              { &intervalOption, QStringLiteral("statsInterval") }, { &lengthOption, QStringLiteral("bufferLength") },
              { &parallelOption, QStringLiteral("parallelStreams") } };
    // Sets a starting value for each number before the loop overwrites those given: 10 s, an
    // interval of 1 s, and empty text for the port, the buffer length and the streams.
    request.setValue(QStringLiteral("clientToServerIpAddress"), parser.value(testOption));
    request.setValue(QStringLiteral("clientToServerPort"), QString());
    request.setValue(QStringLiteral("testDuration"), QStringLiteral("10"));
    request.setValue(QStringLiteral("statsInterval"), QStringLiteral("1"));
    request.setValue(QStringLiteral("bufferLength"), QString());
    request.setValue(QStringLiteral("parallelStreams"), QString());
    for (const auto& [option, key] : numbers) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        // Refuses an empty value, a sign or a fraction: "", "-5" and "1.5" all end here. "0"
        // passes, since whether it is in range is not decided by this test.
        if (!digits.match(text).hasMatch()) {
            writeError(QStringLiteral("--%1 takes a whole number, not \"%2\".").arg(option->names().last(), text));
            return badArguments;
        }
        // A stored interval outside the offered ones falls back to 1 s; one given here is
        // refused. Digits beyond 64 bits convert to 0 and are refused with it.
        if (option == &intervalOption && !TestRequest::isOfferedStatsInterval(text.toLongLong())) {
            writeError(QStringLiteral("--interval takes 1 to %1 seconds, not \"%2\".")
                           .arg(TestRequest::statsIntervalChoices)
                           .arg(text));
            return badArguments;
        }
        request.setValue(key, text);
    }
    request.setValue(QStringLiteral("testType"), parser.isSet(udpOption) ? QStringLiteral("1") : QStringLiteral("0"));
    // Two contradicting directions are an error; otherwise the choice below would quietly prefer
    // --bidir.
    if (parser.isSet(reverseOption) && parser.isSet(bidirOption)) {
        writeError(QStringLiteral("--reverse and --bidir are two directions; give one of them."));
        return badArguments;
    }
    // The form's direction: 0 client to server, 1 server to client, 2 both ways.
    request.setValue(QStringLiteral("transfer_Direction"),
        parser.isSet(bidirOption)         ? QStringLiteral("2")
            : parser.isSet(reverseOption) ? QStringLiteral("1")
                                          : QStringLiteral("0"));
    request.setValue(QStringLiteral("bandwidthformat"), QStringLiteral("0"));
    request.setValue(QStringLiteral("sendBandwidth"), QString());
    if (parser.isSet(bandwidthOption)) {
        static const QRegularExpression rate(QStringLiteral("^([0-9]+)([KkMm]?)$"));
        const QString text = parser.value(bandwidthOption);
        const QRegularExpressionMatch match = rate.match(text);
        if (!match.hasMatch()) {
            writeError(
                QStringLiteral("--bandwidth takes a number, optionally followed by K or M, not \"%1\".").arg(text));
            return badArguments;
        }
        // The number and its unit are stored apart: "500K" gives "500" with format 1, while "10M"
        // and plain "10" give "10" with format 0. The letter may be of either case, and "1.5M" has
        // already been refused by the pattern.
        request.setValue(QStringLiteral("sendBandwidth"), match.captured(1));
        request.setValue(QStringLiteral("bandwidthformat"),
            match.captured(2).compare(QLatin1String("K"), Qt::CaseInsensitive) == 0 ? QStringLiteral("1")
                                                                                    : QStringLiteral("0"));
    }
    // Kept for later: the label is applied once the test exists, and `json` picks the form of each
    // line while the test reports.
    label = parser.value(labelOption);
    json = parser.isSet(jsonOption);
    return std::nullopt;
}

// Returns the exit status, or an empty value when a quit from outside ended the wait for the name
// or the test itself. Uses the application's event loop up to twice, one after the other: for the
// name lookup and for the test.
std::optional<int> HeadlessTest::exec(const QStringList& arguments)
{
    if (const std::optional<int> early = readArguments(arguments))
        return early;
    // Comes before the lookup, so a bad port or duration is refused without waiting for a name to
    // resolve.
    if (const std::optional<TestRequest::Refusal> refusal = request.validate()) {
        writeError(refusal->message);
        return badArguments;
    }
    // A host name is resolved first (an address is taken at once); a name that does not
    // resolve is refused as a bad address is.
    // The application's own event loop waits: a quit signal ends that one.
    bool resolving = true;
    // Tells the callback whether the event loop is running. An address is answered inside
    // resolveAddress itself, before any loop exists; `resolving` is then already false and the
    // wait is skipped.
    bool waiting = false;
    std::optional<TestRequest::Refusal> unresolved;
    // The callback refers to local variables of this function, so the early return below cancels
    // the resolution before they go out of scope.
    request.resolveAddress([&](const std::optional<TestRequest::Refusal>& refusal) {
        resolving = false;
        unresolved = refusal;
        if (waiting)
            QCoreApplication::exit(0);
    });
    if (resolving) {
        waiting = true;
        QCoreApplication::exec();
        waiting = false;
    }
    if (resolving) {
        // A quit signal ended the wait.
        request.cancelResolution();
        return std::nullopt;
    }
    if (unresolved) {
        writeError(unresolved->message);
        return badArguments;
    }
    const TestRequest::Creation creation = request.createTest();
    if (creation.refusal) {
        writeError(creation.refusal->message);
        return badArguments;
    }
    // Held as a member because the reports, the wait for the tool and the destructor all use it.
    // Without --label the test keeps the label it was created with.
    test = creation.test;
    if (!label.isEmpty())
        test->testLabel = label;

    // The tool carries this run's own marker: no instance of the application takes it
    // for one of its own or for an orphan.
    ToolProcesses::markThisInstance();
    // The test goes into the history as a test of the window would; its notices (a
    // damaged or read-only store, a full disk) go to standard error.
    history = std::make_unique<HistoryStore>();
    // The recorder works on the history, which therefore has to exist first. Both observers are
    // added before the start, because a run that cannot start reports its end from within that
    // call.
    recorder = std::make_unique<TestHistoryRecorder>(*history);
    request.addObserver(recorder.get());
    request.addObserver(this);
    // Written before the start, so that no record can come ahead of the header. JSON output has no
    // header: each line there carries the server itself.
    if (!json) {
        writeOut(QStringLiteral("Server\t%1 port %2\n").arg(test->serverText()).arg(test->parameters.port).toUtf8());
        writeOut(headerText(test->parameters).toUtf8() + '\n');
    }
    request.start(test);
    // A run that could not even start has ended already.
    if (!status)
        QCoreApplication::exec();
    if (!status) {
        // Ended from outside while the test ran.
        ended = true;
        // `ended` is set first because stopping ends the test with a summary made from its
        // intervals, and neither that record nor the end should be printed. The flag silences only
        // this object; the recorder is a separate observer.
        test->stopTest();
    } else if (*status == failed) {
        // The test has already told its end as failed. This stops a run whose process may still be
        // there, so that the wait below need not use its whole time.
        test->stopTest();
    }
    // After a finish the tool ends by itself once iperf3 is done; ending it sooner would
    // cut the server's own report short.
    waitForTool(3000);
    // The flush comes before the notices are taken, so that a problem met while writing is printed
    // too.
    history->flush(10000);
    for (const QString& notice : history->takeNotices())
        writeError(notice);
    return status;
}

// Sets `status` before leaving the loop. When the test ends inside request.start no loop is
// running and exit has no effect; exec then sees the status and does not enter a loop that nothing
// would end.
void HeadlessTest::end(int exitStatus)
{
    ended = true;
    status = exitStatus;
    QCoreApplication::exit(exitStatus);
}

// Returns as soon as the run has no process, or after about timeoutMs. Events have to be processed
// meanwhile, since the main loop has ended and the process's exit would otherwise go unnoticed.
// Reports that arrive during this time are dropped by the `ended` checks.
void HeadlessTest::waitForTool(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (test && test->clientRun().processId() != 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from spinning.
        QThread::msleep(10);
    }
}

// Prints a record the moment it is added, as one line in the chosen form. After the end it prints
// nothing, so no interval can follow a summary.
void HeadlessTest::recordAdded(const TestController&, const ResultRecordPtr& record)
{
    if (ended)
        return;
    const QByteArray line
        = json ? jsonLine(*record, QStringLiteral("interval")) : recordText(*record, test->parameters).toUtf8();
    writeOut(line + '\n');
}

QByteArray HeadlessTest::jsonLine(const ResultRecord& result, const QString& kind) const
{
    QJsonObject object = recordJson(result, kind, test->parameters);
    // Every line tells the server: as given, and the address the test connects to.
    object.insert(QStringLiteral("server"), test->parameters.address);
    object.insert(
        QStringLiteral("serverAddress"), test->serverIP.isEmpty() ? test->parameters.address : test->serverIP);
    // The compact form has no line breaks, which is what makes one object per line hold.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Prints the summaries or the failure and sets the exit status. A stop has no branch of its own:
// exec calls stopTest only once `ended` is set, so that end returns at the first check.
void HeadlessTest::testEnded(const TestController&, const TestEnd& ending)
{
    if (ended)
        return;
    if (ending.outcome == TestEnd::Outcome::finished) {
        // A test both ways brings one summary per direction, printed in the order of the list. An
        // end that fills only `summary` is wrapped in a list of one, so the same loop serves both
        // cases.
        const std::vector<ResultRecordPtr> summaries
            = ending.summaries.empty() ? std::vector<ResultRecordPtr> { ending.summary } : ending.summaries;
        for (const ResultRecordPtr& summary : summaries) {
            // In JSON the kind marks a summary; in text a leading "Summary" cell does, placed
            // before the first column.
            const QByteArray line = json ? jsonLine(*summary, QStringLiteral("summary"))
                                         : QByteArray("Summary\t") + recordText(*summary, test->parameters).toUtf8();
            writeOut(line + '\n');
        }
        end(finished);
    } else if (ending.outcome == TestEnd::Outcome::failed) {
        // The failure text may end in a line break of its own; trimming it leaves just the one
        // that writeError adds.
        writeError(QStringLiteral("Unable to perform test..%1").arg(ending.failure.trimmed()));
        end(failed);
    }
}

// The record's own direction decides when it has one or the test runs both ways. Records of a
// one-way test may carry none, and then the parameters tell: with `reverse` at 1 the answer is
// "server-to-client".
QString HeadlessTest::directionText(const ResultRecord& result, const TestParameters& parameters)
{
    if (result.direction != RecordDirection::none || parameters.bothWays)
        return recordDirectionName(result.direction);
    return parameters.reverse == 1 ? QStringLiteral("server-to-client") : QStringLiteral("client-to-server");
}

QJsonObject HeadlessTest::recordJson(const ResultRecord& result, const QString& kind, const TestParameters& parameters)
{
    // Counts are stored as double, which is exact for whole numbers up to 2^53, about 9 PB when
    // they are bytes. QJsonObject keeps its keys sorted, so the order written here is not the
    // order in the output. A stream count of 0 is reported as 1.
    return QJsonObject {
        { QStringLiteral("kind"), kind },
        { QStringLiteral("startTime"), result.startTime },
        { QStringLiteral("endTime"), result.endTime },
        { QStringLiteral("sentBytes"), double(result.sentBytes) },
        { QStringLiteral("sentBandwidth"), double(result.sentBandwidth) },
        { QStringLiteral("bandwidthformat"), double(result.bandwidthformat) },
        { QStringLiteral("jitter"), result.jitter },
        { QStringLiteral("lostTotalDataGrams"), result.lostTotalDataGrams },
        { QStringLiteral("interfaceName"), result.interfaceName },
        { QStringLiteral("ssidField"), orNull(result.ssidField) },
        // The network name's own bytes, as hexadecimal text: they need not be valid UTF-8.
        { QStringLiteral("ssidDataField"),
            result.ssidDataField ? QJsonValue(QString::fromLatin1(result.ssidDataField->toHex())) : QJsonValue() },
        { QStringLiteral("bssidField"), orNull(result.bssidField) },
        { QStringLiteral("rssiField"), orNull(result.rssiField) },
        { QStringLiteral("noiseField"), orNull(result.noiseField) },
        { QStringLiteral("securityModeField"), orNull(result.securityModeField) },
        { QStringLiteral("phyModeField"), orNull(result.phyModeField) },
        { QStringLiteral("txRateField"), orNull(result.txRateField) },
        { QStringLiteral("ip"), result.ip },
        { QStringLiteral("intervals"), result.intervals },
        { QStringLiteral("receivedBytes"), double(result.receivedBytes) },
        { QStringLiteral("receivedBandwidth"), double(result.receivedBandwidth) },
        { QStringLiteral("typeName"), result.typeName },
        { QStringLiteral("currentDate"), result.currentDate },
        { QStringLiteral("direction"), directionText(result, parameters) },
        { QStringLiteral("streams"), double(std::max<qint64>(parameters.streams, 1)) },
    };
}

// One tab-separated line in column order. An absent value still gives an empty cell, so the later
// cells stay under their titles.
QString HeadlessTest::recordText(const ResultRecord& result, const TestParameters& parameters)
{
    QStringList cells;
    for (int column = 0; column < RecordColumns::NUM_COLUMNS; ++column) {
        // The direction comes last, in the words of the tool's lines.
        if (column != RecordColumns::direction)
            cells << RecordColumns::cellText(result, column).value_or(QString());
    }
    // A test both ways says the direction of each line in a last column.
    if (parameters.bothWays)
        cells << directionText(result, parameters);
    return cells.join(QLatin1Char('\t'));
}

// Has to skip and append the same columns under the same conditions as recordText, or the titles
// would no longer stand above their values.
QString HeadlessTest::headerText(const TestParameters& parameters)
{
    QStringList titles;
    for (int column = 0; column < RecordColumns::NUM_COLUMNS; ++column) {
        if (column != RecordColumns::direction)
            titles << RecordColumns::title(column);
    }
    if (parameters.bothWays)
        titles << QStringLiteral("Direction");
    return titles.join(QLatin1Char('\t'));
}

// Writes the bytes as they are, so callers add the line end. Flushing each time matters when
// standard output is a pipe or a file: it is then buffered in blocks, and a reader would see the
// intervals late and in bursts.
void HeadlessTest::writeOut(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Adds the program's prefix and the line end. Messages use the locale's encoding, while the
// results on standard output are UTF-8.
void HeadlessTest::writeError(const QString& message)
{
    const QByteArray line = QStringLiteral("lumetra: %1\n").arg(message).toLocal8Bit();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}
