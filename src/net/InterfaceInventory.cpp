/*
 * Builds the list of network interfaces by joining three tables: interface records, hardware ports
 * and services. Records and services are fetched first, because executeAndParseNetworksetupCommand
 * reads the ports and merges all three in one step; inventoryFromMergedTable then settles names
 * and sorts. getListOfNetworksDetails stops after the merge and takes just the addresses. The
 * source of each table is chosen at run time by usesSystemCommands. A hook shared behind a mutex
 * replaces the whole chain when set.
 */
#include "InterfaceInventory.h"

#include <mutex>
#include <optional>

#include <QMap>
#include <QProcess>
#include <QSysInfo>
#include <QVariantMap>

#include "Log.h"
#include "TextNumbers.h"

namespace {

std::mutex inventoryHookMutex;
std::function<std::vector<NetworkInterface>()> inventoryHook;

// Hands out a copy, so the hook runs after the mutex is released; a hook that itself calls
// setInventoryForTesting does not deadlock.
std::function<std::vector<NetworkInterface>()> currentHook()
{
    std::lock_guard lock(inventoryHookMutex);
    return inventoryHook;
}

// The order may be held as text or as a number. No service, or a service without the key, gives 0.
qint64 serviceOrderOf(const std::optional<QVariantMap>& service)
{
    if (!service)
        return 0;
    const QVariant order = service->value(QStringLiteral("spnetwork_service_order"));
    if (order.typeId() == QMetaType::QString)
        return TextNumbers::leadingInteger(order.toString());
    return order.toLongLong();
}

std::optional<QString> serviceText(const std::optional<QVariantMap>& service, const QString& key)
{
    if (!service || !service->contains(key))
        return std::nullopt;
    return service->value(key).toString();
}

} // namespace

std::vector<NetworkInterface> InterfaceInventory::allInterfaces()
{
    if (const auto hook = currentHook())
        return hook();
    const InterfaceTable ifconfig = executeAndParseIfconfigCommand();
    const ProfilerTable profiler = executeAndParseSystemProfilerCommand();
    return inventoryFromMergedTable(executeAndParseNetworksetupCommand(ifconfig, profiler));
}

QStringList InterfaceInventory::getListOfNetworksDetails()
{
    QStringList addresses;
    if (const auto hook = currentHook()) {
        for (const NetworkInterface& info : hook())
            addresses.append(info.IPAdress);
        return addresses;
    }
    const InterfaceTable ifconfig = executeAndParseIfconfigCommand();
    const ProfilerTable profiler = executeAndParseSystemProfilerCommand();
    // The merged table is keyed by system name, so interfaces that share a service order are all
    // listed here, while allInterfaces keeps one of them.
    for (const NetworkInterface& info : executeAndParseNetworksetupCommand(ifconfig, profiler))
        addresses.append(info.IPAdress);
    return addresses;
}

void InterfaceInventory::setInventoryForTesting(std::function<std::vector<NetworkInterface>()> inventory)
{
    std::lock_guard lock(inventoryHookMutex);
    inventoryHook = std::move(inventory);
}

bool InterfaceInventory::usesSystemCommands() { return QSysInfo::kernelType() == QLatin1String("darwin"); }

InterfaceInventory::InterfaceTable InterfaceInventory::executeAndParseIfconfigCommand()
{
    if (!usesSystemCommands())
        return LinuxInterfaceSources::interfaceTable();
    return MacCommandParsers::parseIfconfigOutput(runCommand(QStringLiteral("/sbin/ifconfig")));
}

InterfaceInventory::ProfilerTable InterfaceInventory::executeAndParseSystemProfilerCommand()
{
    if (!usesSystemCommands())
        return LinuxInterfaceSources::services();
    const QString output = runCommand(QStringLiteral("system_profiler -xml SPNetworkDataType  -detailLevel mini"));
    if (output.isEmpty())
        return {};
    return MacCommandParsers::parseSystemProfilerOutput(output.toUtf8());
}

