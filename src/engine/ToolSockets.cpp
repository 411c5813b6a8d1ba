#include "ToolSockets.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QHash>
#include <QList>

namespace {

/// Calls `entry` with the name of every entry of a directory but "." and ".."; false when
/// it cannot be opened.
template <typename Entry> bool forEachEntry(const std::string& path, Entry&& entry)
{
    DIR* directory = opendir(path.c_str());
    if (!directory)
        return false;
    while (const dirent* item = readdir(directory)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            entry(item->d_name);
    }
    closedir(directory);
    return true;
}

/// A text that is a decimal number and nothing else (no sign, no spaces), as that number;
/// absent for any other text and for a number out of the type's range.
template <typename Number> std::optional<Number> decimalNumber(std::string_view text)
{
    Number value {};
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::optional<std::string> readText(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, std::size_t(got));
    }
    close(fd);
    if (got < 0)
        return std::nullopt;
    return text;
}

/// The milliseconds since a socket last received data, and since it last received anything
/// (an acknowledgement included), from the INET_DIAG_INFO attribute (struct tcp_info)
/// among a diagnostics message's attributes; absent without one.
std::optional<ToolSockets::Silence> silenceOf(const nlmsghdr* header)
{
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    int left = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (auto* attribute = reinterpret_cast<const rtattr*>(found + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type != INET_DIAG_INFO)
            continue;
        constexpr std::size_t needed = offsetof(tcp_info, tcpi_last_ack_recv) + sizeof(tcp_info::tcpi_last_ack_recv);
        if (RTA_PAYLOAD(attribute) < needed)
            return std::nullopt;
        tcp_info info {};
        std::memcpy(&info, RTA_DATA(attribute), std::min(sizeof(info), std::size_t(RTA_PAYLOAD(attribute))));
        // Data whose acknowledgement field is an old one leaves the acknowledgement's time
        // as it was: what arrived last is the later of the two.
        return ToolSockets::Silence { info.tcpi_last_data_recv,
            std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv) };
    }
    return std::nullopt;
}

/// One dump of the socket diagnostics for a family, adding the inodes of the matching
/// sockets (and, when `silence` is given, how long each has received nothing); false when
/// the kernel does not answer it.
bool dumpTcpSockets(
    int family, quint16 port, int state, QSet<quint64>& inodes, QHash<quint64, ToolSockets::Silence>* silence)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    // The kernel answers while the request is sent; the limit only guards a stack that
    // takes the request and never answers.
    const timeval limit { 0, 200000 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << state;
    if (silence)
        message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    // The kernel skips sockets on other local ports; the check below is the same.
    message.request.id.idiag_sport = htons(port);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        close(fd);
        return false;
    }

    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(fd);
            return false;
        }
        int left = int(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                close(fd);
                return true;
            }
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                close(fd);
                return false;
            }
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (found->idiag_state != state || ntohs(found->id.idiag_sport) != port)
                continue;
            inodes.insert(found->idiag_inode);
            if (silence) {
                if (const std::optional<ToolSockets::Silence> times = silenceOf(header))
                    silence->insert(found->idiag_inode, *times);
            }
        }
    }
}

}

std::optional<QHash<quint64, int>> ToolSockets::socketDescriptors(qint64 pid)
{
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd/";
    QHash<quint64, int> descriptors;
    const bool listed = forEachEntry(directory, [&](const char* name) {
        char target[64];
        const ssize_t length = readlink((directory + name).c_str(), target, sizeof(target));
        if (length <= 0)
            return; // closed meanwhile
        // "socket:[12345]"
        const std::string_view link(target, std::size_t(length));
        constexpr std::string_view prefix = "socket:[";
        if (!link.starts_with(prefix) || !link.ends_with(']'))
            return;
        const std::optional<quint64> inode
            = decimalNumber<quint64>(link.substr(prefix.size(), link.size() - prefix.size() - 1));
        const std::optional<int> fd = decimalNumber<int>(name);
        if (inode && fd)
            descriptors.insert(*inode, *fd);
    });
    if (!listed)
        return std::nullopt;
    return descriptors;
}

std::optional<QSet<quint64>> ToolSockets::socketInodes(qint64 pid)
{
    const std::optional<QHash<quint64, int>> descriptors = socketDescriptors(pid);
    if (!descriptors)
        return std::nullopt;
    QSet<quint64> inodes;
    for (auto it = descriptors->cbegin(); it != descriptors->cend(); ++it)
        inodes.insert(it.key());
    return inodes;
}

std::optional<QList<qint64>> ToolSockets::children(qint64 pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    QList<qint64> found;
    bool readable = true;
    const bool listed = forEachEntry(tasks, [&](const char* thread) {
        const std::optional<std::string> text = readText(tasks + thread + "/children");
        if (!text) {
            // A thread that ended meanwhile has taken its entry along; a kernel without
            // the lists has none for any thread.
            readable = readable && access((tasks + thread).c_str(), F_OK) != 0;
            return;
        }
        const char* cursor = text->c_str();
        char* end = nullptr;
        for (long long child = std::strtoll(cursor, &end, 10); end != cursor;
             cursor = end, child = std::strtoll(cursor, &end, 10))
            found.append(child);
    });
    if (!listed || !readable)
        return std::nullopt;
    return found;
}

