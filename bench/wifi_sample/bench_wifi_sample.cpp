// Wi-Fi sampling over a replayed nl80211 conversation (a peer thread answering as the
// kernel does, over a socket pair):
//  1. one full sample of an associated interface (the interface, scan results, station
//     and survey replies, decoded): median and p99 over many samples, after the first
//     sample of the association (which also reads the wiphy's bands);
//  2. the main thread's blocked time per interval report while the worker samples
//     without pause (every millisecond): p99 of the time each report's stamp takes.
// Goal: blocked p99 under 1 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "ReplayedNl80211Kernel.h"
#include "WiFiSampler.h"
#include "WlanInterface.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int samples = 5000;
constexpr int reports = 5000;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(std::lround(p * double(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::shared_ptr<WlanInterface> replayed(ReplayedNl80211Kernel& kernel)
{
    return WlanInterface::interfaceOverDescriptorForTesting(
        QStringLiteral("wlan0"), ReplayedNl80211Kernel::ifindex, kernel.takeClientDescriptor(), 500);
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    ReplayedNl80211Kernel sampleKernel;
    const auto wifi = replayed(sampleKernel);
    if (!wifi) {
        std::fprintf(stderr, "bench_wifi_sample: the replayed interface did not open\n");
        return 1;
    }
    const auto first = wifi->sample(); // the association's first: reads the wiphy's bands too
    if (!first.bssid || first.rssi == 0) {
        std::fprintf(stderr, "bench_wifi_sample: the replayed sample is empty\n");
        return 1;
    }
    std::vector<double> sampleCosts;
    sampleCosts.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        const auto from = Clock::now();
        const WlanInterface::LinkSample values = wifi->sample();
        sampleCosts.push_back(microseconds(Clock::now() - from));
        if (!values.bssid)
            return 1;
    }

    ReplayedNl80211Kernel workerKernel;
    const auto sampled = replayed(workerKernel);
    if (!sampled)
        return 1;
    WiFiSampler sampler;
    sampler.start(sampled, std::chrono::milliseconds(2)); // a sample every millisecond
    std::vector<double> blocked;
    blocked.reserve(reports);
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!sampler.latestSample())
            return; // the first sample is not in yet
        ResultRecord result;
        result.interfaceName = QStringLiteral("WiFi");
        const auto from = Clock::now();
        sampler.stamp(result);
        blocked.push_back(microseconds(Clock::now() - from));
        if (blocked.size() >= std::size_t(reports))
            loop.quit();
    });
    timer.start(1);
    loop.exec();
    sampler.stop();
    const int workerSamples = workerKernel.requests(NL80211_CMD_GET_SURVEY);

    std::printf("one sample: %d samples, p50 %.1f us, p99 %.1f us, max %.1f us\n", samples,
        percentile(sampleCosts, 0.5), percentile(sampleCosts, 0.99), percentile(sampleCosts, 1.0));
    std::printf("reports while sampling: %d reports, %d samples taken meanwhile, blocked p50 %.2f us, p99 %.2f us, "
                "max %.2f us\n",
        reports, workerSamples, percentile(blocked, 0.5), percentile(blocked, 0.99), percentile(blocked, 1.0));
    std::printf("bench_wifi_sample: sample p50 %.1f us, p99 %.1f us, main thread blocked p99 %.2f us\n",
        percentile(sampleCosts, 0.5), percentile(sampleCosts, 0.99), percentile(blocked, 0.99));
    return 0;
}
