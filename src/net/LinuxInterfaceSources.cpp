#include "LinuxInterfaceSources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include "Log.h"

namespace {

// Small sysfs files are read with plain system calls: the inventory is taken on the
// main thread at every test start and has to stay cheap.
QString readSysFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    return QString::fromUtf8(buffer, n).trimmed();
}

bool pathExists(const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; }

} // namespace

InterfaceTable LinuxInterfaceSources::interfaceTable()
{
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
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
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
        NetworkInterface info;
        info.BSDName = name;
        info.IPAdress = ip;
        info.status = (entry->ifa_flags & IFF_RUNNING) ? QStringLiteral("active") : QStringLiteral("inactive");
        info.type = QString();
        table.insert(name, info);
    }
    freeifaddrs(list);
    for (auto it = table.begin(); it != table.end(); ++it)
        it->MacAdress = hardwareAddresses.value(it.key());
    return table;
}

std::vector<HardwarePort> LinuxInterfaceSources::hardwarePorts(
    const InterfaceTable& interfaces, const QString& sysClassNet)
{
    std::vector<HardwarePort> ports;
    const QByteArray root = QFile::encodeName(sysClassNet);
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
        const QString& name = it.key();
        if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
            continue;
        const QByteArray base = root + '/' + QFile::encodeName(name);
        if (!pathExists(base + "/device"))
            continue;
        const bool wireless = pathExists(base + "/wireless") || pathExists(base + "/phy80211");
        HardwarePort port;
        port.portName = wireless ? QStringLiteral("Wi-Fi") : QStringLiteral("Ethernet");
        port.device = name;
        // The merge takes the port's address only where the interface has none.
        if (it->MacAdress.isEmpty())
            port.hardwareAddress = readSysFile(base + "/address");
        ports.push_back(port);
    }
    return ports;
}

ProfilerTable LinuxInterfaceSources::services(const QString& procNetRoute)
{
    const int fd = ::open(QFile::encodeName(procNetRoute).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char buffer[16384];
    ssize_t n;
    // A proc file hands out its table a page or so per read: only a read of 0 is its end.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, n);
    }
    ::close(fd);
    return servicesFromRouteTable(QString::fromLatin1(text));
}

ProfilerTable LinuxInterfaceSources::servicesFromRouteTable(const QString& routeText)
{
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    struct Routes {
        qint64 lowestMetric = none;
        qint64 lowestDefaultMetric = none;
    };
    QMap<QString, Routes> interfaces;

    // Every field used is trimmed, so a '\r' before a line end changes nothing.
    const QStringList lines = routeText.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QStringList fields = lines[i].split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (fields.size() < 8)
            continue;
        bool okDest = false, okFlags = false, okMetric = false, okMask = false;
        const quint32 destination = fields[1].trimmed().toUInt(&okDest, 16);
        const quint32 flags = fields[3].trimmed().toUInt(&okFlags, 16);
        const qint64 metric = fields[6].trimmed().toLongLong(&okMetric);
        const quint32 mask = fields[7].trimmed().toUInt(&okMask, 16);
        if (!okDest || !okFlags || !okMetric || !okMask || !(flags & 0x1 /* RTF_UP */))
            continue;
        Routes& routes = interfaces[fields[0].trimmed()];
        routes.lowestMetric = std::min(routes.lowestMetric, metric);
        if (destination == 0 && mask == 0)
            routes.lowestDefaultMetric = std::min(routes.lowestDefaultMetric, metric);
    }

    QStringList ranked = interfaces.keys();
    // The default route's interface first; then by lowest metric; names break ties.
    std::optional<QString> primary;
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
        if (it->lowestDefaultMetric != none
            && (!primary || it->lowestDefaultMetric < interfaces[*primary].lowestDefaultMetric))
            primary = it.key();
    }
    std::stable_sort(ranked.begin(), ranked.end(), [&](const QString& a, const QString& b) {
        if (primary && (a == *primary) != (b == *primary))
            return a == *primary;
        return interfaces[a].lowestMetric < interfaces[b].lowestMetric;
    });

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
