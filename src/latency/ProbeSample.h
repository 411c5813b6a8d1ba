#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

/// How a prober measures its round trips, in the order they are tried.
enum class ProbeKind {
    None, ///< no kind could be had: nothing is measured
    IcmpDatagram, ///< ICMP echo over an unprivileged ICMP datagram socket (ping_group_range)
    IcmpRaw, ///< ICMP echo over a raw socket (CAP_NET_RAW)
    UdpEcho, ///< a datagram of our own echo format that a Lumetra server answers
};

/// The words for a kind, as a sentence about the figures may use them.
QString probeKindText(ProbeKind kind);

/// One probe's outcome. Times are CLOCK_MONOTONIC nanoseconds (LatencyClock).
struct ProbeSample {
    quint16 sequence = 0;
    /// When the probe was due to leave.
    qint64 scheduledNs = 0;
    /// When it left (just before the send call).
    qint64 sentNs = 0;
    /// The round trip; absent for a probe that got no reply within the timeout.
    std::optional<double> roundTripMs;

    bool lost() const { return !roundTripMs.has_value(); }
};

namespace LatencyClock {
/// CLOCK_MONOTONIC in nanoseconds: the clock of every time in this library.
qint64 nowNs();
}
