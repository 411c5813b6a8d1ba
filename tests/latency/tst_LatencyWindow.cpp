/*
 * Checks the latency statistics on made-up samples, with no network and no real clock, so the
 * expected figures can be worked out by hand. The tests build up from percentiles, through the
 * figures of one time interval, to the summary that splits probes into idle and loaded, and end
 * with the rule that places the delay. Send times are plain nanosecond counts from an arbitrary
 * zero, and a sample without a round trip stands for a lost probe.
 */
#include <cmath>

#include <QtTest>

#include "LatencyWindow.h"

namespace {

constexpr qint64 second = 1000000000;

// The scheduled time equals the send time, so these probes were sent without delay.
ProbeSample sampleAt(qint64 sentNs, std::optional<double> roundTripMs)
{
    ProbeSample sample;
    sample.sentNs = sentNs;
    sample.scheduledNs = sentNs;
    sample.roundTripMs = roundTripMs;
    return sample;
}

/// Ten probes a second from `fromNs` for `seconds`, each with the round trip.
void addSteady(LatencyWindow& window, LatencyTarget target, qint64 fromNs, int seconds, double roundTripMs)
{
    // Multiplying before dividing keeps the steps exact, at 100 ms each. Two seconds from 0 give
    // 20 probes at 0 to 1.9 s; the end itself is left out, so a block starting there does not
    // overlap.
    for (int i = 0; i < seconds * 10; ++i)
        window.add(target, sampleAt(fromNs + i * second / 10, roundTripMs));
}

}

// Needed for these types to serve as columns of test data, and placed outside the unnamed
// namespace because the macro must stand at global scope.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(DelayLocation)

class TestLatencyWindow : public QObject {
    Q_OBJECT

private slots:
    void percentile_data()
    {
        // The expected values follow from a rank of fraction x (count - 1) in the sorted values,
        // with linear interpolation between neighbours. Several rows are unsorted on purpose.
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<std::optional<double>>("expected");

        // No values give no result rather than 0, which would pass for a real round trip.
        QTest::addRow("no values") << std::vector<double> {} << 0.5 << std::optional<double>();
        QTest::addRow("one value, median") << std::vector<double> { 7 } << 0.5 << std::optional<double>(7);
        QTest::addRow("one value, p95") << std::vector<double> { 7 } << 0.95 << std::optional<double>(7);
        QTest::addRow("odd count, median is the middle")
            << std::vector<double> { 9, 1, 5 } << 0.5 << std::optional<double>(5);
        // Rank 0.5 x 3 = 1.5 falls between 2 and 3, hence 2.5.
        QTest::addRow("even count, median is the mean of the middle two")
            << std::vector<double> { 4, 1, 3, 2 } << 0.5 << std::optional<double>(2.5);
        // Rank 0.95 x 19 = 18.05: 19 + 0.05 x (20 - 19).
        std::vector<double> oneToTwenty;
        for (int i = 1; i <= 20; ++i)
            oneToTwenty.push_back(i);
        QTest::addRow("p95 of 1..20 interpolates") << oneToTwenty << 0.95 << std::optional<double>(19.05);
        // One outlier among 100 equal values does not reach the p95.
        std::vector<double> outlier(99, 10.0);
        // Rank 0.95 x 99 = 94.05 lies between two of the equal values; the outlier has rank 99.
        outlier.push_back(900);
        QTest::addRow("p95 ignores a single outlier of 100") << outlier << 0.95 << std::optional<double>(10);
        // Rank 0.95 x 1 = 0.95, so 10 + 0.95 x (20 - 10) = 19.5.
        QTest::addRow("p95 of two values") << std::vector<double> { 10, 20 } << 0.95 << std::optional<double>(19.5);
        QTest::addRow("fraction 0 is the minimum")
            << std::vector<double> { 3, 8, 1 } << 0.0 << std::optional<double>(1);
        QTest::addRow("fraction 1 is the maximum")
            << std::vector<double> { 3, 8, 1 } << 1.0 << std::optional<double>(8);
    }

