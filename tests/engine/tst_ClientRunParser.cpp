// The client run's option words and its parser, fed with lines as the tool writes them.
#include <QTest>

#include "ClientRun.h"

namespace {

// Flattens a record into seven fields joined by '|', so that one string comparison covers them
// all. It leaves out retransmits, summary, typeName and direction: a change in those passes
// parse() unnoticed and is caught by retransmissionsAndSummaries() and bothWays() instead.
QString describe(const ResultRecord& r)
{
    // Six significant digits are kept: 3189013217 becomes 3.18901e+09, while 73728 stays as it is.
    // The receiver's rate 25428202000 and the sender's 25428875000 still differ, as 2.54282e+10
    // and 2.54289e+10, so the expected text shows which summary was reported.
    return QStringList { r.startTime, r.endTime, QString::number(double(r.sentBytes), 'g', 6),
        QString::number(double(r.sentBandwidth), 'g', 6), QString::number(r.bandwidthformat), r.jitter,
        r.lostTotalDataGrams }
        .join(u'|');
}

// Logs each callback as one text that begins with its kind, in the order of the calls. A
// comparison of the log therefore checks the order and the absence of calls as well as their
// content.
struct Recorder : ClientRunDelegate {
    QStringList events;
    void localAddressResolved(const QString& address) override { events << QStringLiteral("ip ") + address; }
    void runFinished(const ResultRecordPtr& r) override
    {
        // A finish may come without a record. It is logged as "finished none", which no row
        // expects, so it shows up as a plain mismatch.
        events << QStringLiteral("finished ") + (r ? describe(*r) : QStringLiteral("none"));
    }
    void runFailed(const QString& message) override { events << QStringLiteral("fail ") + message; }
    void recordParsed(const ResultRecordPtr& r) override { events << QStringLiteral("interval ") + describe(*r); }
};

// Lines of mac-native-iperf over iperf3 3.12 on loopback.
const QString connectLine = QStringLiteral("[  5] local 127.0.0.1 port 52376 connected to 127.0.0.1 port 45111");
// The fields are set apart by "$#": the marker, the interval, the amount, the rate and the role.
// Other lines in these tests add a retransmission count, a direction, or jitter and loss.
const QString tcp1 = QStringLiteral("RESULT_$#0.00-1.00 sec$#3189013217$#25492267000$#sender");
const QString tcp2 = QStringLiteral("RESULT_$#1.00-2.00 sec$#3167538381$#25365459000$#sender");
// The receiver's summary comes before the sender's. Both hold the same amount and interval, so
// only the rate tells them apart in an expected record.
const QString tcpReceiver = QStringLiteral("Finished_$#0.00-2.00 sec$#6356551598$#25428202000$#receiver");
const QString tcpSender = QStringLiteral("Finished_$#0.00-2.00 sec$#6356551598$#25428875000$#sender");
// UDP puts jitter and loss between the rate and the role, so the role is the seventh field here
// but the fifth in a TCP line.
const QString udpInterval = QStringLiteral("RESULT_$#0.00-0.50 sec$#73728$#1180000$#0.422 ms$#0/9 (0%)$#receiver");
const QString udpReceiver = QStringLiteral("Finished_$#0.00-1.00 sec$#139264$#1114000$#0.254 ms$#0/17 (0%)$#receiver");
const QString udpSender = QStringLiteral("Finished_$#0.00-1.00 sec$#139264$#1114000$#0.000 ms$#0/17 (0%)$#sender");
const QString refused = QStringLiteral("iperf3: error - unable to connect to server: Connection refused");

// The 0 is the display unit, which is copied from the parameters, so these texts fit only rows
// whose bandwidthformat is 0. The two empty fields at the end are jitter and loss.
const QString tcp1Record = QStringLiteral("0.00|1.00|3.18901e+09|2.54923e+10|0||");
const QString tcp2Record = QStringLiteral("1.00|2.00|3.16754e+09|2.53655e+10|0||");
const QString tcpReceiverRecord = QStringLiteral("0.00|2.00|6.35655e+09|2.54282e+10|0||");
const QString emptyRecord = QStringLiteral("||0|0|0||");

// Uses the same separator as parse() when it joins the log. A failure text that spans several
// lines looks like several events in the joined form, which matters when reading a mismatch.
QString events(std::initializer_list<QString> parts) { return QStringList(parts).join(u'\n'); }

}

// Qt Test runs each test function once per row of the function with the same name plus _data;
// ignoredChunks() has none and runs once. Names and types in QFETCH must match those given to
// addColumn. Each row builds its own ClientRun, so nothing carries over from one row to the next,
// and text is passed straight to parseOutput().
class tst_ClientRunParser : public QObject {
    Q_OBJECT
private slots:
    void optionWords_data();
    void optionWords();
    void loadOptionWords_data();
    void loadOptionWords();
    void parse_data();
    void parse();
    void ignoredChunks();
    void retransmissionsAndSummaries_data();
    void retransmissionsAndSummaries();
    void bothWays_data();
    void bothWays();
    void unexpectedEndMessage_data();
    void unexpectedEndMessage();
};

