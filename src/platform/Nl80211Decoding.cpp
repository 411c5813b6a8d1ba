/*
 * Turns nl80211 replies, and the 802.11 information elements inside them, into plain values, and
 * derives security, PHY mode, band, channel and SSID text from those. Each message decoder parses
 * the message into an attribute table on the stack, opens the nested attribute it needs and copies
 * the values out, so a result outlives its message. The derivation functions work on such copies
 * and need no netlink message. No state is kept between calls; addWiphyBands gathers its findings
 * in the caller's map.
 */
#include "Nl80211Decoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <QStringDecoder>

namespace Nl80211Decoding {

namespace {

    // tb must have NL80211_ATTR_MAX + 1 slots, because genlmsg_parse indexes it by attribute type.
    // The pointers it stores lead into msg's own buffer and are valid only as long as msg is.
    bool parseMessage(nl_msg* msg, nlattr** tb)
    {
        nlmsghdr* header = nlmsg_hdr(msg);
        if (!header || !genlmsg_valid_hdr(header, 0))
            return false;
        return genlmsg_parse(header, 0, tb, NL80211_ATTR_MAX, nullptr) == 0;
    }

    // Makes a deep copy, so the bytes stay valid after the message is freed. attr must not be
    // null: callers test the table slot first.
    QByteArray attrBytes(nlattr* attr) { return QByteArray(static_cast<const char*>(nla_data(attr)), nla_len(attr)); }

    // Reads a fixed-size value only when the attribute really holds that many bytes.
    template <typename T> std::optional<T> attrValue(nlattr* attr)
    {
        if (!attr || nla_len(attr) < static_cast<int>(sizeof(T)))
            return std::nullopt;
        T value;
        // Copying works for any alignment of the payload. An attribute longer than T gives its
        // first sizeof(T) bytes.
        memcpy(&value, nla_data(attr), sizeof(T));
        return value;
    }

    // 802.11 fields are little-endian; building the value from single bytes gives the same number
    // on every host.
    quint16 readLE16(const unsigned char* p) { return quint16(p[0] | (p[1] << 8)); }

    // The parts of an RSN element body (from its version field on) that decide the
    // security. An element whose lists run past its end is cut short and says nothing.
    struct Suites {
        std::set<unsigned> akms; // suite types under the element's own OUI; 0x100: a vendor's
        bool mfpRequired = false;
    };

    // Serves the RSN and the WPA element, which share this layout and differ in their OUI. With
    // one pairwise cipher and one AKM, the pairwise count is at 6, the AKM count at 12, the suite
    // at 14 and the capabilities at 18, so 20 bytes hold everything.
    std::optional<Suites> parseSuites(const unsigned char* body, int length, const unsigned char (&oui)[3])
    {
        int offset = 2 + 4; // version, group cipher
        if (length < offset + 2)
            return std::nullopt;
        const int pairwise = readLE16(body + offset);
        // The count comes from the air and can be as high as 65535; a list that runs past the body
        // is caught by the length check that follows, before anything behind it is read.
        offset += 2 + 4 * pairwise;
        if (length < offset + 2)
            return std::nullopt;
        const int count = readLE16(body + offset);
        offset += 2;
        if (length < offset + 4 * count)
            return std::nullopt;
        Suites suites;
        for (int i = 0; i < count; ++i, offset += 4) {
            // 0x100 lies outside the range of a type byte, so a foreign suite can't be mistaken
            // for one of the numbers tested later. With rsnOui, 00-0f-ac-02 is stored as 2 and
            // 00-50-f2-02 as 0x100.
            if (body[offset] == oui[0] && body[offset + 1] == oui[1] && body[offset + 2] == oui[2])
                suites.akms.insert(body[offset + 3]);
            else
                suites.akms.insert(0x100);
        }
        // RSN capabilities are optional; bit 6 is "management frame protection required".
        if (length >= offset + 2)
            suites.mfpRequired = readLE16(body + offset) & 0x0040;
        return suites;
    }

