/*
 * Keeps the probe samples of two targets ordered by send time and turns time ranges of them into
 * loss and percentile figures. Insertion keeps the order, which lets interval() find its bounds by
 * binary search. The idle and loaded phases are intervals cut at the load marks, and summary()
 * compares them to get the added delay and its location. Figures are recomputed from the stored
 * samples at each call, so a late sample shows up in the next one.
 */
#include "LatencyWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::optional<double> LatencyFigures::lossPercent() const
{
    if (probes == 0)
        return std::nullopt;
    return 100.0 * lost / probes;
}

std::optional<double> LatencyStatistics::percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    // For 10, 20, 30, 40 and a fraction of 0.95 the rank is 2.85, so the result is 30 + 0.85 * 10
    // = 38.5.
    const double rank = std::clamp(fraction, 0.0, 1.0) * double(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // At fraction 1, or with a single value, the rank is already the last index; the cap keeps the
    // upper neighbour inside the vector.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - double(below)) * (values[above] - values[below]);
}

LatencyFigures LatencyStatistics::figuresOf(const std::vector<ProbeSample>& samples)
{
    LatencyFigures figures;
    std::vector<double> roundTrips;
    roundTrips.reserve(samples.size());
    for (const ProbeSample& sample : samples) {
        ++figures.probes;
        // A lost probe adds to the loss only, so the percentiles describe answered probes; if all
        // are lost, they stay absent.
        if (sample.roundTripMs)
            roundTrips.push_back(*sample.roundTripMs);
        else
            ++figures.lost;
    }
    figures.medianMs = percentile(roundTrips, 0.5);
    figures.p95Ms = percentile(roundTrips, 0.95);
    return figures;
}

QString delayLocationText(DelayLocation location)
{
    switch (location) {
    case DelayLocation::AtGateway:
        return QStringLiteral("at the gateway (the local link)");
    case DelayLocation::BeyondGateway:
        return QStringLiteral("beyond the gateway");
    case DelayLocation::None:
        return QStringLiteral("none: the load added little delay");
    case DelayLocation::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

void LatencyWindow::add(LatencyTarget target, const ProbeSample& sample)
{
    std::vector<ProbeSample>& samples = target == LatencyTarget::Server ? server : gateway;
    // Replies come nearly in order; a lost probe's outcome comes a timeout later.
    const auto at = std::upper_bound(samples.begin(), samples.end(), sample.sentNs,
        [](qint64 sentNs, const ProbeSample& other) { return sentNs < other.sentNs; });
    // Equal send times keep their order of arrival. The vector must stay sorted, as interval()
    // relies on it.
    samples.insert(at, sample);
}

const std::vector<ProbeSample>& LatencyWindow::samplesOf(LatencyTarget target) const
{
    return target == LatencyTarget::Server ? server : gateway;
}

LatencyFigures LatencyWindow::interval(LatencyTarget target, qint64 fromNs, qint64 toNs) const
{
    const std::vector<ProbeSample>& samples = samplesOf(target);
    const auto bySent = [](const ProbeSample& sample, qint64 ns) { return sample.sentNs < ns; };
    const auto first = std::lower_bound(samples.begin(), samples.end(), fromNs, bySent);
    // Searching from first gives an empty range, not a reversed one, when toNs lies before fromNs.
    // A probe sent exactly at toNs falls in the next interval.
    const auto last = std::lower_bound(first, samples.end(), toNs, bySent);
    return LatencyStatistics::figuresOf(std::vector<ProbeSample>(first, last));
}

LatencyFigures LatencyWindow::idle(LatencyTarget target) const
{
    if (!loadStartNs)
        return {};
    return interval(target, std::numeric_limits<qint64>::min(), *loadStartNs);
}

LatencyFigures LatencyWindow::loaded(LatencyTarget target) const
{
    if (!loadStartNs)
        return {};
    // While the load still runs there is no end mark, so everything sent since its start counts.
    return interval(target, *loadStartNs, loadEndNs.value_or(std::numeric_limits<qint64>::max()));
}

TargetLatencySummary LatencyWindow::summaryOf(LatencyTarget target) const
{
    TargetLatencySummary summary;
    summary.idle = idle(target);
    summary.loaded = loaded(target);
    // Needs an answered probe in both phases; the difference is negative when the load phase was
    // faster.
    if (summary.idle.medianMs && summary.loaded.medianMs)
        summary.addedMedianMs = *summary.loaded.medianMs - *summary.idle.medianMs;
    if (summary.idle.p95Ms && summary.loaded.p95Ms)
        summary.addedP95Ms = *summary.loaded.p95Ms - *summary.idle.p95Ms;
    return summary;
}

LatencySummary LatencyWindow::summary() const
{
    LatencySummary summary;
    summary.server = summaryOf(LatencyTarget::Server);
    summary.gateway = summaryOf(LatencyTarget::Gateway);
    if (summary.server.loaded.medianMs && *summary.server.loaded.medianMs > 0)
        summary.responsivenessRpm = 60000.0 / *summary.server.loaded.medianMs;
    summary.location = locate(summary.server.addedMedianMs, summary.gateway.addedMedianMs);
    return summary;
}

DelayLocation LatencyWindow::locate(std::optional<double> serverAddedMs, std::optional<double> gatewayAddedMs)
{
    if (!serverAddedMs)
        return DelayLocation::Unknown;
    // Tested before the gateway's figure, so a small or negative addition gives None even without
    // one.
    if (*serverAddedMs < negligibleAddedMs)
        return DelayLocation::None;
    if (!gatewayAddedMs)
        return DelayLocation::Unknown;
    // With 40 ms added at the server, 25 ms at the gateway gives AtGateway, while exactly 20 ms
    // gives BeyondGateway.
    return *gatewayAddedMs > *serverAddedMs / 2 ? DelayLocation::AtGateway : DelayLocation::BeyondGateway;
}
