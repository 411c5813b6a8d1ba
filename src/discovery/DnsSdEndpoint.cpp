/*
 * Opens a listening TCP socket, advertises its port through Avahi and browses for services of the
 * same type, reporting to the delegate. Control runs from `start` through `publish` to
 * `registerService`; once the entry group is established, browsing begins, and its events are
 * queued and handed over in batches. A connected peer suspends the advertisement until it leaves.
 * `publicationWanted` records whether an advertisement should exist, `netService` holds the one
 * that does, and `publishGeneration` outdates failure reports that are still queued. Delegate
 * calls may destroy the endpoint, so code that continues after one checks a `QPointer` first.
 */
#include "DnsSdEndpoint.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <avahi-common/error.h>

#include <QSocketNotifier>

#include "AvahiConnection.h"
#include "Log.h"

namespace {

QVariantMap errorDictionary(const QString& domain, int code, const QString& message)
{
    return {
        { DnsSdEndpoint::ErrorDomainKey, domain },
        { DnsSdEndpoint::ErrorCodeKey, code },
        { DnsSdEndpoint::ErrorMessageKey, message },
    };
}

QVariantMap avahiErrorDictionary(int code)
{
    return errorDictionary(DnsSdEndpoint::AvahiErrorDomain, code, QString::fromUtf8(avahi_strerror(code)));
}

// Bytes read from a peer per turn of the event loop, so that one that floods the
// socket cannot hold the loop.
constexpr qsizetype readBudget = 64 * 1024;
// The pause before the listening notifier is enabled again after accepting failed for lack of
// resources.
constexpr int acceptRetryMs = 100;

/// Stops watching and closes the socket; the notifier may be the one whose signal is
/// being handled.
void closeSocket(int* fd, QSocketNotifier** notifier)
{
    // The notifier is silenced before the descriptor closes, because the system may hand the same
    // number to an unrelated file. Both variables are reset, so a second call does nothing.
    if (*notifier) {
        (*notifier)->setEnabled(false);
        QObject::disconnect(*notifier, nullptr, nullptr, nullptr);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

}

// With the protocol "LumetraServer" the service type becomes "_LumetraServer._tcp.". The options
// string is the name to advertise; the published name stays empty until the daemon confirms it.
std::unique_ptr<DnsSdEndpoint> DnsSdEndpoint::initWithProtocol(const QString& protocol, const QString& options)
{
    auto server = initWithDomainName(QString(), QStringLiteral("_%1._tcp.").arg(protocol), QString());
    server->advertisedName = options;
    return server;
}

std::unique_ptr<DnsSdEndpoint> DnsSdEndpoint::initWithDomainName(
    const QString& domain, const QString& protocol, const QString& name)
{
    return std::unique_ptr<DnsSdEndpoint>(new DnsSdEndpoint(domain, protocol, name));
}

DnsSdEndpoint::DnsSdEndpoint(const QString& domain, const QString& protocol, const QString& name)
    : domainName(domain)
    , serviceType(protocol)
    , publishedName(name)
{
    // With an interval of 0 the timer fires on the next turn of the event loop, so browse events
    // that arrive together form one batch.
    browseFlushTimer.setSingleShot(true);
    browseFlushTimer.setInterval(0);
    connect(&browseFlushTimer, &QTimer::timeout, this, &DnsSdEndpoint::flushBrowseEvents);

    AvahiConnection* avahi = AvahiConnection::shared();
    connect(avahi, &AvahiConnection::clientRunning, this, &DnsSdEndpoint::daemonRunning);
    connect(avahi, &AvahiConnection::clientResetting, this, &DnsSdEndpoint::daemonResetting);
    connect(avahi, &AvahiConnection::clientLost, this, &DnsSdEndpoint::daemonLost);
}

// `stop` still calls `serverStopped` on the delegate, so an owner that must not be reached any
// more clears the delegate first, as `DiscoveredServers` does in its own destructor.
DnsSdEndpoint::~DnsSdEndpoint()
{
    stop();
    stopBrowser();
}

// Gives the type without trailing dots: "_LumetraServer._tcp." becomes "_LumetraServer._tcp".
QString DnsSdEndpoint::avahiServiceType() const
{
    QString type = serviceType;
    while (type.endsWith(QLatin1Char('.'))) {
        type.chop(1);
    }
    return type;
}

// Returns false only for socket trouble, with details in `error` if it is not null. A publication
// that fails is reported later through the delegate, and a daemon that is not running counts as
// success here.
bool DnsSdEndpoint::start(EndpointError* error)
{
    auto fail = [&](int code, const QString& message) {
        if (error) {
            *error = EndpointError { ServerErrorDomain, code, message };
        }
        return false;
    };
    if (listeningFd >= 0) {
        return fail(ErrorBind, QStringLiteral("the endpoint is already listening"));
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        return fail(ErrorNoSocket, qt_error_string(errno));
    }
    // Every IPv4 address, an ephemeral port.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // `sin_port` is still 0 here, which lets the kernel choose a port at bind time; `getsockname`
    // then overwrites the struct with the port chosen.
    socklen_t length = sizeof address;
    const int reuse = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0
        || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 50) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is taken before `close`, which may change `errno`.
        const QString message = qt_error_string(errno);
        ::close(socket);
        return fail(ErrorBind, message);
    }
    listeningFd = socket;
    // The struct holds the port in network byte order, while Avahi expects it in host byte order.
    listeningPort = ntohs(address.sin_port);
    listeningNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(listeningNotifier, &QSocketNotifier::activated, this, &DnsSdEndpoint::acceptConnection);
    return publish();
}

