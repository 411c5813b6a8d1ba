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

#include <QDeadlineTimer>

#include "Log.h"
#include "Nl80211Decoding.h"

using namespace Nl80211Decoding;

namespace {

// The kernel answers netlink requests at once; this bounds a reply that never comes.
constexpr int replyTimeoutMs = 500;

std::mutex factoryMutex;
std::function<std::unique_ptr<WlanInterface>(const QString&)> factoryHook;

// Each distinct message is logged once per run, at the given level; samples are taken
// every interval.
void logOnce(void (*log)(const QString&), const QString& message)
{
    static std::mutex mutex;
    static std::set<QString> logged;
    std::lock_guard lock(mutex);
    if (logged.insert(message).second)
        log(message);
}

struct RequestState {
    const std::function<void(nl_msg*)>* onReply = nullptr;
    bool done = false;
    int error = 0;
};

int onValid(nl_msg* msg, void* arg)
{
    auto* state = static_cast<RequestState*>(arg);
    if (*state->onReply)
        (*state->onReply)(msg);
    return NL_OK;
}

int onFinish(nl_msg*, void* arg)
{
    static_cast<RequestState*>(arg)->done = true;
    return NL_SKIP;
}

int onAck(nl_msg*, void* arg)
{
    static_cast<RequestState*>(arg)->done = true;
    return NL_STOP;
}

int onError(sockaddr_nl*, nlmsgerr* err, void* arg)
{
    auto* state = static_cast<RequestState*>(arg);
    state->error = err->error;
    state->done = true;
    return NL_STOP;
}

} // namespace

struct WlanInterface::Socket {
    nl_sock* sock = nullptr;
    int family = -1;
    bool broken = false; // a reply went missing: later replies could be out of step

    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (sock)
            nl_socket_free(sock);
    }

    /// Sends one request and reads its replies until the ack, the end of the dump, an
    /// error or the time-out. False unless the request completed without error.
    bool request(int familyId, quint8 command, int flags, const std::function<void(nl_msg*)>& fill,
        const std::function<void(nl_msg*)>& onReply, QString* failure = nullptr)
    {
        nl_msg* msg = nlmsg_alloc();
        if (!msg)
            return false;
        if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, familyId, 0, flags, command, 0)) {
            nlmsg_free(msg);
            return false;
        }
        if (fill)
            fill(msg);
        const int sent = nl_send_auto(sock, msg);
        nlmsg_free(msg);
        if (sent < 0) {
            if (failure)
                *failure = QString::fromLocal8Bit(nl_geterror(sent));
            return false;
        }

        RequestState state;
        state.onReply = &onReply;
        nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
        if (!cb)
            return false;
        nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, onValid, &state);
        nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &state);
        nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, onAck, &state);
        nl_cb_err(cb, NL_CB_CUSTOM, onError, &state);

        bool ok = true;
        const QDeadlineTimer deadline(replyTimeoutMs);
        while (!state.done) {
            const qint64 remaining = deadline.remainingTime();
            pollfd fd { nl_socket_get_fd(sock), POLLIN, 0 };
            const int ready = remaining > 0 ? poll(&fd, 1, int(remaining)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                broken = true;
                if (failure)
                    *failure = QStringLiteral("no reply within %1 ms").arg(replyTimeoutMs);
                ok = false;
                break;
            }
            const int err = nl_recvmsgs(sock, cb);
            if (err < 0 && err != -NLE_AGAIN && !state.done) {
                broken = true;
                if (failure)
                    *failure = QString::fromLocal8Bit(nl_geterror(err));
                ok = false;
                break;
            }
        }
        nl_cb_put(cb);
        if (ok && state.error != 0) {
            if (failure)
                *failure = QString::fromLocal8Bit(strerror(-state.error));
            ok = false;
        }
        return ok;
    }

    /// The decoded entries of a dump request for one interface.
    template <typename Decode> auto dump(unsigned ifindex, quint8 command, Decode decode, const QString& what)
    {
        using Entry = typename std::invoke_result_t<Decode, nl_msg*>::value_type;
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
        nl_socket_set_nonblocking(socket->sock);
        nl_socket_enable_msg_peek(socket->sock); // scan results can exceed a page

        int family = -1;
        const bool found = socket->request(
            GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0,
            [](nl_msg* msg) { nla_put_string(msg, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME); },
            [&family](nl_msg* msg) {
                nlattr* tb[CTRL_ATTR_MAX + 1] = {};
                if (genlmsg_parse(nlmsg_hdr(msg), 0, tb, CTRL_ATTR_MAX, nullptr) == 0 && tb[CTRL_ATTR_FAMILY_ID])
                    family = nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]);
            },
            failure);
        if (!found || family < 0) {
            if (failure->isEmpty())
                *failure = QStringLiteral("no nl80211 family");
            return nullptr;
        }
        socket->family = family;
        return socket;
    }
};

