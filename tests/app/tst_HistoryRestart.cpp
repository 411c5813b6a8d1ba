// The history across a restart of the application, in a home of the test's own and a PID
// namespace of its own. A child process runs the application's launch sequence and main
// window (this test's executable started again with --window-test) and a real test
// through the client tab's widgets against iperf3 on 127.0.0.1; then the real lumetra is
// started in the same home, as the next launch, and quit. A test that finished is there
// with all its records; a child killed with SIGKILL during its test leaves a test that
// the next launch marks "interrupted", with the intervals up to the last second; a child
// asked to quit (SIGTERM) during its test stores it as stopped, with all its intervals.

#include <csignal>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include "Application.h"
#include "ClientTab.h"
#include "HistoryStore.h"
#include "Iperf3TestServer.h"
#include "IperfSpans.h"
#include "MainView.h"
#include "QuitSignalWatcher.h"
#include "SqliteConnection.h"
#include "ToolProcesses.h"

namespace {

// The child: the application's window runs one test and reports its records as they
// come ("records N"), then "ended", and quits as the window's closing does.
int runTestInWindow(quint16 port, const QString& duration)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    ToolProcesses::markThisInstance();
    Application delegate;
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    auto* tab = qobject_cast<ClientTab*>(delegate.mainView()->clientTab());
    if (!tab || !QTest::qWaitFor([tab] { return tab->defaults != nullptr; }, 10000))
        return 3;
    tab->clientToServerIpAddress->setText(QStringLiteral("127.0.0.1"));
    tab->clientToServerPort->setText(QString::number(port));
    tab->testDuration->setText(duration);
    tab->statsInterval->setCurrentIndex(0);
    tab->bufferLengthField->clear();
    QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
    if (tab->testList().tests().empty())
        return 4;
    const TestControllerPtr test = tab->testList().tests().front();
    std::size_t reported = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (test->results().size() != reported) {
            reported = test->results().size();
            std::printf("records %zu\n", reported);
            std::fflush(stdout);
        }
        if (tab->runClientButton->text() == QLatin1String("Run Test")) {
            watch.stop();
            std::printf("ended\n");
            std::fflush(stdout);
            delegate.mainWindow()->close();
        }
    });
    watch.start(20);
    return QApplication::exec();
}

struct Home {
    QTemporaryDir root;
    QString data() const { return root.filePath(QStringLiteral("share")); }
    QString support() const { return data() + QStringLiteral("/Lumetra"); }
    QString history() const { return support() + QStringLiteral("/history.sqlite"); }
    int launchesLogged() const
    {
        int count = 0;
        for (const QString& log : QDir(support()).entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files)) {
            QFile file(support() + u'/' + log);
            if (file.open(QIODevice::ReadOnly))
                count += int(file.readAll().count(" on system!"));
        }
        return count;
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No system bus: nothing is advertised on the host's network.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return environment;
    }
    /// The server tab serves on a free loopback-chosen port.
    bool writeSettings() const
    {
        const QString folder = root.filePath(QStringLiteral("config/Lumetra"));
        QFile settings(folder + QStringLiteral("/Lumetra.conf"));
        QTcpServer probe;
        if (!QDir().mkpath(folder) || !probe.listen(QHostAddress::LocalHost) || !settings.open(QIODevice::WriteOnly))
            return false;
        settings.write("[General]\nserverPort=" + QByteArray::number(probe.serverPort()) + "\n");
        return true;
    }
};

/// The window's child, started; its output is read as it comes.
struct WindowChild {
    QProcess process;
    QByteArray output;

    WindowChild(const Home& home, quint16 port, int duration)
    {
        process.setProcessEnvironment(home.environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--window-test"), QString::number(port), QString::number(duration) });
    }
    ~WindowChild()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    /// The last "records N" printed so far.
    int records()
    {
        output += process.readAllStandardOutput();
        const qsizetype at = output.lastIndexOf("records ");
        return at < 0 ? 0 : output.mid(at + 8).split('\n').value(0).toInt();
    }
    /// Waits until the test has shown four records and half an interval more; shown: the
    /// records it has shown by then. False when it never got that far.
    bool waitInsideTest(int& shown)
    {
        if (!process.waitForStarted(10000) || !QTest::qWaitFor([this] { return records() >= 4; }, 30000))
            return false;
        QTest::qWait(500);
        shown = records();
        return true;
    }
};

/// The next launch: the real lumetra in the same home, until its launch sequence has run,
/// then quit with SIGTERM. True when it started and quit with status 0.
bool launchAndQuit(const Home& home, QByteArray& output)
{
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    const int before = home.launchesLogged();
    app.start(QStringLiteral(LUMETRA_APP_PATH), {});
    const bool started = app.waitForStarted(10000)
        && QTest::qWaitFor(
            [&] {
                output += app.readAll();
                return home.launchesLogged() > before;
            },
            30000);
    if (started)
        ::kill(pid_t(app.processId()), SIGTERM);
    const bool ended = app.waitForFinished(20000);
    output += app.readAll();
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    return started && ended && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
}

/// The outcome column as the file has it, read without opening a store (which would
/// itself mark a test left running).
QString outcomeInFile(const QString& path)
{
    SqliteConnection connection;
    if (connection.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK)
        return QStringLiteral("(cannot open %1)").arg(path);
    SqliteStatement query(connection.handle(), "SELECT outcome FROM tests");
    QStringList outcomes;
    while (query.step() == SQLITE_ROW)
        outcomes << query.text(0);
    return outcomes.join(u',');
}

QStringList spans(const std::vector<ResultRecord>& intervals)
{
    QStringList list;
    for (const ResultRecord& r : intervals)
        list << r.startTime + u'-' + r.endTime;
    return list;
}

/// Whole seconds from the start, in order.
bool secondsInOrder(const std::vector<ResultRecord>& intervals)
{
    QList<double> ends;
    for (std::size_t i = 0; i < intervals.size(); ++i)
        ends << double(i + 1);
    return TestSupport::spansFollowOn(spans(intervals), ends);
}

}

