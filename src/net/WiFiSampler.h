#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ResultRecord.h"
#include "WlanInterface.h"

class QObject;
class QThread;
class QTimer;

/// The Wi-Fi samples of a running client test, taken on a thread of its own so that no
/// report waits on netlink. While a test runs the worker samples the chosen interface
/// every half statistics interval and keeps the latest sample with the time it was
/// taken; a report takes that sample without waiting. A stand-in interface that reads
/// instantly (WlanInterface::readsInstantly) is read directly at each report instead.
/// The interface itself may be chosen on the worker too (startChoosing), since finding
/// and binding a kernel interface takes nl80211 requests of its own.
class WiFiSampler {
public:
    /// Picks the interface of a test from the one chosen before (which it may keep);
    /// runs on the worker, so it may wait on netlink.
    using Chooser = std::function<std::shared_ptr<const WlanInterface>(std::shared_ptr<const WlanInterface>)>;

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
    /// The same for the interface that chooser picks on the worker; until it has picked,
    /// reports get no sample. The choice stays until the next start (also after stop()).
    void startChoosing(Chooser chooser, std::chrono::milliseconds statsInterval);
    /// Ends the sampling and drops the latest sample.
    void stop();

    /// The latest finished sample of the current start; none before the first.
    std::optional<TimedSample> latestSample() const;

    /// The sample of one report: a result whose interfaceName is "WiFi" gets the latest
    /// sample (or the stand-in's values), others an empty network name and access point
    /// address; the first result of another interface ends the sampling, as such a test
    /// needs none. Without a sample the link fields stay as they are.
    void stamp(ResultRecord& result);

    /// Whether the worker is sampling (or choosing the interface it will sample).
    bool isSampling() const;

    /// The interface of the latest start: the one given, or the chooser's once it has
    /// picked (until then the one chosen before).
    std::shared_ptr<const WlanInterface> currentInterface() const;

    /// The link fields of result from the latest sample, or from a stand-in that reads
    /// instantly; never waits on netlink. Without either the record stays unchanged.
    void populate(ResultRecord& result) const;

private:
    void stopWorker();

    struct Worker;
    QThread* thread = nullptr;
    Worker* worker = nullptr;

    // Shared with the worker; held only to hand over a choice or a finished sample,
    // never across a request.
    mutable std::mutex latestMutex;
    quint64 generation = 0; // of the samples: a start, a stop and the end of sampling count
    quint64 starts = 0; // a chooser's pick counts only for its own start
    std::optional<TimedSample> latest;
    bool running = false; // between a start and stop()
    bool sampling = false;
    std::shared_ptr<const WlanInterface> interface; // the interface of the current start
    bool chosen = false; // interface is this start's (else a chooser has not picked yet)
};
