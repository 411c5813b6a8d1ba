/*
 * Shares one kernel timer among a thread's subscribers of the same period and calls them with the
 * due time when it expires. subscribe() finds or creates the pacer in the thread's table, and the
 * socket notifier brings expiries to fire(), which walks the subscriber list. unsubscribe() blanks
 * entries rather than removing them, and takes the pacer out of the table along with its last
 * subscriber.
 */
#include "ProbePacer.h"

#include <algorithm>

#include <sys/timerfd.h>
#include <unistd.h>

#include <QHash>
#include <QSocketNotifier>

#include "ProbeSample.h"

namespace {

// The pacers of this thread by period.
thread_local QHash<qint64, ProbePacer*> pacers;

}

// The first due time is the next multiple of the period strictly after now: with a period of 100,
// both 1200 and 1234 give 1300.
ProbePacer::ProbePacer(qint64 periodNs)
    : periodNs(periodNs)
    , nextDueNs((LatencyClock::nowNs() / periodNs + 1) * periodNs)
    , fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    itimerspec schedule {};
    schedule.it_interval.tv_sec = periodNs / 1000000000;
    schedule.it_interval.tv_nsec = periodNs % 1000000000;
    schedule.it_value.tv_sec = nextDueNs / 1000000000;
    schedule.it_value.tv_nsec = nextDueNs % 1000000000;
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &schedule, nullptr);
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ProbePacer::fire);
}

ProbePacer::~ProbePacer()
{
    if (fd >= 0)
        ::close(fd);
}

qint64 ProbePacer::subscribe(qint64 periodNs, const QObject* owner, Tick tick)
{
    ProbePacer*& pacer = pacers[periodNs];
    if (!pacer)
        pacer = new ProbePacer(periodNs);
    pacer->subscribers.push_back({ owner, std::move(tick), pacer->nextDueNs });
    return pacer->nextDueNs;
}

void ProbePacer::unsubscribe(qint64 periodNs, const QObject* owner)
{
    const auto found = pacers.find(periodNs);
    if (found == pacers.end())
        return;
    ProbePacer* pacer = *found;
    // Emptied in place: this may run inside fire()'s loop.
    for (Subscriber& subscriber : pacer->subscribers) {
        if (subscriber.owner == owner)
            subscriber.owner = nullptr;
    }
    if (std::none_of(pacer->subscribers.begin(), pacer->subscribers.end(),
            [](const Subscriber& subscriber) { return subscriber.owner; })) {
        pacers.erase(found);
        // Inside its own notifier's signal it goes once the signal has returned.
        if (pacer->firing) {
            pacer->notifier->setEnabled(false);
            pacer->deleteLater();
        } else {
            delete pacer;
        }
    }
}

void ProbePacer::fire()
{
    quint64 expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
        return;
    // Three expirations with nextDueNs 300 and a period of 100 give 500 as the latest due time and
    // 600 as the next. nextDueNs moves before the loop, so a subscriber added by a tick starts at
    // 600, not in this pass.
    const qint64 dueNs = nextDueNs + qint64(expirations - 1) * periodNs;
    nextDueNs = dueNs + periodNs;
    // By index: a tick may subscribe another prober, which appends.
    firing = true;
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
        if (subscribers[i].owner && subscribers[i].firstDueNs <= dueNs) {
            // Copied, because a subscription made inside the call can reallocate the vector that
            // holds the original.
            const Tick tick = subscribers[i].tick;
            tick(dueNs);
        }
    }
    firing = false;
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                          [](const Subscriber& subscriber) { return !subscriber.owner; }),
        subscribers.end());
}
