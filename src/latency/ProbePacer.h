#pragma once

#include <functional>
#include <vector>

#include <QObject>

class QSocketNotifier;

/// The clock that paces LatencyProber's sends: one timerfd per thread and period, whose
/// due times lie on a grid of the period on the monotonic clock. The probers of one rate
/// (a test's server and gateway) share it, so the process wakes once per period for all
/// of them, to the nanosecond rather than the millisecond of a Qt timer.
class ProbePacer : public QObject {
    Q_OBJECT

public:
    using Tick = std::function<void(qint64 dueNs)>;

    /// Calls `tick` with each due time from the next one on, until unsubscribe(owner);
    /// returns that first due time. Due times that passed while the event loop was busy
    /// are skipped: `tick` gets the latest.
    static qint64 subscribe(qint64 periodNs, const QObject* owner, Tick tick);
    static void unsubscribe(qint64 periodNs, const QObject* owner);

    ~ProbePacer() override;
    ProbePacer(const ProbePacer&) = delete;
    ProbePacer& operator=(const ProbePacer&) = delete;

private:
    explicit ProbePacer(qint64 periodNs);

    void fire();

    struct Subscriber {
        const QObject* owner = nullptr;
        Tick tick;
        qint64 firstDueNs = 0;
    };

    qint64 periodNs = 0;
    qint64 nextDueNs = 0;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    bool firing = false;
    std::vector<Subscriber> subscribers;
};
