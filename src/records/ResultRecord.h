#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

/// Which way the data of a record went, in a test that runs both ways at once. A test in
/// one direction leaves its records without one: its parameters tell the direction.
enum class RecordDirection : qint8 { none, clientToServer, serverToClient };

/// "client-to-server" or "server-to-client" (the words of the tool's lines and of the
/// exports); empty for none.
QString recordDirectionName(RecordDirection direction);
/// The direction those words name; none for any other text.
RecordDirection recordDirectionFromName(QStringView name);

/// One line of the tool's output (an interval or a summary) with its context.
/// Client runs fill the client fields, server runs the server fields.
struct ResultRecord {
    // Client side
    QString startTime;
    QString endTime; // empty when the line had no end; reads as 0
    float sentBytes = 0;
    float sentBandwidth = 0;
    qint64 bandwidthformat = 0; // 0: Mbps and MB, 1: Kbps and KB
    QString jitter;
    QString lostTotalDataGrams;
    QString interfaceName;
    // iperf3's retransmissions (its sender's "Retr" column) for a TCP line that carries
    // them: the sender's intervals and its summary. None for UDP, a receiver's interval
    // or a line written before the tool reported them.
    std::optional<qint64> retransmits;
    // The test's summary (a "Finished_" line, or the one made from the intervals of a
    // stopped test) rather than one more interval. Its `typeName` says whose figures
    // it holds ("receiver" for the summary iperf3 writes first on the client).
    bool summary = false;
    // In a test both ways at once, the way this record's data went (each interval and
    // each summary comes once per direction); none in a test one way. Client and server.
    RecordDirection direction = RecordDirection::none;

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

using ResultRecordPtr = std::shared_ptr<ResultRecord>;

/// The records of one test, newest first. A deque keeps inserting at the front and
/// reading by row constant-time however long the test runs.
using ResultRecordList = std::deque<ResultRecordPtr>;

/// A summary record for a test that was stopped before the tool printed its own: the
/// bytes of its intervals summed and their mean rate over the time they span. Records
/// longer than one statistics interval (summary lines) are not counted, nor those of
/// another direction than `direction` (a test one way has only records of none). None
/// when the test has no interval of that direction.
ResultRecordPtr summaryOfIntervals(
    const ResultRecordList& results, qint64 statsInterval, RecordDirection direction = RecordDirection::none);

/// The records of one client connection seen by the server, in arrival order. A test in
/// both directions has two records per interval and a final record per direction, each
/// with its direction.
struct ServerTestRecords {
    std::vector<ResultRecordPtr> intervalResults;
    std::vector<ResultRecordPtr> finalResults;
    /// The server listened for its next client while this test had intervals and no final
    /// record: the client's connection closed mid-test (a client killed, say).
    bool endedWithoutSummary = false;
    /// The data connections the client opened (iperf3 -P, both directions together); 0
    /// until the first is seen.
    qint64 connections = 0;
    /// True once a record of the test has a direction: the test runs both ways.
    bool bothWays() const;
};

using ServerTestRecordsPtr = std::shared_ptr<ServerTestRecords>;
