#include "WiFiSampling.h"

#include <cmath>

#include <QStringList>

#include "GetPIFInterfaceinfo.h"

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
    result.securityModeField = currentInterface->security();
    result.phyModeField = currentInterface->activePHYMode();
    result.ssidField = normalizeSSID(currentInterface->ssid());
    result.ssidDataField = currentInterface->ssidData().value_or(QByteArray());
    result.bssidField = normalizeMAC(currentInterface->bssid());
    const double rate = currentInterface->transmitRate();
    // Whole Mbit/s, the fraction dropped toward zero.
    result.txRateField = std::isfinite(rate) ? static_cast<qint64>(std::trunc(rate)) : 0;
    result.rssiField = currentInterface->rssiValue();
    result.noiseField = currentInterface->noiseMeasurement();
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
