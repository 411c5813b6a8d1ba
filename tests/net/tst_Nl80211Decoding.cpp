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
    nl_msg* msg = nlmsg_alloc();
    explicit Message(quint8 command) { genlmsg_put(msg, 0, 1, familyId, 0, NLM_F_MULTI, command, 0); }
    ~Message() { nlmsg_free(msg); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

const QByteArray apMac = QByteArray::fromHex("001b2c0d0eff");

QByteArray element(quint8 id, const QByteArray& body)
{
    return QByteArray(1, char(id)) + QByteArray(1, char(body.size())) + body;
}

// RSN element: version 1, CCMP group and pairwise, the given AKM suite types.
QByteArray rsn(std::initializer_list<quint8> akms, int pairwiseCount = 1)
{
    QByteArray body = QByteArray::fromHex("0100") + QByteArray::fromHex("000fac04");
    body += char(pairwiseCount) + QByteArray(1, 0);
    for (int i = 0; i < pairwiseCount; ++i)
        body += QByteArray::fromHex("000fac04");
    body += char(akms.size()) + QByteArray(1, 0);
    for (quint8 akm : akms)
        body += QByteArray::fromHex("000fac") + char(akm);
    body += QByteArray::fromHex("0000"); // RSN capabilities
    return element(48, body);
}

// WPA vendor element (00-50-F2 type 1): TKIP, the given AKM suite types.
QByteArray wpa(std::initializer_list<quint8> akms)
{
    QByteArray body = QByteArray::fromHex("0050f201") + QByteArray::fromHex("0100") + QByteArray::fromHex("0050f202");
    body += QByteArray::fromHex("0100") + QByteArray::fromHex("0050f202");
    body += char(akms.size()) + QByteArray(1, 0);
    for (quint8 akm : akms)
        body += QByteArray::fromHex("0050f2") + char(akm);
    return element(221, body);
}

QByteArray ssidElement(const QByteArray& name) { return element(0, name); }

const QByteArray rates = element(1, QByteArray::fromHex("82848b960c121824"));
const QByteArray wmm = element(221, QByteArray::fromHex("0050f2020101000003a4000027a4000042435e0062322f00"));

// An interface object bound to no kernel interface: the base class's own answers.
class Unbound : public WlanInterface {
public:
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
        nla_put_u8(m.msg, NL80211_STA_INFO_SIGNAL, quint8(qint8(-52)));
        nla_put_u8(m.msg, NL80211_STA_INFO_SIGNAL_AVG, quint8(qint8(-54)));
        nlattr* tx = nla_nest_start(m.msg, NL80211_STA_INFO_TX_BITRATE);
        nla_put_u16(m.msg, NL80211_RATE_INFO_BITRATE, 8667);
        nla_put_u32(m.msg, NL80211_RATE_INFO_BITRATE32, 8667);
        nla_put_u8(m.msg, NL80211_RATE_INFO_VHT_MCS, 9);
        nla_put_u8(m.msg, NL80211_RATE_INFO_VHT_NSS, 2);
        nla_put_flag(m.msg, NL80211_RATE_INFO_80_MHZ_WIDTH);
        nla_put_flag(m.msg, NL80211_RATE_INFO_SHORT_GI);
        nla_nest_end(m.msg, tx);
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
        QCOMPARE(station->txBitrate.bitrateMbps, std::optional<double>(54.0));
        QVERIFY(!station->signal);
    }

    void malformedMessagesDecodeToNothing()
    {
        Message noInfo(NL80211_CMD_NEW_STATION);
        nla_put_u32(noInfo.msg, NL80211_ATTR_IFINDEX, 3);
        QVERIFY(!decodeStation(noInfo.msg));
        QVERIFY(!decodeSurvey(noInfo.msg));
        QVERIFY(!decodeBss(noInfo.msg));

        // A signal attribute too short for its type is ignored, not read past its end.
        Message shortValue(NL80211_CMD_NEW_STATION);
        nlattr* sta = nla_nest_start(shortValue.msg, NL80211_ATTR_STA_INFO);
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
        nla_put_u32(m.msg, NL80211_BSS_SIGNAL_MBM, quint32(-5200));
        nla_put_u32(m.msg, NL80211_BSS_SEEN_MS_AGO, 120);
        nla_put_u32(m.msg, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
        nla_nest_end(m.msg, bss);

        const auto info = decodeBss(m.msg);
        QVERIFY(info);
        QVERIFY(info->isCurrent());
        QCOMPARE(formatMac(info->bssid), QStringLiteral("00:1b:2c:0d:0e:ff"));
        QCOMPARE(info->frequency, std::optional<quint32>(5180));
        QCOMPARE(info->capability, quint16(0x1411));
        QCOMPARE(ssidFromInformationElements(info->informationElements), std::optional<QByteArray>("Lab Net"));
        QCOMPARE(securityFromBss(info->informationElements, info->capability), qint64(SecurityWPA3Transition));

        // A neighbour from the scan list carries no status.
        Message neighbour(NL80211_CMD_NEW_SCAN_RESULTS);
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
        nla_put_u32(m.msg, NL80211_ATTR_WIPHY, 0);
        nla_put_u32(m.msg, NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION);
        nla_put_u64(m.msg, NL80211_ATTR_WDEV, 1);
        nla_put(m.msg, NL80211_ATTR_MAC, 6, QByteArray::fromHex("f48c50010203").constData());
        nla_put(m.msg, NL80211_ATTR_SSID, 7, "Lab Net");
        nla_put_u32(m.msg, NL80211_ATTR_WIPHY_FREQ, 2437);
        const auto info = decodeInterface(m.msg);
        QVERIFY(info);
        QCOMPARE(info->ifindex, std::optional<quint32>(3));
        QCOMPARE(info->wiphy, std::optional<quint32>(0));
        QCOMPARE(info->ssid, std::optional<QByteArray>("Lab Net"));
        QCOMPARE(info->frequency, std::optional<quint32>(2437));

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
        const int privacy = 0x0011;
        QTest::addRow("open") << base << 0x0001 << qint64(SecurityNone);
        QTest::addRow("WEP") << base << privacy << qint64(SecurityWEP);
        QTest::addRow("WPA personal") << base + wpa({ 2 }) << privacy << qint64(SecurityWPAPersonal);
        QTest::addRow("WPA/WPA2 personal")
            << base + rsn({ 2 }) + wpa({ 2 }) << privacy << qint64(SecurityWPAPersonalMixed);
        QTest::addRow("WPA2 personal") << base + rsn({ 2 }) + wmm << privacy << qint64(SecurityWPA2Personal);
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
        // An RSN element cut after the group cipher names no AKM: 802.1X by default.
        QTest::addRow("RSN without AKM list")
            << base + element(48, QByteArray::fromHex("0100000fac04")) << privacy << qint64(SecurityWPA2Enterprise);
        QTest::addRow("element running past the end")
            << base + QByteArray::fromHex("30ff0100") << privacy << qint64(SecurityWEP);
        QTest::addRow("AKM count larger than the element")
            << base + element(48, QByteArray::fromHex("0100000fac040100000fac040900000fac02")) << privacy
            << qint64(SecurityWPA2Personal);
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
        QTest::addRow("HE") << int(RateKind::HE) << 5180 << 1201.0 << qint64(PHYMode11ax);
        QTest::addRow("EHT shows as the newest named mode")
            << int(RateKind::EHT) << 5955 << 2882.0 << qint64(PHYMode11ax);
        QTest::addRow("VHT") << int(RateKind::VHT) << 5180 << 866.7 << qint64(PHYMode11ac);
        QTest::addRow("HT on 2.4 GHz") << int(RateKind::HT) << 2437 << 144.4 << qint64(PHYMode11n);
        QTest::addRow("legacy 5 GHz") << int(RateKind::Legacy) << 5240 << 6.0 << qint64(PHYMode11a);
        QTest::addRow("legacy 2.4 GHz OFDM") << int(RateKind::Legacy) << 2412 << 54.0 << qint64(PHYMode11g);
        QTest::addRow("legacy 2.4 GHz 11 Mbit/s") << int(RateKind::Legacy) << 2412 << 11.0 << qint64(PHYMode11b);
        QTest::addRow("legacy, band unknown") << int(RateKind::Legacy) << 0 << 5.5 << qint64(PHYMode11b);
    }

    void phyMode()
    {
        QFETCH(int, kind);
        QFETCH(int, frequency);
        QFETCH(double, rate);
        QFETCH(qint64, expected);
        const std::optional<quint32> band = frequency ? std::optional<quint32>(frequency) : std::nullopt;
        QCOMPARE(phyModeFor(RateKind(kind), band, rate), expected);
    }

    void formatMacNeedsSixBytes()
    {
        QCOMPARE(formatMac(QByteArray::fromHex("0a0b0c0d0e0f")), QStringLiteral("0a:0b:0c:0d:0e:0f"));
        QCOMPARE(formatMac(QByteArray::fromHex("0a0b")), QString());
    }

    // No Wi-Fi here: the live path answers none quickly, also when asked again.
    void liveLookupFailsSoft_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("loopback") << QStringLiteral("lo");
        QTest::addRow("unknown name") << QStringLiteral("wlan-does-not-exist");
        QTest::addRow("empty name") << QString();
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
        QCOMPARE(wifi.security(), qint64(SecurityNone));
        QCOMPARE(wifi.activePHYMode(), qint64(PHYModeNone));
    }

    void liveLookupFailsSoft()
    {
        QFETCH(QString, name);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!WlanInterface::interfaceWithName(name));
        QVERIFY(timer.elapsed() < 3000);
    }
};

QTEST_GUILESS_MAIN(TestNl80211Decoding)
#include "tst_Nl80211Decoding.moc"
