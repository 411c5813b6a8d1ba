#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "ResultRecord.h"
#include "WlanInterface.h"

/// The Wi-Fi sample of a client test's results: the interface chosen at the test's
/// start and the link values stamped on every result measured over Wi-Fi.
namespace WiFiSampling {

/// At a test's start: the Wi-Fi interface named by the inventory's first entry (lowest
/// service order), or none. An empty inventory keeps currentInterface as it was.
void chooseInterface(std::unique_ptr<WlanInterface>& currentInterface);
/// The same for an interface shared with the sampling thread.
void chooseInterface(std::shared_ptr<WlanInterface>& currentInterface);
void chooseInterface(std::shared_ptr<const WlanInterface>& currentInterface);

/// Fills the link fields of result from currentInterface, read in this order: security,
/// PHY mode, SSID (its text, then its bytes), BSSID, transmit rate, RSSI, noise. Without
/// an interface the record stays unchanged.
ResultRecord& populateWiFiInterfaceInfo(ResultRecord& result, const WlanInterface* currentInterface);
/// Fills the link fields of result from a sample already taken.
ResultRecord& populateWiFiInterfaceInfo(ResultRecord& result, const WlanInterface::LinkSample& sample);

/// The sample of one report: results whose interfaceName is "WiFi" are populated;
/// all others get an empty network name and access point address.
void sampleResult(ResultRecord& result, const WlanInterface* currentInterface);

QString normalizeSSID(const std::optional<QString>& ssid);
/// "0:1b:2c:d:e:ff" becomes "00:1B:2C:0D:0E:FF"; absent becomes "".
QString normalizeMAC(const std::optional<QString>& mac);

}
