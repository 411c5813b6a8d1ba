// `lumetra --test` with an IPv6 address and with host names, in network namespaces of
// the test's own (run-in-netns.sh): real iperf3 servers on ::1 and 127.0.0.1, names from
// the test's hosts file and from a name server the test runs on 127.0.0.1. The output
// and the JSON lines name the server and the address the test connected to; a name that
// does not resolve is refused; Ctrl-C during a lookup ends the run.

#include <csignal>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Iperf3TestServer.h"
#include "TestNameServer.h"

// The name server lives in this process and is served by its event loop, while each lumetra run is
// a child process. Both iperf3 servers and the name server are started once in initTestCase and
// shared by the tests, so a test that changes the name server's state has to undo it before it
// ends.
class tst_HeadlessAddresses : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    TestSupport::Iperf3TestServer server4;
    TestSupport::Iperf3TestServer server6;
    TestSupport::TestNameServer names;

    // Returns without waiting for the child to start; waitForEnd copes with that, because the
    // Starting state is not NotRunning. The caller owns the process, and a QProcess destroyed
    // while running kills its child, so an assertion that leaves a test early leaves no run
    // behind.
    std::unique_ptr<QProcess> startLumetra(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Home and the XDG folders all point into the temporary directory, so a run neither reads
        // the settings of the user who starts the tests nor writes among them.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // A value inherited from the caller must not reach the child, since the tests compare its
        // error output in full.
        environment.remove(QStringLiteral("LUMETRA_LOG"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(LUMETRA_APP_PATH), arguments);
        return process;
    }

    /// Waits for the run's end with the event loop running: the name server answers from it.
    static bool waitForEnd(QProcess& process, int timeoutMs)
    {
        // qWaitFor keeps processing events between checks. QProcess::waitForFinished would block
        // the loop instead, and a lookup sent to the name server would get no answer while it
        // waited. False means the timeout passed with the process still running.
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // This name is in the hosts file only inside the namespaces, so its absence shows that the
        // test was started directly. A skip here skips every test function, before any server is
        // started.
        if (!TestSupport::hostsFileAddresses(QStringLiteral("server6.lumetra.test")).contains(QStringLiteral("::1")))
            QSKIP("not in the namespaces of run-in-netns.sh");
        QVERIFY2(names.start(), qPrintable(names.errorString()));
        QVERIFY2(server4.start(), qPrintable(server4.errorString()));
        QVERIFY2(server6.start(0, {}, QStringLiteral("::1")), qPrintable(server6.errorString()));
    }

    void serverIsPrintedFirst_data()
    {
        // The address goes on the command line, ipv6 picks the server to reach, and shown is the
        // expected text: a literal address stands alone, without brackets, and a name is followed
        // by its address in parentheses.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QString>("shown");
        QTest::addRow("IPv6 loopback") << QStringLiteral("::1") << true << QStringLiteral("::1");
        QTest::addRow("IPv6 in brackets") << QStringLiteral("[::1]") << true << QStringLiteral("::1");
        QTest::addRow("host name") << QStringLiteral("localhost") << false << QStringLiteral("localhost (127.0.0.1)");
        QTest::addRow("host name of an IPv6 address")
            << QStringLiteral("server6.lumetra.test") << true << QStringLiteral("server6.lumetra.test (::1)");
    }
    void serverIsPrintedFirst()
    {
        QFETCH(QString, address);
        QFETCH(bool, ipv6);
        QFETCH(QString, shown);
        const quint16 port = ipv6 ? server6.port() : server4.port();
        auto lumetra = startLumetra({ QStringLiteral("--test"), address, QStringLiteral("--port"),
            QString::number(port), QStringLiteral("--duration"), QStringLiteral("1") });
        QVERIFY(waitForEnd(*lumetra, 30000));
        QVERIFY2(lumetra->exitCode() == 0, lumetra->readAllStandardError().constData());
        const QStringList lines = QString::fromUtf8(lumetra->readAllStandardOutput()).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("Server\t%1 port %2").arg(shown).arg(port));
        QVERIFY(lines.value(1).startsWith(QLatin1String("Interval\t")));
        // The end time may run over the requested second: 0.00-1.04 sec matches, 0.00-0.99 sec
        // does not.
        QVERIFY(!lines.filter(QRegularExpression(QStringLiteral("^Summary\t0\\.00-1\\.\\d\\d sec\t"))).isEmpty());
    }

    // Every JSON line names the server as given and the address it resolved to.
    void jsonLinesNameTheServer()
    {
        auto lumetra = startLumetra({ QStringLiteral("--test"), QStringLiteral("server6.lumetra.test"),
            QStringLiteral("--port"), QString::number(server6.port()), QStringLiteral("--duration"),
            QStringLiteral("1"), QStringLiteral("--json") });
        QVERIFY(waitForEnd(*lumetra, 30000));
        QVERIFY2(lumetra->exitCode() == 0, lumetra->readAllStandardError().constData());
        // Without trimming, the final newline would give an empty last element, which parses to an
        // empty object and fails the checks below.
        const QList<QByteArray> lines = lumetra->readAllStandardOutput().trimmed().split('\n');
        // The last line must be the summary, so two lines mean at least one record came before it.
        QVERIFY(lines.size() >= 2);
        for (const QByteArray& line : lines) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            QCOMPARE(record.value(QStringLiteral("server")).toString(), QStringLiteral("server6.lumetra.test"));
            QCOMPARE(record.value(QStringLiteral("serverAddress")).toString(), QStringLiteral("::1"));
        }
        QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("kind")).toString(),
            QStringLiteral("summary"));
    }

    void nameThatDoesNotResolveIsRefused()
    {
        // The port belongs to a running server, so the name is the only thing wrong with this
        // command line.
        auto lumetra = startLumetra({ QStringLiteral("--test"), QStringLiteral("nowhere.lumetra.test"),
            QStringLiteral("--port"), QString::number(server4.port()) });
        QVERIFY(waitForEnd(*lumetra, 30000));
        QCOMPARE(lumetra->exitCode(), 2);
        QCOMPARE(QString::fromUtf8(lumetra->readAllStandardError()),
            QStringLiteral(
                "lumetra: Server Address \"nowhere.lumetra.test\" could not be resolved: Name or service not "
                "known.\n"));
        // Not even the Server line may appear, because there is no address to show.
        QVERIFY(lumetra->readAllStandardOutput().isEmpty());
    }

    void ctrlCDuringTheLookupEndsTheRun()
    {
        // The name is held before the process starts, so that its first query cannot be answered
        // early.
        names.hold(QStringLiteral("late.lumetra.test"));
        auto lumetra = startLumetra({ QStringLiteral("--test"), QStringLiteral("late.lumetra.test") });
        // A counted query proves that the lookup is under way; a signal sent sooner could arrive
        // while the program is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(names.queries(QStringLiteral("late.lumetra.test")) > 0, 15000);
        ::kill(pid_t(lumetra->processId()), SIGINT);
        QVERIFY(waitForEnd(*lumetra, 10000));
        // Released only after the run has ended, so an answer cannot be what ended it.
        names.release();
        // SIGINT is 2, so this is 130, the shell's convention for an interrupted command. No shell
        // is involved here: the program has to return that code itself.
        QCOMPARE(lumetra->exitCode(), 128 + SIGINT);
        QVERIFY(lumetra->readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_HeadlessAddresses)
#include "tst_HeadlessAddresses.moc"