    void percentile()
    {
        QFETCH(std::vector<double>, values);
        QFETCH(double, fraction);
        QFETCH(std::optional<double>, expected);
        const auto actual = LatencyStatistics::percentile(values, fraction);
        // Compared first, so that below an expected value guarantees an actual one to dereference.
        // The small tolerance is for ranks such as 18.05, which have no exact binary form.
        QCOMPARE(actual.has_value(), expected.has_value());
        if (expected)
            QVERIFY2(std::abs(*actual - *expected) < 1e-9, qPrintable(QString::number(*actual)));
    }

    void intervalCountsProbesBySendTime()
    {
        LatencyWindow window;
        // Added out of order, as a lost probe's outcome comes a timeout after later replies.
        window.add(LatencyTarget::Server, sampleAt(1 * second + 500, 30));
        window.add(LatencyTarget::Server, sampleAt(1 * second, 10));
        // The last nanosecond inside the interval. Its start is included and its end is not, so
        // adjoining intervals count no probe twice.
        window.add(LatencyTarget::Server, sampleAt(2 * second - 1, 20));
        window.add(LatencyTarget::Server, sampleAt(1 * second + 100, std::nullopt));
        window.add(LatencyTarget::Server, sampleAt(2 * second, 1000)); // the next interval's first
        window.add(LatencyTarget::Gateway, sampleAt(1 * second + 200, 2));

        const LatencyFigures figures = window.interval(LatencyTarget::Server, 1 * second, 2 * second);
        // The lost probe counts here, giving 1 of 4 or 25 % loss, but it has no round trip to
        // enter the percentiles. Those use 10, 20 and 30: the median is 20, and rank 0.95 x 2 =
        // 1.9 gives 20 + 0.9 x (30 - 20) = 29.
        QCOMPARE(figures.probes, 4);
        QCOMPARE(figures.lost, 1);
        QCOMPARE(*figures.lossPercent(), 25.0);
        QCOMPARE(*figures.medianMs, 20.0);
        QCOMPARE(*figures.p95Ms, 29.0);

        // The gateway's sample lies in the same interval but is kept apart from the server's.
        const LatencyFigures gateway = window.interval(LatencyTarget::Gateway, 1 * second, 2 * second);
        QCOMPARE(gateway.probes, 1);
        QCOMPARE(*gateway.medianMs, 2.0);
    }

    void intervalOfLostProbesOnly()
    {
        LatencyWindow window;
        window.add(LatencyTarget::Server, sampleAt(second, std::nullopt));
        window.add(LatencyTarget::Server, sampleAt(second + 1, std::nullopt));
        // Loss can be stated without a single reply, while the median and p95 stay empty.
        const LatencyFigures figures = window.interval(LatencyTarget::Server, 0, 2 * second);
        QCOMPARE(figures.probes, 2);
        QCOMPARE(*figures.lossPercent(), 100.0);
        QVERIFY(!figures.medianMs);
        QVERIFY(!figures.p95Ms);

        // With no probes there is nothing to divide by, so the loss is empty, not 0 %.
        const LatencyFigures empty = window.interval(LatencyTarget::Server, 5 * second, 6 * second);
        QCOMPARE(empty.probes, 0);
        QVERIFY(!empty.lossPercent());
    }

