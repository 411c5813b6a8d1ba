/*
 * Sends one prepared netlink request on a socket of its own and passes the reply messages to a
 * callback until the answer ends. The call blocks meanwhile, and an empty string returned means
 * success. Messages handed out before a failure are not taken back.
 */
#include "NetlinkRequest.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace NetlinkRequest {

namespace {
    QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
}

QString ask(int protocol, const QByteArray& request, const std::function<void(const nlmsghdr*)>& each)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return QStringLiteral("cannot open a netlink socket: %1").arg(errnoText(errno));
    // The limit applies to each receive, not to the whole answer.
    timeval timeout { 2, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(
            fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        < 0) {
        // The text is built before close(), which may change errno.
        const QString text = QStringLiteral("cannot ask the kernel: %1").arg(errnoText(errno));
        ::close(fd);
        return text;
    }
    // A dump can span many messages and ends with NLMSG_DONE; otherwise the first reply ends the
    // wait.
    const bool dump = reinterpret_cast<const nlmsghdr*>(request.constData())->nlmsg_flags & NLM_F_DUMP;
    alignas(nlmsghdr) char buffer[32768];
    QString error;
    for (bool done = false; !done;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            error = QStringLiteral("no answer from the kernel: %1").arg(errnoText(errno));
            break;
        }
        auto length = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // An error code of 0 is an acknowledgement and ends the answer without an error;
                // real codes arrive negated.
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                if (failure->error != 0)
                    error = errnoText(-failure->error);
                done = true;
                break;
            }
            // The header points into the buffer that the next receive overwrites, so the callback
            // must copy what it keeps.
            each(header);
            if (!dump)
                done = true;
        }
    }
    ::close(fd);
    return error;
}

}