    bool containsAny(const std::set<unsigned>& set, std::initializer_list<unsigned> values)
    {
        for (unsigned value : values) {
            if (set.count(value))
                return true;
        }
        return false;
    }

    // Matches the three OUI bytes and the type byte that open a vendor element; what the element
    // carries starts at body + 4.
    bool hasOui(const unsigned char* body, int length, const unsigned char (&oui)[3], unsigned char type)
    {
        return length >= 4 && body[0] == oui[0] && body[1] == oui[1] && body[2] == oui[2] && body[3] == type;
    }

    // Calls visit(id, extension id or -1, body, length) for every whole element.
    template <typename Visit> void forEachElement(const QByteArray& ies, Visit visit)
    {
        const auto* data = reinterpret_cast<const unsigned char*>(ies.constData());
        // An element is an id byte, a length byte and that many body bytes. The walk stops at the
        // first element that claims more than is left, so the body and length given to visit stay
        // inside ies.
        for (qsizetype at = 0; at + 2 <= ies.size();) {
            const unsigned id = data[at];
            const int length = data[at + 1];
            if (at + 2 + length > ies.size())
                break;
            const unsigned char* body = data + at + 2;
            // Id 255 holds its real id in the first body byte, which is split off here: a length
            // of 22 reaches visit as 21. Length checks in visitors must count without that byte.
            if (id == 255 && length >= 1)
                visit(id, int(body[0]), body + 1, length - 1);
            else
                visit(id, -1, body, length);
            at += 2 + length;
        }
    }

    constexpr unsigned char rsnOui[3] = { 0x00, 0x0f, 0xac };
    constexpr unsigned char msOui[3] = { 0x00, 0x50, 0xf2 };
    constexpr unsigned char wfaOui[3] = { 0x50, 0x6f, 0x9a };

} // namespace

// A BSS without a status attribute is not current.
bool BssInfo::isCurrent() const
{
    return status && (*status == NL80211_BSS_STATUS_ASSOCIATED || *status == NL80211_BSS_STATUS_IBSS_JOINED);
}

// An mldAddress of any length but six counts as absent, and the BSSID is compared instead.
bool BssInfo::isStationOf(const QByteArray& stationMac) const
{
    return stationMac == (mldAddress.size() == 6 ? mldAddress : bssid);
}

// None means that the message itself could not be parsed; a missing attribute leaves just its own
// field empty.
std::optional<InterfaceInfo> decodeInterface(nl_msg* msg)
{
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parseMessage(msg, tb))
        return std::nullopt;
    InterfaceInfo info;
    info.ifindex = attrValue<quint32>(tb[NL80211_ATTR_IFINDEX]);
    info.wiphy = attrValue<quint32>(tb[NL80211_ATTR_WIPHY]);
    info.iftype = attrValue<quint32>(tb[NL80211_ATTR_IFTYPE]);
    info.frequency = attrValue<quint32>(tb[NL80211_ATTR_WIPHY_FREQ]);
    if (tb[NL80211_ATTR_SSID])
        info.ssid = attrBytes(tb[NL80211_ATTR_SSID]);
    return info;
}

// A null or unparsable attribute gives the default, a Legacy rate without a bitrate. decodeStation
// depends on this and passes its table slots unchecked.
RateInfo decodeRateInfo(nlattr* rate)
{
    RateInfo info;
    if (!rate)
        return info;
    nlattr* tb[NL80211_RATE_INFO_MAX + 1] = {};
    if (nla_parse_nested(tb, NL80211_RATE_INFO_MAX, rate, nullptr) != 0)
        return info;
    // The 16-bit attribute ends at 6553.5 Mb/s, so the 32-bit one is tried first; when it is
    // missing or zero the older one is used. A value of 8667 becomes 866.7 Mb/s.
    if (const auto bitrate = attrValue<quint32>(tb[NL80211_RATE_INFO_BITRATE32]); bitrate && *bitrate)
        info.bitrateMbps = *bitrate / 10.0;
    else if (const auto legacy = attrValue<quint16>(tb[NL80211_RATE_INFO_BITRATE]))
        info.bitrateMbps = *legacy / 10.0;
    // Tested from the newest kind to the oldest; with no MCS attribute at all the kind stays
    // Legacy.
    if (tb[NL80211_RATE_INFO_EHT_MCS])
        info.kind = RateKind::EHT;
    else if (tb[NL80211_RATE_INFO_HE_MCS])
        info.kind = RateKind::HE;
    else if (tb[NL80211_RATE_INFO_VHT_MCS])
        info.kind = RateKind::VHT;
    else if (tb[NL80211_RATE_INFO_MCS])
        info.kind = RateKind::HT;
    return info;
}

