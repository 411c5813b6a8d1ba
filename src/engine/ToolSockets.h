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
/// them listen on the port and which are established connections on it. A query for
/// listening sockets only reads the small listening hash, and the query for established
/// ones is made only when the tool holds a socket that does not listen: unlike a read of
/// /proc/net/tcp, which walks the whole connection hash (262,144 slots on a common host)
/// every time, the usual look costs a few directory reads.
///
/// The same sockets tell whether the client of a test in progress is still there: the
/// kernel notes when each connection last received anything. A slow test can leave them
/// without data for longer than any useful limit (one UDP datagram at 1 kbit/s, nothing
/// on the control connection until the end), so the connections of a test are made to
/// probe their peer while nothing arrives (TCP keepalive, set through a duplicate of
/// iperf3's descriptor): a client whose host is there answers every few seconds, one
/// that vanished does not.
///
/// Absent answers mean that this way is unavailable here (no children list in /proc, a
/// file table that cannot be read, no socket diagnostics): the caller falls back to the
/// kernel's whole table, or to iperf3's intervals.
///
/// An object remembers, for the tool it last looked at, its children (our tool starts
/// iperf3 once), which of its sockets listen on the port, so that a tool holding its
/// listening socket only costs no query of the kernel's diagnostics at all, and which of
/// its connections probe their peer.
class ToolSockets {
public:
    /// A connection that nothing reaches for this long sends its first probe; unanswered,
    /// another follows every probeIntervalSeconds. Only after probeCount unanswered ones
    /// does the kernel give the connection up: long after the server's own limit.
    static constexpr int probeIdleSeconds = 2;
    static constexpr int probeIntervalSeconds = 1;
    static constexpr int probeCount = 30;

    /// True when a process of the tool holds an established TCP connection whose local
    /// port is `port`.
    std::optional<bool> holdsConnection(qint64 toolPid, quint16 port);
    /// After a `holdsConnection` that answered true: how long that connection has received
    /// nothing, in milliseconds (the kernel's tcp_info; for a connection that has sent
    /// nothing, the time since it was made). Absent after any other answer, or where the
    /// kernel does not tell.
    std::optional<qint64> quietMs() const { return quiet; }

    /// What the tool's connections on the port last heard from their client.
    struct Hearing {
        /// Milliseconds since the connection heard from last received anything: data, or
        /// an acknowledgement (of data sent, or the answer to a probe). Absent when the
        /// tool holds no connection or the kernel does not tell.
        std::optional<qint64> unheardMs;
        /// At least one of the connections probes its peer while nothing else arrives, so
        /// that a client still there is heard within about probeIdleSeconds.
        bool probing = false;
    };
    /// Looks at the tool's established TCP connections whose local port is `port`, and
    /// makes each one it sees for the first time probe its peer.
    std::optional<Hearing> hearClients(qint64 toolPid, quint16 port);

    /// The inodes of the sockets open in the process's file table.
    static std::optional<QSet<quint64>> socketInodes(qint64 pid);
    /// The same with the descriptor that holds each of them.
    static std::optional<QHash<quint64, int>> socketDescriptors(qint64 pid);
    /// The process's children, from /proc/<pid>/task/<tid>/children of each of its threads.
    static std::optional<QList<qint64>> children(qint64 pid);

    /// How long a TCP socket has received no data, and nothing at all, in milliseconds.
    struct Silence {
        quint32 dataMs = 0;
        quint32 anythingMs = 0;
    };
    /// The inodes of this network namespace's TCP sockets (IPv4 and IPv6) in the kernel's
    /// state `state` (TCP_ESTABLISHED, TCP_LISTEN, ...) with `port` as their local port;
    /// with `silence`, also how long each of them has been without data and without
    /// anything.
    static std::optional<QSet<quint64>> tcpSocketInodes(
        quint16 port, int state, QHash<quint64, Silence>* silence = nullptr);
    /// Makes the socket that process `pid` holds as descriptor `fd` probe its peer while
    /// nothing arrives (through a duplicate of the descriptor: pidfd_getfd, which needs
    /// leave to trace the process, as our own tool's child gives). False where the
    /// descriptor cannot be had or no longer holds the socket `inode`.
    static bool probePeerWhileIdle(qint64 pid, int fd, quint64 inode);

private:
    struct HeldSocket {
        qint64 pid = 0;
        int fd = -1;
    };
    /// The sockets that the tool's processes hold, but those seen listening on the port.
    std::optional<QHash<quint64, HeldSocket>> heldSockets(qint64 toolPid, quint16 port);

    qint64 tool = 0;
    quint16 toolPort = 0;
    QList<qint64> toolChildren;
    QSet<quint64> listening; // sockets of the tool seen listening on the port
    QSet<quint64> probing; // connections of the tool that probe their peer
    QSet<quint64> unprobed; // connections of the tool that could not be made to
    std::optional<qint64> quiet; // of the connection the last look found
};
