/*
 * Builds the list of network interfaces that have an IPv4 address outside 127, joining three
 * sources by system name: an interface table, a list of hardware ports and a table of network
 * services. On Darwin the sources are the outputs of system commands, read by the parsers here;
 * elsewhere they come from getifaddrs, sysfs and the kernel's route table, shaped into the same
 * types so that mergeTables serves both. The full inventory is then given display names and sorted
 * by service order, while the plain address list is taken straight from the merged table. A hook
 * set for testing replaces all of this for both public queries.
 */
#include "GetPIFInterfaceinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QXmlStreamReader>

#include "Log.h"
#include "TextNumbers.h"

namespace {

std::mutex inventoryHookMutex;
std::function<std::vector<PIFCInterfaceInfo>()> inventoryHook;

// Returns a copy made under the lock, so the hook itself runs unlocked and may take its time, or
// even install another hook, without a deadlock.
std::function<std::vector<PIFCInterfaceInfo>()> currentHook()
{
    std::lock_guard lock(inventoryHookMutex);
    return inventoryHook;
}

// Accepts both line endings. A final newline leaves an empty last element: "a\r\nb\n" becomes "a",
// "b" and "".
QStringList splitLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// The text after the first blank, or none when the line has no blank.
std::optional<QString> afterFirstBlank(const QString& line)
{
    // Command output indents with a tab, which is not a blank here, so "\tstatus: active" yields
    // "active".
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return std::nullopt;
    return line.mid(blank + 1);
}

// Gives 0 when there is no service or the service has no order entry. Since 0 is also a real first
// place, inventoryFromMergedTable treats it specially for VPN entries.
qint64 serviceOrderOf(const std::optional<QVariantMap>& service)
{
    if (!service)
        return 0;
    const QVariant order = service->value(QStringLiteral("spnetwork_service_order"));
    if (order.typeId() == QMetaType::QString)
        return TextNumbers::leadingInteger(order.toString());
    return order.toLongLong();
}

// Keeps a missing service or key (no value) apart from a key whose text is empty.
std::optional<QString> serviceText(const std::optional<QVariantMap>& service, const QString& key)
{
    if (!service || !service->contains(key))
        return std::nullopt;
    return service->value(key).toString();
}

// --- property list reading -------------------------------------------------

// system_profiler nests its containers about six deep. A document nested deeper than
// this is refused as a whole (an empty profiler table), so that a hostile or broken
// output cannot exhaust the stack of the recursive reader below.
constexpr int maxPlistDepth = 64;

QVariant readPlistValue(QXmlStreamReader& xml, int depth);

QVariant readPlistArray(QXmlStreamReader& xml, int depth)
{
    QVariantList list;
    // The loop ends both at the array's end tag and on an XML error. It relies on readPlistValue
    // leaving the reader at the end of each element; otherwise the next call would descend into
    // that element's children.
    while (xml.readNextStartElement())
        list.append(readPlistValue(xml, depth + 1));
    return list;
}

QVariant readPlistDict(QXmlStreamReader& xml, int depth)
{
    QVariantMap dict;
    // Each round consumes a key and the value after it, as in <key>a</key><integer>1</integer>. A
    // repeated key keeps the later value. An error raised here also stops the enclosing readers,
    // because readNextStartElement returns false from then on.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) {
            xml.raiseError(QStringLiteral("expected a key in a dictionary, found <%1>").arg(xml.name()));
            return {};
        }
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) {
            // The call above also fails on malformed XML. The parser's own message is then kept
            // instead of being replaced by this one.
            if (!xml.hasError())
                xml.raiseError(QStringLiteral("key %1 without a value").arg(key));
            return {};
        }
        dict.insert(key, readPlistValue(xml, depth + 1));
    }
    return dict;
}

