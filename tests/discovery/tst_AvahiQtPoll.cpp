// Avahi's poll interface on the Qt event loop, driven directly as Avahi drives it.

#include <sys/time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>

#include "AvahiQtPoll.h"
#include "ServiceDescriptor.h"

namespace {

// Passed as userdata to onWatch, which records its calls here and reads from here whether to free
// the watch. It has to outlive the watch.
struct WatchLog {
    const AvahiPoll* api = nullptr;
    int calls = 0;
    AvahiWatchEvent seen = AvahiWatchEvent(0);
    // What watch_get_events gives during the callback, kept apart from the event passed as
    // argument so the two can be compared.
    AvahiWatchEvent reported = AvahiWatchEvent(0);
    bool freeInCallback = false;
    int fd = -1;
};

// Takes exactly one byte per readable event. A byte left in the pipe would keep it readable and
// trigger further calls, upsetting the counts the tests compare.
void onWatch(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata)
{
    auto* log = static_cast<WatchLog*>(userdata);
    ++log->calls;
    log->seen = event;
    log->reported = log->api->watch_get_events(watch);
    char byte;
    if (event & AVAHI_WATCH_IN) {
        QCOMPARE(::read(fd, &byte, 1), ssize_t(1));
    }
    // Comes last, because the watch may not be used once it has been freed.
    if (log->freeInCallback) {
        log->api->watch_free(watch);
    }
}

struct TimeoutLog {
    const AvahiPoll* api = nullptr;
    int calls = 0;
    qint64 firedAfterMs = -1;
    QElapsedTimer clock;
    bool freeInCallback = false;
};

void onTimeout(AvahiTimeout* timeout, void* userdata)
{
    auto* log = static_cast<TimeoutLog*>(userdata);
    ++log->calls;
    log->firedAfterMs = log->clock.elapsed();
    if (log->freeInCallback) {
        log->api->timeout_free(timeout);
    }
}

// Builds an absolute wall-clock time. Going back 1000 ms from .300000 s gives -700000 us; division
// and remainder round toward zero, so the seconds stay and the microseconds are negative. The
// correction below adds 1000000 and takes one second off, giving .300000 of the second before.
timeval fromNow(int ms)
{
    timeval tv {};
    gettimeofday(&tv, nullptr);
    const long long us = tv.tv_usec + ms * 1000LL;
    tv.tv_sec += us / 1000000;
    tv.tv_usec = us % 1000000;
    if (tv.tv_usec < 0) {
        tv.tv_usec += 1000000;
        tv.tv_sec -= 1;
    }
    return tv;
}

}