// Each row gives the inputs that vary and the words expected after the port; optionWords()
// supplies the fixed words before them.
void tst_ClientRunParser::optionWords_data()
{
    QTest::addColumn<int>("testType");
    QTest::addColumn<int>("reverse");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<int>("sendBandwidth");
    QTest::addColumn<int>("bandwidthformat");
    QTest::addColumn<QStringList>("tail");

    // These two words follow from the duration of 10 and the interval of 1 set in optionWords(),
    // so the values must be changed together.
    const QString t = QStringLiteral("-t10");
    const QString i = QStringLiteral("-i1");
    // Which buffer length goes unwritten depends on the test type: 8 gives no word for UDP but
    // -l8KB for TCP, while 128 gives none for TCP but -l128KB for UDP.
    QTest::addRow("UDP, buffer 8, no rate, reverse: no -l, no -b")
        << 1 << 1 << 8 << 0 << 0 << QStringList { QStringLiteral("-R"), QStringLiteral("-u"), t, i };
    QTest::addRow("TCP, buffer 8") << 0 << 0 << 8 << 0 << 0 << QStringList { QStringLiteral("-l8KB"), t, i };
    QTest::addRow("TCP, buffer 128: no -l") << 0 << 0 << 128 << 0 << 0 << QStringList { t, i };
    QTest::addRow("UDP, buffer 128") << 1 << 0 << 128 << 0 << 0
                                     << QStringList { QStringLiteral("-u"), QStringLiteral("-l128KB"), t, i };
    // Reverse is not read as a boolean: 1 gives -R, and a 2 must add nothing.
    QTest::addRow("reverse other than 1 adds nothing") << 0 << 2 << 128 << 0 << 0 << QStringList { t, i };
    // A rate is written only when it is above zero, so -5 gives the same words as the 0 of the
    // rows before.
    QTest::addRow("negative rate: no -b") << 0 << 0 << 128 << -5 << 0 << QStringList { t, i };
    // The number is passed on unconverted and the unit only picks the suffix: 500 with unit 1
    // gives -b500K, with unit 0 -b500M.
    QTest::addRow("rate in Kbps") << 0 << 0 << 128 << 500 << 1 << QStringList { QStringLiteral("-b500K"), t, i };
    QTest::addRow("rate in Mbps") << 0 << 0 << 128 << 500 << 0 << QStringList { QStringLiteral("-b500M"), t, i };
    QTest::addRow("any non-zero unit is Kbps")
        << 1 << 0 << 8 << 20 << 7 << QStringList { QStringLiteral("-u"), QStringLiteral("-b20K"), t, i };
}

// The parameters are filled before prepareOptions() builds the words from them, and iperfOptions()
// is read last. Streams and bothWays keep their defaults, for which no row expects a -P or
// --bidir.
void tst_ClientRunParser::optionWords()
{
    QFETCH(int, testType);
    QFETCH(int, reverse);
    QFETCH(int, bufferLength);
    QFETCH(int, sendBandwidth);
    QFETCH(int, bandwidthformat);
    QFETCH(QStringList, tail);

    ClientRun test;
    test.parameters.address = QStringLiteral("10.0.0.2");
    test.parameters.port = 5201;
    test.parameters.duration = 10;
    test.parameters.statsInterval = 1;
    test.parameters.testType = testType;
    test.parameters.reverse = reverse;
    test.parameters.bufferLength = bufferLength;
    test.parameters.sendBandwidth = sendBandwidth;
    test.parameters.bandwidthFormat = bandwidthformat;
    test.prepareOptions();

    // The blank after ./iperf3 is part of the expected word. The address is a word of its own
    // after -c, while the port is joined to its -p.
    const QStringList head { QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("10.0.0.2"),
        QStringLiteral("-p5201") };
    QCOMPARE(test.iperfOptions(), head + tail);
    // The tool gets the same words as arguments, the first without its blank.
    QStringList arguments = head + tail;
    arguments.first() = QStringLiteral("./iperf3");
    QCOMPARE(ClientRun::toolArguments(test.iperfOptions()), arguments);
}

void tst_ClientRunParser::loadOptionWords_data()
{
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("reverse");
    QTest::addColumn<bool>("bothWays");
    QTest::addColumn<QStringList>("words"); // between the port and the test's length

    // iperf3 runs a single stream unless told otherwise, so 1 needs no word, and 0 is treated the
    // same way.
    QTest::addRow("one stream: no -P") << 1 << 0 << false << QStringList();
    QTest::addRow("streams not known: no -P") << 0 << 0 << false << QStringList();
    QTest::addRow("four streams") << 4 << 0 << false << QStringList { QStringLiteral("-P4") };
    // The count is passed on unchanged, and the direction word comes before it.
    QTest::addRow("the most streams, reverse")
        << 128 << 1 << false << QStringList { QStringLiteral("-R"), QStringLiteral("-P128") };
    QTest::addRow("both ways") << 1 << 0 << true << QStringList { QStringLiteral("--bidir") };
    // Both ways holds the server's direction already: -R beside --bidir is refused by iperf3.
    QTest::addRow("both ways takes no -R, two streams")
        << 2 << 1 << true << QStringList { QStringLiteral("--bidir"), QStringLiteral("-P2") };
}