// Reads the element the reader stands on, leaving it at that element's end; depth
// counts the containers from the outermost value (1) down to this one.
QVariant readPlistValue(QXmlStreamReader& xml, int depth)
{
    // The name is a view into the reader's data, so every use of it comes before the reader moves
    // on.
    const auto name = xml.name();
    if (name == QLatin1String("dict") || name == QLatin1String("array")) {
        // The outermost container has depth 1, so the 64th level is still read and the 65th raises
        // an error. Plain values are not checked, since they do not recurse.
        if (depth > maxPlistDepth) {
            xml.raiseError(QStringLiteral("property list nested deeper than %1 levels").arg(maxPlistDepth));
            return {};
        }
        return name == QLatin1String("dict") ? readPlistDict(xml, depth) : readPlistArray(xml, depth);
    }
    if (name == QLatin1String("string") || name == QLatin1String("date"))
        return xml.readElementText();
    if (name == QLatin1String("integer")) {
        const QString text = xml.readElementText().trimmed();
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        // A number that is malformed or does not fit 64 bits converts to 0, but the raised error
        // makes parseSystemProfilerOutput discard the whole document, so that 0 is not used.
        if (!ok)
            xml.raiseError(QStringLiteral("bad integer %1").arg(text));
        return value;
    }
    if (name == QLatin1String("real"))
        return xml.readElementText().trimmed().toDouble();
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool value = name == QLatin1String("true");
        // The other branches reach the end tag by reading the element's text. This one reads none,
        // so it has to skip there to keep the rule of leaving the reader at the element's end.
        xml.skipCurrentElement();
        return value;
    }
    if (name == QLatin1String("data"))
        return QByteArray::fromBase64(xml.readElementText().toLatin1());
    xml.raiseError(QStringLiteral("unknown property list element <%1>").arg(name));
    return {};
}

// Small sysfs files are read with plain system calls: the inventory is taken on the
// main thread at every test start and has to stay cheap.
QString readSysFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    // One read of at most 256 bytes is enough for a one-line attribute; trimming removes its
    // newline. An unreadable or empty file gives a null string.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    return QString::fromUtf8(buffer, n).trimmed();
}

// access() follows symbolic links, so a link whose target is gone counts as absent.
bool pathExists(const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; }

} // namespace

// --- the operations ------------------------------------------------------------

std::vector<PIFCInterfaceInfo> GetPIFInterfaceinfo::getAllNetworksDetails()
{
    if (const auto hook = currentHook())
        return hook();
    // The interface table is fetched first because the last step needs it twice: to find the
    // native hardware ports and as the base of the merge.
    const InterfaceTable ifconfig = executeAndParseIfconfigCommand();
    const ProfilerTable profiler = executeAndParseSystemProfilerCommand();
    return inventoryFromMergedTable(executeAndParseNetworksetupCommand(ifconfig, profiler));
}

QStringList GetPIFInterfaceinfo::getListOfNetworksDetails()
{
    QStringList addresses;
    if (const auto hook = currentHook()) {
        for (const PIFCInterfaceInfo& info : hook())
            addresses.append(info.IPAdress);
        return addresses;
    }
    // The addresses come from the merged table as it stands; the renaming and the sorting by
    // service order in inventoryFromMergedTable do not apply to this list.
    const InterfaceTable ifconfig = executeAndParseIfconfigCommand();
    const ProfilerTable profiler = executeAndParseSystemProfilerCommand();
    for (const PIFCInterfaceInfo& info : executeAndParseNetworksetupCommand(ifconfig, profiler))
        addresses.append(info.IPAdress);
    return addresses;
}

void GetPIFInterfaceinfo::setInventoryForTesting(std::function<std::vector<PIFCInterfaceInfo>()> inventory)
{
    // Passing an empty function removes the hook, and the next query reads the system again.
    std::lock_guard lock(inventoryHookMutex);
    inventoryHook = std::move(inventory);
}

// This one test selects all three sources, so command output and native data are not mixed within
// one inventory.
bool GetPIFInterfaceinfo::usesSystemCommands() { return QSysInfo::kernelType() == QLatin1String("darwin"); }

