#include "TestController.h"

#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QFile>

#include "Log.h"
#include "SettingsStore.h"

namespace {
QString orNull(const std::optional<QString>& text) { return text.value_or(QStringLiteral("(null)")); }

bool isWiFiName(const QString& name)
{
    return name == QLatin1String("IEEE80211") || name == QLatin1String("AirPort") || name == QLatin1String("airPort")
        || name == QLatin1String("WiFi");
}

bool sysfsHas(const QString& interface, const char* entry)
{
    const QByteArray path = "/sys/class/net/" + QFile::encodeName(interface) + '/' + entry;
    return ::access(path.constData(), F_OK) == 0;
}

// An address as the tool prints it: IPv4, IPv6 with or without a zone, or IPv4 mapped
// into IPv6 (a dual-stack socket's view of an IPv4 connection).
struct ParsedAddress {
    int family = AF_UNSPEC;
    in_addr v4 {};
    in6_addr v6 {};
};

ParsedAddress parseAddress(const QString& text)
{
    ParsedAddress parsed;
    QByteArray bytes = text.trimmed().toLatin1();
    if (const qsizetype zone = bytes.indexOf('%'); zone >= 0)
        bytes.truncate(zone);
    if (inet_pton(AF_INET, bytes.constData(), &parsed.v4) == 1) {
        parsed.family = AF_INET;
    } else if (inet_pton(AF_INET6, bytes.constData(), &parsed.v6) == 1) {
        parsed.family = AF_INET6;
        if (IN6_IS_ADDR_V4MAPPED(&parsed.v6)) {
            parsed.family = AF_INET;
            memcpy(&parsed.v4, parsed.v6.s6_addr + 12, 4);
        }
    }
    return parsed;
}
}

std::optional<QString> TestController::interfaceNameForAddress(const QString& address)
{
    const ParsedAddress wanted = parseAddress(address);
    if (wanted.family == AF_UNSPEC)
        return std::nullopt;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    // Loopback answers for the whole of 127/8, though it lists only 127.0.0.1.
    const bool loopbackNet = wanted.family == AF_INET && (ntohl(wanted.v4.s_addr) >> 24) == 127;
    std::optional<QString> found;
    std::optional<QString> loopback;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name || entry->ifa_addr->sa_family != wanted.family)
            continue;
        const bool same = wanted.family == AF_INET
            ? memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, &wanted.v4, 4) == 0
            : memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, &wanted.v6, 16) == 0;
        if (!same) {
            if (loopbackNet && (entry->ifa_flags & IFF_LOOPBACK))
                loopback = QStringLiteral("Loopback");
            continue;
        }
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (entry->ifa_flags & IFF_LOOPBACK)
            found = QStringLiteral("Loopback");
        else if (sysfsHas(name, "wireless") || sysfsHas(name, "phy80211"))
            found = QStringLiteral("WiFi");
        else if (sysfsHas(name, "device"))
            found = QStringLiteral("Ethernet");
        else
            found = name; // a bridge, a tunnel, a virtual link: its own name says most
    }
    freeifaddrs(list);
    return found ? found : loopback;
}

TestController::TestController()
    : run(std::make_unique<ClientRun>())
{
    run->delegate = this;
}

TestController::~TestController()
{
    // The run may still report while it shuts down; nobody is listening any more.
    run->delegate = nullptr;
}

void TestController::runTest()
{
    running = true;
    run->parameters = parameters;
    if (!serverIP.isEmpty())
        run->parameters.address = serverIP;
    run->run();
}

QString TestController::serverText() const
{
    if (serverIP.isEmpty() || serverIP == parameters.address)
        return parameters.address;
    return QStringLiteral("%1 (%2)").arg(parameters.address, serverIP);
}

QString TestController::serverTextWithPort() const
{
    const QString port = QString::number(parameters.port);
    const QString& address = parameters.address;
    const QString withPort = address.contains(u':') ? QStringLiteral("[%1]:%2").arg(address, port)
                                                    : QStringLiteral("%1:%2").arg(address, port);
    if (serverIP.isEmpty() || serverIP == address)
        return withPort;
    return QStringLiteral("%1 (%2)").arg(withPort, serverIP);
}

void TestController::startWithoutRunForTesting() { running = true; }

void TestController::replaceRecords(std::vector<ResultRecord> oldestFirst)
{
    if (running)
        return;
    records.clear();
    for (ResultRecord& record : oldestFirst)
        records.push_front(std::make_shared<ResultRecord>(std::move(record)));
}

