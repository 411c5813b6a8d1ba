#include "WiFiSampler.h"

#include <algorithm>

#include <QObject>
#include <QThread>
#include <QTimer>

#include "WiFiSampling.h"

/// Lives on the sampling thread; its timer and the interface it samples are touched there only.
struct WiFiSampler::Worker : QObject {
    explicit Worker(WiFiSampler& owner)
        : owner(owner)
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { takeSample(); });
    }

    void takeSample()
    {
        if (!interface)
            return;
        TimedSample sample;
        sample.values = interface->sample();
        sample.takenAt = std::chrono::steady_clock::now();
        sample.number = ++count;
        std::lock_guard lock(owner.latestMutex);
        if (owner.generation == generation) // else the test it was taken for has ended
            owner.latest = std::move(sample);
    }

    WiFiSampler& owner;
    QTimer timer { this };
    std::shared_ptr<const WlanInterface> interface;
    quint64 generation = 0;
    quint64 count = 0;
};

WiFiSampler::WiFiSampler()
    : thread(new QThread)
{
    thread->setObjectName(QStringLiteral("WiFiSampler"));
    worker = new Worker(*this);
    worker->moveToThread(thread);
    thread->start();
}

WiFiSampler::~WiFiSampler()
{
    // A sample under way ends within its requests' time-outs; the timer stops on its thread.
    QMetaObject::invokeMethod(
        worker,
        [w = worker] {
            w->timer.stop();
            w->interface.reset();
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
}

void WiFiSampler::start(std::shared_ptr<const WlanInterface> chosen, std::chrono::milliseconds statsInterval)
{
    quint64 current;
    {
        std::lock_guard lock(latestMutex);
        current = ++generation;
        latest.reset();
    }
    interface = std::move(chosen);
    if (!interface || interface->readsInstantly()) {
        stopWorker();
        return;
    }
    // Sampling at half the interval keeps every report's sample within one interval of
    // it, however the tool's intervals fall against this timer.
    const auto period = std::max(statsInterval / 2, std::chrono::milliseconds(1));
    sampling = true;
    QMetaObject::invokeMethod(
        worker,
        [w = worker, target = interface, current, period] {
            w->interface = target;
            w->generation = current;
            w->timer.start(period);
            w->takeSample();
        },
        Qt::QueuedConnection);
}

void WiFiSampler::stopWorker()
{
    if (!sampling)
        return;
    sampling = false;
    QMetaObject::invokeMethod(
        worker,
        [w = worker] {
            w->timer.stop();
            w->interface.reset();
        },
        Qt::QueuedConnection);
}

void WiFiSampler::stop()
{
    {
        std::lock_guard lock(latestMutex);
        ++generation;
        latest.reset();
    }
    stopWorker();
    interface.reset();
}

bool WiFiSampler::isSampling() const { return sampling; }

std::optional<WiFiSampler::TimedSample> WiFiSampler::latestSample() const
{
    std::lock_guard lock(latestMutex);
    return latest;
}

void WiFiSampler::stamp(PerfResult& result)
{
    if (result.interfaceName != QLatin1String("WiFi")) {
        WiFiSampling::sampleResult(result, nullptr);
        stopWorker();
        return;
    }
    if (!interface)
        return;
    if (interface->readsInstantly()) {
        WiFiSampling::sampleResult(result, interface.get());
        return;
    }
    if (const auto sample = latestSample())
        WiFiSampling::populateWiFiInterfaceInfo(result, sample->values);
}
