#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "ProbeSample.h"

/// The figures of a span of probes: those sent in it whose outcome is known.
struct LatencyFigures {
    int probes = 0;
    int lost = 0;
    std::optional<double> medianMs;
    std::optional<double> p95Ms;

    /// Lost probes as a percentage of the probes; absent without probes.
    std::optional<double> lossPercent() const;
};

namespace LatencyStatistics {
/// The value below which the fraction (0 to 1) of the values lies, interpolated linearly
/// between the two nearest ranks (the median of an even count is the mean of the middle
/// two); absent for no values.
std::optional<double> percentile(std::vector<double> values, double fraction);
LatencyFigures figuresOf(const std::vector<ProbeSample>& samples);
}

enum class LatencyTarget { Server, Gateway };

/// Where the delay that the load added lies.
enum class DelayLocation {
    Unknown, ///< the server's or the gateway's added latency is not known
    None, ///< the load added less than LatencyWindow::negligibleAddedMs to the server's median
    AtGateway, ///< the gateway's added median is more than half the server's: the local link
    BeyondGateway, ///< the rest of the path adds most of it
};

QString delayLocationText(DelayLocation location);

struct TargetLatencySummary {
    LatencyFigures idle;
    LatencyFigures loaded;
    /// Loaded minus idle.
    std::optional<double> addedMedianMs;
    std::optional<double> addedP95Ms;
};

struct LatencySummary {
    TargetLatencySummary server;
    TargetLatencySummary gateway;
    /// Round trips per minute under load: 60000 / the server's loaded median in ms.
    std::optional<double> responsivenessRpm;
    DelayLocation location = DelayLocation::Unknown;
};

/// The probes of one test, to the server and to the gateway: the figures of each
/// interval, of the idle baseline (the probes sent before the load started) and of the
/// load (those sent from its start to its end), and the test's summary. Intervals and
/// phases hold the probes by the time they were sent; a probe counts once its outcome is
/// known, so an interval's figures are final one prober timeout after its end.
class LatencyWindow {
public:
    static constexpr double negligibleAddedMs = 5.0;

    void add(LatencyTarget target, const ProbeSample& sample);
    void setLoadStart(qint64 ns) { loadStartNs = ns; }
    void setLoadEnd(qint64 ns) { loadEndNs = ns; }

    /// The probes sent in [fromNs, toNs).
    LatencyFigures interval(LatencyTarget target, qint64 fromNs, qint64 toNs) const;
    LatencyFigures idle(LatencyTarget target) const;
    LatencyFigures loaded(LatencyTarget target) const;
    LatencySummary summary() const;

    /// The rule of the summary's location, from each target's added median.
    static DelayLocation locate(std::optional<double> serverAddedMs, std::optional<double> gatewayAddedMs);

private:
    const std::vector<ProbeSample>& samplesOf(LatencyTarget target) const;
    TargetLatencySummary summaryOf(LatencyTarget target) const;

    // Each sorted by the time the probe was sent.
    std::vector<ProbeSample> server;
    std::vector<ProbeSample> gateway;
    std::optional<qint64> loadStartNs;
    std::optional<qint64> loadEndNs;
};
