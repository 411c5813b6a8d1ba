/*
 * Runs one iperf3 TCP transfer over loopback for the whole class and checks what TcpFlowRtt
 * reports about it. initTestCase starts the server, then the client, and goes on only once both
 * connections are visible, so the other tests depend on it and on the transfer still running. The
 * tests share the two processes, and each builds its own TcpFlowRtt from a process ID, a peer
 * address and a peer port.
 */
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "Iperf3TestServer.h"
#include "TcpFlowRtt.h"

// A real iperf3 TCP test on loopback; the round trip through a router and a queue is
// checked in tst_LatencyUnderLoad.

class TestTcpFlowRtt : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        client.setProgram(QStandardPaths::findExecutable(QStringLiteral("iperf3")));
        // The 30 seconds have to outlast all the tests, since flows are looked up in the running
        // client. The rate is capped at 200 Mbit/s, so the transfer does not load loopback as hard
        // as it can.
        client.setArguments(
            { QStringLiteral("-c"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(server.port()),
                QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-b"), QStringLiteral("200M") });
        client.start();
        QVERIFY(client.waitForStarted());
        // The data connection is made after the control connection's parameter exchange.
        QTRY_VERIFY_WITH_TIMEOUT(
            TcpFlowRtt(client.processId(), QStringLiteral("127.0.0.1"), server.port()).flows().size() >= 2, 10000);
    }

    void cleanupTestCase()
    {
        client.terminate();
        // A client that ignores the request to terminate is killed after five seconds. The second
        // wait collects the killed process; for one that has already ended it returns at once.
        if (!client.waitForFinished(5000))
            client.kill();
        client.waitForFinished(5000);
        server.stop();
    }

    void findsTheConnectionsOfTheProcess_data()
    {
        QTest::addColumn<bool>("byParent");
        QTest::addRow("by iperf3's PID") << false;
        // As the tool's PID finds the iperf3 it started.
        QTest::addRow("by its parent's PID") << true;
    }

    void findsTheConnectionsOfTheProcess()
    {
        QFETCH(bool, byParent);
        // QProcess started iperf3 from this test, so the test's own PID is the parent's.
        const qint64 pid = byParent ? qint64(::getpid()) : client.processId();
        const QList<TcpFlow> flows = TcpFlowRtt(pid, QStringLiteral("127.0.0.1"), server.port()).flows();
        // The control connection and one data connection.
        QCOMPARE(flows.size(), 2);
        for (const TcpFlow& flow : flows) {
            QCOMPARE(flow.peerAddress, QStringLiteral("127.0.0.1"));
            QCOMPARE(flow.peerPort, server.port());
            QVERIFY(flow.localPort != 0);
            QVERIFY(flow.inode != 0);
        }
    }

    void sampleMeasuresTheDataConnection()
    {
        TcpFlowRtt rtt(client.processId(), QStringLiteral("127.0.0.1"), server.port());
        const auto figure = rtt.sample();
        QVERIFY2(figure, qPrintable(rtt.lastError()));
        // The control connection carries a few hundred bytes and is left out.
        QCOMPARE(figure->flows, 1);
        // Loopback: well under a millisecond, unless the machine is loaded.
        QVERIFY2(figure->meanMs > 0 && figure->meanMs < 50, qPrintable(QString::number(figure->meanMs)));
        // With a single flow counted, the smallest, mean and largest values are the same number.
        QCOMPARE(figure->minimumMs, figure->meanMs);
        QCOMPARE(figure->maximumMs, figure->meanMs);
    }

    void findsNothingElsewhere_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("portOffset");
        QTest::addColumn<QString>("said");
        QTest::addRow("the server's own process (its sockets' peer is the client)")
            << qint64(-1) << QStringLiteral("127.0.0.1") << 0 << QStringLiteral("no established TCP connection");
        QTest::addRow("another peer address")
            << qint64(0) << QStringLiteral("127.0.0.2") << 0 << QStringLiteral("no established TCP connection");
        QTest::addRow("another port") << qint64(0) << QStringLiteral("127.0.0.1") << 1
                                      << QStringLiteral("no established TCP connection");
    }

    void findsNothingElsewhere()
    {
        QFETCH(qint64, pid);
        QFETCH(QString, peer);
        QFETCH(int, portOffset);
        QFETCH(QString, said);
        // The rows hold markers, not process IDs: a negative number selects the server's process,
        // any other the client's.
        const qint64 process = pid < 0 ? server.pid() : client.processId();
        TcpFlowRtt rtt(process, peer, quint16(server.port() + portOffset));
        QVERIFY(rtt.flows().isEmpty());
        QVERIFY(!rtt.sample());
        QVERIFY2(rtt.lastError().contains(said), qPrintable(rtt.lastError()));
    }

private:
    // Declared before the client, so on destruction the client goes first.
    TestSupport::Iperf3TestServer server;
    QProcess client;
};

QTEST_GUILESS_MAIN(TestTcpFlowRtt)
#include "tst_TcpFlowRtt.moc"
