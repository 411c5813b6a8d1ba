/*
 * Checks the decoding of nl80211 replies and the answers drawn from them: signal, rates, security,
 * PHY mode, band, channel and SSID text. Messages are built in memory with libnl and passed to the
 * decoders, so no Wi-Fi hardware or socket is needed for them. Helper functions assemble
 * information elements byte by byte; these go through decodeBss, or straight into the functions
 * that read security and capabilities. Broken input is tested beside good input, since a decoder
 * must return none or unknown instead of a wrong value. The last tests cover WlanInterface itself,
 * without a usable Wi-Fi interface.
 */
#include <functional>

#include <QElapsedTimer>
#include <QtTest>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include "Nl80211Decoding.h"
#include "WlanInterface.h"

using namespace Nl80211Decoding;

namespace {

constexpr int familyId = 0x1c; // any id: decoding does not look at it

// A generic-netlink message as the kernel sends it for the given command.
struct Message {
    // The message is allocated before the constructor body runs, so the header goes into a valid
    // buffer. This object owns it and frees it once; copying is deleted because two owners would
    // free it twice.
    nl_msg* msg = nlmsg_alloc();
    explicit Message(quint8 command) { genlmsg_put(msg, 0, 1, familyId, 0, NLM_F_MULTI, command, 0); }
    ~Message() { nlmsg_free(msg); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

const QByteArray apMac = QByteArray::fromHex("001b2c0d0eff");

// An information element is one byte of id, one byte of length, then the body. The length has a
// single byte, so a body must not exceed 255 bytes.
QByteArray element(quint8 id, const QByteArray& body)
{
    return QByteArray(1, char(id)) + QByteArray(1, char(body.size())) + body;
}

// The body of an RSN element (also of an RSN Override element after its OUI and type):
// version 1, CCMP group and pairwise, the given AKM suite types, the RSN capabilities.
QByteArray rsnBody(std::initializer_list<quint8> akms, int pairwiseCount = 1, quint16 capabilities = 0)
{
    // The version and the counts are two bytes with the low byte first, so version 1 is 01 00. Two
    // AKM suites and one pairwise cipher give 2 + 4 + 2 + 4 + 2 + 8 + 2 = 24 bytes.
    QByteArray body = QByteArray::fromHex("0100") + QByteArray::fromHex("000fac04");
    // The high byte of the count is fixed at 0, so this holds for counts below 256. Adding a char
    // to a QByteArray joins bytes; two plain chars would be added as numbers.
    body += char(pairwiseCount) + QByteArray(1, 0);
    for (int i = 0; i < pairwiseCount; ++i)
        body += QByteArray::fromHex("000fac04");
    body += char(akms.size()) + QByteArray(1, 0);
    for (quint8 akm : akms)
        body += QByteArray::fromHex("000fac") + char(akm);
    // Low byte first: mfpRequired, 0x00c0, is written as c0 00.
    body += char(capabilities & 0xff) + QByteArray(1, char(capabilities >> 8));
    return body;
}

QByteArray rsn(std::initializer_list<quint8> akms, int pairwiseCount = 1, quint16 capabilities = 0)
{
    return element(48, rsnBody(akms, pairwiseCount, capabilities));
}

constexpr quint16 mfpCapable = 0x0080;
// Contains the capable bit as well, giving 0x00c0, because a network that requires management
// frame protection also announces that it can do it.
constexpr quint16 mfpRequired = 0x0040 | mfpCapable;

// Wi-Fi Alliance vendor elements (OUI 50-6F-9A): RSN Override is type 0x29, RSN
// Override 2 type 0x2a, OWE Transition Mode type 0x1c.
QByteArray wfa(quint8 type, const QByteArray& body)
{
    // All these elements share id 221, so the OUI and the type byte after it are what tells them
    // apart.
    return element(221, QByteArray::fromHex("506f9a") + char(type) + body);
}

// WPA vendor element (00-50-F2 type 1): TKIP, the given AKM suite types.
QByteArray wpa(std::initializer_list<quint8> akms, quint8 version = 1)
{
    // The same layout as the RSN element but behind an OUI and type, with suites from 00-50-F2 and
    // without capabilities at the end. The version is a parameter so that a test can send one the
    // decoder does not know.
    QByteArray body
        = QByteArray::fromHex("0050f201") + char(version) + QByteArray(1, 0) + QByteArray::fromHex("0050f202");
    body += QByteArray::fromHex("0100") + QByteArray::fromHex("0050f202");
    body += char(akms.size()) + QByteArray(1, 0);
    for (quint8 akm : akms)
        body += QByteArray::fromHex("0050f2") + char(akm);
    return element(221, body);
}

QByteArray ssidElement(const QByteArray& name) { return element(0, name); }

const QByteArray rates = element(1, QByteArray::fromHex("82848b960c121824"));
// Capability elements as access points send them.
const QByteArray rates24
    = element(1, QByteArray::fromHex("82848b960c121824")) + element(50, QByteArray::fromHex("3048606c"));
const QByteArray ratesCck = element(1, QByteArray::fromHex("82848b96ff")); // with the HT membership selector
const QByteArray rates5 = element(1, QByteArray::fromHex("8c129824b048606c"));
// left(26) trims the body to 26 bytes, the fixed length of the HT Capabilities element.
const QByteArray htCap
    = element(45, QByteArray::fromHex("ef091bffffff00000000000000000100000000000000000000000000").left(26));
const QByteArray htOp = element(61, QByteArray::fromHex("24050000000000000000000000000000000000000000"));
const QByteArray vhtCap = element(191, QByteArray::fromHex("b2799133faff0c03faff0c03"));
const QByteArray vhtOp = element(192, QByteArray::fromHex("012a00fcff"));
// Id 255 is the extended element: the first body byte carries the real id, 0x23 for HE
// capabilities and 0x24 for HE operation. The EHT elements below use the same scheme.
const QByteArray heCap = element(255, QByteArray::fromHex("230178c81a40001cbfce0000000000000000fafffaff"));
const QByteArray heOp = element(255, QByteArray::fromHex("24f43f0002fcff"));
const QByteArray ehtCap = element(255, QByteArray::fromHex("6c0000e20f00000000000000111111"));
const QByteArray ehtOp = element(255, QByteArray::fromHex("6a0111111100"));

// Shares id 221 and the OUI 00-50-F2 with the WPA element but has type 2. It is added to some
// networks to show that the type is checked and WMM is not taken for WPA.
const QByteArray wmm = element(221, QByteArray::fromHex("0050f2020101000003a4000027a4000042435e0062322f00"));

// An interface object bound to no kernel interface: the base class's own answers.
class Unbound : public WlanInterface {
public:
    // Only passes a name to the base class and overrides nothing, so the getters return the
    // defaults for an interface without a connection.
    Unbound()
        : WlanInterface(QStringLiteral("wlan9"))
    {
    }
};

} // namespace

class TestNl80211Decoding : public QObject {
    Q_OBJECT

private slots:
    void stationWithVhtRate()
    {
        Message m(NL80211_CMD_NEW_STATION);
        nla_put_u32(m.msg, NL80211_ATTR_IFINDEX, 3);
        nla_put(m.msg, NL80211_ATTR_MAC, 6, apMac.constData());
        nla_put_u32(m.msg, NL80211_ATTR_GENERATION, 12);
        nlattr* sta = nla_nest_start(m.msg, NL80211_ATTR_STA_INFO);
        nla_put_u32(m.msg, NL80211_STA_INFO_INACTIVE_TIME, 40);
        nla_put_u64(m.msg, NL80211_STA_INFO_RX_BYTES64, 123456789);
        // The attribute is an unsigned byte that holds a signed value: -52 is sent as 204, and the
        // decoder has to turn it back into a negative number.
        nla_put_u8(m.msg, NL80211_STA_INFO_SIGNAL, quint8(qint8(-52)));
        nla_put_u8(m.msg, NL80211_STA_INFO_SIGNAL_AVG, quint8(qint8(-54)));
        nlattr* tx = nla_nest_start(m.msg, NL80211_STA_INFO_TX_BITRATE);
        // Rates are in units of 100 kbit/s, so 8667 means 866.7 Mbit/s. Both the 16-bit and the
        // 32-bit attribute are present, with the same value.
        nla_put_u16(m.msg, NL80211_RATE_INFO_BITRATE, 8667);
        nla_put_u32(m.msg, NL80211_RATE_INFO_BITRATE32, 8667);
        nla_put_u8(m.msg, NL80211_RATE_INFO_VHT_MCS, 9);
        nla_put_u8(m.msg, NL80211_RATE_INFO_VHT_NSS, 2);
        nla_put_flag(m.msg, NL80211_RATE_INFO_80_MHZ_WIDTH);
        nla_put_flag(m.msg, NL80211_RATE_INFO_SHORT_GI);
        // Nests are closed from the inside out. nla_nest_end writes the final length into the
        // nest's header, so attributes added later are outside it.
        nla_nest_end(m.msg, tx);
        // The receive rate is legacy and low. It uses the same attribute numbers inside its own
        // nest and must not leak into the transmit rate checked below.
        nlattr* rx = nla_nest_start(m.msg, NL80211_STA_INFO_RX_BITRATE);
        nla_put_u32(m.msg, NL80211_RATE_INFO_BITRATE32, 60);
        nla_nest_end(m.msg, rx);
        nla_nest_end(m.msg, sta);

        const auto station = decodeStation(m.msg);
        QVERIFY(station);
        QCOMPARE(station->mac, apMac);
        QCOMPARE(station->signal, std::optional<qint64>(-52));
        QCOMPARE(station->txBitrate.bitrateMbps, std::optional<double>(866.7));
        QCOMPARE(station->txBitrate.kind, RateKind::VHT);
    }

