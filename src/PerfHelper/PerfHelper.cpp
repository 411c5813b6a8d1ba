#include "PerfHelper.h"

#include "Log.h"
#include "UserDefaults.h"

namespace {
QString orNull(const std::optional<QString>& text) { return text.value_or(QStringLiteral("(null)")); }

bool isWiFiName(const QString& name)
{
    return name == QLatin1String("IEEE80211") || name == QLatin1String("AirPort") || name == QLatin1String("airPort")
        || name == QLatin1String("WiFi");
}
}

PerfHelper::PerfHelper()
    : test(std::make_unique<PerfTest>())
{
    test->delegate = this;
}

PerfHelper::~PerfHelper()
{
    // The run may still report while it shuts down; nobody is listening any more.
    test->delegate = nullptr;
}

void PerfHelper::runTest()
{
    test->server = serverIP;
    test->port = serverPort;
    test->duration = duration;
    test->stats_interval = stats_interval;
    test->reverse = reverse;
    test->bandwidthformat = bandwidthformat;
    test->testType = testType;
    test->bufferLength = bufferLength;
    test->sendBandwidth = sendBandwidth;
    test->run();
}

void PerfHelper::stopTest() { test->stop(); }

void PerfHelper::didResolvedLocalIP(const QString& localAddress)
{
    Log::info(QStringLiteral("PerfHelper: have resolved local ip address to - %1").arg(localAddress));
    localIP = localAddress;

    const std::optional<QString> list
        = UserDefaults::standardUserDefaults()->stringForKey(QStringLiteral("IPAddresss"));
    Log::debug(QStringLiteral("array of ips is %1   and ip is %2").arg(orNull(list), localIP));

    // An entry is "<display name>: <address>", the first one possibly marked " (Primary)".
    // Only an entry whose whole address is the local address counts: a plain text match
    // would take 10.0.0.15 or 110.0.0.1 for 10.0.0.1.
    bool matched = false;
    if (list && !localIP.isEmpty()) {
        const QStringList entries = list->split(QLatin1Char(','));
        for (const QString& rawEntry : entries) {
            QString entry = rawEntry;
            qsizetype start = 0;
            while (start < entry.size() && entry.at(start).isSpace())
                ++start;
            entry.remove(0, start);
            Log::debug(QStringLiteral("ClientTab******reportTestInterval**ip:%1").arg(entry));

            const qsizetype separator = entry.indexOf(QLatin1String(": "));
            if (separator < 0 || entry.mid(separator + 2).trimmed() != localIP)
                continue;
            QString name = entry.left(entry.indexOf(QLatin1Char(':')));
            Log::debug(QStringLiteral("ClientTab******reportTeatInterval**interfaceName:%1").arg(name));
            name.remove(QLatin1String(" (Primary)"));
            usedInterfaceName = isWiFiName(name) ? QStringLiteral("WiFi") : name;
            matched = true;
        }
    }
    if (!matched)
        usedInterfaceName = QStringLiteral("WiFi");
}

void PerfHelper::stamp(const PerfResultPtr& result) const
{
    if (result)
        result->interfaceName = usedInterfaceName.value_or(QString());
}

void PerfHelper::reportInterval(const PerfResultPtr& result)
{
    if (!delegate)
        return;
    stamp(result);
    delegate->reportIntervalResults(result);
}

void PerfHelper::testDidFinished(const PerfResultPtr& result)
{
    if (!delegate)
        return;
    stamp(result);
    delegate->testFinished(result);
}

void PerfHelper::testDidFail(const QString& message)
{
    if (delegate)
        delegate->testFail(message);
}
