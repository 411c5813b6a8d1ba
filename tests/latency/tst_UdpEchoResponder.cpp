/*
 * Exercises UdpEchoResponder with real loopback sockets: which datagrams it answers, which it
 * counts as ignored, and how many it answers under its limits. Valid datagrams come from request,
 * and most of the rejected ones are made by altering a valid one. Replies are gathered by
 * receiveFor, which keeps the event loop running while it waits. Each test row has a responder of
 * its own, so the counters start anew.
 */
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include "EchoFormat.h"
#include "UdpEchoResponder.h"

namespace {

// Encodes one echo datagram. The rows below rely on its length of 16 bytes: left(15) is one byte
// short, and 1384 bytes more make 1400.
QByteArray request(quint16 sequence, quint64 token, EchoFormat::Kind kind = EchoFormat::Kind::Request)
{
    const auto bytes = EchoFormat::encode({ kind, sequence, token });
    return QByteArray(bytes.data(), int(bytes.size()));
}

/// Every datagram that arrives on the socket within the time.
QList<QByteArray> receiveFor(QUdpSocket& socket, int ms)
{
    QList<QByteArray> got;
    QElapsedTimer timer;
    timer.start();
    // Waits out the whole time even when a reply is already there, so that a second, unwanted
    // reply is counted too.
    while (timer.elapsed() < ms) {
        QTest::qWait(10);
        while (socket.hasPendingDatagrams())
            got << socket.receiveDatagram().data();
    }
    return got;
}

bool hasIpv6Loopback()
{
    // Port 0 lets the system choose a free port, so the bind fails for want of the address and not
    // because a port is taken. The probe closes on return.
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

}

class TestUdpEchoResponder : public QObject {
    Q_OBJECT

private slots:
    void answersItsOwnRequest_data()
    {
        QTest::addColumn<QString>("listenOn");
        QTest::addColumn<QString>("from");
        QTest::addRow("IPv4 on every address") << QString() << QStringLiteral("127.0.0.1");
        QTest::addRow("IPv6 on every address") << QString() << QStringLiteral("::1");
        QTest::addRow("IPv4 on loopback alone") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1");
    }