    void rateKinds_data()
    {
        // Serves both as the attribute to send and, when it is 0, as the sign to send none. The
        // kinds are stored as int so that the column needs no metatype for the enum.
        QTest::addColumn<int>("mcsAttribute"); // 0: legacy
        QTest::addColumn<int>("kind");
        QTest::addRow("HT") << int(NL80211_RATE_INFO_MCS) << int(RateKind::HT);
        QTest::addRow("VHT") << int(NL80211_RATE_INFO_VHT_MCS) << int(RateKind::VHT);
        QTest::addRow("HE") << int(NL80211_RATE_INFO_HE_MCS) << int(RateKind::HE);
        QTest::addRow("EHT") << int(NL80211_RATE_INFO_EHT_MCS) << int(RateKind::EHT);
        QTest::addRow("legacy") << 0 << int(RateKind::Legacy);
    }

    void rateKinds()
    {
        QFETCH(int, mcsAttribute);
        QFETCH(int, kind);
        Message m(NL80211_CMD_NEW_STATION);
        nlattr* sta = nla_nest_start(m.msg, NL80211_ATTR_STA_INFO);
        nlattr* tx = nla_nest_start(m.msg, NL80211_STA_INFO_TX_BITRATE);
        nla_put_u16(m.msg, NL80211_RATE_INFO_BITRATE, 540); // old drivers: 16-bit rate only
        if (mcsAttribute)
            nla_put_u8(m.msg, mcsAttribute, 7);
        nla_nest_end(m.msg, tx);
        nla_nest_end(m.msg, sta);
        const auto station = decodeStation(m.msg);
        QVERIFY(station);
        QCOMPARE(int(station->txBitrate.kind), kind);
        // 540 units of 100 kbit/s are 54.0 Mbit/s; the 16-bit attribute must be enough when the
        // 32-bit one is absent.
        QCOMPARE(station->txBitrate.bitrateMbps, std::optional<double>(54.0));
        // No signal was sent, so the value must be none and not 0, which would look like a very
        // strong signal.
        QVERIFY(!station->signal);
    }

    void malformedMessagesDecodeToNothing()
    {
        // Has an interface index but none of the nests that the three decoders look for, so each
        // of them returns none.
        Message noInfo(NL80211_CMD_NEW_STATION);
        nla_put_u32(noInfo.msg, NL80211_ATTR_IFINDEX, 3);
        QVERIFY(!decodeStation(noInfo.msg));
        QVERIFY(!decodeSurvey(noInfo.msg));
        QVERIFY(!decodeBss(noInfo.msg));

        // A signal attribute too short for its type is ignored, not read past its end.
        Message shortValue(NL80211_CMD_NEW_STATION);
        nlattr* sta = nla_nest_start(shortValue.msg, NL80211_ATTR_STA_INFO);
        // The attribute exists with a length of zero. The station itself still decodes; only the
        // signal is none.
        nla_put(shortValue.msg, NL80211_STA_INFO_SIGNAL, 0, nullptr);
        nla_nest_end(shortValue.msg, sta);
        const auto station = decodeStation(shortValue.msg);
        QVERIFY(station);
        QVERIFY(!station->signal);
        QVERIFY(!station->txBitrate.bitrateMbps);
    }

