#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

struct nl_msg;
struct nlattr;

/// Reading nl80211 replies: each function takes a received generic-netlink message (or
/// one of its nested attributes) and returns the values the Wi-Fi sample needs. Codes
/// follow CoreWLAN's numbering of security and PHY modes.
namespace Nl80211Decoding {

enum class RateKind { Legacy, HT, VHT, HE, EHT };

struct RateInfo {
    std::optional<double> bitrateMbps; // from BITRATE32, else BITRATE (100 kbit/s units)
    RateKind kind = RateKind::Legacy;
};

struct InterfaceInfo {
    std::optional<quint32> ifindex;
    std::optional<quint32> wiphy;
    std::optional<quint32> iftype;
    std::optional<QByteArray> ssid;
    std::optional<quint32> frequency; // MHz
};

struct StationInfo {
    QByteArray mac;
    std::optional<qint64> signal; // dBm
    RateInfo txBitrate;
};

struct SurveyInfo {
    std::optional<quint32> frequency; // MHz
    bool inUse = false;
    std::optional<qint64> noise; // dBm
};

struct BssInfo {
    QByteArray bssid;
    std::optional<quint32> frequency; // MHz
    quint16 capability = 0;
    QByteArray informationElements;
    std::optional<quint32> status; // NL80211_BSS_STATUS_*
    bool isCurrent() const; // associated or joined
};

// Security codes (CoreWLAN's CWSecurity).
enum Security : qint64 {
    SecurityNone = 0,
    SecurityWEP = 1,
    SecurityWPAPersonal = 2,
    SecurityWPAPersonalMixed = 3,
    SecurityWPA2Personal = 4,
    SecurityDynamicWEP = 6,
    SecurityWPAEnterprise = 7,
    SecurityWPAEnterpriseMixed = 8,
    SecurityWPA2Enterprise = 9,
    SecurityWPA3Personal = 11,
    SecurityWPA3Enterprise = 12,
    SecurityWPA3Transition = 13,
    SecurityOWE = 14,
    SecurityUnknown = 0x7fffffffffffffffLL,
};

// PHY mode codes (CoreWLAN's CWPHYMode).
enum PHYMode : qint64 {
    PHYModeNone = 0,
    PHYMode11a = 1,
    PHYMode11b = 2,
    PHYMode11g = 3,
    PHYMode11n = 4,
    PHYMode11ac = 5,
    PHYMode11ax = 6,
};

std::optional<InterfaceInfo> decodeInterface(nl_msg* msg);
std::optional<StationInfo> decodeStation(nl_msg* msg);
std::optional<SurveyInfo> decodeSurvey(nl_msg* msg);
std::optional<BssInfo> decodeBss(nl_msg* msg);

/// A nested NL80211_STA_INFO_TX_BITRATE (or RX) attribute.
RateInfo decodeRateInfo(nlattr* rate);

/// The security of a BSS from its information elements (RSN, WPA) and capability field.
qint64 securityFromBss(const QByteArray& informationElements, quint16 capability);
/// The network name in the SSID element, none when there is no such element.
std::optional<QByteArray> ssidFromInformationElements(const QByteArray& informationElements);
/// PHY mode from the tx rate: HE, VHT, HT by their MCS; else legacy by band and rate.
qint64 phyModeFor(RateKind kind, std::optional<quint32> frequencyMHz, double rateMbps);

/// "aa:bb:cc:dd:ee:ff" for a six-byte address, "" otherwise.
QString formatMac(const QByteArray& address);

}
