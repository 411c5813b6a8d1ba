/*
 * Runs a command-line tool that starts iperf3 as its child, and checks what the tool prints, when
 * it prints it and how it ends. Every test picks a free loopback port, and where a peer is needed
 * a stock iperf3 plays the other side. Most of the tests collect the tool's output through a line
 * collector that stamps arrival times, so order and delay can be checked as well as text. A peer
 * server has to report that it is listening before a client is started. The process checks read
 * /proc, so they need a Linux style process file system.
 */
#include <csignal>

#include <pthread.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "IperfSpans.h"

namespace {

// The macro has to expand to a quoted string literal, since QStringLiteral takes nothing else.
const QString toolPath = QStringLiteral(LUMETRA_TOOL_PATH);

// Port 0 lets the system choose. The probe closes when the function returns, so the number is
// handed over with nothing bound to it and the caller can listen on it.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// PIDs of the processes whose parent is `parent`, from /proc.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // /proc also holds directories that are not processes, such as "sys"; only names that are
        // wholly numeric are PIDs.
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open, so a missing file is skipped and is
        // no error.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // For "12 (my app) S 7 ..." the text after the bracket and blank splits into "S", "7",
        // ..., so index 1 is the parent's PID.
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children << pid;
    }
    return children;
}

// Alive and not a zombie waiting for a reaper.
bool isRunning(qint64 pid)
{
    // Once a process has been reaped its /proc entry is gone, so a failed open means that it has
    // ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const char state = text.mid(text.lastIndexOf(')') + 2, 1).at(0);
    // A zombie still has its /proc entry, so the state letter decides. Without this an ended child
    // that nobody has reaped yet would count as running.
    return state != 'Z' && state != 'X';
}

// Collects the tool's standard output line by line, with the time each line arrived.
struct OutputLines {
    // lines and arrivedAt grow together: the time at index i belongs to the line at index i. The
    // tests look up a line's index here and read its time there.
    QStringList lines;
    QList<qint64> arrivedAt;
    // Bytes after the last newline seen, kept until the rest of their line comes.
    QByteArray pending;
    QElapsedTimer clock;

    // Called before the process starts, so arrival times count from just before the launch and
    // include start-up. The handler drains standard output, so a later readAllStandardOutput on
    // that process finds nothing; standard error stays buffered in the process for the tests to
    // read at the end.
    void attach(QProcess& process)
    {
        clock.start();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this, &process] {
            pending += process.readAllStandardOutput();
            qsizetype end;
            // One read may bring several lines or part of one: "ab\ncd" stores "ab" and leaves
            // "cd" pending. Text that never gets its newline does not become a line.
            while ((end = pending.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(pending.left(end));
                arrivedAt << clock.elapsed();
                pending.remove(0, end + 1);
            }
        });
    }
    // Keeps the order of arrival, so first() is the earliest match. The marker must begin the
    // line, while contains() below finds its text anywhere in one.
    QStringList starting(QLatin1String marker) const
    {
        QStringList found;
        for (const QString& line : lines) {
            if (line.startsWith(marker))
                found << line;
        }
        return found;
    }
    bool contains(QLatin1String text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

// A stock iperf3 server on loopback, ended by its PID.
class IperfServer {
public:
    // The constructor only launches the server. Call waitListening() before connecting a client,
    // or the connection may be refused. Forced flushing gets the listening message through the
    // pipe at once.
    explicit IperfServer(quint16 port)
    {
        process.setProgram(QStringLiteral("iperf3"));
        process.setArguments(
            { QStringLiteral("-s"), QStringLiteral("-p"), QString::number(port), QStringLiteral("--forceflush") });
        process.start();
    }
    // Collects output until the message shows up or five seconds have passed. The text is gathered
    // across reads because the message may arrive in pieces.
    bool waitListening()
    {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && !out.contains("Server listening")) {
            // Waits in short turns, so that the overall limit is looked at again even when the
            // server stays silent.
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
        }
        return out.contains("Server listening");
    }
    ~IperfServer()
    {
        // The state check matters for the signal: a process that is not running has PID 0, and
        // kill() with 0 would signal the whole process group of the test.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            process.waitForFinished(3000);
        }
    }
    QProcess process;
};

