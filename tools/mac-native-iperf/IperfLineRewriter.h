#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One report line of iperf3 (an interval line or a summary line of one stream), as read
// from its text output with "-f k".
struct IperfReport {
    std::string interval; // "<start>-<end>", as iperf3 wrote it
    std::string bytes; // transfer in bytes, plain decimal
    std::string bitsPerSecond; // rate in bits per second, plain decimal
    std::optional<std::string> jitter; // "<x> ms"
    std::optional<std::string> lostTotal; // "<lost>/<total> (<pct>%)"
    std::optional<std::string> role; // "sender"/"receiver" on summary lines, absent on interval lines
    std::optional<std::string> retransmits; // TCP sender's "Retr" column, plain decimal
    bool hasTrailingColumns = false; // Retr/Cwnd (TCP sender) or datagram count (UDP sender)
};

/// Parses "[  5]   0.00-1.00   sec  3.04 GBytes  26072629 Kbits/sec ..." into its fields.
/// Header lines, "[SUM]" lines, lines whose UDP columns lack iperf3's shapes and everything
/// else give no report.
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
class IperfLineRewriter {
public:
    enum class Mode { Client, DnsSdEndpoint };

    IperfLineRewriter(Mode mode, bool reverse);

    /// One line without its line end; returns the lines to write, in order.
    std::vector<std::string> rewrite(std::string_view line);
    /// Lines still held back (a client's sender summary waiting for the receiver's).
    std::vector<std::string> flush();

    static std::string markedLine(std::string_view marker, const IperfReport& report, std::string_view role);

private:
    std::string intervalRole(const IperfReport& report) const;

    Mode mode;
    bool reverse;
    std::optional<std::string> heldSenderSummary;
    std::optional<std::string> heldSenderRetransmits;
};
