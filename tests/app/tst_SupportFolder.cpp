#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "Iperf3TestServer.h"
#include "UnusableDataFolder.h"

// The real application with an application-support folder that cannot be used: a
// regular file in its place, a read-only folder, a full disk. The tool must still run
// (from where it was shipped) and serve a stock iperf3 client, the log must go to the
// state folder, and the user must be told which folder could not be used and why, and,
// in the same message, why the test history cannot be saved there.
// Each launch runs in network and mount namespaces of its own: loopback only (with a
// default route over it, so the server tab starts its server) and mounts that only
// this launch sees.

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

class tst_SupportFolder : public QObject {
    Q_OBJECT
private slots:
    void serverRunsAndLogIsKept_data();
    void serverRunsAndLogIsKept();
};

void tst_SupportFolder::serverRunsAndLogIsKept_data()
{
    QTest::addColumn<QString>("mode");
    // The system's reason, and the history's reason (%1: the support folder).
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("historyReason");
    QTest::addRow("a regular file in the folder's place") << QStringLiteral(
        "file") << QStringLiteral("Not a directory") << QStringLiteral("the folder %1 cannot be made: Not a directory");
    QTest::addRow("a read-only folder") << QStringLiteral("readonly") << QStringLiteral("Read-only file system")
                                        << QStringLiteral("%1: Read-only file system");
    QTest::addRow("a full disk") << QStringLiteral("full") << QStringLiteral("No space left on device")
                                 << QStringLiteral("%1/history.sqlite: No space left on device");
}

void tst_SupportFolder::serverRunsAndLogIsKept()
{
    QFETCH(QString, mode);
    QFETCH(QString, cause);
    QFETCH(QString, historyReason);
    const quint16 port = 5305;
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    const QString state = home.filePath(QStringLiteral("state"));
    QVERIFY(TestSupport::writeFile(home.filePath(QStringLiteral("config/Lumetra/Lumetra.conf")),
        "[General]\nserverPort=" + QByteArray::number(port) + "\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LUMETRA_LOG"), QStringLiteral("info"));
    // No system bus: nothing is advertised.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    environment.insert(QStringLiteral("MODE"), mode);
    environment.insert(QStringLiteral("DATA"), data);

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral("unshare"), TestSupport::unusableDataFolderLaunch(QStringLiteral(LUMETRA_APP_PATH)));
    QVERIFY(app.waitForStarted(10000));
    const auto stop = qScopeGuard([&app] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    });
    QByteArray output;
    const bool listening = TestSupport::waitUntilProcessListens(app, port, output);
    if (app.state() == QProcess::NotRunning && output.contains("Operation not permitted"))
        QSKIP("no network or mount namespace can be made here");
    QVERIFY2(listening, output.constData());

    // A stock client in the application's network namespace.
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("nsenter"),
        { QStringLiteral("--net=/proc/%1/ns/net").arg(app.processId()), QStringLiteral("iperf3"), QStringLiteral("-c"),
            QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port), QStringLiteral("-t"),
            QStringLiteral("1") });
    QVERIFY(client.waitForFinished(20000));
    const QByteArray clientOutput = client.readAll();
    QVERIFY2(client.exitCode() == 0 && clientOutput.contains("receiver"), clientOutput.constData());

    // The user is told once, after the window is up, which folder could not be used.
    const QString support = data + QStringLiteral("/Lumetra");
    QVERIFY(QTest::qWaitFor(
        [&] {
            output += app.readAll();
            return output.contains(
                QByteArray("told the user: The folder " + QFile::encodeName(support) + " cannot be used"));
        },
        10000));

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    output += app.readAll();
    QCOMPARE(app.exitCode(), 0);
    // Once, with the history's notice: neither replaces the other.
    QCOMPARE(output.count("told the user: "), qsizetype(1));
    const qsizetype told = output.indexOf("told the user: ");
    const QString message = QString::fromUtf8(output.mid(told, output.indexOf('\n', told) - told));
    QVERIFY2(message.contains(QStringLiteral("The folder %1 cannot be used (%2);").arg(support, cause)),
        qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("The test history cannot be saved (%1).").arg(historyReason.arg(support))),
        qPrintable(message));

    // The day's log lies in the state folder, with the banner and the warning.
    const QStringList logs
        = QDir(state + QStringLiteral("/Lumetra")).entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QByteArray log = contents(state + QStringLiteral("/Lumetra/") + logs.first());
    QVERIFY2(log.contains("Starting Mac Lumetra Version"), log.constData());
    QVERIFY2(
        log.contains(QByteArray("the application-support folder " + QFile::encodeName(support) + " cannot be used")),
        log.constData());
    QVERIFY2(log.contains("the tool runs from where it was shipped"), log.constData());
}

QTEST_GUILESS_MAIN(tst_SupportFolder)
#include "tst_SupportFolder.moc"
