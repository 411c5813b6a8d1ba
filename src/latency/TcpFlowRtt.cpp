/*
 * Finds a process tree's TCP connections to a peer port and condenses their round trips into one
 * figure. socketInodes() gathers the socket inodes from /proc; flows() then dumps the established
 * sockets of both address families and keeps those that match by port, inode and address. sample()
 * builds on flows(), leaving out connections with little traffic or no round trip. Both report
 * through the shared error text, which flows() clears at its start, so lastError() speaks of the
 * latest call only.
 */
#include "TcpFlowRtt.h"

#include <algorithm>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "NetlinkRequest.h"
#include "SocketAddress.h"

namespace {

// TCP_ESTABLISHED of the kernel's socket states (linux/tcp_states.h is not exported).
constexpr unsigned established = 1;

// An IPv4 address occupies just the first of the words, an IPv6 address all four. The result must
// be spelled as SocketAddress::text() spells it, since flows() compares peers as strings.
QString addressOf(int family, const __be32* words, unsigned scope)
{
    auto address = SocketAddress::fromBytes(family, words, family == AF_INET ? 4 : 16, scope);
    if (!address)
        return {};
    QString text = address->text();
    // An IPv6 socket's IPv4 peer reads as the IPv4 address.
    if (text.startsWith(QLatin1String("::ffff:")) && text.count(QLatin1Char('.')) == 3)
        text = text.mid(7);
    return text;
}

// Collects the pid and, recursively, its children. The set doubles as the visited mark, and no
// process is added once it holds more than 4096.
void addDescendants(qint64 pid, QSet<qint64>& all)
{
    if (all.contains(pid) || all.size() > 4096)
        return;
    all.insert(pid);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // The kernel lists children under the thread that started them, so reading the main thread
    // alone would miss some.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        // A thread may end between the listing and the open; its entry is then passed over.
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            bool ok = false;
            const qint64 childPid = child.trimmed().toLongLong(&ok);
            // The list ends with a space, so the last piece is empty and fails the conversion.
            if (ok)
                addDescendants(childPid, all);
        }
    }
}

}

TcpFlowRtt::TcpFlowRtt(qint64 pid, const QString& peerAddress, quint16 peerPort)
    : pid(pid)
    , peerAddress(peerAddress)
    , peerPort(peerPort)
{
    // Rewrites the address in its canonical form, "2001:DB8:0::1" as "2001:db8::1", because
    // flows() compares text. Text that is not a numeric address is kept unchanged.
    if (const auto address = SocketAddress::fromText(peerAddress))
        this->peerAddress = address->text();
}

QSet<quint32> TcpFlowRtt::socketInodes(qint64 pid)
{
    QSet<qint64> processes;
    addDescendants(pid, processes);
    QSet<quint32> inodes;
    for (const qint64 process : processes) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process));
        // The links of sockets point to no existing file, and entryList() leaves such links out
        // unless QDir::System is given.
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
            // Qt resolves the link against the folder: "socket:[123]" arrives as ".../socket:[123]".
            const qsizetype at = target.lastIndexOf(QLatin1String("socket:["));
            if (at < 0)
                continue;
            bool ok = false;
            // "socket:[" is 8 characters long: "socket:[123]" leaves "123]", and chopping the
            // bracket gives 123.
            const quint32 inode = target.mid(at + 8).chopped(1).toUInt(&ok);
            if (ok)
                inodes.insert(inode);
        }
    }
    return inodes;
}