GetPIFInterfaceinfo::InterfaceTable GetPIFInterfaceinfo::executeAndParseIfconfigCommand()
{
    if (!usesSystemCommands())
        return nativeInterfaceTable();
    return parseIfconfigOutput(runCommand(QStringLiteral("/sbin/ifconfig")));
}

GetPIFInterfaceinfo::ProfilerTable GetPIFInterfaceinfo::executeAndParseSystemProfilerCommand()
{
    if (!usesSystemCommands())
        return nativeServices();
    const QString output = runCommand(QStringLiteral("system_profiler -xml SPNetworkDataType  -detailLevel mini"));
    // Returning early keeps the parser from logging an empty document as an XML error on top of
    // what runCommand has logged.
    if (output.isEmpty())
        return {};
    return parseSystemProfilerOutput(output.toUtf8());
}

GetPIFInterfaceinfo::InterfaceTable GetPIFInterfaceinfo::executeAndParseNetworksetupCommand(
    const InterfaceTable& ifconfigInterfaces, const ProfilerTable& systemProfilerInterfaces)
{
    // Only the native path needs the interface table to find ports; networksetup lists them by
    // itself. The merge is the same for both.
    const std::vector<HardwarePort> ports = usesSystemCommands()
        ? parseNetworksetupOutput(runCommand(QStringLiteral("networksetup -listallhardwareports")))
        : nativeHardwarePorts(ifconfigInterfaces); // only these can have a port
    return mergeTables(ifconfigInterfaces, ports, systemProfilerInterfaces);
}

QString GetPIFInterfaceinfo::runCommand(const QString& commandLine)
{
    QProcess process;
    // The shell splits the command line, so it must be a complete shell command; the callers here
    // pass fixed strings.
    process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), commandLine });
    if (!process.waitForStarted()) {
        Log::warning(QStringLiteral("error is %1").arg(process.errorString()));
        return {};
    }
    // A command that reads its standard input then sees the end of it at once instead of waiting
    // for data.
    process.closeWriteChannel();
    // Blocks the calling thread with no time limit. QProcess collects both output channels
    // meanwhile, so a long output does not stall the child on a full pipe.
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString error = QString::fromUtf8(process.readAllStandardError());
    // Error text is logged but does not discard the output: the parsers get whatever the command
    // printed, and the exit code is not consulted.
    if (!error.isEmpty())
        Log::warning(QStringLiteral("error is %1").arg(error));
    return output;
}

// --- parsers -----------------------------------------------------------------

GetPIFInterfaceinfo::InterfaceTable GetPIFInterfaceinfo::parseIfconfigOutput(const QString& output)
{
    InterfaceTable table;
    std::optional<QString> systemName;
    QString address, hardwareAddress, status;

    // Files the gathered values under the interface name. An interface without an address, or
    // whose address starts with 127, is left out of the table and so out of the whole inventory.
    const auto closeBlock = [&] {
        // A block before any interface line has no name to be filed under.
        if (!systemName || address.isEmpty() || address.startsWith(QLatin1String("127")))
            return;
        PIFCInterfaceInfo info;
        info.BSDName = *systemName;
        info.IPAdress = address;
        info.MacAdress = hardwareAddress;
        info.status = status;
        info.type = QString();
        table.insert(*systemName, info);
    };
    const auto skip = [](const QString& line, const QString& reason) {
        Log::warning(QStringLiteral("Unable to load adapter list: %1").arg(reason % QLatin1String(": ") % line));
    };

    for (const QString& line : splitLines(output)) {
        if (line.contains(QLatin1String("flags="))) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                skip(line, QStringLiteral("no ':' after the interface name"));
                continue;
            }
            // At the first interface line there is nothing to file yet. Afterwards the values are
            // cleared so that an interface without, say, a status line does not take over that of
            // the one before it.
            if (systemName) {
                closeBlock();
                address.clear();
                hardwareAddress.clear();
                status.clear();
            }
            systemName = line.left(colon);
        } else if (line.contains(QLatin1String("ether"))) {
            const auto value = afterFirstBlank(line);
            if (!value) {
                skip(line, QStringLiteral("no blank before the hardware address"));
                continue;
            }
            hardwareAddress = *value;
        } else if (line.contains(QLatin1String("status:"))) {
            const auto value = afterFirstBlank(line);
            if (!value) {
                skip(line, QStringLiteral("no blank before the status"));
                continue;
            }
            status = *value;
        } else if (line.contains(QLatin1String("inet "))) {
            // The blank in "inet " keeps "inet6" lines out. When an interface has several IPv4
            // lines, the last one replaces those before it.
            const auto value = afterFirstBlank(line);
            if (!value) {
                skip(line, QStringLiteral("no blank before the address"));
                continue;
            }
            const qsizetype blank = value->indexOf(QLatin1Char(' '));
            address = blank < 0 ? *value : value->left(blank);
        }
    }
    // No interface line follows the last block, so it has to be filed here.
    closeBlock();
    return table;
}

