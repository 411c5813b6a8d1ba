// `lumetra --test`: the real application as a child process, without a window, against a
// real iperf3 server on 127.0.0.1. Its JSON lines and the server's own count of what it
// received, its exit statuses, and its standing beside a running instance: no hand-over,
// and the tools of other instances (running or gone) stay.

#include <csignal>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Iperf3TestServer.h"
#include "SingleInstance.h"
#include "ToolProcesses.h"

namespace {

// Runs the application against one shared iperf3 server and compares its output, its exit status
// and its effect on other processes with what each set of options should give. startLumetra
// returns a child that is still running, so each slot does its own waiting and can interrupt it
// halfway. withPorts fills in the ports just before the start, as they are not fixed in the
// tables. The server's printed text is the independent measure for byte counts: a slot empties it
// before a run and gathers it afterwards. The last slot holds the instance lock of the children's
// home itself. The names listed here must be in every line of the one-way test.
const QStringList recordFields = { QStringLiteral("kind"), QStringLiteral("startTime"), QStringLiteral("endTime"),
    QStringLiteral("sentBytes"), QStringLiteral("sentBandwidth"), QStringLiteral("bandwidthformat"),
    QStringLiteral("jitter"), QStringLiteral("lostTotalDataGrams"), QStringLiteral("interfaceName"),
    QStringLiteral("ssidField"), QStringLiteral("ssidDataField"), QStringLiteral("bssidField"),
    QStringLiteral("rssiField"), QStringLiteral("noiseField"), QStringLiteral("securityModeField"),
    QStringLiteral("phyModeField"), QStringLiteral("txRateField") };

/// The bytes in iperf3's own summary line for the side that received ("... receiver"),
/// its adaptive unit 1024-based; -1 when there is none.
double receivedBytesInServerOutput(const QString& output)
{
    // Looks for the interval's "sec", a figure with its unit, a rate, and "receiver" further along
    // the same line. In "sec  1.10 GBytes  3.15 Gbits/sec  receiver" it captures "1.10" and "G".
    // The first match in the text counts, so a caller with several such lines has to cut the text
    // down beforehand.
    static const QRegularExpression line(
        QStringLiteral(R"(sec\s+([0-9.]+)\s+([KMGT]?)Bytes\s+\S+\s+\S+/sec.*receiver)"));
    const QRegularExpressionMatch match = line.match(output);
    // Below zero, so that a caller polling for a value above 0 goes on waiting until the line has
    // arrived.
    if (!match.hasMatch())
        return -1;
    // The unit's place in the string is its power of 1024: none is 0, K is 1, M is 2, G is 3 and T
    // is 4. A figure of 1.10 with G becomes 1.10 * 1024 * 1024 * 1024, about 1181116006 bytes.
    const int power
        = QStringLiteral(" KMGT").indexOf(match.captured(2).isEmpty() ? QStringLiteral(" ") : match.captured(2));
    double bytes = match.captured(1).toDouble();
    for (int i = 0; i < power; ++i)
        bytes *= 1024;
    return bytes;
}

}

