#include <QtTest>

#include "InterfaceInventory.h"
#include "WiFiSampling.h"

namespace {

// A Wi-Fi interface with fixed values that records the order in which they are read.
class FakeInterface : public WlanInterface {
public:
    // The list belongs to the caller and must outlive this object; with the default null nothing
    // is logged.
    explicit FakeInterface(QString name, QStringList* reads = nullptr)
        : WlanInterface(std::move(name))
        , reads(reads)
    {
    }

    // Public and optional so that a test can turn the fake into an unassociated interface by
    // resetting them after construction.
    std::optional<QString> ssidValue = QStringLiteral("Lab Net");
    std::optional<QString> bssidValue = QStringLiteral("0:1b:2c:d:e:ff");
    // The fraction tells truncation from rounding: the record is expected to hold 866, where
    // rounding would give 867.
    double rate = 866.7;

    std::optional<QString> ssid() const override
    {
        note("ssid");
        return ssidValue;
    }
    std::optional<QByteArray> ssidData() const override
    {
        note("ssidData");
        // Derived from ssidValue, so one reset removes text and bytes together. It reads the field
        // rather than calling ssid(), which would log a second "ssid" and upset the expected
        // order.
        return ssidValue ? std::optional<QByteArray>(ssidValue->toUtf8()) : std::nullopt;
    }
    std::optional<QString> bssid() const override
    {
        note("bssid");
        return bssidValue;
    }
    qint64 rssiValue() const override
    {
        note("rssiValue");
        return -52;
    }
    qint64 noiseMeasurement() const override
    {
        note("noiseMeasurement");
        return -91;
    }
    double transmitRate() const override
    {
        note("transmitRate");
        return rate;
    }
    qint64 security() const override
    {
        note("security");
        return 4;
    }
    qint64 activePHYMode() const override
    {
        note("activePHYMode");
        return 5;
    }

private:
    // Can be const although it appends: the list is reached through a pointer, and only the
    // pointer itself is const here.
    void note(const char* what) const
    {
        if (reads)
            reads->append(QLatin1String(what));
    }
    QStringList* reads;
};

// An interface that answers only the SSID's bytes: its text comes from the base class.
class RawSsidInterface : public WlanInterface {
public:
    explicit RawSsidInterface(std::optional<QByteArray> bytes)
        : WlanInterface(QStringLiteral("wlan0"))
        , bytes(std::move(bytes))
    {
    }
    // ssid() is deliberately left to the base class, so the text in the record shows how
    // WlanInterface decodes these bytes.
    std::optional<QByteArray> ssidData() const override { return bytes; }

private:
    std::optional<QByteArray> bytes;
};

NetworkInterface entry(const char* name, qint64 order)
{
    NetworkInterface info;
    info.BSDName = QLatin1String(name);
    info.IPAdress = QStringLiteral("192.168.1.20");
    info.serviceOrder = order;
    return info;
}

} // namespace

