#include "AvahiQtPoll.h"

#include <chrono>

#include <sys/time.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

// The structs Avahi knows only by name.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    // The events being delivered; Avahi may ask for them from within its callback.
    AvahiWatchEvent currentEvents = AvahiWatchEvent(0);
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
};

namespace {

// The watch or timeout whose callback is running. Avahi may free it from within that
// callback; its notifier or timer is then still on the stack and must be deleted later.
const AvahiWatch* deliveringWatch = nullptr;
const AvahiTimeout* firingTimeout = nullptr;

void retire(const AvahiWatch* owner, QSocketNotifier* notifier)
{
    notifier->setEnabled(false);
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    if (owner == deliveringWatch) {
        notifier->deleteLater();
    } else {
        delete notifier;
    }
}

void deliver(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->currentEvents = event;
    const AvahiWatch* outer = deliveringWatch;
    deliveringWatch = watch;
    // The callback may free the watch: touch nothing of it afterwards.
    watch->callback(watch, watch->fd, event, watch->userdata);
    deliveringWatch = outer;
}

QSocketNotifier* makeNotifier(AvahiWatch* watch, QSocketNotifier::Type type, AvahiWatchEvent event)
{
    auto* notifier = new QSocketNotifier(watch->fd, type);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [watch, event] { deliver(watch, event); });
    return notifier;
}

void setEvents(AvahiWatch* watch, AvahiWatchEvent events)
{
    const bool wantsRead = events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR);
    const bool wantsWrite = events & AVAHI_WATCH_OUT;
    if (wantsRead && !watch->readNotifier) {
        // Qt reports hang-up and error conditions as readability.
        watch->readNotifier = makeNotifier(watch, QSocketNotifier::Read, AVAHI_WATCH_IN);
    } else if (!wantsRead && watch->readNotifier) {
        retire(watch, watch->readNotifier);
        watch->readNotifier = nullptr;
    }
    if (wantsWrite && !watch->writeNotifier) {
        watch->writeNotifier = makeNotifier(watch, QSocketNotifier::Write, AVAHI_WATCH_OUT);
    } else if (!wantsWrite && watch->writeNotifier) {
        retire(watch, watch->writeNotifier);
        watch->writeNotifier = nullptr;
    }
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata)
{
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    setEvents(watch, event);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) { setEvents(watch, event); }

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->currentEvents; }

void watchFree(AvahiWatch* watch)
{
    setEvents(watch, AvahiWatchEvent(0));
    if (deliveringWatch == watch) {
        deliveringWatch = nullptr;
    }
    delete watch;
}

// Avahi gives absolute wall-clock times (gettimeofday); a time already past fires at
// the next turn of the event loop.
void arm(AvahiTimeout* timeout, const struct timeval* tv)
{
    if (!tv) {
        timeout->timer->stop();
        return;
    }
    struct timeval now { };
    gettimeofday(&now, nullptr);
    const long long deltaUs = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000000LL
        + (static_cast<long long>(tv->tv_usec) - now.tv_usec);
    const long long deltaMs = deltaUs <= 0 ? 0 : (deltaUs + 999) / 1000;
    timeout->timer->start(std::chrono::milliseconds(deltaMs));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    timeout->timer->setSingleShot(true);
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer, [timeout] {
        const AvahiTimeout* outer = firingTimeout;
        firingTimeout = timeout;
        // The callback may free the timeout: touch nothing of it afterwards.
        timeout->callback(timeout, timeout->userdata);
        firingTimeout = outer;
    });
    arm(timeout, tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) { arm(timeout, tv); }

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->timer->stop();
    QObject::disconnect(timeout->timer, nullptr, nullptr, nullptr);
    if (firingTimeout == timeout) {
        firingTimeout = nullptr;
        timeout->timer->deleteLater();
    } else {
        delete timeout->timer;
    }
    delete timeout;
}

}

AvahiQtPoll::AvahiQtPoll()
{
    api.userdata = this;
    api.watch_new = watchNew;
    api.watch_update = watchUpdate;
    api.watch_get_events = watchGetEvents;
    api.watch_free = watchFree;
    api.timeout_new = timeoutNew;
    api.timeout_update = timeoutUpdate;
    api.timeout_free = timeoutFree;
}
