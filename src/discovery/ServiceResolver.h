#pragma once

#include <avahi-client/lookup.h>

#include <QObject>
#include <QString>

#include "ServiceDescriptor.h"

/// Looks up the IPv4 address and port of one browsed service. Emits `resolved` or
/// `failed` once; the resolver is then done and may be deleted (also from the slot).
class ServiceResolver : public QObject {
    Q_OBJECT
public:
    explicit ServiceResolver(const ServiceDescriptor& service, QObject* parent = nullptr);
    ~ServiceResolver() override;

    const ServiceDescriptor& service() const { return target; }
    void start();

signals:
    void resolved(const ServiceDescriptor& service, const QString& address, quint16 port, const QString& hostName);
    void failed(const ServiceDescriptor& service, const QString& reason);

private:
    static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiResolverEvent event, const char* name, const char* type, const char* domain, const char* hostName,
        const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata);
    void release();
    void finish(bool ok, const QString& address, quint16 port, const QString& hostName, const QString& reason);

    ServiceDescriptor target;
    AvahiServiceResolver* resolver = nullptr;
    bool done = false;
};
