#pragma once

#include <optional>

#include <QString>

/// The names of the Wi-Fi link codes that a record carries (the codes are those of the
/// link sampler; see WlanInterface).
namespace WiFiCodeNames {
/// "802.11a" .. "802.11be"; none for a code without a name.
std::optional<QString> phyMode(qint64 mode);
/// "Open", "WPA2 Personal", ...; "Unknown" for a code without a name.
std::optional<QString> securityMode(qint64 mode);
/// "None", "Infrastructure", "IBSS", "Host Access Point"; none for another code.
std::optional<QString> opMode(qint64 mode);
}