    void surveyOfChannelInUse()
    {
        Message m(NL80211_CMD_NEW_SURVEY_RESULTS);
        nla_put_u32(m.msg, NL80211_ATTR_IFINDEX, 3);
        nlattr* info = nla_nest_start(m.msg, NL80211_ATTR_SURVEY_INFO);
        nla_put_u32(m.msg, NL80211_SURVEY_INFO_FREQUENCY, 5180);
        nla_put_u8(m.msg, NL80211_SURVEY_INFO_NOISE, quint8(qint8(-92)));
        // A flag has no payload: its presence alone means true. The second message leaves it out,
        // and the noise too, so inUse must be false and noise none.
        nla_put_flag(m.msg, NL80211_SURVEY_INFO_IN_USE);
        nla_put_u64(m.msg, NL80211_SURVEY_INFO_TIME, 51234);
        nla_put_u64(m.msg, NL80211_SURVEY_INFO_TIME_BUSY, 1234);
        nla_nest_end(m.msg, info);
        const auto survey = decodeSurvey(m.msg);
        QVERIFY(survey);
        QCOMPARE(survey->frequency, std::optional<quint32>(5180));
        QVERIFY(survey->inUse);
        QCOMPARE(survey->noise, std::optional<qint64>(-92));

        Message other(NL80211_CMD_NEW_SURVEY_RESULTS);
        nlattr* otherInfo = nla_nest_start(other.msg, NL80211_ATTR_SURVEY_INFO);
        nla_put_u32(other.msg, NL80211_SURVEY_INFO_FREQUENCY, 2412);
        nla_nest_end(other.msg, otherInfo);
        const auto idle = decodeSurvey(other.msg);
        QVERIFY(idle);
        QVERIFY(!idle->inUse);
        QVERIFY(!idle->noise);
    }

