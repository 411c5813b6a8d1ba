/*
 * Samples a test's Wi-Fi link on a dedicated thread and keeps the newest sample for reports to
 * pick up. start, startChoosing and stop change the shared state under latestMutex, then post the
 * matching work to the Worker, whose event loop runs it in the order posted. generation ties a
 * sample to the start it was taken for: every start and stop raises it, so a sample that finishes
 * late no longer matches and is dropped. starts tells separately whether a chooser's pick still
 * belongs to the newest start.
 */
#include "WiFiSampler.h"

#include <algorithm>
#include <utility>

#include <QObject>
#include <QThread>
#include <QTimer>

#include "WiFiSampling.h"

namespace {
// Sampling at half the interval keeps every report's sample within one interval of it,
// however the tool's intervals fall against this timer.
std::chrono::milliseconds samplingPeriod(std::chrono::milliseconds statsInterval)
{
    // Halving 1 ms in whole milliseconds gives 0, and a QTimer with interval 0 fires whenever its
    // event loop is idle; hence the minimum of 1 ms.
    return std::max(statsInterval / 2, std::chrono::milliseconds(1));
}
}

/// Lives on the sampling thread; its timer and the interface it samples are touched there only.
struct WiFiSampler::Worker : QObject {
    explicit Worker(WiFiSampler& owner)
        : owner(owner)
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { takeSample(); });
    }

    void begin(std::shared_ptr<const WlanInterface> target, quint64 current, std::chrono::milliseconds period)
    {
        interface = std::move(target);
        generation = current;
        // Starting a running timer restarts it with the new period, so a new test needs no end()
        // first.
        timer.start(period);
        // The first timeout is a full period away; until then a report would find no sample.
        takeSample();
    }

    void end()
    {
        timer.stop();
        interface.reset();
    }

    void takeSample()
    {
        if (!interface)
            return;
        TimedSample sample;
        sample.values = interface->sample();
        sample.takenAt = std::chrono::steady_clock::now();
        // Counts dropped samples too and goes on across starts, so the numbers seen in latest can
        // have gaps.
        sample.number = ++count;
        // Locked only once the sample is complete, so a report never waits for the interface.
        std::lock_guard lock(owner.latestMutex);
        if (owner.generation == generation) // else the test it was taken for has ended
            owner.latest = std::move(sample);
    }

    WiFiSampler& owner;
    // Being the worker's child, the timer moves with it in moveToThread; a QTimer must be started
    // and stopped on the thread it belongs to.
    QTimer timer { this };
    std::shared_ptr<const WlanInterface> interface;
    // The owner's generation at the time of begin(), compared with its current one before a sample
    // is stored.
    quint64 generation = 0;
    quint64 count = 0;
};

WiFiSampler::WiFiSampler()
    : thread(new QThread)
{
    thread->setObjectName(QStringLiteral("WiFiSampler"));
    // Has no parent, because moveToThread refuses an object that has one; the destructor deletes
    // it.
    worker = new Worker(*this);
    worker->moveToThread(thread);
    thread->start();
}

WiFiSampler::~WiFiSampler()
{
    // A sample or a choice under way ends within its requests' time-outs; the timer
    // stops on its thread.
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->end(); }, Qt::BlockingQueuedConnection);
    // The blocking call ran after everything posted earlier, so no queued choice that captured
    // this is left. Waiting for the thread to finish lets the worker be deleted from here.
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
}

