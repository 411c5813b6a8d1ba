/*
 * Receives UDP echo requests on one socket and returns each admitted one to its sender as a reply.
 * listen() opens the socket and hooks it to the event loop, which calls readPending() when
 * datagrams wait. That decodes each datagram, asks admit() whether the rate limits allow an
 * answer, and counts the outcome. close() undoes listen(), but leaves the counters and the rate
 * window as they are.
 */
#include "UdpEchoResponder.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "EchoFormat.h"
#include "ProbeSample.h"
#include "SocketAddress.h"

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Sources remembered per window at most: a flood from many addresses cannot grow the table.
constexpr int maximumSources = 4096;

}

UdpEchoResponder::UdpEchoResponder(QObject* parent)
    : QObject(parent)
{
}

UdpEchoResponder::~UdpEchoResponder() { close(); }

bool UdpEchoResponder::listen(const QString& address, quint16 port)
{
    // An earlier socket goes first, so after a failed call the responder is not listening at all.
    close();
    error.clear();
    std::optional<SocketAddress> local;
    if (address.isEmpty()) {
        // Dual-stack where IPv6 exists; IPv4 alone where it does not.
        local = SocketAddress::fromText(QStringLiteral("::"), port);
        fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // With IPV6_V6ONLY off, IPv4 senders reach this socket too, as mapped IPv6 addresses.
            const int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            if (::bind(fd, local->data(), local->length) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0)
            local = SocketAddress::fromText(QStringLiteral("0.0.0.0"), port);
    } else {
        local = SocketAddress::fromText(address, port);
        if (!local) {
            error = QStringLiteral("\"%1\" is not a numeric IP address").arg(address);
            return false;
        }
    }
    if (fd < 0) {
        fd = ::socket(local->family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, local->data(), local->length) != 0) {
            // errno is read before close(), which could overwrite it.
            error = QStringLiteral("cannot listen for UDP echo on port %1: %2").arg(port).arg(errnoText(errno));
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            return false;
        }
    }
    // Asked back from the kernel, since for port 0 only the kernel knows which one it picked.
    SocketAddress bound;
    bound.length = sizeof bound.storage;
    ::getsockname(fd, bound.data(), &bound.length);
    boundPort = bound.port();
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &UdpEchoResponder::readPending);
    return true;
}

void UdpEchoResponder::close()
{
    // The notifier goes before the descriptor is closed, so it never watches a number that may
    // already belong to another file.
    delete notifier;
    notifier = nullptr;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    boundPort = 0;
}

// Windows are fixed, not sliding: one begun at 5000 ms still counts a request at 5999, and one at
// 6000 opens a new window. Refused requests use up no allowance.
bool UdpEchoResponder::admit(const QByteArray& source, qint64 nowMs)
{
    if (nowMs - windowStartMs >= 1000) {
        windowStartMs = nowMs;
        windowTotal = 0;
        windowPerSource.clear();
    }
    if (windowTotal >= limits.totalPerSecond)
        return false;
    auto it = windowPerSource.find(source);
    if (it == windowPerSource.end()) {
        // A full table turns away new sources only; those already in it continue up to their own
        // limit.
        if (windowPerSource.size() >= maximumSources)
            return false;
        it = windowPerSource.insert(source, 0);
    }
    if (*it >= limits.perSourcePerSecond)
        return false;
    ++*it;
    ++windowTotal;
    return true;
}

void UdpEchoResponder::readPending()
{
    // A bounded batch per wake-up, so a flood cannot hold the event loop.
    for (int i = 0; i < 256; ++i) {
        char buffer[64];
        SocketAddress from;
        from.length = sizeof from.storage;
        // MSG_TRUNC makes the call return the datagram's true length, so one of 500 bytes reports
        // 500 although only 64 are stored.
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC, from.data(), &from.length);
        // Usually the queue is empty; any other receive error ends the batch as well.
        if (got < 0)
            return;
        const auto request = EchoFormat::decode(buffer, static_cast<std::size_t>(got));
        // Answering replies could set two responders bouncing one datagram between them without
        // end.
        if (!request || request->kind != EchoFormat::Kind::Request || from.port() == 0) {
            ++ignored;
            continue;
        }
        // The key leaves out the port, so a sender gains no new allowance by changing it.
        const QByteArray source = from.text().toLatin1();
        if (!admit(source, LatencyClock::nowNs() / 1000000)) {
            ++limited;
            continue;
        }
        EchoFormat::Datagram reply = *request;
        reply.kind = EchoFormat::Kind::Reply;
        const auto bytes = EchoFormat::encode(reply);
        // A reply that cannot be sent at once is dropped uncounted, though admit() has already
        // charged it.
        if (::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, from.data(), from.length) == ssize_t(bytes.size()))
            ++answered;
    }
}
