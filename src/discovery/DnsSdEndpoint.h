#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "DnsSdEndpointDelegate.h"
#include "ServiceDescriptor.h"

class QSocketNotifier;

/// An error of `Server::start`.
struct EndpointError {
    QString domain;
    int code = 0;
    QString message;
};

/// One advertised measurement server of this machine: a small TCP listening socket
/// whose port is published over DNS-SD (Avahi) under `advertisedServiceName`, and, once published, a
/// browser for other services of the same type. A connected peer withdraws the
/// advertisement until it leaves; whatever it sends is discarded.
///
/// Works on without an avahi-daemon: publication then waits until the daemon runs.
class DnsSdEndpoint : public QObject {
    Q_OBJECT
public:
    static inline const QString ServerErrorDomain = QStringLiteral("ServerErrorDomain");
    /// `start` errors: the socket could not be bound / no socket could be made.
    static constexpr int ErrorBind = 1;
    static constexpr int ErrorNoSocket = 3;

    /// Keys of the error dictionaries handed to the delegate.
    static inline const QString ErrorDomainKey = QStringLiteral("domain");
    static inline const QString ErrorCodeKey = QStringLiteral("code");
    static inline const QString ErrorMessageKey = QStringLiteral("message");
    static inline const QString AvahiErrorDomain = QStringLiteral("Avahi");
    static inline const QString SocketErrorDomain = QStringLiteral("Socket");
    /// Codes of `SocketErrorDomain` for a failed connection: the numbers of
    /// QAbstractSocket::SocketError that earlier builds reported (a peer's end or reset
    /// is no error).
    static constexpr int SocketTimeoutError = 5;
    static constexpr int SocketNetworkError = 7;

    /// The endpoint for service word `protocol` ("LumetraServer" becomes the type
    /// "_LumetraServer._tcp."), to be advertised under `options`, default domain.
    static std::unique_ptr<DnsSdEndpoint> initWithProtocol(const QString& protocol, const QString& options);
    static std::unique_ptr<DnsSdEndpoint> initWithDomainName(
        const QString& domain, const QString& protocol, const QString& name);

    /// Stops (reporting `serverStopped` to a delegate still set) and stops browsing.
    ~DnsSdEndpoint() override;

    /// Opens the listening socket and requests publication. False (with `error`) when
    /// the socket cannot be made or bound.
    bool start(EndpointError* error = nullptr);
    /// Withdraws the advertisement, closes the socket and the connection; browsing
    /// goes on until `stopBrowser`.
    void stop();
    void stopBrowser();

    QString domain() const { return domainName; }
    void setDomain(const QString& value) { domainName = value; }
    QString protocol() const { return serviceType; }
    void setProtocol(const QString& value) { serviceType = value; }
    /// The name published under, once the publication was confirmed; "" before.
    QString name() const { return publishedName; }
    void setName(const QString& value) { publishedName = value; }
    QString advertisedServiceName() const { return advertisedName; }
    void setAdvertisedServiceName(const QString& value) { advertisedName = value; }
    quint16 port() const { return listeningPort; }
    quint8 payloadSize() const { return readSize; }
    DnsSdEndpointDelegate* delegate() const { return serverDelegate; }
    void setDelegate(DnsSdEndpointDelegate* value) { serverDelegate = value; }

    /// The advertisement as confirmed published (this endpoint's own service).
    std::optional<ServiceDescriptor> localService() const { return confirmedService; }
    /// True while the advertisement is registered with the daemon (published or
    /// being published).
    bool isAdvertising() const { return netService != nullptr; }
    bool isBrowsing() const { return browser != nullptr; }
    /// True while a peer is connected.
    bool hasConnection() const { return connectionFd >= 0; }

    /// The service type as Avahi takes it (without the trailing dot).
    QString avahiServiceType() const;

private:
    DnsSdEndpoint(const QString& domain, const QString& protocol, const QString& name);

    bool publish();
    void registerService();
    void withdraw();
    void startBrowsing();
    void dropBrowser(bool reportRemovals);
    void failPublication(int avahiError);

    void acceptConnection();
    void closeStreams();
    void connectionReadable();
    void connectionEnded();
    void connectionFailed(int error);

    void daemonRunning();
    void daemonResetting();
    void daemonLost();

    void queueBrowseEvent(bool added, const ServiceDescriptor& service);
    void flushBrowseEvents();

    static void entryGroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    static void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiBrowserEvent event, const char* name, const char* type, const char* domain, AvahiLookupResultFlags flags,
        void* userdata);
    void entryGroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state);
    void browserEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
        const char* type, const char* domain);

    QString domainName;
    QString serviceType;
    QString publishedName;
    QString advertisedName;
    quint16 listeningPort = 0;
    quint8 readSize = 128;

    // Plain non-blocking TCP sockets watched on the event loop.
    int listeningFd = -1;
    QSocketNotifier* listeningNotifier = nullptr;
    int connectionFd = -1;
    QSocketNotifier* connectionNotifier = nullptr;
    // Counts accepted connections, so that one replaced during a delegate call is told apart.
    quint64 connectionSerial = 0;
    bool inputStreamReady = false;
    bool outputStreamReady = false;
    bool outputStreamHasSpace = false;

    // Publication was asked for and not withdrawn; it is (re)registered whenever the
    // daemon runs.
    bool publicationWanted = false;
    // Counts publications and withdrawals, so that a failure report queued for an
    // earlier one is dropped.
    quint64 publishGeneration = 0;
    AvahiEntryGroup* netService = nullptr;
    std::optional<ServiceDescriptor> confirmedService;

    AvahiServiceBrowser* browser = nullptr;
    ServiceTally tally;
    // The services announced to the delegate and not yet taken back.
    QSet<ServiceDescriptor> reported;

    struct BrowseEvent {
        bool added;
        ServiceDescriptor service;
    };
    // Browse events go out together at the next turn of the event loop, so that a
    // burst of them carries "more coming" on all but its last.
    std::vector<BrowseEvent> pendingBrowseEvents;
    QTimer browseFlushTimer;

    DnsSdEndpointDelegate* serverDelegate = nullptr;
};