GetPIFInterfaceinfo::ProfilerTable GetPIFInterfaceinfo::parseSystemProfilerOutput(const QByteArray& output)
{
    // The expected shape is a list whose first element is a dictionary with an "_items" list; each
    // item describes one service and is filed whole under its "interface" text. Items without that
    // key are passed over, and of two items for one interface the later one stays.
    ProfilerTable table;
    QXmlStreamReader xml(output);
    QVariant root;
    if (xml.readNextStartElement()) {
        // The value may sit inside a <plist> element or be the root itself; either way it is read
        // as depth 1.
        if (xml.name() == QLatin1String("plist")) {
            if (xml.readNextStartElement())
                root = readPlistValue(xml, 1);
        } else {
            root = readPlistValue(xml, 1);
        }
    }
    // Any error, even one near the end, rejects the whole document, so a half-read list does not
    // reach the merge.
    if (xml.hasError()) {
        Log::warning(QStringLiteral("Error: %1").arg(xml.errorString()));
        return table;
    }
    const QVariantList top = root.toList();
    if (root.typeId() != QMetaType::QVariantList || top.isEmpty()) {
        Log::warning(QStringLiteral("Error: the property list holds no list of data types"));
        return table;
    }
    const QVariantList items = top.first().toMap().value(QStringLiteral("_items")).toList();
    for (const QVariant& item : items) {
        const QVariantMap service = item.toMap();
        const auto interface = service.constFind(QStringLiteral("interface"));
        if (interface != service.constEnd())
            table.insert(interface->toString(), service);
    }
    return table;
}

std::vector<GetPIFInterfaceinfo::HardwarePort> GetPIFInterfaceinfo::parseNetworksetupOutput(const QString& output)
{
    // Ports arrive as groups of lines: "Hardware Port: Wi-Fi", "Device: en0", "Ethernet Address:
    // ...". The values gather in current, which is stored when the next port name shows that the
    // group is over.
    std::vector<HardwarePort> ports;
    HardwarePort current;
    bool started = false; // a port name has been seen

    for (const QString& line : splitLines(output)) {
        const bool isPort = line.contains(QLatin1String("Hardware Port:"));
        // The tests exclude one another in this order, so a port whose name happens to contain
        // "Device:" is still read as a port name.
        const bool isDevice = !isPort && line.contains(QLatin1String("Device:"));
        const bool isAddress = !isPort && !isDevice && line.contains(QLatin1String("Ethernet Address:"));
        if (!isPort && !isDevice && !isAddress)
            continue;
        // The value starts two characters after the first ':' (past ": ").
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // "Device:" has its colon at 6 and size 7, and 8 > 7 skips it. "Device: " has size 8 and
        // passes, with an empty value.
        if (colon < 0 || colon + 2 > line.size()) {
            Log::warning(QStringLiteral("Networksetup Command failed: %1")
                             .arg(QStringLiteral("no value after ':' in line: ") % line));
            continue;
        }
        const QString value = line.mid(colon + 2);
        if (isPort) {
            // The first port name has no finished group before it, so nothing is stored then.
            if (started) {
                ports.push_back(current);
                current.device = QString();
            }
            started = true;
            current.portName = value;
        } else if (isDevice) {
            current.device = value;
        } else {
            current.hardwareAddress = value;
        }
    }
    // Stores the last group, which no further port name closes. Output without any port lines
    // still yields one entry, and mergeTables passes over an entry that has no device.
    ports.push_back(current);
    return ports;
}