void tst_ClientRunParser::loadOptionWords()
{
    QFETCH(int, streams);
    QFETCH(int, reverse);
    QFETCH(bool, bothWays);
    QFETCH(QStringList, words);
    ClientRun test;
    test.parameters.address = QStringLiteral("127.0.0.1");
    test.parameters.port = 5201;
    test.parameters.duration = 10;
    test.parameters.statsInterval = 1;
    // At 128 a TCP test gets no -l, as in the rows of optionWords_data(), so the words between
    // port and length come only from the streams and the direction.
    test.parameters.bufferLength = 128;
    test.parameters.streams = streams;
    test.parameters.reverse = reverse;
    test.parameters.bothWays = bothWays;
    test.prepareOptions();
    // Comparing whole lists also fixes the order: the direction, then the streams, then -t and -i.
    QCOMPARE(test.iperfOptions(),
        QStringList({ QStringLiteral("./iperf3 "), QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p5201") })
            + words + QStringList({ QStringLiteral("-t10"), QStringLiteral("-i1") }));
}

// Each element of chunks is one call of parseOutput() and may hold one line or several. The
// finished column is the expected hasTestFinished, which is true after a failure as well as after
// a normal finish.
void tst_ClientRunParser::parse_data()
{
    QTest::addColumn<int>("testType");
    QTest::addColumn<int>("reverse");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("bandwidthformat");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("finished");

    const QString nl = QStringLiteral("\n");

    // The interval line follows in the same chunk and is not expected: once a chunk has given a
    // local address, the rest of it is not read. In the next row the interval has a chunk of its
    // own and is reported.
    QTest::addRow("connection line reports only the local address")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("[  5] local 10.1.2.3 port 600 connected to 10.0.0.1 port 5201") + nl + tcp1 }
        << events({ QStringLiteral("ip 10.1.2.3") }) << false;
    // The second connection line has another port but adds no event, so the parser has to remember
    // across chunks that the address was told.
    QTest::addRow("a test of several streams tells its local address once")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("[  5] local 10.1.2.3 port 600 connected to 10.0.0.1 port 5201"),
               QStringLiteral("[  7] local 10.1.2.3 port 602 connected to 10.0.0.1 port 5201"), tcp1 }
        << events({ QStringLiteral("ip 10.1.2.3"), QStringLiteral("interval ") + tcp1Record }) << false;
    // The first line holds "Connecting to" but no local address and must give nothing. The address
    // itself contains colons and has to be taken whole.
    QTest::addRow("IPv6 connection line, after the line that names the host")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("Connecting to host ::1, port 5201"),
               QStringLiteral("[  5] local ::1 port 600 connected to ::1 port 5201") + nl + tcp1 }
        << events({ QStringLiteral("ip ::1") }) << false;
    QTest::addRow("link-local connection line")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("[  5] local fe80::2 port 600 connected to fe80::1 port 5201") + nl + tcp1 }
        << events({ QStringLiteral("ip fe80::2") }) << false;
    // The words "connected to" alone must not end the reading of the chunk. Only a line that also
    // gives a local address does that, as in the first row.
    QTest::addRow("connected to without a local address goes on to the intervals")
        << 0 << 0 << 2 << 0 << QStringList { QStringLiteral("connected to 10.0.0.1") + nl + tcp1 }
        << events({ QStringLiteral("interval ") + tcp1Record }) << false;
    // The newline at the end leaves an empty last piece, which must add no event.
    QTest::addRow("two interval lines in one chunk, in order")
        << 0 << 0 << 2 << 0 << QStringList { tcp1 + nl + tcp2 + nl }
        << events({ QStringLiteral("interval ") + tcp1Record, QStringLiteral("interval ") + tcp2Record }) << false;
    // The receiver's summary ends at 2.00, which reaches the duration of 2, so it is reported as a
    // record and at once becomes the finish. The sender's summary, the empty line and "iperf
    // Done." come after the end and add nothing.
    QTest::addRow("a whole TCP run line by line finishes on the receiver summary")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("Connecting to host 127.0.0.1, port 45111"), connectLine,
               QStringLiteral("[ ID] Interval           Transfer     Bitrate         Retr  Cwnd"), tcp1, tcp2,
               QStringLiteral("- - - - - - - - - - - - - - - - - - - - - - - - -"),
               QStringLiteral("[ ID] Interval           Transfer     Bitrate         Retr"), tcpReceiver, tcpSender,
               QString(), QStringLiteral("iperf Done.") }
        << events({ QStringLiteral("ip 127.0.0.1"), QStringLiteral("interval ") + tcp1Record,
               QStringLiteral("interval ") + tcp2Record, QStringLiteral("interval ") + tcpReceiverRecord,
               QStringLiteral("finished ") + tcpReceiverRecord })
        << true;
    // The end of the run also stops the reading within a chunk: the sender's line right after the
    // receiver's is not reported.
    QTest::addRow("summaries in one chunk stop at the one that reaches the duration")
        << 0 << 0 << 2 << 0 << QStringList { tcpReceiver + nl + tcpSender + nl }
        << events({ QStringLiteral("interval ") + tcpReceiverRecord, QStringLiteral("finished ") + tcpReceiverRecord })
        << true;
    // The end time is not rounded: 9.99 is short of 10, so no summary finishes the run. At "iperf
    // Done." the finish carries the last record read, the sender's with a rate of 900, not the
    // receiver's with 800.
    QTest::addRow("summaries short of the duration are all reported; the finish waits for iperf Done")
        << 0 << 0 << 10 << 0
        << QStringList { QStringLiteral("Finished_$#0.00-9.99 sec$#1000$#800$#receiver\n"
                                        "Finished_$#0.00-9.99 sec$#1000$#900$#sender"),
               QString(), QStringLiteral("iperf Done.") }
        << events({ QStringLiteral("interval 0.00|9.99|1000|800|0||"),
               QStringLiteral("interval 0.00|9.99|1000|900|0||"), QStringLiteral("finished 0.00|9.99|1000|900|0||") })
        << true;
    // Lines with too few fields make no record, yet the run still finishes at "iperf Done.". In
    // the last row the same words finish nothing, because no RESULT_ or Finished_ line came before
    // them.
    QTest::addRow("short lines report nothing; the finish carries the empty record")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#1024"), QStringLiteral("Finished_$#0.00-2.00 sec"),
               QStringLiteral("iperf Done.") }
        << events({ QStringLiteral("finished ") + emptyRecord }) << true;
    // The line holds 0.422 ms and 0/9, but both are dropped because the test is not reversed.
    QTest::addRow("UDP interval of a client that sends keeps no jitter")
        << 1 << 0 << 1 << 0 << QStringList { udpInterval }
        << events({ QStringLiteral("interval 0.00|0.50|73728|1.18e+06|0||") }) << false;
    // Only reverse differs from the row before. The parameter therefore decides about jitter and
    // loss here, not the role word, which is receiver in both rows.
    QTest::addRow("UDP interval of a reverse test carries jitter and loss")
        << 1 << 1 << 1 << 0 << QStringList { udpInterval }
        << events({ QStringLiteral("interval 0.00|0.50|73728|1.18e+06|0|0.422 ms|0/9 (0%)") }) << false;
    // A summary keeps jitter and loss although reverse is 0. It ends at 1.00 and reaches the
    // duration of 1, so the sender's line with 0.000 ms is never reported.
    QTest::addRow("UDP summary carries jitter and loss in either direction")
        << 1 << 0 << 1 << 0 << QStringList { udpReceiver + nl + udpSender }
        << events({ QStringLiteral("interval 0.00|1.00|139264|1.114e+06|0|0.254 ms|0/17 (0%)"),
               QStringLiteral("finished 0.00|1.00|139264|1.114e+06|0|0.254 ms|0/17 (0%)") })
        << true;
    // The test type comes from the parameters, not from the shape of the line: the same text that
    // gave jitter in the reverse UDP row gives none when testType is 0.
    QTest::addRow("TCP line with UDP-shaped fields keeps no jitter")
        << 0 << 1 << 1 << 0 << QStringList { udpInterval }
        << events({ QStringLiteral("interval 0.00|0.50|73728|1.18e+06|0||") }) << false;
    // "1024 KBytes" gives 1024, not 1048576, and "8389 Kbits/sec" gives 8389. The 1 in the fifth
    // field is the row's bandwidthformat.
    QTest::addRow("unit words are removed without scaling; the display unit is copied")
        << 0 << 0 << 2 << 1
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#1024 KBytes$#8389 Kbits/sec$#sender") }
        << events({ QStringLiteral("interval 0.00|1.00|1024|8389|1||") }) << false;
    // The tab, the blanks and the word sec are removed, which leaves 5 as the start. With no dash
    // to split at, the end stays empty.
    QTest::addRow("an interval without a dash has no end time")
        << 0 << 0 << 2 << 0 << QStringList { QStringLiteral("RESULT_$#\t5 sec $#1$#2$#sender") }
        << events({ QStringLiteral("interval 5||1|2|0||") }) << false;
    QTest::addRow("refused connection fails with the tool's text")
        << 0 << 0 << 2 << 0 << QStringList { refused } << events({ QStringLiteral("fail ") + refused }) << true;
    // The summary would reach the duration of 2 and finish a live run, so its silence shows that
    // the failure closed the run.
    QTest::addRow("a failure ends the run: no interval, finish or second failure after it")
        << 0 << 0 << 2 << 0 << QStringList { refused, tcp1, tcpReceiver, refused }
        << events({ QStringLiteral("fail ") + refused }) << true;
    // The chunk is read in order: the first interval is reported, the error stops the reading, and
    // the second interval is lost as a record. The failure text is nevertheless the whole chunk,
    // including that unread line.
    QTest::addRow("an error line ends the interval section")
        << 0 << 0 << 2 << 0 << QStringList { tcp1 + nl + refused + nl + tcp2 }
        << events(
               { QStringLiteral("interval ") + tcp1Record, QStringLiteral("fail ") + tcp1 + nl + refused + nl + tcp2 })
        << true;
    // The summary ends at 2.00, short of the duration of 10, so it cannot finish the run before
    // the error is reached.
    QTest::addRow("summary and error: earlier lines are reported, then a failure instead of the finish")
        << 0 << 0 << 10 << 0
        << QStringList { tcpReceiver + nl + QStringLiteral("iperf3: error - the server has terminated") }
        << events({ QStringLiteral("interval ") + tcpReceiverRecord,
               QStringLiteral("fail ") + tcpReceiver + nl
                   + QStringLiteral("iperf3: error - the server has terminated") })
        << true;

    // A 6 s test whose server was terminated at 2.5 s (SIGTERM): iperf3 writes its last
    // interval again, summaries short of the duration (the receiver's with 0 bytes),
    // then its failure line.
    QTest::addRow("server terminated mid-test: the repeated interval once, then a failure and no finish")
        << 0 << 0 << 6 << 0
        << QStringList { QStringLiteral("Connecting to host 127.0.0.1, port 47012"),
               QStringLiteral("[  5] local 127.0.0.1 port 36034 connected to 127.0.0.1 port 47012"),
               QStringLiteral("[ ID] Interval           Transfer     Bitrate         Retr  Cwnd"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#2190433321$#17478135000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3113851290$#24886782000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3113851290$#24886782000$#sender"),
               QStringLiteral("- - - - - - - - - - - - - - - - - - - - - - - - -"),
               QStringLiteral("[ ID] Interval           Transfer     Bitrate         Retr"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#0$#0$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6667936727$#26685094000$#sender"),
               QStringLiteral("iperf3: error - the server has terminated") }
        << events({ QStringLiteral("ip 127.0.0.1"), QStringLiteral("interval 0.00|1.00|2.19043e+09|1.74781e+10|0||"),
               QStringLiteral("interval 1.00|2.00|3.11385e+09|2.48868e+10|0||"),
               QStringLiteral("interval 0.00|2.00|0|0|0||"),
               QStringLiteral("interval 0.00|2.00|6.66794e+09|2.66851e+10|0||"),
               QStringLiteral("fail iperf3: error - the server has terminated") })
        << true;
    // The same test with the server killed (SIGKILL): no summaries.
    QTest::addRow("server killed mid-test: the repeated interval once, then the failure")
        << 0 << 0 << 6 << 0
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#2619930051$#20909148000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2362232013$#18938595000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2362232013$#18938595000$#sender"),
               QStringLiteral("iperf3: error - control socket has closed unexpectedly") }
        << events({ QStringLiteral("interval 0.00|1.00|2.61993e+09|2.09091e+10|0||"),
               QStringLiteral("interval 1.00|2.00|2.36223e+09|1.89386e+10|0||"),
               QStringLiteral("fail iperf3: error - control socket has closed unexpectedly") })
        << true;
    // An 8 s test whose client iperf3 got SIGTERM at 2.5 s from outside the application.
    QTest::addRow("iperf3's interrupt line after short summaries is a failure")
        << 0 << 0 << 8 << 0
        << QStringList { QStringLiteral("RESULT_$#2.00-2.48 sec$#1857573356$#31014250000$#sender"),
               QStringLiteral("Finished_$#0.00-2.48 sec$#0$#0$#receiver"),
               QStringLiteral("Finished_$#0.00-2.48 sec$#7065221202$#22774876000$#sender"),
               QStringLiteral("iperf3: interrupt - the client has terminated") }
        << events({ QStringLiteral("interval 2.00|2.48|1.85757e+09|3.10143e+10|0||"),
               QStringLiteral("interval 0.00|2.48|0|0|0||"),
               QStringLiteral("interval 0.00|2.48|7.06522e+09|2.27749e+10|0||"),
               QStringLiteral("fail iperf3: interrupt - the client has terminated") })
        << true;
    // The usage line arrives in a later chunk, after the run has ended, and is not added to the
    // failure text.
    QTest::addRow("an unrecognised option is a failure")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("iperf3: unrecognized option '--frobnicate'"),
               QStringLiteral("Usage: iperf3 [-s|-c host] [options]") }
        << events({ QStringLiteral("fail iperf3: unrecognized option '--frobnicate'") }) << true;
    // A failure is looked for on every line, not only at the start of the chunk. Its text again
    // holds the whole chunk, so the interval appears both as a record and inside the message.
    QTest::addRow("a failure line after the first line of a chunk")
        << 0 << 0 << 2 << 0
        << QStringList { tcp1 + nl + QStringLiteral("iperf3: interrupt - the client has terminated") }
        << events({ QStringLiteral("interval ") + tcp1Record,
               QStringLiteral("fail ") + tcp1 + nl + QStringLiteral("iperf3: interrupt - the client has terminated") })
        << true;
    // The message begins with the wrapping tool's name, not iperf3's, and has to be recognised as
    // a failure all the same.
    QTest::addRow("the tool's own start failure")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral(
               "mac-native-iperf: error - unable to start iperf3: iperf3 not found beside the tool or on PATH") }
        << events({ QStringLiteral(
               "fail mac-native-iperf: error - unable to start iperf3: iperf3 not found beside the tool or on PATH") })
        << true;
    // 4e38 exceeds the float range (3.40282e+38): the largest finite float is kept.
    QTest::addRow("amounts and rates beyond the float range are clamped, not inf")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral(
                             "RESULT_$#0.00-1.00 sec$#400000000000000000000000000000000000000$#4e38$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#-4e38$#3.4e38$#sender") }
        << events({ QStringLiteral("interval 0.00|1.00|3.40282e+38|3.40282e+38|0||"),
               QStringLiteral("interval 1.00|2.00|-3.40282e+38|3.4e+38|0||") })
        << false;
    // The first result stands: an interval adds no record after the finish, and an error line does
    // not turn the finished run into a failed one.
    QTest::addRow("after the finish later chunks are ignored")
        << 0 << 0 << 2 << 0 << QStringList { tcpReceiver, tcp2, refused }
        << events({ QStringLiteral("interval ") + tcpReceiverRecord, QStringLiteral("finished ") + tcpReceiverRecord })
        << true;
    // An empty expected text means that no callback was made. "iperf Done." without a result line
    // before it neither finishes nor fails the run.
    QTest::addRow("other lines pass without a report")
        << 0 << 0 << 2 << 0
        << QStringList { QStringLiteral("Connecting to host 127.0.0.1, port 5201"), QStringLiteral("iperf Done.") }
        << QString() << false;
}

