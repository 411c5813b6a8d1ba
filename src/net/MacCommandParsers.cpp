/*
 * Turns the text printed by three macOS commands into the tables the inventory merges. The
 * ifconfig and networksetup parsers walk the lines and gather values into a current record, which
 * is closed when the next interface or port begins and once more after the last line. The
 * system_profiler parser goes through PropertyListReader instead and files whole dictionaries. A
 * line without its expected separator is logged and skipped; a property list that cannot be read
 * gives an empty table.
 */
#include "MacCommandParsers.h"

#include <optional>

#include <QStringList>
#include <QVariantList>

#include "Log.h"
#include "PropertyListReader.h"

namespace {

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
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return std::nullopt;
    return line.mid(blank + 1);
}

} // namespace

InterfaceTable MacCommandParsers::parseIfconfigOutput(const QString& output)
{
    InterfaceTable table;
    std::optional<QString> systemName;
    QString address, hardwareAddress, status;

    // Files the block gathered so far. A block with no IPv4 address, or whose address begins with
    // "127", leaves no record.
    const auto closeBlock = [&] {
        // A block before any interface line has no name to be filed under.
        if (!systemName || address.isEmpty() || address.startsWith(QLatin1String("127")))
            return;
        NetworkInterface info;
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
            // The values must be cleared after filing, or an interface without its own address
            // line would inherit the one before it.
            if (systemName) {
                closeBlock();
                address.clear();
                hardwareAddress.clear();
                status.clear();
            }
            systemName = line.left(colon);
        } else if (line.contains(QLatin1String("ether"))) {
            // Relies on the line being indented by a tab, not by blanks: the first blank is then
            // the one after the keyword.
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
            // The blank in the test keeps "inet6" lines out. For "inet A netmask B" the value is
            // "A netmask B" and the cut below leaves "A". A later such line in the same block
            // replaces the address.
            const auto value = afterFirstBlank(line);
            if (!value) {
                skip(line, QStringLiteral("no blank before the address"));
                continue;
            }
            const qsizetype blank = value->indexOf(QLatin1Char(' '));
            address = blank < 0 ? *value : value->left(blank);
        }
    }
    closeBlock();
    return table;
}

ProfilerTable MacCommandParsers::parseSystemProfilerOutput(const QByteArray& output)
{
    ProfilerTable table;
    const PropertyListReader::Result plist = PropertyListReader::read(output);
    if (plist.error) {
        Log::warning(QStringLiteral("Error: %1").arg(*plist.error));
        return table;
    }
    const QVariantList top = plist.value.toList();
    if (plist.value.typeId() != QMetaType::QVariantList || top.isEmpty()) {
        Log::warning(QStringLiteral("Error: the property list holds no list of data types"));
        return table;
    }
    // The services sit under "_items" in the first element. If that element has another shape, the
    // conversions give an empty list and the table stays empty.
    const QVariantList items = top.first().toMap().value(QStringLiteral("_items")).toList();
    for (const QVariant& item : items) {
        const QVariantMap service = item.toMap();
        const auto interface = service.constFind(QStringLiteral("interface"));
        if (interface != service.constEnd())
            table.insert(interface->toString(), service);
    }
    return table;
}

std::vector<HardwarePort> MacCommandParsers::parseNetworksetupOutput(const QString& output)
{
    std::vector<HardwarePort> ports;
    HardwarePort current;
    bool started = false; // a port name has been seen

    for (const QString& line : splitLines(output)) {
        // The tests exclude each other in this order, so a port whose own name contains "Device:"
        // is still read as a port line.
        const bool isPort = line.contains(QLatin1String("Hardware Port:"));
        const bool isDevice = !isPort && line.contains(QLatin1String("Device:"));
        const bool isAddress = !isPort && !isDevice && line.contains(QLatin1String("Ethernet Address:"));
        if (!isPort && !isDevice && !isAddress)
            continue;
        // The value starts two characters after the first ':' (past ": ").
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // "Device:" has its colon at 6 and size 7, and 8 > 7 rejects it; "Device: " has size 8 and
        // gives an empty value.
        if (colon < 0 || colon + 2 > line.size()) {
            Log::warning(QStringLiteral("Networksetup Command failed: %1")
                             .arg(QStringLiteral("no value after ':' in line: ") % line));
            continue;
        }
        const QString value = line.mid(colon + 2);
        if (isPort) {
            if (started) {
                ports.push_back(current);
                // Without this a port with no device line would take over the device of the port
                // before it.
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
    // Text with none of these lines still yields one record; its device is unset, so mergeTables
    // passes over it.
    ports.push_back(current);
    return ports;
}