struct WlanInterface::Link {
    BssInfo bss;
};

WlanInterface::WlanInterface(QString name)
    : name(std::move(name))
{
}

WlanInterface::~WlanInterface() = default;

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
            hook = factoryHook;
        }
        if (hook)
            return hook(name);
    }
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
    std::optional<InterfaceInfo> info;
    socket->request(
        socket->family, NL80211_CMD_GET_INTERFACE, 0,
        [ifindex](nl_msg* msg) { nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex); },
        [&info](nl_msg* msg) { info = decodeInterface(msg); }, &failure);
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

WlanInterface::Socket* WlanInterface::liveSocket() const
{
    if (socket && !socket->broken)
        return socket.get();
    if (ifindex == 0)
        return nullptr; // a stand-in without a kernel interface
    QString failure;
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

std::optional<QByteArray> WlanInterface::ssidData() const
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
    if (info && info->ssid)
        return info->ssid->left(32);
    if (const auto link = currentLink()) {
        if (const auto name = ssidFromInformationElements(link->bss.informationElements))
            return name->left(32);
    }
    return std::nullopt;
}

std::optional<QString> WlanInterface::ssid() const
{
    if (const auto data = ssidData())
        return ssidText(*data);
    return std::nullopt;
}

std::optional<QString> WlanInterface::bssid() const
{
    if (const auto link = currentLink())
        return formatMac(link->bss.bssid);
    return std::nullopt;
}

qint64 WlanInterface::rssiValue() const
{
    if (const auto station = currentStation())
        return station->signal.value_or(0);
    return 0;
}

qint64 WlanInterface::noiseMeasurement() const
{
    Socket* s = liveSocket();
    if (!s)
        return 0;
    for (const SurveyInfo& survey : s->dump(ifindex, NL80211_CMD_GET_SURVEY, decodeSurvey, QStringLiteral("survey"))) {
        if (survey.inUse)
            return survey.noise.value_or(0);
    }
    return 0;
}

double WlanInterface::transmitRate() const
{
    if (const auto station = currentStation())
        return station->txBitrate.bitrateMbps.value_or(0.0);
    return 0.0;
}

qint64 WlanInterface::security() const
{
    if (const auto link = currentLink())
        return securityFromBss(link->bss.informationElements, link->bss.capability);
    return SecurityUnknown;
}

qint64 WlanInterface::activePHYMode() const
{
    const auto link = currentLink();
    if (!link)
        return PHYModeNone;
    const auto station = stationOf(*link);
    if (!station)
        return PHYModeNone;
    std::optional<BandCapabilities> own;
    const auto band = link->bss.frequency ? bandForFrequency(*link->bss.frequency) : std::nullopt;
    if (const auto bands = wiphyBands(); bands && band) {
        const auto found = bands->find(*band);
        if (found != bands->end()) // else the band went unreported: the AP's elements alone count
            own = found->second;
    }
    return associationPHYMode(apCapabilitiesFromInformationElements(link->bss.informationElements), own,
        link->bss.frequency, { station->txBitrate, station->rxBitrate });
}