std::optional<StationInfo> decodeStation(nl_msg* msg)
{
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parseMessage(msg, tb) || !tb[NL80211_ATTR_STA_INFO])
        return std::nullopt;
    nlattr* sta[NL80211_STA_INFO_MAX + 1] = {};
    if (nla_parse_nested(sta, NL80211_STA_INFO_MAX, tb[NL80211_ATTR_STA_INFO], nullptr) != 0)
        return std::nullopt;
    StationInfo info;
    if (tb[NL80211_ATTR_MAC])
        info.mac = attrBytes(tb[NL80211_ATTR_MAC]);
    // The attribute is a single byte that must be read as signed: 0xc4 is -60 dBm, not 196.
    if (const auto signal = attrValue<qint8>(sta[NL80211_STA_INFO_SIGNAL]))
        info.signal = *signal;
    info.txBitrate = decodeRateInfo(sta[NL80211_STA_INFO_TX_BITRATE]);
    info.rxBitrate = decodeRateInfo(sta[NL80211_STA_INFO_RX_BITRATE]);
    return info;
}

std::optional<SurveyInfo> decodeSurvey(nl_msg* msg)
{
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parseMessage(msg, tb) || !tb[NL80211_ATTR_SURVEY_INFO])
        return std::nullopt;
    nlattr* survey[NL80211_SURVEY_INFO_MAX + 1] = {};
    if (nla_parse_nested(survey, NL80211_SURVEY_INFO_MAX, tb[NL80211_ATTR_SURVEY_INFO], nullptr) != 0)
        return std::nullopt;
    SurveyInfo info;
    info.frequency = attrValue<quint32>(survey[NL80211_SURVEY_INFO_FREQUENCY]);
    // A flag attribute has no payload; its presence is the value.
    info.inUse = survey[NL80211_SURVEY_INFO_IN_USE] != nullptr;
    if (const auto noise = attrValue<qint8>(survey[NL80211_SURVEY_INFO_NOISE]))
        info.noise = *noise;
    return info;
}

std::optional<BssInfo> decodeBss(nl_msg* msg)
{
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parseMessage(msg, tb) || !tb[NL80211_ATTR_BSS])
        return std::nullopt;
    nlattr* bss[NL80211_BSS_MAX + 1] = {};
    if (nla_parse_nested(bss, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], nullptr) != 0)
        return std::nullopt;
    BssInfo info;
    if (bss[NL80211_BSS_BSSID])
        info.bssid = attrBytes(bss[NL80211_BSS_BSSID]);
    info.frequency = attrValue<quint32>(bss[NL80211_BSS_FREQUENCY]);
    // A missing capability field becomes 0, which securityFromBss reads as a clear privacy bit.
    info.capability = attrValue<quint16>(bss[NL80211_BSS_CAPABILITY]).value_or(0);
    info.status = attrValue<quint32>(bss[NL80211_BSS_STATUS]);
    if (bss[NL80211_BSS_MLD_ADDR])
        info.mldAddress = attrBytes(bss[NL80211_BSS_MLD_ADDR]);
    // Elements of the last frame heard; beacon elements when no probe response came.
    if (bss[NL80211_BSS_INFORMATION_ELEMENTS])
        info.informationElements = attrBytes(bss[NL80211_BSS_INFORMATION_ELEMENTS]);
    else if (bss[NL80211_BSS_BEACON_IES])
        info.informationElements = attrBytes(bss[NL80211_BSS_BEACON_IES]);
    return info;
}

