/*
 * Turns a result record into the texts of a table row, one column number at a time. cellText()
 * makes the plain text and displayText() wraps it for showing, adding the summary marker;
 * identifiers and titles come from one table indexed by column number. Missing data has three
 * looks: "-" for link columns of a test over a non-Wi-Fi interface, blank for most link values of
 * a wired interval, and "(null)" for a link value that was not sampled.
 */
#include "RecordColumns.h"

#include <array>

#include "ValueFormat.h"
#include "WiFiCodeNames.h"

namespace {
struct ColumnInfo {
    const char* identifier;
    const char* title;
};

// Looked up by position, so the order has to follow the column constants. Too few entries would
// still compile and leave null names at the end.
constexpr std::array<ColumnInfo, RecordColumns::NUM_COLUMNS> columns = { {
    { "timeInterval", "Interval" },
    { "dataTransfer", "Transfer" },
    { "srBandwidth", "Bandwidth" },
    { "retransmits", "Retr" },
    { "ssid", "SSID" },
    { "bssid", "BSSID" },
    { "interface", "Interface" },
    { "rssi", "RSSI" },
    { "noise", "Noise" },
    { "txRate", "Tx Rate" },
    { "signalToNoise", "SNR" },
    { "security", "Security" },
    { "phyMode", "PHY Mode" },
    { "jitter", "Jitter" },
    { "dataloss", "Lost/Total Datagrams" },
    { "efficiency", "Efficiency" },
    { "direction", "Direction" },
} };

const QString nullText = QStringLiteral("(null)");

QString orNull(const std::optional<QString>& text) { return text ? *text : nullText; }

QString orNull(const std::optional<qint32>& number) { return number ? QString::number(*number) : nullText; }
}

// Compares the type name exactly; anything but "receiver" or "sender", including an empty name,
// falls back to the neutral marker.
QString RecordColumns::summaryMarker(const ResultRecord& result)
{
    if (result.typeName == QLatin1String("receiver"))
        return QStringLiteral("Receiver");
    if (result.typeName == QLatin1String("sender"))
        return QStringLiteral("Sender");
    return QStringLiteral("Summary");
}

bool RecordColumns::followsProtocol(int column)
{
    return column == retransmits || column == jitter || column == dataloss;
}

// Meant for the three columns of followsProtocol(): type 0 shows retransmits and hides jitter and
// dataloss, and other types do the reverse. Any other column would get the same answer as jitter.
bool RecordColumns::shownByDefaultFor(int column, qint64 testType)
{
    if (column == retransmits)
        return testType == 0;
    return testType != 0;
}

// The interface column is left out on purpose of its content: it still names the interface when
// the link columns show "-".
bool RecordColumns::isLinkColumn(int column)
{
    switch (column) {
    case ssid:
    case bssid:
    case rssi:
    case noise:
    case txRate:
    case signalToNoise:
    case security:
    case phyMode:
    case efficiency:
        return true;
    default:
        return false;
    }
}

namespace {
// Wired intervals carry "" as network name: their link columns stay blank. A network
// name that was never sampled is not empty, and the values show.
bool isWired(const ResultRecord& result) { return result.ssidField && result.ssidField->isEmpty(); }

// A test over another interface (loopback, Ethernet, a tunnel) has no Wi-Fi link: its
// link columns say so with "-", unlike a Wi-Fi value that is missing.
bool isNotWireless(const ResultRecord& result)
{
    // An empty interface name counts as wireless, so a record that does not name its interface
    // keeps its link values.
    return !result.interfaceName.isEmpty() && result.interfaceName != QLatin1String("WiFi");
}
}

bool RecordColumns::carriesLinkValues(const ResultRecord& result) { return !isNotWireless(result) && !isWired(result); }

QString RecordColumns::columnIdentifier(int column)
{
    if (column < 0 || column >= NUM_COLUMNS)
        return {};
    return QString::fromLatin1(columns[column].identifier);
}

// The inverse of columnIdentifier(); the match is case-sensitive, and -1 for an unknown identifier
// is a value the range checks here reject.
int RecordColumns::columnForIdentifier(const QString& identifier)
{
    for (int column = 0; column < NUM_COLUMNS; ++column) {
        if (identifier == QLatin1String(columns[column].identifier))
            return column;
    }
    return -1;
}

