/*
 * Reads the inventory of network interfaces, turns it into one line of text, and writes that text
 * and the primary interface's address and device name to the settings before flushing them. A name
 * filled in on the way goes into the returned list as well, so the list and the stored text agree.
 */
#include "AddressSettings.h"

#include <QStringList>

#include "InterfaceInventory.h"
#include "SettingsStore.h"

AddressSettings::Refreshed AddressSettings::refresh(SettingsStore& defaults)
{
    const QStringList addresses = InterfaceInventory::getListOfNetworksDetails();
    Refreshed refreshed { QString(), InterfaceInventory::allInterfaces() };
    std::vector<NetworkInterface>& interfaces = refreshed.interfaces;

    QStringList entries;
    for (size_t i = 0; i < interfaces.size(); ++i) {
        NetworkInterface& info = interfaces[i];
        if (info.IPAdress.isEmpty())
            continue;
        if (info.displayName.isEmpty())
            info.displayName = QStringLiteral("VPN");
        // A lone address is stored as the primary one here, but its entry gets the "(Primary)"
        // mark only in the branch below.
        if (addresses.size() == 1) {
            defaults.setObject(info.IPAdress, QStringLiteral("PrimaryIPAddresss"));
            defaults.setObject(info.BSDName, QStringLiteral("PrimaryBSDName"));
        }
        if (i == 0 && interfaces.size() >= 2) {
            entries << QStringLiteral("%1 (Primary): %2").arg(info.displayName, info.IPAdress);
            defaults.setObject(info.IPAdress, QStringLiteral("PrimaryIPAddresss"));
            defaults.setObject(info.BSDName, QStringLiteral("PrimaryBSDName"));
        } else {
            entries << QStringLiteral("%1: %2").arg(info.displayName, info.IPAdress);
        }
    }
    refreshed.text = entries.join(QStringLiteral(", "));
    defaults.setObject(refreshed.text, QStringLiteral("IPAddresss"));
    defaults.synchronize();
    return refreshed;
}
