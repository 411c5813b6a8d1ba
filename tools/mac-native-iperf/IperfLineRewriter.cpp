#include "IperfLineRewriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "ToolLineFormat.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        const size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos]))
            ++pos;
        if (pos > start)
            result.push_back(text.substr(start, pos - start));
    }
    return result;
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// An unsigned decimal number as iperf3 prints it: digits, optionally a point and more digits.
struct Decimal {
    std::string_view integerDigits;
    std::string_view fractionDigits;
};

std::optional<Decimal> parseDecimal(std::string_view text)
{
    const size_t point = text.find('.');
    Decimal d;
    d.integerDigits = text.substr(0, point);
    if (point != std::string_view::npos) {
        d.fractionDigits = text.substr(point + 1);
        if (!d.fractionDigits.empty() && !allDigits(d.fractionDigits))
            return std::nullopt;
    }
    if (d.integerDigits.empty() && d.fractionDigits.empty())
        return std::nullopt;
    if (!d.integerDigits.empty() && !allDigits(d.integerDigits))
        return std::nullopt;
    return d;
}

bool isInterval(std::string_view text)
{
    const size_t dash = text.find('-');
    return dash != std::string_view::npos && parseDecimal(text.substr(0, dash)) && parseDecimal(text.substr(dash + 1));
}

std::string_view withoutSign(std::string_view text) { return text.starts_with('-') ? text.substr(1) : text; }

// "<lost>/<total>": a lost count below zero is allowed, as some iperf3 versions count
// reordered datagrams that way.
bool isLostTotal(std::string_view text)
{
    const size_t slash = text.find('/');
    return slash != std::string_view::npos && allDigits(withoutSign(text.substr(0, slash)))
        && allDigits(text.substr(slash + 1));
}

// "(<pct>%)" as iperf3 prints it with "%.2g": "(0%)", "(0.57%)", "(1e+02%)" for a total loss.
bool isPercentage(std::string_view text)
{
    if (text.size() < 4 || !text.starts_with('(') || !text.ends_with("%)"))
        return false;
    std::string_view number = withoutSign(text.substr(1, text.size() - 3));
    const size_t exponent = number.find_first_of("eE");
    if (exponent != std::string_view::npos) {
        std::string_view power = number.substr(exponent + 1);
        if (power.starts_with('+') || power.starts_with('-'))
            power.remove_prefix(1);
        if (!allDigits(power))
            return false;
        number = number.substr(0, exponent);
    }
    return parseDecimal(number).has_value();
}

// Amounts and rates beyond this are written as this: far past any real link, and still a
// finite number in the application's float fields.
constexpr std::string_view largestAmount = "18446744073709551615"; // 2^64 - 1

bool exceedsLargestAmount(std::string_view integer)
{
    return integer.size() > largestAmount.size() || (integer.size() == largestAmount.size() && integer > largestAmount);
}

void stripLeadingZeros(std::string& integer)
{
    integer.erase(0, integer.find_first_not_of('0'));
    if (integer.empty())
        integer.push_back('0');
}

void incrementDecimal(std::string& integer)
{
    for (auto digit = integer.rbegin(); digit != integer.rend(); ++digit) {
        if (*digit != '9') {
            ++*digit;
            return;
        }
        *digit = '0';
    }
    integer.insert(integer.begin(), '1');
}

} // namespace

std::optional<std::string> transferToBytes(std::string_view number, std::string_view unit)
{
    static constexpr std::array<std::pair<std::string_view, int>, 5> units { { { "Bytes", 0 }, { "KBytes", 10 },
        { "MBytes", 20 }, { "GBytes", 30 }, { "TBytes", 40 } } };
    int shift = -1;
    for (const auto& [name, bits] : units) {
        if (unit == name)
            shift = bits;
    }
    const auto decimal = parseDecimal(number);
    if (shift < 0 || !decimal)
        return std::nullopt;

    // value = digits * 2^shift / 10^fraction. The multiplication runs over the decimal
    // digits, so a number of any length is converted exactly (no digit product exceeds
    // 9 * 2^40 plus a carry below 2^40); then the fraction is rounded half up.
    std::string digits = std::string(decimal->integerDigits) + std::string(decimal->fractionDigits);
    const uint64_t factor = uint64_t(1) << shift;
    uint64_t carry = 0;
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
        const uint64_t product = uint64_t(*digit - '0') * factor + carry;
        *digit = char('0' + product % 10);
        carry = product / 10;
    }
    for (; carry > 0; carry /= 10)
        digits.insert(digits.begin(), char('0' + carry % 10));

    const size_t integerLength = digits.size() - decimal->fractionDigits.size();
    std::string bytes = digits.substr(0, integerLength);
    if (integerLength < digits.size() && digits[integerLength] >= '5')
        incrementDecimal(bytes);
    stripLeadingZeros(bytes);
    if (exceedsLargestAmount(bytes))
        return std::string(largestAmount);
    return bytes;
}

