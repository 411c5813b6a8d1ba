/*
 * Reads the state of one wireless interface by asking the kernel's nl80211 family over generic
 * netlink. The public getters take the access lock, directly or through one another, and the
 * private helpers below them rely on it being held. liveSocket() supplies the socket, the current
 * scan entry gives the Link, and the Link picks the station entry and, with the cached wiphy
 * bands, the PHY mode. sample() gathers in one pass what the getters fetch singly. Failures
 * surface as an empty optional, 0 or a constant, and the log gets each distinct message once.
 */
#include "WlanInterface.h"

#include <cerrno>
#include <mutex>
#include <set>

#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>

#include "Log.h"
#include "Nl80211Decoding.h"

using namespace Nl80211Decoding;

namespace {

// The kernel answers netlink requests at once; this bounds a reply that never comes.
constexpr int replyTimeoutMs = 500;

// Guards factoryHook, which may be set on one thread while another creates an interface.
std::mutex factoryMutex;
std::function<std::unique_ptr<WlanInterface>(const QString&)> factoryHook;

// Each distinct message is logged once per run, at the given level; samples are taken
// every interval.
void logOnce(void (*log)(const QString&), const QString& message)
{
    // Held while log runs, so a log function must not come back into logOnce(). A message counts
    // as new whenever its text differs, for instance by another failure reason.
    static std::mutex mutex;
    static std::set<QString> logged;
    std::lock_guard lock(mutex);
    if (logged.insert(message).second)
        log(message);
}

} // namespace