GetPIFInterfaceinfo::InterfaceTable GetPIFInterfaceinfo::mergeTables(const InterfaceTable& ifconfigInterfaces,
    const std::vector<HardwarePort>& ports, const ProfilerTable& systemProfilerInterfaces)
{
    // Two passes over the interface table decide the result. The first adds interfaces that match
    // a hardware port and names them after it; the second adds the service data and all interfaces
    // not yet present. The merged table thus has exactly the names of ifconfigInterfaces: ports
    // and services of unknown interfaces are dropped.
    InterfaceTable merged;
    for (const HardwarePort& port : ports) {
        if (!port.device)
            continue;
        const auto found = ifconfigInterfaces.constFind(*port.device);
        if (found == ifconfigInterfaces.constEnd())
            continue;
        PIFCInterfaceInfo info = *found;
        info.displayName = port.portName.value_or(QString());
        // The interface's own hardware address takes precedence; the port's fills a gap.
        if (info.MacAdress.isEmpty())
            info.MacAdress = port.hardwareAddress;
        merged.insert(*port.device, info);
    }

    for (auto it = ifconfigInterfaces.constBegin(); it != ifconfigInterfaces.constEnd(); ++it) {
        std::optional<QVariantMap> service;
        const auto found = systemProfilerInterfaces.constFind(it.key());
        if (found != systemProfilerInterfaces.constEnd())
            service = *found;
        const auto existing = merged.find(it.key());
        // An interface with a port keeps the port's name and its own status, and takes just the
        // order and type from the service. Without a service these become 0 and no value.
        if (existing != merged.end()) {
            existing->serviceOrder = serviceOrderOf(service);
            existing->type = serviceText(service, QStringLiteral("type"));
        } else {
            // No hardware port matched, as for a tunnel. The name then comes from the service, or
            // stays empty for inventoryFromMergedTable to fill in, and the status is set to active
            // whatever the source table said.
            PIFCInterfaceInfo info = *it;
            info.type = serviceText(service, QStringLiteral("type"));
            info.displayName = serviceText(service, QStringLiteral("_name")).value_or(QString());
            info.serviceOrder = serviceOrderOf(service);
            info.status = QStringLiteral("active");
            merged.insert(it.key(), info);
        }
    }
    return merged;
}

std::vector<PIFCInterfaceInfo> GetPIFInterfaceinfo::inventoryFromMergedTable(const InterfaceTable& merged)
{
    // A QMap iterates by ascending key, so filing by service order also sorts the result. It holds
    // one entry per order value.
    QMap<qint64, PIFCInterfaceInfo> filed;
    // Each entry is a copy, so the changes below leave the merged table untouched.
    for (PIFCInterfaceInfo info : merged) {
        if (info.displayName.isEmpty())
            info.displayName = QStringLiteral("VPN");
        // Depends on the naming step above: an interface with neither port nor service has just
        // become "VPN" and still has order 0. Moving it to 500 keeps it from taking the place of
        // the first real service; orders 0, 1 and a VPN come out as 0, 1, 500.
        if (info.serviceOrder == 0 && info.displayName == QLatin1String("VPN"))
            info.serviceOrder = 500;
        if (info.displayName == QLatin1String("Wi-Fi"))
            info.displayName = QStringLiteral("WiFi");
        filed.insert(info.serviceOrder, info);
    }
    return { filed.cbegin(), filed.cend() };
}

// --- native sources ------------------------------------------------------------

