/*
 * Starts shell commands through ShellTask and judges them by what they leave behind: files in
 * temporary directories, QProcess objects below the application object, and entries in /proc. The
 * commands run asynchronously, so most checks poll with a time limit while the event loop runs.
 * The executable plays two roles. Normally main() runs the test class, but with a special first
 * argument it becomes a small application that starts one command and ends, so that a test can see
 * from outside what outlives an application.
 */
#include <csignal>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "ShellTask.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers can poll before the shell has
// created it. Where empty content is a valid result, check that the file exists first.
QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The search is recursive and finds only objects parented, directly or not, to the application. A
// QProcess without a parent, like the one on the stack in the last test, is not counted.
int runningTaskObjects() { return static_cast<int>(QCoreApplication::instance()->findChildren<QProcess*>().size()); }

/// Children of this process that have ended but were never waited for.
QStringList zombieChildren()
{
    QStringList zombies;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // Entries that are not processes, and processes gone since the listing, have no stat file
        // to open.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // For "812 (sh) Z 800 ..." the fields start at "Z", so 0 is the state and 1 the parent. An
        // empty read yields a single field, which the size check rejects.
        if (fields.size() > 1 && fields.at(1) == self && fields.at(0) == QLatin1String("Z"))
            zombies << pid;
    }
    return zombies;
}

/// The processes of a process group that still run (ended ones waiting to be reaped
/// left out).
QStringList livingMembers(pid_t group)
{
    QStringList members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // After "pid (comm) ": state, ppid, pgrp.
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // For "915 (sleep) S 912 912 ..." field 2 is the group 912, and the entry becomes "915
        // sleep", which makes a failed comparison readable.
        if (fields.size() > 2 && fields.at(2) == QString::number(group) && fields.at(0) != QLatin1String("Z"))
            members << pid + QLatin1Char(' ') + line.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
    }
    return members;
}

/// Child mode of the quit tests: starts the command, waits until it has written the
/// marker file, then ends either through the event loop's quit or by destroying the
/// application object without one, as a test runner does.
int runCommandThenEnd(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // main() has already checked that there are five arguments: the marker path, the command and
    // the way to end follow the switch.
    const QString marker = QString::fromLocal8Bit(argv[2]);
    const bool throughQuit = qstrcmp(argv[4], "quit") == 0;
    ShellTask::executeShellCommandAsynchronously(QString::fromLocal8Bit(argv[3]));
    QElapsedTimer clock;
    clock.start();
    // Here exec() is never entered, so aboutToQuit is not emitted; returning destroys the
    // application object while the command may still be running.
    if (!throughQuit) {
        while (!QFile::exists(marker) && clock.elapsed() < 10000) {
            QCoreApplication::processEvents();
            ::usleep(10 * 1000);
        }
        // Exit code 2 means the marker did not appear within ten seconds; the test accepts only 0.
        return QFile::exists(marker) ? 0 : 2;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFile::exists(marker))
            QCoreApplication::quit();
        else if (clock.elapsed() > 10000)
            QCoreApplication::exit(2);
    });
    poll.start(10);
    return QCoreApplication::exec();
}

}

class tst_ShellTask : public QObject {
    Q_OBJECT
private slots:
    void preparedTaskIsShellWithTheWholeLine();
    void returnsAtOnceAndCommandRuns();
    void twoCallsRunAtTheSameTime();
    void standardInputIsTheNullDevice();
    void failingCommandsLeaveNoZombiesNorObjects();
    void quotedWordReachesCommandLiterally_data();
    void quotedWordReachesCommandLiterally();
    void commandsChildrenEndWithTheApplication_data();
    void commandsChildrenEndWithTheApplication();
};