// Owns either a libnl socket or a bare descriptor and runs one request at a time on it. It has no
// lock of its own.
struct WlanInterface::Socket {
    nl_sock* sock = nullptr; // the kernel's socket; none for a descriptor handed in
    int fd = -1;
    // Set by findFamily(); no nl80211 request can be addressed before that.
    int family = -1;
    int timeoutMs = replyTimeoutMs;
    quint32 sequence = 0;
    bool broken = false; // a reply went missing: a kernel socket is opened anew

    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        // nl_socket_free() closes the descriptor too, so closing fd as well would hit a number
        // that may already belong to something else.
        if (sock)
            nl_socket_free(sock);
        else if (fd >= 0)
            ::close(fd);
    }

    /// Sends one request and reads its replies until the ack, the end of the dump, an
    /// error or the time-out. Replies of an earlier request (another sequence number) are
    /// passed over. False unless the request completed without error.
    bool request(int familyId, quint8 command, int flags, const std::function<void(nl_msg*)>& fill,
        const std::function<void(nl_msg*)>& onReply, QString* failure = nullptr)
    {
        nl_msg* msg = nlmsg_alloc();
        if (!msg)
            return false;
        // A fresh number for each request is what lets late replies to an abandoned one be
        // recognised and skipped.
        const quint32 seq = ++sequence;
        // The ack gives a request that is no dump a definite end: its reply comes first, then an
        // error message of 0. A dump ends with NLMSG_DONE instead.
        if (!genlmsg_put(msg, 0, seq, familyId, 0, flags | NLM_F_REQUEST | NLM_F_ACK, command, 0)) {
            nlmsg_free(msg);
            return false;
        }
        if (fill)
            fill(msg);
        const nlmsghdr* header = nlmsg_hdr(msg);
        ssize_t sent;
        do
            sent = ::send(fd, header, header->nlmsg_len, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        // Worked out before nlmsg_free(), because header points into msg.
        const bool whole = sent == ssize_t(header->nlmsg_len);
        nlmsg_free(msg);
        if (!whole) {
            if (failure)
                *failure = QString::fromLocal8Bit(strerror(sent < 0 ? errno : EMSGSIZE));
            return false;
        }

        bool done = false;
        int error = 0;
        QByteArray buffer;
        // One deadline covers the whole exchange, not each datagram, so a long dump must also
        // finish within timeoutMs.
        const QDeadlineTimer deadline(timeoutMs);
        while (!done) {
            const qint64 remaining = deadline.remainingTime();
            pollfd pfd { fd, POLLIN, 0 };
            // Once the time is used up poll() is skipped and ready is 0, which is reported below
            // as a missing reply.
            const int ready = remaining > 0 ? poll(&pfd, 1, int(remaining)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || !(pfd.revents & POLLIN)) {
                // The answer may still arrive later, so liveSocket() replaces a kernel socket
                // marked this way rather than reuse it.
                broken = true;
                if (failure)
                    *failure = ready == 0 ? QStringLiteral("no reply within %1 ms").arg(timeoutMs)
                                          : QStringLiteral("the socket closed");
                return false;
            }
            // A dump's datagram can exceed a page (scan results): its size first.
            const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            // Readiness can be gone again by the time of the read; going back to poll() keeps the
            // same deadline.
            if (size < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (size <= 0) {
                broken = true;
                if (failure)
                    *failure
                        = size == 0 ? QStringLiteral("the socket closed") : QString::fromLocal8Bit(strerror(errno));
                return false;
            }
            // MSG_TRUNC made the peek return the datagram's real length, so the second recv()
            // cannot cut it short.
            buffer.resize(size);
            const ssize_t got = ::recv(fd, buffer.data(), size_t(size), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0) {
                broken = true;
                if (failure)
                    *failure = QString::fromLocal8Bit(strerror(got < 0 ? errno : EPIPE));
                return false;
            }
            int left = int(got);
            for (nlmsghdr* reply = reinterpret_cast<nlmsghdr*>(buffer.data()); !done && nlmsg_ok(reply, left);
                 reply = nlmsg_next(reply, &left)) {
                // Also passes over what is left of an earlier request that timed out on a
                // descriptor handed in.
                if (reply->nlmsg_seq != seq || reply->nlmsg_type == NLMSG_NOOP)
                    continue;
                if (reply->nlmsg_type == NLMSG_DONE) {
                    done = true;
                } else if (reply->nlmsg_type == NLMSG_ERROR) {
                    // An ack is an error of 0.
                    error = reply->nlmsg_len >= quint32(nlmsg_size(sizeof(nlmsgerr)))
                        ? static_cast<const nlmsgerr*>(nlmsg_data(reply))->error
                        : -EBADMSG;
                    done = true;
                } else if (reply->nlmsg_type == NLMSG_OVERRUN) {
                    error = -EOVERFLOW;
                    done = true;
                } else if (onReply) {
                    // The callback gets a copy that is freed right after it returns, so it must
                    // take out what it needs and keep no pointer into the message.
                    if (nl_msg* copy = nlmsg_convert(reply)) {
                        onReply(copy);
                        nlmsg_free(copy);
                    }
                }
            }
        }
        // Replies seen before the error have already gone to onReply, so a caller may hold partial
        // results when this returns false.
        if (error != 0) {
            if (failure)
                *failure = QString::fromLocal8Bit(strerror(-error));
            return false;
        }
        return true;
    }

    /// The decoded entries of a dump request for one interface.
    template <typename Decode> auto dump(unsigned ifindex, quint8 command, Decode decode, const QString& what)
    {
        using Entry = typename std::invoke_result_t<Decode, nl_msg*>::value_type;
        // Messages for which decode gives nothing are skipped. After a failed request the entries
        // decoded so far are still returned, so an empty list can mean either no entries or a
        // failure, which only the log tells apart.
        std::vector<Entry> entries;
        QString failure;
        const bool ok = request(
            family, command, NLM_F_DUMP, [ifindex](nl_msg* msg) { nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex); },
            [&](nl_msg* msg) {
                if (auto entry = decode(msg))
                    entries.push_back(std::move(*entry));
            },
            &failure);
        if (!ok)
            logOnce(Log::warning, QStringLiteral("WlanInterface: reading the %1 failed: %2").arg(what, failure));
        return entries;
    }

    /// Looks up the nl80211 family over the socket's descriptor.
    bool findFamily(QString* failure)
    {
        // The kernel assigns the family's number at run time, so it is asked for by name from the
        // controller, whose number is fixed. failure must not be null here.
        int found = -1;
        const bool ok = request(
            GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0,
            [](nl_msg* msg) { nla_put_string(msg, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME); },
            [&found](nl_msg* msg) {
                nlattr* tb[CTRL_ATTR_MAX + 1] = {};
                if (genlmsg_parse(nlmsg_hdr(msg), 0, tb, CTRL_ATTR_MAX, nullptr) == 0 && tb[CTRL_ATTR_FAMILY_ID])
                    found = nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]);
            },
            failure);
        if (!ok || found < 0) {
            // The request itself can succeed without naming a family id; then there is no reason
            // text yet.
            if (failure->isEmpty())
                *failure = QStringLiteral("no nl80211 family");
            return false;
        }
        family = found;
        return true;
    }

    // Returns a socket that is connected and knows its family, or null with failure set. On each
    // early return the unique_ptr frees what was opened.
    static std::unique_ptr<Socket> open(QString* failure)
    {
        auto socket = std::make_unique<Socket>();
        socket->sock = nl_socket_alloc();
        if (!socket->sock) {
            *failure = QStringLiteral("no netlink socket");
            return nullptr;
        }
        if (const int err = genl_connect(socket->sock); err < 0) {
            *failure = QString::fromLocal8Bit(nl_geterror(err));
            return nullptr;
        }
        // Needs the descriptor that genl_connect() creates, as does the next line. From here on
        // request() sends and receives on that descriptor itself, without libnl's receive
        // functions.
        nl_socket_set_nonblocking(socket->sock);
        socket->fd = nl_socket_get_fd(socket->sock);
        if (!socket->findFamily(failure))
            return nullptr;
        return socket;
    }

    // Takes ownership of the descriptor: it is closed with the Socket, also when findFamily()
    // fails. sock stays null, which tells liveSocket() never to replace it.
    static std::unique_ptr<Socket> over(int descriptor, int timeoutMs, QString* failure)
    {
        auto socket = std::make_unique<Socket>();
        socket->fd = descriptor;
        socket->timeoutMs = timeoutMs;
        if (!socket->findFamily(failure))
            return nullptr;
        return socket;
    }
};