// Asks for the advertisement, both at the start and after a peer has left. True means the request
// was noted, not that the daemon has confirmed the name.
bool DnsSdEndpoint::publish()
{
    // "my.host,5201" is advertised as "my_host,5201". `DiscoveredServers` applies the same
    // replacement to its own list so that it recognises the name when browsing returns it.
    advertisedName.replace(QLatin1Char('.'), QLatin1Char('_'));
    publicationWanted = true;
    ++publishGeneration;
    registerService();
    return true;
}

// Reached from `publish` and whenever the daemon starts running. The first check makes repeated
// calls harmless: an existing group is kept, and nothing is registered after a withdrawal.
void DnsSdEndpoint::registerService()
{
    if (!publicationWanted || netService) {
        return;
    }
    AvahiClient* client = AvahiConnection::shared()->client();
    if (!client) {
        // Published as soon as the daemon runs.
        return;
    }
    netService = avahi_entry_group_new(client, &DnsSdEndpoint::entryGroupCallback, this);
    if (!netService) {
        failPublication(avahi_client_errno(client));
        return;
    }
    // The byte arrays are named variables because the pointers passed below must stay valid during
    // the call. An empty domain is passed as null, which leaves the choice to the daemon.
    const QByteArray serviceName = advertisedName.toUtf8();
    const QByteArray type = avahiServiceType().toUtf8();
    const QByteArray domain = domainName.toUtf8();
    // No TXT record, and no renaming: a name taken on this daemon fails right here
    // (AVAHI_ERR_COLLISION), one taken by another host later through the group state.
    int result = avahi_entry_group_add_service(netService, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
        serviceName.constData(), type.constData(), domain.isEmpty() ? nullptr : domain.constData(), nullptr,
        listeningPort, nullptr);
    // Nothing is announced until the group is committed.
    if (result >= 0) {
        result = avahi_entry_group_commit(netService);
    }
    if (result < 0) {
        // A group left in `netService` would make every later `registerService` return early.
        avahi_entry_group_free(netService);
        netService = nullptr;
        failPublication(result);
    }
}

