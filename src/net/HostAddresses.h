#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

/// Address tests and the machine's own address.
class HostAddresses {
public:
    /// True when the text is an IPv4 address: no decimal part read "%d.%d.%d.%d"-style
    /// exceeds 255, and inet_aton accepts the whole text.
    static bool isIp(const QString& text);

    /// The host's address texts, IPv4 and IPv6, loopback included, in the system's order.
    static QStringList hostAddresses();

    /// The first address not beginning with "127" that has four dot-separated pieces;
    /// "" for an empty list, "IPv4 address not available" when none fits.
    static QString systemIPFromAddresses(const QStringList& addresses);

    /// The machine's IPv4 address, computed once: the answer is kept in ipAddress (the
    /// caller's cache) and returned unchanged by every later call, whatever it was.
    static QString getSystemIP(
        std::optional<QString>& ipAddress, const std::function<QStringList()>& addresses = hostAddresses);
};
