#pragma once

#include <optional>

#include <QString>
#include <QVariant>

#include "ResultRecord.h"

/// The columns of a client test's results and the texts of a record in each: what the
/// results table shows, and what a run without a window prints.
struct RecordColumns {
    enum Columns {
        timeInterval,
        dataTransfer,
        srBandwidth,
        retransmits,
        ssid,
        bssid,
        interface,
        rssi,
        noise,
        txRate,
        signalToNoise,
        security,
        phyMode,
        jitter,
        dataloss,
        efficiency,
        direction, // the way a row's data went, in a test both ways
        NUM_COLUMNS
    };

    static QString columnIdentifier(int column);
    /// The column with that identifier, or -1.
    static int columnForIdentifier(const QString& identifier);
    /// The column's title ("Interval", "Transfer", ...); empty outside the table.
    static QString title(int column);
    /// The text of one cell; none for a column outside the table.
    static std::optional<QString> cellText(const ResultRecord& result, int column);
    /// What the table shows in a cell: the cell's text, and on the summary row the
    /// marker after its time ("0.00-10.00 sec (Receiver)").
    static QVariant displayText(const ResultRecord& result, int column);
    /// What the summary row's marker says: whose figures the summary holds.
    static QString summaryMarker(const ResultRecord& result);
    /// True when later, the interval after earlier, was measured with another access
    /// point (a roam): both were sampled on a Wi-Fi link and their BSSIDs differ.
    static bool roamedBetween(const ResultRecord& earlier, const ResultRecord& later)
    {
        const auto known = [](const ResultRecord& result) {
            return result.interfaceName == QLatin1String("WiFi") && result.bssidField && !result.bssidField->isEmpty();
        };
        return known(earlier) && known(later) && *earlier.bssidField != *later.bssidField;
    }
    /// "Roamed to <bssid> (channel N)" for the first interval after a roam; the channel
    /// is left out when it is not known.
    static QString roamText(const ResultRecord& later);
    /// True for the columns whose default visibility follows the protocol: Retr for TCP,
    /// Jitter and Lost/Total Datagrams for UDP.
    static bool followsProtocol(int column);
    /// Whether such a column is shown by default for a test of that type (0 TCP, 1 UDP).
    static bool shownByDefaultFor(int column, qint64 testType);
    /// The words of a record's direction in the table: "Client To Server", "Server To
    /// Client", or empty for a record of a test one way.
    static QString directionText(RecordDirection direction);
    /// True for the columns of the Wi-Fi link (network, access point, signal, rates):
    /// a test over another interface has nothing to show in them.
    static bool isLinkColumn(int column);
    /// Whether the record shows anything in the link columns: false for a record of a
    /// test over another interface ("-") or a wired one (blank).
    static bool carriesLinkValues(const ResultRecord& result);
};