// A failed check leaves a process behind; end it by its PID.
void endProcess(QProcess& process)
{
    // Does nothing to a process that has ended or was never started, so a scope guard can call it
    // after a passing test too.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Splits an output line at "$#". Index 0 holds the marker, 1 the time span, 2 the bytes and 3 the
// bits per second. What follows depends on the test: a UDP receiver has jitter, losses and then
// its role; a TCP sender has its role and then retransmissions. A line without the separator gives
// a single part, so check the size before using an index.
struct Field {
    QStringList parts;
    explicit Field(const QString& line)
        : parts(line.split(QStringLiteral("$#")))
    {
    }
};

} // namespace

// Qt Test calls each test once for every row of the function with the same name plus "_data". Rows
// share no processes or ports; each run sets up its own.
class tst_MacNativeIperfTool : public QObject {
    Q_OBJECT
private slots:
    void clientAgainstStockServer_data();
    void clientAgainstStockServer();
    void linesArriveWhenIperf3WritesThem_data();
    void linesArriveWhenIperf3WritesThem();
    void serverAgainstStockClient_data();
    void serverAgainstStockClient();
    void failuresShowOnStandardOutput_data();
    void failuresShowOnStandardOutput();
    void failureLinesWithoutErrorShowOnStandardOutput_data();
    void failureLinesWithoutErrorShowOnStandardOutput();
    void optionComplaintsShowOnStandardOutput_data();
    void optionComplaintsShowOnStandardOutput();
    void iperfEndsWithTheTool_data();
    void iperfEndsWithTheTool();
};

void tst_MacNativeIperfTool::clientAgainstStockServer_data()
{
    // Column names and types must match the QFETCH lines of the test, which look them up by name
    // at run time.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("rolePosition");
    // A TCP sender's lines end with its retransmissions, after the role.
    QTest::addRow("TCP, 4 KB buffers") << QStringList { QStringLiteral("-l4KB") } << QStringLiteral("sender") << 6 << 4;
    // With -R the server sends, so the tool as client reports itself as receiver.
    QTest::addRow("UDP -R") << QStringList { QStringLiteral("-R"), QStringLiteral("-u"), QStringLiteral("-b1M") }
                            << QStringLiteral("receiver") << 7 << 6;
}