// Made only by currentLink(), from a scan entry whose isCurrent() held, so having a Link means a
// current entry was found.
struct WlanInterface::Link {
    BssInfo bss;
};

WlanInterface::WlanInterface(QString name)
    : name(std::move(name))
{
}

// Has to stand after the definition of Socket, because destroying a unique_ptr to it needs the
// complete type.
WlanInterface::~WlanInterface() = default;

// An empty function switches back to kernel interfaces.
void WlanInterface::setInterfaceFactoryForTesting(std::function<std::unique_ptr<WlanInterface>(const QString&)> factory)
{
    std::lock_guard lock(factoryMutex);
    factoryHook = std::move(factory);
}

std::unique_ptr<WlanInterface> WlanInterface::interfaceWithName(const QString& name)
{
    {
        std::function<std::unique_ptr<WlanInterface>(const QString&)> hook;
        {
            std::lock_guard lock(factoryMutex);
            // Copied so that the hook runs without the lock: it may set another hook without a
            // deadlock, and a change on another thread cannot destroy it during the call.
            hook = factoryHook;
        }
        if (hook)
            return hook(name);
    }
    // The index is looked up once and used for the requests from then on; 0 means that no such
    // interface exists.
    const unsigned ifindex = if_nametoindex(name.toLocal8Bit().constData());
    if (ifindex == 0) {
        logOnce(Log::info, QStringLiteral("WlanInterface: no interface named %1").arg(name));
        return nullptr;
    }
    QString failure;
    std::unique_ptr<Socket> socket = Socket::open(&failure);
    if (!socket) {
        // Without the nl80211 family the machine has no Wi-Fi: normal on a wired one.
        logOnce(Log::info, QStringLiteral("WlanInterface: nl80211 is not available: %1").arg(failure));
        return nullptr;
    }
    return bind(name, ifindex, std::move(socket));
}

