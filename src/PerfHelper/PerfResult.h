#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

/// One line of the tool's output (an interval or a summary) with its context.
/// Client runs fill the client fields, server runs the server fields.
struct PerfResult {
    // Client side
    QString startTime;
    QString endTime; // empty when the line had no end; reads as 0
    float sentBytes = 0;
    float sentBandwidth = 0;
    qint64 bandwidthformat = 0; // 0: Mbps and MB, 1: Kbps and KB
    QString jitter;
    QString lostTotalDataGrams;
    QString interfaceName;

    // Wi-Fi sample: none when never sampled, "" when the test did not run over Wi-Fi
    std::optional<QString> ssidField;
    std::optional<QByteArray> ssidDataField; // the network name's own bytes (any values), for export
    std::optional<QString> bssidField;
    // Link values (dBm, Mbit/s, codes) fit 32 bits; a long test keeps one record per
    // interval, so the record stays small.
    std::optional<qint32> rssiField;
    std::optional<qint32> noiseField;
    std::optional<qint32> securityModeField;
    std::optional<qint32> phyModeField;
    std::optional<qint32> txRateField;
    std::optional<qint32> channelField; // the access point's channel number

    // Server side
    QString ip;
    QString intervals;
    float receivedBytes = 0;
    float receivedBandwidth = 0;
    QString typeName;
    QString currentDate;
};

using PerfResultPtr = std::shared_ptr<PerfResult>;

/// The records of one client connection seen by the server, in arrival order.
struct iPerfServerResults {
    std::vector<PerfResultPtr> intervalResults;
    std::vector<PerfResultPtr> finalResults;
};

using iPerfServerResultsPtr = std::shared_ptr<iPerfServerResults>;