std::optional<QSet<quint64>> ToolSockets::tcpSocketInodes(quint16 port, int state, QHash<quint64, Silence>* silence)
{
    QSet<quint64> inodes;
    for (const int family : { AF_INET, AF_INET6 }) {
        if (!dumpTcpSockets(family, port, state, inodes, silence))
            return std::nullopt;
    }
    return inodes;
}

bool ToolSockets::probePeerWhileIdle(qint64 pid, int fd, quint64 inode)
{
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
    const int process = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (process < 0)
        return false;
    const int socketFd = int(syscall(SYS_pidfd_getfd, process, fd, 0));
    close(process);
    if (socketFd < 0)
        return false;
    // The descriptor may have been closed and taken by another file since it was listed.
    struct stat status { };
    bool set = fstat(socketFd, &status) == 0 && quint64(status.st_ino) == inode;
    const int on = 1;
    const int idle = probeIdleSeconds;
    const int interval = probeIntervalSeconds;
    const int count = probeCount;
    set = set && setsockopt(socketFd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0
        && setsockopt(socketFd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) == 0
        && setsockopt(socketFd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) == 0
        && setsockopt(socketFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0;
    close(socketFd);
    return set;
#else
    Q_UNUSED(pid);
    Q_UNUSED(fd);
    Q_UNUSED(inode);
    return false;
#endif
}

std::optional<QHash<quint64, ToolSockets::HeldSocket>> ToolSockets::heldSockets(qint64 toolPid, quint16 port)
{
    if (toolPid <= 0)
        return std::nullopt;
    if (toolPid != tool || port != toolPort) {
        tool = toolPid;
        toolPort = port;
        toolChildren.clear();
        listening.clear();
        probing.clear();
        unprobed.clear();
    }
    if (toolChildren.isEmpty()) {
        const std::optional<QList<qint64>> offspring = children(toolPid);
        if (!offspring)
            return std::nullopt;
        toolChildren = *offspring;
    }
    // Our tool holds pipes only, and iperf3 as its child holds the sockets; a tool that is
    // iperf3 itself has no children and holds them itself.
    QHash<quint64, HeldSocket> held;
    for (const qint64 pid : toolChildren.isEmpty() ? QList<qint64> { toolPid } : toolChildren) {
        const std::optional<QHash<quint64, int>> descriptors = socketDescriptors(pid);
        if (descriptors) {
            for (auto it = descriptors->cbegin(); it != descriptors->cend(); ++it)
                held.insert(it.key(), HeldSocket { pid, it.value() });
        } else if (pid == toolPid || access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0) {
            return std::nullopt; // there, but its file table cannot be read
        }
    }
    for (const quint64 inode : std::as_const(listening))
        held.remove(inode);
    return held;
}

std::optional<bool> ToolSockets::holdsConnection(qint64 toolPid, quint16 port)
{
    quiet.reset();
    const std::optional<QHash<quint64, HeldSocket>> sockets = heldSockets(toolPid, port);
    if (!sockets)
        return std::nullopt;
    QSet<quint64> held;
    for (auto it = sockets->cbegin(); it != sockets->cend(); ++it)
        held.insert(it.key());
    if (held.isEmpty())
        return false;
    const std::optional<QSet<quint64>> listeners = tcpSocketInodes(port, TCP_LISTEN);
    if (!listeners)
        return std::nullopt;
    listening = *listeners;
    held.subtract(listening);
    if (held.isEmpty())
        return false;
    QHash<quint64, Silence> silence;
    const std::optional<QSet<quint64>> established = tcpSocketInodes(port, TCP_ESTABLISHED, &silence);
    if (!established)
        return std::nullopt;
    held.intersect(*established);
    if (held.isEmpty())
        return false;
    // The connection that has been silent longest: the one a watch for silence is after.
    for (const quint64 inode : std::as_const(held)) {
        const auto known = silence.constFind(inode);
        if (known == silence.cend()) {
            quiet.reset();
            break;
        }
        quiet = std::max<qint64>(quiet.value_or(0), known->dataMs);
    }
    return true;
}

std::optional<ToolSockets::Hearing> ToolSockets::hearClients(qint64 toolPid, quint16 port)
{
    const std::optional<QHash<quint64, HeldSocket>> held = heldSockets(toolPid, port);
    if (!held)
        return std::nullopt;
    QHash<quint64, Silence> silence;
    const std::optional<QSet<quint64>> established = tcpSocketInodes(port, TCP_ESTABLISHED, &silence);
    if (!established)
        return std::nullopt;
    // A client's connections fall silent together when it vanishes: the one heard from
    // last tells that it is still there.
    Hearing hearing;
    QSet<quint64> connections;
    for (auto it = held->cbegin(); it != held->cend(); ++it) {
        const quint64 inode = it.key();
        if (!established->contains(inode))
            continue;
        connections.insert(inode);
        if (!probing.contains(inode) && !unprobed.contains(inode))
            (probePeerWhileIdle(it->pid, it->fd, inode) ? probing : unprobed).insert(inode);
        hearing.probing = hearing.probing || probing.contains(inode);
        const auto known = silence.constFind(inode);
        if (known != silence.cend())
            hearing.unheardMs = std::min<qint64>(hearing.unheardMs.value_or(known->anythingMs), known->anythingMs);
    }
    // Connections closed since are forgotten: one tool serves test after test.
    probing.intersect(connections);
    unprobed.intersect(connections);
    return hearing;
}
