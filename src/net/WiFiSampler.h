#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "PerfResult.h"
#include "WlanInterface.h"

class QObject;
class QThread;
class QTimer;

/// The Wi-Fi samples of a running client test, taken on a thread of its own so that no
/// report waits on netlink. While a test runs the worker samples the chosen interface
/// every half statistics interval and keeps the latest sample with the time it was
/// taken; a report takes that sample without waiting. A stand-in interface that reads
/// instantly (WlanInterface::readsInstantly) is read directly at each report instead.
class WiFiSampler {
public:
    struct TimedSample {
        WlanInterface::LinkSample values;
        std::chrono::steady_clock::time_point takenAt; // when the last reply had been read
        quint64 number = 0; // counts the samples of this sampler, from 1
    };

    WiFiSampler();
    ~WiFiSampler();
    WiFiSampler(const WiFiSampler&) = delete;
    WiFiSampler& operator=(const WiFiSampler&) = delete;

    /// Samples interface from now on (the first sample at once), every half of
    /// statsInterval; the samples of an earlier start are dropped. None: nothing to sample.
    void start(std::shared_ptr<const WlanInterface> interface, std::chrono::milliseconds statsInterval);
    /// Ends the sampling and drops the latest sample.
    void stop();

    /// The latest finished sample of the current start; none before the first.
    std::optional<TimedSample> latestSample() const;

    /// The sample of one report: a result whose interfaceName is "WiFi" gets the latest
    /// sample (or the stand-in's values), others an empty network name and access point
    /// address; the first result of another interface ends the sampling, as such a test
    /// needs none. Without a sample the link fields stay as they are.
    void stamp(PerfResult& result);

    /// Whether the worker is sampling.
    bool isSampling() const;

private:
    void stopWorker();

    struct Worker;
    QThread* thread = nullptr;
    Worker* worker = nullptr;
    std::shared_ptr<const WlanInterface> interface;
    bool sampling = false;

    // Shared with the worker; held only to hand over a finished sample, never across a request.
    mutable std::mutex latestMutex;
    quint64 generation = 0;
    std::optional<TimedSample> latest;
};
