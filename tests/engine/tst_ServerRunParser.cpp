// The server run's option words and its parser, fed with lines as the tool writes them.
#include <QRegularExpression>
#include <QTest>

#include "ServerRun.h"

namespace {

// Flattens a record into one line, so that a whole group can be compared as a list of strings and
// a mismatch is easy to read.
QString describe(const ResultRecord& r)
{
    // Six significant digits are kept: 3103113871 becomes 3.10311e+09, while 131072 stays as it
    // is. Expected lines must be written with the same rounding.
    QStringList fields { r.intervals, QString::number(double(r.receivedBytes), 'g', 6),
        QString::number(double(r.receivedBandwidth), 'g', 6), r.jitter, r.lostTotalDataGrams, r.typeName, r.ip };
    // Added only when set, so a record of a one-way test has seven fields and one of a two-way
    // test has eight.
    if (r.direction != RecordDirection::none)
        fields << recordDirectionName(r.direction);
    return fields.join(u'|');
}

// Names each group by the order in which it was first seen: g1, g2, ...
struct Recorder : ServerRunDelegate {
    // The delegate calls in the order they came, each as one line of text.
    QStringList events;
    // The position in this list gives a group its name, so entries must not be removed or
    // reordered.
    std::vector<ServerTestRecordsPtr> groups;

    // Not a plain lookup: a group not seen before is added to the list. A null group gives "none"
    // and is not added, so it takes no number.
    QString name(const ServerTestRecordsPtr& group)
    {
        if (!group)
            return QStringLiteral("none");
        // Looks for the same pointer, not for equal contents, so two groups with the same records
        // keep different names.
        auto at = std::find(groups.begin(), groups.end(), group);
        if (at == groups.end())
            at = groups.insert(groups.end(), group);
        // The first entry has distance 0 from the start and becomes g1. After an insertion the
        // iterator is the one that insert returned, so it is valid even if the vector has moved
        // its storage.
        return QStringLiteral("g%1").arg(at - groups.begin() + 1);
    }
    void clientTestChanged(const ServerTestRecordsPtr& group) override
    {
        // The number is the group's count of interval records during the call. "#1" on the first
        // call thus also shows that the record was added before the delegate was told.
        events << QStringLiteral("progress ") + name(group)
                + (group ? QStringLiteral(" #%1").arg(group->intervalResults.size()) : QString());
    }
    void clientTestFinished(const ServerTestRecordsPtr& group) override
    {
        // Can come more than once for a group: a test both ways reports it for each of its two
        // summary lines.
        events << QStringLiteral("finished ") + name(group);
    }
    void serverError(const QString& message) override { events << QStringLiteral("serverError ") + message; }
    void clientTestEndedWithoutSummary(const ServerTestRecordsPtr& group) override
    {
        events << QStringLiteral("ended without a summary ") + name(group);
    }

