#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QString>

#include "Nl80211Decoding.h"

/// A Wi-Fi interface known to nl80211. Every value is read live from the kernel at
/// each call; an interface that is not associated reports no network name and zeros.
/// Requests time out instead of blocking, and a failed one reads as "no value". One
/// netlink socket serves every call; calls from different threads take turns on it.
class WlanInterface {
public:
    /// The link values of one moment, in the order a sample reads them.
    struct LinkSample {
        qint64 security = Nl80211Decoding::SecurityUnknown;
        qint64 phyMode = Nl80211Decoding::PHYModeNone;
        std::optional<QString> ssid;
        std::optional<QByteArray> ssidData;
        std::optional<QString> bssid;
        double transmitRate = 0.0;
        qint64 rssi = 0;
        qint64 noise = 0;
        std::optional<quint32> frequency; // MHz, of the access point's channel
    };

    /// None when the name is not a wireless interface known to nl80211 (or there is no nl80211).
    static std::unique_ptr<WlanInterface> interfaceWithName(const QString& name);

    /// The interface of the given index over a netlink conversation carried by descriptor
    /// (a datagram or sequenced-packet socket whose peer answers as the kernel would; the
    /// object takes it over), each request allowed replyTimeoutMs. None when the peer does
    /// not name the interface a wireless one. Such a socket is never replaced by a kernel one.
    static std::unique_ptr<WlanInterface> interfaceOverDescriptorForTesting(
        const QString& name, unsigned ifindex, int descriptor, int replyTimeoutMs);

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
    /// Centre frequency of the associated access point's channel, MHz; none when not associated.
    virtual std::optional<quint32> channelFrequency() const;

    /// Every link value at once. Bound to the kernel, it takes one reply each of the
    /// interface, the scan results, the stations and the survey, and the wiphy's bands
    /// once per association (again when the BSSID changes). A stand-in's sample reads
    /// its accessors in the order of LinkSample.
    virtual LinkSample sample() const;

    /// True when the values are at hand without waiting on the kernel: a stand-in bound to
    /// no kernel interface. A kernel-bound interface is sampled off the main thread.
    virtual bool readsInstantly() const;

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
    std::optional<Nl80211Decoding::BandCapabilities> ownBand(const Link& link) const;
    qint64 phyModeOf(const Link& link, const Nl80211Decoding::StationInfo& station) const;
    /// The network name's bytes; the scan results' link when known, else read if needed.
    std::optional<QByteArray> ssidDataOf(const std::optional<Link>* known) const;
    bool boundToKernel() const { return ifindex != 0; }
    static std::unique_ptr<WlanInterface> bind(const QString& name, unsigned ifindex, std::unique_ptr<Socket> socket);

    QString name;
    unsigned ifindex = 0;
    std::optional<quint32> wiphy;
    mutable std::unique_ptr<Socket> socket;
    mutable std::mutex access; // one request at a time on the socket
    // The wiphy's bands of the current association, read again when the BSSID changes.
    mutable QByteArray bandsBssid;
    mutable std::optional<Nl80211Decoding::WiphyBands> bands;
};