// The caller supplies the index, which is not checked against the system, and gives up the
// descriptor. The parameter replaces the 500 ms constant of the same name within this function.
std::unique_ptr<WlanInterface> WlanInterface::interfaceOverDescriptorForTesting(
    const QString& name, unsigned ifindex, int descriptor, int replyTimeoutMs)
{
    QString failure;
    std::unique_ptr<Socket> socket = Socket::over(descriptor, replyTimeoutMs, &failure);
    if (!socket) {
        logOnce(Log::info, QStringLiteral("WlanInterface: nl80211 is not available: %1").arg(failure));
        return nullptr;
    }
    return bind(name, ifindex, std::move(socket));
}

std::unique_ptr<WlanInterface> WlanInterface::bind(
    const QString& name, unsigned ifindex, std::unique_ptr<Socket> socket)
{
    QString failure;
    std::optional<InterfaceInfo> info;
    // The result is not tested: what matters is whether a reply was decoded, and info stays empty
    // when the request failed.
    socket->request(
        socket->family, NL80211_CMD_GET_INTERFACE, 0,
        [ifindex](nl_msg* msg) { nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex); },
        [&info](nl_msg* msg) { info = decodeInterface(msg); }, &failure);
    // An interface without a wiphy index is turned away here; the socket is closed as the
    // parameter goes out of scope.
    if (!info || !info->wiphy) {
        logOnce(Log::info, QStringLiteral("WlanInterface: %1 is not a wireless interface").arg(name));
        return nullptr;
    }
    std::unique_ptr<WlanInterface> interface(new WlanInterface(name));
    interface->ifindex = ifindex;
    interface->wiphy = info->wiphy;
    interface->socket = std::move(socket);
    return interface;
}

// Gives a usable socket, opening a new one when the old kernel socket missed a reply or an earlier
// attempt failed. Reopening destroys the old Socket, so the pointer must not be kept across
// another call.
WlanInterface::Socket* WlanInterface::liveSocket() const
{
    if (socket && (!socket->broken || !socket->sock))
        return socket.get(); // a descriptor handed in stays: stale replies are passed over
    if (ifindex == 0)
        return nullptr; // a stand-in without a kernel interface
    QString failure;
    // On failure socket becomes null, and the next call tries again.
    socket = Socket::open(&failure);
    if (!socket)
        logOnce(Log::warning, QStringLiteral("WlanInterface: nl80211 is not available: %1").arg(failure));
    return socket.get();
}

std::optional<WlanInterface::Link> WlanInterface::currentLink() const
{
    Socket* s = liveSocket();
    if (!s)
        return std::nullopt;
    // The entries belong to the vector returned by dump(), so the match is moved out rather than
    // copied. The first current entry wins.
    for (BssInfo& bss : s->dump(ifindex, NL80211_CMD_GET_SCAN, decodeBss, QStringLiteral("scan results"))) {
        if (bss.isCurrent())
            return Link { std::move(bss) };
    }
    return std::nullopt;
}

std::optional<Nl80211Decoding::StationInfo> WlanInterface::currentStation() const
{
    const auto link = currentLink();
    if (!link)
        return std::nullopt;
    // The link is needed to tell which station entry is meant, so this costs two dumps.
    return stationOf(*link);
}

std::optional<Nl80211Decoding::StationInfo> WlanInterface::stationOf(const Link& link) const
{
    Socket* s = liveSocket();
    if (!s)
        return std::nullopt;
    // On a multi-link association the station entry carries the AP MLD's address.
    const auto stations = s->dump(ifindex, NL80211_CMD_GET_STATION, decodeStation, QStringLiteral("station"));
    for (const StationInfo& station : stations) {
        if (link.bss.isStationOf(station.mac))
            return station;
    }
    return std::nullopt;
}