bool addWiphyBands(nl_msg* msg, quint32 wiphy, WiphyBands& bands)
{
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parseMessage(msg, tb) || !tb[NL80211_ATTR_WIPHY])
        return false;
    // An attribute too short for a number gives an empty optional, which differs from every wiphy,
    // so that message is skipped too. The result is still true, since the message is a wiphy
    // reply.
    if (attrValue<quint32>(tb[NL80211_ATTR_WIPHY]) != wiphy || !tb[NL80211_ATTR_WIPHY_BANDS])
        return true;
    nlattr* band;
    int remaining;
    // The type of each nested attribute is its NL80211_BAND_* number and becomes the map key, the
    // same numbering that bandForFrequency returns.
    nla_for_each_nested(band, tb[NL80211_ATTR_WIPHY_BANDS], remaining)
    {
        nlattr* tbBand[NL80211_BAND_ATTR_MAX + 1] = {};
        if (nla_parse_nested(tbBand, NL80211_BAND_ATTR_MAX, band, nullptr) != 0)
            continue;
        // A split dump sends a band in parts: what each part tells is added up.
        BandCapabilities& capabilities = bands[nla_type(band)];
        capabilities.ht = capabilities.ht || tbBand[NL80211_BAND_ATTR_HT_CAPA];
        capabilities.vht = capabilities.vht || tbBand[NL80211_BAND_ATTR_VHT_CAPA];
        nlattr* item;
        int left;
        if (tbBand[NL80211_BAND_ATTR_RATES]) {
            nla_for_each_nested(item, tbBand[NL80211_BAND_ATTR_RATES], left)
            {
                nlattr* tbRate[NL80211_BITRATE_ATTR_MAX + 1] = {};
                if (nla_parse_nested(tbRate, NL80211_BITRATE_ATTR_MAX, item, nullptr) != 0)
                    continue;
                // In these units 10, 20, 55 and 110 are the DSSS and CCK rates and don't count,
                // while 60, 120 or 540 set ofdmRates.
                const auto rate = attrValue<quint32>(tbRate[NL80211_BITRATE_ATTR_RATE]); // 100 kb/s
                // OFDM rates are 6 Mb/s and up but for the CCK 11 Mb/s.
                capabilities.ofdmRates = capabilities.ofdmRates || (rate && *rate >= 60 && *rate != 110);
            }
        }
        if (tbBand[NL80211_BAND_ATTR_IFTYPE_DATA]) {
            nla_for_each_nested(item, tbBand[NL80211_BAND_ATTR_IFTYPE_DATA], left)
            {
                nlattr* tbType[NL80211_BAND_IFTYPE_ATTR_MAX + 1] = {};
                if (nla_parse_nested(tbType, NL80211_BAND_IFTYPE_ATTR_MAX, item, nullptr) != 0
                    || !tbType[NL80211_BAND_IFTYPE_ATTR_IFTYPES])
                    continue;
                // HE and EHT capabilities are given per group of interface types, and IFTYPES
                // lists the group's members. Entries without the station type are passed over, or
                // an access point's abilities could be taken for a station's.
                nlattr* types[NL80211_IFTYPE_MAX + 1] = {};
                if (nla_parse_nested(types, NL80211_IFTYPE_MAX, tbType[NL80211_BAND_IFTYPE_ATTR_IFTYPES], nullptr) != 0
                    || !types[NL80211_IFTYPE_STATION])
                    continue;
                capabilities.he = capabilities.he || tbType[NL80211_BAND_IFTYPE_ATTR_HE_CAP_PHY];
                capabilities.eht = capabilities.eht || tbType[NL80211_BAND_IFTYPE_ATTR_EHT_CAP_PHY];
            }
        }
    }
    return true;
}

