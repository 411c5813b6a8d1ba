#pragma once

// Network namespaces for the server tab's tests: the test process moves into a network
// namespace of its own (so that the default port and a cut link belong to it alone),
// and a client host joined to it by a veth pair runs clients that can vanish.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace ServerTestNetwork {

/// Moves this process into a network namespace of its own with its loopback up. False
/// where that is not allowed.
inline bool enterOwnNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return up;
}

/// A second host in a named network namespace, joined to this process's namespace by a
/// veth pair: this side 10.79.0.1, the client host 10.79.0.2. Deleted with the object.
class ClientHost {
public:
    static inline const QString serverAddress = QStringLiteral("10.79.0.1");

    ClientHost() = default;
    ClientHost(const ClientHost&) = delete;
    ClientHost& operator=(const ClientHost&) = delete;
    ~ClientHost()
    {
        if (!created)
            return;
        // The namespace goes away in the background; the pair is deleted at once, so
        // that the next host can make its own.
        ip({ QStringLiteral("link"), QStringLiteral("delete"), QStringLiteral("lmserver0") });
        ip({ QStringLiteral("netns"), QStringLiteral("delete"), name });
    }

    /// Makes the host; false (with the failing command in errorString) where it cannot.
    bool create()
    {
        name = QStringLiteral("lumetra-client-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(QRandomGenerator::global()->bounded(1000000));
        if (!ip({ QStringLiteral("netns"), QStringLiteral("add"), name }))
            return false;
        created = true;
        return ip({ QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("lmserver0"), QStringLiteral("type"),
                   QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("lmclient0"),
                   QStringLiteral("netns"), name })
            && ip({ QStringLiteral("addr"), QStringLiteral("add"), serverAddress + QStringLiteral("/24"),
                QStringLiteral("dev"), QStringLiteral("lmserver0") })
            && ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lmserver0"), QStringLiteral("up") })
            && ip({ QStringLiteral("-n"), name, QStringLiteral("addr"), QStringLiteral("add"),
                QStringLiteral("10.79.0.2/24"), QStringLiteral("dev"), QStringLiteral("lmclient0") })
            && ip({ QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
                QStringLiteral("lmclient0"), QStringLiteral("up") });
    }

    /// The arguments that run a command on the client host through "ip netns exec",
    /// which replaces itself with the command: the process's PID is the command's.
    QStringList exec(const QStringList& command) const
    {
        return QStringList { QStringLiteral("netns"), QStringLiteral("exec"), name } + command;
    }

    /// Takes the client host's end of the link down: nothing it sends, a FIN included,
    /// reaches this side any more.
    bool cutLink()
    {
        return ip({ QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
            QStringLiteral("lmclient0"), QStringLiteral("down") });
    }

    QString errorString;

private:
    bool ip(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("ip"), arguments);
        if (process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        errorString = QStringLiteral("ip ") + arguments.join(u' ') + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll()).trimmed();
        return false;
    }

    QString name;
    bool created = false;
};

}
