#pragma once

#include <optional>

#include <QVariantMap>

#include "ServiceDescriptor.h"

class DnsSdEndpoint;

/// Receiver of a `Server`'s events. All run on the main thread.
class DnsSdEndpointDelegate {
public:
    virtual ~DnsSdEndpointDelegate() = default;

    /// A peer connected to the endpoint's socket (its advertisement is withdrawn next).
    virtual void serverRemoteConnectionComplete(DnsSdEndpoint* server) = 0;
    /// The endpoint has been stopped.
    virtual void serverStopped(DnsSdEndpoint* server) = 0;
    /// The advertisement could not be published (for instance the name is taken). The
    /// dictionary holds `Server::ErrorDomainKey`, `ErrorCodeKey` (an Avahi error code)
    /// and `ErrorMessageKey`.
    virtual void server(DnsSdEndpoint* server, const QVariantMap& didNotStart) = 0;
    /// The connected peer went away (no information) or its connection failed (the
    /// socket's error under the same keys).
    virtual void server(DnsSdEndpoint* server, const std::optional<QVariantMap>& lostConnection) = 0;
    /// The browser found a service of the type that is not this endpoint's own.
    virtual void serviceAdded(const ServiceDescriptor& service, bool moreComing) = 0;
    /// The browser lost a service.
    virtual void serviceRemoved(const ServiceDescriptor& service, bool moreComing) = 0;
};
