#pragma once

// What the discovery tests share: the two test hosts made by netns-avahi.sh, a peer
// process on host b, and a delegate that records what a Server reports.

#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTest>

#include "DnsSdEndpoint.h"
#include "DnsSdEndpointDelegate.h"

namespace TestHosts {

inline QString script() { return qEnvironmentVariable("LUMETRA_NETNS_SCRIPT"); }
inline QString state() { return qEnvironmentVariable("LUMETRA_NETNS_STATE"); }
/// True when the test runs on host a of netns-avahi.sh ("run a ...").
inline bool present() { return !script().isEmpty() && !state().isEmpty(); }

/// Runs one of the script's commands (for instance "stop-avahi", "a") and waits for it.
inline bool control(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(script(), QStringList { arguments.value(0), state() } + arguments.mid(1));
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}

/// A discovery-peer on host b, driven line by line.
class Peer {
public:
    explicit Peer(const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        process.start(TestHosts::script(),
            QStringList {
                QStringLiteral("exec"), TestHosts::state(), QStringLiteral("b"), QStringLiteral(LUMETRA_PEER_PATH) }
                + arguments);
    }

    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }

    void send(const QByteArray& command) { process.write(command + '\n'); }

    /// Waits for a line that starts with `prefix` and returns it ("" on time-out).
    QString waitForLine(const QString& prefix, int timeoutMs = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                lines << line;
                if (line.startsWith(prefix)) {
                    return line;
                }
            }
            if (process.state() == QProcess::NotRunning) {
                break;
            }
            process.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        return QString();
    }

    QStringList lines;
    QProcess process;
};

/// Records a Server's reports in order.
class Recorder : public DnsSdEndpointDelegate {
public:
    void serverRemoteConnectionComplete(DnsSdEndpoint*) override { events << QStringLiteral("connected"); }
    void serverStopped(DnsSdEndpoint*) override { events << QStringLiteral("stopped"); }
    void server(DnsSdEndpoint*, const QVariantMap& error) override
    {
        failures << error;
        events << QStringLiteral("didNotStart");
    }
    void server(DnsSdEndpoint*, const std::optional<QVariantMap>& error) override
    {
        events << (error ? QStringLiteral("lostConnection:error") : QStringLiteral("lostConnection"));
    }
    void serviceAdded(const ServiceDescriptor& service, bool moreComing) override
    {
        events << QStringLiteral("added:") + service.name;
        present.insert(service.name);
        added << service;
        lastMoreComing = moreComing;
    }
    void serviceRemoved(const ServiceDescriptor& service, bool moreComing) override
    {
        events << QStringLiteral("removed:") + service.name;
        present.remove(service.name);
        lastMoreComing = moreComing;
    }

    /// The events other than browsing, in order.
    QStringList endpointEvents() const
    {
        QStringList result;
        for (const QString& event : events) {
            if (!event.startsWith(QLatin1String("added:")) && !event.startsWith(QLatin1String("removed:"))) {
                result << event;
            }
        }
        return result;
    }

    QStringList events;
    QSet<QString> present;
    QList<ServiceDescriptor> added;
    QList<QVariantMap> failures;
    bool lastMoreComing = false;
};
