#include "WiFiSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QStringList>

#include "GetPIFInterfaceinfo.h"

namespace {
// A link value as the record keeps it, saturated to 32 bits.
qint32 linkValue(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<qint32>(std::clamp(std::trunc(value), double(std::numeric_limits<qint32>::min()),
        double(std::numeric_limits<qint32>::max())));
}
}

namespace WiFiSampling {

void chooseInterface(std::unique_ptr<WlanInterface>& currentInterface)
{
    const std::vector<PIFCInterfaceInfo> inventory = GetPIFInterfaceinfo::getAllNetworksDetails();
    if (inventory.empty())
        return;
    currentInterface = WlanInterface::interfaceWithName(inventory.front().BSDName);
}

PerfResult& populateWiFiInterfaceInfo(PerfResult& result, const WlanInterface* currentInterface)
{
    if (!currentInterface)
        return result;
    result.securityModeField = linkValue(double(currentInterface->security()));
    result.phyModeField = linkValue(double(currentInterface->activePHYMode()));
    result.ssidField = normalizeSSID(currentInterface->ssid());
    result.ssidDataField = currentInterface->ssidData().value_or(QByteArray());
    result.bssidField = normalizeMAC(currentInterface->bssid());
    // Whole Mbit/s, the fraction dropped toward zero.
    result.txRateField = linkValue(currentInterface->transmitRate());
    result.rssiField = linkValue(double(currentInterface->rssiValue()));
    result.noiseField = linkValue(double(currentInterface->noiseMeasurement()));
    return result;
}

void sampleResult(PerfResult& result, const WlanInterface* currentInterface)
{
    if (result.interfaceName == QLatin1String("WiFi")) {
        populateWiFiInterfaceInfo(result, currentInterface);
    } else {
        result.ssidField = QString();
        result.ssidDataField = QByteArray();
        result.bssidField = QString();
    }
}

QString normalizeSSID(const std::optional<QString>& ssid) { return ssid.value_or(QString()); }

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
