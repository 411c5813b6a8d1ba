/*
 * Converts between numeric address text, raw address bytes and the sockaddr form that socket calls
 * take. The factories fill a zeroed sockaddr_storage and set the length that goes with it; the
 * accessors then pick the IPv4 or IPv6 layout by the family stored there. Ports are in host order
 * at the interface and in network order in the storage. A default-constructed address has neither
 * family, so it reads as port 0 and empty text.
 */
#include "SocketAddress.h"

#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>

std::optional<SocketAddress> SocketAddress::fromText(const QString& text, quint16 port)
{
    SocketAddress result;
    const QByteArray whole = text.trimmed().toLatin1();
    if (whole.isEmpty() || text.trimmed().size() != whole.size())
        return std::nullopt;
    if (!whole.contains(':')) {
        sockaddr_in v4 {};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        if (::inet_pton(AF_INET, whole.constData(), &v4.sin_addr) != 1)
            return std::nullopt;
        std::memcpy(&result.storage, &v4, sizeof v4);
        result.length = sizeof v4;
        return result;
    }
    sockaddr_in6 v6 {};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    QByteArray address = whole;
    const qsizetype percent = whole.indexOf('%');
    if (percent >= 0) {
        address = whole.left(percent);
        const QByteArray scope = whole.mid(percent + 1);
        bool numeric = false;
        const uint index = scope.toUInt(&numeric);
        // The scope may be an index or an interface name: "%3" gives 3, "%wlan0" is looked up. An
        // unknown name yields 0, which is refused just as "%0" and a bare "%" are.
        v6.sin6_scope_id = numeric ? index : ::if_nametoindex(scope.constData());
        if (v6.sin6_scope_id == 0)
            return std::nullopt;
    }
    if (::inet_pton(AF_INET6, address.constData(), &v6.sin6_addr) != 1)
        return std::nullopt;
    std::memcpy(&result.storage, &v6, sizeof v6);
    result.length = sizeof v6;
    return result;
}

SocketAddress SocketAddress::fromSockaddr(const sockaddr* address, socklen_t length)
{
    SocketAddress result;
    // Clamped to the storage, so a longer length cannot write past it; bytes beyond a shorter one
    // stay zero.
    result.length = std::min<socklen_t>(length, sizeof result.storage);
    std::memcpy(&result.storage, address, result.length);
    return result;
}

// The bytes are in network order and are copied as they are, with the port left at 0. A size that
// does not fit the family gives nullopt.
std::optional<SocketAddress> SocketAddress::fromBytes(int family, const void* bytes, int size, unsigned scopeId)
{
    SocketAddress result;
    if (family == AF_INET && size == 4) {
        sockaddr_in v4 {};
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_addr, bytes, 4);
        std::memcpy(&result.storage, &v4, sizeof v4);
        result.length = sizeof v4;
        return result;
    }
    if (family == AF_INET6 && size == 16) {
        sockaddr_in6 v6 {};
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, bytes, 16);
        // Other addresses drop the scope, so text() adds no "%" suffix to a global address and
        // sameHost() matches it with one parsed from plain text.
        if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr))
            v6.sin6_scope_id = scopeId;
        std::memcpy(&result.storage, &v6, sizeof v6);
        result.length = sizeof v6;
        return result;
    }
    return std::nullopt;
}

quint16 SocketAddress::port() const
{
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

void SocketAddress::setPort(quint16 port)
{
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    else if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

QString SocketAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buffer, sizeof buffer);
        return QString::fromLatin1(buffer);
    }
    if (family() == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
        QString result = QString::fromLatin1(buffer);
        if (v6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            // An index whose interface has gone is written as its number, a form fromText() also
            // reads.
            result += QLatin1Char('%')
                + (::if_indextoname(v6->sin6_scope_id, name) ? QString::fromLocal8Bit(name)
                                                             : QString::number(v6->sin6_scope_id));
        }
        return result;
    }
    return {};
}

bool SocketAddress::sameHost(const SocketAddress& other) const
{
    if (family() != other.family())
        return false;
    if (family() == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
    if (family() == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
        return std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0 && a->sin6_scope_id == b->sin6_scope_id;
    }
    return false;
}