void tst_MacNativeIperfTool::clientAgainstStockServer()
{
    QFETCH(QStringList, options);
    QFETCH(QString, role);
    QFETCH(int, fields);
    QFETCH(int, rolePosition);

    const quint16 port = freePort();
    IperfServer server(port);
    QVERIFY(server.waitListening());

    QProcess tool;
    const auto stopTool = qScopeGuard([&tool] { endProcess(tool); });
    OutputLines out;
    out.attach(tool);
    // The first argument is a program name, given here with a trailing blank;
    // failuresShowOnStandardOutput passes it without one. The options follow it.
    tool.start(toolPath,
        QStringList { QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p%1").arg(port) }
            + options + QStringList { QStringLiteral("-t2"), QStringLiteral("-i0.5") });
    const QRegularExpression count(QStringLiteral("^\\d+$"));
    QVERIFY(tool.waitForStarted());

    QVERIFY(tool.waitForFinished(10000));
    // The exit code means something only after a normal exit, so the status is compared first.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(out.contains(QLatin1String("iperf Done")));
    QVERIFY(out.contains(QLatin1String("connected to")));

    const QStringList intervals = out.starting(QLatin1String("RESULT_"));
    // Two seconds in steps of half a second make four intervals; three are enough to pass.
    QVERIFY(intervals.size() >= 3);
    for (const QString& line : intervals) {
        const Field f(line);
        // Checked before any index is used, because the positions below rely on this count.
        QCOMPARE(f.parts.size(), fields);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+-\\d+\\.\\d+ sec$")).match(f.parts[1]).hasMatch(),
            qPrintable(line));
        const double bytes = f.parts[2].toDouble();
        const double bits = f.parts[3].toDouble();
        QVERIFY2(bytes > 0 && bits > 0, qPrintable(line));
        // Over half a second, bits per second are about 16 times the bytes (8 bits, 2 per second).
        const double ratio = bits / bytes;
        // The bounds allow for uneven intervals: 8 bits divided by the span in seconds gives 10 at
        // 0.8 s and 25 at 0.32 s.
        QVERIFY2(ratio > 10 && ratio < 25, qPrintable(line));
        // Only the UDP row has seven fields; the extra ones are jitter and a loss count such as
        // "0/43 (0%)".
        if (fields == 7) {
            QVERIFY2(f.parts[4].endsWith(QLatin1String(" ms")), qPrintable(line));
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+/\\d+ \\(.*%\\)$")).match(f.parts[5]).hasMatch(),
                qPrintable(line));
        }
        QCOMPARE(f.parts[rolePosition], role);
        // True for TCP, where 6 > 5, so the last field must be a retransmission count. False for
        // UDP, where 7 > 7 fails and the role is itself the last field.
        if (fields > rolePosition + 1)
            QVERIFY2(count.match(f.parts.last()).hasMatch(), qPrintable(line));
    }
    const QStringList finals = out.starting(QLatin1String("Finished_"));
    // A client prints one summary for each end, the receiver's before the sender's.
    QCOMPARE(finals.size(), 2);
    // Intervals arrive while the test runs, not in one piece at the end: the first one
    // half a second into the test, the summary after two seconds.
    const qint64 firstInterval = out.arrivedAt.at(out.lines.indexOf(intervals.first()));
    const qint64 summary = out.arrivedAt.at(out.lines.indexOf(finals.first()));
    // The expected gap is about 1500 ms, from 0.5 s to 2 s. Output held back until the end would
    // bring both lines almost together, well under 700 ms.
    QVERIFY2(summary - firstInterval > 700, qPrintable(QStringLiteral("%1 ms apart").arg(summary - firstInterval)));
    QCOMPARE(Field(finals[0]).parts[rolePosition], QStringLiteral("receiver"));
    QCOMPARE(Field(finals[1]).parts[rolePosition], QStringLiteral("sender"));
    // TCP: both summaries carry the sender's total, the receiver's copied from the sender's.
    if (fields > rolePosition + 1) {
        QCOMPARE(Field(finals[0]).parts.size(), fields);
        QVERIFY(count.match(Field(finals[1]).parts.last()).hasMatch());
        QCOMPARE(Field(finals[0]).parts.last(), Field(finals[1]).parts.last());
    }
    QVERIFY(Field(finals[0]).parts[2].toDouble() > 0);
}

void tst_MacNativeIperfTool::linesArriveWhenIperf3WritesThem_data()
{
    QTest::addColumn<QStringList>("options");
    // Used both for the time limit of the run and for the earliest moment at which the summary may
    // arrive.
    QTest::addColumn<int>("duration"); // ms
    QTest::addColumn<QStringList>("intervals");
    // iperf3 flushes only its interval reports by itself: the connection lines must not
    // wait for the first one, ten seconds in, nor for the summary when there is none.
    QTest::addRow("interval 10 on a 12 s test")
        << QStringList { QStringLiteral("-t12"), QStringLiteral("-i10") } << 12000
        << QStringList { QStringLiteral("0.00-10.00 sec"), QStringLiteral("10.00-12.00 sec") };
    QTest::addRow("no interval reports but the whole test's") << QStringList { QStringLiteral("-t3"),
        QStringLiteral("-i0") } << 3000 << QStringList { QStringLiteral("0.00-3.00 sec") };
}

