#include "Nl80211Decoding.h"

#include <cstring>
#include <set>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

namespace Nl80211Decoding {

namespace {

    bool parseMessage(nl_msg* msg, nlattr** tb)
    {
        nlmsghdr* header = nlmsg_hdr(msg);
        if (!header || !genlmsg_valid_hdr(header, 0))
            return false;
        return genlmsg_parse(header, 0, tb, NL80211_ATTR_MAX, nullptr) == 0;
    }

    QByteArray attrBytes(nlattr* attr) { return QByteArray(static_cast<const char*>(nla_data(attr)), nla_len(attr)); }

    // Reads a fixed-size value only when the attribute really holds that many bytes.
    template <typename T> std::optional<T> attrValue(nlattr* attr)
    {
        if (!attr || nla_len(attr) < static_cast<int>(sizeof(T)))
            return std::nullopt;
        T value;
        memcpy(&value, nla_data(attr), sizeof(T));
        return value;
    }

    quint16 readLE16(const unsigned char* p) { return quint16(p[0] | (p[1] << 8)); }

    struct SuiteList {
        bool present = false;
        std::set<unsigned> rsnAkms; // suite types under 00-0F-AC
        std::set<unsigned> wpaAkms; // suite types under 00-50-F2
    };

    // The AKM suites of an RSN or WPA element body, starting at its version field.
    // A list cut short by the element's end leaves the default, 802.1X.
    std::set<unsigned> akmSuites(const unsigned char* body, int length, const unsigned char (&oui)[3])
    {
        std::set<unsigned> akms;
        int offset = 2 + 4; // version, group cipher
        if (length < offset + 2)
            return { 1 };
        const int pairwise = readLE16(body + offset);
        offset += 2 + 4 * pairwise;
        if (length < offset + 2)
            return { 1 };
        const int count = readLE16(body + offset);
        offset += 2;
        for (int i = 0; i < count && offset + 4 <= length; ++i, offset += 4) {
            if (body[offset] == oui[0] && body[offset + 1] == oui[1] && body[offset + 2] == oui[2])
                akms.insert(body[offset + 3]);
            else
                akms.insert(0x100); // a vendor's own suite
        }
        return akms;
    }