QList<TcpFlow> TcpFlowRtt::flows() const
{
    error.clear();
    const QSet<quint32> inodes = pid > 0 ? socketInodes(pid) : QSet<quint32>();
    // Without this return, a process that has no sockets would still cost two dumps in which
    // nothing could match.
    if (pid > 0 && inodes.isEmpty()) {
        error = QStringLiteral("process %1 has no sockets").arg(pid);
        return {};
    }
    QList<TcpFlow> found;
    // Both families are asked even for an IPv4 peer, as an IPv6 socket can hold an IPv4
    // connection.
    for (const int family : { AF_INET, AF_INET6 }) {
        inet_diag_req_v2 request {};
        request.sdiag_family = static_cast<quint8>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        // Extension n is requested by bit n - 1, whereas a state is requested by the bit of its
        // own number.
        request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
        request.idiag_states = 1U << established;
        const QString failure = NetlinkRequest::ask(NETLINK_SOCK_DIAG,
            NetlinkRequest::message(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, request),
            [&](const nlmsghdr* header) {
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                    return;
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                // The dump covers every established TCP socket of the family, so the selection by
                // port, process and peer happens here.
                if (ntohs(socket->id.idiag_dport) != peerPort)
                    return;
                if (pid > 0 && !inodes.contains(socket->idiag_inode))
                    return;
                TcpFlow flow;
                flow.inode = socket->idiag_inode;
                flow.peerPort = peerPort;
                flow.localPort = ntohs(socket->id.idiag_sport);
                flow.peerAddress = addressOf(socket->idiag_family, socket->id.idiag_dst, socket->id.idiag_if);
                flow.localAddress = addressOf(socket->idiag_family, socket->id.idiag_src, socket->id.idiag_if);
                if (!peerAddress.isEmpty() && flow.peerAddress != peerAddress)
                    return;
                // What remains of the message after its fixed part; RTA_NEXT reduces it at each
                // step until RTA_OK ends the loop.
                int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
                for (auto* attribute = reinterpret_cast<const rtattr*>(socket + 1); RTA_OK(attribute, length);
                     attribute = RTA_NEXT(attribute, length)) {
                    if (attribute->rta_type != INET_DIAG_INFO)
                        continue;
                    // An older kernel's tcp_info is shorter: the fields it lacks stay zero.
                    tcp_info info {};
                    std::memcpy(&info, RTA_DATA(attribute), std::min<size_t>(RTA_PAYLOAD(attribute), sizeof info));
                    // The kernel gives microseconds: 12500 becomes 12.5 ms.
                    flow.rttMs = info.tcpi_rtt / 1000.0;
                    flow.rttVariationMs = info.tcpi_rttvar / 1000.0;
                    flow.bytesAcked = info.tcpi_bytes_acked;
                    flow.bytesReceived = info.tcpi_bytes_received;
                }
                // A socket that came without tcp_info is listed too, with a round trip of 0, which
                // sample() skips.
                found << flow;
            });
        if (!failure.isEmpty()) {
            error = QStringLiteral("cannot read the TCP sockets: %1").arg(failure);
            // A failure in the second family also discards the flows found in the first, so a
            // partial list is never returned.
            return {};
        }
    }
    if (found.isEmpty() && error.isEmpty())
        error = QStringLiteral("no established TCP connection to port %1").arg(peerPort);
    return found;
}

std::optional<TcpRttFigure> TcpFlowRtt::sample()
{
    const QList<TcpFlow> all = flows();
    quint64 busiest = 0;
    for (const TcpFlow& flow : all)
        busiest = std::max(busiest, flow.bytesAcked + flow.bytesReceived);
    TcpRttFigure figure;
    double sum = 0;
    for (const TcpFlow& flow : all) {
        // With 1,000,000 bytes on the busiest connection, one below 10,000 is left out. Under 100
        // bytes the integer division gives 0, and only the round trip decides.
        if (flow.bytesAcked + flow.bytesReceived < busiest / 100 || flow.rttMs <= 0)
            continue;
        // The first flow sets the minimum; compared with the initial 0, it would stay 0.
        figure.minimumMs = figure.flows == 0 ? flow.rttMs : std::min(figure.minimumMs, flow.rttMs);
        figure.maximumMs = std::max(figure.maximumMs, flow.rttMs);
        sum += flow.rttMs;
        ++figure.flows;
    }
    if (figure.flows == 0) {
        // An error left by flows() says more and is kept.
        if (error.isEmpty())
            error = QStringLiteral("no TCP connection to port %1 has a round trip yet").arg(peerPort);
        return std::nullopt;
    }
    // Each connection weighs the same whatever its bytes: 10 ms and 20 ms give 15 ms.
    figure.meanMs = sum / figure.flows;
    return figure;
}