class TestWiFiSampling : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one. The
    // hooks set below capture local variables by reference, so leaving them installed would let a
    // later call reach variables that are gone.
    void cleanup()
    {
        InterfaceInventory::setInventoryForTesting({});
        WlanInterface::setInterfaceFactoryForTesting({});
    }

    void normalizeMAC_data()
    {
        // The column type must match the type streamed into it and the one named in QFETCH
        // exactly, hence the explicit std::optional<QString> around each value.
        QTest::addColumn<std::optional<QString>>("mac");
        QTest::addColumn<QString>("expected");
        QTest::addRow("single digits padded, upper case")
            << std::optional<QString>(QStringLiteral("0:1b:2c:d:e:ff")) << QStringLiteral("00:1B:2C:0D:0E:FF");
        QTest::addRow("already normal") << std::optional<QString>(QStringLiteral("AA:BB:CC:DD:EE:FF"))
                                        << QStringLiteral("AA:BB:CC:DD:EE:FF");
        QTest::addRow("absent") << std::optional<QString>() << QString();
        // Unlike the row before, the optional holds a value here, an empty string; both must give
        // an empty result.
        QTest::addRow("empty") << std::optional<QString>(QString()) << QString();
        // Splitting "::a:b" at the colons gives "", "", "a", "b": the two empty groups in front
        // are dropped and the others padded to two digits. In "a::b" the empty group follows a
        // filled one, so it is kept, and kept unpadded.
        QTest::addRow("empty leading groups vanish")
            << std::optional<QString>(QStringLiteral("::a:b")) << QStringLiteral("0A:0B");
        QTest::addRow("inner empty group stays")
            << std::optional<QString>(QStringLiteral("a::b")) << QStringLiteral("0A::0B");
    }

    void normalizeMAC()
    {
        QFETCH(std::optional<QString>, mac);
        QFETCH(QString, expected);
        QCOMPARE(WiFiSampling::normalizeMAC(mac), expected);
    }

    void normalizeSSID()
    {
        QCOMPARE(WiFiSampling::normalizeSSID(QStringLiteral("Lab Net")), QStringLiteral("Lab Net"));
        QCOMPARE(WiFiSampling::normalizeSSID(std::nullopt), QString());
    }

    void populateReadsEveryValueInOrder()
    {
        QStringList reads;
        FakeInterface wifi(QStringLiteral("wlan0"), &reads);
        ResultRecord result;
        ResultRecord& same = WiFiSampling::populateWiFiInterfaceInfo(result, &wifi);
        // Comparing addresses proves that the caller's own record is returned and not a copy.
        QCOMPARE(&same, &result);
        // Comparing the whole list also catches a value that is read twice or left out.
        QCOMPARE(reads,
            (QStringList { QStringLiteral("security"), QStringLiteral("activePHYMode"), QStringLiteral("ssid"),
                QStringLiteral("ssidData"), QStringLiteral("bssid"), QStringLiteral("transmitRate"),
                QStringLiteral("rssiValue"), QStringLiteral("noiseMeasurement") }));
        QCOMPARE(result.ssidField, std::optional<QString>(QStringLiteral("Lab Net")));
        QCOMPARE(result.bssidField, std::optional<QString>(QStringLiteral("00:1B:2C:0D:0E:FF")));
        QCOMPARE(result.txRateField, std::optional<qint64>(866));
        QCOMPARE(result.rssiField, std::optional<qint64>(-52));
        QCOMPARE(result.noiseField, std::optional<qint64>(-91));
        QCOMPARE(result.securityModeField, std::optional<qint64>(4));
        QCOMPARE(result.phyModeField, std::optional<qint64>(5));
    }

    // The text is decoded from the bytes; the bytes themselves are kept as sent.
    void ssidTextAndBytes_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("kept");
        QTest::addRow("UTF-8") << std::optional<QByteArray>("Caf\xc3\xa9") << QStringLiteral("Caf\u00e9")
                               << QByteArray("Caf\xc3\xa9");
        // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it here. The bytes
        // are therefore not valid UTF-8, and the expected text is their Windows-1252 reading.
        QTest::addRow("Windows-1252") << std::optional<QByteArray>("Caf\xe9") << QStringLiteral("Caf\u00e9")
                                      << QByteArray("Caf\xe9");
        // Built with an explicit length, since a plain string literal would end at its first NUL.
        // The text is empty while all 32 bytes are kept.
        QTest::addRow("hidden network of 32 NUL bytes")
            << std::optional<QByteArray>(QByteArray(32, '\0')) << QString() << QByteArray(32, '\0');
        QTest::addRow("not associated") << std::optional<QByteArray>() << QString() << QByteArray();
    }

    void ssidTextAndBytes()
    {
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(QString, text);
        QFETCH(QByteArray, kept);
        RawSsidInterface wifi(bytes);
        ResultRecord result;
        WiFiSampling::populateWiFiInterfaceInfo(result, &wifi);
        QCOMPARE(result.ssidField, std::optional<QString>(text));
        // For the unassociated row this demands a present but empty byte array, not an absent
        // field.
        QCOMPARE(result.ssidDataField, std::optional<QByteArray>(kept));
    }

    void notAssociatedGivesEmptyNames()
    {
        FakeInterface wifi(QStringLiteral("wlan0"));
        wifi.ssidValue.reset();
        wifi.bssidValue.reset();
        wifi.rate = 0;
        ResultRecord result;
        WiFiSampling::populateWiFiInterfaceInfo(result, &wifi);
        // Present but empty: the field is written even though the interface had no name to give.
        // The rate likewise becomes a present 0.
        QCOMPARE(result.ssidField, std::optional<QString>(QString()));
        QCOMPARE(result.bssidField, std::optional<QString>(QString()));
        QCOMPARE(result.txRateField, std::optional<qint64>(0));
    }

    void sampleDependsOnInterfaceName_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<bool>("hasInterface");
        QTest::addColumn<bool>("sampled");
        QTest::addRow("WiFi") << QStringLiteral("WiFi") << true << true;
        QTest::addRow("Ethernet") << QStringLiteral("Ethernet") << true << false;
        QTest::addRow("no name") << QString() << true << false;
        // The name must match "WiFi" exactly; the hyphenated spelling counts as another kind of
        // interface.
        QTest::addRow("Wi-Fi spelled otherwise") << QStringLiteral("Wi-Fi") << true << false;
        QTest::addRow("WiFi without interface object") << QStringLiteral("WiFi") << false << false;
    }

    void sampleDependsOnInterfaceName()
    {
        QFETCH(QString, interfaceName);
        QFETCH(bool, hasInterface);
        QFETCH(bool, sampled);
        FakeInterface wifi(QStringLiteral("wlan0"));
        ResultRecord result;
        result.interfaceName = interfaceName;
        WiFiSampling::sampleResult(result, hasInterface ? &wifi : nullptr);
        if (sampled) {
            QCOMPARE(result.ssidField, std::optional<QString>(QStringLiteral("Lab Net")));
            QCOMPARE(result.rssiField, std::optional<qint64>(-52));
        } else if (hasInterface) {
            // With an interface object but another name, the text fields are set to empty while
            // the numeric ones stay absent.
            QCOMPARE(result.ssidField, std::optional<QString>(QString()));
            QCOMPARE(result.ssidDataField, std::optional<QByteArray>(QByteArray()));
            QCOMPARE(result.bssidField, std::optional<QString>(QString()));
            QVERIFY(!result.rssiField && !result.noiseField && !result.txRateField && !result.securityModeField
                && !result.phyModeField);
        } else {
            // No interface object: the link fields stay as they were, absent for a new record.
            QVERIFY(!result.ssidField && !result.bssidField && !result.rssiField);
        }
    }

    void chooseInterfaceTakesFirstInventoryEntry()
    {
        QStringList asked;
        // The return type is spelled out because the two branches return different types, nullptr
        // and a unique_ptr to FakeInterface, which a lambda cannot deduce to one.
        WlanInterface::setInterfaceFactoryForTesting([&](const QString& name) -> std::unique_ptr<WlanInterface> {
            asked << name;
            if (name == QLatin1String("eth0"))
                return nullptr;
            return std::make_unique<FakeInterface>(name);
        });
        std::vector<NetworkInterface> inventory { entry("wlan0", 0), entry("eth0", 1) };
        // Captures the vector by reference, so the later changes to inventory are what the next
        // chooseInterface call sees.
        InterfaceInventory::setInventoryForTesting([&] { return inventory; });

        // The same pointer goes through all three calls, so each step starts from the result of
        // the one before; their order matters.
        std::unique_ptr<WlanInterface> current;
        WiFiSampling::chooseInterface(current);
        QVERIFY(current);
        QCOMPARE(current->interfaceName(), QStringLiteral("wlan0"));

        // An empty inventory keeps the previous test's object.
        inventory.clear();
        WiFiSampling::chooseInterface(current);
        QVERIFY(current);
        QCOMPARE(current->interfaceName(), QStringLiteral("wlan0"));

        // A first entry that is not Wi-Fi leaves no interface.
        inventory = { entry("eth0", 0), entry("wlan0", 1) };
        // The factory returns null for eth0, which replaces the wlan0 object held until now. The
        // wlan0 entry in second place is not tried.
        WiFiSampling::chooseInterface(current);
        QVERIFY(!current);
        // Three calls but two names: the first stopped at wlan0, the one with the empty inventory
        // asked for nothing, and the last asked for eth0 alone.
        QCOMPARE(asked, (QStringList { QStringLiteral("wlan0"), QStringLiteral("eth0") }));
    }
};

QTEST_GUILESS_MAIN(TestWiFiSampling)
#include "tst_WiFiSampling.moc"
