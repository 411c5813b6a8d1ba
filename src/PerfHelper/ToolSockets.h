#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QtGlobal>

/// The sockets that the server's tool holds, for telling a client connection that has
/// sent nothing yet: iperf3 accepts it at once and waits for its first words, saying
/// nothing. The tool runs iperf3 as its child, so the sockets are those in the file
/// tables of the tool's children, or of the tool itself where it has none
/// (/proc/<pid>/fd); the kernel's socket diagnostics (NETLINK_SOCK_DIAG) tell which of
/// them listen on the port and which are established connections on it. A query for listening sockets only reads the small
/// listening hash, and the query for established ones is made only when the tool holds a
/// socket that does not listen: unlike a read of /proc/net/tcp, which walks the whole
/// connection hash (262,144 slots on a common host) every time, the usual look costs a few
/// directory reads.
///
/// Absent answers mean that this way is unavailable here (no children list in /proc, a
/// file table that cannot be read, no socket diagnostics): the caller falls back to the
/// kernel's whole table.
///
/// An object remembers, for the tool it last looked at, its children (our tool starts
/// iperf3 once) and which of its sockets listen on the port, so that a tool holding its
/// listening socket only costs no query of the kernel's diagnostics at all.
class ToolSockets {
public:
    /// True when a process of the tool holds an established TCP connection whose local
    /// port is `port`.
    std::optional<bool> holdsConnection(qint64 toolPid, quint16 port);
    /// After a `holdsConnection` that answered true: how long that connection has received
    /// nothing, in milliseconds (the kernel's tcp_info; for a connection that has sent
    /// nothing, the time since it was made). Absent after any other answer, or where the
    /// kernel does not tell.
    std::optional<qint64> quietMs() const { return quiet; }

    /// The inodes of the sockets open in the process's file table.
    static std::optional<QSet<quint64>> socketInodes(qint64 pid);
    /// The process's children, from /proc/<pid>/task/<tid>/children of each of its threads.
    static std::optional<QList<qint64>> children(qint64 pid);
    /// The inodes of this network namespace's TCP sockets (IPv4 and IPv6) in the kernel's
    /// state `state` (TCP_ESTABLISHED, TCP_LISTEN, ...) with `port` as their local port;
    /// with `quietMs`, also how long each of them has received nothing.
    static std::optional<QSet<quint64>> tcpSocketInodes(
        quint16 port, int state, QHash<quint64, quint32>* quietMs = nullptr);

private:
    qint64 tool = 0;
    quint16 toolPort = 0;
    QList<qint64> toolChildren;
    QSet<quint64> listening; // sockets of the tool seen listening on the port
    std::optional<qint64> quiet; // of the connection the last look found
};
