#pragma once

#include <optional>

#include <QMetaType>
#include <QString>

/// One network interface with an IPv4 address.
struct NetworkInterface {
    QString BSDName; // system name: en0, wlan0, ...
    QString IPAdress; // IPv4 address
    QString displayName; // hardware port name ("WiFi" for Wi-Fi), service name, or "VPN"
    qint64 serviceOrder = 0;
    QString MacAdress;
    QString status;
    std::optional<QString> type;
};

Q_DECLARE_METATYPE(NetworkInterface)