void tst_MacNativeIperfTool::linesArriveWhenIperf3WritesThem()
{
    QFETCH(QStringList, options);
    QFETCH(int, duration);
    QFETCH(QStringList, intervals);

    const quint16 port = freePort();
    IperfServer server(port);
    QVERIFY(server.waitListening());

    QProcess tool;
    const auto stopTool = qScopeGuard([&tool] { endProcess(tool); });
    OutputLines out;
    out.attach(tool);
    // A paced rate keeps the machine free for the tests that run beside this one.
    tool.start(toolPath,
        QStringList { QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p%1").arg(port), QStringLiteral("-b10M") }
            + options);
    QVERIFY(tool.waitForStarted());
    // The limit grows with the row: the 12 s test may take 22 s in all.
    QVERIFY(tool.waitForFinished(duration + 10000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // On failure the message shows both streams. Standard output comes from the collector, which
    // has already drained it.
    QVERIFY2(tool.exitCode() == 0,
        qPrintable(out.lines.join(QLatin1Char('\n')) + QString::fromUtf8(tool.readAllStandardError())));

    // Gives the arrival time of the first line holding the text, or -1 when there is none. The
    // check below therefore tests the lower bound too; -1 alone would pass as early.
    auto arrivalOf = [&out](QLatin1String text) -> qint64 {
        for (qsizetype i = 0; i < out.lines.size(); ++i) {
            if (out.lines.at(i).contains(text))
                return out.arrivedAt.at(i);
        }
        return -1;
    };
    for (QLatin1String early : { QLatin1String("Connecting to host 127.0.0.1"), QLatin1String("connected to") }) {
        const qint64 arrived = arrivalOf(early);
        QVERIFY2(arrived >= 0 && arrived < 500, qPrintable(QStringLiteral("%1 at %2 ms").arg(early).arg(arrived)));
    }

    // Terminal line ends would come as "\r\n"; the lines arrive as iperf3 wrote them.
    for (const QString& line : out.lines)
        QVERIFY2(!line.contains(QLatin1Char('\r')), qPrintable(line));
    // last() needs at least one line, which the checks on the connection lines have already
    // established.
    QCOMPARE(out.lines.last(), QStringLiteral("iperf Done."));

    QStringList intervalsSeen;
    for (const QString& line : out.starting(QLatin1String("RESULT_")))
        intervalsSeen << Field(line).parts.at(1);
    QList<double> ends;
    // Takes the end of each span: "0.00-10.00 sec" becomes "10.00 sec", then "10.00", then 10.0.
    for (const QString& interval : intervals)
        ends << interval.section(u'-', 1).section(u' ', 0, 0).toDouble();
    // The filter keeps the spans that contain " sec"; equal sizes mean that none lacks its unit.
    QVERIFY2(TestSupport::spansFollowOn(intervalsSeen, ends)
            && intervalsSeen.filter(QLatin1String(" sec")).size() == intervalsSeen.size(),
        qPrintable(intervalsSeen.join(QLatin1String(", "))));
    // The first interval comes when it ends, so the connection lines above did not come with it.
    const qint64 firstEnd
        = qRound64(intervals.first().section(QLatin1Char('-'), 1).section(QLatin1Char(' '), 0, 0).toDouble() * 1000);
    const qint64 first = out.arrivedAt.at(out.lines.indexOf(out.starting(QLatin1String("RESULT_")).first()));
    // The clock started before the tool did, so start-up only makes lines later. The 200 ms are
    // slack: the first report may come from 9800 ms on in the first row and from 2800 ms on in the
    // second.
    QVERIFY2(first >= firstEnd - 200, qPrintable(QStringLiteral("first interval at %1 ms").arg(first)));
    const QStringList finals = out.starting(QLatin1String("Finished_"));
    QCOMPARE(finals.size(), 2);
    QVERIFY(Field(finals[0]).parts[2].toDouble() > 0);
    const qint64 summary = out.arrivedAt.at(out.lines.indexOf(finals.first()));
    // This is the same slack against the whole duration, so a 12 s test may not report its summary
    // before 11800 ms.
    QVERIFY2(summary >= duration - 200, qPrintable(QStringLiteral("summary at %1 ms").arg(summary)));
}

void tst_MacNativeIperfTool::serverAgainstStockClient_data()
{
    QTest::addColumn<bool>("portAsOneWord");
    QTest::addColumn<QStringList>("clientOptions");
    QTest::addColumn<QString>("role");
    QTest::addRow("TCP, server receives, -p and port in one word")
        << true << QStringList() << QStringLiteral("receiver");
    QTest::addRow("UDP -R, server sends, -p and port apart")
        << false << QStringList { QStringLiteral("-R"), QStringLiteral("-u"), QStringLiteral("-b1M") }
        << QStringLiteral("sender");
}

void tst_MacNativeIperfTool::serverAgainstStockClient()
{
    QFETCH(bool, portAsOneWord);
    QFETCH(QStringList, clientOptions);
    QFETCH(QString, role);

    const quint16 port = freePort();
    QProcess tool;
    OutputLines out;
    out.attach(tool);
    const auto stopTool = qScopeGuard([&tool] { endProcess(tool); });
    QStringList arguments { QStringLiteral("./iperf3 "), QStringLiteral("-s") };
    // One word is a single argument with the blank inside it, like "-p 5000"; otherwise the option
    // and the number are two arguments. The client below can connect only if the tool listens on
    // that port either way.
    if (portAsOneWord)
        arguments << QStringLiteral("-p %1").arg(port);
    else
        arguments << QStringLiteral("-p") << QString::number(port);
    tool.start(toolPath, arguments);
    // The retrying check runs the event loop, which delivers the tool's output to the collector.
    // The client starts only after this line, as it would otherwise find nothing listening.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains(QLatin1String("Server listening on")), 5000);

    QProcess client;
    client.start(QStringLiteral("iperf3"),
        QStringList { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
            QStringLiteral("-t2"), QStringLiteral("-i0.5") }
            + clientOptions);
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitCode(), 0);

    // The client may be gone before the tool's last lines have been read, so the summary is waited
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(!out.starting(QLatin1String("Finished_")).isEmpty(), 3000);
    QVERIFY(out.contains(QLatin1String("Accepted connection from 127.0.0.1")));
    const QStringList intervals = out.starting(QLatin1String("RESULT_"));
    QVERIFY(intervals.size() >= 2);
    for (const QString& line : intervals) {
        const Field f(line);
        // Marker, span, bytes, bits per second and role make the minimum of five. In both rows the
        // role closes the line.
        QVERIFY2(f.parts.size() >= 5, qPrintable(line));
        QCOMPARE(f.parts.last(), role);
    }
    const QStringList finals = out.starting(QLatin1String("Finished_"));
    // The server side prints one summary, for its own role, where the client prints two.
    QCOMPARE(finals.size(), 1);
    QCOMPARE(Field(finals[0]).parts.last(), role);

    // The server stays for the next client until it is told to stop.
    QTRY_COMPARE_WITH_TIMEOUT(out.starting(QLatin1String("Server listening on")).size(), 2, 3000);
    // The second listening line, after the one at start-up, shows that the tool is ready for
    // another client and not just slow to exit.
    QCOMPARE(tool.state(), QProcess::Running);
    tool.terminate();
    QVERIFY(tool.waitForFinished(5000));
}

void tst_MacNativeIperfTool::failuresShowOnStandardOutput_data()
{
    // The situation selects the setup in the test; the expected text must turn up on both output
    // streams.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expected");
    QTest::addRow("connection refused") << QStringLiteral("refused") << QStringLiteral("unable to connect");
    QTest::addRow("server port busy") << QStringLiteral("busy")
                                      << QStringLiteral("listener for connections: Address already");
    QTest::addRow("no iperf3 beside the tool nor on PATH")
        << QStringLiteral("missing") << QStringLiteral("mac-native-iperf: error - unable to start iperf3");
    QTest::addRow("iperf3 beside the tool, empty PATH")
        << QStringLiteral("beside") << QStringLiteral("unable to connect");
    QTest::addRow("iperf3 beside the tool cannot be executed")
        << QStringLiteral("broken") << QStringLiteral("iperf3: Exec format error");
}

// Reads each stream once the tool has ended, so only the text counts here, not its timing.
void tst_MacNativeIperfTool::failuresShowOnStandardOutput()
{
    QFETCH(QString, situation);
    QFETCH(QString, expected);

    // Nothing listens on this port except in the "busy" case, so a client that gets as far as
    // connecting is refused.
    const quint16 port = freePort();
    std::unique_ptr<IperfServer> occupant;
    QTemporaryDir dir;
    QString program = toolPath;
    QStringList arguments { QStringLiteral("./iperf3"), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
        QStringLiteral("-p%1").arg(port), QStringLiteral("-t1"), QStringLiteral("-i1") };
    QProcess tool;
    if (situation == QLatin1String("busy")) {
        occupant = std::make_unique<IperfServer>(port);
        QVERIFY(occupant->waitListening());
        // Only a server has to bind the port, so the client arguments are replaced to make the
        // tool collide with the occupant.
        arguments
            = QStringList { QStringLiteral("./iperf3 "), QStringLiteral("-s"), QStringLiteral("-p %1").arg(port) };
    } else if (situation != QLatin1String("refused")) {
        // A copy in a fresh directory controls what lies beside the tool: nothing, a link to the
        // real iperf3, or a file that cannot be run.
        program = dir.filePath(QStringLiteral("mac-native-iperf"));
        QVERIFY(QFile::copy(toolPath, program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(toolPath)));
        if (situation == QLatin1String("beside"))
            QVERIFY(QFile::link(QStringLiteral("/usr/bin/iperf3"), dir.filePath(QStringLiteral("iperf3"))));
        if (situation == QLatin1String("broken")) {
            QFile broken(dir.filePath(QStringLiteral("iperf3")));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // The literal is split because a hex escape takes every hex digit after it: written in
            // one piece, the "E" would become part of the escape.
            broken.write("\x7f"
                         "ELF not really");
            // Closed before it is run: this writes out the content, and Linux refuses to execute a
            // file that is still open for writing.
            broken.close();
            // The execute bit makes the file look runnable, so the failure comes from its content
            // and not from its permissions.
            QVERIFY(broken.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // The change is made in a copy of the environment given to the tool alone; the test
        // process keeps its own PATH.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), QString());
        tool.setProcessEnvironment(environment);
    }

    tool.start(program, arguments);
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY(tool.exitCode() != 0);
    const QString stdoutText = QString::fromUtf8(tool.readAllStandardOutput());
    const QString stderrText = QString::fromUtf8(tool.readAllStandardError());
    // Checked apart from the expected text, since some of those texts, such as "unable to
    // connect", do not contain the word.
    QVERIFY2(stdoutText.contains(QLatin1String("error")), qPrintable(stdoutText));
    QVERIFY2(stdoutText.contains(expected), qPrintable(stdoutText));
    // The details stay on standard error as well.
    QVERIFY2(stderrText.contains(expected), qPrintable(stderrText));
}

void tst_MacNativeIperfTool::failureLinesWithoutErrorShowOnStandardOutput_data()
{
    QTest::addColumn<bool>("toolIsServer");
    QTest::addColumn<bool>("peerEnds"); // else the tool is ended
    QTest::addColumn<QString>("expected");
    QTest::addRow("client tool ended") << false << false
                                       << QStringLiteral("iperf3: interrupt - the client has terminated");
    QTest::addRow("client tool whose server ends")
        << false << true << QStringLiteral("iperf3: error - the server has terminated");
    QTest::addRow("server tool ended during a test")
        << true << false << QStringLiteral("iperf3: interrupt - the server has terminated");
    QTest::addRow("server tool whose client ends")
        << true << true << QStringLiteral("iperf3: the client has terminated");
}

void tst_MacNativeIperfTool::failureLinesWithoutErrorShowOnStandardOutput()
{
    QFETCH(bool, toolIsServer);
    QFETCH(bool, peerEnds);
    QFETCH(QString, expected);

    const quint16 port = freePort();
    // Thirty seconds outlast the waits below, so the test cannot finish by itself before one side
    // is ended. Short intervals bring the first result line soon.
    const QStringList test { QStringLiteral("-u"), QStringLiteral("-b1M"), QStringLiteral("-t30"),
        QStringLiteral("-i0.2") };
    std::unique_ptr<IperfServer> stockServer;
    QProcess stockClient;
    QProcess tool;
    // Ends whichever processes were started; the unused client is skipped by endProcess. The stock
    // server is stopped by its own destructor, after this guard has run.
    const auto stop = qScopeGuard([&] {
        endProcess(tool);
        endProcess(stockClient);
    });
    OutputLines out;
    out.attach(tool);
    if (toolIsServer) {
        tool.start(toolPath, { QStringLiteral("./iperf3 "), QStringLiteral("-s"), QStringLiteral("-p %1").arg(port) });
        QTRY_VERIFY_WITH_TIMEOUT(out.contains(QLatin1String("Server listening on")), 5000);
        stockClient.start(QStringLiteral("iperf3"),
            QStringList {
                QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port) }
                + test);
    } else {
        stockServer = std::make_unique<IperfServer>(port);
        QVERIFY(stockServer->waitListening());
        tool.start(toolPath,
            QStringList { QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
                QStringLiteral("-p%1").arg(port) }
                + test);
    }
    // A result line proves that the test is under way, so the signal below interrupts a running
    // test and not the connection set-up.
    QTRY_VERIFY_WITH_TIMEOUT(!out.starting(QLatin1String("RESULT_")).isEmpty(), 5000);

    if (!peerEnds)
        tool.terminate();
    else if (toolIsServer)
        ::kill(pid_t(stockClient.processId()), SIGTERM);
    else
        ::kill(pid_t(stockServer->process.processId()), SIGTERM);
    // The list compares whole lines, unlike out.contains(), so the message must arrive alone on
    // its line and with exactly this text.
    QTRY_VERIFY_WITH_TIMEOUT(out.lines.contains(expected), 5000);

    // A server whose client ended keeps serving; it is stopped here to read all it wrote.
    if (toolIsServer && peerEnds) {
        // Waiting for the second listening line lets the server finish with the lost client before
        // it is stopped.
        QTRY_COMPARE_WITH_TIMEOUT(out.starting(QLatin1String("Server listening on")).size(), 2, 3000);
        QCOMPARE(tool.state(), QProcess::Running);
        tool.terminate();
    }
    QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 5000);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // Counted after the tool has ended, so that a repeated copy written late would be noticed.
    QCOMPARE(out.lines.count(expected), 1);
    const QString stderrText = QString::fromUtf8(tool.readAllStandardError());
    // Split into lines to demand a full match here too.
    QVERIFY2(stderrText.split(QLatin1Char('\n')).contains(expected), qPrintable(stderrText));
}

void tst_MacNativeIperfTool::optionComplaintsShowOnStandardOutput_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::addRow("unknown option") << QStringLiteral("--bogus")
                                    << QStringLiteral("iperf3: unrecognized option '--bogus'");
    // "--c" is the start of several long options, so the parser cannot choose. The expected text
    // lists them in order and must match in full.
    QTest::addRow("ambiguous option") << QStringLiteral("--c")
                                      << QStringLiteral("iperf3: option '--c' is ambiguous; possibilities: '--client' "
                                                        "'--cport' '--congestion' '--connect-timeout'");
    QTest::addRow("argument to an option that takes none")
        << QStringLiteral("--version4=1") << QStringLiteral("iperf3: option '--version4' doesn't allow an argument");
}

void tst_MacNativeIperfTool::optionComplaintsShowOnStandardOutput()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);

    QProcess tool;
    const auto stopTool = qScopeGuard([&tool] { endProcess(tool); });
    // No server is started: the option is rejected before any connection is tried.
    tool.start(toolPath,
        { QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p%1").arg(freePort()), option });
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 1);
    // The complaint alone: the usage text that follows it stays on standard error.
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()), expected + QLatin1Char('\n'));
    const QString stderrText = QString::fromUtf8(tool.readAllStandardError());
    // The complaint must be the first line on standard error, with the usage text directly after
    // it.
    QVERIFY2(stderrText.startsWith(expected + QLatin1String("\nUsage: iperf3")), qPrintable(stderrText));
}

