#pragma once

#include <vector>

#include <QString>

#include "InterfaceTables.h"

/// The kernel's own accounts of the interfaces, filling the tables that the macOS
/// commands fill elsewhere, without running any command: getifaddrs for the interfaces,
/// /sys/class/net for the hardware ports, the routing table for the services.
namespace LinuxInterfaceSources {

/// Every interface with an IPv4 address outside 127/8 (its first such address), with
/// its hardware address and "active" or "inactive" by the kernel's running flag.
InterfaceTable interfaceTable();
/// The hardware ports among the interfaces of the table, in its order: "Wi-Fi" or
/// "Ethernet" for an interface backed by a device; a port's address is read only for
/// an interface without one.
std::vector<HardwarePort> hardwarePorts(
    const InterfaceTable& interfaces, const QString& sysClassNet = QStringLiteral("/sys/class/net"));
/// The services of the routing table file (empty when it cannot be opened).
ProfilerTable services(const QString& procNetRoute = QStringLiteral("/proc/net/route"));
/// The services of a /proc/net/route text: every interface with a route, ranked.
ProfilerTable servicesFromRouteTable(const QString& routeText);

}