std::optional<WiphyBands> WlanInterface::wiphyBands() const
{
    Socket* s = liveSocket();
    if (!s || !wiphy)
        return std::nullopt;
    // With a split dump the kernel spreads one wiphy over several messages, so each reply adds to
    // the same bands. Unlike dump(), a failure discards what was gathered, because ownBand() would
    // otherwise cache an incomplete set.
    WiphyBands bands;
    QString failure;
    const quint32 index = *wiphy;
    const bool ok = s->request(
        s->family, NL80211_CMD_GET_WIPHY, NLM_F_DUMP,
        [index](nl_msg* msg) {
            nla_put_u32(msg, NL80211_ATTR_WIPHY, index);
            nla_put_flag(msg, NL80211_ATTR_SPLIT_WIPHY_DUMP);
        },
        [&bands, index](nl_msg* msg) { addWiphyBands(msg, index, bands); }, &failure);
    if (!ok) {
        logOnce(Log::warning, QStringLiteral("WlanInterface: reading the wiphy's bands failed: %1").arg(failure));
        return std::nullopt;
    }
    return bands;
}

// Asks the kernel only when no bands are cached or the BSSID differs from the one they were read
// for, so repeated samples on one access point skip the wiphy dump.
std::optional<BandCapabilities> WlanInterface::ownBand(const Link& link) const
{
    const auto band = link.bss.frequency ? bandForFrequency(*link.bss.frequency) : std::nullopt;
    if (!band)
        return std::nullopt;
    // The wiphy's capabilities do not change within an association.
    if (!bands || bandsBssid != link.bss.bssid) {
        bands = wiphyBands();
        // A failed read leaves both members empty, so the next call tries again.
        bandsBssid = bands ? link.bss.bssid : QByteArray();
    }
    if (!bands)
        return std::nullopt;
    const auto found = bands->find(*band);
    if (found == bands->end())
        return std::nullopt; // the band went unreported: the AP's elements alone count
    return found->second;
}

// Combines the access point's elements with this device's own band and the rates in both
// directions. ownBand() may be empty and is passed on as such.
qint64 WlanInterface::phyModeOf(const Link& link, const StationInfo& station) const
{
    return associationPHYMode(apCapabilitiesFromInformationElements(link.bss.informationElements), ownBand(link),
        link.bss.frequency, { station.txBitrate, station.rxBitrate });
}

// A null known means the link was not looked up yet and may be fetched here. A pointer to an empty
// optional means it was looked up and there is none, which saves a second scan dump.
std::optional<QByteArray> WlanInterface::ssidDataOf(const std::optional<Link>* known) const
{
    Socket* s = liveSocket();
    if (!s)
        return std::nullopt;
    std::optional<InterfaceInfo> info;
    QString failure;
    const quint32 index = ifindex;
    s->request(
        s->family, NL80211_CMD_GET_INTERFACE, 0,
        [index](nl_msg* msg) { nla_put_u32(msg, NL80211_ATTR_IFINDEX, index); },
        [&info](nl_msg* msg) { info = decodeInterface(msg); }, &failure);
    // An SSID has at most 32 bytes in 802.11, so anything longer is cut.
    if (info && info->ssid)
        return info->ssid->left(32);
    // Only when the interface names no network are the scan results asked (or used).
    const std::optional<Link> link = known ? *known : currentLink();
    if (link) {
        if (const auto name = ssidFromInformationElements(link->bss.informationElements))
            return name->left(32);
    }
    return std::nullopt;
}

std::optional<QByteArray> WlanInterface::ssidData() const
{
    std::lock_guard lock(access);
    return ssidDataOf(nullptr);
}

std::optional<QString> WlanInterface::ssid() const
{
    // No lock here: ssidData() takes it and has released it again before the text is made.
    if (const auto data = ssidData())
        return ssidText(*data);
    return std::nullopt;
}

std::optional<QString> WlanInterface::bssid() const
{
    std::lock_guard lock(access);
    if (const auto link = currentLink())
        return formatMac(link->bss.bssid);
    return std::nullopt;
}