void tst_ClientRunParser::parse()
{
    QFETCH(int, testType);
    QFETCH(int, reverse);
    QFETCH(int, duration);
    QFETCH(int, bandwidthformat);
    QFETCH(QStringList, chunks);
    QFETCH(QString, expected);
    QFETCH(bool, finished);

    Recorder recorder;
    ClientRun test;
    // The delegate must be set before the first chunk, because the events are compared straight
    // after the loop without waiting for an event loop.
    test.delegate = &recorder;
    test.parameters.testType = testType;
    test.parameters.reverse = reverse;
    test.parameters.duration = duration;
    test.parameters.bandwidthFormat = bandwidthformat;
    // All chunks of a row go to the same ClientRun, since dropping a repeated interval or anything
    // after the end depends on what earlier chunks left behind.
    for (const QString& chunk : chunks)
        test.parseOutput(chunk);

    QCOMPARE(recorder.events.join(u'\n'), expected);
    // The flag is checked apart from the events because it does not follow from a finish event
    // alone: a failure sets it too.
    QCOMPARE(test.hasTestFinished, finished);
}

// Covers the two cases in which output must have no effect at all: when there is none, and when
// the run was cancelled.
void tst_ClientRunParser::ignoredChunks()
{
    Recorder recorder;
    ClientRun test;
    test.delegate = &recorder;
    test.parameters.duration = 2;

    // No output is not the same as an empty line; it must give no event and must not create a
    // result.
    test.parseOutput(std::nullopt);
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(!test.result);

    // Nothing was started here, so stop() has to work without a running process as well.
    test.stop();
    QVERIFY(test.hasCancelled);
    test.parseOutput(tcp1);
    // This summary ends at 2.00 and would finish a live run of 2 seconds. After stop() it must do
    // nothing, and a cancelled run must not count as finished.
    test.parseOutput(tcpReceiver);
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(!test.hasTestFinished);
}