InterfaceInventory::InterfaceTable InterfaceInventory::executeAndParseNetworksetupCommand(
    const InterfaceTable& ifconfigInterfaces, const ProfilerTable& systemProfilerInterfaces)
{
    const std::vector<HardwarePort> ports = usesSystemCommands()
        ? MacCommandParsers::parseNetworksetupOutput(runCommand(QStringLiteral("networksetup -listallhardwareports")))
        : LinuxInterfaceSources::hardwarePorts(ifconfigInterfaces); // only these can have a port
    return mergeTables(ifconfigInterfaces, ports, systemProfilerInterfaces);
}

QString InterfaceInventory::runCommand(const QString& commandLine)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), commandLine });
    if (!process.waitForStarted()) {
        Log::warning(QStringLiteral("error is %1").arg(process.errorString()));
        return {};
    }
    // A command that reads standard input sees its end instead of waiting for more.
    process.closeWriteChannel();
    // -1 means no time limit: the calling thread blocks until the command ends.
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString error = QString::fromUtf8(process.readAllStandardError());
    // Text on standard error is logged but does not discard the output.
    if (!error.isEmpty())
        Log::warning(QStringLiteral("error is %1").arg(error));
    return output;
}

InterfaceInventory::InterfaceTable InterfaceInventory::mergeTables(const InterfaceTable& ifconfigInterfaces,
    const std::vector<HardwarePort>& ports, const ProfilerTable& systemProfilerInterfaces)
{
    InterfaceTable merged;
    for (const HardwarePort& port : ports) {
        if (!port.device)
            continue;
        // A port whose device has no record in the interface table is dropped, since there is no
        // address to show for it.
        const auto found = ifconfigInterfaces.constFind(*port.device);
        if (found == ifconfigInterfaces.constEnd())
            continue;
        NetworkInterface info = *found;
        info.displayName = port.portName.value_or(QString());
        if (info.MacAdress.isEmpty())
            info.MacAdress = port.hardwareAddress;
        merged.insert(*port.device, info);
    }

    // Second pass, over every interface. Those filed through a port keep the port's display name
    // and gain order and type; the others take their name from the service, and their status
    // becomes "active" whatever the table said.
    for (auto it = ifconfigInterfaces.constBegin(); it != ifconfigInterfaces.constEnd(); ++it) {
        std::optional<QVariantMap> service;
        const auto found = systemProfilerInterfaces.constFind(it.key());
        if (found != systemProfilerInterfaces.constEnd())
            service = *found;
        const auto existing = merged.find(it.key());
        if (existing != merged.end()) {
            existing->serviceOrder = serviceOrderOf(service);
            existing->type = serviceText(service, QStringLiteral("type"));
        } else {
            NetworkInterface info = *it;
            info.type = serviceText(service, QStringLiteral("type"));
            info.displayName = serviceText(service, QStringLiteral("_name")).value_or(QString());
            info.serviceOrder = serviceOrderOf(service);
            info.status = QStringLiteral("active");
            merged.insert(it.key(), info);
        }
    }
    return merged;
}

std::vector<NetworkInterface> InterfaceInventory::inventoryFromMergedTable(const InterfaceTable& merged)
{
    // The map sorts by service order and holds one record per key. The merged table is walked by
    // ascending system name, so of two interfaces with order 3 the one with the later name stays.
    QMap<qint64, NetworkInterface> filed;
    for (NetworkInterface info : merged) {
        if (info.displayName.isEmpty())
            info.displayName = QStringLiteral("VPN");
        // Runs after the fallback above, so an interface with neither name nor service ends as
        // "VPN" with order 500 instead of 0, behind those with smaller orders.
        if (info.serviceOrder == 0 && info.displayName == QLatin1String("VPN"))
            info.serviceOrder = 500;
        if (info.displayName == QLatin1String("Wi-Fi"))
            info.displayName = QStringLiteral("WiFi");
        filed.insert(info.serviceOrder, info);
    }
    return { filed.cbegin(), filed.cend() };
}