    void associatedBss()
    {
        // AKM 2 is a pre-shared key and AKM 8 is SAE. Offering both is what makes the expected
        // security below WPA3Transition.
        const QByteArray ies = ssidElement("Lab Net") + rates + element(3, QByteArray(1, 36)) + rsn({ 2, 8 }) + wmm;
        Message m(NL80211_CMD_NEW_SCAN_RESULTS);
        nla_put_u32(m.msg, NL80211_ATTR_GENERATION, 5);
        nla_put_u32(m.msg, NL80211_ATTR_IFINDEX, 3);
        nlattr* bss = nla_nest_start(m.msg, NL80211_ATTR_BSS);
        nla_put(m.msg, NL80211_BSS_BSSID, 6, apMac.constData());
        nla_put_u32(m.msg, NL80211_BSS_FREQUENCY, 5180);
        nla_put_u64(m.msg, NL80211_BSS_TSF, 987654321);
        nla_put_u16(m.msg, NL80211_BSS_BEACON_INTERVAL, 100);
        nla_put_u16(m.msg, NL80211_BSS_CAPABILITY, 0x1411);
        nla_put(m.msg, NL80211_BSS_INFORMATION_ELEMENTS, int(ies.size()), ies.constData());
        // The signal is in hundredths of a dBm and sent as an unsigned number: -5200 means -52 dBm
        // and wraps around in the cast.
        nla_put_u32(m.msg, NL80211_BSS_SIGNAL_MBM, quint32(-5200));
        nla_put_u32(m.msg, NL80211_BSS_SEEN_MS_AGO, 120);
        nla_put_u32(m.msg, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
        nla_nest_end(m.msg, bss);

        const auto info = decodeBss(m.msg);
        QVERIFY(info);
        QVERIFY(info->isCurrent());
        QCOMPARE(formatMac(info->bssid), QStringLiteral("00:1b:2c:0d:0e:ff"));
        QCOMPARE(info->frequency, std::optional<quint32>(5180));
        // The value includes the privacy bit 0x0010, which securityFromBss takes together with the
        // elements.
        QCOMPARE(info->capability, quint16(0x1411));
        QCOMPARE(ssidFromInformationElements(info->informationElements), std::optional<QByteArray>("Lab Net"));
        QCOMPARE(securityFromBss(info->informationElements, info->capability), qint64(SecurityWPA3Transition));

        // A neighbour from the scan list carries no status.
        Message neighbour(NL80211_CMD_NEW_SCAN_RESULTS);
        // Without a status attribute the entry is not the current network. It also carries only
        // beacon elements, which must then stand in for the missing
        // NL80211_BSS_INFORMATION_ELEMENTS.
        nlattr* other = nla_nest_start(neighbour.msg, NL80211_ATTR_BSS);
        nla_put(neighbour.msg, NL80211_BSS_BSSID, 6, QByteArray::fromHex("a0b1c2d3e4f5").constData());
        nla_put(neighbour.msg, NL80211_BSS_BEACON_IES, int(ies.size()), ies.constData());
        nla_nest_end(neighbour.msg, other);
        const auto seen = decodeBss(neighbour.msg);
        QVERIFY(seen);
        QVERIFY(!seen->isCurrent());
        QCOMPARE(seen->informationElements, ies);
    }

    void interfaceReply()
    {
        Message m(NL80211_CMD_NEW_INTERFACE);
        nla_put_u32(m.msg, NL80211_ATTR_IFINDEX, 3);
        nla_put_string(m.msg, NL80211_ATTR_IFNAME, "wlan0");
        // 0 is a valid wiphy index. The decoder must return it as a value, apart from the none
        // expected of the plain message below.
        nla_put_u32(m.msg, NL80211_ATTR_WIPHY, 0);
        nla_put_u32(m.msg, NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION);
        nla_put_u64(m.msg, NL80211_ATTR_WDEV, 1);
        nla_put(m.msg, NL80211_ATTR_MAC, 6, QByteArray::fromHex("f48c50010203").constData());
        // The SSID is seven raw bytes without a closing NUL, so its length has to come from the
        // attribute. The interface name above is sent with its NUL.
        nla_put(m.msg, NL80211_ATTR_SSID, 7, "Lab Net");
        nla_put_u32(m.msg, NL80211_ATTR_WIPHY_FREQ, 2437);
        const auto info = decodeInterface(m.msg);
        QVERIFY(info);
        QCOMPARE(info->ifindex, std::optional<quint32>(3));
        QCOMPARE(info->wiphy, std::optional<quint32>(0));
        QCOMPARE(info->ssid, std::optional<QByteArray>("Lab Net"));
        QCOMPARE(info->frequency, std::optional<quint32>(2437));

        // An interface without a connection is still a valid reply: only the missing fields are
        // none.
        Message plain(NL80211_CMD_NEW_INTERFACE);
        nla_put_u32(plain.msg, NL80211_ATTR_IFINDEX, 4);
        const auto unassociated = decodeInterface(plain.msg);
        QVERIFY(unassociated);
        QVERIFY(!unassociated->ssid && !unassociated->wiphy);
    }

    void security_data()
    {
        QTest::addColumn<QByteArray>("ies");
        QTest::addColumn<int>("capability");
        QTest::addColumn<qint64>("expected");
        const QByteArray base = ssidElement("net") + rates;
        // Bit 0x0010 is privacy and bit 0x0001 marks an access point's network. The open rows use
        // 0x0001 alone.
        const int privacy = 0x0011;
        // addRow reads its first argument as a printf format, so a percent sign in a row name
        // would have to be doubled. The casts to qint64 are needed because the type of a value
        // must match its column.
        QTest::addRow("open") << base << 0x0001 << qint64(SecurityNone);
        // The privacy bit without an RSN or WPA element leaves WEP as the answer.
        QTest::addRow("WEP") << base << privacy << qint64(SecurityWEP);
        QTest::addRow("WPA personal") << base + wpa({ 2 }) << privacy << qint64(SecurityWPAPersonal);
        // A pre-shared key is offered in both elements. The same AKM in only one of them gives
        // plain WPA or plain WPA2.
        QTest::addRow("WPA/WPA2 personal")
            << base + rsn({ 2 }) + wpa({ 2 }) << privacy << qint64(SecurityWPAPersonalMixed);
        QTest::addRow("WPA2 personal") << base + rsn({ 2 }) + wmm << privacy << qint64(SecurityWPA2Personal);
        // AKM 4 is the fast-transition key and 6 the SHA-256 variant; both count as personal. Two
        // pairwise ciphers move the AKM list four bytes further on, so a reader with a fixed
        // offset would fail.
        QTest::addRow("WPA2 personal, FT and SHA256")
            << base + rsn({ 4, 6 }, 2) << privacy << qint64(SecurityWPA2Personal);
        QTest::addRow("WPA enterprise") << base + wpa({ 1 }) << privacy << qint64(SecurityWPAEnterprise);
        QTest::addRow("WPA/WPA2 enterprise")
            << base + rsn({ 1 }) + wpa({ 1 }) << privacy << qint64(SecurityWPAEnterpriseMixed);
        QTest::addRow("WPA2 enterprise") << base + rsn({ 1, 3 }) << privacy << qint64(SecurityWPA2Enterprise);
        QTest::addRow("WPA3 personal") << base + rsn({ 8 }) << privacy << qint64(SecurityWPA3Personal);
        QTest::addRow("WPA3 personal, hash-to-element")
            << base + rsn({ 24 }) << privacy << qint64(SecurityWPA3Personal);
        QTest::addRow("WPA3 enterprise 192-bit") << base + rsn({ 12 }) << privacy << qint64(SecurityWPA3Enterprise);
        QTest::addRow("WPA2/WPA3 transition") << base + rsn({ 2, 8 }) << privacy << qint64(SecurityWPA3Transition);
        QTest::addRow("enhanced open") << base + rsn({ 18 }) << privacy << qint64(SecurityOWE);
        // An RSN element cut short says nothing about the security.
        QTest::addRow("RSN cut after the group cipher")
            << base + element(48, QByteArray::fromHex("0100000fac04")) << privacy << qint64(SecurityUnknown);
        // The count says two ciphers, but there are bytes for only one.
        QTest::addRow("RSN cut inside the pairwise list")
            << base + element(48, QByteArray::fromHex("0100000fac040200000fac04")) << privacy
            << qint64(SecurityUnknown);
        // The header claims 255 bytes and only two follow. Such an element is not accepted at all,
        // so the result is WEP as if there were no RSN, unlike the rows above, where the element
        // itself is complete but its content is short.
        QTest::addRow("element running past the end")
            << base + QByteArray::fromHex("30ff0100") << privacy << qint64(SecurityWEP);
        // Nine AKM suites are announced and one is there. The one that can be read is not used on
        // its own.
        QTest::addRow("AKM count larger than the element")
            << base + element(48, QByteArray::fromHex("0100000fac040100000fac040900000fac02")) << privacy
            << qint64(SecurityUnknown);
        // AKM 5 is 802.1X with SHA-256, which WPA2 networks use too. What raises it to WPA3 is
        // that management frame protection is required; the row with protection only capable stays
        // WPA2.
        QTest::addRow("WPA3 enterprise: 802.1X SHA-256, MFP required")
            << base + rsn({ 5 }, 1, mfpRequired) << privacy << qint64(SecurityWPA3Enterprise);
        QTest::addRow("WPA3 enterprise with 802.1X beside SHA-256, MFP required")
            << base + rsn({ 1, 5 }, 1, mfpRequired) << privacy << qint64(SecurityWPA3Enterprise);
        QTest::addRow("802.1X SHA-256, MFP only capable")
            << base + rsn({ 5 }, 1, mfpCapable) << privacy << qint64(SecurityWPA2Enterprise);
        // The unknown version makes the element count as absent, so only the privacy bit is left
        // and the result is WEP.
        QTest::addRow("WPA element of version 2 is ignored") << base + wpa({ 2 }, 2) << privacy << qint64(SecurityWEP);
        QTest::addRow("WPA element of version 2 makes no mixed mode")
            << base + rsn({ 2 }) + wpa({ 2 }, 2) << privacy << qint64(SecurityWPA2Personal);
        // The override replaces the RSN element and is not merged with it: merging AKM 2 and AKM 8
        // would give the transition mode.
        QTest::addRow("RSN Override: WPA2 for old clients, SAE for those that read it")
            << base + rsn({ 2 }) + wfa(0x29, rsnBody({ 8 }, 1, mfpRequired)) << privacy << qint64(SecurityWPA3Personal);
        // Type 0x2a wins although it comes later in the data. Its AKM 24 alone is WPA3 personal,
        // while the 0x29 element would give the transition mode, as the next row shows.
        QTest::addRow("RSN Override 2 before RSN Override") << base + rsn({ 2 })
                + wfa(0x29, rsnBody({ 2, 8 }, 1, mfpCapable)) + wfa(0x2a, rsnBody({ 24 }, 1, mfpRequired))
                                                            << privacy << qint64(SecurityWPA3Personal);
        QTest::addRow("RSN Override alone") << base + rsn({ 2 }) + wfa(0x29, rsnBody({ 2, 8 }, 1, mfpCapable))
                                            << privacy << qint64(SecurityWPA3Transition);
        // A broken override does not fall back to the readable RSN element, which would have given
        // WPA2 personal.
        QTest::addRow("RSN Override cut short")
            << base + rsn({ 2 }) + wfa(0x29, QByteArray::fromHex("0100000fac04")) << privacy << qint64(SecurityUnknown);
        // The body is the partner network's BSSID, one byte of name length and the name, here 3
        // and "owe". Together with AKM 18 it turns plain OWE into the transition mode.
        QTest::addRow("OWE transition, the OWE BSS")
            << base + rsn({ 18 }, 1, mfpRequired) + wfa(0x1c, apMac + char(3) + QByteArray("owe")) << privacy
            << qint64(SecurityOWETransition);
        // The open half has neither the privacy bit nor an RSN element, so the vendor element
        // alone keeps it from being reported as open.
        QTest::addRow("OWE transition, the open BSS")
            << base + wfa(0x1c, apMac + char(6) + QByteArray("hidden")) << 0x0001 << qint64(SecurityOWETransition);
    }

    void security()
    {
        QFETCH(QByteArray, ies);
        QFETCH(int, capability);
        QFETCH(qint64, expected);
        QCOMPARE(securityFromBss(ies, quint16(capability)), expected);
    }

    void phyMode_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("frequency"); // 0: unknown
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("expected");
        // For HE, EHT, VHT and HT the kind of the rate decides the mode; the band and the number
        // matter only in the legacy rows.
        QTest::addRow("HE") << int(RateKind::HE) << 5180 << 1201.0 << qint64(PHYMode11ax);
        QTest::addRow("EHT") << int(RateKind::EHT) << 5955 << 2882.0 << qint64(PHYMode11be);
        QTest::addRow("VHT") << int(RateKind::VHT) << 5180 << 866.7 << qint64(PHYMode11ac);
        QTest::addRow("HT on 2.4 GHz") << int(RateKind::HT) << 2437 << 144.4 << qint64(PHYMode11n);
        QTest::addRow("legacy 5 GHz") << int(RateKind::Legacy) << 5240 << 6.0 << qint64(PHYMode11a);
        // Legacy rates on 2.4 GHz are split by value: 1, 2, 5.5 and 11 Mbit/s are the 802.11b
        // rates. A simple limit at 11 would misplace 6 and 9, which have rows of their own below.
        QTest::addRow("legacy 2.4 GHz OFDM") << int(RateKind::Legacy) << 2412 << 54.0 << qint64(PHYMode11g);
        QTest::addRow("legacy 2.4 GHz 11 Mbit/s") << int(RateKind::Legacy) << 2412 << 11.0 << qint64(PHYMode11b);
        QTest::addRow("legacy 2.4 GHz 6 Mbit/s is OFDM") << int(RateKind::Legacy) << 2412 << 6.0 << qint64(PHYMode11g);
        QTest::addRow("legacy 2.4 GHz 9 Mbit/s is OFDM") << int(RateKind::Legacy) << 2462 << 9.0 << qint64(PHYMode11g);
        QTest::addRow("legacy 2.4 GHz 1 Mbit/s") << int(RateKind::Legacy) << 2412 << 1.0 << qint64(PHYMode11b);
        QTest::addRow("legacy 2.4 GHz 2 Mbit/s") << int(RateKind::Legacy) << 2412 << 2.0 << qint64(PHYMode11b);
        QTest::addRow("legacy, band unknown") << int(RateKind::Legacy) << 0 << 5.5 << qint64(PHYMode11b);
    }

