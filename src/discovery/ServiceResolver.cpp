/*
 * Runs one asynchronous Avahi lookup and turns its outcome into a single `resolved` or `failed`
 * signal. `start` creates the Avahi resolver, whose callback copies the result out, frees the
 * resolver and calls `finish`. A lookup that cannot be created and a client that is lost midway
 * end in `finish` too. The `resolver` pointer says that a lookup is running and `done` that a
 * result was given.
 */
#include "ServiceResolver.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <QTimer>

#include "AvahiConnection.h"

ServiceResolver::ServiceResolver(const ServiceDescriptor& service, QObject* parent)
    : QObject(parent)
    , target(service)
{
    // Matters only while a lookup runs. The resolver has to be freed while its client still
    // exists, because freeing an Avahi client also frees the resolvers that belong to it.
    connect(AvahiConnection::shared(), &AvahiConnection::clientLost, this, [this] {
        if (resolver) {
            release();
            finish(false, {}, 0, {}, QStringLiteral("service discovery became unavailable"));
        }
    });
}

ServiceResolver::~ServiceResolver() { release(); }

void ServiceResolver::release()
{
    // Clearing the pointer makes repeated calls harmless: the callback releases first and the
    // destructor calls this again.
    if (resolver) {
        avahi_service_resolver_free(resolver);
        resolver = nullptr;
    }
}

void ServiceResolver::start()
{
    // One object does one lookup: a second call does nothing, either during the lookup or after
    // its result.
    if (resolver || done) {
        return;
    }
    AvahiClient* client = AvahiConnection::shared()->client();
    QString reason;
    if (client) {
        const QByteArray name = target.name.toUtf8();
        const QByteArray type = target.type.toUtf8();
        const QByteArray domain = target.domain.toUtf8();
        // An empty domain is passed as null, which lets Avahi use its default domain. Both
        // protocol arguments ask for IPv4.
        resolver = avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, name.constData(),
            type.constData(), domain.isEmpty() ? nullptr : domain.constData(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
            &ServiceResolver::resolverCallback, this);
        if (resolver) {
            return;
        }
        reason = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
    } else {
        reason = AvahiConnection::shared()->unavailableReason();
    }
    // Reported from the event loop, as a lookup's result would be.
    QTimer::singleShot(0, this, [this, reason] { finish(false, {}, 0, {}, reason); });
}

void ServiceResolver::resolverCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
    const char*, const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
    AvahiStringList*, AvahiLookupResultFlags, void* userdata)
{
    auto* self = static_cast<ServiceResolver*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // Released before `finish`, since a slot may delete this object; nothing here touches
        // `self` after that call.
        self->release();
        self->finish(true, QString::fromUtf8(text), port, QString::fromUtf8(hostName ? hostName : ""), {});
        return;
    }
    // The client is reached through the resolver, so the error text has to be read before the
    // release.
    AvahiClient* client = avahi_service_resolver_get_client(self->resolver);
    const QString reason = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
    self->release();
    self->finish(false, {}, 0, {}, reason);
}

void ServiceResolver::finish(
    bool ok, const QString& address, quint16 port, const QString& hostName, const QString& reason)
{
    if (done) {
        return;
    }
    // Set before the signal goes out, so a slot that calls `start` again cannot begin a second
    // lookup.
    done = true;
    if (ok) {
        emit resolved(target, address, port, hostName);
    } else {
        emit failed(target, reason);
    }
}
