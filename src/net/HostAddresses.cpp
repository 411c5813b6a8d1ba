/*
 * Checks texts for the IPv4 form and finds the address this machine goes by. getSystemIP drives
 * the second task: when the caller's cache is empty it asks the supplied source, hostAddresses
 * unless another is given, and lets systemIPFromAddresses choose from the list. No state is held
 * here, as the cache belongs to the caller. isIp works apart from these and leaves the last word
 * to inet_aton.
 */
#include "HostAddresses.h"

#include <cctype>
#include <limits>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// One "%d" conversion: white space, an optional sign, decimal digits. Saturates
// instead of overflowing. Returns false when no digit is there.
bool scanDecimal(const char*& p, long long& value)
{
    const char* s = p;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return false;
    long long v = 0;
    // Digits stop counting once v reaches 2147483648, so v stays below about 2.2e10 and cannot
    // overflow, yet a capped value is still far above 255. The remaining digits are consumed all
    // the same.
    constexpr long long cap = std::numeric_limits<int>::max() + 1LL;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        if (v < cap)
            v = v * 10 + (*s - '0');
        ++s;
    }
    value = negative ? -v : v;
    p = s;
    return true;
}

} // namespace

bool HostAddresses::isIp(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    // Stops at the first part that is no decimal number and leaves the rest to inet_aton. The
    // bound matters for short forms: inet_aton alone would take "1.70000", but 70000 > 255 rejects
    // it here.
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                break;
            ++p;
        }
        long long value = 0;
        if (!scanDecimal(p, value))
            break;
        if (value > 255)
            return false;
    }
    // inet_aton stops at the first white space and accepts what stands before it;
    // only a text that is nothing but the address counts.
    for (const char c : bytes) {
        if (c == '\0' || std::isspace(static_cast<unsigned char>(c)))
            return false;
    }
    in_addr address {};
    return inet_aton(bytes.constData(), &address) != 0;
}

QStringList HostAddresses::hostAddresses()
{
    QStringList addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface that has no address.
        if (!entry->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
                addresses.append(QString::fromLatin1(text));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                addresses.append(QString::fromLatin1(text));
        }
    }
    freeifaddrs(list);
    return addresses;
}

QString HostAddresses::systemIPFromAddresses(const QStringList& addresses)
{
    if (addresses.isEmpty())
        return QString();
    for (const QString& address : addresses) {
        if (address.startsWith(QLatin1String("127")))
            continue;
        if (address.split(QLatin1Char('.')).size() == 4)
            return address;
    }
    return QStringLiteral("IPv4 address not available");
}

QString HostAddresses::getSystemIP(std::optional<QString>& ipAddress, const std::function<QStringList()>& addresses)
{
    if (ipAddress)
        return *ipAddress;
    // An empty list is cached as an empty text, which still fills the optional, so the source is
    // not asked again.
    ipAddress = systemIPFromAddresses(addresses ? addresses() : QStringList());
    return *ipAddress;
}