void WiFiSampler::start(std::shared_ptr<const WlanInterface> chosenInterface, std::chrono::milliseconds statsInterval)
{
    // False for no interface and for one that reads instantly: neither needs the worker.
    const bool kernelBound = chosenInterface && !chosenInterface->readsInstantly();
    quint64 current;
    bool wasSampling;
    {
        std::lock_guard lock(latestMutex);
        current = ++generation;
        ++starts;
        latest.reset();
        interface = chosenInterface;
        chosen = true;
        running = true;
        wasSampling = std::exchange(sampling, kernelBound);
    }
    if (!kernelBound) {
        // The raised generation already keeps old samples out; this stops the timer an earlier
        // start left running.
        if (wasSampling)
            QMetaObject::invokeMethod(
                worker, [w = worker] { w->end(); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        worker,
        [w = worker, target = std::move(chosenInterface), current, period = samplingPeriod(statsInterval)] {
            w->begin(target, current, period);
        },
        Qt::QueuedConnection);
}

void WiFiSampler::startChoosing(Chooser chooser, std::chrono::milliseconds statsInterval)
{
    quint64 current;
    quint64 start;
    {
        std::lock_guard lock(latestMutex);
        current = ++generation;
        start = ++starts;
        latest.reset();
        // interface still holds the earlier choice, which the chooser is given; chosen keeps
        // populate from reporting it for this test.
        chosen = false;
        running = true;
        sampling = true;
    }
    // The worker handles its calls in order: a stop posted after this runs after it.
    QMetaObject::invokeMethod(
        worker,
        [this, w = worker, chooser = std::move(chooser), current, start, period = samplingPeriod(statsInterval)] {
            std::shared_ptr<const WlanInterface> previous;
            {
                std::lock_guard lock(latestMutex);
                previous = interface;
            }
            // Runs without the lock, since a chooser may wait and reports must still get through.
            std::shared_ptr<const WlanInterface> picked = chooser(std::move(previous));
            bool sample = false;
            {
                std::lock_guard lock(latestMutex);
                if (starts != start)
                    return; // a later start has its own choice
                interface = picked;
                chosen = true;
                // A stop() during the choice raises generation but not starts. Begun at generation
                // 5 and stopped at 6, the pick is kept for the next choice, yet no sampling
                // begins.
                if (generation == current) {
                    sample = picked && !picked->readsInstantly();
                    sampling = sample;
                }
            }
            if (sample)
                w->begin(std::move(picked), current, period);
        },
        Qt::QueuedConnection);
}

void WiFiSampler::stopWorker()
{
    {
        std::lock_guard lock(latestMutex);
        // Makes repeated calls cheap: stamp gets here for each result of another interface, but
        // only the first posts an end.
        if (!sampling)
            return;
        sampling = false;
        // A choice still under way must not start sampling after this.
        ++generation;
    }
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->end(); }, Qt::QueuedConnection);
}

void WiFiSampler::stop()
{
    {
        std::lock_guard lock(latestMutex);
        // stopWorker may raise it once more; that does no harm, since generations are only
        // compared for equality.
        ++generation;
        latest.reset();
        running = false;
    }
    // Called after the lock is released, because stopWorker takes the same mutex, which is not
    // recursive.
    stopWorker();
}

bool WiFiSampler::isSampling() const
{
    std::lock_guard lock(latestMutex);
    return sampling;
}

std::shared_ptr<const WlanInterface> WiFiSampler::currentInterface() const
{
    std::lock_guard lock(latestMutex);
    return interface;
}

std::optional<WiFiSampler::TimedSample> WiFiSampler::latestSample() const
{
    std::lock_guard lock(latestMutex);
    return latest;
}

void WiFiSampler::populate(ResultRecord& result) const
{
    std::shared_ptr<const WlanInterface> current;
    std::optional<TimedSample> sample;
    {
        std::lock_guard lock(latestMutex);
        if (!chosen)
            return;
        // Copied under the lock and used outside it; the shared pointer keeps the interface alive
        // even if a new start replaces it meanwhile.
        current = interface;
        sample = latest;
    }
    if (!current)
        return;
    if (current->readsInstantly())
        WiFiSampling::populateWiFiInterfaceInfo(result, current.get());
    else if (sample)
        WiFiSampling::populateWiFiInterfaceInfo(result, sample->values);
}

void WiFiSampler::stamp(ResultRecord& result)
{
    if (result.interfaceName != QLatin1String("WiFi")) {
        // With no interface this only blanks the network name and access point address, as the
        // result is not a "WiFi" one.
        WiFiSampling::sampleResult(result, nullptr);
        stopWorker();
        return;
    }
    {
        std::lock_guard lock(latestMutex);
        // A report that arrives after stop() keeps its link fields as they are. populate itself
        // makes no such check.
        if (!running)
            return;
    }
    populate(result);
}