// The meaning of exitCode depends on crashed: after a crash it is the number of the signal,
// otherwise the exit status of the tool.
void tst_ClientRunParser::unexpectedEndMessage_data()
{
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    QTest::addRow("the tool killed") << true << 9
                                     << QStringLiteral("The measurement tool ended unexpectedly (killed by signal 9)");
    // The tool itself ended normally here, so the signal is worked out from its status: 137 - 128
    // = 9.
    QTest::addRow("iperf3 killed: the tool exits with 128 + n")
        << false << 137 << QStringLiteral("The measurement tool ended unexpectedly (iperf3 killed by signal 9)");
    // This is the boundary: 128 - 128 would give signal 0, which does not exist, so only values
    // above 128 may be read as signals.
    QTest::addRow("128 is a status, not a signal")
        << false << 128 << QStringLiteral("The measurement tool ended unexpectedly (exit status 128)");
    QTest::addRow("a plain failure status")
        << false << 1 << QStringLiteral("The measurement tool ended unexpectedly (exit status 1)");
}

void tst_ClientRunParser::unexpectedEndMessage()
{
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QCOMPARE(ClientRun::unexpectedEndMessage(crashed ? QProcess::CrashExit : QProcess::NormalExit, exitCode), expected);
}

// Checks the fields that the text of parse() leaves out. The role is kept as typeName only for
// summaries; the interval rows expect it empty although their lines name a role.
void tst_ClientRunParser::retransmissionsAndSummaries_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("testType");
    // The values in the rows are written as qint64(...) because Qt Test requires the type of each
    // value to match its column, and a plain int would not.
    QTest::addColumn<qint64>("retransmits"); // -1: none
    QTest::addColumn<bool>("summary");
    QTest::addColumn<QString>("typeName");
    // The count follows the role as the last field, here 17.
    QTest::addRow("TCP sender interval with its retransmissions")
        << QStringLiteral("RESULT_$#3.00-4.00 sec$#2621440$#20971000$#sender$#17") << 0 << qint64(17) << false
        << QString();
    // A missing count must stay absent and not become 0, since 0 would claim a measured run
    // without retransmissions.
    QTest::addRow("a line from before retransmissions were written reads as before")
        << tcp1 << 0 << qint64(-1) << false << QString();
    QTest::addRow("TCP receiver interval (a -R test) has none")
        << QStringLiteral("RESULT_$#0.00-1.00 sec$#3189013217$#25526843000$#receiver") << 0 << qint64(-1) << false
        << QString();
    // The role is no longer the last field here, so it must be read by its position; the 142 after
    // it is the count.
    QTest::addRow("receiver summary with the sender's total: the receiver's summary")
        << QStringLiteral("Finished_$#0.00-10.04 sec$#26004685$#20721000$#receiver$#142") << 0 << qint64(142) << true
        << QStringLiteral("receiver");
    // The line ends at 2.00 while the test sets a duration of 10: a record is marked as a summary
    // even when it does not finish the run.
    QTest::addRow("an older receiver summary") << tcpReceiver << 0 << qint64(-1) << true << QStringLiteral("receiver");
    // Jitter and loss move the role two places on, from the fifth field to the seventh. Reading it
    // at the TCP place would give "0.254 ms" as the typeName.
    QTest::addRow("UDP summary: role after jitter and loss, no retransmissions")
        << udpReceiver << 1 << qint64(-1) << true << QStringLiteral("receiver");
}