qint64 WlanInterface::rssiValue() const
{
    std::lock_guard lock(access);
    // 0 stands both for no station and for a station without a signal value; transmitRate() does
    // the same with 0.0.
    if (const auto station = currentStation())
        return station->signal.value_or(0);
    return 0;
}

qint64 WlanInterface::noiseMeasurement() const
{
    std::lock_guard lock(access);
    Socket* s = liveSocket();
    if (!s)
        return 0;
    // The survey can list several channels; the noise is taken from the first one marked as in
    // use.
    for (const SurveyInfo& survey : s->dump(ifindex, NL80211_CMD_GET_SURVEY, decodeSurvey, QStringLiteral("survey"))) {
        if (survey.inUse)
            return survey.noise.value_or(0);
    }
    return 0;
}

double WlanInterface::transmitRate() const
{
    std::lock_guard lock(access);
    if (const auto station = currentStation())
        return station->txBitrate.bitrateMbps.value_or(0.0);
    return 0.0;
}

qint64 WlanInterface::security() const
{
    std::lock_guard lock(access);
    if (const auto link = currentLink())
        return securityFromBss(link->bss.informationElements, link->bss.capability);
    return SecurityUnknown;
}

qint64 WlanInterface::activePHYMode() const
{
    std::lock_guard lock(access);
    // Fetched separately instead of through currentStation(), because phyModeOf() needs the link
    // as well as the station.
    const auto link = currentLink();
    if (!link)
        return PHYModeNone;
    const auto station = stationOf(*link);
    if (!station)
        return PHYModeNone;
    return phyModeOf(*link, *station);
}

std::optional<quint32> WlanInterface::channelFrequency() const
{
    std::lock_guard lock(access);
    if (const auto link = currentLink())
        return link->bss.frequency;
    return std::nullopt;
}

bool WlanInterface::readsInstantly() const { return !boundToKernel(); }

WlanInterface::LinkSample WlanInterface::sample() const
{
    LinkSample values;
    if (!boundToKernel()) {
        // A stand-in: its own answers, in the order of a sample.
        values.security = security();
        values.phyMode = activePHYMode();
        values.ssid = ssid();
        values.ssidData = ssidData();
        values.bssid = bssid();
        values.transmitRate = transmitRate();
        values.rssi = rssiValue();
        values.noise = noiseMeasurement();
        values.frequency = channelFrequency();
        return values;
    }
    // Taken only after the branch above, whose getters do their own locking.
    std::lock_guard lock(access);
    // One pass: the scan results give the link, the station dump its signal and rates.
    const std::optional<Link> link = currentLink();
    // Without a link no station is asked for, and the fields that depend on them keep the initial
    // values of LinkSample.
    const std::optional<StationInfo> station = link ? stationOf(*link) : std::nullopt;
    if (link) {
        values.security = securityFromBss(link->bss.informationElements, link->bss.capability);
        if (station)
            values.phyMode = phyModeOf(*link, *station);
        values.bssid = formatMac(link->bss.bssid);
        values.frequency = link->bss.frequency;
    }
    // Handing over the link, even an empty one, keeps this from dumping the scan results again.
    // With a link and cached bands, a whole pass takes four requests: scan, station, interface and
    // survey.
    values.ssidData = ssidDataOf(&link);
    if (values.ssidData)
        values.ssid = ssidText(*values.ssidData);
    if (station) {
        values.transmitRate = station->txBitrate.bitrateMbps.value_or(0.0);
        values.rssi = station->signal.value_or(0);
    }
    // Asked for anew, because one of the requests above may have marked the socket as broken.
    if (Socket* s = liveSocket()) {
        for (const SurveyInfo& survey :
            s->dump(ifindex, NL80211_CMD_GET_SURVEY, decodeSurvey, QStringLiteral("survey"))) {
            if (survey.inUse) {
                values.noise = survey.noise.value_or(0);
                break;
            }
        }
    }
    return values;
}
