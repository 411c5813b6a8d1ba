#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QProcess;

/// Helpers for tests that need real network peers on loopback.
namespace TestSupport {

/// A TCP port on 127.0.0.1 that nothing listens on at the time of the call (the kernel
/// picks it); 0 when none could be had.
quint16 freeTcpPort();

/// True when a socket of this network namespace (or, with a PID, of that process's)
/// listens on the TCP port (IPv4 or IPv6), read from /proc without connecting to it.
bool isListening(quint16 port, qint64 pid = 0);

/// Waits, running the event loop, until something listens on the port.
bool waitUntilListening(quint16 port, int timeoutMs = 5000);

/// Waits, running the event loop, until the port is no longer listened on.
bool waitUntilNotListening(quint16 port, int timeoutMs = 5000);

/// Waits, running the event loop, until a socket of the process's network namespace
/// listens on the port or the process has ended, adding what it wrote to `output`
/// (read with readAll). True when it listens and still runs.
bool waitUntilProcessListens(QProcess& process, quint16 port, QByteArray& output, int timeoutMs = 30000);

/// The addresses /etc/hosts gives the name, in its order: what a lookup of that name
/// answers without asking a name server. Empty when the file does not name it.
QStringList hostsFileAddresses(const QString& name);

/// True while a process with this PID exists and is not a zombie.
bool processAlive(qint64 pid);

/// The PIDs of the process's children, read from /proc.
QList<qint64> childProcessIds(qint64 pid);

/// The process's command line (program first), read from /proc; empty when it is gone.
QStringList processArguments(qint64 pid);

/// A real "iperf3 -s -p <port>" bound to 127.0.0.1 (or another local address), started
/// and ended by its PID.
class Iperf3TestServer {
public:
    Iperf3TestServer() = default;
    ~Iperf3TestServer();
    Iperf3TestServer(const Iperf3TestServer&) = delete;
    Iperf3TestServer& operator=(const Iperf3TestServer&) = delete;

    /// Starts the server on the port (a free one when 0) and waits until it listens;
    /// `extraArguments` follow iperf3's own ("-J" for its JSON report of each test).
    /// On failure returns false and leaves the reason in errorString().
    bool start(quint16 port = 0, const QStringList& extraArguments = {},
        const QString& bindAddress = QStringLiteral("127.0.0.1"));
    /// Terminates the server by its PID and waits for its exit (killing it if needed);
    /// a server that a test has stopped (SIGSTOP) is continued first.
    void stop();

    quint16 port() const { return serverPort; }
    qint64 pid() const;
    QString errorString() const { return error; }
    /// What the server wrote since the last call (standard output and error merged).
    QByteArray output() const;

private:
    QProcess* process = nullptr;
    quint16 serverPort = 0;
    QString error;
};

}