// Returns at the first element with id 0. A zero-length SSID gives an empty array, not none, so a
// hidden name can be told from a missing element.
std::optional<QByteArray> ssidFromInformationElements(const QByteArray& informationElements)
{
    const auto* data = reinterpret_cast<const unsigned char*>(informationElements.constData());
    for (qsizetype at = 0; at + 2 <= informationElements.size();) {
        const unsigned id = data[at];
        const qsizetype length = data[at + 1];
        if (at + 2 + length > informationElements.size())
            break;
        if (id == 0)
            return informationElements.mid(at + 2, length);
        at += 2 + length;
    }
    return std::nullopt;
}

// One pass collects the security elements, then the choice goes from RSN kinds to WPA to the
// privacy bit. The order of the elements doesn't matter, but when one kind occurs twice the last
// one counts.
qint64 securityFromBss(const QByteArray& informationElements, quint16 capability)
{
    // RSN, then the Wi-Fi Alliance's RSN Override elements (WPA3 transition without
    // confusing older clients): a client that reads them joins with Override 2 when the
    // AP sends one, else with Override, else with the RSN element.
    enum { RsnElement, Override, Override2 };
    // The outer optional tells whether the element was present, the inner one whether it could be
    // parsed. Assigning a failed parse still fills the outer one, so an element cut short ends as
    // SecurityUnknown instead of falling back to a weaker kind or to an open network.
    std::optional<std::optional<Suites>> rsn[3];
    std::optional<Suites> wpa;
    bool wpaPresent = false;
    bool oweTransition = false;
    forEachElement(informationElements, [&](unsigned id, int, const unsigned char* body, int length) {
        if (id == 48) {
            rsn[RsnElement] = parseSuites(body, length, rsnOui);
        } else if (id == 221 && hasOui(body, length, wfaOui, 0x29)) {
            // Behind the OUI and type the body has the RSN layout, so four bytes are skipped.
            rsn[Override] = parseSuites(body + 4, length - 4, rsnOui);
        } else if (id == 221 && hasOui(body, length, wfaOui, 0x2a)) {
            rsn[Override2] = parseSuites(body + 4, length - 4, rsnOui);
        } else if (id == 221 && hasOui(body, length, wfaOui, 0x1c)) {
            oweTransition = true;
        } else if (id == 221 && hasOui(body, length, msOui, 0x01)) {
            // Only version 1 of the WPA element exists; another version is not WPA.
            if (length >= 6 && readLE16(body + 4) == 1) {
                // Kept apart from wpa, which stays empty when the lists are cut short: without an
                // RSN kind the result is then SecurityUnknown, not WEP or none.
                wpaPresent = true;
                wpa = parseSuites(body + 4, length - 4, msOui);
            }
        }
    });
    // Beside an RSN element these two only turn a WPA2 result into its mixed form; without one
    // they decide alone.
    const bool wpaEnterprise = wpa && wpa->akms.count(1);
    const bool wpaPersonal = wpa && wpa->akms.count(2);

    const std::optional<Suites>* chosen = nullptr;
    // The first kind present wins even when it could not be parsed.
    for (int kind : { Override2, Override, RsnElement }) {
        if (rsn[kind]) {
            chosen = &*rsn[kind];
            break;
        }
    }
    if (chosen) {
        if (!*chosen)
            return SecurityUnknown; // cut short
        const auto& akms = (*chosen)->akms;
        const bool sae = containsAny(akms, { 8, 9, 24, 25 });
        const bool psk = containsAny(akms, { 2, 4, 6 });
        const bool eap = containsAny(akms, { 1, 3, 5 });
        const bool eapSuiteB = containsAny(akms, { 11, 12, 13 });
        // Suites { 2, 8 } offer both PSK and SAE and give WPA3 transition; { 8 } alone gives
        // WPA3-Personal.
        if (sae)
            return psk ? SecurityWPA3Transition : SecurityWPA3Personal;
        // Beside an older 802.1X suite the Suite B ones don't suffice: { 12 } returns here, while
        // { 1, 12 } goes on and ends as WPA2-Enterprise, or as mixed when the WPA element offers
        // 802.1X.
        if (eapSuiteB && !eap)
            return SecurityWPA3Enterprise;
        // 802.1X with SHA-256 and protected management frames required is WPA3-Enterprise.
        if (akms.count(5) && (*chosen)->mfpRequired)
            return SecurityWPA3Enterprise;
        if (eap || eapSuiteB)
            return wpaEnterprise ? SecurityWPAEnterpriseMixed : SecurityWPA2Enterprise;
        // SAE and 802.1X have returned by now. RSN { 2 } with a WPA element that also offers PSK
        // is mixed (3), without it WPA2-Personal (4).
        if (psk)
            return wpaPersonal ? SecurityWPAPersonalMixed : SecurityWPA2Personal;
        if (akms.count(18))
            return oweTransition ? SecurityOWETransition : SecurityOWE;
        // An empty suite list, or one with a vendor's suites only, ends here.
        return SecurityUnknown;
    }
    // Reached without any RSN kind. PSK is tested first, so a WPA element that offers both PSK and
    // 802.1X counts as personal.
    if (wpaPresent) {
        if (wpaPersonal)
            return SecurityWPAPersonal;
        if (wpaEnterprise)
            return SecurityWPAEnterprise;
        return SecurityUnknown;
    }
    if (oweTransition)
        return SecurityOWETransition; // the open BSS of a transition pair
    // Privacy without an RSN or WPA element means WEP: capability 0x0411 has the bit set and gives
    // WEP, 0x0401 gives none.
    constexpr quint16 privacy = 0x0010;
    return (capability & privacy) ? SecurityWEP : SecurityNone;
}

