#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ShellTask.h"

namespace {

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

int runningTaskObjects() { return static_cast<int>(QCoreApplication::instance()->findChildren<QProcess*>().size()); }

/// Children of this process that have ended but were never waited for.
QStringList zombieChildren()
{
    QStringList zombies;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields.at(1) == self && fields.at(0) == QLatin1String("Z"))
            zombies << pid;
    }
    return zombies;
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
};

void tst_ShellTask::preparedTaskIsShellWithTheWholeLine()
{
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
    ShellTask::executeShellCommandAsynchronously(
        QStringLiteral("cd '%1' && printf %s %2 > word.tmp && mv word.tmp word")
            .arg(dir.path(), ShellTask::quotedArgument(word)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QCOMPARE(readFile(out), word);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
}

QTEST_GUILESS_MAIN(tst_ShellTask)
#include "tst_ShellTask.moc"
