/*
 * Maps the numeric codes of a Wi-Fi link to display names, with one stateless switch for each kind
 * of code. The kinds must not be mixed up, since the same number has another meaning in each: 1 is
 * "802.11a", "WEP" or "Infrastructure".
 */
#include "WiFiCodeNames.h"

namespace WiFiCodeNames {
std::optional<QString> phyMode(qint64 mode)
{
    // Code 0 has no name here, unlike in the other two functions, and gives none.
    switch (mode) {
    case 1:
        return QStringLiteral("802.11a");
    case 2:
        return QStringLiteral("802.11b");
    case 3:
        return QStringLiteral("802.11g");
    case 4:
        return QStringLiteral("802.11n");
    case 5:
        return QStringLiteral("802.11ac");
    case 6:
        return QStringLiteral("802.11ax");
    case 7:
        return QStringLiteral("802.11be");
    default:
        return std::nullopt;
    }
}

std::optional<QString> securityMode(qint64 mode)
{
    // No code gives none here: 16 or -1 becomes "Unknown", so testing the optional does not reveal
    // an unlisted code.
    switch (mode) {
    case 0:
        return QStringLiteral("Open");
    case 1:
        return QStringLiteral("WEP");
    case 2:
        return QStringLiteral("WPA Personal");
    case 3:
        return QStringLiteral("WPA2 Personal Mixed");
    case 4:
        return QStringLiteral("WPA2 Personal");
    case 5:
        return QStringLiteral("Personal");
    case 6:
        return QStringLiteral("802.1X WEP");
    case 7:
        return QStringLiteral("WPA Enterprise");
    case 8:
        return QStringLiteral("WPA2 Enterprise Mixed");
    case 9:
        return QStringLiteral("WPA2 Enterprise");
    case 10:
        return QStringLiteral("Enterprise");
    case 11:
        return QStringLiteral("WPA3 Personal");
    case 12:
        return QStringLiteral("WPA3 Enterprise");
    case 13:
        return QStringLiteral("WPA3 Transition");
    case 14:
        return QStringLiteral("OWE");
    case 15:
        return QStringLiteral("OWE Transition");
    default:
        return QStringLiteral("Unknown");
    }
}

std::optional<QString> opMode(qint64 mode)
{
    // Code 0 has a name, the text "None", which is not the empty optional that 4 or -1 gives.
    switch (mode) {
    case 0:
        return QStringLiteral("None");
    case 1:
        return QStringLiteral("Infrastructure");
    case 2:
        return QStringLiteral("IBSS");
    case 3:
        return QStringLiteral("Host Access Point");
    default:
        return std::nullopt;
    }
}
}
