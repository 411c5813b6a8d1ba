// Every notice of a launch reaches the info line, each on a line of its own and with its
// real cause, and stays there: none replaces another. The application's launch sequence
// (this test's executable started again with --launch) runs in network and mount
// namespaces of its own, with its data folder made unusable in a different way for each
// case: a file in the application-support folder's place, a read-only mount, or a
// damaged settings file and a damaged history. The child reports the info line it shows
// a while after the notices came.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "Application.h"
#include "MainView.h"
#include "UnusableDataFolder.h"

namespace {

// The child: the launch as the application runs it, then the info line under the client
// tab once it has shown something for two seconds.
int launchAndReport()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    Application delegate;
    delegate.launch();
    QLabel* line = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            line = delegate.mainView() ? delegate.mainView()->messageLabel : nullptr;
            return line && !line->text().isEmpty();
        },
        20000);
    // Long enough for what comes next in the launch: the server tab's runs, the client
    // tab's form, the history's check.
    QTest::qWait(2000);
    if (shown) {
        for (const QString& text : line->text().split(u'\n'))
            std::printf("line: %s\n", qPrintable(text));
        std::printf("tooltip %s\n", line->toolTip() == line->text() ? "same" : "differs");
    }
    std::fflush(stdout);
    delegate.applicationWillTerminate();
    return shown ? 0 : 2;
}

}

class tst_LaunchNotices : public QObject {
    Q_OBJECT
private slots:
    void everyNoticeOfTheLaunchReachesTheInfoLine_data();
    void everyNoticeOfTheLaunchReachesTheInfoLine();
};

void tst_LaunchNotices::everyNoticeOfTheLaunchReachesTheInfoLine_data()
{
    // The beginnings of the info line's lines, in order; %1 is the data folder.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("lines");
    QTest::addRow("a file in the folder's place")
        << QStringLiteral("file")
        << QStringList { QStringLiteral("The folder %1/Lumetra cannot be used (Not a directory); the log is kept in "),
               QStringLiteral("The test history cannot be saved (the folder %1/Lumetra cannot be made: Not a "
                              "directory). Tests go on") };
    QTest::addRow("a read-only folder")
        << QStringLiteral("readonly")
        << QStringList { QStringLiteral(
                             "The folder %1/Lumetra cannot be used (Read-only file system); the log is kept in "),
               QStringLiteral("The test history cannot be saved (%1/Lumetra: Read-only file system). Tests go on") };
    QTest::addRow("damaged settings and a damaged history")
        << QStringLiteral("damaged")
        << QStringList { QStringLiteral("The settings file could not be read and was moved to "),
               QStringLiteral("The test history %1/Lumetra/history.sqlite was damaged and has been moved to ") };
}

void tst_LaunchNotices::everyNoticeOfTheLaunchReachesTheInfoLine()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, lines);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    // A port of the namespace's own; in the damaged settings it is lost with them.
    QByteArray settings = "[General]\nserverPort=5306\n";
    if (mode == u"damaged") {
        settings += QByteArray("junk\0\0\0\n", 8);
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/Lumetra/history.sqlite"), QByteArray(8192, '\x5a')));
    }
    QVERIFY(TestSupport::writeFile(config + QStringLiteral("/Lumetra/Lumetra.conf"), settings));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No system bus: nothing is advertised.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    environment.insert(QStringLiteral("MODE"), mode);
    environment.insert(QStringLiteral("DATA"), data);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral("unshare"),
        TestSupport::unusableDataFolderLaunch(QCoreApplication::applicationFilePath(), { QStringLiteral("--launch") }));
    QVERIFY(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    if (child.exitCode() != 0 && errors.contains("Operation not permitted"))
        QSKIP("no network or mount namespace can be made here");
    QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
        QByteArray(output + errors).constData());

    QStringList shown;
    for (const QByteArray& text : output.split('\n')) {
        if (text.startsWith("line: "))
            shown << QString::fromUtf8(text.mid(6));
    }
    QCOMPARE(shown.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString beginning = lines[i].arg(data);
        QVERIFY2(
            shown[i].startsWith(beginning), qPrintable(shown[i] + QStringLiteral("\nshould begin with\n") + beginning));
    }
    // The whole text is the line's tooltip too.
    QVERIFY2(output.contains("tooltip same\n"), output.constData());
}

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--launch") == 0) {
        QApplication app(argc, argv);
        return launchAndReport();
    }
    QCoreApplication app(argc, argv);
    tst_LaunchNotices test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LaunchNotices.moc"