QString ssidText(const QByteArray& ssid)
{
    // all_of is true for an empty range, so a zero-length SSID returns here as well.
    if (std::all_of(ssid.cbegin(), ssid.cend(), [](char c) { return c == 0; }))
        return QString();
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call; ConvertInitialBom keeps a leading byte order mark as a character instead of dropping
    // it.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder returns a lazy object, and the conversion to QString does the decoding.
    // hasError() is meaningful only after it, so the type must not become auto.
    const QString text = utf8(ssid);
    if (!utf8.hasError())
        return text;
    // Windows-1252: Latin-1 but for 0x80-0x9f; its five unassigned bytes keep their
    // C1 code points, as Windows itself decodes them.
    static constexpr char16_t high[32] = { 0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6,
        0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013,
        0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178 };
    QString latin;
    latin.reserve(ssid.size());
    for (char c : ssid) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte gives one character: 0x80 becomes the euro sign through high[0], and 0xe9
        // keeps its value as é. The bytes 63 61 66 e9 are not valid UTF-8 and so become "café".
        latin.append(byte >= 0x80 && byte < 0xa0 ? QChar(high[byte - 0x80]) : QChar(char16_t(byte)));
    }
    return latin;
}

ApCapabilities apCapabilitiesFromInformationElements(const QByteArray& informationElements)
{
    ApCapabilities ap;
    static const std::set<unsigned> ofdm = { 12, 18, 24, 36, 48, 72, 96, 108 }; // 500 kb/s units
    forEachElement(informationElements, [&](unsigned id, int extension, const unsigned char* body, int length) {
        switch (id) {
        case 1: // Supported Rates
        case 50: // Extended Supported Rates
            ap.rates = true;
            // The top bit marks a basic rate and is masked off: 0x8c becomes 12, which is 6 Mb/s
            // and counts, while 0x96 becomes 22, which is 11 Mb/s and doesn't.
            for (int i = 0; i < length; ++i)
                ap.ofdmRates = ap.ofdmRates || ofdm.count(body[i] & 0x7f);
            break;
        case 45: // HT Capabilities
            // For this and the following capability elements the length is a minimum; a shorter
            // body doesn't count as support.
            ap.ht = ap.ht || length >= 26;
            break;
        case 191: // VHT Capabilities
            ap.vht = ap.vht || length >= 12;
            break;
        case 255:
            // The extension id is already split off, so the minimum is 21 bytes for HE and 14 for
            // EHT.
            if (extension == 35) // HE Capabilities: MAC, PHY, the 80 MHz MCS set
                ap.he = ap.he || length >= 6 + 11 + 4;
            else if (extension == 108) // EHT Capabilities: MAC, PHY, an MCS map
                ap.eht = ap.eht || length >= 2 + 9 + 3;
            break;
        default:
            break;
        }
    });
    return ap;
}

