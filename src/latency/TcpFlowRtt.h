#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>

/// One established TCP connection as the kernel sees it (sock_diag, tcp_info).
struct TcpFlow {
    quint32 inode = 0;
    QString localAddress;
    quint16 localPort = 0;
    QString peerAddress;
    quint16 peerPort = 0;
    /// The kernel's smoothed round trip and its variation.
    double rttMs = 0;
    double rttVariationMs = 0;
    quint64 bytesAcked = 0;
    quint64 bytesReceived = 0;
};

/// The round trip of the data connections at one moment.
struct TcpRttFigure {
    int flows = 0;
    double meanMs = 0;
    double minimumMs = 0;
    double maximumMs = 0;
};

/// The kernel's own round-trip time of a process's TCP connections to a peer: the
/// established sockets of the process (and of its children, so the tool's PID finds its
/// iperf3) whose peer is the given address and port, read over NETLINK_SOCK_DIAG with
/// their tcp_info. Each call asks the kernel afresh, so calling sample() once an interval
/// gives that interval's figure.
class TcpFlowRtt {
public:
    /// pid 0: the sockets of every process of this network namespace. An empty peer
    /// address: any address with that port.
    TcpFlowRtt(qint64 pid, const QString& peerAddress, quint16 peerPort);

    QList<TcpFlow> flows() const;
    /// The RTT over the data connections: those that carried at least a hundredth of
    /// the busiest one's bytes, which leaves out iperf3's control connection. Absent when
    /// there is none (lastError() says why).
    std::optional<TcpRttFigure> sample();
    QString lastError() const { return error; }

    /// The socket inodes of the process and its descendants, from /proc.
    static QSet<quint32> socketInodes(qint64 pid);

private:
    qint64 pid;
    QString peerAddress;
    quint16 peerPort;
    mutable QString error;
};
