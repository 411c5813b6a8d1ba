#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "PIFCInterfaceInfo.h"

/// The machine's interfaces with an IPv4 address, in service order.
///
/// On macOS the tables come from ifconfig, networksetup and system_profiler; on
/// Linux they are filled natively (getifaddrs, /sys/class/net, the routing table),
/// without running any command. Both feed the same merge and ordering.
class GetPIFInterfaceinfo {
public:
    /// System name to record; walked in the map's (name) order.
    using InterfaceTable = QMap<QString, PIFCInterfaceInfo>;
    /// System name to the service dictionary ("_name", "type", "spnetwork_service_order", ...).
    using ProfilerTable = QMap<QString, QVariantMap>;

    /// One hardware port: display name, system name, hardware address.
    struct HardwarePort {
        std::optional<QString> portName;
        std::optional<QString> device;
        QString hardwareAddress;
    };

    static std::vector<PIFCInterfaceInfo> getAllNetworksDetails();
    /// The addresses of the merged table, in its own order (callers use the count).
    static QStringList getListOfNetworksDetails();

    /// Replaces the system as the source of both operations (tests feed fixtures);
    /// an empty function restores the system.
    static void setInventoryForTesting(std::function<std::vector<PIFCInterfaceInfo>()> inventory);

    // The three stages, each from the platform's own source.
    static InterfaceTable executeAndParseIfconfigCommand();
    static ProfilerTable executeAndParseSystemProfilerCommand();
    static InterfaceTable executeAndParseNetworksetupCommand(
        const InterfaceTable& ifconfigInterfaces, const ProfilerTable& systemProfilerInterfaces);

    // Parsers over the commands' texts.
    static InterfaceTable parseIfconfigOutput(const QString& output);
    static ProfilerTable parseSystemProfilerOutput(const QByteArray& output);
    static std::vector<HardwarePort> parseNetworksetupOutput(const QString& output);

    /// Files the ports' interfaces and then every other interface of the ifconfig table.
    static InterfaceTable mergeTables(const InterfaceTable& ifconfigInterfaces, const std::vector<HardwarePort>& ports,
        const ProfilerTable& systemProfilerInterfaces);
    /// Display-name fallbacks and filing by service order (one record per order).
    static std::vector<PIFCInterfaceInfo> inventoryFromMergedTable(const InterfaceTable& merged);

    // Native sources (Linux).
    static InterfaceTable nativeInterfaceTable();
    /// The hardware ports among the interfaces of the table, in its order; a port's
    /// address is read only for an interface without one.
    static std::vector<HardwarePort> nativeHardwarePorts(
        const InterfaceTable& ifconfigInterfaces, const QString& sysClassNet = QStringLiteral("/sys/class/net"));
    static ProfilerTable nativeServices(const QString& procNetRoute = QStringLiteral("/proc/net/route"));
    /// The services of a /proc/net/route text: every interface with a route, ranked.
    static ProfilerTable servicesFromRouteTable(const QString& routeText);

    /// Runs one command line through "/bin/sh -c" and returns its standard output.
    static QString runCommand(const QString& commandLine);

    /// True where the macOS commands are the source (decided at run time).
    static bool usesSystemCommands();
};