void tst_ShellTask::preparedTaskIsShellWithTheWholeLine()
{
    // The task is never started, so the test deletes it itself. The pipe sign must stay inside the
    // single argument after -c, because the shell is what splits the line.
    std::unique_ptr<QProcess> task(ShellTask::taskForShellCommand(QStringLiteral("echo a | tr a b")));
    QCOMPARE(task->program(), QStringLiteral("/bin/sh"));
    QCOMPARE(task->arguments(), QStringList({ QStringLiteral("-c"), QStringLiteral("echo a | tr a b") }));
    QCOMPARE(task->state(), QProcess::NotRunning);
    QCOMPARE(task->processChannelMode(), QProcess::ForwardedChannels);
}

void tst_ShellTask::returnsAtOnceAndCommandRuns()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("done"));
    QElapsedTimer clock;
    clock.start();
    // A blocking call would take at least the 1000 ms of the sleep, well above the 500 ms allowed.
    ShellTask::executeShellCommandAsynchronously(QStringLiteral("sleep 1; echo finished > '%1'").arg(marker));
    QVERIFY2(clock.elapsed() < 500, "the call waited for the command");
    QVERIFY(!QFile::exists(marker));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), QStringLiteral("finished\n"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(runningTaskObjects(), 0, 5000);
}

