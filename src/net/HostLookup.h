#pragma once

#include <functional>
#include <memory>

#include <QString>

/// One host name resolved with getaddrinfo on a thread of its own, since a name server
/// may keep it waiting for seconds; the answer comes on the application's main thread,
/// through its event loop. Destroying the lookup drops an answer still to come (the
/// worker then ends by itself, whenever the resolver lets it).
class HostLookup {
public:
    struct Answer {
        /// The first address the resolver gives, as iperf3 would take it if it resolved
        /// the name itself: numeric, a scoped IPv6 address with its "%interface".
        QString address;
        /// The resolver's reason when there is no address ("Name or service not known").
        QString error;
    };
    using Done = std::function<void(const Answer&)>;

    /// Starts resolving; done is called once, on the main thread, unless the lookup is
    /// destroyed before.
    HostLookup(const QString& name, Done done);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    /// The lookup itself, on the calling thread: it may wait on the name server.
    static Answer resolve(const QString& name);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};