void tst_ClientRunParser::retransmissionsAndSummaries()
{
    QFETCH(QString, line);
    QFETCH(int, testType);
    QFETCH(qint64, retransmits);
    QFETCH(bool, summary);
    QFETCH(QString, typeName);
    // Keeps the record itself instead of its text, so that the fields missing from describe() can
    // be compared. Only the last record is held, which is enough for one line.
    struct Keeper : Recorder {
        ResultRecordPtr last;
        void recordParsed(const ResultRecordPtr& r) override { last = r; }
    } keeper;
    ClientRun test;
    test.delegate = &keeper;
    test.parameters.testType = testType;
    test.parameters.duration = 10;
    test.parseOutput(line);
    // QVERIFY leaves the function when it fails, so the comparisons below do not follow a null
    // pointer if the line gave no record.
    QVERIFY(keeper.last);
    // The -1 of a row is turned into an absent value, which keeps none distinct from a count of 0.
    QCOMPARE(keeper.last->retransmits, retransmits < 0 ? std::nullopt : std::optional<qint64>(retransmits));
    QCOMPARE(keeper.last->summary, summary);
    QCOMPARE(keeper.last->typeName, typeName);
}

// In a test both ways the direction is the last field of a line. Each element of lines is one
// chunk, and each element of expected is one event, compared as a list.
void tst_ClientRunParser::bothWays_data()
{
    QTest::addColumn<int>("testType");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("finished");

    // The tool's lines over iperf3 3.12's "--bidir -t2 -i1" on loopback (client_tcp_bidir.out).
    const QStringList tcpRun { QStringLiteral("Connecting to host 127.0.0.1, port 46004"),
        QStringLiteral("[  5] local 127.0.0.1 port 45120 connected to 127.0.0.1 port 46004"),
        QStringLiteral("[  7] local 127.0.0.1 port 45126 connected to 127.0.0.1 port 46004"),
        QStringLiteral("[ ID][Role] Interval           Transfer     Bitrate         Retr  Cwnd"),
        QStringLiteral("RESULT_$#0.00-1.00 sec$#2093796557$#16713616000$#sender$#1$#client-to-server"),
        QStringLiteral("RESULT_$#0.00-1.00 sec$#923795456$#7389455000$#receiver$#server-to-client"),
        QStringLiteral("RESULT_$#1.00-2.00 sec$#1750199173$#14040461000$#sender$#6$#client-to-server"),
        QStringLiteral("RESULT_$#1.00-2.00 sec$#1299227607$#10426546000$#receiver$#server-to-client"),
        QStringLiteral("- - - - - - - - - - - - - - - - - - - - - - - - -"),
        QStringLiteral("[ ID][Role] Interval           Transfer     Bitrate         Retr"),
        QStringLiteral("Finished_$#0.00-2.00 sec$#3843995730$#15372071000$#receiver$#7$#client-to-server"),
        QStringLiteral("Finished_$#0.00-2.00 sec$#3843995730$#15377067000$#sender$#7$#client-to-server"),
        QStringLiteral("Finished_$#0.00-2.00 sec$#2222645576$#8905109000$#receiver$#6$#server-to-client"),
        QStringLiteral("Finished_$#0.00-2.00 sec$#2233382994$#8928451000$#sender$#6$#server-to-client"), QString(),
        QStringLiteral("iperf Done.") };
    // The first receiver summary reaches 2.00 but does not finish the run, because the other
    // direction is still to come; its sender summary is passed over without an event. The second
    // receiver summary completes the pair and becomes the finish, so the last sender line comes
    // too late. The count after the role is kept per direction, 7 and 6.
    QTest::addRow("TCP: two records per interval, a receiver summary per direction, the finish on the second")
        << 0 << 2 << tcpRun
        << QStringList { QStringLiteral("interval 0.00-1.00 2.0938e+09 client-to-server retr 1"),
               QStringLiteral("interval 0.00-1.00 9.23795e+08 server-to-client"),
               QStringLiteral("interval 1.00-2.00 1.7502e+09 client-to-server retr 6"),
               QStringLiteral("interval 1.00-2.00 1.29923e+09 server-to-client"),
               QStringLiteral("summary receiver 0.00-2.00 3.844e+09 client-to-server retr 7"),
               QStringLiteral("summary receiver 0.00-2.00 2.22265e+09 server-to-client retr 6"),
               QStringLiteral("finished receiver 0.00-2.00 2.22265e+09 server-to-client retr 6") }
        << true;
    // client_udp_bidir.out: this side's data carries no jitter; what it receives does.
    QTest::addRow("UDP: jitter and loss where this side receives")
        << 1 << 2
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender$#client-to-server"),
               QStringLiteral(
                   "RESULT_$#0.00-1.00 sec$#131072$#1048000$#0.005 ms$#0/4 (0%)$#receiver$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.017 ms$#0/8 (0%)$#receiver$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1049000$#0.000 ms$#0/8 (0%)$#sender$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.018 ms$#0/8 (0%)$#receiver$#server-to-client") }
        << QStringList { QStringLiteral("interval 0.00-1.00 131072 client-to-server"),
               QStringLiteral("interval 0.00-1.00 131072 server-to-client jitter 0.005 ms 0/4 (0%)"),
               QStringLiteral("summary receiver 0.00-2.00 262144 client-to-server jitter 0.017 ms 0/8 (0%)"),
               QStringLiteral("summary receiver 0.00-2.00 262144 server-to-client jitter 0.018 ms 0/8 (0%)"),
               QStringLiteral("finished receiver 0.00-2.00 262144 server-to-client jitter 0.018 ms 0/8 (0%)") }
        << true;
    // A failing iperf3 writes the last interval of each direction again.
    QTest::addRow("the repeated last interval of each direction is reported once")
        << 0 << 5
        << QStringList { QStringLiteral("RESULT_$#1.00-2.00 sec$#10$#80$#sender$#0$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#20$#160$#receiver$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#10$#80$#sender$#0$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#20$#160$#receiver$#server-to-client"),
               QStringLiteral("iperf3: error - the server has terminated") }
        << QStringList { QStringLiteral("interval 1.00-2.00 10 client-to-server retr 0"),
               QStringLiteral("interval 1.00-2.00 20 server-to-client"),
               QStringLiteral("fail iperf3: error - the server has terminated") }
        << true;
    // Only one direction's summary reached the duration: the finish waits for the end.
    QTest::addRow("summaries short of the duration finish at iperf Done")
        << 0 << 10
        << QStringList { QStringLiteral("Finished_$#0.00-10.00 sec$#1000$#800$#receiver$#client-to-server"),
               QStringLiteral("Finished_$#0.00-9.98 sec$#500$#400$#receiver$#server-to-client"),
               QStringLiteral("iperf Done.") }
        << QStringList { QStringLiteral("summary receiver 0.00-10.00 1000 client-to-server"),
               QStringLiteral("summary receiver 0.00-9.98 500 server-to-client"),
               QStringLiteral("finished receiver 0.00-9.98 500 server-to-client") }
        << true;
    // The line ends at 2.00 and would finish a one-way test of this length. Without a direction it
    // cannot be assigned to either side, so it gives neither a record nor a finish.
    QTest::addRow("a line without a direction is no summary of a test both ways")
        << 0 << 2 << QStringList { tcpReceiver } << QStringList() << false;
}

