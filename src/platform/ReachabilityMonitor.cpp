/*
 * Keeps one yes-or-no answer current by dumping the kernel's routing table and testing its entries
 * against a target. startNotifier() subscribes a netlink socket to eventGroups; readEvents()
 * throws the events away and only arms a zero-interval timer, whose evaluate() takes a fresh dump
 * through routeToTargetExists() and calls a block if the answer changed. Events thus carry no
 * state, and a lost one costs nothing as long as a later look follows. A dump uses its own
 * short-lived socket, so its replies never mix with the event stream.
 */
#include "ReachabilityMonitor.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "Log.h"

namespace {

// Events after which the answer may have changed: links coming and going, addresses
// (a removed address takes its routes along) and routes themselves.
constexpr unsigned eventGroups
    = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Compares the whole bytes first, then the leading bits of the next byte. For a 20-bit prefix that
// is 2 bytes and then 4 bits. Both pointers must reach over the prefix's bits; routeMatches()
// checks this before calling.
bool prefixCovers(const std::uint8_t* prefix, int prefixBits, const std::uint8_t* address)
{
    const int whole = prefixBits / 8;
    if (std::memcmp(prefix, address, static_cast<size_t>(whole)) != 0)
        return false;
    const int rest = prefixBits % 8;
    // Needed before the masked comparison: a 128-bit prefix has whole == 16, and address[16] would
    // lie past the end of the array.
    if (rest == 0)
        return true;
    // With rest == 4, 0xff << 4 is 0xff0, and the cast keeps the low byte, 0xf0.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (prefix[whole] & mask) == (address[whole] & mask);
}

/// Every message of one rtnetlink dump, read from a socket opened for it alone.
std::optional<std::vector<QByteArray>> dumpRoutes()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        Log::warning(QStringLiteral("ReachabilityMonitor: cannot open a netlink socket: %1").arg(errnoText(errno)));
        return std::nullopt;
    }
    // The kernel answers a dump at once; the limit only guards against a wedged socket.
    timeval timeout { 2, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    // One dump then brings the routes of both IP families; routeMatches() drops any other family.
    request.route.rtm_family = AF_UNSPEC;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        Log::warning(QStringLiteral("ReachabilityMonitor: cannot ask for the routing table: %1").arg(errnoText(errno)));
        ::close(fd);
        return std::nullopt;
    }

    std::vector<QByteArray> messages;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        // A receive time-out also ends up here, as EAGAIN. Messages gathered so far are dropped,
        // so a failed read cannot pass for a table without a matching route.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Log::warning(
                QStringLiteral("ReachabilityMonitor: cannot read the routing table: %1").arg(errnoText(errno)));
            ::close(fd);
            return std::nullopt;
        }
        auto remaining = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            // One datagram can hold several messages and a dump can span several datagrams; this
            // message marks its end.
            if (header->nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return messages;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The kernel reports errors as negative errno values, hence the sign change for
                // errnoText().
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                Log::warning(QStringLiteral("ReachabilityMonitor: routing table dump failed: %1")
                                 .arg(errnoText(-failure->error)));
                ::close(fd);
                return std::nullopt;
            }
            // Copied together with its header, because the next recv() overwrites the buffer and
            // routeMatches() parses from the header on.
            if (header->nlmsg_type == RTM_NEWROUTE)
                messages.emplace_back(reinterpret_cast<const char*>(header), static_cast<qsizetype>(header->nlmsg_len));
        }
        if (got == 0) {
            ::close(fd);
            return messages;
        }
    }
}

}

ReachabilityMonitor::ReachabilityMonitor(const QString& hostname, QObject* parent)
    : QObject(parent)
    , host(hostname)
    , target(targetFor(hostname))
{
}

// The notifier and timer would go as children, but the descriptor is a plain int and has to be
// closed here.
ReachabilityMonitor::~ReachabilityMonitor() { stopNotifier(); }

ReachabilityMonitor* ReachabilityMonitor::reachabilityWithHostname(const QString& hostname, QObject* parent)
{
    return new ReachabilityMonitor(hostname, parent);
}

ReachabilityMonitor::Target ReachabilityMonitor::targetFor(const QString& hostname)
{
    Target t;
    const QByteArray text = hostname.trimmed().toLatin1();
    if (::inet_pton(AF_INET, text.constData(), t.address.data()) == 1)
        t.family = AF_INET;
    else if (::inet_pton(AF_INET6, text.constData(), t.address.data()) == 1)
        t.family = AF_INET6;
    return t;
}

