// A second party for the discovery tests, run on the other test host. Talks on
// standard output, one line per event, and takes commands from standard input:
//   discovery-peer publish NAME     advertise NAME; "published NAME PORT" or "didNotStart CODE"
//   discovery-peer browse           advertise "peer-browser" and report others:
//                                   "added NAME", "removed NAME", "resolved NAME ADDRESS PORT"
//   discovery-peer connect ADDRESS PORT   "connected"; commands "send" (1000 bytes), "close"
// The peer exits when its standard input closes or on "quit".

#include <cstdio>
#include <memory>

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include "DnsSdEndpoint.h"
#include "ServiceResolver.h"

namespace {

// The flush matters because standard output to a pipe is block-buffered; without it a reader
// waiting for a line would not see it in time.
void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class PeerDelegate : public DnsSdEndpointDelegate {
public:
    void serverRemoteConnectionComplete(DnsSdEndpoint*) override { }
    void serverStopped(DnsSdEndpoint*) override { }
    void server(DnsSdEndpoint*, const QVariantMap& error) override
    {
        say(QStringLiteral("didNotStart %1").arg(error.value(DnsSdEndpoint::ErrorCodeKey).toInt()));
    }
    void server(DnsSdEndpoint*, const std::optional<QVariantMap>&) override { }
    void serviceAdded(const ServiceDescriptor& service, bool) override
    {
        say(QStringLiteral("added ") + service.name);
        auto* resolver = new ServiceResolver(service);
        QObject::connect(resolver, &ServiceResolver::resolved, resolver,
            [resolver](const ServiceDescriptor& found, const QString& address, quint16 port) {
                say(QStringLiteral("resolved %1 %2 %3").arg(found.name, address).arg(port));
                resolver->deleteLater();
            });
        QObject::connect(resolver, &ServiceResolver::failed, resolver,
            [resolver](const ServiceDescriptor& found, const QString& reason) {
                say(QStringLiteral("unresolved %1 %2").arg(found.name, reason));
                resolver->deleteLater();
            });
        resolver->start();
    }
    void serviceRemoved(const ServiceDescriptor& service, bool) override
    {
        say(QStringLiteral("removed ") + service.name);
    }
};

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        return 2;
    }
    PeerDelegate delegate;
    std::unique_ptr<DnsSdEndpoint> server;
    QTcpSocket socket;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            app.quit();
            return;
        }
        for (const QByteArray& command : QByteArray(buffer, int(got)).split('\n')) {
            if (command == "quit") {
                app.quit();
            } else if (command == "send") {
                socket.write(QByteArray(1000, 'x'));
                socket.flush();
            } else if (command == "close") {
                socket.disconnectFromHost();
            }
        }
    });

    const QString mode = args.value(0);
    if (mode == QLatin1String("publish") || mode == QLatin1String("browse")) {
        const QString name = mode == QLatin1String("publish") ? args.value(1) : QStringLiteral("peer-browser");
        server = DnsSdEndpoint::initWithProtocol(QStringLiteral("LumetraServer"), name);
        server->setDelegate(&delegate);
        EndpointError error;
        if (!server->start(&error)) {
            say(QStringLiteral("startFailed %1").arg(error.code));
            return 1;
        }
        auto* watch = new QTimer(&app);
        QObject::connect(watch, &QTimer::timeout, &app, [&, watch] {
            if (!server->name().isEmpty()) {
                say(QStringLiteral("published %1 %2").arg(server->name()).arg(server->port()));
                watch->stop();
            }
        });
        watch->start(20);
    } else if (mode == QLatin1String("connect")) {
        QObject::connect(&socket, &QTcpSocket::connected, &app, [] { say(QStringLiteral("connected")); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &app, [&] {
            say(QStringLiteral("closed"));
            app.quit();
        });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &app,
            [&] { say(QStringLiteral("socketError ") + socket.errorString()); });
        socket.connectToHost(args.value(1), quint16(args.value(2).toUInt()));
    } else {
        return 2;
    }
    return app.exec();
}