void tst_ClientRunParser::bothWays()
{
    QFETCH(int, testType);
    QFETCH(int, duration);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    QFETCH(bool, finished);
    // A log of its own for this test, since the direction, the retransmissions and the role matter
    // here and Recorder's text has none of them.
    struct Ways : ClientRunDelegate {
        QStringList events;
        static QString describe(const ResultRecord& r)
        {
            // The role is written only for summaries, so an interval's text begins with its start
            // time. Amounts are rounded to six digits with trailing zeros dropped: 2093796557
            // becomes 2.0938e+09.
            QString text = (r.summary ? r.typeName + u' ' : QString()) + r.startTime + u'-' + r.endTime + u' '
                + QString::number(double(r.sentBytes), 'g', 6) + u' ' + recordDirectionName(r.direction);
            // Loss is written together with jitter, so a record that has loss but no jitter would
            // show neither.
            if (!r.jitter.isEmpty())
                text += QStringLiteral(" jitter ") + r.jitter + u' ' + r.lostTotalDataGrams;
            // Tests whether a count is present, not whether it is above zero: a measured 0 is
            // written as "retr 0", as the row with the repeated intervals expects.
            if (r.retransmits)
                text += QStringLiteral(" retr %1").arg(*r.retransmits);
            return text;
        }
        // Addresses are left out of this log, so the two connection lines of the TCP run give no
        // event here.
        void localAddressResolved(const QString&) override { }
        void runFinished(const ResultRecordPtr& r) override { events << QStringLiteral("finished ") + describe(*r); }
        void runFailed(const QString& message) override { events << QStringLiteral("fail ") + message; }
        void recordParsed(const ResultRecordPtr& r) override
        {
            events << (r->summary ? QStringLiteral("summary ") : QStringLiteral("interval ")) + describe(*r);
        }
    } ways;
    ClientRun test;
    test.delegate = &ways;
    test.parameters.testType = testType;
    test.parameters.duration = duration;
    // Reverse keeps its default, yet the UDP row expects jitter on server-to-client intervals. In
    // this mode the direction in the line has to decide, not the parameter.
    test.parameters.bothWays = true;
    for (const QString& line : lines)
        test.parseOutput(line);
    QCOMPARE(ways.events, expected);
    QCOMPARE(test.hasTestFinished, finished);
}

// Runs the tests with a core application only, so no display is needed. The .moc file must be
// included after it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_ClientRunParser)
#include "tst_ClientRunParser.moc"