// Expects a whole RTM_NEWROUTE message as dumpRoutes() collects them. The attributes are gathered
// first and judged after the loop, since their order is not relied on.
bool ReachabilityMonitor::routeMatches(const Target& target, const QByteArray& message)
{
    const auto* header = reinterpret_cast<const nlmsghdr*>(message.constData());
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // Leaves out local, broadcast, blackhole and unreachable entries, which lead to no next hop.
    if (route->rtm_type != RTN_UNICAST)
        return false;
    if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)
        return false;
    if (target.family != 0 && route->rtm_family != target.family)
        return false;

    // The header field has only 8 bits; RTA_TABLE carries the full 32-bit table number and
    // replaces it when present.
    unsigned table = route->rtm_table;
    const std::uint8_t* destination = nullptr;
    // Stays true for a route without RTA_MULTIPATH, which is then judged by its own flags alone.
    bool anyNexthopUsable = true;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
        case RTA_TABLE:
            if (RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
                std::memcpy(&table, RTA_DATA(attribute), sizeof(std::uint32_t));
            break;
        case RTA_DST:
            // A 20-bit prefix needs (20 + 7) / 8 = 3 bytes. A shorter attribute leaves destination
            // null, and the route is refused below.
            if (RTA_PAYLOAD(attribute) >= (route->rtm_dst_len + 7u) / 8u)
                destination = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
            break;
        case RTA_MULTIPATH: {
            // A multipath route is usable while one of its next hops is.
            anyNexthopUsable = false;
            auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
            auto left = static_cast<int>(RTA_PAYLOAD(attribute));
            while (RTNH_OK(hop, left)) {
                if (!(hop->rtnh_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)))
                    anyNexthopUsable = true;
                // Must come before the step to the next hop, because it reads the length of the
                // current one.
                left -= RTNH_ALIGN(hop->rtnh_len);
                hop = RTNH_NEXT(hop);
            }
            break;
        }
        default:
            break;
        }
    }
    if (table != RT_TABLE_MAIN)
        return false;
    if ((route->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) || !anyNexthopUsable)
        return false;
    if (target.family == 0)
        return route->rtm_dst_len == 0;
    // A default route covers every address of its family and normally has no RTA_DST, so it is
    // accepted before destination is tested.
    if (route->rtm_dst_len == 0)
        return true;
    // Keeps prefixCovers() within the target's address bytes.
    const unsigned maxBits = target.family == AF_INET ? 32 : 128;
    if (!destination || route->rtm_dst_len > maxBits)
        return false;
    return prefixCovers(destination, route->rtm_dst_len, target.address.data());
}

// Blocks the calling thread for the length of a dump. It does not touch the stored state, so
// isReachable() may differ from this answer until the next evaluate().
std::optional<bool> ReachabilityMonitor::routeToTargetExists() const
{
    const auto routes = dumpRoutes();
    if (!routes)
        return std::nullopt;
    for (const QByteArray& message : *routes)
        if (routeMatches(target, message))
            return true;
    return false;
}

bool ReachabilityMonitor::startNotifier()
{
    // An open socket marks the monitor as running, so a second call changes nothing and causes no
    // new report.
    if (eventSocket >= 0)
        return true;
    // Non-blocking because readEvents() reads until recv() fails; on a blocking socket that loop
    // would stall the event loop.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        Log::error(QStringLiteral("ReachabilityMonitor: cannot open a netlink socket: %1").arg(errnoText(errno)));
        return false;
    }
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = eventGroups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        Log::error(QStringLiteral("ReachabilityMonitor: cannot subscribe to routing events: %1").arg(errnoText(errno)));
        ::close(fd);
        return false;
    }
    eventSocket = fd;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ReachabilityMonitor::readEvents);

    // Events come in bursts (an address brings its routes along): look once per burst.
    recheck = new QTimer(this);
    recheck->setSingleShot(true);
    recheck->setInterval(0);
    connect(recheck, &QTimer::timeout, this, &ReachabilityMonitor::evaluate);

    // Forgetting the old state makes the first evaluate() report even if nothing changed since an
    // earlier run. The subscription is already in place, so a route change during that first look
    // still raises an event.
    reachable.reset();
    recheck->start();
    return true;
}

// The notifier goes before the descriptor is closed, so it never watches a number that may be
// reused. Repeated calls do no harm, and the last state stays readable through isReachable().
void ReachabilityMonitor::stopNotifier()
{
    delete notifier;
    notifier = nullptr;
    delete recheck;
    recheck = nullptr;
    if (eventSocket >= 0)
        ::close(eventSocket);
    eventSocket = -1;
}

void ReachabilityMonitor::readEvents()
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::recv(eventSocket, buffer.data(), buffer.size(), 0);
        if (got > 0)
            continue;
        if (got == 0)
            break;
        if (errno == EINTR)
            continue;
        // EAGAIN: drained. ENOBUFS: events were lost; a fresh look covers them.
        break;
    }
    // Starting a running timer only restarts it, so several calls in a row lead to one evaluate().
    if (recheck)
        recheck->start();
}

void ReachabilityMonitor::evaluate()
{
    // A table that cannot be read counts as unreachable here, though routeToTargetExists() tells
    // the two apart.
    const bool now = routeToTargetExists().value_or(false);
    if (reachable && *reachable == now)
        return;
    // Stored before the block runs, so isReachable() inside the block already gives the new state.
    reachable = now;
    // A block may stop or delete the monitor; take a copy before calling it.
    const Block block = now ? reachableBlock : unreachableBlock;
    if (block)
        block(this);
}
