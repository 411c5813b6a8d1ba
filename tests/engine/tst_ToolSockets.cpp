// The sockets of the server's tool: the file tables and children read from /proc, the
// kernel's socket diagnostics for listening and established sockets of a port (IPv4 and
// IPv6), and the answer for a real tool serving on a loopback port through a silent
// connection's life, set against the kernel's whole table.

#include <netinet/tcp.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "AppSupport.h"
#include "Iperf3TestServer.h"
#include "ServerRun.h"
#include "ToolSockets.h"

namespace {

quint64 inodeOf(qintptr descriptor)
{
    struct stat status { };
    return fstat(int(descriptor), &status) == 0 ? quint64(status.st_ino) : 0;
}

}

class tst_ToolSockets : public QObject {
    Q_OBJECT
private slots:
    void socketsByStateAndPort_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addRow("IPv4") << QStringLiteral("127.0.0.1");
        QTest::addRow("IPv6") << QStringLiteral("::1");
    }
    void socketsByStateAndPort()
    {
        QFETCH(QString, address);
        QTcpServer listener;
        if (!listener.listen(QHostAddress(address)))
            QSKIP("no such loopback address here");
        const quint16 port = listener.serverPort();
        const quint64 listening = inodeOf(listener.socketDescriptor());
        QVERIFY(listening != 0);

        QTcpSocket client;
        client.connectToHost(QHostAddress(address), port);
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(listener.waitForNewConnection(5000));
        QTcpSocket* accepted = listener.nextPendingConnection();
        QVERIFY(accepted);
        const quint64 served = inodeOf(accepted->socketDescriptor());
        const quint64 connecting = inodeOf(client.socketDescriptor());

        // This process holds all three.
        const std::optional<QSet<quint64>> own = ToolSockets::socketInodes(QCoreApplication::applicationPid());
        QVERIFY(own);
        QVERIFY(own->contains(listening) && own->contains(served) && own->contains(connecting));

        // Listening and established on the port: the client's end has another local port.
        QCOMPARE(ToolSockets::tcpSocketInodes(port, TCP_LISTEN), std::optional(QSet<quint64> { listening }));
        QCOMPARE(ToolSockets::tcpSocketInodes(port, TCP_ESTABLISHED), std::optional(QSet<quint64> { served }));
        QCOMPARE(ToolSockets::tcpSocketInodes(client.localPort(), TCP_ESTABLISHED),
            std::optional(QSet<quint64> { connecting }));
        QCOMPARE(ToolSockets::tcpSocketInodes(client.localPort(), TCP_LISTEN), std::optional(QSet<quint64>()));
    }

    void childrenAndGoneProcesses()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(child.waitForStarted());
        const std::optional<QList<qint64>> children = ToolSockets::children(QCoreApplication::applicationPid());
        QVERIFY(children);
        QVERIFY(children->contains(child.processId()));
        // A process without sockets and children of its own holds no connection.
        ToolSockets sockets;
        QCOMPARE(sockets.holdsConnection(child.processId(), 5201), std::optional(false));
        const qint64 gone = child.processId();
        child.kill();
        QVERIFY(child.waitForFinished());
        // Gone: nothing can be told, and the caller reads the kernel's table instead.
        QCOMPARE(ToolSockets::children(gone), std::nullopt);
        QCOMPARE(ToolSockets::socketInodes(gone), std::nullopt);
        QCOMPARE(sockets.holdsConnection(gone, 5201), std::nullopt);
    }

    // The real tool serves a port: its iperf3 child accepts a connection that sends
    // nothing and waits for its first words; the answer follows the connection's life
    // and agrees with the kernel's whole table at every step.
    void followsASilentConnection()
    {
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        const quint16 port = TestSupport::freeTcpPort();
        ServerRun server;
        server.port = port;
        server.run();
        QVERIFY(TestSupport::waitUntilListening(port));
        ToolSockets sockets;
        // iperf3 goes on listening after a client that left before its first words.
        const auto held = [&](quint16 onPort) { return sockets.holdsConnection(server.processId(), onPort); };
        QCOMPARE(held(port), std::optional(false));
        QCOMPARE(ServerRun::hasEstablishedConnection(port), false);

        for (const QString& address : { QStringLiteral("127.0.0.1"), QStringLiteral("::1") }) {
            QTcpSocket silent;
            silent.connectToHost(QHostAddress(address), port);
            if (!silent.waitForConnected(5000)) {
                QVERIFY2(address != QLatin1String("127.0.0.1"), qPrintable(silent.errorString()));
                continue; // no IPv6 loopback here
            }
            QElapsedTimer sinceConnected;
            sinceConnected.start();
            QTRY_COMPARE_WITH_TIMEOUT(held(port), std::optional(true), 5000);
            QCOMPARE(ServerRun::hasEstablishedConnection(port), true);
            // How long it has been silent: since it was made.
            QTest::qWait(600);
            QCOMPARE(held(port), std::optional(true));
            const qint64 upperMs = sinceConnected.elapsed();
            QVERIFY(sockets.quietMs());
            QVERIFY2(*sockets.quietMs() >= 550 && *sockets.quietMs() <= upperMs + 20,
                qPrintable(QStringLiteral("%1 of %2").arg(*sockets.quietMs()).arg(upperMs)));
            // The connection's own end is this process's, not the tool's.
            QCOMPARE(held(silent.localPort()), std::optional(false));
            QCOMPARE(sockets.quietMs(), std::nullopt);

            silent.abort();
            QTRY_COMPARE_WITH_TIMEOUT(held(port), std::optional(false), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(ServerRun::hasEstablishedConnection(port), false, 5000);
            QVERIFY(TestSupport::waitUntilListening(port));
        }
        server.stop();
    }

    // A look at the clients makes the tool's connections probe their peer: a client that
    // sends nothing for longer than the probes' idle time is still heard from (its
    // kernel answers them), while what the connection tells of its data keeps growing.
    void probedConnectionHearsAQuietClient()
    {
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
        const quint16 port = TestSupport::freeTcpPort();
        ServerRun server;
        server.port = port;
        server.run();
        QVERIFY(TestSupport::waitUntilListening(port));
        ToolSockets sockets;
        const auto heard = [&] { return sockets.hearClients(server.processId(), port); };
        // No connection, nothing heard; the listening socket is not probed.
        QVERIFY(heard());
        QCOMPARE(heard()->unheardMs, std::nullopt);
        QVERIFY(!heard()->probing);

        QTcpSocket quiet;
        quiet.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(quiet.waitForConnected(5000));
        QElapsedTimer sinceConnected;
        sinceConnected.start();
        QTRY_COMPARE_WITH_TIMEOUT(sockets.holdsConnection(server.processId(), port), std::optional(true), 5000);
        std::optional<ToolSockets::Hearing> hearing = heard();
        QVERIFY(hearing && hearing->probing && hearing->unheardMs);
        QVERIFY2(
            *hearing->unheardMs <= sinceConnected.elapsed() + 20, qPrintable(QString::number(*hearing->unheardMs)));

        const int idleMs = ToolSockets::probeIdleSeconds * 1000;
        QTest::qWait(idleMs + 1500);
        hearing = heard();
        QVERIFY(hearing && hearing->probing && hearing->unheardMs);
        QVERIFY2(*hearing->unheardMs < idleMs + 1000, qPrintable(QString::number(*hearing->unheardMs)));
        QCOMPARE(sockets.holdsConnection(server.processId(), port), std::optional(true));
        QVERIFY(sockets.quietMs());
        QVERIFY2(*sockets.quietMs() >= idleMs + 1400, qPrintable(QString::number(*sockets.quietMs())));

        quiet.abort();
        QTRY_VERIFY_WITH_TIMEOUT(heard() && !heard()->unheardMs, 5000);
        server.stop();
    }
};

QTEST_MAIN(tst_ToolSockets)
#include "tst_ToolSockets.moc"