    // Lists the groups with their records after the run. It calls name while looping over the same
    // vector; that is sound because each group is already in it, so nothing is inserted.
    QStringList contents()
    {
        QStringList lines;
        for (const auto& group : groups) {
            // The flag is read from the group itself, so a row checks it apart from the event of
            // the same meaning.
            lines << name(group)
                    + (group->endedWithoutSummary ? QStringLiteral(" ended without a summary") : QString());
            // Interval records are marked "i" and final ones "f", each kind in the order in which
            // it was stored.
            for (const auto& r : group->intervalResults)
                lines << QStringLiteral("  i ") + describe(*r);
            for (const auto& r : group->finalResults)
                lines << QStringLiteral("  f ") + describe(*r);
        }
        return lines;
    }
};

// The comma after the address is part of the word; the expected client addresses show that it has
// to be dropped.
const QString accepted7 = QStringLiteral("Accepted connection from 10.0.0.7, port 600");
const QString accepted8 = QStringLiteral("Accepted connection from 10.0.0.8, port 601");
// Split at "$#" this gives five fields: the marker, the interval, the bytes, the bandwidth and the
// type name.
const QString progress5 = QStringLiteral("RESULT_$#0.00-1.00$#1.25$#10.4$#receiver");
// Jitter and loss stand between the bandwidth and the type name, so the type name is not at the
// same position as in the five-field line.
const QString progress7 = QStringLiteral("RESULT_$#1.00-2.00$#0.12$#1.0$#0.051$#0/87$#receiver");
const QString busy = QStringLiteral("iperf3: error - unable to start listener for connections: Address already in use");

// Two client tests against mac-native-iperf in server mode (iperf3 3.12, loopback):
// a TCP test, then a UDP reverse test.
const QStringList realOutput {
    QStringLiteral("-----------------------------------------------------------"),
    QStringLiteral("Server listening on 45114 (test #1)"),
    QStringLiteral("-----------------------------------------------------------"),
    QStringLiteral("Accepted connection from 127.0.0.1, port 34244"),
    QStringLiteral("[  5] local 127.0.0.1 port 45114 connected to 127.0.0.1 port 34252"),
    QStringLiteral("[ ID] Interval           Transfer     Bitrate"),
    QStringLiteral("RESULT_$#0.00-1.00 sec$#3103113871$#24784497000$#receiver"),
    QStringLiteral("RESULT_$#1.00-1.00 sec$#1572864$#26602351000$#receiver"),
    QStringLiteral("- - - - - - - - - - - - - - - - - - - - - - - - -"),
    QStringLiteral("[ ID] Interval           Transfer     Bitrate"),
    QStringLiteral("Finished_$#0.00-1.00 sec$#3103113871$#24785356000$#receiver"),
    QStringLiteral("-----------------------------------------------------------"),
    QStringLiteral("Server listening on 45114 (test #2)"),
    QStringLiteral("-----------------------------------------------------------"),
    QStringLiteral("Accepted connection from 127.0.0.1, port 34260"),
    QStringLiteral("[  5] local 127.0.0.1 port 45114 connected to 127.0.0.1 port 48986"),
    QStringLiteral("[ ID] Interval           Transfer     Bitrate         Total Datagrams"),
    QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1049000$#sender"),
    QStringLiteral("RESULT_$#1.00-1.00 sec$#32768$#1628224000$#sender"),
    QStringLiteral("- - - - - - - - - - - - - - - - - - - - - - - - -"),
    QStringLiteral("[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams"),
    QStringLiteral("Finished_$#0.00-1.00 sec$#163840$#1310000$#0.000 ms$#0/5 (0%)$#sender"),
    QStringLiteral("-----------------------------------------------------------"),
    QStringLiteral("Server listening on 45114 (test #3)"),
    QStringLiteral("-----------------------------------------------------------"),
};

}

class tst_ServerRunParser : public QObject {
    Q_OBJECT
private slots:
    void optionWords();
    void parse_data();
    void parse();
    void recordsCarryTheReadingTime();
    void eachTestCountsItsConnections();
    void ignoredChunks();
};

// Covers the two steps from port to command line: building the option items, then splitting them
// into the words the process gets.
void tst_ServerRunParser::optionWords()
{
    ServerRun server;
    server.port = 5201;
    server.createOptionsArray();
    // The items are pieces of a command text, not finished arguments: the first ends in a blank,
    // and the port shares an item with its option.
    QCOMPARE(server.iperfOptions(),
        (QStringList { QStringLiteral("./iperf3 "), QStringLiteral("-s"), QStringLiteral("-p 5201") }));
    // As a shell would split the command text "./iperf3  -s -p 5201".
    QCOMPARE(ServerRun::toolArguments(server.iperfOptions()),
        (QStringList {
            QStringLiteral("./iperf3"), QStringLiteral("-s"), QStringLiteral("-p"), QStringLiteral("5201") }));
}

