/*
 * Starts real processes with chosen instance markers in their environment, runs the two clean-up
 * functions of ToolProcesses on them and checks which ones end. A marker is text of the form
 * PID:start time:PID namespace, built here from /proc independently of ToolProcesses, so the two
 * must agree on the format. initTestCase() marks the test process itself before the other cases
 * run, which makes the test one live instance. The data-driven case then pairs a program with a
 * marker, applies the quit's clean-up first and the start's clean-up to a survivor. The last case
 * checks that a child really receives the marker.
 */
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "Iperf3TestServer.h"
#include "ToolProcesses.h"

// Which running copies of the real tool the clean-up at start and at quit ends, judged
// by the instance marker each copy inherited. The instances are real processes: this
// test itself, a live helper process, a helper that has ended.

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file. A /proc entry of a
// process that has gone therefore reads as empty rather than failing.
QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pidNamespace()
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/pid"));
    // The link's target ends in the form pid:[4026531836], which gives 4026531836. Cutting between
    // the brackets works whatever path Qt puts before the name.
    return link.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0).toLatin1();
}

/// Field 22 of /proc/<pid>/stat, counted after the name in parentheses.
QByteArray startTimeOf(qint64 pid)
{
    // The name may itself hold blanks and parentheses, so the count starts after the last ')'.
    // Skipping ") " leaves field 3 at index 0, hence field 22 at index 19. With no such process
    // the result is empty.
    const QByteArray stat = readWhole(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
}

/// The marker an instance with this PID puts into its environment.
QByteArray markerOf(qint64 pid) { return QByteArray::number(pid) + ':' + startTimeOf(pid) + ':' + pidNamespace(); }

/// A helper process; with no environment given it inherits this process's own.
std::unique_ptr<QProcess> startSleeper(const std::optional<QProcessEnvironment>& environment = std::nullopt)
{
    auto sleeper = std::make_unique<QProcess>();
    if (environment)
        sleeper->setProcessEnvironment(*environment);
    sleeper->start(QStandardPaths::findExecutable(QStringLiteral("sleep")), { QStringLiteral("300") });
    // Null means the helper did not start within 5 seconds, so callers check the pointer before
    // they use it.
    return sleeper->waitForStarted(5000) ? std::move(sleeper) : nullptr;
}

// Accepts null and a process that has already ended. Waiting after the kill also reaps the child;
// without that its PID would stay in /proc as a zombie.
void stop(QProcess* process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

enum class Program { Tool, ReplacedTool, OtherProgram };
// The marker given to the started program. PidTakenSince has a live PID with a start time that
// does not match, OtherPidNamespace differs from a live instance in the last part alone, and None
// leaves the variable unset.
enum class Marker { Own, LiveInstance, GoneInstance, PidTakenSince, OtherPidNamespace, None, Garbled };

}

// Lets QVariant carry the enums through the test table. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Program)
Q_DECLARE_METATYPE(Marker)

class tst_ToolProcesses : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupEndsOnlyOwnAndOrphanedTools_data();
    void cleanupEndsOnlyOwnAndOrphanedTools();
    void markerIsInheritedByChildren();
};

void tst_ToolProcesses::initTestCase()
{
    ToolProcesses::markThisInstance();
    QCOMPARE(qgetenv(ToolProcesses::markerVariable), markerOf(QCoreApplication::applicationPid()));
}

void tst_ToolProcesses::cleanupEndsOnlyOwnAndOrphanedTools_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<Marker>("marker");
    // endedAtQuit is the result expected from endOwnTools(), endedAtStart the one expected from
    // endOwnAndOrphanedTools(). A row that is true for the quit is true for the start as well,
    // because the port check at the end of the test looks at endedAtStart alone.
    QTest::addColumn<bool>("endedAtQuit");
    QTest::addColumn<bool>("endedAtStart");
    QTest::addRow("this instance's tool") << Program::Tool << Marker::Own << true << true;
    QTest::addRow("tool of another running instance") << Program::Tool << Marker::LiveInstance << false << false;
    QTest::addRow("orphan of an instance that has ended") << Program::Tool << Marker::GoneInstance << false << true;
    QTest::addRow("orphan whose instance's PID now names a later process")
        << Program::Tool << Marker::PidTakenSince << false << true;
    QTest::addRow("orphan running a copy replaced since it started")
        << Program::ReplacedTool << Marker::GoneInstance << false << true;
    QTest::addRow("tool of an instance in another PID namespace")
        << Program::Tool << Marker::OtherPidNamespace << false << false;
    QTest::addRow("tool without a marker") << Program::Tool << Marker::None << false << false;
    QTest::addRow("tool with a garbled marker") << Program::Tool << Marker::Garbled << false << false;
    // A matching marker is not enough: the process must also be running the tool, so a plain sleep
    // with this instance's marker survives both clean-ups.
    QTest::addRow("other program with this instance's marker")
        << Program::OtherProgram << Marker::Own << false << false;
}

