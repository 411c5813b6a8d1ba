#pragma once

#include <functional>
#include <vector>

#include <QFile>
#include <QRegularExpression>

#include "ReplayedNl80211Kernel.h"
#include "TestController.h"
#include "WiFiSampling.h"
#include "WlanInterface.h"

// A 20-second Wi-Fi test made of recorded samples, not a live link: the rates are the
// intervals of a real iperf3 run (data/client_tcp_paced.out, loopback, paced at 300
// Mbit/s), and each interval's link values are what the real WlanInterface decodes from
// the replayed nl80211 conversation of tests/net/ReplayedNl80211Kernel.h at that step.
// The station walks away from its access point (channel 36), roams to a second one
// (channel 149) after 10 s and stays near it.
namespace RecordedWiFiTest {

struct LinkStep {
    qint64 signal; // dBm
    bool roamed; // associated with the second access point
};

inline const QByteArray& firstAccessPoint()
{
    static const QByteArray address = QByteArray::fromHex("001b2c0d0eff");
    return address;
}
inline const QByteArray& secondAccessPoint()
{
    static const QByteArray address = QByteArray::fromHex("021b2c0d0e01");
    return address;
}
constexpr quint32 secondFrequency = 5745; // channel 149
constexpr int roamInterval = 10; // the first interval (from 0) with the second access point

inline std::vector<LinkStep> steps()
{
    std::vector<LinkStep> link;
    for (const qint64 signal : { -46, -47, -49, -52, -55, -58, -62, -66, -69, -72 })
        link.push_back({ signal, false });
    for (const qint64 signal : { -51, -48, -47, -47, -46, -48, -47, -46, -47, -46 })
        link.push_back({ signal, true });
    return link;
}

/// The intervals of the captured run, oldest first, as the run reports them.
inline std::vector<ResultRecordPtr> capturedIntervals()
{
    std::vector<ResultRecordPtr> intervals;
    QFile capture(QStringLiteral(LUMETRA_TEST_DATA "/client_tcp_paced.out"));
    if (!capture.open(QIODevice::ReadOnly))
        return intervals;
    static const QRegularExpression line(
        QStringLiteral(R"(\]\s+(\d+\.\d+)-(\d+\.\d+)\s+sec\s+([\d.]+) MBytes\s+(\d+) Kbits/sec\s+\d+\s)"));
    for (const QByteArray& text : capture.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
        if (!match.hasMatch() || text.contains("sender"))
            continue; // the summary is no interval
        auto result = std::make_shared<ResultRecord>();
        result->startTime = match.captured(1);
        result->endTime = match.captured(2);
        result->sentBytes = match.captured(3).toFloat() * 1024 * 1024;
        result->sentBandwidth = match.captured(4).toFloat() * 1000;
        result->interfaceName = QStringLiteral("WiFi");
        intervals.push_back(result);
    }
    return intervals;
}

/// A test as the client tab starts it, for the replay.
inline TestControllerPtr startedTest()
{
    auto test = std::make_shared<TestController>();
    test->parameters.address = QStringLiteral("192.168.1.10");
    test->parameters.port = 5201;
    test->parameters.duration = 20;
    test->parameters.statsInterval = 1;
    test->graphMaxSpeed = 400;
    test->parameters.bufferLength = 128;
    test->testLabel = QStringLiteral("TCP Test");
    return test;
}

/// Replays the test into test's list, newest first as the client tab files them, calling
/// each after every interval. False when the capture or the replayed interface is missing.
inline bool replay(const TestControllerPtr& test, const std::function<void()>& each)
{
    const std::vector<ResultRecordPtr> intervals = capturedIntervals();
    const std::vector<LinkStep> link = steps();
    if (intervals.size() != link.size())
        return false;
    ReplayedNl80211Kernel kernel;
    const std::unique_ptr<WlanInterface> wifi = WlanInterface::interfaceOverDescriptorForTesting(
        QStringLiteral("wlan0"), ReplayedNl80211Kernel::ifindex, kernel.takeClientDescriptor(), 2000);
    if (!wifi)
        return false;
    for (std::size_t index = 0; index < intervals.size(); ++index) {
        kernel.setSignal(link[index].signal);
        if (link[index].roamed)
            kernel.setBssid(secondAccessPoint(), secondFrequency);
        WiFiSampling::populateWiFiInterfaceInfo(*intervals[index], wifi.get());
        test->recordParsed(intervals[index]);
        if (each)
            each();
    }
    return true;
}

}