std::optional<std::string> rateToBitsPerSecond(std::string_view number, std::string_view unit)
{
    static constexpr std::array<std::pair<std::string_view, size_t>, 5> units { { { "bits/sec", 0 }, { "Kbits/sec", 3 },
        { "Mbits/sec", 6 }, { "Gbits/sec", 9 }, { "Tbits/sec", 12 } } };
    std::optional<size_t> shift;
    for (const auto& [name, zeros] : units) {
        if (unit == name)
            shift = zeros;
    }
    const auto decimal = parseDecimal(number);
    if (!shift || !decimal)
        return std::nullopt;

    // Multiplying by a power of ten moves the decimal point: exact, with no rounding.
    std::string digits = std::string(decimal->integerDigits) + std::string(decimal->fractionDigits);
    const size_t point = decimal->integerDigits.size() + *shift;
    if (digits.size() < point)
        digits.append(point - digits.size(), '0');
    std::string integer = digits.substr(0, point);
    std::string fraction = digits.substr(point);
    stripLeadingZeros(integer);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (exceedsLargestAmount(integer) || (integer == largestAmount && !fraction.empty()))
        return std::string(largestAmount);
    return fraction.empty() ? integer : integer + '.' + fraction;
}

bool isIperfFailureLine(std::string_view line)
{
    return line.starts_with("iperf3: ") || line.find("error") != std::string_view::npos;
}