// Each row gives the chunks, one per parser call, then the expected delegate calls, the groups
// with their records, and the client address left at the end. Most chunks have no line end, so a
// last line without one must be parsed too.
void tst_ServerRunParser::parse_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedGroups");
    QTest::addColumn<QString>("expectedClientIP");

    const QString nl = QStringLiteral("\n");

    // The delegate hears nothing of a connection alone. The group still appears because the test
    // names the current one at the end.
    QTest::addRow("a connection starts a group and names the client")
        << QStringList { accepted7 + nl } << QStringList {} << QStringList { QStringLiteral("g1") }
        << QStringLiteral("10.0.0.7");
    // Fields that the line does not carry show as "-" in the record, and the address comes from
    // the earlier connection line.
    QTest::addRow("five-field progress line")
        << QStringList { accepted7, progress5 } << QStringList { QStringLiteral("progress g1 #1") }
        << QStringList { QStringLiteral("g1"), QStringLiteral("  i 0.00-1.00|1.25|10.4|-|-|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
    // The bandwidth is read as a number, so "1.0" comes back as "1", while jitter and loss keep
    // their text.
    QTest::addRow("seven-field progress line carries jitter and loss")
        << QStringList { accepted7, progress7 } << QStringList { QStringLiteral("progress g1 #1") }
        << QStringList { QStringLiteral("g1"), QStringLiteral("  i 1.00-2.00|0.12|1|0.051|0/87|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
    // Marker, interval and bytes alone are too few fields: no record is stored and no call is
    // made.
    QTest::addRow("three-field progress line adds nothing")
        << QStringList { accepted7, QStringLiteral("RESULT_$#0.00-1.00$#1.25") } << QStringList {}
        << QStringList { QStringLiteral("g1") } << QStringLiteral("10.0.0.7");
    // The two connections have different addresses, so the last field of each record shows which
    // client it was filed under. The address left at the end is the later one.
    QTest::addRow("a second connection starts another group; the first is no longer updated")
        << QStringList { accepted7, progress5, accepted8, progress7 }
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("progress g2 #1") }
        << QStringList { QStringLiteral("g1"), QStringLiteral("  i 0.00-1.00|1.25|10.4|-|-|receiver|10.0.0.7"),
               QStringLiteral("g2"), QStringLiteral("  i 1.00-2.00|0.12|1|0.051|0/87|receiver|10.0.0.8") }
        << QStringLiteral("10.0.0.8");
    // The first seven entries run from the banner to the first progress line, and entry 10 is the
    // first summary. The second progress line is left out, so one interval is expected. The
    // progress call has to come before the finished one although both lines arrive together.
    QTest::addRow("banner, connection, progress and summary in one chunk")
        << QStringList { realOutput.mid(0, 7).join(nl) + nl + realOutput.at(10) }
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("finished g1") }
        << QStringList { QStringLiteral("g1"),
               QStringLiteral("  i 0.00-1.00 sec|3.10311e+09|2.47845e+10|-|-|receiver|127.0.0.1"),
               QStringLiteral("  f 0.00-1.00 sec|3.10311e+09|2.47854e+10|-|-|receiver|127.0.0.1") }
        << QStringLiteral("127.0.0.1");
    // Here each line is a chunk of its own. The later listening lines must add no event, because
    // both groups already have their summary. In the UDP test only the summary carries jitter and
    // loss, so its intervals show "-" for them.
    QTest::addRow("two client tests line by line give two finished groups")
        << realOutput
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("progress g1 #2"),
               QStringLiteral("finished g1"), QStringLiteral("progress g2 #1"), QStringLiteral("progress g2 #2"),
               QStringLiteral("finished g2") }
        << QStringList { QStringLiteral("g1"),
               QStringLiteral("  i 0.00-1.00 sec|3.10311e+09|2.47845e+10|-|-|receiver|127.0.0.1"),
               QStringLiteral("  i 1.00-1.00 sec|1.57286e+06|2.66024e+10|-|-|receiver|127.0.0.1"),
               QStringLiteral("  f 0.00-1.00 sec|3.10311e+09|2.47854e+10|-|-|receiver|127.0.0.1"), QStringLiteral("g2"),
               QStringLiteral("  i 0.00-1.00 sec|131072|1.049e+06|-|-|sender|127.0.0.1"),
               QStringLiteral("  i 1.00-1.00 sec|32768|1.62822e+09|-|-|sender|127.0.0.1"),
               QStringLiteral("  f 0.00-1.00 sec|163840|1.31e+06|0.000 ms|0/5 (0%)|sender|127.0.0.1") }
        << QStringLiteral("127.0.0.1");
    // The tool's lines of a stock client's "--bidir" test (server_tcp_bidir.out, server_udp_bidir.out).
    QTest::addRow("a TCP test both ways: each record with its direction, a final record for each")
        << QStringList { accepted7,
               QStringLiteral("[  5] local 127.0.0.1 port 46004 connected to 127.0.0.1 port 45120"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#2083059139$#16666832000$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#923795456$#7386684000$#sender$#4$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3843995730$#15372071000$#receiver$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2233382994$#8925550000$#sender$#6$#server-to-client") }
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("progress g1 #2"),
               QStringLiteral("finished g1"), QStringLiteral("finished g1") }
        << QStringList { QStringLiteral("g1"),
               QStringLiteral("  i 0.00-1.00 sec|2.08306e+09|1.66668e+10|-|-|receiver|10.0.0.7|client-to-server"),
               QStringLiteral("  i 0.00-1.00 sec|9.23795e+08|7.38668e+09|-|-|sender|10.0.0.7|server-to-client"),
               QStringLiteral("  f 0.00-2.00 sec|3.844e+09|1.53721e+10|-|-|receiver|10.0.0.7|client-to-server"),
               QStringLiteral("  f 0.00-2.00 sec|2.23338e+09|8.92555e+09|-|-|sender|10.0.0.7|server-to-client") }
        << QStringLiteral("10.0.0.7");
    // With the direction at the end, the first line has eight fields and the second has six. The
    // type name must be found in both, and the six-field line must not take its direction for
    // jitter or loss.
    QTest::addRow("a UDP test both ways: jitter and loss on both kinds of line")
        << QStringList { accepted7,
               QStringLiteral(
                   "RESULT_$#0.00-1.00 sec$#131072$#1048000$#0.006 ms$#0/4 (0%)$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.000 ms$#0/8 (0%)$#sender$#server-to-client") }
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("progress g1 #2"),
               QStringLiteral("finished g1") }
        << QStringList { QStringLiteral("g1"),
               QStringLiteral(
                   "  i 0.00-1.00 sec|131072|1.048e+06|0.006 ms|0/4 (0%)|receiver|10.0.0.7|client-to-server"),
               QStringLiteral("  i 0.00-1.00 sec|131072|1.048e+06|-|-|sender|10.0.0.7|server-to-client"),
               QStringLiteral("  f 0.00-2.00 sec|262144|1.048e+06|0.000 ms|0/8 (0%)|sender|10.0.0.7|server-to-client") }
        << QStringLiteral("10.0.0.7");
    // Both lines are in one chunk. The final record is stored all the same, but the error holds
    // back the finished call.
    QTest::addRow("a summary with an error does not finish the group")
        << QStringList { accepted7,
               QStringLiteral("Finished_$#0.00-1.00 sec$#10$#20$#receiver\niperf3: error - the client has terminated") }
        << QStringList {}
        << QStringList { QStringLiteral("g1"), QStringLiteral("  f 0.00-1.00 sec|10|20|-|-|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
    // A client killed mid-test: its kernel closes the connection, iperf3 gives up on it.
    const QString listening = QStringLiteral("Server listening on 5201 (test #2)");
    // The listening line is fed twice, yet the event is expected once: a group that has ended is
    // not ended again. Its interval record stays.
    QTest::addRow("listening again after intervals without a summary ends the group without one")
        << QStringList { accepted7, progress5,
               QStringLiteral("iperf3: the client has unexpectedly closed the connection"), listening, listening }
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("ended without a summary g1") }
        << QStringList { QStringLiteral("g1 ended without a summary"),
               QStringLiteral("  i 0.00-1.00|1.25|10.4|-|-|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
    // With no interval stored there is nothing to end, so the group gets neither the event nor the
    // mark.
    QTest::addRow("listening again after a connection without intervals ends nothing") << QStringList { accepted7,
        listening } << QStringList {} << QStringList { QStringLiteral("g1") } << QStringLiteral("10.0.0.7");
    // The chunk also holds a connection line, but the error takes precedence over parsing: no
    // group is made and the client address stays empty.
    QTest::addRow("a busy port reaches the delegate whole, whatever else the chunk holds")
        << QStringList { accepted7 + nl + busy }
        << QStringList { QStringLiteral("serverError ") + accepted7 + nl + busy } << QStringList {} << QString();
    // The delegate is called with a null group here, so an implementation must be ready for that.
    // No record is kept, and the progress event has no number.
    QTest::addRow("before any connection lines are parsed into no group")
        << QStringList { progress5, QStringLiteral("Finished_$#0.00-1.00$#10$#20$#receiver") }
        << QStringList { QStringLiteral("progress none"), QStringLiteral("finished none") } << QStringList {}
        << QString();
    // The line has two words and no address. The progress after it still goes to the first group,
    // under the first address.
    QTest::addRow("a connection line with too few words keeps the client")
        << QStringList { accepted7, QStringLiteral("Accepted connection"), progress5 }
        << QStringList { QStringLiteral("progress g1 #1") }
        << QStringList { QStringLiteral("g1"), QStringLiteral("  i 0.00-1.00|1.25|10.4|-|-|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
    // The seven-field line is well formed, but it stands after the error in the same chunk and is
    // not read. Only the line before the error gives a record.
    QTest::addRow("a progress section ends at a summary line or an error")
        << QStringList { accepted7, progress5 + nl + QStringLiteral("iperf3: error - x") + nl + progress7 }
        << QStringList { QStringLiteral("progress g1 #1") }
        << QStringList { QStringLiteral("g1"), QStringLiteral("  i 0.00-1.00|1.25|10.4|-|-|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
    // Each section looks at the whole chunk from its first marker on, and stops at the
    // other kind of line.
    QTest::addRow("a summary section ends at a progress line")
        << QStringList { accepted7,
               QStringLiteral("Finished_$#0.00-1.00 sec$#10$#20$#receiver") + nl + progress5 + nl
                   + QStringLiteral("Finished_$#0.00-2.00 sec$#30$#40$#receiver") }
        << QStringList { QStringLiteral("progress g1 #1"), QStringLiteral("finished g1") }
        << QStringList { QStringLiteral("g1"), QStringLiteral("  i 0.00-1.00|1.25|10.4|-|-|receiver|10.0.0.7"),
               QStringLiteral("  f 0.00-1.00 sec|10|20|-|-|receiver|10.0.0.7") }
        << QStringLiteral("10.0.0.7");
}

// Runs one row: feeds the chunks in order to a server that was never started, so no tool is
// involved.
void tst_ServerRunParser::parse()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedGroups);
    QFETCH(QString, expectedClientIP);

    // Declared before the server that points to it, so it is destroyed after it.
    Recorder recorder;
    ServerRun server;
    server.port = 5201;
    server.delegate = &recorder;
    for (const QString& chunk : chunks)
        server.parseOutput(chunk);
    // Groups the delegate never heard of still count: name the current one last.
    if (server.currentTest)
        recorder.name(server.currentTest);

    // The order of calls counts, not just their number. Naming the current group above adds no
    // event, so it cannot disturb this comparison.
    QCOMPARE(recorder.events, expectedEvents);
    // The groups must match in number and order too, since their names come from the order in
    // which they were seen.
    QCOMPARE(recorder.contents(), expectedGroups);
    QCOMPARE(server.clientIP, expectedClientIP);
}

void tst_ServerRunParser::recordsCarryTheReadingTime()
{
    ServerRun server;
    // No delegate is set in this test, so parsing must also work without one.
    server.parseOutput(accepted7);
    server.parseOutput(progress5);
    // Checked before it is dereferenced in the next step; a failed check leaves the function.
    QVERIFY(server.result);
    // Only the shape is checked, such as "01/02/2000 03:04:05", because the value depends on the
    // clock. The anchors rule out any text around it.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                .match(server.result->currentDate)
                .hasMatch());
    // The latest record is not only kept on the server but also filed in the current group.
    QCOMPARE(server.currentTest->intervalResults.size(), size_t(1));
}

void tst_ServerRunParser::eachTestCountsItsConnections()
{
    // One connection line per stream ("-P 4"); the next client's test counts its own.
    ServerRun server;
    server.parseOutput(accepted7);
    // Kept because the server's current test changes with the next client, while the count of this
    // one is checked at the end.
    const ServerTestRecordsPtr first = server.currentTest;
    // Both markers in the text take the same number, so the four lines run from stream 5 with port
    // 47005 to stream 8 with port 47008.
    for (int stream = 0; stream < 4; ++stream)
        server.parseOutput(
            QStringLiteral("[  %1] local 127.0.0.1 port 5201 connected to 127.0.0.1 port 4700%1").arg(5 + stream));
    // The summary and the listening line after it close the first client's test.
    server.parseOutput(QStringLiteral("Finished_$#0.00-2.00 sec$#7892002406$#31559771000$#receiver"));
    server.parseOutput(QStringLiteral("Server listening on 5201 (test #2)"));
    // A connection line outside a client's test belongs to none.
    server.parseOutput(QStringLiteral("[  5] local 127.0.0.1 port 5201 connected to 127.0.0.1 port 47010"));
    // Starts a new group, whose count begins at zero.
    server.parseOutput(accepted8);
    server.parseOutput(QStringLiteral("[  5] local 127.0.0.1 port 5201 connected to 127.0.0.1 port 47012"));
    // Four and not five: the line with port 47010 came after the test had closed and was not added
    // to it.
    QCOMPARE(first->connections, 4);
    QVERIFY(server.currentTest != first);
    // The count is one, so neither the first test's streams nor the line between the tests were
    // carried over.
    QCOMPARE(server.currentTest->connections, 1);
}

// Covers the input the parser must drop without a trace: an absent chunk, and whatever arrives
// after a stop.
void tst_ServerRunParser::ignoredChunks()
{
    Recorder recorder;
    ServerRun server;
    server.delegate = &recorder;
    // An empty optional stands for no output at all, which is not the same as an empty text.
    server.parseOutput(std::nullopt);
    // Called on a server that never ran, so stop must cope with having no process. From here on
    // the chunks count as late output.
    server.stop();
    server.parseOutput(accepted7);
    server.parseOutput(progress5);
    // Even an error that is otherwise passed on whole is kept from the delegate after a stop.
    server.parseOutput(busy);
    QVERIFY(recorder.events.isEmpty());
    // The connection line made no group either, so late output leaves no state behind for a later
    // run.
    QVERIFY(!server.currentTest);
    QVERIFY(!server.result);
}

// The macro defines main, so this file builds into a test program of its own.
QTEST_GUILESS_MAIN(tst_ServerRunParser)
#include "tst_ServerRunParser.moc"
