#pragma once

#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>

#include <QString>

/// A numeric IPv4 or IPv6 address with a port, as the socket calls take it. Text is read
/// with inet_pton only: a host name is refused, never looked up. An IPv6 link-local
/// address may carry its interface ("fe80::1%wlan0").
struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;

    static std::optional<SocketAddress> fromText(const QString& text, quint16 port = 0);
    /// From what the kernel wrote into a sockaddr (recvfrom, getsockname, netlink).
    static SocketAddress fromSockaddr(const sockaddr* address, socklen_t length);
    /// From raw address bytes of the family (4 or 16 bytes), as netlink attributes hold them.
    static std::optional<SocketAddress> fromBytes(int family, const void* bytes, int size, unsigned scopeId = 0);

    int family() const { return storage.ss_family; }
    bool isIpv6() const { return family() == AF_INET6; }
    quint16 port() const;
    void setPort(quint16 port);
    /// The address without the port: "10.0.0.1", "::1", "fe80::1%wlan0".
    QString text() const;
    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* data() { return reinterpret_cast<sockaddr*>(&storage); }
    /// The same address (and scope), the port aside.
    bool sameHost(const SocketAddress& other) const;
};