GetPIFInterfaceinfo::InterfaceTable GetPIFInterfaceinfo::nativeInterfaceTable()
{
    // getifaddrs returns one entry per address, so a name can occur several times and its
    // AF_PACKET entry can come before or after the IPv4 ones. Hardware addresses are therefore
    // collected separately and joined to the table after the loop.
    InterfaceTable table;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        Log::warning(QStringLiteral("Unable to load adapter list: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return table;
    }
    // getifaddrs already holds what /sys/class/net/<name> tells: the AF_PACKET entry
    // carries the hardware address, and IFF_RUNNING is the kernel's "operstate up"
    // (or "unknown" on a running device). Reading them here saves two file reads per
    // interface. The first IPv4 address of an interface outside 127/8 is its primary one.
    QMap<QString, QString> hardwareAddresses;
    std::set<QString> seen;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, which must not be
        // dereferenced.
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // sll_addr has room for 8 bytes while sll_halen can state more, as on InfiniBand with
            // 20, so the length is capped. An Ethernet address has 6 bytes and prints like
            // "00:11:22:33:44:55".
            const int length = std::min<int>(link->sll_halen, sizeof link->sll_addr);
            hardwareAddresses.insert(name,
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(link->sll_addr), length).toHex(':')));
            continue;
        }
        if (entry->ifa_addr->sa_family != AF_INET || seen.count(name))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            continue;
        const QString ip = QString::fromLatin1(text);
        // A 127 address is passed over, not the interface: a later address may be routable.
        if (ip.startsWith(QLatin1String("127")))
            continue;
        seen.insert(name);
        PIFCInterfaceInfo info;
        info.BSDName = name;
        info.IPAdress = ip;
        info.status = (entry->ifa_flags & IFF_RUNNING) ? QStringLiteral("active") : QStringLiteral("inactive");
        info.type = QString();
        table.insert(name, info);
    }
    // Names and addresses have been copied into QStrings by now, so nothing refers to the list any
    // more.
    freeifaddrs(list);
    // An interface with no AF_PACKET entry gets a null string here, which makes
    // nativeHardwarePorts read the address from sysfs instead.
    for (auto it = table.begin(); it != table.end(); ++it)
        it->MacAdress = hardwareAddresses.value(it.key());
    return table;
}

std::vector<GetPIFInterfaceinfo::HardwarePort> GetPIFInterfaceinfo::nativeHardwarePorts(
    const InterfaceTable& ifconfigInterfaces, const QString& sysClassNet)
{
    std::vector<HardwarePort> ports;
    const QByteArray root = QFile::encodeName(sysClassNet);
    for (auto it = ifconfigInterfaces.cbegin(); it != ifconfigInterfaces.cend(); ++it) {
        const QString& name = it.key();
        // The name becomes part of a path. One with a slash or a leading dot, such as "..", would
        // lead to something other than an interface's own directory.
        if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
            continue;
        const QByteArray base = root + '/' + QFile::encodeName(name);
        // The kernel provides "device" for interfaces backed by a real device. Bridges and tunnels
        // have none, so they get no port and take the branch for unmatched interfaces in
        // mergeTables.
        if (!pathExists(base + "/device"))
            continue;
        const bool wireless = pathExists(base + "/wireless") || pathExists(base + "/phy80211");
        HardwarePort port;
        // These names match those networksetup uses on Darwin, so inventoryFromMergedTable turns
        // "Wi-Fi" into "WiFi" for both sources.
        port.portName = wireless ? QStringLiteral("Wi-Fi") : QStringLiteral("Ethernet");
        port.device = name;
        // The merge takes the port's address only where the interface has none.
        if (it->MacAdress.isEmpty())
            port.hardwareAddress = readSysFile(base + "/address");
        ports.push_back(port);
    }
    return ports;
}