void tst_ToolProcesses::cleanupEndsOnlyOwnAndOrphanedTools()
{
    QFETCH(Program, program);
    QFETCH(Marker, marker);
    QFETCH(bool, endedAtQuit);
    QFETCH(bool, endedAtStart);

    // The instance the marker names: a live helper, or one that has ended and been reaped.
    std::unique_ptr<QProcess> instance = startSleeper();
    QVERIFY(instance);
    const qint64 instancePid = instance->processId();
    QByteArray value;
    switch (marker) {
    case Marker::Own:
        value = markerOf(QCoreApplication::applicationPid());
        break;
    case Marker::LiveInstance:
        value = markerOf(instancePid);
        break;
    case Marker::GoneInstance:
        // The marker is built before the stop, since the start time can be read from /proc only
        // while the process exists.
        value = markerOf(instancePid);
        stop(instance.get());
        break;
    case Marker::PidTakenSince:
        // One tick is taken off the real start time: a helper started at tick 8000 gets a marker
        // with 7999. The PID is alive, but it belongs to a different process from the one the
        // marker names.
        value = QByteArray::number(instancePid) + ':' + QByteArray::number(startTimeOf(instancePid).toLongLong() - 1)
            + ':' + pidNamespace();
        break;
    case Marker::OtherPidNamespace:
        value = QByteArray::number(instancePid) + ':' + startTimeOf(instancePid) + ":1";
        break;
    case Marker::None:
        break;
    case Marker::Garbled:
        value = "lumetra";
        break;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This process carries its own marker since initTestCase(), so it is removed first. Otherwise
    // the None row would pass that marker on to the tool.
    environment.remove(QString::fromLatin1(ToolProcesses::markerVariable));
    if (!value.isEmpty())
        environment.insert(QString::fromLatin1(ToolProcesses::markerVariable), QString::fromLatin1(value));

    QTemporaryDir dir;
    const quint16 port = TestSupport::freeTcpPort();
    QVERIFY(port);
    // A failed check returns from the test at once; QProcess's destructor then kills a child that
    // is still running.
    std::unique_ptr<QProcess> process;
    if (program == Program::OtherProgram) {
        process = startSleeper(environment);
        QVERIFY(process);
    } else {
        QString path = QStringLiteral(LUMETRA_TOOL_PATH);
        if (program == Program::ReplacedTool) {
            path = dir.filePath(QStringLiteral("mac-native-iperf"));
            QVERIFY(QFile::copy(QStringLiteral(LUMETRA_TOOL_PATH), path));
        }
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // The child's output goes straight to this test's own output, where it helps to explain a
        // failed start.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(path,
            { QStringLiteral("./iperf3"), QStringLiteral("-s"), QStringLiteral("-B"), QStringLiteral("127.0.0.1"),
                QStringLiteral("-p"), QString::number(port) });
        QVERIFY(process->waitForStarted(5000));
        // Waits until the iperf3 below the tool is up, so that the clean-up meets a complete
        // process tree and the later check for a closed port means something.
        QVERIFY2(TestSupport::waitUntilListening(port), "the tool's iperf3 does not listen");
        // The file is removed only once the program runs. The process keeps its executable
        // although the path no longer exists.
        if (program == Program::ReplacedTool)
            QVERIFY(QFile::remove(path));
    }

    const auto endedBy = [&](int (*cleanup)(), bool expected) {
        cleanup();
        // waitForFinished() returns false for a process already known to have ended, so the state
        // is asked first. An expected end gets up to 5 seconds; an expected survivor costs the
        // full 300 ms, as only elapsed time can show that it was left alone.
        const bool ended = process->state() == QProcess::NotRunning || process->waitForFinished(expected ? 5000 : 300);
        return ended == expected;
    };
    QVERIFY2(endedBy(&ToolProcesses::endOwnTools, endedAtQuit),
        endedAtQuit ? "this instance's tool still runs after the quit's clean-up" : "ended by the quit's clean-up");
    // Nothing is left to test here once the quit's clean-up has ended the process, as in the first
    // row. In the other rows the same process now meets the start's clean-up.
    if (!endedAtQuit)
        QVERIFY2(endedBy(&ToolProcesses::endOwnAndOrphanedTools, endedAtStart),
            endedAtStart ? "still runs after the start's clean-up" : "ended by the start's clean-up");
    // Ending the tool ends the iperf3 it runs.
    if (endedAtStart && program != Program::OtherProgram)
        QVERIFY2(TestSupport::waitUntilNotListening(port), "the tool's iperf3 still listens");

    stop(process.get());
    stop(instance.get());
}

void tst_ToolProcesses::markerIsInheritedByChildren()
{
    // A marker inherited from a parent instance is replaced by this one's.
    qputenv(ToolProcesses::markerVariable, "1:2:3");
    ToolProcesses::markThisInstance();
    std::unique_ptr<QProcess> child = startSleeper();
    QVERIFY(child);
    // QProcess reports the start once exec has closed the child's descriptors, a moment
    // before the kernel sets up where the new environment lies; until then it reads empty.
    const QString environ = QStringLiteral("/proc/%1/environ").arg(child->processId());
    // The variable's name is written out instead of taken from markerVariable, so a changed name
    // is noticed here. Entries in environ are separated by NUL bytes, and the whole entry has to
    // match.
    const QByteArray marker = "LUMETRA_INSTANCE=" + markerOf(QCoreApplication::applicationPid());
    QTRY_VERIFY2_WITH_TIMEOUT(readWhole(environ).split('\0').contains(marker), readWhole(environ), 5000);
    stop(child.get());
}

QTEST_GUILESS_MAIN(tst_ToolProcesses)
#include "tst_ToolProcesses.moc"
