#pragma once

#include <map>
#include <optional>
#include <vector>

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
    RateInfo rxBitrate;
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
    QByteArray mldAddress; // the AP MLD's address on a multi-link association, else empty
    bool isCurrent() const; // associated or joined
    /// The address a station entry of this link carries: the AP MLD's on a multi-link
    /// association, the BSSID otherwise.
    bool isStationOf(const QByteArray& stationMac) const;
};

/// The modes a BSS offers, from the capability elements it sends.
struct ApCapabilities {
    bool ht = false;
    bool vht = false;
    bool he = false;
    bool eht = false;
    bool ofdmRates = false; // any of 6..54 Mb/s among its (extended) supported rates
    bool rates = false; // it sent a rates element at all
};

/// The modes this interface's wiphy supports on one band, for a station.
struct BandCapabilities {
    bool ht = false;
    bool vht = false;
    bool he = false;
    bool eht = false;
    bool ofdmRates = false;
};

/// Band (NL80211_BAND_*) to its capabilities, merged over the messages of a split dump.
using WiphyBands = std::map<quint32, BandCapabilities>;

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
    SecurityOWETransition = 15,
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
    PHYMode11be = 7,
};

std::optional<InterfaceInfo> decodeInterface(nl_msg* msg);
std::optional<StationInfo> decodeStation(nl_msg* msg);
std::optional<SurveyInfo> decodeSurvey(nl_msg* msg);
std::optional<BssInfo> decodeBss(nl_msg* msg);

/// Adds the bands of one message of a wiphy dump for that wiphy to bands; messages of
/// other wiphys are skipped. False when the message is not a wiphy reply.
bool addWiphyBands(nl_msg* msg, quint32 wiphy, WiphyBands& bands);

/// A nested NL80211_STA_INFO_TX_BITRATE (or RX) attribute.
RateInfo decodeRateInfo(nlattr* rate);

/// The security of a BSS from its information elements (RSN, WPA) and capability field.
qint64 securityFromBss(const QByteArray& informationElements, quint16 capability);
/// The network name in the SSID element, none when there is no such element.
std::optional<QByteArray> ssidFromInformationElements(const QByteArray& informationElements);
/// The text of an SSID's bytes: UTF-8 when they are valid UTF-8, else Windows-1252; an
/// SSID of NUL bytes only (a hidden network's) is the empty text.
QString ssidText(const QByteArray& ssid);

ApCapabilities apCapabilitiesFromInformationElements(const QByteArray& informationElements);
/// NL80211_BAND_* of a channel's centre frequency; none for one outside the known bands.
std::optional<quint32> bandForFrequency(quint32 frequencyMHz);
/// The channel number of a centre frequency, as the kernel numbers channels (2.4, 5, 6 and
/// 60 GHz); none for one outside the known bands.
std::optional<quint32> channelForFrequency(quint32 frequencyMHz);

/// PHY mode from one rate alone: EHT, HE, VHT, HT by their MCS; else legacy by band and
/// rate (on 2.4 GHz only 1, 2, 5.5 and 11 Mb/s are 802.11b).
qint64 phyModeFor(RateKind kind, std::optional<quint32> frequencyMHz, double rateMbps);
/// The association's PHY mode: the highest mode both the AP and this interface support
/// on the band of frequencyMHz (own: none when the wiphy's bands could not be read, then
/// the AP's alone count). The station's rates can only raise it (a rate of a kind proves
/// the mode); they decide alone when the AP sent no elements. 6 GHz is at least HE.
qint64 associationPHYMode(const ApCapabilities& ap, const std::optional<BandCapabilities>& own,
    std::optional<quint32> frequencyMHz, const std::vector<RateInfo>& stationRates);

/// "aa:bb:cc:dd:ee:ff" for a six-byte address, "" otherwise.
QString formatMac(const QByteArray& address);

}
