#pragma once

#include <QString>

/// What a client test measures, as the form or the command line gives it and as the
/// history keeps it: the run is made from these values alone. A stored test knows only
/// what its records tell; what it does not know stays 0 or empty.
struct TestParameters {
    QString address; // the server's address as entered
    qint64 port = 0;
    qint64 testType = 0; // 0 TCP, 1 UDP
    qint64 reverse = 0; // 1: the server sends
    qint64 duration = 0; // seconds
    qint64 statsInterval = 0; // seconds
    qint64 bufferLength = 0; // KB
    qint64 sendBandwidth = 0; // in the test's unit; 0 or less: none
    qint64 bandwidthFormat = 0; // 0 Mbps, 1 Kbps
    qint64 streams = 0; // parallel streams (iperf3 -P), 1..128; 0: not known, as one
    bool bothWays = false; // both directions at once (iperf3 --bidir); reverse is then 0

    bool operator==(const TestParameters&) const = default;
};

/// The most parallel streams a test may have (iperf3's own limit of -P).
inline constexpr qint64 mostStreams = 128;

/// The highest graph ceiling ("graphMaxSpeed", in the test's unit) the graph's axis can
/// label: its labels are whole numbers, and above the int range they would wrap.
inline constexpr qint64 highestGraphMaxSpeed = 1000000000;
