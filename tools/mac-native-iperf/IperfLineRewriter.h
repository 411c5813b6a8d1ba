#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One report line of iperf3 (an interval line or a summary line, of one stream or of the
// streams together), as read from its text output with "-f k".
struct IperfReport {
    std::string interval; // "<start>-<end>", as iperf3 wrote it
    std::string bytes; // transfer in bytes, plain decimal
    std::string bitsPerSecond; // rate in bits per second, plain decimal
    std::optional<std::string> jitter; // "<x> ms"
    std::optional<std::string> lostTotal; // "<lost>/<total> (<pct>%)"
    std::optional<std::string> role; // "sender"/"receiver" on summary lines, absent on interval lines
    std::optional<std::string> retransmits; // TCP sender's "Retr" column, plain decimal
    bool hasTrailingColumns = false; // Retr/Cwnd (TCP sender) or datagram count (UDP sender)
    // A "[SUM]" line: the streams of a test with several together.
    bool sum = false;
    // The one number after the rate of a "[SUM]" interval line: a TCP sender's
    // retransmissions or a UDP sender's datagrams; only the column header tells which.
    std::optional<std::string> sumCount;
    // The role tag of a test in both directions ("TX-C", "RX-C" on the client, "TX-S",
    // "RX-S" on the server): which way the line's data went.
    std::optional<std::string> tag;
};

/// Parses "[  5]   0.00-1.00   sec  3.04 GBytes  26072629 Kbits/sec ..." into its fields;
/// also "[SUM]" lines and the tagged lines of a bidirectional test ("[  5][TX-C] ...",
/// "[SUM][RX-S] ..."). Header lines, lines whose UDP columns lack iperf3's shapes and
/// everything else give no report.
std::optional<IperfReport> parseIperfReport(std::string_view line);

/// iperf3's failure lines, which the tool writes to its standard output whichever stream
/// iperf3 used: every line that starts with "iperf3: " (its errors, "interrupt - the ...
/// has terminated", "the client has terminated", the option parser's complaints) and every
/// line that holds "error".
bool isIperfFailureLine(std::string_view line);

/// "<number> <unit>" with iperf3's 1024-based units (Bytes, KBytes, MBytes, GBytes, TBytes)
/// as whole bytes, rounded half up to the byte, for any number of digits; at most 2^64 - 1.
std::optional<std::string> transferToBytes(std::string_view number, std::string_view unit);

/// "<number> <unit>" with iperf3's 1000-based rate units (bits/sec, Kbits/sec, ...) as bits
/// per second, exactly, as a plain decimal number; at most 2^64 - 1.
std::optional<std::string> rateToBitsPerSecond(std::string_view number, std::string_view unit);

// Turns iperf3's report lines into the tool's marked lines (ToolLineFormat.h):
//   RESULT_$#<start>-<end> sec$#<bytes>$#<bits/s>[$#<jitter> ms$#<lost>/<total> (<pct>%)]$#<role>[$#<retr>]
// and the same with "Finished_" for the summary lines. Every other line passes unchanged.
// <retr> comes after every other field, so that readers of the older lines read these
// as before: a TCP sender's retransmissions in the interval (its "Retr" column) or, on
// a summary, in the whole test. A client's receiver summary carries the sender's total,
// which iperf3 prints on the sender's summary just before it.
//
// A line is the whole test's: with one stream per direction the stream's lines are
// rewritten, with several the "[SUM]" lines, and then the lines of each stream pass
// unchanged. The streams are counted from iperf3's connection lines ("[  5] local ...
// connected to ..."), one per stream, which come before any report. The lines of a test
// in both directions end with one more field, the direction of their data
// ("client-to-server" or "server-to-client"), after the retransmissions where a line has
// them; a test in one direction keeps the lines above byte for byte.
class IperfLineRewriter {
public:
    enum class Mode { Client, DnsSdEndpoint };

    IperfLineRewriter(Mode mode, bool reverse);

    /// One line without its line end; returns the lines to write, in order.
    std::vector<std::string> rewrite(std::string_view line);
    /// Lines still held back (a client's sender summary waiting for the receiver's).
    std::vector<std::string> flush();

    /// The marked line of a report; `direction` (empty: none) becomes its last field.
    static std::string markedLine(
        std::string_view marker, const IperfReport& report, std::string_view role, std::string_view direction = {});

private:
    std::string intervalRole(const IperfReport& report) const;
    /// Follows the lines that are no reports: the start of a test, its connections and
    /// its column headers.
    void noteOtherLine(std::string_view line);
    /// True when the report is one of the whole test (see the class comment).
    bool isWholeTestReport(const IperfReport& report) const;

    Mode mode;
    bool reverse;
    std::optional<std::string> heldSenderSummary;
    std::optional<std::string> heldSenderRetransmits;
    // Connection lines since the test began: its streams, in both directions together.
    int connections = 0;
    // The latest column header names a "Retr" column: a "[SUM]" interval line's number is
    // the retransmissions (else a UDP sender's datagrams, or none).
    bool headerHasRetransmits = false;
};