void DnsSdEndpoint::failPublication(int avahiError)
{
    // With the wish cleared, a daemon restart does not repeat the failed attempt; only a new
    // `publish` does.
    publicationWanted = false;
    // If attempt 3 fails and `withdraw` raises the counter to 4 before the timer fires, the report
    // is dropped as outdated.
    const quint64 generation = publishGeneration;
    // Reported from the event loop, never from inside start() or an Avahi callback.
    QTimer::singleShot(0, this, [this, avahiError, generation] {
        if (generation != publishGeneration || !serverDelegate) {
            return;
        }
        serverDelegate->server(this, avahiErrorDictionary(avahiError));
    });
}

// Takes back the advertisement and outdates any queued failure report. The listening socket, the
// peer and the browser are left alone, and calling it without a group is harmless.
void DnsSdEndpoint::withdraw()
{
    publicationWanted = false;
    ++publishGeneration;
    if (netService) {
        avahi_entry_group_free(netService);
        netService = nullptr;
    }
}

void DnsSdEndpoint::entryGroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
{
    static_cast<DnsSdEndpoint*>(userdata)->entryGroupChanged(group, state);
}

void DnsSdEndpoint::entryGroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state)
{
    if (group != netService) {
        // A group still being made (its first state) or already let go.
        return;
    }
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // Browsing starts afresh for every confirmed publication.
        dropBrowser(true);
        // Set before browsing starts, so that `browserEvent` can recognise this endpoint's own
        // service by name.
        confirmedService = ServiceDescriptor { advertisedName, avahiServiceType(),
            domainName.isEmpty() ? QStringLiteral("local") : domainName };
        publishedName = advertisedName;
        startBrowsing();
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
    case AVAHI_ENTRY_GROUP_FAILURE: {
        AvahiClient* client = avahi_entry_group_get_client(group);
        if (state == AVAHI_ENTRY_GROUP_FAILURE && avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
            // The daemon is going away; the connection's signals take care of it.
            return;
        }
        // A collision is a group state and not a client error, so its code is supplied here. The
        // client's error is read now because later calls may replace it before the timer fires.
        const int error = state == AVAHI_ENTRY_GROUP_COLLISION ? int(AVAHI_ERR_COLLISION) : avahi_client_errno(client);
        // Avahi is inside this group's callback: free the group once it has returned.
        QTimer::singleShot(0, this, [this, group, error] {
            // The group may have been freed in the meantime by a withdrawal or a lost daemon; the
            // captured pointer is therefore compared before any use.
            if (netService != group) {
                return;
            }
            avahi_entry_group_free(netService);
            netService = nullptr;
            failPublication(error);
        });
        break;
    }
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

// Overwrites `browser` without freeing it, so the caller drops the old one first. A failure is
// only logged, and the advertisement stays up.
void DnsSdEndpoint::startBrowsing()
{
    AvahiClient* client = AvahiConnection::shared()->client();
    if (!client) {
        return;
    }
    const QByteArray type = avahiServiceType().toUtf8();
    // IPv4 only, as the listening socket.
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.constData(), "local",
        AvahiLookupFlags(0), &DnsSdEndpoint::browserCallback, this);
    if (!browser) {
        Log::error(QStringLiteral("Server: cannot browse for %1: %2")
                       .arg(serviceType, QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
    }
}

// Frees the browser and forgets its sightings. Without `reportRemovals` the delegate is not told,
// so it has to empty its own list, as `DiscoveredServers::stopBonjourServers` does.
void DnsSdEndpoint::dropBrowser(bool reportRemovals)
{
    if (browser) {
        avahi_service_browser_free(browser);
        browser = nullptr;
    }
    tally.clear();
    if (reportRemovals) {
        // The services this browser announced are no longer tracked: take them back,
        // so that a new browser's reports do not list them twice.
        for (const auto& service : std::as_const(reported)) {
            queueBrowseEvent(false, service);
        }
    }
    reported.clear();
}

void DnsSdEndpoint::browserCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
    AvahiBrowserEvent event, const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
    void* userdata)
{
    static_cast<DnsSdEndpoint*>(userdata)->browserEvent(interface, protocol, event, name, type, domain);
}

void DnsSdEndpoint::browserEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
    const char* name, const char* type, const char* domain)
{
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const ServiceDescriptor service { QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain) };
        // Avahi reports a service separately for each interface and protocol. Sightings the tally
        // answers with false go no further, which keeps one service from being announced several
        // times.
        if (!tally.add(service, interface, protocol)) {
            return;
        }
        // This endpoint's own service is tallied but not announced.
        if (confirmedService && service.name == confirmedService->name) {
            return;
        }
        reported.insert(service);
        queueBrowseEvent(true, service);
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const ServiceDescriptor service { QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain) };
        if (!tally.remove(service, interface, protocol)) {
            return;
        }
        // The removal of the own service is passed on although its arrival was not;
        // `DiscoveredServers::serviceRemoved` simply finds nothing to remove.
        if (confirmedService && service.name == confirmedService->name) {
            confirmedService.reset();
        }
        reported.remove(service);
        queueBrowseEvent(false, service);
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        Log::error(QStringLiteral("Server: browsing for %1 failed").arg(serviceType));
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void DnsSdEndpoint::queueBrowseEvent(bool added, const ServiceDescriptor& service)
{
    pendingBrowseEvents.push_back({ added, service });
    if (!browseFlushTimer.isActive()) {
        browseFlushTimer.start();
    }
}

