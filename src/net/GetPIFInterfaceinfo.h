#pragma once

#include <functional>
#include <vector>

#include <QStringList>

#include "PIFCInterfaceInfo.h"

/// The machine's interfaces with an IPv4 address, in service order.
class GetPIFInterfaceinfo {
public:
    static std::vector<PIFCInterfaceInfo> getAllNetworksDetails();
    /// The addresses of the merged table, in its own order (callers use the count).
    static QStringList getListOfNetworksDetails();

    /// Replaces the system as the source of both operations (tests feed fixtures);
    /// an empty function restores the system.
    static void setInventoryForTesting(std::function<std::vector<PIFCInterfaceInfo>()> inventory);
};