    void summaryOfABufferbloatedPath()
    {
        LatencyWindow window;
        addSteady(window, LatencyTarget::Server, 0, 2, 10);
        addSteady(window, LatencyTarget::Gateway, 0, 2, 2);
        // Idle probes end at 1.9 s, and the first loaded one is sent exactly at this mark.
        window.setLoadStart(2 * second);
        addSteady(window, LatencyTarget::Server, 2 * second, 10, 310);
        addSteady(window, LatencyTarget::Gateway, 2 * second, 10, 3);
        window.setLoadEnd(12 * second);
        // After the load: neither idle nor loaded.
        addSteady(window, LatencyTarget::Server, 12 * second, 1, 5000);

        const LatencySummary summary = window.summary();
        // The 20 and 100 probes pin both edges: the one sent at 2 s is loaded, the one at 12 s is
        // not. Had the ten slow probes after the load been counted, there would be 110.
        QCOMPARE(summary.server.idle.probes, 20);
        QCOMPARE(*summary.server.idle.medianMs, 10.0);
        QCOMPARE(summary.server.loaded.probes, 100);
        QCOMPARE(*summary.server.loaded.medianMs, 310.0);
        // 310 - 10 = 300 ms for the server against 3 - 2 = 1 ms for the gateway, so the delay lies
        // beyond it.
        QCOMPARE(*summary.server.addedMedianMs, 300.0);
        QCOMPARE(*summary.server.addedP95Ms, 300.0);
        QCOMPARE(*summary.gateway.addedMedianMs, 1.0);
        QVERIFY(std::abs(*summary.responsivenessRpm - 60000.0 / 310) < 1e-9);
        QCOMPARE(summary.location, DelayLocation::BeyondGateway);
    }

    void summaryWithoutBaseline()
    {
        // An idle baseline of 0 s: the load starts with the first probe.
        LatencyWindow window;
        window.setLoadStart(0);
        addSteady(window, LatencyTarget::Server, 0, 1, 40);
        // No load end was set, and the probes from the start on still count as loaded.
        // Responsiveness needs only the loaded median, 60000 / 40 = 1500, but the added delay
        // needs an idle one, and without it no location can be given.
        const LatencySummary summary = window.summary();
        QCOMPARE(summary.server.idle.probes, 0);
        QCOMPARE(*summary.server.loaded.medianMs, 40.0);
        QVERIFY(!summary.server.addedMedianMs);
        QCOMPARE(*summary.responsivenessRpm, 1500.0);
        QCOMPARE(summary.location, DelayLocation::Unknown);
    }

    void locate_data()
    {
        QTest::addColumn<std::optional<double>>("server");
        QTest::addColumn<std::optional<double>>("gateway");
        QTest::addColumn<DelayLocation>("expected");

        QTest::addRow("Wi-Fi queue: the gateway rises as much")
            << std::optional<double>(300) << std::optional<double>(290) << DelayLocation::AtGateway;
        QTest::addRow("queue beyond the gateway")
            << std::optional<double>(300) << std::optional<double>(1) << DelayLocation::BeyondGateway;
        // The gateway has to account for more than half of the server's added delay: 50 of 100 is
        // not enough, 50.5 is.
        QTest::addRow("exactly half is beyond")
            << std::optional<double>(100) << std::optional<double>(50) << DelayLocation::BeyondGateway;
        QTest::addRow("just over half is at the gateway")
            << std::optional<double>(100) << std::optional<double>(50.5) << DelayLocation::AtGateway;
        // Here the gateway's share is the whole, yet the answer is None: a negligible rise at the
        // server outweighs the comparison of shares.
        QTest::addRow("the load added almost nothing")
            << std::optional<double>(2) << std::optional<double>(2) << DelayLocation::None;
        QTest::addRow("faster under load")
            << std::optional<double>(-3) << std::optional<double>(0) << DelayLocation::None;
        // A gateway figure alone does not decide the place, as there is no server rise to compare
        // it with.
        QTest::addRow("no server figures")
            << std::optional<double>() << std::optional<double>(50) << DelayLocation::Unknown;
        QTest::addRow("no gateway figures")
            << std::optional<double>(300) << std::optional<double>() << DelayLocation::Unknown;
    }

    void locate()
    {
        QFETCH(std::optional<double>, server);
        QFETCH(std::optional<double>, gateway);
        QFETCH(DelayLocation, expected);
        QCOMPARE(LatencyWindow::locate(server, gateway), expected);
    }
};

QTEST_GUILESS_MAIN(TestLatencyWindow)
#include "tst_LatencyWindow.moc"