    void phyMode()
    {
        QFETCH(int, kind);
        QFETCH(int, frequency);
        QFETCH(double, rate);
        QFETCH(qint64, expected);
        // 0 in the table stands for an unknown band and is passed on as none; a frequency of 0
        // would be a value and not an absence.
        const std::optional<quint32> band = frequency ? std::optional<quint32>(frequency) : std::nullopt;
        QCOMPARE(phyModeFor(RateKind(kind), band, rate), expected);
    }

    // The association's mode: AP elements and the card's band capabilities on the band in
    // use; the sampled frames' rates only raise it.
    void associationPHYMode_data()
    {
        QTest::addColumn<QByteArray>("ies");
        QTest::addColumn<int>("own"); // bits: 1 HT, 2 VHT, 4 HE, 8 EHT, 16 OFDM; -1: not read
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("txKind");
        QTest::addColumn<double>("txRate");
        QTest::addColumn<int>("rxKind");
        QTest::addColumn<qint64>("expected");
        const int legacy = int(RateKind::Legacy);
        // 1 + 2 + 4 + 8 + 16 = 31, a card that can do everything.
        const int all = 31;
        const QByteArray ac = ssidElement("net") + rates5 + htCap + htOp + vhtCap + vhtOp;
        const QByteArray ax5 = ac + heCap + heOp;
        const QByteArray n24 = ssidElement("net") + rates24 + htCap + htOp;

        // Single frames may go out at a low legacy rate on a fast link. The 6 Mbit/s sample must
        // not pull the result below what both sides support.
        QTest::addRow("VHT link, a legacy frame sampled")
            << ac << all << 5180 << legacy << 6.0 << legacy << qint64(PHYMode11ac);
        // The lower of the two sides counts: the access point offers HE but the card stops at VHT,
        // so 802.11ac is expected.
        QTest::addRow("HE AP, a card without HE")
            << ax5 << (1 | 2 | 16) << 5180 << int(RateKind::VHT) << 866.7 << int(RateKind::VHT) << qint64(PHYMode11ac);
        QTest::addRow("HE on both") << ax5 << all << 5500 << legacy << 24.0 << legacy << qint64(PHYMode11ax);
        QTest::addRow("EHT on both, 6 GHz") << ssidElement("net") + rates5 + heCap + heOp + ehtCap + ehtOp << all
                                            << 5975 << int(RateKind::HE) << 1201.0 << legacy << qint64(PHYMode11be);
        QTest::addRow("EHT AP, a card with HE only")
            << ax5 + ehtCap + ehtOp << (1 | 2 | 4 | 16) << 5180 << legacy << 6.0 << legacy << qint64(PHYMode11ax);
        // No HT, VHT or HE element is present and the sampled rates are legacy, so the band alone
        // leads to 802.11ax.
        QTest::addRow("6 GHz is at least HE")
            << ssidElement("net") + rates5 << all << 6115 << legacy << 6.0 << legacy << qint64(PHYMode11ax);
        QTest::addRow("HT on 2.4 GHz, a 6 Mb/s frame sampled")
            << n24 << all << 2437 << legacy << 6.0 << legacy << qint64(PHYMode11n);
        // Card and access point both claim VHT, but on 2.4 GHz it is not counted, and the result
        // stays at HT.
        QTest::addRow("VHT elements on 2.4 GHz are not 802.11ac")
            << n24 + vhtCap + vhtOp << all << 2412 << legacy << 1.0 << legacy << qint64(PHYMode11n);
        QTest::addRow("HE on 2.4 GHz") << n24 + heCap + heOp << all << 2462 << int(RateKind::HE) << 286.8
                                       << int(RateKind::HT) << qint64(PHYMode11ax);
        QTest::addRow("2.4 GHz AP with OFDM rates, no HT")
            << ssidElement("net") + rates24 << all << 2412 << legacy << 1.0 << legacy << qint64(PHYMode11g);
        QTest::addRow("2.4 GHz AP with CCK rates only")
            << ssidElement("net") + ratesCck << all << 2412 << legacy << 11.0 << legacy << qint64(PHYMode11b);
        // mid(2, 20) drops the old id and length and keeps 20 of the 26 body bytes; element() then
        // writes a matching length of 20. The element is well formed but too short to count as HT.
        QTest::addRow("HT element cut short is not HT")
            << ssidElement("net") + rates24 + element(45, htCap.mid(2, 20)) << all << 2412 << legacy << 54.0 << legacy
            << qint64(PHYMode11g);
        // Own capabilities of 16 mean OFDM rates and nothing newer, so the access point's HT has
        // no effect.
        QTest::addRow("card without HT on 2.4 GHz")
            << n24 << 16 << 2412 << legacy << 54.0 << legacy << qint64(PHYMode11g);
        QTest::addRow("5 GHz legacy AP") << ssidElement("net") + rates5 << all << 5745 << legacy << 54.0 << legacy
                                         << qint64(PHYMode11a);
        // With -1 the card's capabilities are passed as none, which must not be read as a card
        // that can do nothing.
        QTest::addRow("wiphy not read: the AP's elements")
            << ax5 << -1 << 5180 << legacy << 6.0 << legacy << qint64(PHYMode11ax);
        // Elements and card both end at VHT, but a frame received at an HE rate shows that HE is
        // in use, so the result goes up to 802.11ax.
        QTest::addRow("a received HE rate proves more than the elements")
            << ac << (1 | 2 | 16) << 5180 << legacy << 6.0 << int(RateKind::HE) << qint64(PHYMode11ax);
        // Without elements the result comes from the sampled rate: 9 Mbit/s gives 802.11g, and 5.5
        // in the next row gives 802.11b.
        QTest::addRow("no elements: a 9 Mb/s rate on 2.4 GHz is 802.11g")
            << QByteArray() << all << 2412 << legacy << 9.0 << legacy << qint64(PHYMode11g);
        QTest::addRow("no elements: 5.5 Mb/s on 2.4 GHz is 802.11b")
            << QByteArray() << all << 2412 << legacy << 5.5 << legacy << qint64(PHYMode11b);
        QTest::addRow("no elements: VHT rate")
            << QByteArray() << all << 5180 << int(RateKind::VHT) << 433.3 << legacy << qint64(PHYMode11ac);
    }