void tst_ShellTask::twoCallsRunAtTheSameTime()
{
    // Each command announces itself, then waits for the other one's announcement:
    // both finish only when they ran side by side.
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    // Each command gives up after about 100 × 0.05 = 5 seconds, within the test's limit of 10. Run
    // one after the other, the first would find no partner and write no ".ok" file.
    const QString waitFor = QStringLiteral("touch '%1'; i=0; while [ ! -e '%2' ] && [ $i -lt 100 ]; do sleep 0.05; "
                                           "i=$((i+1)); done; [ -e '%2' ] && echo met > '%1.ok'");
    ShellTask::executeShellCommandAsynchronously(waitFor.arg(a, b));
    ShellTask::executeShellCommandAsynchronously(waitFor.arg(b, a));
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(a + QStringLiteral(".ok")) && QFile::exists(b + QStringLiteral(".ok")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(runningTaskObjects(), 0, 5000);
}

void tst_ShellTask::standardInputIsTheNullDevice()
{
    // With an inherited terminal or pipe, cat would wait for input forever.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("in"));
    // The redirection creates its file before cat has read anything, so the final name is given
    // only after cat has ended.
    ShellTask::executeShellCommandAsynchronously(QStringLiteral("cat > '%1.tmp'; mv '%1.tmp' '%1'").arg(out));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QCOMPARE(QFileInfo(out).size(), 0);
}

void tst_ShellTask::failingCommandsLeaveNoZombiesNorObjects()
{
    QTemporaryDir dir;
    for (int i = 0; i < 5; ++i) {
        ShellTask::executeShellCommandAsynchronously(QStringLiteral("lumetra-no-such-command-%1 2>/dev/null").arg(i));
        ShellTask::executeShellCommandAsynchronously(QStringLiteral("exit 3"));
    }
    // The shell kills itself, so this task ends by a signal, unlike the ten above that end with an
    // exit code.
    ShellTask::executeShellCommandAsynchronously(QStringLiteral("kill -9 $$"));
    QTRY_COMPARE_WITH_TIMEOUT(runningTaskObjects(), 0, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(zombieChildren(), QStringList());
}

void tst_ShellTask::quotedWordReachesCommandLiterally_data()
{
    QTest::addColumn<QString>("word");
    QTest::addRow("plain") << QStringLiteral("Throughput");
    QTest::addRow("spaces and tabs") << QStringLiteral("  42 Mbps\tup ");
    QTest::addRow("single quotes") << QStringLiteral("it's 'quoted'");
    // If the shell expanded this word, touch would create "pwned" in the temporary directory,
    // where the test looks for it.
    QTest::addRow("command substitution") << QStringLiteral("$(touch pwned) `touch pwned`");
    QTest::addRow("separators and globs") << QStringLiteral("a; rm -rf * && b | c > d");
    QTest::addRow("newline") << QStringLiteral("line one\nline two");
    QTest::addRow("empty") << QString();
}

void tst_ShellTask::quotedWordReachesCommandLiterally()
{
    QFETCH(QString, word);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("word"));
    // Both values are filled in by one arg() call, so a place marker inside the word would not be
    // replaced. printf %s adds no newline, which allows an exact comparison.
    ShellTask::executeShellCommandAsynchronously(
        QStringLiteral("cd '%1' && printf %s %2 > word.tmp && mv word.tmp word")
            .arg(dir.path(), ShellTask::quotedArgument(word)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QCOMPARE(readFile(out), word);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
}

void tst_ShellTask::commandsChildrenEndWithTheApplication_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("end");
    // The sleeps last at least ten seconds, longer than the test allows for the ending, so a job
    // that is gone in time did not simply run out.
    QTest::addRow("background job the shell waits for, quit")
        << QStringLiteral("sleep 10 & wait") << QStringLiteral("quit");
    // The trailing "true" keeps each shell from replacing itself with its last command, so the
    // nesting is real.
    QTest::addRow("nested shell, quit") << QStringLiteral("sh -c 'sleep 10; true'; true") << QStringLiteral("quit");
    QTest::addRow("pipeline, quit") << QStringLiteral("sleep 10 | sleep 11") << QStringLiteral("quit");
    // Ignored signals stay ignored in the children: only SIGKILL ends them.
    QTest::addRow("children ignore SIGTERM, quit")
        << QStringLiteral("trap '' TERM; sleep 10 & wait") << QStringLiteral("quit");
    QTest::addRow("background job, application destroyed without quitting")
        << QStringLiteral("sleep 10 & wait") << QStringLiteral("destroy");
}

void tst_ShellTask::commandsChildrenEndWithTheApplication()
{
    QFETCH(QString, command);
    QFETCH(QString, end);
    QTemporaryDir dir;
    // Moving the finished file into place means that its existence proves both ids are written.
    // Field 5 of "912 (sh) S 905 912" is the group, giving "912 912".
    const QString marker = dir.filePath(QStringLiteral("shell"));
    // The shell writes its process id and its process group before it runs the command.
    const QString line
        = QStringLiteral("echo $$ $(cut -d' ' -f5 /proc/$$/stat) > '%1.tmp' && mv '%1.tmp' '%1'; ").arg(marker)
        + command;

    QProcess app;
    QElapsedTimer clock;
    clock.start();
    app.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--run-command-then-end"), marker, line, end });
    // Longer than the child's own ten-second limit, so a missing marker shows up as exit code 2
    // and not as a timeout here.
    QVERIFY(app.waitForFinished(20000));
    const qint64 took = clock.elapsed();
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, qPrintable(errors));

    const QStringList ids = readFile(marker).split(QLatin1Char(' '));
    QCOMPARE(ids.size(), 2);
    const pid_t shell = ids.at(0).trimmed().toInt();
    const pid_t group = ids.at(1).trimmed().toInt();
    // toInt() gives 0 for unreadable text, which this rejects.
    QVERIFY(shell > 1);
    QCOMPARE(group, shell); // a process group of the command's own
    // Ends leftovers when a later check fails. The conditions matter because kill() with -1
    // reaches every process it may signal, and with 0 the caller's own group.
    const auto cleanUp = qScopeGuard([group] {
        if (group > 1 && group != ::getpgrp() && !livingMembers(group).isEmpty())
            ::kill(-group, SIGKILL);
    });

    QTRY_COMPARE_WITH_TIMEOUT(livingMembers(group), QStringList(), 2000);
    // Qt prints this warning when a QProcess is destroyed while its process still runs.
    QVERIFY2(!errors.contains(QLatin1String("Destroyed while process")), qPrintable(errors));
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("ending took %1 ms").arg(took)));
}

int main(int argc, char** argv)
{
    // Decided before any application object exists, since the child mode creates its own, and
    // before QTest could read the switch as one of its options.
    if (argc == 5 && qstrcmp(argv[1], "--run-command-then-end") == 0)
        return runCommandThenEnd(argc, argv);
    QCoreApplication app(argc, argv);
    tst_ShellTask test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ShellTask.moc"
