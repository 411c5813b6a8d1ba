/*
 * Asks the kernel's routing tables over rtnetlink and turns the answers into text. One query dumps
 * the routes of a family and keeps the best default route through a given interface; the other
 * sends a single lookup for one destination and reads the route chosen for it. Both collect a
 * message's attributes first and judge them afterwards, because one attribute can decide how
 * another is read. Failures come back as a text in the result's reason.
 */
#include "DefaultGateway.h"

#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include "NetlinkRequest.h"
#include "SocketAddress.h"

namespace DefaultGateway {

namespace {

    // An index without an interface, 0 included, gives an empty name, which toAddress() reads as
    // "no route".
    QString interfaceName(unsigned index)
    {
        char name[IF_NAMESIZE] = {};
        return ::if_indextoname(index, name) ? QString::fromLocal8Bit(name) : QString();
    }

    // The interface index goes along because a link-local IPv6 address means nothing without its
    // interface. Bytes that form no address give an empty text, which the callers treat as no
    // gateway.
    QString addressText(int family, const rtattr* attribute, unsigned scopeInterface)
    {
        const auto address = SocketAddress::fromBytes(
            family, RTA_DATA(attribute), static_cast<int>(RTA_PAYLOAD(attribute)), scopeInterface);
        return address ? address->text() : QString();
    }

}

Gateway ofInterface(const QString& name, Family family)
{
    Gateway result;
    // The kernel numbers interfaces from 1, so 0 can only mean that the name is unknown.
    const unsigned index = ::if_nametoindex(name.toLocal8Bit().constData());
    if (index == 0) {
        result.reason = QStringLiteral("there is no interface %1").arg(name);
        return result;
    }
    rtmsg body {};
    body.rtm_family = family == Family::IPv4 ? AF_INET : AF_INET6;
    // The largest unsigned value, so that the first usable route wins over it.
    unsigned bestMetric = ~0U;
    // A dump lists the routes without regard to interface or table, so the callback runs once per
    // message and does the choosing itself, with bestMetric and result carried from one message to
    // the next.
    const QString error = NetlinkRequest::ask(NETLINK_ROUTE,
        NetlinkRequest::message(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, body), [&](const nlmsghdr* header) {
            if (header->nlmsg_type != RTM_NEWROUTE)
                return;
            const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
            // A destination prefix of length 0 matches every address, which makes it a default
            // route. The unicast test leaves out entries such as blackhole or unreachable, which
            // lead nowhere.
            if (route->rtm_family != body.rtm_family || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
                return;
            // The header's table field has only 8 bits. A table number above 255 is given in full
            // by RTA_TABLE, which replaces this value below.
            unsigned table = route->rtm_table;
            // A route without a priority attribute keeps metric 0 and so is preferred to one with
            // a higher number.
            unsigned metric = 0;
            unsigned outInterface = 0;
            QString gateway;
            QString viaNextHop;
            int length = static_cast<int>(RTM_PAYLOAD(header));
            // RTA_NEXT also reduces length, which is what ends the loop. Values are copied out
            // with memcpy, as the payload is raw bytes.
            for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                switch (attribute->rta_type) {
                case RTA_TABLE:
                    std::memcpy(&table, RTA_DATA(attribute), sizeof table);
                    break;
                case RTA_PRIORITY:
                    std::memcpy(&metric, RTA_DATA(attribute), sizeof metric);
                    break;
                case RTA_OIF:
                    std::memcpy(&outInterface, RTA_DATA(attribute), sizeof outInterface);
                    break;
                case RTA_GATEWAY:
                    // Formatted with the requested interface even though RTA_OIF may not have been
                    // seen yet; if the route turns out to leave elsewhere, the text is discarded
                    // after the loop.
                    gateway = addressText(route->rtm_family, attribute, index);
                    break;
                case RTA_MULTIPATH: {
                    // Several next hops: the first that leaves by this interface.
                    int left = static_cast<int>(RTA_PAYLOAD(attribute));
                    // The length of the current hop must be taken off before hop moves on; in the
                    // other order the next hop's length would be subtracted.
                    for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                         RTNH_OK(hop, left) && viaNextHop.isEmpty();
                         left -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
                        if (unsigned(hop->rtnh_ifindex) != index)
                            continue;
                        // What follows the fixed rtnexthop part is this hop's own attributes. With
                        // rtnh_len 16 and an 8-byte rtnexthop, 8 bytes are left: one IPv4 gateway,
                        // 4 bytes of attribute header and 4 of address.
                        int hopLength = static_cast<int>(hop->rtnh_len - sizeof(rtnexthop));
                        for (const rtattr* inner = RTNH_DATA(hop); RTA_OK(inner, hopLength);
                             inner = RTA_NEXT(inner, hopLength)) {
                            if (inner->rta_type == RTA_GATEWAY)
                                viaNextHop = addressText(route->rtm_family, inner, index);
                        }
                    }
                    break;
                }
                default:
                    break;
                }
            }
            // Tested after the loop, since RTA_TABLE may have changed the number taken from the
            // header.
            if (table != RT_TABLE_MAIN)
                return;
            // A multipath route names its interfaces inside the hops, so outInterface stays 0 and
            // the hop's gateway is used. A single-path route through another interface has no hop
            // either and ends up empty.
            const QString address = outInterface == index ? gateway : viaNextHop;
            // Lowest metric wins: after a route of metric 600, one of 100 replaces it and one of
            // 700 does not. On a tie the first one listed stays. A default route without a gateway
            // is passed over.
            if (address.isEmpty() || metric >= bestMetric)
                return;
            bestMetric = metric;
            result.address = address;
        });
    if (!error.isEmpty())
        result.reason = error;
    else if (result.address.isEmpty())
        result.reason = QStringLiteral("%1 has no default route with a gateway for %2")
                            .arg(name, family == Family::IPv4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6"));
    return result;
}

Route toAddress(const QString& destination)
{
    Route result;
    const auto address = SocketAddress::fromText(destination);
    if (!address) {
        result.reason = QStringLiteral("\"%1\" is not a numeric IP address").arg(destination);
        return result;
    }
    const bool v6 = address->isIpv6();
    const int size = v6 ? 16 : 4;
    rtmsg body {};
    body.rtm_family = static_cast<unsigned char>(address->family());
    // The full address length, 32 or 128 bits, asks for the route to this one host.
    body.rtm_dst_len = static_cast<unsigned char>(size * 8);
    // The last argument reserves room behind the body for the destination attribute, which is
    // written in place below at the aligned end of the message.
    QByteArray request = NetlinkRequest::message(RTM_GETROUTE, NLM_F_REQUEST, body, int(RTA_SPACE(size)));
    auto* header = reinterpret_cast<nlmsghdr*>(request.data());
    auto* attribute = reinterpret_cast<rtattr*>(request.data() + NLMSG_ALIGN(header->nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    const void* bytes = v6
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address->data())->sin6_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address->data())->sin_addr);
    std::memcpy(RTA_DATA(attribute), bytes, size_t(size));
    // The message length has to grow with each attribute, or the kernel would not read it. For
    // IPv4, 28 bytes of header and body plus 8 of attribute make 36.
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_LENGTH(size);
    if (v6) {
        // A link-local destination names its interface.
        const unsigned scope = reinterpret_cast<const sockaddr_in6*>(address->data())->sin6_scope_id;
        if (scope != 0) {
            // For IPv6 the message is 48 bytes by now and grows to 56. The resize may move the
            // buffer, so header is taken anew and the earlier attribute pointer must not be used
            // again.
            request.resize(int(header->nlmsg_len + RTA_SPACE(sizeof scope)));
            header = reinterpret_cast<nlmsghdr*>(request.data());
            auto* oif = reinterpret_cast<rtattr*>(request.data() + NLMSG_ALIGN(header->nlmsg_len));
            oif->rta_type = RTA_OIF;
            oif->rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof scope));
            std::memcpy(RTA_DATA(oif), &scope, sizeof scope);
            header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_LENGTH(sizeof scope);
        }
    }
    const QString error = NetlinkRequest::ask(NETLINK_ROUTE, request, [&](const nlmsghdr* reply) {
        if (reply->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(reply));
        unsigned outInterface = 0;
        // Only remembered here, because formatting them needs the outgoing interface, which may
        // come later in the message. The pointers lead into the reply and are used before the
        // callback returns.
        const rtattr* gateway = nullptr;
        const rtattr* source = nullptr;
        int length = static_cast<int>(RTM_PAYLOAD(reply));
        for (const rtattr* item = RTM_RTA(route); RTA_OK(item, length); item = RTA_NEXT(item, length)) {
            if (item->rta_type == RTA_OIF)
                std::memcpy(&outInterface, RTA_DATA(item), sizeof outInterface);
            else if (item->rta_type == RTA_GATEWAY)
                gateway = item;
            else if (item->rta_type == RTA_PREFSRC)
                source = item;
        }
        // A reply without RTA_OIF leaves the index at 0 and the name empty, which is reported
        // below as no route.
        result.interfaceName = interfaceName(outInterface);
        if (gateway)
            result.gateway = addressText(route->rtm_family, gateway, outInterface);
        if (source)
            result.source = addressText(route->rtm_family, source, outInterface);
    });
    if (!error.isEmpty())
        result.reason = QStringLiteral("no route to %1: %2").arg(destination, error);
    else if (result.interfaceName.isEmpty())
        result.reason = QStringLiteral("no route to %1").arg(destination);
    return result;
}

}