void tst_MacNativeIperfTool::iperfEndsWithTheTool_data()
{
    // Names starting with "term" end the launched process politely; the others kill it outright.
    QTest::addColumn<QString>("how");
    QTest::addRow("SIGTERM to the tool") << QStringLiteral("term");
    // The application may block the signal in its own threads (to read it another way);
    // its children inherit that mask.
    QTest::addRow("SIGTERM to a tool started with SIGTERM blocked") << QStringLiteral("term-blocked");
    QTest::addRow("tool killed outright") << QStringLiteral("kill");
    QTest::addRow("tool's parent killed outright") << QStringLiteral("parent");
}

void tst_MacNativeIperfTool::iperfEndsWithTheTool()
{
    QFETCH(QString, how);

    const quint16 port = freePort();
    IperfServer server(port);
    QVERIFY(server.waitListening());
    const QStringList arguments { QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
        QStringLiteral("-p%1").arg(port), QStringLiteral("-u"), QStringLiteral("-b100K"), QStringLiteral("-t30"),
        QStringLiteral("-i0.2") };

    // Holds the tool itself, or in the "parent" case the shell that runs it.
    QProcess launcher;
    const auto stopLauncher = qScopeGuard([&launcher] { endProcess(launcher); });
    OutputLines out;
    out.attach(launcher);
    // sh -c takes the next argument as $0, here the tool's path, and the rest as $@. The quotes
    // keep each argument whole, including the blank in "./iperf3 ". Running the tool in the
    // background and waiting keeps the shell alive as its parent.
    if (how == QLatin1String("parent")) {
        // A shell stands in for the application: it starts the tool and is then killed.
        launcher.start(QStringLiteral("/bin/sh"),
            QStringList { QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" & wait"), toolPath } + arguments);
    } else if (how == QLatin1String("term-blocked")) {
        sigset_t term, previous;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // A child inherits the signal mask of the thread that starts it, and the mask survives
        // exec. So the signal is blocked just around the start, and the saved mask is then put
        // back to leave this thread as it was.
        pthread_sigmask(SIG_BLOCK, &term, &previous);
        launcher.start(toolPath, arguments);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    } else {
        launcher.start(toolPath, arguments);
    }
    QVERIFY(launcher.waitForStarted());
    // Once a result line has come, iperf3 is certainly running and can be found among the tool's
    // children.
    QTRY_VERIFY_WITH_TIMEOUT(!out.starting(QLatin1String("RESULT_")).isEmpty(), 5000);

    qint64 toolPid = launcher.processId();
    if (how == QLatin1String("parent")) {
        const QList<qint64> shellChildren = childrenOf(launcher.processId());
        // Also guards first(), which needs a list that is not empty.
        QCOMPARE(shellChildren.size(), 1);
        toolPid = shellChildren.first();
    }
    // The tool must have exactly one child, the iperf3 process. Its PID is noted now because the
    // link to its parent is lost once the tool dies.
    const QList<qint64> iperf = childrenOf(toolPid);
    QCOMPARE(iperf.size(), 1);
    QVERIFY(isRunning(iperf.first()));

    if (how.startsWith(QLatin1String("term"))) {
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(5000));
        // A normal exit means that the tool handled SIGTERM and returned by itself; dying from the
        // signal would count as a crash.
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    } else {
        // SIGKILL cannot be caught, so the process it hits gets no chance to stop its child. In
        // the "parent" case that is the shell, and the tool has to notice the loss.
        launcher.kill();
        QVERIFY(launcher.waitForFinished(5000));
    }
    // Polled, since the end may come a little later. A zombie counts as ended, so the result does
    // not depend on when an orphan is reaped.
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(iperf.first()), 5000);
    // Matters most in the "parent" case, where the tool is not the process that was killed and
    // waited for above.
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(toolPid), 5000);
}

// Creates an application object without a GUI, which is enough for the event loop that the process
// signals need. The generated moc file is included below because the test class is declared in a
// source file.
QTEST_GUILESS_MAIN(tst_MacNativeIperfTool)
#include "tst_MacNativeIperfTool.moc"