void DnsSdEndpoint::flushBrowseEvents()
{
    std::vector<BrowseEvent> events;
    // Events queued by the delegate during delivery land in the emptied member and form the next
    // batch, so this loop runs over a fixed list.
    events.swap(pendingBrowseEvents);
    QPointer<DnsSdEndpoint> self(this);
    for (size_t i = 0; i < events.size(); ++i) {
        if (!self || !serverDelegate) {
            return;
        }
        // For three events the flag is true, true, false; `DiscoveredServers` redraws its table
        // only after the last.
        const bool moreComing = i + 1 < events.size();
        if (events[i].added) {
            serverDelegate->serviceAdded(events[i].service, moreComing);
        } else {
            serverDelegate->serviceRemoved(events[i].service, moreComing);
        }
    }
}

// The advertisement goes first, so that the port is not offered once it is closed. Browsing
// continues. The delegate is told last, since it may destroy the endpoint, and it is told even if
// nothing was running.
void DnsSdEndpoint::stop()
{
    withdraw();
    closeSocket(&listeningFd, &listeningNotifier);
    closeStreams();
    if (serverDelegate) {
        serverDelegate->serverStopped(this);
    }
}

// Also withdraws the advertisement, whose confirmation would otherwise start browsing again. The
// listening socket stays open.
void DnsSdEndpoint::stopBrowser()
{
    dropBrowser(false);
    withdraw();
    confirmedService.reset();
}

void DnsSdEndpoint::acceptConnection()
{
    QPointer<DnsSdEndpoint> self(this);
    while (listeningFd >= 0) {
        const int accepted = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            // An interrupted call or a peer that gave up while queued says nothing about the next
            // one, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the peer stays queued; try again in a
                // moment rather than at every turn of the event loop.
                Log::warning(QStringLiteral("Server: cannot accept a connection: %1").arg(qt_error_string(errno)));
                listeningNotifier->setEnabled(false);
                QTimer::singleShot(acceptRetryMs, listeningNotifier, [this, notifier = listeningNotifier] {
                    // The timer dies with its notifier, but a closed notifier lives on until its
                    // deferred deletion; the comparison keeps it from being enabled again.
                    if (notifier == listeningNotifier) {
                        notifier->setEnabled(true);
                    }
                });
            }
            return;
        }
        // One peer at a time: a newer connection replaces the current one.
        closeStreams();
        connectionFd = accepted;
        const quint64 serial = ++connectionSerial;
        connectionNotifier = new QSocketNotifier(accepted, QSocketNotifier::Read, this);
        connect(connectionNotifier, &QSocketNotifier::activated, this, &DnsSdEndpoint::connectionReadable);
        // An accepted socket is open both ways at once.
        inputStreamReady = true;
        outputStreamReady = true;
        outputStreamHasSpace = true;
        if (serverDelegate) {
            serverDelegate->serverRemoteConnectionComplete(this);
            if (!self) {
                return;
            }
        }
        // The delegate may have closed this connection or caused another to replace it.
        // Withdrawing would then be wrong, as no peer of this pass is connected; the loop
        // condition also notices a stopped endpoint.
        if (connectionSerial != serial || connectionFd < 0) {
            continue;
        }
        // Withdrawn while a peer is connected; it comes back when the peer leaves.
        // What it has sent already is read at the next turn of the event loop.
        withdraw();
    }
}