void TestController::stopTest()
{
    const bool wasRunning = running;
    running = false;
    run->stop();
    if (!wasRunning)
        return;
    // The tool had no time to print its summary: it is made from this computer's
    // intervals (the sender's, or the receiver's in a Server To Client test) and becomes
    // the newest record. A test both ways gets one per direction.
    std::vector<ResultRecordPtr> summaries;
    if (parameters.bothWays) {
        for (const auto& [direction, role] : { std::pair { RecordDirection::clientToServer, "sender" },
                 std::pair { RecordDirection::serverToClient, "receiver" } }) {
            if (ResultRecordPtr summary = summaryOfIntervals(records, parameters.statsInterval, direction)) {
                summary->typeName = QLatin1String(role);
                summaries.push_back(summary);
            }
        }
    } else if (ResultRecordPtr summary = summaryOfIntervals(records, parameters.statsInterval)) {
        summary->typeName = parameters.reverse == 1 ? QStringLiteral("receiver") : QStringLiteral("sender");
        summaries.push_back(summary);
    }
    for (const ResultRecordPtr& summary : summaries)
        records.push_front(summary);
    tellEnd({ TestEnd::Outcome::stopped, summaries.empty() ? nullptr : summaries.back(), QString(), summaries });
}

void TestController::failTest(const QString& message)
{
    const bool wasRunning = running;
    running = false;
    run->stop();
    if (wasRunning)
        tellEnd({ TestEnd::Outcome::failed, nullptr, message, {} });
}

void TestController::tellEnd(const TestEnd& end)
{
    if (observer)
        observer->testEnded(*this, end);
}

void TestController::localAddressResolved(const QString& localAddress)
{
    Log::info(QStringLiteral("PerfHelper: have resolved local ip address to - %1").arg(localAddress));
    localIP = localAddress;

    const std::optional<QString> list = SettingsStore::shared()->stringForKey(QStringLiteral("IPAddresss"));
    Log::debug(QStringLiteral("array of ips is %1   and ip is %2").arg(orNull(list), localIP));

    // An entry is "<display name>: <address>", the first one possibly marked " (Primary)".
    // Only an entry whose whole address is the local address counts: a plain text match
    // would take 10.0.0.15 or 110.0.0.1 for 10.0.0.1.
    bool matched = false;
    if (list && !localIP.isEmpty()) {
        const QStringList entries = list->split(QLatin1Char(','));
        for (const QString& rawEntry : entries) {
            QString entry = rawEntry;
            qsizetype start = 0;
            while (start < entry.size() && entry.at(start).isSpace())
                ++start;
            entry.remove(0, start);
            Log::debug(QStringLiteral("ClientTab******reportTestInterval**ip:%1").arg(entry));

            const qsizetype separator = entry.indexOf(QLatin1String(": "));
            if (separator < 0 || entry.mid(separator + 2).trimmed() != localIP)
                continue;
            QString name = entry.left(entry.indexOf(QLatin1Char(':')));
            Log::debug(QStringLiteral("ClientTab******reportTeatInterval**interfaceName:%1").arg(name));
            name.remove(QLatin1String(" (Primary)"));
            usedInterfaceName = isWiFiName(name) ? QStringLiteral("WiFi") : name;
            matched = true;
        }
    }
    if (!matched) {
        // The list holds the inventory, which leaves out loopback and may be older than
        // the address: the machine's own interfaces tell which one holds it.
        const std::optional<QString> holder = interfaceNameForAddress(localIP);
        Log::debug(QStringLiteral("PerfHelper: interface holding %1 is %2").arg(localIP, orNull(holder)));
        usedInterfaceName = holder.value_or(QStringLiteral("WiFi"));
    }
}

void TestController::stamp(ResultRecord& result) const
{
    // A record keeps the interface it came with until the test knows its own.
    if (usedInterfaceName)
        result.interfaceName = *usedInterfaceName;
    if (linkStamp)
        linkStamp(result);
}

void TestController::recordParsed(const ResultRecordPtr& result)
{
    // A detached test (taken out of the list) keeps nothing more; an ended one still
    // keeps the late lines of its run.
    if (detached || !result)
        return;
    stamp(*result);
    records.push_front(result);
    if (observer)
        observer->recordAdded(*this, result);
}

void TestController::runFinished(const ResultRecordPtr& result)
{
    if (detached || !result || !running)
        return;
    running = false;
    // The summary is stamped with the link values of the end of the test.
    stamp(*result);
    std::vector<ResultRecordPtr> summaries { result };
    if (parameters.bothWays && result->summary) {
        // The other direction's summary came just before, as the record after the newest.
        for (auto it = records.begin(); it != records.end() && (*it)->summary; ++it) {
            if (*it != result && (*it)->direction != RecordDirection::none && (*it)->direction != result->direction) {
                summaries.insert(summaries.begin(), *it);
                break;
            }
        }
    }
    tellEnd({ TestEnd::Outcome::finished, result, QString(), summaries });
}

void TestController::runFailed(const QString& message)
{
    if (detached || !running)
        return;
    running = false;
    tellEnd({ TestEnd::Outcome::failed, nullptr, message, {} });
}
