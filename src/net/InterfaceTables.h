#pragma once

#include <optional>

#include <QMap>
#include <QString>
#include <QVariantMap>

#include "NetworkInterface.h"

// The intermediate tables of the interface inventory. The macOS command parsers and the
// Linux sources both fill them, so the inventory merges and orders them the same way.

/// System name to record; walked in the map's (name) order.
using InterfaceTable = QMap<QString, NetworkInterface>;
/// System name to the service dictionary ("_name", "type", "spnetwork_service_order", ...).
using ProfilerTable = QMap<QString, QVariantMap>;

/// One hardware port: display name, system name, hardware address.
struct HardwarePort {
    std::optional<QString> portName;
    std::optional<QString> device;
    QString hardwareAddress;
};