std::optional<quint32> bandForFrequency(quint32 mhz)
{
    if (mhz >= 2400 && mhz <= 2500)
        return NL80211_BAND_2GHZ;
    if (mhz >= 5955 && mhz <= 7125)
        return NL80211_BAND_6GHZ;
    // The 5 GHz range ends where the 6 GHz one begins, at 5955. A channel at 5935 MHz therefore
    // counts as 5 GHz here, which channelForFrequency allows for.
    if (mhz >= 4900 && mhz < 5955)
        return NL80211_BAND_5GHZ;
    if (mhz >= 57000 && mhz <= 71000)
        return NL80211_BAND_60GHZ;
    return std::nullopt;
}

std::optional<quint32> channelForFrequency(quint32 mhz)
{
    const auto band = bandForFrequency(mhz);
    if (!band)
        return std::nullopt;
    switch (*band) {
    case NL80211_BAND_2GHZ:
        // Channel 14 is off the 5 MHz grid and must be tested before the range check, which would
        // reject it. On the grid, 2437 gives (2437 - 2407) / 5 = 6.
        if (mhz == 2484)
            return 14;
        if (mhz < 2412 || mhz > 2472)
            return std::nullopt;
        return (mhz - 2407) / 5;
    case NL80211_BAND_5GHZ:
        // 4920 gives 184 here, while 5180 passes the checks below and gives 36.
        if (mhz <= 4980)
            return (mhz - 4000) / 5; // the 4.9 GHz channels of Japan and public safety
        if (mhz < 5005)
            return std::nullopt; // no channel between the 4.9 GHz ones and channel 1 at 5005 MHz
        // Must come before the 5 GHz formula, which would make this 187.
        if (mhz == 5935)
            return 2; // the lone 6 GHz channel below the band's grid
        return (mhz - 5000) / 5;
    case NL80211_BAND_6GHZ:
        // The band starts at 5955, so the lowest result is 1; 6115 gives 33.
        return (mhz - 5950) / 5;
    case NL80211_BAND_60GHZ:
        // The lower bound keeps the result at 1 or more: 58320 gives 1 and 60480 gives 2.
        if (mhz < 58320 || mhz > 70200)
            return std::nullopt;
        return (mhz - 56160) / 2160;
    default:
        return std::nullopt;
    }
}

// Frequency and rate matter for Legacy only; the other kinds return from the switch.
qint64 phyModeFor(RateKind kind, std::optional<quint32> frequencyMHz, double rateMbps)
{
    switch (kind) {
    case RateKind::EHT:
        return PHYMode11be;
    case RateKind::HE:
        return PHYMode11ax;
    case RateKind::VHT:
        return PHYMode11ac;
    case RateKind::HT:
        return PHYMode11n;
    case RateKind::Legacy:
        break;
    }
    // An unknown frequency is treated like 2.4 GHz, and the rate decides.
    if (frequencyMHz && *frequencyMHz >= 4900)
        return PHYMode11a;
    // DSSS and CCK rates are 802.11b; every other legacy rate on 2.4 GHz is OFDM.
    for (double dsss : { 1.0, 2.0, 5.5, 11.0 }) {
        // The rates come from a division by 10.0, so they are compared with a tolerance instead of
        // for equality.
        if (std::abs(rateMbps - dsss) < 0.05)
            return PHYMode11b;
    }
    // A rate of 0, meaning none known, gives the lowest 2.4 GHz mode.
    return rateMbps > 0 ? PHYMode11g : PHYMode11b;
}