class tst_HistoryRestart : public QObject {
    Q_OBJECT

    TestSupport::Iperf3TestServer server;

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    void aTestOfTheWindowIsThereAfterARestart()
    {
        Home home;
        QVERIFY(home.writeSettings());
        WindowChild child(home, server.port(), 3);
        QVERIFY(child.process.waitForStarted(10000));
        QVERIFY2(child.process.waitForFinished(60000), child.output.constData());
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
        const int records = child.records();
        QVERIFY2(child.output.endsWith("ended\n"), child.output.constData());
        QVERIFY2(records >= 4, child.output.constData()); // three intervals and the summary

        QByteArray output;
        QVERIFY2(launchAndQuit(home, output), output.constData());
        QCOMPARE(outcomeInFile(home.history()), QStringLiteral("finished"));

        const HistoryStore store(home.history());
        const std::vector<HistoryTest> tests = store.listTests(HistoryTestKind::client);
        QCOMPARE(tests.size(), std::size_t(1));
        QCOMPARE(tests.front().label, QStringLiteral("TCP Test"));
        QCOMPARE(tests.front().parameters.port, qint64(server.port()));
        const std::vector<ResultRecord> intervals = store.intervals(tests.front().id);
        const std::vector<ResultRecord> summaries = store.summaries(tests.front().id);
        // Every record the window had, in order.
        QCOMPARE(int(intervals.size() + summaries.size()), records);
        QCOMPARE(summaries.size(), std::size_t(1));
        QVERIFY2(secondsInOrder(intervals), qPrintable(spans(intervals).join(u' ')));
        QVERIFY(summaries.front().sentBytes > 0);
    }

    void aKilledWindowLeavesAnInterruptedTest()
    {
        Home home;
        QVERIFY(home.writeSettings());
        WindowChild child(home, server.port(), 30);
        int shown = 0;
        QVERIFY2(child.waitInsideTest(shown), child.output.constData());
        // Killed in the middle of the fifth interval or so: no clean-up runs.
        child.process.kill();
        QVERIFY(child.process.waitForFinished(10000));
        QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(outcomeInFile(home.history()), QStringLiteral("running"));

        // The next launch marks it.
        QByteArray output;
        QVERIFY2(launchAndQuit(home, output), output.constData());
        QCOMPARE(outcomeInFile(home.history()), QStringLiteral("interrupted"));

        const HistoryStore store(home.history());
        const std::vector<HistoryTest> tests = store.listTests(HistoryTestKind::client);
        QCOMPARE(tests.size(), std::size_t(1));
        QCOMPARE(tests.front().outcome, HistoryOutcome::interrupted);
        QCOMPARE(tests.front().failureText, HistoryStore::interruptedReason());
        const std::vector<ResultRecord> intervals = store.intervals(tests.front().id);
        // At most the last second (one interval) is lost; one more may have come after
        // the last report was read.
        QVERIFY2(int(intervals.size()) >= shown - 1 && int(intervals.size()) <= shown + 1,
            qPrintable(QStringLiteral("%1 stored, %2 shown").arg(intervals.size()).arg(shown)));
        QVERIFY2(secondsInOrder(intervals), qPrintable(spans(intervals).join(u' ')));
        QVERIFY(store.summaries(tests.front().id).empty());
        QVERIFY(tests.front().summaryBandwidth && *tests.front().summaryBandwidth > 0);
    }

    void aQuitWindowStoresItsTestAsStopped()
    {
        Home home;
        QVERIFY(home.writeSettings());
        WindowChild child(home, server.port(), 30);
        int shown = 0;
        QVERIFY2(child.waitInsideTest(shown), child.output.constData());
        child.process.terminate(); // as a desktop session ending does
        QVERIFY(child.process.waitForFinished(20000));
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        // Stored before the process ended: no later launch is needed to tell the outcome.
        QCOMPARE(outcomeInFile(home.history()), QStringLiteral("stopped"));

        const HistoryStore store(home.history());
        const std::vector<HistoryTest> tests = store.listTests(HistoryTestKind::client);
        QCOMPARE(tests.size(), std::size_t(1));
        QCOMPARE(tests.front().outcome, HistoryOutcome::stopped);
        const std::vector<ResultRecord> intervals = store.intervals(tests.front().id);
        // Every interval the window had, the newest too; one more may have come after the
        // last report was read.
        QVERIFY2(int(intervals.size()) >= shown && int(intervals.size()) <= shown + 1,
            qPrintable(QStringLiteral("%1 stored, %2 shown").arg(intervals.size()).arg(shown)));
        QVERIFY2(secondsInOrder(intervals), qPrintable(spans(intervals).join(u' ')));
        // The summary made from them, as a stop by the user makes it.
        QCOMPARE(store.summaries(tests.front().id).size(), std::size_t(1));
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--window-test") == 0) {
        QApplication app(argc, argv);
        QuitSignalWatcher quitSignals; // SIGTERM quits as it does the application
        return runTestInWindow(quint16(QByteArray(argv[2]).toUInt()), QString::fromLatin1(argv[3]));
    }
    QCoreApplication app(argc, argv);
    tst_HistoryRestart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HistoryRestart.moc"
