#pragma once

#include <QString>

/// Routes as the kernel has them, asked over rtnetlink (RTM_GETROUTE) with no DNS and no
/// program run. Each answer is read at once from the kernel, so the calls do not wait
/// on anything outside the machine.
namespace DefaultGateway {

enum class Family { IPv4, IPv6 };

struct Gateway {
    /// Numeric; a link-local IPv6 gateway carries its interface ("fe80::1%wlan0").
    QString address;
    /// Why there is none, when address is empty.
    QString reason;
};

/// The gateway of the interface's default route of the family (in the main table; of
/// several, the one of the lowest metric).
Gateway ofInterface(const QString& interfaceName, Family family = Family::IPv4);

struct Route {
    /// The interface that carries traffic to the destination.
    QString interfaceName;
    /// The next hop on the way; empty for a destination on the link itself.
    QString gateway;
    /// The source address the kernel would choose.
    QString source;
    /// Why there is no route, when interfaceName is empty.
    QString reason;
};

/// The route the kernel would take to the numeric address.
Route toAddress(const QString& destination);

}
