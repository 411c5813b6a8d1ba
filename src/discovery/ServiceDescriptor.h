#pragma once

#include <QHash>
#include <QSet>
#include <QString>

/// A DNS-SD service as the browser reports it: name, type and domain. Two descriptors
/// are the same service when all three are equal.
struct ServiceDescriptor {
    QString name;
    QString type;
    QString domain;

    friend bool operator==(const ServiceDescriptor&, const ServiceDescriptor&) = default;
};

inline size_t qHash(const ServiceDescriptor& service, size_t seed = 0)
{
    return qHashMulti(seed, service.name, service.type, service.domain);
}

/// Avahi reports a service once for every interface and protocol it is seen on. The
/// tally turns those reports into one appearance per service: `add` is true for the
/// first report of a service, `remove` true when its last report is withdrawn.
class ServiceTally {
public:
    bool add(const ServiceDescriptor& service, int interfaceIndex, int protocol)
    {
        auto& seenOn = reports[service];
        const bool first = seenOn.isEmpty();
        seenOn.insert(key(interfaceIndex, protocol));
        return first;
    }

    bool remove(const ServiceDescriptor& service, int interfaceIndex, int protocol)
    {
        auto found = reports.find(service);
        if (found == reports.end() || !found->remove(key(interfaceIndex, protocol))) {
            return false;
        }
        if (!found->isEmpty()) {
            return false;
        }
        reports.erase(found);
        return true;
    }

    bool contains(const ServiceDescriptor& service) const { return reports.contains(service); }
    QList<ServiceDescriptor> services() const { return reports.keys(); }
    void clear() { reports.clear(); }

private:
    static qint64 key(int interfaceIndex, int protocol) { return (qint64(interfaceIndex) << 8) | (protocol & 0xff); }

    QHash<ServiceDescriptor, QSet<qint64>> reports;
};
