#include "HostLookup.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QMetaObject>

struct HostLookup::Shared {
    std::mutex mutex;
    bool cancelled = false; // under the mutex: the worker posts no answer after it is set
    Done done; // used on the main thread only
};

namespace {

// Hands the answer to the main thread, where done is called unless the lookup has ended.
template <typename Shared> void post(const std::shared_ptr<Shared>& shared, HostLookup::Answer answer)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, answer = std::move(answer)] {
            if (shared->cancelled || !shared->done)
                return;
            // Called once: the callback may end the lookup that holds it.
            const HostLookup::Done done = std::move(shared->done);
            shared->done = nullptr;
            done(answer);
        },
        Qt::QueuedConnection);
}

}

HostLookup::HostLookup(const QString& name, Done done)
    : shared(std::make_shared<Shared>())
{
    shared->done = std::move(done);
    try {
        std::thread([shared = shared, name] {
            Answer answer = resolve(name);
            const std::lock_guard<std::mutex> lock(shared->mutex);
            // The application outlives every lookup that is not cancelled: its owner ends it first.
            if (!shared->cancelled && QCoreApplication::instance())
                post(shared, std::move(answer));
        }).detach();
    } catch (const std::system_error& error) {
        // No thread to be had (a process at its limit): the lookup fails with the reason.
        Answer answer;
        answer.error = QString::fromLocal8Bit(error.code().message());
        post(shared, std::move(answer));
    }
}

HostLookup::~HostLookup()
{
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->cancelled = true;
    shared->done = nullptr;
}

HostLookup::Answer HostLookup::resolve(const QString& name)
{
    // As iperf3 asks for its control connection: any family, a stream socket, and no
    // AI_ADDRCONFIG, which would hide the loopback names of a host without other addresses.
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &found);
    Answer answer;
    if (rc != 0) {
        answer.error = rc == EAI_SYSTEM ? QString::fromLocal8Bit(std::generic_category().message(errno))
                                        : QString::fromLocal8Bit(gai_strerror(rc));
        return answer;
    }
    for (const addrinfo* entry = found; entry && answer.address.isEmpty(); entry = entry->ai_next) {
        char host[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            answer.address = QString::fromLatin1(host);
    }
    freeaddrinfo(found);
    if (answer.address.isEmpty())
        answer.error = QStringLiteral("No address associated with hostname");
    return answer;
}