// Works in three steps: the mode from the capability elements, then what the station's rates
// prove, then the floor for 6 GHz. At 5180 MHz an AP with HT and VHT and an interface with HT
// alone give 11n; a VHT rate then raises it to 11ac.
qint64 associationPHYMode(const ApCapabilities& ap, const std::optional<BandCapabilities>& own,
    std::optional<quint32> frequencyMHz, const std::vector<RateInfo>& stationRates)
{
    // No band known: a value no band has (a plain number, not an optional, keeps GCC's
    // release build free of a false "maybe uninitialized" warning on every comparison).
    constexpr quint32 noBand = NUM_NL80211_BANDS;
    const quint32 band = frequencyMHz ? bandForFrequency(*frequencyMHz).value_or(noBand) : noBand;
    const auto both = [&](bool apHas, bool BandCapabilities::*field) { return apHas && (!own || (*own).*field); };

    qint64 mode = PHYModeNone;
    const bool elements = ap.rates || ap.ht || ap.vht || ap.he || ap.eht;
    if (elements) {
        // The newest mode is tested first. VHT counts on 5 GHz only, so an AP with HT and VHT on
        // 2.4 GHz gives 11n. With an unknown band and no common HT, HE or EHT the mode stays
        // PHYModeNone.
        if (both(ap.eht, &BandCapabilities::eht))
            mode = PHYMode11be;
        else if (both(ap.he, &BandCapabilities::he))
            mode = PHYMode11ax;
        else if (band == NL80211_BAND_5GHZ && both(ap.vht, &BandCapabilities::vht))
            mode = PHYMode11ac;
        else if (band != NL80211_BAND_6GHZ && both(ap.ht, &BandCapabilities::ht))
            mode = PHYMode11n;
        else if (band == NL80211_BAND_5GHZ)
            mode = PHYMode11a;
        else if (band == NL80211_BAND_2GHZ)
            mode = both(ap.ofdmRates, &BandCapabilities::ofdmRates) ? PHYMode11g : PHYMode11b;
    }
    // A rate of a kind proves the link runs that mode.
    for (const RateInfo& rate : stationRates) {
        // std::max works because the PHYMode codes rise from HT to EHT: an HT rate (4) leaves an
        // 11ac mode (5) as it is.
        if (rate.kind != RateKind::Legacy) {
            mode = std::max(mode, phyModeFor(rate.kind, frequencyMHz, 0));
        } else if (mode == PHYModeNone && rate.bitrateMbps && *rate.bitrateMbps > 0) {
            // Links of newer modes use legacy rates too, so such a rate sets the mode only while
            // nothing else has.
            mode = phyModeFor(rate.kind, frequencyMHz, *rate.bitrateMbps);
        } else if (mode == PHYMode11b && band == NL80211_BAND_2GHZ && rate.bitrateMbps
            && phyModeFor(rate.kind, frequencyMHz, *rate.bitrateMbps) == PHYMode11g) {
            // The one case where a legacy rate raises a known mode: 24 Mb/s on 2.4 GHz can't be
            // 802.11b.
            mode = PHYMode11g;
        }
    }
    // Also replaces PHYModeNone: at 5975 MHz, with neither elements nor rates, the result is 11ax.
    if (band == NL80211_BAND_6GHZ && mode < PHYMode11ax)
        mode = PHYMode11ax; // 6 GHz carries nothing older than HE
    return mode;
}

// toHex writes two lowercase digits per byte, so leading zeros are kept: 0x0d becomes "0d".
QString formatMac(const QByteArray& address)
{
    if (address.size() != 6)
        return QString();
    return QString::fromLatin1(address.toHex(':'));
}

}
