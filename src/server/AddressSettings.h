#pragma once

#include <vector>

#include <QString>

#include "NetworkInterface.h"

class SettingsStore;

/// This machine's addresses in the settings, where the client side and the advertisement
/// read them: "IPAddresss" lists every interface that has an address, in service order
/// ("WiFi (Primary): 192.168.1.5, Ethernet: 10.0.0.8"), and "PrimaryIPAddresss" and
/// "PrimaryBSDName" name the primary one (the first of two or more, or the only one).
class AddressSettings {
public:
    struct Refreshed {
        /// What "IPAddresss" now holds.
        QString text;
        /// The interface inventory in service order, those without an address too; one with
        /// an address and no name is named "VPN".
        std::vector<NetworkInterface> interfaces;
    };
    /// Reads the interface inventory, writes the settings and flushes them.
    static Refreshed refresh(SettingsStore& defaults);
};
