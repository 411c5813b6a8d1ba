#pragma once

#include <avahi-common/watch.h>

/// Avahi's main-loop abstraction on the Qt event loop: file-descriptor watches become
/// QSocketNotifiers and timeouts single-shot QTimers, so every Avahi callback runs on
/// the thread that owns this object (the main thread). Debian ships no avahi-qt for
/// Qt 6, hence our own.
///
/// Every watch and timeout must be freed before this object goes away; Avahi does that
/// when the client that uses this poll is freed.
class AvahiQtPoll {
public:
    AvahiQtPoll();
    ~AvahiQtPoll() = default;
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* poll() const { return &api; }

private:
    AvahiPoll api {};
};