class tst_Headless : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Started once in initTestCase and shared by the slots, so its output runs on from one test to
    // the next and has to be emptied before it is measured.
    TestSupport::Iperf3TestServer server;

    /// The real lumetra in the test's home, its standard output and error kept apart.
    std::unique_ptr<QProcess> startLumetra(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        // The last slot creates its SingleInstance on this same path. If the two differed, the
        // child would not meet the running instance and the slot would prove nothing.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.remove(QStringLiteral("LUMETRA_LOG"));
        // A window would need a display: there must be none to need.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Together with the platform setting above, this makes any attempt to open a window fail,
        // whatever session the tests are started from.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(LUMETRA_APP_PATH), arguments);
        // Returned without waiting for the start. The caller owns the process, and destroying a
        // QProcess that still runs kills it, so a slot that fails early leaves no application
        // behind.
        return process;
    }

    /// Replaces "%server" with the iperf3 server's port and "%closed" with a port that
    /// nothing listens on.
    QStringList withPorts(QStringList arguments) const
    {
        // Works on its own copy of the list and replaces only whole arguments. The closed port is
        // looked up at the moment of the call, which keeps short the time in which something else
        // could begin to listen on it.
        for (QString& argument : arguments) {
            if (argument == QLatin1String("%server"))
                argument = QString::number(server.port());
            else if (argument == QLatin1String("%closed"))
                argument = QString::number(TestSupport::freeTcpPort());
        }
        return arguments;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }

    void jsonLinesAgreeWithWhatTheServerReceived()
    {
        server.output(); // what came before this test
        auto lumetra = startLumetra(withPorts({ QStringLiteral("--test"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QStringLiteral("%server"), QStringLiteral("--duration"), QStringLiteral("3"),
            QStringLiteral("--json") }));
        // The test itself takes three seconds; the rest of the thirty is room for a loaded
        // machine.
        QVERIFY(lumetra->waitForFinished(30000));
        const QString errors = QString::fromUtf8(lumetra->readAllStandardError());
        QCOMPARE(lumetra->exitStatus(), QProcess::NormalExit);
        QVERIFY2(lumetra->exitCode() == 0, qPrintable(errors));

        // Output that ends in a line break splits into one empty last element: two lines give
        // three parts. The check below relies on that, and the loop leaves this part out.
        const QList<QByteArray> lines = lumetra->readAllStandardOutput().split('\n');
        QVERIFY(lines.last().isEmpty()); // every line ends
        QList<QJsonObject> records;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QJsonParseError error {};
            const QJsonDocument document = QJsonDocument::fromJson(lines.at(i), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), lines.at(i).constData());
            records << document.object();
            // Asks whether the key is there, not for its value, so a field without data must still
            // be written.
            for (const QString& field : recordFields)
                QVERIFY2(document.object().contains(field),
                    qPrintable(field + QLatin1Char(' ') + QString::fromUtf8(lines.at(i))));
        }
        // Three seconds of one-second intervals and the summary lines, the summary last.
        QVERIFY(records.size() >= 4);
        // The last record is left out: it alone may be a summary, and anything of another kind
        // before it fails.
        for (qsizetype i = 0; i + 1 < records.size(); ++i)
            QCOMPARE(records.at(i).value(QStringLiteral("kind")).toString(), QStringLiteral("interval"));
        const QJsonObject summary = records.last();
        QCOMPARE(summary.value(QStringLiteral("kind")).toString(), QStringLiteral("summary"));
        QCOMPARE(records.first().value(QStringLiteral("startTime")).toString(), QStringLiteral("0.00"));
        QCOMPARE(summary.value(QStringLiteral("startTime")).toString(), QStringLiteral("0.00"));
        // iperf3 ends its summary where its own clock ended the test: 3.00, or a few
        // hundredths later on a loaded machine.
        const double summaryEnd = summary.value(QStringLiteral("endTime")).toString().toDouble();
        QVERIFY2(summaryEnd >= 3.0 && summaryEnd < 3.2, qPrintable(QString::number(summaryEnd)));
        // The local address is the loopback one: the test is stamped with that interface,
        // as in the tab, and carries no Wi-Fi sample.
        QCOMPARE(summary.value(QStringLiteral("interfaceName")).toString(), QStringLiteral("Loopback"));
        // Compared as a JSON value: a missing field would be undefined and so differ from the
        // empty string.
        QCOMPARE(summary.value(QStringLiteral("ssidField")), QJsonValue(QStringLiteral("")));

        QString serverText;
        QTRY_VERIFY_WITH_TIMEOUT(
            (serverText += QString::fromUtf8(server.output()), receivedBytesInServerOutput(serverText) > 0), 5000);
        // Read once more from the text gathered above. Each try there appended what the server had
        // newly printed and searched the whole, so a line that came in two pieces is still found.
        const double received = receivedBytesInServerOutput(serverText);
        // A float rounds by less than one part in ten million, well within the 1e-6 allowed. A
        // figure that differed in its last of three digits would be off by about a thousandth and
        // fail.
        const double reported = summary.value(QStringLiteral("sentBytes")).toDouble();
        // Both come from iperf3's own three-digit figure; the summary keeps it as a float.
        QVERIFY2(qAbs(reported - received) <= received * 1e-6,
            qPrintable(QStringLiteral("summary %1 bytes, server received %2").arg(reported).arg(received)));
        // The intervals add up to about the summary: it is not one interval's count.
        double intervals = 0;
        // Leaves out a line that covers the whole test, which would count all the bytes a second
        // time. One from 0.00 to 3.00 is skipped, while 0.00 to 1.00 fails the second condition
        // and 2.00 to 3.00 passes the first, so both are added.
        for (qsizetype i = 0; i + 1 < records.size(); ++i) {
            if (records.at(i).value(QStringLiteral("startTime")).toString() != QLatin1String("0.00")
                || records.at(i).value(QStringLiteral("endTime")).toString().toDouble() < 3.0)
                intervals += records.at(i).value(QStringLiteral("sentBytes")).toDouble();
        }
        // Five percent is room for the rounding of each figure and for bytes under way when an
        // interval ended; a single second of the three would miss by far more.
        QVERIFY2(qAbs(intervals - reported) < reported * 0.05,
            qPrintable(QStringLiteral("intervals %1, summary %2").arg(intervals).arg(reported)));
    }

    // Both ways on 2 streams: each line says its direction and the test's streams; two
    // lines per interval, one summary per direction, each the server's own sum.
    void jsonLinesOfATestBothWays()
    {
        // Throws away the text of earlier tests, whose receiver lines would otherwise be found
        // first.
        server.output();
        auto lumetra = startLumetra(withPorts({ QStringLiteral("--test"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QStringLiteral("%server"), QStringLiteral("--duration"), QStringLiteral("2"),
            QStringLiteral("--bidir"), QStringLiteral("-P"), QStringLiteral("2"), QStringLiteral("--json") }));
        QVERIFY(lumetra->waitForFinished(30000));
        const QString errors = QString::fromUtf8(lumetra->readAllStandardError());
        QVERIFY2(lumetra->exitCode() == 0, qPrintable(errors));
        QList<QJsonObject> intervals;
        QList<QJsonObject> summaries;
        for (const QByteArray& line : lumetra->readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            // Intervals and summaries alike must give the number of streams of the whole test.
            QCOMPARE(record.value(QStringLiteral("streams")).toInt(), 2);
            const QJsonValue summary = record.value(QStringLiteral("kind"));
            (summary == QLatin1String("summary") ? summaries : intervals) << record;
        }
        // Exactly one per direction, and the two comparisons that follow also fix their order:
        // this machine's sending comes first.
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries.at(0).value(QStringLiteral("direction")).toString(), QStringLiteral("client-to-server"));
        QCOMPARE(summaries.at(1).value(QStringLiteral("direction")).toString(), QStringLiteral("server-to-client"));
        // The one-second intervals of each direction once (the summaries come among the
        // records too, as they arrive).
        const auto count = [&](const QString& direction) {
            // Tells the one-second lines from those over the whole test by their length: 0.00 to
            // 1.00 spans 1 and counts, 0.00 to 2.00 spans 2 and does not.
            return std::count_if(intervals.begin(), intervals.end(), [&](const QJsonObject& record) {
                const double span = record.value(QStringLiteral("endTime")).toString().toDouble()
                    - record.value(QStringLiteral("startTime")).toString().toDouble();
                return record.value(QStringLiteral("direction")).toString() == direction && span < 1.5;
            });
        };
        for (const QString& direction : { QStringLiteral("client-to-server"), QStringLiteral("server-to-client") }) {
            const auto n = count(direction);
            // Two seconds give two lines; a third is accepted for a short remainder at the end.
            QVERIFY2(n >= 2 && n <= 3, qPrintable(direction + QLatin1Char(' ') + QString::number(n)));
        }
        QString serverText;
        QTRY_VERIFY_WITH_TIMEOUT(
            (serverText += QString::fromUtf8(server.output()),
                serverText.contains(QLatin1String("[SUM][RX-S]")) && serverText.contains(QLatin1String("receiver"))),
            5000);
        // What the server received of this machine's data: its own [SUM] line.
        const double received = receivedBytesInServerOutput(
            serverText.mid(serverText.indexOf(QRegularExpression(QStringLiteral("\\[SUM\\]\\[RX-S\\].*receiver")))));
        // A figure rounded to three digits can be off by half its last digit, which is 0.005 in
        // 1.00 or half a percent. That is the difference the check below accepts, far more than in
        // the one-way test.
        const double reported = summaries.at(0).value(QStringLiteral("sentBytes")).toDouble();
        QVERIFY2(qAbs(reported - received) <= received * 0.005,
            qPrintable(QStringLiteral("summary %1 bytes, server received %2").arg(reported).arg(received)));
    }

    // `error` is a part that standard error has to contain, and an empty one means that it is not
    // searched. Rows with `interrupt` get a Ctrl-C once the test is under way.
    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("interrupt");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QStringList base = { QStringLiteral("--test"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QStringLiteral("%server") };
        QTest::addRow("finished test") << base + QStringList { QStringLiteral("--duration"), QStringLiteral("1") }
                                       << false << 0 << QString();
        QTest::addRow("UDP test with a rate in Kbps") << base
                + QStringList { QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--udp"),
                      QStringLiteral("--bandwidth"), QStringLiteral("500K") }
                                                      << false << 0 << QString();
        QTest::addRow("4 streams, short option") << base
                + QStringList { QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("-P"),
                      QStringLiteral("4") } << false
                                                 << 0 << QString();
        QTest::addRow("both ways on 2 streams") << base
                + QStringList { QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--bidir"),
                      QStringLiteral("--parallel"), QStringLiteral("2") }
                                                << false << 0 << QString();
        // The values right next to the accepted range of 1 to 128, one on each side.
        for (const QString& streams : { QStringLiteral("0"), QStringLiteral("129") })
            QTest::addRow("%s streams", qPrintable(streams))
                << base + QStringList { QStringLiteral("--parallel"), streams } << false << 2
                << QStringLiteral("Parallel Streams \"%1\" is not a number of streams; type a number from 1 to 128.")
                       .arg(streams);
        QTest::addRow("streams that are not a number")
            << base + QStringList { QStringLiteral("-P"), QStringLiteral("four") } << false << 2
            << QStringLiteral("--parallel takes a whole number, not \"four\".");
        QTest::addRow("both ways and reverse")
            << base + QStringList { QStringLiteral("--bidir"), QStringLiteral("--reverse") } << false << 2
            << QStringLiteral("--reverse and --bidir are two directions; give one of them.");
        QTest::addRow("refused connection") << QStringList { QStringLiteral("--test"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QStringLiteral("%closed"), QStringLiteral("--duration"), QStringLiteral("1") }
                                            << false << 1 << QStringLiteral("Connection refused");
        // The form's words for a refusal, whole, on a line of their own.
        QTest::addRow("address cut short, as the form refuses it")
            << QStringList { QStringLiteral("--test"), QStringLiteral("127.1") } << false << 2
            << QStringLiteral("lumetra: Server Address \"127.1\" has only 2 parts, which iperf3 would read as "
                              "127.0.0.1; type all four numbers, such as 192.168.1.20.\n");
        QTest::addRow("port 0") << QStringList {
            QStringLiteral("--test"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")
        } << false << 2 << QStringLiteral("lumetra: Server Port \"0\" is not a port; type a number from 1 to 65535.\n");
        // Twenty nines don't fit in 64 bits. The message must still quote the digits as typed, not
        // what a conversion made of them.
        QTest::addRow("buffer length of 20 digits")
            << base + QStringList { QStringLiteral("--length"), QStringLiteral("99999999999999999999") } << false << 2
            << QStringLiteral("lumetra: Buffer Length (KB) \"99999999999999999999\" is too large a number; type at "
                              "most 1024 for TCP.\n");
        // Each value is acceptable alone; only the comparison of 3 with 2 refuses them.
        QTest::addRow("interval above the duration")
            << base
                + QStringList { QStringLiteral("--duration"), QStringLiteral("2"), QStringLiteral("--interval"),
                      QStringLiteral("3") }
            << false << 2
            << QStringLiteral("Invalid stats interval. Stats interval should be less than or equal to Test Duration.");
        // Outside 1..60 the command line refuses what a stored setting would fall back from.
        const QStringList refusedIntervals
            = { QStringLiteral("0"), QStringLiteral("61"), QStringLiteral("18446744073709551617") };
        // The last value is 2 to the power of 64, plus 1. A conversion that wrapped round would
        // make it 1, which lies in the range, so this row fails if the digits are not checked for
        // overflow.
        for (const QString& interval : refusedIntervals)
            QTest::addRow("interval of %s", qPrintable(interval)) << base
                    + QStringList {
                          QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--interval"), interval
                      } << false << 2 << QStringLiteral("--interval takes 1 to 60 seconds, not \"%1\".").arg(interval);
        // `base` already has one --test, so this is the second, with another address.
        QTest::addRow("--test given twice") << base
                + QStringList { QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--test"),
                      QStringLiteral("127.0.0.2") }
                                            << false << 2 << QStringLiteral("--test takes one address");
        QTest::addRow("UDP buffer of 9 KB")
            << base + QStringList { QStringLiteral("--udp"), QStringLiteral("--length"), QStringLiteral("9") } << false
            << 2 << QStringLiteral("In UDP test Type, Maximum Buffer length is 8 KB");
        QTest::addRow("duration that is not a number")
            << base + QStringList { QStringLiteral("--duration"), QStringLiteral("ten") } << false << 2
            << QStringLiteral("--duration");
        QTest::addRow("rate with another unit")
            << base + QStringList { QStringLiteral("--bandwidth"), QStringLiteral("5G") } << false << 2
            << QStringLiteral("--bandwidth");
        QTest::addRow("unknown option") << base + QStringList { QStringLiteral("--window") } << false << 2
                                        << QStringLiteral("window");
        QTest::addRow("no address") << QStringList { QStringLiteral("--json") } << false << 2
                                    << QStringLiteral("--test");
        // 130 is 128 plus 2, the number of SIGINT, as a shell reports it. Thirty seconds are long
        // enough that the test can't end by itself before the signal.
        QTest::addRow("Ctrl-C mid-test") << base + QStringList { QStringLiteral("--duration"), QStringLiteral("30") }
                                         << true << 130 << QString();
    }
    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, interrupt);
        QFETCH(int, status);
        QFETCH(QString, error);
        auto lumetra = startLumetra(withPorts(arguments));
        QVERIFY(lumetra->waitForStarted(5000));
        QList<qint64> tools;
        if (interrupt) {
            // The server, the header, then the first interval: the test is under way.
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT((output += lumetra->readAllStandardOutput(), output.count('\n') >= 3), 15000);
            // Noted before the signal, because once the application has ended its children can no
            // longer be found through it.
            tools = TestSupport::childProcessIds(lumetra->processId());
            QCOMPARE(tools.size(), 1);
            ::kill(pid_t(lumetra->processId()), SIGINT);
        }
        // The shorter limit for an interrupted run matters: a program that ignored the signal
        // would go on for most of its thirty seconds and miss it.
        QVERIFY(lumetra->waitForFinished(interrupt ? 10000 : 30000));
        const QString errors = QString::fromUtf8(lumetra->readAllStandardError());
        // QProcess reports death by a signal as a crash, so the interrupted application has to
        // catch SIGINT and return 130 itself.
        QCOMPARE(lumetra->exitStatus(), QProcess::NormalExit);
        QVERIFY2(lumetra->exitCode() == status,
            qPrintable(QStringLiteral("status %1: %2").arg(lumetra->exitCode()).arg(errors)));
        if (!error.isEmpty())
            QVERIFY2(errors.contains(error), qPrintable(errors));
        // Only warnings reach standard error, never the progress of a run.
        QVERIFY2(!errors.contains(QLatin1String("[info]")) && !errors.contains(QLatin1String("[debug]")),
            qPrintable(errors));
        // For an interrupted run this is only what came after the polling above had read the
        // beginning; its content is not checked.
        const QByteArray output = lumetra->readAllStandardOutput();
        // Refused arguments print nothing here, so a script that reads the output never takes a
        // message for a result.
        if (status == 2)
            QVERIFY(output.isEmpty());
        // iperf3 ends the summary where its own clock ended the one-second test: 1.00, or
        // a few hundredths later on a loaded machine.
        if (status == 0)
            QVERIFY2(QRegularExpression(QStringLiteral("\nSummary\t0\\.00-1\\.0\\d sec\t"))
                         .match(QString::fromUtf8(output))
                         .hasMatch(),
                output.constData());
        // The application must not leave its tool running after a Ctrl-C. The tool may take a
        // moment longer to end, hence the repeated look. In the other rows the list is empty.
        for (qint64 tool : tools)
            QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(tool), 5000);
    }

    void helpListsEveryOption()
    {
        auto lumetra = startLumetra({ QStringLiteral("--help") });
        QVERIFY(lumetra->waitForFinished(10000));
        QCOMPARE(lumetra->exitCode(), 0);
        const QString help = QString::fromUtf8(lumetra->readAllStandardOutput());
        // Both spellings of the streams option have to stand together, as one entry of the help.
        for (const char* option : { "--test", "--port", "--duration", "--interval", "--udp", "--reverse", "--bidir",
                 "-P, --parallel", "--bandwidth", "--length", "--label", "--json", "--help" })
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    void runningInstanceIsNeitherHandedOverToNorCleanedUp()
    {
        // This test holds the single-instance lock where the child looks for it.
        SingleInstance instance(home.path());
        // Must be the primary: the rest of the slot depends on the child finding the lock already
        // taken by this process.
        QCOMPARE(instance.start(), SingleInstance::Role::Primary);
        // A child that handed its work over to the running instance would show up as a signal
        // here.
        QSignalSpy handOvers(&instance, &SingleInstance::activationRequested);

        // Two tools: one of this running instance, serving the headless test, and the
        // orphan of an instance that has gone. A start-up clean-up would end the orphan.
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), {});
        QVERIFY(gone.waitForFinished(5000));
        // Starts from this process's own marker and changes only its first field, the process id,
        // so the result is well formed but belongs to an instance that no longer runs.
        QList<QByteArray> orphanMarker = ToolProcesses::instanceMarker().split(':');
        QVERIFY(orphanMarker.size() >= 2);
        // QProcess gives 0 once its process has ended, and then the fixed number is used. The
        // instanceIsGone check further down confirms that the marker really counts as that of a
        // gone instance.
        orphanMarker[0] = QByteArray::number(gone.processId() > 0 ? gone.processId() : 999999);
        const quint16 ownPort = TestSupport::freeTcpPort();
        const quint16 orphanPort = TestSupport::freeTcpPort();
        QProcess ownTool;
        QProcess orphanTool;
        const std::pair<QProcess*, QByteArray> markedTools[]
            = { { &ownTool, ToolProcesses::instanceMarker() }, { &orphanTool, orphanMarker.join(':') } };
        const quint16 ports[] = { ownPort, orphanPort };
        for (int i = 0; i < 2; ++i) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The marker travels in the tool's environment, and that is the only difference
            // between the two servers besides their ports.
            environment.insert(
                QString::fromLatin1(ToolProcesses::markerVariable), QString::fromLatin1(markedTools[i].second));
            markedTools[i].first->setProcessEnvironment(environment);
            markedTools[i].first->start(QStringLiteral(LUMETRA_TOOL_PATH),
                { QStringLiteral("./iperf3"), QStringLiteral("-s"), QStringLiteral("-p") + QString::number(ports[i]),
                    QStringLiteral("-B"), QStringLiteral("127.0.0.1") });
            QVERIFY(markedTools[i].first->waitForStarted(5000));
            // The headless run may start only when its server accepts connections, and the orphan
            // has to be fully up as well for its survival to mean anything.
            QVERIFY(TestSupport::waitUntilListening(ports[i]));
        }
        // Proves that both tools are recognised as such. Without this, the orphan could survive
        // simply because nobody saw it.
        QCOMPARE(ToolProcesses::runningTools().size(), 2);
        QVERIFY(ToolProcesses::instanceIsGone(orphanMarker.join(':')));

        // Goes to the running instance's own tool, so that tool has to serve the test and still be
        // there afterwards.
        auto lumetra = startLumetra({ QStringLiteral("--test"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(ownPort), QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--json") });
        QVERIFY(lumetra->waitForFinished(30000));
        QVERIFY2(lumetra->exitCode() == 0, lumetra->readAllStandardError().constData());
        QVERIFY(lumetra->readAllStandardOutput().contains("\"kind\":\"summary\""));
        // Runs the event loop, so that a hand-over that had reached this process is delivered
        // before the spy is counted.
        QTest::qWait(200);
        QCOMPARE(handOvers.count(), 0);
        QVERIFY(TestSupport::processAlive(ownTool.processId()));
        // The orphan is the telling case: its instance is gone, so a clean-up at the start would
        // have ended it.
        QVERIFY(TestSupport::processAlive(orphanTool.processId()));

        // These two belong to this slot, so it ends them itself and waits, and no marked tool
        // remains.
        for (QProcess* tool : { &ownTool, &orphanTool }) {
            tool->terminate();
            QVERIFY(tool->waitForFinished(5000));
        }
    }
};

// A core application is enough for the processes, signals and timed waits used here, so the test
// needs no display.
QTEST_GUILESS_MAIN(tst_Headless)
#include "tst_Headless.moc"
