#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

#include "InterfaceTables.h"

/// The parsers of the texts that macOS's network commands print, each over the whole
/// output of one run. A line that lacks what its rule needs is logged and skipped.
namespace MacCommandParsers {

/// "/sbin/ifconfig": every interface with an IPv4 address outside 127/8, by system name.
InterfaceTable parseIfconfigOutput(const QString& output);
/// "system_profiler -xml SPNetworkDataType": every network service that names an
/// interface, by that name; empty (and logged) when the property list cannot be read.
ProfilerTable parseSystemProfilerOutput(const QByteArray& output);
/// "networksetup -listallhardwareports": the hardware ports in the order printed.
std::vector<HardwarePort> parseNetworksetupOutput(const QString& output);

}