    void associationPHYMode()
    {
        QFETCH(QByteArray, ies);
        QFETCH(int, own);
        QFETCH(int, frequency);
        QFETCH(int, txKind);
        QFETCH(double, txRate);
        QFETCH(int, rxKind);
        QFETCH(qint64, expected);
        std::optional<BandCapabilities> card;
        // The order of the fields is HT, VHT, HE, EHT, OFDM, the same as the bits. For example 19
        // = 1 + 2 + 16 gives HT, VHT and OFDM.
        if (own >= 0)
            card = BandCapabilities { bool(own & 1), bool(own & 2), bool(own & 4), bool(own & 8), bool(own & 16) };
        const RateInfo tx { txRate, RateKind(txKind) };
        // Only the kind of the received rate is known, so a missing number must not disturb the
        // result.
        const RateInfo rx { std::nullopt, RateKind(rxKind) };
        QCOMPARE(Nl80211Decoding::associationPHYMode(
                     apCapabilitiesFromInformationElements(ies), card, quint32(frequency), { tx, rx }),
            expected);
    }

    // A split wiphy dump sends the bands in parts, and other wiphys' messages too.
    void wiphyBandsOverASplitDump()
    {
        // The attribute type of a band's nest is the band number itself. fill runs while the nest
        // is open, so what it adds ends up inside that band.
        const auto band = [](nl_msg* msg, int id, const std::function<void()>& fill) {
            nlattr* nest = nla_nest_start(msg, id);
            fill();
            nla_nest_end(msg, nest);
        };
        // Capabilities of HE and EHT are listed per interface type. The types are flags in a nest
        // of their own, with the interface type as the attribute number, and the decoder has to
        // look there before it uses the entry.
        const auto iftypeData = [&](nl_msg* msg, int iftype, bool he, bool eht) {
            nlattr* list = nla_nest_start(msg, NL80211_BAND_ATTR_IFTYPE_DATA);
            nlattr* entry = nla_nest_start(msg, 1);
            nlattr* types = nla_nest_start(msg, NL80211_BAND_IFTYPE_ATTR_IFTYPES);
            nla_put_flag(msg, iftype);
            nla_nest_end(msg, types);
            if (he)
                nla_put(msg, NL80211_BAND_IFTYPE_ATTR_HE_CAP_PHY, 11, QByteArray(11, '\x1c').constData());
            if (eht)
                nla_put(msg, NL80211_BAND_IFTYPE_ATTR_EHT_CAP_PHY, 9, QByteArray(9, '\x01').constData());
            nla_nest_end(msg, entry);
            nla_nest_end(msg, list);
        };
        // Rates are in units of 100 kbit/s: 10, 20, 55 and 110 are the CCK rates 1, 2, 5.5 and 11
        // Mbit/s. Each rate sits in its own nest, numbered from 0.
        const auto rateList = [](nl_msg* msg, std::initializer_list<quint32> rates) {
            nlattr* list = nla_nest_start(msg, NL80211_BAND_ATTR_RATES);
            int i = 0;
            for (quint32 rate : rates) {
                nlattr* entry = nla_nest_start(msg, i++);
                nla_put_u32(msg, NL80211_BITRATE_ATTR_RATE, rate);
                nla_nest_end(msg, entry);
            }
            nla_nest_end(msg, list);
        };

        Message first(NL80211_CMD_NEW_WIPHY);
        nla_put_u32(first.msg, NL80211_ATTR_WIPHY, 2);
        nla_put_string(first.msg, NL80211_ATTR_WIPHY_NAME, "phy2");
        nlattr* bands = nla_nest_start(first.msg, NL80211_ATTR_WIPHY_BANDS);
        band(first.msg, NL80211_BAND_2GHZ, [&] {
            nla_put(first.msg, NL80211_BAND_ATTR_HT_CAPA, 2, "\xef\x09");
            rateList(first.msg, { 10, 20, 55, 110 });
        });
        band(first.msg, NL80211_BAND_5GHZ, [&] {
            nla_put(first.msg, NL80211_BAND_ATTR_HT_CAPA, 2, "\xef\x09");
            nla_put_u32(first.msg, NL80211_BAND_ATTR_VHT_CAPA, 0x339179b2);
            iftypeData(first.msg, NL80211_IFTYPE_AP, true, true); // the AP mode's, not a station's
        });
        nla_nest_end(first.msg, bands);

        // The second part repeats neither HT nor VHT. It adds OFDM rates to 2.4 GHz and the
        // station's HE to 5 GHz, so the parts have to be combined and not replaced.
        Message second(NL80211_CMD_NEW_WIPHY);
        nla_put_u32(second.msg, NL80211_ATTR_WIPHY, 2);
        nlattr* more = nla_nest_start(second.msg, NL80211_ATTR_WIPHY_BANDS);
        band(second.msg, NL80211_BAND_2GHZ, [&] { rateList(second.msg, { 60, 90, 540 }); });
        band(second.msg, NL80211_BAND_5GHZ, [&] { iftypeData(second.msg, NL80211_IFTYPE_STATION, true, false); });
        nla_nest_end(second.msg, more);

        // The same dump carries wiphy 0. Its 6 GHz band must not get into the bands of wiphy 2.
        Message otherWiphy(NL80211_CMD_NEW_WIPHY);
        nla_put_u32(otherWiphy.msg, NL80211_ATTR_WIPHY, 0);
        nlattr* otherBands = nla_nest_start(otherWiphy.msg, NL80211_ATTR_WIPHY_BANDS);
        band(
            otherWiphy.msg, NL80211_BAND_6GHZ, [&] { iftypeData(otherWiphy.msg, NL80211_IFTYPE_STATION, true, true); });
        nla_nest_end(otherWiphy.msg, otherBands);

        Message notWiphy(NL80211_CMD_NEW_STATION);
        nla_put_u32(notWiphy.msg, NL80211_ATTR_IFINDEX, 3);

        WiphyBands merged;
        QVERIFY(addWiphyBands(first.msg, 2, merged));
        // A copy is inspected, so that indexing it leaves merged as the first message left it.
        WiphyBands afterFirst = merged;
        QVERIFY(!afterFirst[NL80211_BAND_2GHZ].ofdmRates); // CCK only so far
        QVERIFY(addWiphyBands(second.msg, 2, merged));
        // The result is true although nothing is taken over: it says that the message describes a
        // wiphy, not that it is the wanted one. The station message below gives false.
        QVERIFY(addWiphyBands(otherWiphy.msg, 2, merged));
        QVERIFY(!addWiphyBands(notWiphy.msg, 2, merged));

        // Counted before merged is indexed below. Two bands means that the 6 GHz band of wiphy 0
        // stayed out.
        QCOMPARE(merged.size(), std::size_t(2));
        const BandCapabilities b24 = merged[NL80211_BAND_2GHZ];
        // HT comes from the first message and the OFDM rates from the second. HE is false because
        // it was sent for 5 GHz only, so one band does not colour the other.
        QVERIFY(b24.ht && !b24.vht && !b24.he && b24.ofdmRates);
        const BandCapabilities b5 = merged[NL80211_BAND_5GHZ];
        QVERIFY(b5.ht && b5.vht && b5.he);
        QVERIFY(!b5.eht); // only the AP mode has EHT
    }

