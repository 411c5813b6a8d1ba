/*
 * Feeds captured iperf3 output and single hand-written lines to the rewriter and checks the "$#"
 * separated records that come out, along with the lines that must pass untouched. Captures are
 * read into lists of lines, pushed through one rewriter line by line and then flushed, because a
 * client's sender summary is held back until the line after it is known. The rewriter therefore
 * has state, and the tests that reuse one instance do so to check what carries over from line to
 * line and from test to test. The unit conversions, the recognition of failure lines, the
 * translation of arguments and the splitting of raw output into lines are checked on their own as
 * well.
 */
#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "IperfLineRewriter.h"
#include "LineSplitter.h"
#include "ToolArguments.h"

namespace {

// Returns the file's lines without their line ends. The data directory is a string literal joined
// to the "/" at compile time, so the macro has to expand to a quoted string.
QStringList readLines(const QString& name)
{
    QFile file(QStringLiteral(LUMETRA_TEST_DATA "/") + name);
    // A capture that cannot be read ends the whole program. Returned as an empty list, it would
    // satisfy the rows that expect no records or no failures.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(file.fileName()));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and an empty string, and only that last one is dropped. A
    // real blank line at the end of a capture stays and has to come out of the rewriter too.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One input line can give no output line (it is held), one, or two (the held one and the new one),
// so the results are appended in the order they come. The rewriter is taken by reference and keeps
// its state for the caller.
QStringList rewriteAll(IperfLineRewriter& rewriter, const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines) {
        for (const std::string& rewritten : rewriter.rewrite(line.toStdString()))
            out << QString::fromStdString(rewritten);
    }
    // A summary still held after the last line comes out only here; without the flush, captures
    // that end on a sender summary would lose a record.
    for (const std::string& held : rewriter.flush())
        out << QString::fromStdString(held);
    return out;
}

// Tells records from passed lines by their first word alone. An input line that already began with
// one of these words would be counted as a record as well.
bool isMarked(const QString& line)
{
    return line.startsWith(QLatin1String("RESULT_")) || line.startsWith(QLatin1String("Finished_"));
}

// Qt lists let QCOMPARE name the first index at which two lists differ and print both strings.
QStringList toQt(const std::vector<std::string>& words)
{
    QStringList list;
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list;
}

// Shortens the tables below, where a list of plain literals would otherwise need a QStringLiteral
// for each word.
QStringList list(std::initializer_list<const char*> words)
{
    QStringList result;
    for (const char* word : words)
        result << QString::fromUtf8(word);
    return result;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot ending in
// "_data" first to fill the table for its namesake. There is no shared fixture: the tests build
// their own rewriters, so a held line or a stream count cannot leak from one into another.
class tst_IperfLineRewriter : public QObject {
    Q_OBJECT
private slots:
    void capturedOutput_data();
    void capturedOutput();
    void failureLinesInCapturedOutput_data();
    void failureLinesInCapturedOutput();
    void conversions_data();
    void conversions();
    void heldSenderSummaryGoesOutBeforeTheNextLine();
    void streamsAreCountedAgainForEachTest();
    void receiverSummaryCarriesTheSendersRetransmissions();
    void linesThatAreNotReportsPassUnchanged_data();
    void linesThatAreNotReportsPassUnchanged();
    void reportColumns_data();
    void reportColumns();
    void arguments_data();
    void arguments();
    void partialLinesWaitForTheirEnd();
};

// A record is RESULT_ for an interval or Finished_ for a summary, then the interval, the bytes and
// the bits per second. UDP lines with jitter and loss have those two next; then comes the role,
// then the retransmissions if there are any, and last the direction for a test both ways.
void tst_IperfLineRewriter::capturedOutput_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<bool>("server");
    // True only for clients run with "-R". The servers of such clients keep false here and are
    // still expected to be called sender, so in that mode the role has to come from the output
    // itself.
    QTest::addColumn<bool>("reverse");
    // The expected records in their exact order, which for a client has the receiver's summary
    // ahead of the sender's.
    QTest::addColumn<QStringList>("marked");

    // Bytes: "3.04 GBytes" is 3.04 * 2^30 = 3264175144.96, rounded. Rates: "26072629 Kbits/sec" * 1000.
    QTest::addRow("TCP client sends; receiver summary first")
        << QStringLiteral("client_tcp.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3264175145$#26072629000$#sender$#0"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3285649981$#26274292000$#sender$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6539087708$#26173079000$#receiver$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6539087708$#26173459000$#sender$#0") };
    // The receiving side's intervals have no retransmissions to report and end with the role. The
    // receiver's summary still ends in 0, a figure taken from the sender's summary.
    QTest::addRow("TCP client -R receives")
        << QStringLiteral("client_tcp_reverse.out") << false << true
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3189013217$#25526843000$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3317862236$#26585358000$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6517612872$#26056094000$#receiver$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6517612872$#26055915000$#sender$#0") };
    // A UDP sender's intervals have only a datagram count after the rate, and the record leaves it
    // out. The summaries have jitter and loss, placed before the role.
    QTest::addRow("UDP client sends: intervals without jitter, summaries with it")
        << QStringLiteral("client_udp.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#sender"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1049000$#0.003 ms$#0/8 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1049000$#0.000 ms$#0/8 (0%)$#sender") };
    // The figures add up: four intervals of 65536 bytes with 2 datagrams each make the summary's
    // 262144 bytes and 8 datagrams.
    QTest::addRow("UDP client -R receives, half-second intervals")
        << QStringLiteral("client_udp_reverse.out") << false << true
        << QStringList { QStringLiteral("RESULT_$#0.00-0.50 sec$#65536$#1048000$#0.028 ms$#0/2 (0%)$#receiver"),
               QStringLiteral("RESULT_$#0.50-1.00 sec$#65536$#1048000$#0.052 ms$#0/2 (0%)$#receiver"),
               QStringLiteral("RESULT_$#1.00-1.50 sec$#65536$#1049000$#0.049 ms$#0/2 (0%)$#receiver"),
               QStringLiteral("RESULT_$#1.50-2.00 sec$#65536$#1048000$#0.043 ms$#0/2 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1049000$#0.043 ms$#0/8 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1048000$#0.000 ms$#0/8 (0%)$#sender") };
    // The two summaries differ and must not be mixed: the sender's 910163968 bytes are the sum of
    // its two intervals (452984832 + 457179136), while the receiver's 904921088 bytes are what
    // arrived after the loss.
    QTest::addRow("UDP client with lost datagrams")
        << QStringLiteral("client_udp_loss.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#452984832$#3620682000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#457179136$#3658032000$#sender"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#904921088$#3618627000$#0.002 ms$#3679/649883 (0.57%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#910163968$#3639357000$#0.000 ms$#0/649890 (0%)$#sender") };
    // An interval whose start and end print the same is a record like the others: its 917504 bytes
    // are 896 KBytes. The server has no sender summary to take retransmissions from, so its
    // receiver summary ends with the role.
    QTest::addRow("TCP server receives (its last interval is 2.00-2.00)")
        << QStringLiteral("server_tcp.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3264175145$#26071740000$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3285649981$#26274745000$#receiver"),
               QStringLiteral("RESULT_$#2.00-2.00 sec$#917504$#25051305000$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6539087708$#26173079000$#receiver") };
    // A sending TCP server gives its retransmissions on intervals and summary alike, after the
    // role, although the rewriter was not told of a reverse test.
    QTest::addRow("TCP server sends to a client with -R")
        << QStringLiteral("server_tcp_reverse.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3189013217$#25526873000$#sender$#0"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3317862236$#26585591000$#sender$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6517612872$#26055915000$#sender$#0") };
    QTest::addRow("UDP server receives")
        << QStringLiteral("server_udp.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#0.003 ms$#0/4 (0%)$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#0.003 ms$#0/4 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1049000$#0.003 ms$#0/8 (0%)$#receiver") };
    // The losses add up over the intervals: 3634 + 45 = 3679 lost of 323270 + 326613 = 649883. The
    // percentages keep the digits iperf3 printed, 1.1% and 0.014%, since these fields are copied
    // and not calculated.
    QTest::addRow("UDP server receives with lost datagrams")
        << QStringLiteral("server_udp_loss.out") << true << false
        << QStringList { QStringLiteral(
                             "RESULT_$#0.00-1.00 sec$#447741952$#3579913000$#0.002 ms$#3634/323270 (1.1%)$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#457179136$#3657565000$#0.002 ms$#45/326613 (0.014%)$#receiver"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#904921088$#3618627000$#0.002 ms$#3679/649883 (0.57%)$#receiver") };
    // As for a UDP client that sends, the intervals come without jitter and loss, and the single
    // summary has both.
    QTest::addRow("UDP server sends to a client with -R")
        << QStringLiteral("server_udp_reverse.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1049000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#sender"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1048000$#0.000 ms$#0/8 (0%)$#sender") };
    // The second 1.00-2.00 line is no duplicate to be filtered out. The receiver's summary is all
    // zeros with "0/0 (0%)" and must still become a record and still come before the sender's.
    QTest::addRow("UDP client whose server ends: the repeated interval is rewritten as it comes")
        << QStringLiteral("client_server_terminated.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#sender"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#0$#0$#0.000 ms$#0/0 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#294912$#1180000$#0.000 ms$#0/9 (0%)$#sender") };
    // Bytes are rebuilt from figures that iperf3 has already rounded, so the intervals need not
    // add up to the summary: here they give 6143816499 against 6141803233. An empty receiver
    // summary still takes the sender's 0 retransmissions.
    QTest::addRow("TCP client ended by SIGTERM: a short last interval, an empty receiver summary")
        << QStringLiteral("client_interrupted.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3210488054$#25694766000$#sender$#0"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2211908157$#17666440000$#sender$#0"),
               QStringLiteral("RESULT_$#2.00-2.30 sec$#721420288$#19438152000$#sender$#0"),
               QStringLiteral("Finished_$#0.00-2.30 sec$#0$#0$#receiver$#0"),
               QStringLiteral("Finished_$#0.00-2.30 sec$#6141803233$#21390968000$#sender$#0") };
    // The last interval is printed twice here too and both lines are kept; whoever adds up the
    // intervals would count it twice.
    QTest::addRow("TCP server whose client is ended")
        << QStringLiteral("server_client_interrupted.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3210488054$#25695916000$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2211908157$#17666163000$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2211908157$#17666163000$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#6141803233$#24570352000$#receiver") };
    // The bytes come from the sums: 3.63 and 3.72 GBytes for the intervals and 7.35 GBytes,
    // 7892002406 bytes, for the whole. The lines of the four single streams are expected to pass
    // unmarked.
    QTest::addRow("TCP client on 4 streams: the [SUM] lines, in the one-stream shapes")
        << QStringLiteral("client_tcp_parallel.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3897682821$#31128378000$#sender$#0"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3994319585$#31996241000$#sender$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#7892002406$#31559771000$#receiver$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#7892002406$#31561822000$#sender$#0") };
    QTest::addRow("TCP server receiving 4 streams")
        << QStringLiteral("server_tcp_parallel.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3886945403$#31130244000$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#3994319585$#31993051000$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#7892002406$#31559771000$#receiver") };
    // Each interval holds 4 times 128 KBytes, 524288 bytes. The count after the rate must not
    // appear behind the role, where a reader of the record would take it for retransmissions.
    QTest::addRow("UDP client on 4 streams: the datagram count of a [SUM] line is no retransmission")
        << QStringLiteral("client_udp_parallel.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#524288$#4194000$#sender"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#524288$#4194000$#sender"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#1048576$#4194000$#0.016 ms$#0/32 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#1048576$#4194000$#0.000 ms$#0/32 (0%)$#sender") };
    // The loss field counts the datagrams of all four streams: 16 in an interval and 32 in the
    // summary.
    QTest::addRow("UDP server receiving 4 streams: summed jitter and loss")
        << QStringLiteral("server_udp_parallel.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#524288$#4193000$#0.014 ms$#0/16 (0%)$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#524288$#4194000$#0.016 ms$#0/16 (0%)$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#1048576$#4194000$#0.016 ms$#0/32 (0%)$#receiver") };
    // Receiver and sender summaries may differ in bytes, 8.37 against 8.38 GBytes here, so the one
    // cannot be derived from the other; only the retransmissions are carried over.
    QTest::addRow("TCP client -R receiving 4 streams")
        << QStringLiteral("client_tcp_parallel_reverse.out") << false << true
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#4788888535$#38311850000$#receiver"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#4198330532$#33614060000$#receiver"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#8987219067$#35963050000$#receiver$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#8997956485$#35954614000$#sender$#0") };
    QTest::addRow("TCP server sending 4 streams: the [SUM] line's Retr")
        << QStringLiteral("server_tcp_parallel_reverse.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#4799625953$#38282790000$#sender$#0"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#4198330532$#33622735000$#sender$#0"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#8997956485$#35954614000$#sender$#0") };
    // Each direction has its own sender and its own total: 7 (1 + 6) from client to server and 6
    // from server to client. A receiver's summary must take the figure of its own direction, which
    // this capture shows because the two differ.
    QTest::addRow("TCP client both ways: each line ends with its direction, after the Retr")
        << QStringLiteral("client_tcp_bidir.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#2093796557$#16713616000$#sender$#1$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#923795456$#7389455000$#receiver$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#1750199173$#14040461000$#sender$#6$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#1299227607$#10426546000$#receiver$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3843995730$#15372071000$#receiver$#7$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3843995730$#15377067000$#sender$#7$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2222645576$#8905109000$#receiver$#6$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2233382994$#8928451000$#sender$#6$#server-to-client") };
    // The server receives what the client sends, so client-to-server lines are called receiver
    // here and sender in the client's capture. The sender's retransmissions 4 + 2 + 0 make the
    // summary's 6, and the zero-length last interval is kept in both directions.
    QTest::addRow("TCP server both ways: the tags give the roles")
        << QStringLiteral("server_tcp_bidir.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#2083059139$#16666832000$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#923795456$#7386684000$#sender$#4$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#1760936591$#14071817000$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#1309965025$#10472538000$#sender$#2$#server-to-client"),
               QStringLiteral("RESULT_$#2.00-2.00 sec$#1698693$#20748079000$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#2.00-2.00 sec$#0$#0$#sender$#0$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3843995730$#15372071000$#receiver$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2233382994$#8925550000$#sender$#6$#server-to-client") };
    // UDP has no retransmissions, so the direction follows the role directly. Jitter and loss
    // appear on the receiver's intervals and on all four summaries.
    QTest::addRow("UDP client both ways: four summaries, receiver first in each direction")
        << QStringLiteral("client_udp_bidir.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender$#client-to-server"),
               QStringLiteral(
                   "RESULT_$#0.00-1.00 sec$#131072$#1048000$#0.005 ms$#0/4 (0%)$#receiver$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#sender$#client-to-server"),
               QStringLiteral(
                   "RESULT_$#1.00-2.00 sec$#131072$#1049000$#0.018 ms$#0/4 (0%)$#receiver$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.017 ms$#0/8 (0%)$#receiver$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1049000$#0.000 ms$#0/8 (0%)$#sender$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.018 ms$#0/8 (0%)$#receiver$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1049000$#0.000 ms$#0/8 (0%)$#sender$#server-to-client") };
    // Only one summary for each direction comes from a server: the receiver's for what came in and
    // the sender's for what went out.
    QTest::addRow("UDP server both ways")
        << QStringLiteral("server_udp_bidir.out") << true << false
        << QStringList { QStringLiteral(
                             "RESULT_$#0.00-1.00 sec$#131072$#1048000$#0.006 ms$#0/4 (0%)$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender$#server-to-client"),
               QStringLiteral(
                   "RESULT_$#1.00-2.00 sec$#131072$#1049000$#0.017 ms$#0/4 (0%)$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#131072$#1049000$#sender$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.017 ms$#0/8 (0%)$#receiver$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#262144$#1048000$#0.000 ms$#0/8 (0%)$#sender$#server-to-client") };
    // The sums have to be kept apart by direction as well as from the single streams: the
    // receiver's summaries take 0 and 3 retransmissions from their own senders.
    QTest::addRow("TCP client both ways on 2 streams each: the tagged [SUM] lines")
        << QStringLiteral("client_tcp_bidir_parallel.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3221225472$#25773862000$#sender$#0$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#321912832$#2576314000$#receiver$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#387973120$#3106267000$#sender$#0$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2544768123$#20414285000$#receiver$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3597035110$#14380611000$#receiver$#0$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3607772529$#14449233000$#sender$#0$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2866890670$#11484363000$#receiver$#3$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2877628088$#11492278000$#sender$#3$#server-to-client") };
    // As with one stream each way, the sender's summary holds the total of its intervals, 0 + 3 =
    // 3, and the receiver's summary has no such field.
    QTest::addRow("TCP server both ways on 2 streams each")
        << QStringLiteral("server_tcp_bidir_parallel.out") << true << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#3221225472$#25768464000$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#331350016$#2652759000$#sender$#0$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#375390208$#2999176000$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#2544768123$#20319373000$#sender$#3$#server-to-client"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#3597035110$#14380611000$#receiver$#client-to-server"),
               QStringLiteral("Finished_$#0.00-2.00 sec$#2877628088$#11488556000$#sender$#3$#server-to-client") };
    // Two streams of 128 KBytes make 262144 bytes in each interval and direction, and 2 times 8
    // datagrams make the 16 of the summaries.
    QTest::addRow("UDP client both ways on 2 streams each")
        << QStringLiteral("client_udp_bidir_parallel.out") << false << false
        << QStringList { QStringLiteral("RESULT_$#0.00-1.00 sec$#262144$#2097000$#sender$#client-to-server"),
               QStringLiteral(
                   "RESULT_$#0.00-1.00 sec$#262144$#2097000$#0.002 ms$#0/8 (0%)$#receiver$#server-to-client"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#262144$#2097000$#sender$#client-to-server"),
               QStringLiteral(
                   "RESULT_$#1.00-2.00 sec$#262144$#2097000$#0.003 ms$#0/8 (0%)$#receiver$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#524288$#2097000$#0.009 ms$#0/16 (0%)$#receiver$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#524288$#2097000$#0.000 ms$#0/16 (0%)$#sender$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#524288$#2097000$#0.003 ms$#0/16 (0%)$#receiver$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#524288$#2097000$#0.000 ms$#0/16 (0%)$#sender$#server-to-client") };
    // The roles are those of the client's capture swapped, with the jitter and loss on the
    // client-to-server intervals, which this side receives.
    QTest::addRow("UDP server both ways on 2 streams each")
        << QStringLiteral("server_udp_bidir_parallel.out") << true << false
        << QStringList { QStringLiteral(
                             "RESULT_$#0.00-1.00 sec$#262144$#2097000$#0.003 ms$#0/8 (0%)$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#0.00-1.00 sec$#262144$#2097000$#sender$#server-to-client"),
               QStringLiteral(
                   "RESULT_$#1.00-2.00 sec$#262144$#2097000$#0.009 ms$#0/8 (0%)$#receiver$#client-to-server"),
               QStringLiteral("RESULT_$#1.00-2.00 sec$#262144$#2097000$#sender$#server-to-client"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#524288$#2097000$#0.009 ms$#0/16 (0%)$#receiver$#client-to-server"),
               QStringLiteral(
                   "Finished_$#0.00-2.00 sec$#524288$#2097000$#0.000 ms$#0/16 (0%)$#sender$#server-to-client") };
    // In this row and the three after it no line is a report. The empty list demands that nothing
    // is marked, and the comparison of the other lines then demands that the whole text comes out
    // as it went in.
    QTest::addRow("connection refused") << QStringLiteral("client_refused.err") << false << false << QStringList();
    QTest::addRow("server port busy") << QStringLiteral("server_busy.err") << true << false << QStringList();
    QTest::addRow("server interrupted") << QStringLiteral("server_interrupted.err") << true << false << QStringList();
    QTest::addRow("unknown option, with the usage text")
        << QStringLiteral("bad_option.err") << false << false << QStringList();
}

// Runs a whole capture through one rewriter and checks the output in two halves: the records
// against the table, the rest against the input lines that are not reports.
void tst_IperfLineRewriter::capturedOutput()
{
    QFETCH(QString, capture);
    QFETCH(bool, server);
    QFETCH(bool, reverse);
    QFETCH(QStringList, marked);

    const QStringList input = readLines(capture);
    // The server's captures use the DnsSdEndpoint mode. It decides, among other things, whether a
    // sender summary is held back for the receiver's.
    IperfLineRewriter rewriter(
        server ? IperfLineRewriter::Mode::DnsSdEndpoint : IperfLineRewriter::Mode::Client, reverse);
    const QStringList output = rewriteAll(rewriter, input);

    QStringList markedOut;
    QStringList otherOut;
    // The condition picks the list the line is appended to, so each output line lands in exactly
    // one of the two and both keep their order.
    for (const QString& line : output)
        (isMarked(line) ? markedOut : otherOut) << line;
    QCOMPARE(markedOut, marked);

    // Everything but the reports of the whole test comes out as iperf3 wrote it, in its
    // order: iperf3 writes "[SUM]" lines for a test of several streams, and those are the
    // records; else the stream's own lines are. Each stream's lines of several pass.
    static const QRegularExpression streamReport(QStringLiteral("^\\[\\s*\\d+\\](\\[[TR]X-[CS]\\])?\\s+\\d"));
    // The digit after the blanks is the start of the interval. It is what tells a report from a
    // column header or a connection line, which continue with a word after the bracket. The
    // optional second bracket is the role tag of a test both ways, such as "[TX-C]".
    static const QRegularExpression sumReport(QStringLiteral("^\\[SUM\\](\\[[TR]X-[CS]\\])?\\s+\\d"));
    // Decided once for the whole capture, which works because each capture here holds tests of one
    // kind. Output in which the number of streams changes is checked in
    // streamsAreCountedAgainForEachTest.
    const bool sums = std::any_of(
        input.begin(), input.end(), [](const QString& line) { return line.startsWith(QLatin1String("[SUM]")); });
    QStringList otherIn;
    for (const QString& line : input) {
        // With sums present, the single streams' reports count as other lines and have to come
        // through unmarked; without them, the stream's own reports are the ones left out here.
        if (!(sums ? sumReport : streamReport).match(line).hasMatch())
            otherIn << line;
    }
    QCOMPARE(otherOut, otherIn);
    // Each report becomes exactly one record, so the number of lines stays the same: nothing is
    // swallowed, doubled or left in the rewriter.
    QCOMPARE(output.size(), input.size());
}

// The expected failures are whole lines in the order of the capture. Most of these captures are
// the error output, whose names end in ".err".
void tst_IperfLineRewriter::failureLinesInCapturedOutput_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QStringList>("failures");

    QTest::addRow("connection refused") << QStringLiteral("client_refused.err")
                                        << list({ "iperf3: error - unable to connect to server: Connection refused" });
    // The closing "exiting" line counts as a failure line too, so one cause can give two lines.
    QTest::addRow("server port busy")
        << QStringLiteral("server_busy.err")
        << list({ "iperf3: error - unable to start listener for connections: Address already in use",
               "iperf3: exiting" });
    QTest::addRow("server ended by a signal")
        << QStringLiteral("server_interrupted.err") << list({ "iperf3: interrupt - the server has terminated" });
    QTest::addRow("client whose server ends")
        << QStringLiteral("client_server_terminated.err") << list({ "iperf3: error - the server has terminated" });
    QTest::addRow("client ended by a signal")
        << QStringLiteral("client_interrupted.err") << list({ "iperf3: interrupt - the client has terminated" });
    // The first of these lines holds neither "error" nor "interrupt", so a search for those two
    // words alone would miss it.
    QTest::addRow("server whose client ends, then the server ended")
        << QStringLiteral("server_client_interrupted.err")
        << list({ "iperf3: the client has terminated", "iperf3: interrupt - the server has terminated" });
    // The usage text that follows the complaint must not match, or the reason would be buried
    // under a page of options.
    QTest::addRow("unknown option: the complaint, not the usage text")
        << QStringLiteral("bad_option.err") << list({ "iperf3: unrecognized option '--bogus'" });
    QTest::addRow("option without its argument")
        << QStringLiteral("missing_argument.err") << list({ "iperf3: option requires an argument -- 'p'" });
    // Lost datagrams are a result and not a failure: this capture reports 3679 of them.
    QTest::addRow("a healthy client's output") << QStringLiteral("client_udp_loss.out") << QStringList();
    QTest::addRow("a healthy server's output") << QStringLiteral("server_tcp.out") << QStringList();
    // The same run has its failure line in its ".err" capture, so its ordinary output must yield
    // none.
    QTest::addRow("output of a client whose server ends")
        << QStringLiteral("client_server_terminated.out") << QStringList();
}

// The check looks at one line at a time and keeps no state, so the lines can be tested in any
// order; collecting them in a list also catches a line reported too often.
void tst_IperfLineRewriter::failureLinesInCapturedOutput()
{
    QFETCH(QString, capture);
    QFETCH(QStringList, failures);
    QStringList found;
    for (const QString& line : readLines(capture)) {
        if (isIperfFailureLine(line.toStdString()))
            found << line;
    }
    QCOMPARE(found, failures);
}

// The numbers are passed as text and come back as text, as they stand in iperf3's lines and in the
// records. The kind selects one of two functions that differ in their factors and in rounding:
// bytes become whole numbers, rates keep a fraction.
void tst_IperfLineRewriter::conversions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("expected"); // empty: not converted

    // Transfers scale by powers of 1024 and rates by powers of 1000. Using one factor for both
    // would be wrong by 2.4% already at the first step.
    QTest::addRow("KBytes are 1024 bytes") << "bytes"
                                           << "1.00"
                                           << "KBytes"
                                           << "1024";
    QTest::addRow("Kbits are 1000 bits") << "bits"
                                         << "1.00"
                                         << "Kbits/sec"
                                         << "1000";
    QTest::addRow("MBytes") << "bytes"
                            << "1.12"
                            << "MBytes"
                            << "1174405"; // 1174405.12
    // Exactly half a byte goes up to 1; the two rows with 23 fraction digits below test the same
    // border from either side.
    QTest::addRow("half a byte rounds up") << "bytes"
                                           << "0.5"
                                           << "Bytes"
                                           << "1";
    // Zero is a valid amount and gives "0", which is different from the empty text that stands for
    // a refused conversion.
    QTest::addRow("zero bytes") << "bytes"
                                << "0.00"
                                << "Bytes"
                                << "0";
    // 1.5 times 2^40, well beyond what 32 bits can hold.
    QTest::addRow("TBytes without overflow") << "bytes"
                                             << "1.50"
                                             << "TBytes"
                                             << "1649267441664";
    // An unknown unit is refused; returning the bare 4 would give a figure wrong by its whole
    // factor.
    QTest::addRow("unknown byte unit") << "bytes"
                                       << "4"
                                       << "KiB"
                                       << "";
    // The whole word has to be a number. A parser that stopped at the "x" would return 4096.
    QTest::addRow("not a number") << "bytes"
                                  << "4x"
                                  << "KBytes"
                                  << "";
    QTest::addRow("fraction of a Kbit") << "bits"
                                        << "1.05"
                                        << "Kbits/sec"
                                        << "1050";
    // 0.0005 times 1000 is 0.5, and a rate keeps that fraction where a transfer would be rounded
    // to 1.
    QTest::addRow("below one bit per second") << "bits"
                                              << "0.0005"
                                              << "Kbits/sec"
                                              << "0.5";
    QTest::addRow("zero rate") << "bits"
                               << "0.00"
                               << "Kbits/sec"
                               << "0";
    QTest::addRow("Mbits") << "bits"
                           << "12.5"
                           << "Mbits/sec"
                           << "12500000";
    // A rate counted in bytes is not taken as one in bits, which would make it too small by a
    // factor of 8.
    QTest::addRow("unknown rate unit") << "bits"
                                       << "5"
                                       << "KBytes/sec"
                                       << "";
    // More digits than 64 bits hold: still exact, the rounding decided by the last digit.
    QTest::addRow("just above half a byte, 23 fraction digits") << "bytes"
                                                                << "1.00048828125000000000001"
                                                                << "KBytes"
                                                                << "1025"; // 1024.5 + 1.024e-20
    // In a double this number is indistinguishable from 1.00048828125, whose 1024.5 bytes would
    // round up to 1025. The exact result lies just below the half and has to give 1024.
    QTest::addRow("just below half a byte, 23 fraction digits") << "bytes"
                                                                << "1.00048828124999999999999"
                                                                << "KBytes"
                                                                << "1024";
    // The exact product is about 3265500752.1, so it rounds down.
    QTest::addRow("GBytes with 15 fraction digits") << "bytes"
                                                    << "3.041234567890123"
                                                    << "GBytes"
                                                    << "3265500752";
    // 2^64 - 1 must come back digit for digit. A double cannot hold it and would turn it into
    // 2^64.
    QTest::addRow("largest 64-bit amount") << "bytes"
                                           << "18446744073709551615"
                                           << "Bytes"
                                           << "18446744073709551615";
    // This is 2^64, which as a 64-bit number would wrap round to 0 and look like an idle interval.
    QTest::addRow("one byte more saturates instead of wrapping") << "bytes"
                                                                 << "18446744073709551616"
                                                                 << "Bytes"
                                                                 << "18446744073709551615";
    // The whole part still fits and only the rounding steps over the limit, so the check against
    // the limit has to hold after rounding as well.
    QTest::addRow("rounding up past the largest amount saturates") << "bytes"
                                                                   << "18446744073709551615.5"
                                                                   << "Bytes"
                                                                   << "18446744073709551615";
    QTest::addRow("absurd TBytes saturate") << "bytes"
                                            << "99999999999999999999999"
                                            << "TBytes"
                                            << "18446744073709551615";
    // Times 1000 this is exactly 2^64 - 1, so the limit itself is still a valid rate.
    QTest::addRow("largest rate") << "bits"
                                  << "18446744073709551.615"
                                  << "Kbits/sec"
                                  << "18446744073709551615";
    // The product ends in 615.1. The fraction that a smaller rate would keep is dropped, so that
    // the text does not exceed the limit.
    QTest::addRow("a fraction above the largest rate is capped") << "bits"
                                                                 << "18446744073709551.6151"
                                                                 << "Kbits/sec"
                                                                 << "18446744073709551615";
    // Rates share the upper limit of transfers, so the record holds a plain finite number even for
    // input this large.
    QTest::addRow("rate above the float range is capped") << "bits"
                                                          << "340282366920938463463374607431768211456"
                                                          << "bits/sec"
                                                          << "18446744073709551615"; // 2^128
}

void tst_IperfLineRewriter::conversions()
{
    QFETCH(QString, kind);
    QFETCH(QString, number);
    QFETCH(QString, unit);
    QFETCH(QString, expected);
    // Both functions return an optional text, empty when the number or the unit cannot be read.
    const auto result = kind == QLatin1String("bytes") ? transferToBytes(number.toStdString(), unit.toStdString())
                                                       : rateToBitsPerSecond(number.toStdString(), unit.toStdString());
    // Whether there is a value is compared first, so a conversion that should have been refused
    // fails here even though no text could be expected of it.
    QCOMPARE(result.has_value(), !expected.isEmpty());
    if (result)
        QCOMPARE(QString::fromStdString(*result), expected);
}

// Covers the ways a held summary can leave the rewriter without its receiver's line: another line
// arriving, or a flush.
void tst_IperfLineRewriter::heldSenderSummaryGoesOutBeforeTheNextLine()
{
    // A client's sender summary waits for the receiver's; if something else comes instead
    // (an error, the end of output) the sender's line is not lost and keeps its place.
    IperfLineRewriter rewriter(IperfLineRewriter::Mode::Client, false);
    const std::string sender = "[  5]   0.00-2.00   sec  6.09 GBytes  26173459 Kbits/sec    0             sender";
    // Nothing comes out yet, because the line is being held. The 6.09 GBytes of the sample make
    // the 6539087708 bytes expected below.
    QVERIFY(rewriter.rewrite(sender).empty());
    // The held record comes first and the line that released it second, in the order iperf3 wrote
    // them.
    const QStringList afterError = toQt(rewriter.rewrite("iperf3: error - control socket has closed unexpectedly"));
    QCOMPARE(afterError,
        QStringList({ QStringLiteral("Finished_$#0.00-2.00 sec$#6539087708$#26173459000$#sender$#0"),
            QStringLiteral("iperf3: error - control socket has closed unexpectedly") }));

    // The same rewriter takes the line a second time, which shows that releasing the first one
    // left it ready to hold again.
    QVERIFY(rewriter.rewrite(sender).empty());
    QCOMPARE(toQt(rewriter.flush()),
        QStringList({ QStringLiteral("Finished_$#0.00-2.00 sec$#6539087708$#26173459000$#sender$#0") }));
    // A flush empties the rewriter, so a second one must not repeat the record.
    QVERIFY(rewriter.flush().empty());

    // The server keeps iperf3's order.
    IperfLineRewriter server(IperfLineRewriter::Mode::DnsSdEndpoint, false);
    // In the server's mode the summary comes out at once, from the very call that took it in.
    // Holding it would delay the end of a test until the next client comes.
    QCOMPARE(toQt(server.rewrite(sender)),
        QStringList({ QStringLiteral("Finished_$#0.00-2.00 sec$#6539087708$#26173459000$#sender$#0") }));
}

void tst_IperfLineRewriter::streamsAreCountedAgainForEachTest()
{
    // One server serves test after test: after a test of 4 streams, a test of one has its
    // stream's lines as records again, and a test of 4 after it its sums.
    const QStringList parallel = readLines(QStringLiteral("server_tcp_parallel.out"));
    // The one-stream capture is UDP and the other TCP, so their byte counts cannot be confused in
    // the result.
    const QStringList single = readLines(QStringLiteral("server_udp.out"));
    IperfLineRewriter rewriter(IperfLineRewriter::Mode::DnsSdEndpoint, false);
    QStringList marked;
    // The three captures go through one rewriter as a single run of lines, with a flush only at
    // the very end. The change between sums and single streams has to be noticed from the lines
    // themselves.
    for (const QString& line : rewriteAll(rewriter, parallel + single + parallel)) {
        // The first three fields, the tag, the interval and the bytes, are enough to show which
        // line became the record: 3886945403 is a sum, 131072 a single stream.
        if (isMarked(line))
            marked << line.section(QLatin1String("$#"), 0, 2);
    }
    // Three records for each test. A stream count left over from the first test would lose the
    // records of the second, and one that stayed at a single stream would give the third test a
    // record for each stream.
    QCOMPARE(marked,
        QStringList({ QStringLiteral("RESULT_$#0.00-1.00 sec$#3886945403"),
            QStringLiteral("RESULT_$#1.00-2.00 sec$#3994319585"),
            QStringLiteral("Finished_$#0.00-2.00 sec$#7892002406"), QStringLiteral("RESULT_$#0.00-1.00 sec$#131072"),
            QStringLiteral("RESULT_$#1.00-2.00 sec$#131072"), QStringLiteral("Finished_$#0.00-2.00 sec$#262144"),
            QStringLiteral("RESULT_$#0.00-1.00 sec$#3886945403"), QStringLiteral("RESULT_$#1.00-2.00 sec$#3994319585"),
            QStringLiteral("Finished_$#0.00-2.00 sec$#7892002406") }));
}

void tst_IperfLineRewriter::receiverSummaryCarriesTheSendersRetransmissions()
{
    // iperf3 gives the retransmissions on the sender's summary only; the receiver's
    // summary, which a client writes first, takes the sender's total.
    IperfLineRewriter rewriter(IperfLineRewriter::Mode::Client, false);
    // The sender's line is held with its 142, the only place where the figure is printed.
    QVERIFY(rewriter.rewrite("[  5]   0.00-10.00  sec  25.0 MBytes  20971 Kbits/sec  142             sender").empty());
    // One call returns both summaries with the receiver's first. Only the 142 is copied: the
    // receiver keeps its own interval to 10.04 and its own 24.8 MBytes, 26004685 bytes.
    QCOMPARE(toQt(rewriter.rewrite("[  5]   0.00-10.04  sec  24.8 MBytes  20721 Kbits/sec                  receiver")),
        QStringList({ QStringLiteral("Finished_$#0.00-10.04 sec$#26004685$#20721000$#receiver$#142"),
            QStringLiteral("Finished_$#0.00-10.00 sec$#26214400$#20971000$#sender$#142") }));
    // The next test's receiver summary takes nothing from this one.
    QCOMPARE(toQt(rewriter.rewrite("[  5]   0.00-1.00   sec  1.00 MBytes  8389 Kbits/sec                  receiver")),
        QStringList({ QStringLiteral("Finished_$#0.00-1.00 sec$#1048576$#8389000$#receiver") }));
    // A UDP receiver summary after a TCP sender's takes no retransmissions: with its
    // jitter and loss it stays a UDP line of seven fields.
    QVERIFY(rewriter.rewrite("[  5]   0.00-2.00   sec  256 KBytes  1049 Kbits/sec  142             sender").empty());
    // The sender's record keeps its 142 and still follows the receiver's. Only the copying depends
    // on the receiver's line having no jitter and loss.
    QCOMPARE(
        toQt(rewriter.rewrite("[  5]   0.00-2.00   sec  256 KBytes  1049 Kbits/sec  0.003 ms  0/8 (0%)  receiver")),
        QStringList({ QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1049000$#0.003 ms$#0/8 (0%)$#receiver"),
            QStringLiteral("Finished_$#0.00-2.00 sec$#262144$#1049000$#sender$#142") }));
}

// Lines that resemble a report closely but miss it in one place. When in doubt the rewriter must
// hand on the text, as a record with shifted or invented fields would be read as a measurement.
void tst_IperfLineRewriter::linesThatAreNotReportsPassUnchanged_data()
{
    QTest::addColumn<QString>("line");
    // Without the connection lines of several streams, a sum is no record of its own.
    QTest::addRow("sum of streams") << "[SUM]   0.00-1.00   sec  3.04 GBytes  26072629 Kbits/sec    0";
    // Only the four tags made of TX or RX with C or S tell a direction, so another one leaves both
    // role and direction unknown.
    QTest::addRow("unknown role tag") << "[  5][TX-X]   0.00-1.00   sec  3.04 GBytes  26072629 Kbits/sec    0";
    QTest::addRow("role tag without its end") << "[  5][TX-C   0.00-1.00   sec  3.04 GBytes  26072629 Kbits/sec";
    QTest::addRow("bidirectional column header")
        << "[ ID][Role] Interval           Transfer     Bitrate         Retr  Cwnd";
    QTest::addRow("column header") << "[ ID] Interval           Transfer     Bitrate         Retr  Cwnd";
    // The interval and the rate are fine here, but one column that cannot be converted is enough
    // to leave the whole line alone.
    QTest::addRow("unknown transfer unit") << "[  5]   0.00-1.00   sec  3.04 ZBytes  26072629 Kbits/sec";
    // A line without its rate is passed on and not completed with a zero.
    QTest::addRow("cut off") << "[  5]   0.00-1.00   sec  3.04 GBytes";
    QTest::addRow("connection line") << "[  5] local 127.0.0.1 port 40000 connected to 127.0.0.1 port 5201";
    QTest::addRow("blank") << "";
    // A line already in the record's form must not be wrapped or changed a second time.
    QTest::addRow("carries a marker already") << "RESULT_$#0.00-1.00$#1$#2$#sender";
    // UDP columns are copied into the "$#" fields: words without iperf3's shapes leave
    // the line as it is instead of shifting the fields.
    QTest::addRow("jitter holding the separator")
        << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004$#1 ms  0/4 (0%)  ";
    // Each of the copied columns gets a row of its own with the separator inside it, since a check
    // of only one of them would let the others shift the fields after it.
    QTest::addRow("lost/total holding the separator")
        << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004 ms  0/4$#1 (0%)  ";
    QTest::addRow("percentage holding the separator")
        << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004 ms  0/4 ($#0%)  ";
    // The same rule for a summary, where a shifted field would put a piece of the loss in the
    // place of the role.
    QTest::addRow("summary whose loss holds the separator")
        << "[  5]   0.00-2.00   sec   256 KBytes  1049 Kbits/sec  0.000 ms  0/8$# (0%)  sender";
    QTest::addRow("jitter that is no number") << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  x ms  0/4 (0%)";
    QTest::addRow("lost without total") << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004 ms  4 (0%)";
    // Jitter and loss go into the record together or not at all, so a loss without its percentage
    // spoils the line.
    QTest::addRow("loss without its percentage")
        << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004 ms  0/4  ";
    QTest::addRow("a word after the percentage")
        << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004 ms  0/4 (0%) 7";
    // The columns up to the rate are complete, and only the word after them is unknown. It must
    // not be dropped silently, because the message would vanish with it.
    QTest::addRow("report-shaped line holding error") << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  error";
}

// Each mode gets a new rewriter, so that no earlier line influences the result. Exactly one line
// has to come back from the call itself, which also shows that none of these lines is held.
void tst_IperfLineRewriter::linesThatAreNotReportsPassUnchanged()
{
    QFETCH(QString, line);
    for (auto mode : { IperfLineRewriter::Mode::Client, IperfLineRewriter::Mode::DnsSdEndpoint }) {
        IperfLineRewriter rewriter(mode, false);
        QCOMPARE(toQt(rewriter.rewrite(line.toStdString())), QStringList { line });
    }
}

// Single lines at the edges of what counts as a report, each giving exactly one record. None is a
// client's sender summary, because that would be held and return nothing.
void tst_IperfLineRewriter::reportColumns_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("marked");

    // A loss of 100 printed with two significant digits becomes "1e+02", so the percentage must be
    // accepted with an exponent. The doubled percent sign in the row's name is there because
    // addRow takes a printf format.
    QTest::addRow("total loss, printed by iperf3's %%.2g with an exponent")
        << true << "[  5]   0.00-1.00   sec  0.00 Bytes  0.00 Kbits/sec  0.000 ms  4/4 (1e+02%)  "
        << "RESULT_$#0.00-1.00 sec$#0$#0$#0.000 ms$#4/4 (1e+02%)$#receiver";
    // The minus sign has to be accepted in both places, the count and the percentage, and is
    // copied as it stands.
    QTest::addRow("a lost count below zero")
        << true << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  0.004 ms  -1/4 (-25%)  "
        << "RESULT_$#0.00-1.00 sec$#131072$#1048000$#0.004 ms$#-1/4 (-25%)$#receiver";
    // The 17 moves from before the role's place to after it, and the congestion window of 83.4
    // KBytes is left out of the record.
    QTest::addRow("a TCP sender's retransmissions come after the role")
        << false << "[  5]   3.00-4.00   sec  2.50 MBytes  20971 Kbits/sec   17   83.4 KBytes       "
        << "RESULT_$#3.00-4.00 sec$#2621440$#20971000$#sender$#17";
    // The same kind of line would be held back in a client's mode; for a server it is returned at
    // once.
    QTest::addRow("a TCP server's sender summary keeps its total")
        << true << "[  5]   0.00-10.00  sec  25.0 MBytes  20971 Kbits/sec  142             sender"
        << "Finished_$#0.00-10.00 sec$#26214400$#20971000$#sender$#142";
    // The 4 stands where the 17 does two rows above, but no congestion window follows it. The
    // record therefore ends with the role.
    QTest::addRow("a UDP sender's datagram count is no retransmission")
        << false << "[  5]   0.00-1.00   sec   128 KBytes  1048 Kbits/sec  4  "
        << "RESULT_$#0.00-1.00 sec$#131072$#1048000$#sender";
    // The window column is never written to the record, so a separator inside it does no harm and
    // the line is still converted. The record has no retransmissions either, as the columns do not
    // have their usual form.
    QTest::addRow("TCP columns are not copied, whatever they hold")
        << false << "[  5]   0.00-1.00   sec  1.00 KBytes  8 Kbits/sec    0   1$#2 KBytes       "
        << "RESULT_$#0.00-1.00 sec$#1024$#8000$#sender";
    // Too many digits for a 64-bit number must not make the line unreadable: the excess is far
    // below half a byte and the result is 1024.
    QTest::addRow("transfer with 22 fraction digits keeps its interval")
        << true << "[  5]   0.00-1.00   sec  1.0000000000000000000001 KBytes  8 Kbits/sec"
        << "RESULT_$#0.00-1.00 sec$#1024$#8000$#receiver";
    // The limit shown in the conversions also holds within a whole line, and the other fields are
    // unaffected.
    QTest::addRow("absurd transfer saturates")
        << true << "[  5]   0.00-1.00   sec  99999999999999999999999 TBytes  8 Kbits/sec"
        << "RESULT_$#0.00-1.00 sec$#18446744073709551615$#8000$#receiver";
    // The rate is a 1 followed by 400 zeros, beyond the range of a double, where a plain parse
    // would give infinity and put "inf" in the record.
    QTest::addRow("absurd rate is capped to a finite number")
        << true
        << QStringLiteral("[  5]   0.00-1.00   sec  1.00 KBytes  1%1 Tbits/sec").arg(QString(400, QLatin1Char('0')))
        << "RESULT_$#0.00-1.00 sec$#1024$#18446744073709551615$#receiver";
}

// The lines without a printed role get it from the mode: a client that is not in reverse is the
// sender, a server the receiver.
void tst_IperfLineRewriter::reportColumns()
{
    QFETCH(bool, server);
    QFETCH(QString, line);
    QFETCH(QString, marked);
    IperfLineRewriter rewriter(
        server ? IperfLineRewriter::Mode::DnsSdEndpoint : IperfLineRewriter::Mode::Client, false);
    QCOMPARE(toQt(rewriter.rewrite(line.toStdString())), QStringList { marked });
}

// The given words are those of a whole command line with the program first; the expected ones are
// what is left for iperf3. The two flags tell what the words ask for and are the kind of values
// the rewriter's constructor takes.
void tst_IperfLineRewriter::arguments_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("iperf");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("reverse");

    // Added to every command line, behind the given words. "-f k" fixes the rates to Kbits/sec
    // whatever their size, and "--forceflush" makes iperf3 write out each interval as it ends
    // instead of leaving it in a buffer.
    const QStringList extra { QStringLiteral("-f"), QStringLiteral("k"), QStringLiteral("--forceflush") };
    // The program's own word is dropped, blank and all. "-l4KB" becomes "-l4K", while "-b500K"
    // already has the short suffix and stays as it is.
    QTest::addRow("client words as the application writes them")
        << list({ "./iperf3 ", "-c", "10.0.0.5", "-p5201", "-R", "-u", "-l4KB", "-b500K", "-t10", "-i1" })
        << list({ "-c", "10.0.0.5", "-p5201", "-R", "-u", "-l4K", "-b500K", "-t10", "-i1" }) + extra << false << true;
    QTest::addRow("first word without its blank")
        << list({ "./iperf3", "-c", "127.0.0.1", "-p5201", "-l128KB", "-b5M", "-t5", "-i1" })
        << list({ "-c", "127.0.0.1", "-p5201", "-l128K", "-b5M", "-t5", "-i1" }) + extra << false << false;
    // The port arrives as a single word with a blank inside and has to be split into the option
    // and its value.
    QTest::addRow("server port as one word")
        << list({ "./iperf3 ", "-s", "-p 5201" }) << list({ "-s", "-p", "5201" }) + extra << true << false;
    // The usual form of two words must come out the same as the joined one, without being split or
    // doubled.
    QTest::addRow("server port as two words")
        << list({ "./iperf3", "-s", "-p", "5201" }) << list({ "-s", "-p", "5201" }) + extra << true << false;
    // A size in a word of its own is shortened as well, so the parser has to remember that the
    // word before it was "-l".
    QTest::addRow("separate -l value") << list({ "./iperf3", "-c", "::1", "-l", "8KB" })
                                       << list({ "-c", "::1", "-l", "8K" }) + extra << false << false;
    // A plain number of bytes has no suffix to shorten.
    QTest::addRow("sizes iperf3 reads already stay")
        << list({ "./iperf3", "-c", "h", "-l1400" }) << list({ "-c", "h", "-l1400" }) + extra << false << false;
}

void tst_IperfLineRewriter::arguments()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, iperf);
    QFETCH(bool, server);
    QFETCH(bool, reverse);
    std::vector<std::string> words;
    for (const QString& word : given)
        words.push_back(word.toStdString());
    // Words, server flag and reverse flag come from a single pass over the command line, so the
    // three comparisons below also check that they agree.
    const ToolArguments parsed = parseToolArguments(words);
    QCOMPARE(toQt(parsed.iperfArguments), iperf);
    QCOMPARE(parsed.server, server);
    QCOMPARE(parsed.reverse, reverse);
}

// Output arrives in chunks that can end in the middle of a line. The splitter has to keep the
// unfinished part, or the rewriter would see two pieces, neither of them a report.
void tst_IperfLineRewriter::partialLinesWaitForTheirEnd()
{
    LineSplitter splitter;
    // The chunk ends inside "GBytes" and has no line end, so no line is returned yet.
    QVERIFY(splitter.append("[  5]   0.00-1.00   sec  3.04 GBy").empty());
    // The second chunk completes the first line, adds a blank one and begins a third. The blank
    // line is returned as an empty string and not skipped, and "next" is kept back.
    QCOMPARE(toQt(splitter.append("tes  26072629 Kbits/sec\n\nnext")),
        QStringList({ QStringLiteral("[  5]   0.00-1.00   sec  3.04 GBytes  26072629 Kbits/sec"), QString() }));
    // Text without a final line end can only be fetched this way once the output is over.
    QCOMPARE(QString::fromStdString(splitter.takeRest()), QStringLiteral("next"));
    // Taking the rest also clears it, so the last line cannot be delivered twice.
    QVERIFY(splitter.takeRest().empty());
}

// Nothing here uses a widget or a window, so the variant without a GUI is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(tst_IperfLineRewriter)
#include "tst_IperfLineRewriter.moc"