    bool containsAny(const std::set<unsigned>& set, std::initializer_list<unsigned> values)
    {
        for (unsigned value : values) {
            if (set.count(value))
                return true;
        }
        return false;
    }

} // namespace

bool BssInfo::isCurrent() const
{
    return status && (*status == NL80211_BSS_STATUS_ASSOCIATED || *status == NL80211_BSS_STATUS_IBSS_JOINED);
}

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

RateInfo decodeRateInfo(nlattr* rate)
{
    RateInfo info;
    if (!rate)
        return info;
    nlattr* tb[NL80211_RATE_INFO_MAX + 1] = {};
    if (nla_parse_nested(tb, NL80211_RATE_INFO_MAX, rate, nullptr) != 0)
        return info;
    if (const auto bitrate = attrValue<quint32>(tb[NL80211_RATE_INFO_BITRATE32]); bitrate && *bitrate)
        info.bitrateMbps = *bitrate / 10.0;
    else if (const auto legacy = attrValue<quint16>(tb[NL80211_RATE_INFO_BITRATE]))
        info.bitrateMbps = *legacy / 10.0;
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
    if (const auto signal = attrValue<qint8>(sta[NL80211_STA_INFO_SIGNAL]))
        info.signal = *signal;
    info.txBitrate = decodeRateInfo(sta[NL80211_STA_INFO_TX_BITRATE]);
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
    info.capability = attrValue<quint16>(bss[NL80211_BSS_CAPABILITY]).value_or(0);
    info.status = attrValue<quint32>(bss[NL80211_BSS_STATUS]);
    // Elements of the last frame heard; beacon elements when no probe response came.
    if (bss[NL80211_BSS_INFORMATION_ELEMENTS])
        info.informationElements = attrBytes(bss[NL80211_BSS_INFORMATION_ELEMENTS]);
    else if (bss[NL80211_BSS_BEACON_IES])
        info.informationElements = attrBytes(bss[NL80211_BSS_BEACON_IES]);
    return info;
}

std::optional<QByteArray> ssidFromInformationElements(const QByteArray& ies)
{
    const auto* data = reinterpret_cast<const unsigned char*>(ies.constData());
    for (qsizetype at = 0; at + 2 <= ies.size();) {
        const unsigned id = data[at];
        const qsizetype length = data[at + 1];
        if (at + 2 + length > ies.size())
            break;
        if (id == 0)
            return ies.mid(at + 2, length);
        at += 2 + length;
    }
    return std::nullopt;
}

qint64 securityFromBss(const QByteArray& ies, quint16 capability)
{
    static const unsigned char rsnOui[3] = { 0x00, 0x0f, 0xac };
    static const unsigned char wpaOui[3] = { 0x00, 0x50, 0xf2 };
    SuiteList rsn, wpa;
    const auto* data = reinterpret_cast<const unsigned char*>(ies.constData());
    for (qsizetype at = 0; at + 2 <= ies.size();) {
        const unsigned id = data[at];
        const int length = data[at + 1];
        if (at + 2 + length > ies.size())
            break;
        const unsigned char* body = data + at + 2;
        if (id == 48 && length >= 2) {
            rsn.present = true;
            rsn.rsnAkms = akmSuites(body, length, rsnOui);
        } else if (id == 221 && length >= 6 && body[0] == wpaOui[0] && body[1] == wpaOui[1] && body[2] == wpaOui[2]
            && body[3] == 0x01) {
            wpa.present = true;
            wpa.wpaAkms = akmSuites(body + 4, length - 4, wpaOui);
        }
        at += 2 + length;
    }

    if (rsn.present) {
        const auto& akms = rsn.rsnAkms;
        const bool sae = containsAny(akms, { 8, 9, 24, 25 });
        const bool psk = containsAny(akms, { 2, 4, 6 });
        const bool eap = containsAny(akms, { 1, 3, 5 });
        const bool eapSuiteB = containsAny(akms, { 11, 12, 13 });
        if (sae)
            return psk ? SecurityWPA3Transition : SecurityWPA3Personal;
        if (eapSuiteB && !eap)
            return SecurityWPA3Enterprise;
        if (eap || eapSuiteB)
            return wpa.present && wpa.wpaAkms.count(1) ? SecurityWPAEnterpriseMixed : SecurityWPA2Enterprise;
        if (psk)
            return wpa.present && wpa.wpaAkms.count(2) ? SecurityWPAPersonalMixed : SecurityWPA2Personal;
        if (akms.count(18))
            return SecurityOWE;
        return SecurityUnknown;
    }
    if (wpa.present) {
        if (wpa.wpaAkms.count(2))
            return SecurityWPAPersonal;
        if (wpa.wpaAkms.count(1))
            return SecurityWPAEnterprise;
        return SecurityUnknown;
    }
    constexpr quint16 privacy = 0x0010;
    return (capability & privacy) ? SecurityWEP : SecurityNone;
}

qint64 phyModeFor(RateKind kind, std::optional<quint32> frequencyMHz, double rateMbps)
{
    switch (kind) {
    case RateKind::EHT: // the newest mode the codes name
    case RateKind::HE:
        return PHYMode11ax;
    case RateKind::VHT:
        return PHYMode11ac;
    case RateKind::HT:
        return PHYMode11n;
    case RateKind::Legacy:
        break;
    }
    if (frequencyMHz && *frequencyMHz >= 4900)
        return PHYMode11a;
    return rateMbps > 11.0 ? PHYMode11g : PHYMode11b;
}

QString formatMac(const QByteArray& address)
{
    if (address.size() != 6)
        return QString();
    return QString::fromLatin1(address.toHex(':'));
}

}