    void answersItsOwnRequest()
    {
        QFETCH(QString, listenOn);
        QFETCH(QString, from);
        // Only the IPv6 row has a colon in its address. A machine without ::1 skips that row and
        // does not fail it.
        if (from.contains(QLatin1Char(':')) && !hasIpv6Loopback())
            QSKIP("no IPv6 loopback here");
        UdpEchoResponder responder;
        QVERIFY2(responder.listen(listenOn), qPrintable(responder.errorString()));
        QVERIFY(responder.port() != 0);

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress(from), 0));
        // Both bytes of the sequence (4242 is 0x1092) and all eight of the token differ from each
        // other, so a part lost or cut on the way shows in the comparison.
        const QByteArray sent = request(4242, 0x0123456789abcdefULL);
        client.writeDatagram(sent, QHostAddress(from), responder.port());
        const QList<QByteArray> replies = receiveFor(client, 300);
        QCOMPARE(replies.size(), 1);
        // A reply is exactly as long as its request, so the responder sends back no more bytes
        // than it got.
        QCOMPARE(replies.first().size(), sent.size());
        const auto reply = EchoFormat::decode(replies.first().constData(), std::size_t(replies.first().size()));
        QVERIFY(reply);
        QCOMPARE(reply->kind, EchoFormat::Kind::Reply);
        QCOMPARE(reply->sequence, quint16(4242));
        QCOMPARE(reply->token, 0x0123456789abcdefULL);
        QCOMPARE(responder.answeredCount(), quint64(1));
    }

    void ignoresForeignDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        const QByteArray valid = request(1, 2);
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("text") << QByteArrayLiteral("GET / HTTP/1.0\r\n\r\n");
        QTest::addRow("a reply (two responders must not bounce)") << request(1, 2, EchoFormat::Kind::Reply);
        QTest::addRow("one byte short") << valid.left(15);
        QTest::addRow("one byte over") << valid + '\0';
        QTest::addRow("a request padded to 1400 bytes") << valid + QByteArray(1384, 'x');
        // Each row from here on changes one byte of a valid request: byte 4 is the version, byte 5
        // the kind and byte 0 the start of the magic. The rest stays valid, so only the check of
        // that field can reject the datagram. Writing to the copy leaves the shared original as it
        // was.
        QByteArray otherVersion = valid;
        otherVersion[4] = 2;
        QTest::addRow("another version") << otherVersion;
        QByteArray otherMagic = valid;
        otherMagic[0] = 'X';
        QTest::addRow("another magic") << otherMagic;
        QByteArray unknownKind = valid;
        unknownKind[5] = 7;
        QTest::addRow("unknown kind") << unknownKind;
    }

    void ignoresForeignDatagrams()
    {
        QFETCH(QByteArray, datagram);
        UdpEchoResponder responder;
        QVERIFY(responder.listen(QStringLiteral("127.0.0.1")));
        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress::LocalHost, 0));
        client.writeDatagram(datagram, QHostAddress::LocalHost, responder.port());
        // A valid request after it: the one answer that comes back is that one's.
        client.writeDatagram(request(77, 99), QHostAddress::LocalHost, responder.port());
        // The altered requests carry sequence 1 and the valid one 77, so an answer to the wrong
        // datagram would be told apart by its sequence as well as by the count.
        const QList<QByteArray> replies = receiveFor(client, 300);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(EchoFormat::decode(replies.first().constData(), std::size_t(replies.first().size()))->sequence,
            quint16(77));
        QCOMPARE(responder.ignoredCount(), quint64(1));
    }

    void limitsItsAnswers_data()
    {
        QTest::addColumn<int>("perSource");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("expected");
        // Two sources at 20 each give 40, far below the total of 1000. In the next row no source
        // can reach 1000 with its 100 requests, so the total of 30 is what stops the answers.
        QTest::addRow("per source") << 20 << 1000 << 2 << 40;
        QTest::addRow("in all") << 1000 << 30 << 2 << 30;
    }

    void limitsItsAnswers()
    {
        QFETCH(int, perSource);
        QFETCH(int, total);
        QFETCH(int, sources);
        QFETCH(int, expected);
        UdpEchoResponder responder;
        responder.setLimits({ perSource, total });
        QVERIFY(responder.listen(QStringLiteral("127.0.0.1")));
        // Each source a loopback address of its own, 100 requests each in one burst.
        QList<QUdpSocket*> clients;
        for (int i = 0; i < sources; ++i) {
            // The test object is the parent, so the sockets are still deleted with it if a failed
            // check leaves the function before qDeleteAll.
            auto* client = new QUdpSocket(this);
            QVERIFY(client->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), 0));
            clients << client;
        }
        QElapsedTimer burst;
        burst.start();
        // The sources take turns, so both compete for the total from the start.
        for (int n = 0; n < 100; ++n) {
            for (QUdpSocket* client : clients)
                client->writeDatagram(request(quint16(n), 5), QHostAddress::LocalHost, responder.port());
        }
        // Each request has to end up as either answered or limited, 200 for two sources. Only when
        // all are accounted for is the answered count final.
        QTRY_COMPARE(responder.answeredCount() + responder.limitedCount(), quint64(100 * sources));
        // A burst that straddles the start of a new second may get one window more.
        const quint64 allowed = burst.elapsed() < 900 ? quint64(expected) : quint64(2 * expected);
        // The lower bound holds at any speed. In the first row a quick run must give exactly 40
        // answers, a slow one between 40 and 80.
        QVERIFY2(responder.answeredCount() >= quint64(expected) && responder.answeredCount() <= allowed,
            qPrintable(QString::number(responder.answeredCount())));
        qDeleteAll(clients);
    }
};

QTEST_GUILESS_MAIN(TestUdpEchoResponder)
#include "tst_UdpEchoResponder.moc"
