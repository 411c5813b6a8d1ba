#pragma once

#include <cstring>
#include <functional>

#include <linux/netlink.h>

#include <QByteArray>
#include <QString>

/// One request to the kernel over netlink and its whole answer, read at once (the kernel
/// answers synchronously; a receive limit of 2 s guards against a wedged socket).
namespace NetlinkRequest {

/// Sends the request on a socket of the protocol (NETLINK_ROUTE, NETLINK_SOCK_DIAG) and
/// hands each message of the answer to `each`, up to NLMSG_DONE for a dump; returns the
/// error text when the kernel refused or did not answer, empty otherwise.
QString ask(int protocol, const QByteArray& request, const std::function<void(const nlmsghdr*)>& each);

/// A request of one header and body, with room for `extra` bytes of attributes after it.
template <typename Body> QByteArray message(quint16 type, quint16 flags, const Body& body, int extra = 0)
{
    QByteArray bytes(int(NLMSG_SPACE(sizeof(Body))) + extra, '\0');
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    header->nlmsg_type = type;
    header->nlmsg_flags = flags;
    header->nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(header), &body, sizeof body);
    return bytes;
}

}