void DnsSdEndpoint::connectionReadable()
{
    char buffer[256];
    // Whatever a peer sends is read and dropped, one payload at a time.
    qsizetype budget = readBudget;
    while (connectionFd >= 0 && budget > 0) {
        // `readSize` must not exceed the 256 bytes of `buffer`. When the budget runs out, unread
        // data makes the notifier fire again on the next turn.
        const ssize_t got = ::recv(connectionFd, buffer, readSize, 0);
        if (got > 0) {
            budget -= got;
        } else if (got == 0) {
            connectionEnded();
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR) {
            connectionFailed(errno);
            return;
        }
    }
}

void DnsSdEndpoint::connectionEnded()
{
    QPointer<DnsSdEndpoint> self(this);
    if (serverDelegate) {
        // The empty optional marks an ordinary end, as opposed to an error. The connection is
        // still open during this call.
        serverDelegate->server(this, std::optional<QVariantMap>());
        if (!self) {
            return;
        }
    }
    closeStreams();
    // Restores the advertisement withdrawn on accepting the peer; the listening socket was never
    // closed, so the port is the same.
    publish();
}

// Apart from a reset, an error shuts down the whole endpoint, including its listening socket, and
// nothing is published again until the next `start`.
void DnsSdEndpoint::connectionFailed(int error)
{
    if (error == ECONNRESET) {
        // A peer that reset its connection has ended it, as one that closed it.
        connectionEnded();
        return;
    }
    const int code = error == ETIMEDOUT ? SocketTimeoutError : SocketNetworkError;
    const QVariantMap info = errorDictionary(SocketErrorDomain, code, qt_error_string(error));
    QPointer<DnsSdEndpoint> self(this);
    if (serverDelegate) {
        // The explicit optional selects the lost-connection overload; a plain `QVariantMap` would
        // call the one for a failed start.
        serverDelegate->server(this, std::optional<QVariantMap>(info));
        if (!self) {
            return;
        }
    }
    stop();
}

void DnsSdEndpoint::closeStreams()
{
    if (connectionFd < 0) {
        return;
    }
    closeSocket(&connectionFd, &connectionNotifier);
    inputStreamReady = false;
    outputStreamReady = false;
}

// Has no effect on an endpoint that was never started, was stopped or has a peer connected,
// because `publicationWanted` is false then.
void DnsSdEndpoint::daemonRunning() { registerService(); }

void DnsSdEndpoint::daemonResetting()
{
    // The daemon drops its records while it re-registers: publish again once it runs.
    if (netService) {
        // Freed directly and not through `withdraw`, which would clear `publicationWanted` and so
        // prevent the new registration.
        avahi_entry_group_free(netService);
        netService = nullptr;
    }
}

// Everything made on the client has to be freed before this handler returns. `publicationWanted`
// is kept, so the service is registered again when the daemon is back; the listening socket and a
// connected peer are unaffected.
void DnsSdEndpoint::daemonLost()
{
    if (netService) {
        avahi_entry_group_free(netService);
        netService = nullptr;
    }
    confirmedService.reset();
    // The services found so far are reported as removed, since nothing tracks them without a
    // daemon.
    dropBrowser(true);
}