GetPIFInterfaceinfo::ProfilerTable GetPIFInterfaceinfo::nativeServices(const QString& procNetRoute)
{
    const int fd = ::open(QFile::encodeName(procNetRoute).constData(), O_RDONLY | O_CLOEXEC);
    // Without a route table there are no services, and the merge then gives each interface order
    // 0.
    if (fd < 0)
        return {};
    QByteArray text;
    char buffer[16384];
    ssize_t n;
    // A proc file hands out its table a page or so per read: only a read of 0 is its end.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        // An interrupted read returns -1 and is tried again, so nothing may be appended for it.
        // Any other error ends the loop and keeps the text read so far.
        if (n > 0)
            text.append(buffer, n);
    }
    ::close(fd);
    return servicesFromRouteTable(QString::fromLatin1(text));
}

GetPIFInterfaceinfo::ProfilerTable GetPIFInterfaceinfo::servicesFromRouteTable(const QString& routeText)
{
    // Ranks the interfaces that have a usable route and returns them as service entries. The
    // largest qint64 stands for "no such route yet", so std::min replaces it with the first real
    // metric.
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    struct Routes {
        qint64 lowestMetric = none;
        qint64 lowestDefaultMetric = none;
    };
    QMap<QString, Routes> interfaces;

    const QStringList lines = splitLines(routeText);
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QStringList fields = lines[i].split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        // The columns used are 0 (interface), 1 (destination), 3 (flags), 6 (metric) and 7 (mask),
        // so a usable line has at least 8. The empty element after the last newline is dropped
        // here too.
        if (fields.size() < 8)
            continue;
        bool okDest = false, okFlags = false, okMetric = false, okMask = false;
        // Destination, flags and mask are written in hexadecimal, the metric in decimal. In "wlan0
        // 00000000 0101A8C0 0003 0 0 600 00000000" the flags 3 include RTF_UP and the metric is
        // 600.
        const quint32 destination = fields[1].trimmed().toUInt(&okDest, 16);
        const quint32 flags = fields[3].trimmed().toUInt(&okFlags, 16);
        const qint64 metric = fields[6].trimmed().toLongLong(&okMetric);
        const quint32 mask = fields[7].trimmed().toUInt(&okMask, 16);
        if (!okDest || !okFlags || !okMetric || !okMask || !(flags & 0x1 /* RTF_UP */))
            continue;
        Routes& routes = interfaces[fields[0].trimmed()];
        routes.lowestMetric = std::min(routes.lowestMetric, metric);
        // Destination and mask must both be 0 for a default route. The line above qualifies and
        // sets both of wlan0's metrics to 600.
        if (destination == 0 && mask == 0)
            routes.lowestDefaultMetric = std::min(routes.lowestDefaultMetric, metric);
    }

    // QMap returns its keys in ascending order, and the stable sort below preserves that order for
    // equal metrics; this is how names break ties.
    QStringList ranked = interfaces.keys();
    // The default route's interface first; then by lowest metric; names break ties.
    std::optional<QString> primary;
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
        // The strict comparison lets the first name in order stay primary when two default routes
        // share a metric.
        if (it->lowestDefaultMetric != none
            && (!primary || it->lowestDefaultMetric < interfaces[*primary].lowestDefaultMetric))
            primary = it.key();
    }
    std::stable_sort(ranked.begin(), ranked.end(), [&](const QString& a, const QString& b) {
        // True when exactly one of the two is the primary interface, which then comes first
        // whatever its metric. With default routes on eth0 (100) and wlan0 (600) and a plain route
        // on docker0 (0), the order is eth0, docker0, wlan0.
        if (primary && (a == *primary) != (b == *primary))
            return a == *primary;
        return interfaces[a].lowestMetric < interfaces[b].lowestMetric;
    });

    // The entries use the same keys as system_profiler's, so mergeTables needs no separate case
    // for them. The rank becomes the service order: in the example eth0 gets 0, docker0 1 and
    // wlan0 2.
    ProfilerTable services;
    for (qsizetype rank = 0; rank < ranked.size(); ++rank) {
        QVariantMap service;
        service.insert(QStringLiteral("_name"), ranked[rank]);
        service.insert(QStringLiteral("interface"), ranked[rank]);
        service.insert(QStringLiteral("spnetwork_service_order"), qlonglong(rank));
        services.insert(ranked[rank], service);
    }
    return services;
}