    // The band of a channel's centre frequency and its number (the roam marks name it).
    void bandsOfFrequencies_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("band"); // -1: none
        QTest::addColumn<int>("channel"); // -1: none
        QTest::addRow("channel 1") << 2412 << int(NL80211_BAND_2GHZ) << 1;
        // Channel 14 lies off the 5 MHz grid: counting from 2407 MHz, channel 1 is (2412 - 2407) /
        // 5, but 2484 would give 15.
        QTest::addRow("channel 14") << 2484 << int(NL80211_BAND_2GHZ) << 14;
        // Channels count in steps of 5 MHz from 5000: (5180 - 5000) / 5 = 36.
        QTest::addRow("channel 36") << 5180 << int(NL80211_BAND_5GHZ) << 36;
        QTest::addRow("channel 177") << 5885 << int(NL80211_BAND_5GHZ) << 177;
        // The channels below 5 GHz count from 4000 instead: (4920 - 4000) / 5 = 184. Counting from
        // 5000 would give a negative number.
        QTest::addRow("4.9 GHz channel 184") << 4920 << int(NL80211_BAND_5GHZ) << 184;
        QTest::addRow("4.9 GHz channel 196, the last") << 4980 << int(NL80211_BAND_5GHZ) << 196;
        // Band and channel are answered separately: the frequency still belongs to the 5 GHz band
        // but has no channel number.
        QTest::addRow("4981 MHz, above the 4.9 GHz channels") << 4981 << int(NL80211_BAND_5GHZ) << -1;
        QTest::addRow("4995 MHz") << 4995 << int(NL80211_BAND_5GHZ) << -1;
        // Here the formula gives 0, and 5004 MHz also rounds down to 0. Neither is a channel, so
        // the numbering starts at 5005 MHz.
        QTest::addRow("5000 MHz, the grid's origin") << 5000 << int(NL80211_BAND_5GHZ) << -1;
        QTest::addRow("5004 MHz") << 5004 << int(NL80211_BAND_5GHZ) << -1;
        QTest::addRow("channel 1 of the 5 GHz grid") << 5005 << int(NL80211_BAND_5GHZ) << 1;
        // The 6 GHz grid starts at 5950 MHz: (5955 - 5950) / 5 = 1 and (7115 - 5950) / 5 = 233.
        QTest::addRow("6 GHz channel 1") << 5955 << int(NL80211_BAND_6GHZ) << 1;
        QTest::addRow("6 GHz channel 233") << 7115 << int(NL80211_BAND_6GHZ) << 233;
        // The 60 GHz channels are 2160 MHz apart, counted from 56160: (60480 - 56160) / 2160 = 2.
        QTest::addRow("60 GHz channel 2") << 60480 << int(NL80211_BAND_60GHZ) << 2;
        QTest::addRow("sub-GHz") << 915 << -1 << -1;
    }

    void bandsOfFrequencies()
    {
        QFETCH(int, frequency);
        QFETCH(int, band);
        QFETCH(int, channel);
        const auto got = bandForFrequency(quint32(frequency));
        // None is turned into -1, so that one comparison covers both the missing and the present
        // value.
        QCOMPARE(got ? int(*got) : -1, band);
        const auto number = channelForFrequency(quint32(frequency));
        QCOMPARE(number ? int(*number) : -1, channel);
    }