class tst_AvahiQtPoll : public QObject {
    Q_OBJECT

private slots:
    void watchReportsReadabilityAndFollowsUpdates()
    {
        AvahiQtPoll poll;
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        WatchLog log;
        log.api = poll.poll();
        AvahiWatch* watch = log.api->watch_new(log.api, fds[0], AVAHI_WATCH_IN, onWatch, &log);
        // Nothing has been written yet, so an idle pipe must not cause a call.
        QTest::qWait(50);
        QCOMPARE(log.calls, 0);

        QCOMPARE(::write(fds[1], "x", 1), ssize_t(1));
        QTRY_COMPARE(log.calls, 1);
        QCOMPARE(log.seen, AVAHI_WATCH_IN);
        QCOMPARE(log.reported, AVAHI_WATCH_IN);

        // Watching nothing: the byte waits.
        log.api->watch_update(watch, AvahiWatchEvent(0));
        QCOMPARE(::write(fds[1], "x", 1), ssize_t(1));
        QTest::qWait(100);
        QCOMPARE(log.calls, 1);
        // No new byte is written here: the one that waited must be reported as soon as reading is
        // watched again.
        log.api->watch_update(watch, AVAHI_WATCH_IN);
        QTRY_COMPARE(log.calls, 2);

        // The byte written next makes the pipe readable again, so an unchanged count shows that
        // the freed watch is silent.
        log.api->watch_free(watch);
        QCOMPARE(::write(fds[1], "x", 1), ssize_t(1));
        QTest::qWait(100);
        QCOMPARE(log.calls, 2);
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void watchReportsWritabilityAndMayBeFreedInItsCallback()
    {
        AvahiQtPoll poll;
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        WatchLog log;
        log.api = poll.poll();
        log.freeInCallback = true;
        // An empty pipe is writable at once and stays so. A watch that survived its own callback
        // would keep firing, which the wait and second count below would reveal.
        log.api->watch_new(log.api, fds[1], AVAHI_WATCH_OUT, onWatch, &log);
        QTRY_COMPARE(log.calls, 1);
        QCOMPARE(log.seen, AVAHI_WATCH_OUT);
        QTest::qWait(100);
        QCOMPARE(log.calls, 1);
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // The lower bound for 150 ms is 140, so firing up to 10 ms early passes. The time in the past
    // has a bound of 0 and must fire without a further wait.
    void timeoutFiresOnceAtItsTime_data()
    {
        QTest::addColumn<int>("inMs");
        QTest::addColumn<int>("atLeastMs");
        QTest::addRow("in the future") << 150 << 140;
        QTest::addRow("already past fires at once") << -1000 << 0;
    }

    void timeoutFiresOnceAtItsTime()
    {
        QFETCH(int, inMs);
        QFETCH(int, atLeastMs);
        AvahiQtPoll poll;
        TimeoutLog log;
        log.api = poll.poll();
        log.clock.start();
        const timeval when = fromNow(inMs);
        AvahiTimeout* timeout = log.api->timeout_new(log.api, &when, onTimeout, &log);
        QTRY_COMPARE(log.calls, 1);
        QVERIFY2(log.firedAfterMs >= atLeastMs, qPrintable(QString::number(log.firedAfterMs)));
        // The upper bound is one second above the lower: under 1140 ms for the first row and under
        // 1000 ms for the second.
        QVERIFY(log.firedAfterMs < atLeastMs + 1000);
        QTest::qWait(200);
        QCOMPARE(log.calls, 1);
        // Firing does not free a timeout; its owner still has to.
        log.api->timeout_free(timeout);
    }

    void timeoutCanBeDisabledRearmedAndFreedInItsCallback()
    {
        AvahiQtPoll poll;
        TimeoutLog log;
        log.api = poll.poll();
        log.clock.start();
        const timeval soon = fromNow(50);
        AvahiTimeout* timeout = log.api->timeout_new(log.api, &soon, onTimeout, &log);
        // A null time disarms the timeout without freeing it, so the 50 ms set above pass with no
        // call.
        log.api->timeout_update(timeout, nullptr);
        QTest::qWait(150);
        QCOMPARE(log.calls, 0);

        // Set before rearming, so the callback frees the timeout and the test must not free it
        // again.
        log.freeInCallback = true;
        const timeval again = fromNow(20);
        log.api->timeout_update(timeout, &again);
        QTRY_COMPARE(log.calls, 1);

        // Made disabled: fires only when armed.
        TimeoutLog idle;
        idle.api = poll.poll();
        // A null time at creation gives a timeout that exists but is not armed.
        AvahiTimeout* unarmed = idle.api->timeout_new(idle.api, nullptr, onTimeout, &idle);
        QTest::qWait(100);
        QCOMPARE(idle.calls, 0);
        idle.api->timeout_free(unarmed);
    }

    void tallyReportsEachServiceOnce()
    {
        ServiceTally tally;
        const ServiceDescriptor lab { QStringLiteral("Lab,5202,10_0_0_7,Ethernet"),
            QStringLiteral("_LumetraServer._tcp"), QStringLiteral("local") };
        // Seen on two interfaces: one appearance, gone with the last report.
        QVERIFY(tally.add(lab, 2, 0));
        // The service is already known, so neither a further interface nor a repeated report
        // counts as a new appearance.
        QVERIFY(!tally.add(lab, 3, 0));
        QVERIFY(!tally.add(lab, 3, 0));
        QVERIFY(!tally.remove(lab, 2, 0));
        QVERIFY(tally.contains(lab));
        // One removal for interface 3 is enough although it was added twice there: repeated
        // reports of the same pair count once.
        QVERIFY(tally.remove(lab, 3, 0));
        QVERIFY(!tally.contains(lab));
        // A removal never seen added changes nothing.
        QVERIFY(!tally.remove(lab, 3, 0));
        // Once fully gone, the service counts as new again, and the stray removal just before has
        // left no debt behind.
        QVERIFY(tally.add(lab, 3, 0));
        // Same name in another domain is another service.
        ServiceDescriptor elsewhere = lab;
        elsewhere.domain = QStringLiteral("example");
        QVERIFY(tally.add(elsewhere, 3, 0));
    }
};

QTEST_GUILESS_MAIN(tst_AvahiQtPoll)
#include "tst_AvahiQtPoll.moc"
