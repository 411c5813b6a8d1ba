/*
 * Fills the Wi-Fi fields of a result record from a link sample and picks the interface to sample.
 * The populateWiFiInterfaceInfo overload for an interface samples it on the calling thread and
 * hands over to the overload for a finished sample, which does all the conversion. sampleResult
 * looks at the record's interfaceName to decide between filling the fields and blanking the
 * network's identity. The chooseInterface overloads share one template, as they differ only in the
 * pointer they assign.
 */
#include "WiFiSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QStringList>

#include "InterfaceInventory.h"
#include "Nl80211Decoding.h"

namespace {
// A link value as the record keeps it, saturated to 32 bits.
qint32 linkValue(double value)
{
    // NaN would pass through std::clamp, and casting it to an integer is undefined. Infinities
    // become 0 as well, not the nearest limit.
    if (!std::isfinite(value))
        return 0;
    // Clamped before the cast, because converting an out-of-range double is undefined too. 3e9
    // becomes 2147483647 and -71.9 becomes -71.
    return static_cast<qint32>(std::clamp(
        std::trunc(value), double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max())));
}
}

namespace WiFiSampling {

namespace {
    template <typename Pointer> void chooseFromInventory(Pointer& currentInterface)
    {
        const std::vector<NetworkInterface> inventory = InterfaceInventory::allInterfaces();
        // An empty inventory keeps the interface chosen before.
        if (inventory.empty())
            return;
        // Takes the first entry whatever its type, so the inventory's order decides.
        currentInterface = WlanInterface::interfaceWithName(inventory.front().BSDName);
    }
}

void chooseInterface(std::unique_ptr<WlanInterface>& currentInterface) { chooseFromInventory(currentInterface); }

void chooseInterface(std::shared_ptr<WlanInterface>& currentInterface) { chooseFromInventory(currentInterface); }

void chooseInterface(std::shared_ptr<const WlanInterface>& currentInterface) { chooseFromInventory(currentInterface); }

ResultRecord& populateWiFiInterfaceInfo(ResultRecord& result, const WlanInterface* currentInterface)
{
    // Without an interface the record keeps the values it has.
    if (!currentInterface)
        return result;
    return populateWiFiInterfaceInfo(result, currentInterface->sample());
}

ResultRecord& populateWiFiInterfaceInfo(ResultRecord& result, const WlanInterface::LinkSample& sample)
{
    result.securityModeField = linkValue(double(sample.security));
    result.phyModeField = linkValue(double(sample.phyMode));
    result.ssidField = normalizeSSID(sample.ssid);
    result.ssidDataField = sample.ssidData.value_or(QByteArray());
    result.bssidField = normalizeMAC(sample.bssid);
    // Whole Mbit/s, the fraction dropped toward zero.
    result.txRateField = linkValue(sample.transmitRate);
    result.rssiField = linkValue(double(sample.rssi));
    result.noiseField = linkValue(double(sample.noise));
    // A missing frequency and one that maps to no channel both leave the channel absent instead of
    // 0.
    const auto channel = sample.frequency ? Nl80211Decoding::channelForFrequency(*sample.frequency) : std::nullopt;
    result.channelField = channel ? std::optional<qint32>(qint32(*channel)) : std::nullopt;
    return result;
}

void sampleResult(ResultRecord& result, const WlanInterface* currentInterface)
{
    if (result.interfaceName == QLatin1String("WiFi")) {
        populateWiFiInterfaceInfo(result, currentInterface);
    } else {
        // Only these three fields are cleared; rate, signal, noise and channel stay as they were.
        result.ssidField = QString();
        result.ssidDataField = QByteArray();
        result.bssidField = QString();
    }
}

QString normalizeSSID(const std::optional<QString>& ssid) { return ssid.value_or(QString()); }

// Pads one-digit groups and raises the letters, so that the same address always has the same text:
// "0:1b:2:3c:4:5d" becomes "00:1B:02:3C:04:5D". An absent address gives an empty string.
QString normalizeMAC(const std::optional<QString>& mac)
{
    if (!mac)
        return QString();
    QString joined;
    for (const QString& group : mac->split(QLatin1Char(':'))) {
        if (!joined.isEmpty())
            joined += QLatin1Char(':');
        joined += group.size() == 1 ? QString(QLatin1Char('0') + group) : group;
    }
    return joined.toUpper();
}

}
