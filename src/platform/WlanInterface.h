#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "Nl80211Decoding.h"

/// A Wi-Fi interface known to nl80211. Every value is read live from the kernel at
/// each call; an interface that is not associated reports no network name and zeros.
/// Requests time out instead of blocking, and a failed one reads as "no value".
class WlanInterface {
public:
    /// None when the name is not a wireless interface known to nl80211 (or there is no nl80211).
    static std::unique_ptr<WlanInterface> interfaceWithName(const QString& name);

    /// Replaces interfaceWithName's source (tests hand out stand-ins); an empty function
    /// restores nl80211.
    static void setInterfaceFactoryForTesting(std::function<std::unique_ptr<WlanInterface>(const QString&)> factory);

    virtual ~WlanInterface();

    QString interfaceName() const { return name; }

    /// The network name's text (Nl80211Decoding::ssidText of ssidData).
    virtual std::optional<QString> ssid() const;
    /// The network name's bytes as the network sends them (at most 32, any values).
    virtual std::optional<QByteArray> ssidData() const;
    /// The access point's address, "aa:bb:cc:dd:ee:ff"; none when not associated.
    virtual std::optional<QString> bssid() const;
    /// Station signal, dBm.
    virtual qint64 rssiValue() const;
    /// Noise of the channel in use, dBm; 0 when the driver reports none.
    virtual qint64 noiseMeasurement() const;
    /// Station tx bitrate, Mbit/s.
    virtual double transmitRate() const;
    /// CoreWLAN's security code; Unknown when not associated.
    virtual qint64 security() const;
    /// CoreWLAN's PHY mode code of the association: the highest mode that both the access
    /// point (its capability elements) and this interface's wiphy support on the band in
    /// use, raised by the station's rates when a rate proves more; none when not associated.
    virtual qint64 activePHYMode() const;

    struct Socket;

protected:
    /// For stand-ins: an object bound to no kernel interface, whose values are none and zeros.
    explicit WlanInterface(QString name);

private:
    struct Link;
    Socket* liveSocket() const;
    std::optional<Link> currentLink() const;
    std::optional<Nl80211Decoding::StationInfo> currentStation() const;
    std::optional<Nl80211Decoding::StationInfo> stationOf(const Link& link) const;
    std::optional<Nl80211Decoding::WiphyBands> wiphyBands() const;

    QString name;
    unsigned ifindex = 0;
    std::optional<quint32> wiphy;
    mutable std::unique_ptr<Socket> socket;
};