    void multiLinkStationByMldAddress()
    {
        const QByteArray mld = QByteArray::fromHex("02aabbccddee");
        Message m(NL80211_CMD_NEW_SCAN_RESULTS);
        nlattr* bss = nla_nest_start(m.msg, NL80211_ATTR_BSS);
        nla_put(m.msg, NL80211_BSS_BSSID, 6, apMac.constData());
        nla_put_u32(m.msg, NL80211_BSS_FREQUENCY, 5955);
        nla_put_u32(m.msg, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
        nla_put(m.msg, NL80211_BSS_MLD_ADDR, 6, mld.constData());
        nla_nest_end(m.msg, bss);
        const auto link = decodeBss(m.msg);
        QVERIFY(link);
        QCOMPARE(link->mldAddress, mld);
        // With multi-link operation the station entry bears the address of the whole device, not
        // that of the single link. Matching by BSSID would miss it, so the MLD address takes its
        // place and the BSSID no longer matches.
        QVERIFY(link->isStationOf(mld));
        QVERIFY(!link->isStationOf(apMac));

        Message single(NL80211_CMD_NEW_SCAN_RESULTS);
        nlattr* plain = nla_nest_start(single.msg, NL80211_ATTR_BSS);
        nla_put(single.msg, NL80211_BSS_BSSID, 6, apMac.constData());
        nla_nest_end(single.msg, plain);
        const auto singleLink = decodeBss(single.msg);
        QVERIFY(singleLink);
        // Without an MLD address the BSSID is the one to match, and an unrelated address is still
        // refused.
        QVERIFY(singleLink->mldAddress.isEmpty());
        QVERIFY(singleLink->isStationOf(apMac));
        QVERIFY(!singleLink->isStationOf(mld));
    }

    void ssidText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::addRow("UTF-8") << QByteArray("Caf\xc3\xa9") << QStringLiteral("Caf\u00e9");
        QTest::addRow("UTF-8 outside the BMP")
            << QByteArray("\xf0\x9f\x93\xb6 lab") << QStringLiteral("\U0001F4F6 lab");
        // The byte e9 at the end is not valid UTF-8, so the whole name is read again as
        // Windows-1252 and gives the same text as the first row.
        QTest::addRow("not UTF-8: Windows-1252") << QByteArray("Caf\xe9") << QStringLiteral("Caf\u00e9");
        QTest::addRow("Windows-1252 euro and quotes")
            << QByteArray("\x80 \x93net\x94") << QStringLiteral("\u20ac \u201cnet\u201d");
        // Windows-1252 assigns nothing to 81; the byte then maps to the code point with the same
        // number, so no byte is lost.
        QTest::addRow("Windows-1252 unassigned byte") << QByteArray("a\x81") << QStringLiteral("a\u0081");
        // The start of a three-byte character without its last byte. The name is not repaired or
        // shortened but read as Windows-1252, where e2 and 82 are two characters.
        QTest::addRow("UTF-8 cut inside a character") << QByteArray("\xe2\x82") << QStringLiteral("\u00e2\u201a");
        // The literal is split because a hex escape takes as many hex digits as follow: written in
        // one piece, the A would become part of the last escape.
        QTest::addRow("byte order mark kept") << QByteArray("\xef\xbb\xbf"
                                                            "A")
                                              << QStringLiteral("\ufeffA");
        // Hidden networks may send their name as NUL bytes of the real length or as a single one;
        // both give an empty text.
        QTest::addRow("hidden: 32 NUL bytes") << QByteArray(32, '\0') << QString();
        QTest::addRow("hidden: one NUL byte") << QByteArray(1, '\0') << QString();
        QTest::addRow("empty") << QByteArray() << QString();
        QTest::addRow("32 bytes") << QByteArray(32, 'x') << QString(32, QLatin1Char('x'));
    }

    void ssidText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(Nl80211Decoding::ssidText(bytes), expected);
    }

    void stationRxRate()
    {
        Message m(NL80211_CMD_NEW_STATION);
        nla_put(m.msg, NL80211_ATTR_MAC, 6, apMac.constData());
        nlattr* sta = nla_nest_start(m.msg, NL80211_ATTR_STA_INFO);
        nlattr* rx = nla_nest_start(m.msg, NL80211_STA_INFO_RX_BITRATE);
        // Only the 32-bit attribute is sent: 24020 units of 100 kbit/s are 2402.0 Mbit/s. With no
        // transmit nest, the transmit rate must stay none.
        nla_put_u32(m.msg, NL80211_RATE_INFO_BITRATE32, 24020);
        nla_put_u8(m.msg, NL80211_RATE_INFO_HE_MCS, 11);
        nla_nest_end(m.msg, rx);
        nla_nest_end(m.msg, sta);
        const auto station = decodeStation(m.msg);
        QVERIFY(station);
        QCOMPARE(station->rxBitrate.kind, RateKind::HE);
        QCOMPARE(station->rxBitrate.bitrateMbps, std::optional<double>(2402.0));
        QVERIFY(!station->txBitrate.bitrateMbps);
    }

    void formatMacNeedsSixBytes()
    {
        QCOMPARE(formatMac(QByteArray::fromHex("0a0b0c0d0e0f")), QStringLiteral("0a:0b:0c:0d:0e:0f"));
        // An address of the wrong length gives an empty string, not a partly formatted one.
        QCOMPARE(formatMac(QByteArray::fromHex("0a0b")), QString());
    }

    // No Wi-Fi here: the live path answers none quickly, also when asked again.
    void liveLookupFailsSoft_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("loopback") << QStringLiteral("lo");
        QTest::addRow("unknown name") << QStringLiteral("wlan-does-not-exist");
        QTest::addRow("empty name") << QString();
        // 300 characters are far beyond what Linux allows for an interface name, so the lookup has
        // to turn the name down without cutting it to fit.
        QTest::addRow("overlong name") << QString(300, QLatin1Char('w'));
    }

    void unboundInterfaceReadsNoneAndZeros()
    {
        const Unbound wifi;
        QCOMPARE(wifi.interfaceName(), QStringLiteral("wlan9"));
        QVERIFY(!wifi.ssid());
        QVERIFY(!wifi.bssid());
        QCOMPARE(wifi.rssiValue(), 0);
        QCOMPARE(wifi.noiseMeasurement(), 0);
        QCOMPARE(wifi.transmitRate(), 0.0);
        QCOMPARE(wifi.security(), qint64(SecurityUnknown)); // not associated: not "Open"
        QCOMPARE(wifi.activePHYMode(), qint64(PHYModeNone));
    }

    void liveLookupFailsSoft()
    {
        QFETCH(QString, name);
        QElapsedTimer timer;
        timer.start();
        // The timer covers all three lookups together, so a lookup that waited a full second each
        // time would already fail the limit of 3000 ms.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!WlanInterface::interfaceWithName(name));
        QVERIFY(timer.elapsed() < 3000);
    }
};

QTEST_GUILESS_MAIN(TestNl80211Decoding)
#include "tst_Nl80211Decoding.moc"
