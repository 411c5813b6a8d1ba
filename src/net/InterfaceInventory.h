#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "InterfaceTables.h"
#include "LinuxInterfaceSources.h"
#include "MacCommandParsers.h"
#include "NetworkInterface.h"

/// The machine's interfaces with an IPv4 address, in service order.
///
/// On macOS the tables come from ifconfig, networksetup and system_profiler
/// (MacCommandParsers); on Linux they are filled natively (LinuxInterfaceSources),
/// without running any command. Both feed the same merge and ordering here.
class InterfaceInventory {
public:
    using InterfaceTable = ::InterfaceTable;
    using ProfilerTable = ::ProfilerTable;
    using HardwarePort = ::HardwarePort;

    static std::vector<NetworkInterface> allInterfaces();
    /// The addresses of the merged table, in its own order (callers use the count).
    static QStringList getListOfNetworksDetails();

    /// Replaces the system as the source of both operations (tests feed fixtures);
    /// an empty function restores the system.
    static void setInventoryForTesting(std::function<std::vector<NetworkInterface>()> inventory);

    // The three stages, each from the platform's own source.
    static InterfaceTable executeAndParseIfconfigCommand();
    static ProfilerTable executeAndParseSystemProfilerCommand();
    static InterfaceTable executeAndParseNetworksetupCommand(
        const InterfaceTable& ifconfigInterfaces, const ProfilerTable& systemProfilerInterfaces);

    /// Files the ports' interfaces and then every other interface of the ifconfig table.
    static InterfaceTable mergeTables(const InterfaceTable& ifconfigInterfaces, const std::vector<HardwarePort>& ports,
        const ProfilerTable& systemProfilerInterfaces);
    /// Display-name fallbacks and filing by service order (one record per order).
    static std::vector<NetworkInterface> inventoryFromMergedTable(const InterfaceTable& merged);

    /// Runs one command line through "/bin/sh -c" and returns its standard output.
    static QString runCommand(const QString& commandLine);

    /// True where the macOS commands are the source (decided at run time).
    static bool usesSystemCommands();

    // The sources' operations under the names this class has always offered.
    static InterfaceTable parseIfconfigOutput(const QString& output)
    {
        return MacCommandParsers::parseIfconfigOutput(output);
    }
    static ProfilerTable parseSystemProfilerOutput(const QByteArray& output)
    {
        return MacCommandParsers::parseSystemProfilerOutput(output);
    }
    static std::vector<HardwarePort> parseNetworksetupOutput(const QString& output)
    {
        return MacCommandParsers::parseNetworksetupOutput(output);
    }
    static InterfaceTable nativeInterfaceTable() { return LinuxInterfaceSources::interfaceTable(); }
    static std::vector<HardwarePort> nativeHardwarePorts(
        const InterfaceTable& ifconfigInterfaces, const QString& sysClassNet = QStringLiteral("/sys/class/net"))
    {
        return LinuxInterfaceSources::hardwarePorts(ifconfigInterfaces, sysClassNet);
    }
    static ProfilerTable nativeServices(const QString& procNetRoute = QStringLiteral("/proc/net/route"))
    {
        return LinuxInterfaceSources::services(procNetRoute);
    }
    static ProfilerTable servicesFromRouteTable(const QString& routeText)
    {
        return LinuxInterfaceSources::servicesFromRouteTable(routeText);
    }
};
