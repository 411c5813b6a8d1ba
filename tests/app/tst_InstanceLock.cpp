// The instance lock between real processes: this test binary, started again with
// "--hold <path> <kind>", holds a lock (InstanceLock, or QLockFile as a build that locks
// with it does) until its standard input closes, or until it is killed.

#include <csignal>
#include <cstdio>

#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "InstanceLock.h"

namespace {

int hold(const QString& path, const QString& kind)
{
    InstanceLock lock(path);
    QLockFile qtLock(path);
    qtLock.setStaleLockTime(0);
    const bool held
        = kind == QLatin1String("qlockfile") ? qtLock.tryLock(0) : lock.tryLock() == InstanceLock::Result::Taken;
    std::printf("%s\n", held ? "held" : "refused");
    std::fflush(stdout);
    if (!held)
        return 1;
    // Until the test closes the pipe (or kills this process).
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}

}

class tst_InstanceLock : public QObject {
    Q_OBJECT
private slots:
    void anotherProcessesLock_data();
    void anotherProcessesLock();
    void aQLockFileSeesThisLockAsHeld();
    void unlockRemovesTheFile();
    void aFolderThatCannotHoldItFails();

private:
    /// Starts a holder of the lock at path; it has said whether it holds it.
    static std::unique_ptr<QProcess> startHolder(const QString& path, const QString& kind, QByteArray* said)
    {
        auto holder = std::make_unique<QProcess>();
        holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold"), path, kind });
        if (!holder->waitForStarted(10000) || !holder->waitForReadyRead(20000))
            return nullptr;
        *said = holder->readLine().trimmed();
        return holder;
    }
};

void tst_InstanceLock::anotherProcessesLock_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<InstanceLock::Result>("expected");
    QTest::addRow("this kind, running") << QStringLiteral("instance") << false << InstanceLock::Result::Held;
    QTest::addRow("this kind, crashed") << QStringLiteral("instance") << true << InstanceLock::Result::Taken;
    QTest::addRow("QLockFile, running") << QStringLiteral("qlockfile") << false << InstanceLock::Result::Held;
    // Its file stays behind, naming a process that has gone.
    QTest::addRow("QLockFile, crashed") << QStringLiteral("qlockfile") << true << InstanceLock::Result::Taken;
}

void tst_InstanceLock::anotherProcessesLock()
{
    QFETCH(QString, kind);
    QFETCH(bool, killed);
    QFETCH(InstanceLock::Result, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lumetra.lock"));
    QByteArray said;
    const std::unique_ptr<QProcess> holder = startHolder(path, kind, &said);
    QVERIFY(holder);
    QCOMPARE(said, QByteArray("held"));
    QCOMPARE(InstanceLock::holderPid(path), holder->processId());
    if (killed) {
        ::kill(pid_t(holder->processId()), SIGKILL);
        QVERIFY(holder->waitForFinished(10000));
    }

    InstanceLock lock(path);
    QCOMPARE(lock.tryLock(), expected);
    QCOMPARE(lock.isLocked(), expected == InstanceLock::Result::Taken);
    if (expected == InstanceLock::Result::Taken) {
        // The file now names this process, as QLockFile reads it.
        QCOMPARE(InstanceLock::holderPid(path), QCoreApplication::applicationPid());
        qint64 pid = 0;
        QString host;
        QString application;
        QVERIFY(QLockFile(path).getLockInfo(&pid, &host, &application));
        QCOMPARE(pid, QCoreApplication::applicationPid());
    } else {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(10000));
        QCOMPARE(holder->exitCode(), 0);
        // Its holder has let it go.
        QCOMPARE(lock.tryLock(), InstanceLock::Result::Taken);
    }
}

void tst_InstanceLock::aQLockFileSeesThisLockAsHeld()
{
    // A build that locks with QLockFile, started while this one runs, must hand over.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lumetra.lock"));
    QByteArray said;
    const std::unique_ptr<QProcess> holder = startHolder(path, QStringLiteral("instance"), &said);
    QVERIFY(holder);
    QCOMPARE(said, QByteArray("held"));
    QLockFile qtLock(path);
    qtLock.setStaleLockTime(0);
    QVERIFY(!qtLock.tryLock(0));
    QCOMPARE(qtLock.error(), QLockFile::LockFailedError);
    holder->closeWriteChannel();
    QVERIFY(holder->waitForFinished(10000));
}

void tst_InstanceLock::unlockRemovesTheFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lumetra.lock"));
    {
        InstanceLock lock(path);
        QCOMPARE(lock.tryLock(), InstanceLock::Result::Taken);
        QVERIFY(QFile::exists(path));
        // Taken twice by the same holder is still one lock.
        QCOMPARE(lock.tryLock(), InstanceLock::Result::Taken);
    }
    QVERIFY(!QFile::exists(path));
    QCOMPARE(InstanceLock::holderPid(path), 0);
}

void tst_InstanceLock::aFolderThatCannotHoldItFails()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    InstanceLock lock(folder.filePath(QStringLiteral("missing/lumetra.lock")));
    QCOMPARE(lock.tryLock(), InstanceLock::Result::Failed);
    QVERIFY2(lock.errorString().contains(QLatin1String("No such file")), qPrintable(lock.errorString()));
    QVERIFY(!lock.isLocked());
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return hold(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    tst_InstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InstanceLock.moc"