// Gives std::nullopt only for a column number it does not know; a known column without data gives
// a blank or a placeholder instead.
std::optional<QString> RecordColumns::cellText(const ResultRecord& result, int column)
{
    const bool kbps = result.bandwidthformat == 1;
    const bool wired = isWired(result);
    // Tested before the wired rule, so a record with interface "lo" and an empty network name
    // shows "-" rather than a blank.
    if (isLinkColumn(column) && isNotWireless(result))
        return QStringLiteral("-");

    switch (column) {
    case timeInterval:
        return QStringLiteral("%1-%2 sec").arg(result.startTime, result.endTime);
    case dataTransfer:
        return kbps ? ValueFormat::KBFormat(result.sentBytes) : ValueFormat::byteFormat(result.sentBytes);
    case srBandwidth:
        return (kbps ? ValueFormat::kbpsFormat(result.sentBandwidth) : ValueFormat::bitFormat(result.sentBandwidth))
            + QLatin1String("  ");
    case retransmits:
        // An absent count stays blank here, unlike the link values, which show "(null)".
        return result.retransmits ? QString::number(*result.retransmits) : QString();
    case ssid:
        return orNull(result.ssidField);
    case bssid:
        return orNull(result.bssidField);
    case interface:
        // Tests for null, not empty: a name that was set to "" shows as a blank cell.
        return result.interfaceName.isNull() ? nullText : result.interfaceName;
    case rssi:
        return wired ? QString() : orNull(result.rssiField);
    case noise:
        return wired ? QString() : orNull(result.noiseField);
    case txRate:
        return wired ? QString() : orNull(result.txRateField);
    case signalToNoise:
        if (wired)
            return QString();
        // Both samples are needed for the difference; with an RSSI of -55 and a noise of -90 the
        // cell reads 35.
        if (!result.rssiField || !result.noiseField)
            return nullText;
        return QString::number(*result.rssiField - *result.noiseField);
    case security:
        if (wired)
            return QString();
        if (!result.securityModeField)
            return nullText;
        return orNull(WiFiCodeNames::securityMode(*result.securityModeField));
    case phyMode:
        if (wired)
            return QString();
        if (!result.phyModeField)
            return nullText;
        return orNull(WiFiCodeNames::phyMode(*result.phyModeField));
    case jitter:
        return result.jitter.isEmpty() ? QString() : result.jitter;
    case dataloss:
        return result.lostTotalDataGrams.isEmpty() ? QString() : result.lostTotalDataGrams;
    case efficiency:
        // The interval's rate as a share of the link's sampled transmit rate.
        if (wired)
            return QString();
        // Rules out a division by zero as well as a missing rate.
        if (!result.txRateField || *result.txRateField <= 0)
            return nullText;
        // Dividing by 1e6 brings the bandwidth to the unit of the transmit rate: 300000000 against
        // a rate of 600 gives 300 / 600 * 100, shown as "50.0%". The conversion to double keeps
        // the fraction, and the result is not capped at 100.
        return QString::number(double(result.sentBandwidth) / 1e6 / *result.txRateField * 100, 'f', 1)
            + QLatin1Char('%');
    case direction:
        return directionText(result.direction);
    default:
        return std::nullopt;
    }
}

QString RecordColumns::directionText(RecordDirection direction)
{
    // Without a default branch, a compiler that checks enum switches can point out a newly added
    // direction.
    switch (direction) {
    case RecordDirection::clientToServer:
        return QStringLiteral("Client To Server");
    case RecordDirection::serverToClient:
        return QStringLiteral("Server To Client");
    case RecordDirection::none:
        break;
    }
    return {};
}

// Takes the record after the roam, whose access point is the new one. With channel 36 the text
// ends in "(channel 36)"; without a channel that part is dropped, and a missing BSSID leaves its
// place empty.
QString RecordColumns::roamText(const ResultRecord& later)
{
    const QString bssid = later.bssidField.value_or(QString());
    if (!later.channelField)
        return QStringLiteral("Roamed to %1").arg(bssid);
    return QStringLiteral("Roamed to %1 (channel %2)").arg(bssid).arg(*later.channelField);
}

// An unknown column becomes an invalid QVariant, which a Qt view shows as nothing. A receiver's
// summary row reads, for example, "0.00-10.00 sec (Receiver)" in the time column, while cellText()
// keeps the bare interval.
QVariant RecordColumns::displayText(const ResultRecord& result, int column)
{
    const std::optional<QString> text = cellText(result, column);
    if (!text)
        return {};
    // The summary row says whose figures it holds, in its time column.
    if (column == timeInterval && result.summary)
        return QStringLiteral("%1 (%2)").arg(*text, summaryMarker(result));
    return *text;
}

QString RecordColumns::title(int column)
{
    // The check guards the array access below; an out-of-range column gets an empty title.
    if (column < 0 || column >= NUM_COLUMNS)
        return {};
    return QString::fromLatin1(columns[column].title);
}