std::optional<IperfReport> parseIperfReport(std::string_view line)
{
    const size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[')
        return std::nullopt;
    size_t close = line.find(']', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    const auto id = words(line.substr(open + 1, close - open - 1));
    // A single stream ("[  5]") or the streams together ("[SUM]"); headers ("[ ID]") stay
    // as they are.
    if (id.size() != 1 || (!allDigits(id.front()) && id.front() != "SUM"))
        return std::nullopt;
    IperfReport report;
    report.sum = id.front() == "SUM";
    // A bidirectional test's role tag follows at once: "[  5][TX-C]".
    if (close + 1 < line.size() && line[close + 1] == '[') {
        const size_t tagClose = line.find(']', close + 1);
        if (tagClose == std::string_view::npos)
            return std::nullopt;
        const std::string_view tag = line.substr(close + 2, tagClose - close - 2);
        if (tag != "TX-C" && tag != "RX-C" && tag != "TX-S" && tag != "RX-S")
            return std::nullopt;
        report.tag = std::string(tag);
        close = tagClose;
    }

    const auto fields = words(line.substr(close + 1));
    if (fields.size() < 6 || !isInterval(fields[0]) || fields[1] != "sec")
        return std::nullopt;
    auto bytes = transferToBytes(fields[2], fields[3]);
    auto bits = rateToBitsPerSecond(fields[4], fields[5]);
    if (!bytes || !bits)
        return std::nullopt;

    report.interval = std::string(fields[0]);
    report.bytes = std::move(*bytes);
    report.bitsPerSecond = std::move(*bits);

    std::vector<std::string_view> rest(fields.begin() + 6, fields.end());
    if (!rest.empty() && (rest.back() == "sender" || rest.back() == "receiver")) {
        report.role = std::string(rest.back());
        rest.pop_back();
    }
    if (rest.size() >= 2 && rest[1] == "ms") {
        // These words are copied into the "$#"-joined line: only iperf3's own shapes are
        // taken ("0.004 ms 0/4 (0%)"), and a line whose words do not fit is not a report
        // (it passes as iperf3 wrote it) rather than a line with shifted fields.
        if (rest.size() != 4 || !parseDecimal(rest[0]) || !isLostTotal(rest[2]) || !isPercentage(rest[3]))
            return std::nullopt;
        report.jitter = std::string(rest[0]) + " ms";
        report.lostTotal = std::string(rest[2]) + ' ' + std::string(rest[3]);
    } else {
        report.hasTrailingColumns = !rest.empty();
        // A TCP sender's "Retr": before the window ("0 1023 KBytes") on an interval line,
        // alone on its summary. A UDP sender's datagram count stands alone on an interval
        // line, which has no role; so does the "Retr" of a "[SUM]" interval line.
        const bool intervalRetr
            = rest.size() == 3 && allDigits(rest[0]) && parseDecimal(rest[1]) && rest[2].ends_with("Bytes");
        const bool summaryRetr = report.role && rest.size() == 1 && allDigits(rest[0]);
        if (intervalRetr || summaryRetr)
            report.retransmits = std::string(rest[0]);
        if (report.sum && !report.role && rest.size() == 1 && allDigits(rest[0]))
            report.sumCount = std::string(rest[0]);
    }
    return report;
}

IperfLineRewriter::IperfLineRewriter(Mode mode, bool reverse)
    : mode(mode)
    , reverse(reverse)
{
}

std::string IperfLineRewriter::markedLine(
    std::string_view marker, const IperfReport& report, std::string_view role, std::string_view direction)
{
    std::string line(marker);
    const auto field = [&line](std::string_view text) {
        line += ToolLineFormat::fieldSeparator;
        line += text;
    };
    field(report.interval + " sec");
    field(report.bytes);
    field(report.bitsPerSecond);
    if (report.jitter) {
        field(*report.jitter);
        field(report.lostTotal.value_or(std::string()));
    }
    field(role);
    if (report.retransmits)
        field(*report.retransmits);
    if (!direction.empty())
        field(direction);
    return line;
}

namespace {

// The way the data of a bidirectional test's line went, from its tag: what this side
// sends ("TX") goes to the other side, whichever side this is ("C" client, "S" server).
std::string_view directionOf(const IperfReport& report)
{
    if (!report.tag)
        return {};
    const bool sends = report.tag->starts_with("TX");
    const bool client = report.tag->ends_with("-C");
    return sends == client ? ToolLineFormat::clientToServer : ToolLineFormat::serverToClient;
}

}

std::string IperfLineRewriter::intervalRole(const IperfReport& report) const
{
    // A bidirectional test tags each line with its side's role in it.
    if (report.tag)
        return report.tag->starts_with("TX") ? "sender" : "receiver";
    if (mode == Mode::Client)
        return reverse ? "receiver" : "sender";
    // iperf3 gives no direction on a server's interval lines; their columns tell it: a
    // receiver reports UDP jitter and loss, a sender TCP retransmits and window or the UDP
    // datagrams sent, and a TCP receiver nothing beyond the rate.
    if (report.jitter)
        return "receiver";
    return report.hasTrailingColumns ? "sender" : "receiver";
}

void IperfLineRewriter::noteOtherLine(std::string_view line)
{
    const std::string_view text = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (text.starts_with("Connecting to host") || text.starts_with("Accepted connection from")
        || text.starts_with("Server listening on")) {
        connections = 0;
        headerHasRetransmits = false;
    } else if (text.starts_with("[") && text.find("] local ") != std::string_view::npos
        && text.find(" connected to ") != std::string_view::npos) {
        ++connections;
    } else if (text.starts_with("[ ID]")) {
        headerHasRetransmits = text.find(" Retr") != std::string_view::npos;
    }
}

bool IperfLineRewriter::isWholeTestReport(const IperfReport& report) const
{
    // A bidirectional test has as many streams each way.
    const int perDirection = report.tag ? connections / 2 : connections;
    return report.sum == (perDirection > 1);
}

std::vector<std::string> IperfLineRewriter::rewrite(std::string_view line)
{
    std::vector<std::string> out;
    // A failure line is never taken for a report, whatever its words: it reaches the
    // application as iperf3 wrote it.
    auto report = isIperfFailureLine(line) ? std::nullopt : parseIperfReport(line);
    if (!report)
        noteOtherLine(line);
    else if (!isWholeTestReport(*report))
        report.reset(); // one stream's line of several: it passes as iperf3 wrote it
    if (report && report->sumCount && headerHasRetransmits)
        report->retransmits = report->sumCount;
    const std::string_view direction = report ? directionOf(*report) : std::string_view();
    if (report && report->role) {
        if (mode == Mode::Client && *report->role == "sender") {
            // The receiver's summary is what arrived; it goes first, so the sender's waits.
            if (heldSenderSummary)
                out.push_back(std::move(*heldSenderSummary));
            heldSenderSummary = markedLine(ToolLineFormat::summaryMarker, *report, *report->role, direction);
            heldSenderRetransmits = report->retransmits;
            return out;
        }
        IperfReport summary = *report;
        // Retransmissions are TCP's: a receiver summary with UDP's jitter and loss takes
        // none, whatever the held sender summary had.
        if (mode == Mode::Client && heldSenderSummary && !summary.retransmits && !summary.jitter)
            summary.retransmits = heldSenderRetransmits;
        out.push_back(markedLine(ToolLineFormat::summaryMarker, summary, *summary.role, direction));
        if (heldSenderSummary) {
            out.push_back(std::move(*heldSenderSummary));
            heldSenderSummary.reset();
            heldSenderRetransmits.reset();
        }
        return out;
    }
    out = flush();
    if (report)
        out.push_back(markedLine(ToolLineFormat::intervalMarker, *report, intervalRole(*report), direction));
    else
        out.emplace_back(line);
    return out;
}

std::vector<std::string> IperfLineRewriter::flush()
{
    std::vector<std::string> out;
    if (heldSenderSummary) {
        out.push_back(std::move(*heldSenderSummary));
        heldSenderSummary.reset();
        heldSenderRetransmits.reset();
    }
    return out;
}
