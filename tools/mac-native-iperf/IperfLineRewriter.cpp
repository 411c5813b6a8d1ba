#include "IperfLineRewriter.h"

#include <array>
#include <cstdint>
#include <utility>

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
    if (shift < 0 || !decimal || decimal->fractionDigits.size() > 18)
        return std::nullopt;

    // value = digits / 10^fraction * 2^shift, computed in integers so that it is exact
    uint64_t digits = 0;
    for (std::string_view part : { decimal->integerDigits, decimal->fractionDigits }) {
        for (char c : part) {
            if (__builtin_mul_overflow(digits, 10u, &digits)
                || __builtin_add_overflow(digits, uint64_t(c - '0'), &digits))
                return std::nullopt;
        }
    }
    uint64_t scaled = 0;
    if (__builtin_mul_overflow(digits, uint64_t(1) << shift, &scaled))
        return std::nullopt;
    uint64_t divisor = 1;
    for (size_t i = 0; i < decimal->fractionDigits.size(); ++i)
        divisor *= 10;
    uint64_t bytes = scaled / divisor;
    if (scaled % divisor >= divisor - divisor / 2)
        ++bytes;
    return std::to_string(bytes);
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
    integer.erase(0, integer.find_first_not_of('0'));
    if (integer.empty())
        integer.push_back('0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fraction.empty() ? integer : integer + '.' + fraction;
}

std::optional<IperfReport> parseIperfReport(std::string_view line)
{
    const size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[')
        return std::nullopt;
    const size_t close = line.find(']', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    const auto id = words(line.substr(open + 1, close - open - 1));
    // Only the lines of a single stream ("[  5]"); headers ("[ ID]") and "[SUM]" stay as they are.
    if (id.size() != 1 || !allDigits(id.front()))
        return std::nullopt;

    const auto fields = words(line.substr(close + 1));
    if (fields.size() < 6 || !isInterval(fields[0]) || fields[1] != "sec")
        return std::nullopt;
    auto bytes = transferToBytes(fields[2], fields[3]);
    auto bits = rateToBitsPerSecond(fields[4], fields[5]);
    if (!bytes || !bits)
        return std::nullopt;

    IperfReport report;
    report.interval = std::string(fields[0]);
    report.bytes = std::move(*bytes);
    report.bitsPerSecond = std::move(*bits);

    std::vector<std::string_view> rest(fields.begin() + 6, fields.end());
    if (!rest.empty() && (rest.back() == "sender" || rest.back() == "receiver")) {
        report.role = std::string(rest.back());
        rest.pop_back();
    }
    if (rest.size() >= 3 && rest[1] == "ms") {
        report.jitter = std::string(rest[0]) + " ms";
        report.lostTotal = std::string(rest[2]);
        if (rest.size() >= 4 && rest[3].starts_with('('))
            *report.lostTotal += ' ' + std::string(rest[3]);
    } else {
        report.hasTrailingColumns = !rest.empty();
    }
    return report;
}

IperfLineRewriter::IperfLineRewriter(Mode mode, bool reverse)
    : mode(mode)
    , reverse(reverse)
{
}

std::string IperfLineRewriter::markedLine(std::string_view marker, const IperfReport& report, std::string_view role)
{
    std::string line(marker);
    line += "$#" + report.interval + " sec$#" + report.bytes + "$#" + report.bitsPerSecond;
    if (report.jitter)
        line += "$#" + *report.jitter + "$#" + report.lostTotal.value_or(std::string());
    line += "$#";
    line += role;
    return line;
}

std::string IperfLineRewriter::intervalRole(const IperfReport& report) const
{
    if (mode == Mode::Client)
        return reverse ? "receiver" : "sender";
    // iperf3 gives no direction on a server's interval lines; their columns tell it: a
    // receiver reports UDP jitter and loss, a sender TCP retransmits and window or the UDP
    // datagrams sent, and a TCP receiver nothing beyond the rate.
    if (report.jitter)
        return "receiver";
    return report.hasTrailingColumns ? "sender" : "receiver";
}

std::vector<std::string> IperfLineRewriter::rewrite(std::string_view line)
{
    std::vector<std::string> out;
    const auto report = parseIperfReport(line);
    if (report && report->role) {
        std::string marked = markedLine("Finished_", *report, *report->role);
        if (mode == Mode::Client && *report->role == "sender") {
            // The receiver's summary is what arrived; it goes first, so the sender's waits.
            if (heldSenderSummary)
                out.push_back(std::move(*heldSenderSummary));
            heldSenderSummary = std::move(marked);
            return out;
        }
        out.push_back(std::move(marked));
        if (heldSenderSummary) {
            out.push_back(std::move(*heldSenderSummary));
            heldSenderSummary.reset();
        }
        return out;
    }
    out = flush();
    if (report)
        out.push_back(markedLine("RESULT_", *report, intervalRole(*report)));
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
    }
    return out;
}
