/*
 * Runs LatencyProber against loopback and checks its samples, its choice of probe kind, its
 * handling of lost or foreign replies and the reasons it gives when it cannot probe. The tests
 * start a prober, let the event loop run while sampleReady delivers results, then end it with
 * stop() or abort() and compare the samples with sentCount(). UDP echo is answered by a
 * UdpEchoResponder or by a socket the test controls. Whether an ICMP kind that will not start is a
 * failure or a skip depends on the setup named in the environment.
 */
#include <unistd.h>

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include "EchoFormat.h"
#include "LatencyProber.h"
#include "UdpEchoResponder.h"

// Run plainly, and by probe-setup.sh in a namespace with LUMETRA_PROBE_SETUP saying what it
// set: "icmp-allowed" (ICMP datagram sockets for every group) or "unprivileged" (no ICMP
// datagram socket for any group, no CAP_NET_RAW).

Q_DECLARE_METATYPE(ProbeKind)

namespace {

// Unset, the variable matches neither setup name, so a plain run is promised no ICMP kind.
QString setup() { return qEnvironmentVariable("LUMETRA_PROBE_SETUP"); }

/// Whether the setup promises that the kind can be had (the plain run promises UDP echo only).
bool promised(ProbeKind kind)
{
    switch (kind) {
    case ProbeKind::UdpEcho:
        return true;
    case ProbeKind::IcmpDatagram:
        return setup() == QLatin1String("icmp-allowed");
    case ProbeKind::IcmpRaw:
        // Raw ICMP is promised only to an effective root user; for anyone else a refusal leads to
        // a skip, even under icmp-allowed.
        return setup() == QLatin1String("icmp-allowed") && ::geteuid() == 0;
    case ProbeKind::None:
        break;
    }
    return false;
}

// Port 0 lets the system pick a free port, so a port already in use is not mistaken for a missing
// ::1.
bool hasIpv6Loopback()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

// With a single kind in the list there is nothing to fall back to: start() either gets this kind
// or fails, and the reason speaks of it alone.
ProbeOptions only(ProbeKind kind, double rate, quint16 udpEchoPort = 0)
{
    ProbeOptions options;
    options.kinds = { kind };
    options.ratePerSecond = rate;
    options.udpEchoPort = udpEchoPort;
    return options;
}

// Expects a prober that has already been started, and aborts it before returning. The event loop
// runs in slices of 5 ms until count samples are in or the time is up; a timeout returns a shorter
// list, which the callers catch by comparing the size.
QList<ProbeSample> collect(LatencyProber& prober, int count, int timeoutMs = 5000)
{
    QList<ProbeSample> samples;
    QObject::connect(&prober, &LatencyProber::sampleReady, &prober, [&](const ProbeSample& s) { samples << s; });
    QElapsedTimer timer;
    timer.start();
    while (samples.size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    prober.abort();
    // The lambda refers to the local list, so it must be disconnected before that list goes out of
    // scope; the prober lives on in the caller.
    QObject::disconnect(&prober, &LatencyProber::sampleReady, &prober, nullptr);
    return samples;
}

/// A UDP port with nothing bound to it at the time of the call.
quint16 closedUdpPort(const QHostAddress& address)
{
    QUdpSocket socket;
    socket.bind(address, 0);
    // The number is read while the socket still holds the port; the socket's destructor then
    // releases it, which leaves the port closed for the caller.
    return socket.localPort();
}

}

class TestLatencyProber : public QObject {
    Q_OBJECT

private slots:
    // QSignalSpy stores signal arguments as QVariant, so ProbeSample has to be a registered type
    // before a spy watches sampleReady.
    void initTestCase() { qRegisterMetaType<ProbeSample>(); }

    void measuresRoundTrips_data()
    {
        QTest::addColumn<ProbeKind>("kind");
        QTest::addColumn<QString>("target");
        for (const auto& [kind, name] : { std::pair { ProbeKind::IcmpDatagram, "ICMP datagram" },
                 std::pair { ProbeKind::IcmpRaw, "ICMP raw" }, std::pair { ProbeKind::UdpEcho, "UDP echo" } }) {
            QTest::addRow("%s to 127.0.0.1", name) << kind << QStringLiteral("127.0.0.1");
            QTest::addRow("%s to ::1", name) << kind << QStringLiteral("::1");
        }
    }

    void measuresRoundTrips()
    {
        QFETCH(ProbeKind, kind);
        QFETCH(QString, target);
        if (target.contains(QLatin1Char(':')) && !hasIpv6Loopback())
            QSKIP("no IPv6 loopback here");
        UdpEchoResponder responder;
        // The rows target both address families, so the responder listens here without being tied
        // to 127.0.0.1.
        QVERIFY(responder.listen());
        LatencyProber prober(target, only(kind, 50, responder.port()));
        if (!prober.start()) {
            // A kind the setup promises must start, so a refusal fails the test; any other kind is
            // skipped with the prober's own reason.
            if (promised(kind))
                QFAIL(qPrintable(prober.reason()));
            QSKIP(qPrintable(QStringLiteral("this setup does not allow it: ") + prober.reason()));
        }
        QCOMPARE(prober.kind(), kind);
        QVERIFY(prober.reason().isEmpty());

        const QList<ProbeSample> samples = collect(prober, 10);
        QCOMPARE(samples.size(), 10);
        QSet<quint16> sequences;
        for (const ProbeSample& sample : samples) {
            QVERIFY2(!sample.lost(), "a loopback probe went unanswered");
            // Loopback answers in microseconds; a loaded machine's scheduling may add some.
            QVERIFY2(
                *sample.roundTripMs > 0 && *sample.roundTripMs < 200, qPrintable(QString::number(*sample.roundTripMs)));
            // A probe may leave late but never ahead of its due time.
            QVERIFY(sample.sentNs >= sample.scheduledNs);
            sequences.insert(sample.sequence);
        }
        // Ten distinct sequence numbers among ten samples mean that no probe was reported twice.
        QCOMPARE(sequences.size(), 10);
        // Paced at 50 per second: due times on the grid of 20 ms.
        for (const ProbeSample& sample : samples)
            QCOMPARE(sample.scheduledNs % 20000000, qint64(0));
        // ICMP echoes do not pass through the responder, so its count says something only for UDP
        // echo, where each request sent must have been answered once.
        if (kind == ProbeKind::UdpEcho)
            QCOMPARE(responder.answeredCount(), quint64(prober.sentCount()));
    }

    void twoProbersKeepToTheirOwnReplies_data()
    {
        QTest::addColumn<ProbeKind>("kind");
        QTest::addRow("ICMP datagram") << ProbeKind::IcmpDatagram;
        // Every raw ICMP socket of the host sees every echo reply.
        QTest::addRow("ICMP raw") << ProbeKind::IcmpRaw;
        QTest::addRow("UDP echo") << ProbeKind::UdpEcho;
    }

    void twoProbersKeepToTheirOwnReplies()
    {
        QFETCH(ProbeKind, kind);
        UdpEchoResponder responder;
        QVERIFY(responder.listen(QStringLiteral("127.0.0.1")));
        // Allocated on the heap so that it can be deleted halfway through the test while the
        // second prober is still running.
        auto* first = new LatencyProber(QStringLiteral("127.0.0.1"), only(kind, 100, responder.port()));
        LatencyProber second(QStringLiteral("127.0.0.1"), only(kind, 100, responder.port()));
        if (!first->start()) {
            // The text is taken before the delete, because the messages below need it after the
            // prober is gone.
            const QString reason = first->reason();
            delete first;
            if (promised(kind))
                QFAIL(qPrintable(reason));
            QSKIP(qPrintable(QStringLiteral("this setup does not allow it: ") + reason));
        }
        QVERIFY(second.start());
        QList<ProbeSample> firstSamples;
        QList<ProbeSample> secondSamples;
        connect(first, &LatencyProber::sampleReady, this, [&](const ProbeSample& s) { firstSamples << s; });
        connect(&second, &LatencyProber::sampleReady, this, [&](const ProbeSample& s) { secondSamples << s; });
        QTest::qWait(400);
        // After stop() the probes still under way are allowed to resolve, so the sample count
        // catches up with sentCount() instead of falling short of it.
        first->stop();
        QTRY_COMPARE(firstSamples.size(), int(first->sentCount()));
        // Of one rate, the two share their pace: the same due times.
        QSet<qint64> firstDue;
        for (const ProbeSample& sample : firstSamples)
            firstDue.insert(sample.scheduledNs);
        int shared = 0;
        for (const ProbeSample& sample : secondSamples)
            shared += firstDue.contains(sample.scheduledNs) ? 1 : 0;
        // In 400 ms at 100 per second the first prober sends about 40 probes, of which 38 must
        // share a due time with the second. The two spared cover the edges, as the probers do not
        // start at the same instant.
        QVERIFY2(shared >= firstSamples.size() - 2, qPrintable(QString::number(shared)));
        // The one left goes on alone.
        delete first;
        const qsizetype before = secondSamples.size();
        QTest::qWait(200);
        second.stop();
        QTRY_COMPARE(secondSamples.size(), int(second.sentCount()));
        // 200 ms at 100 per second is about 20 more probes; asking for 10 leaves room for a slow
        // machine and still shows that deleting the first prober did not stop the second.
        QVERIFY(secondSamples.size() >= before + 10);
        for (const QList<ProbeSample>* samples : { &firstSamples, &secondSamples }) {
            QSet<quint16> sequences;
            for (const ProbeSample& sample : *samples) {
                QVERIFY(!sample.lost());
                sequences.insert(sample.sequence);
            }
            // Checked for each prober by itself; the two may use the same sequence numbers.
            QCOMPARE(sequences.size(), samples->size());
        }
    }

    void fallsBackInOrder()
    {
        UdpEchoResponder responder;
        QVERIFY(responder.listen());
        ProbeOptions options;
        // The list of kinds keeps its default, since that order is what is tested. The port is set
        // so that UDP echo can serve as the last resort when both ICMP kinds are refused.
        options.udpEchoPort = responder.port();
        LatencyProber prober(QStringLiteral("127.0.0.1"), options);
        QVERIFY2(prober.start(), qPrintable(prober.reason()));
        if (setup() == QLatin1String("icmp-allowed"))
            QCOMPARE(prober.kind(), ProbeKind::IcmpDatagram);
        else if (setup() == QLatin1String("unprivileged"))
            QCOMPARE(prober.kind(), ProbeKind::UdpEcho);
        else
            QSKIP("which kind comes first depends on the machine; probe-setup.sh runs this with a known setting");
        const QList<ProbeSample> samples = collect(prober, 3);
        QCOMPARE(samples.size(), 3);
        QVERIFY(!samples.first().lost());
    }

    void explainsWhyNothingCanProbe_data()
    {
        QTest::addColumn<QList<ProbeKind>>("kinds");
        QTest::addColumn<bool>("unprivilegedOnly");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("notSaid");
        QTest::addRow("no kind of the three")
            << QList<ProbeKind> { ProbeKind::IcmpDatagram, ProbeKind::IcmpRaw, ProbeKind::UdpEcho } << true
            << QStringList { QStringLiteral("No latency figures for 127.0.0.1"),
                   QStringLiteral("ICMP echo is not permitted for this user (net.ipv4.ping_group_range is \"1 0\""),
                   QStringLiteral("CAP_NET_RAW"), QStringLiteral("a stock iperf3 server and a router do not"),
                   QStringLiteral("sysctl net.ipv4.ping_group_range=\"0 2147483647\"") }
            << QStringList();
        // Where only UDP echo is asked for, the reason speaks of it alone.
        QTest::addRow("UDP echo without a port")
            << QList<ProbeKind> { ProbeKind::UdpEcho } << false
            << QStringList { QStringLiteral("127.0.0.1 answers no UDP echo that is known"),
                   QStringLiteral("Testing against a Lumetra server") }
            << QStringList { QStringLiteral("ping_group_range"), QStringLiteral("raw") };
    }

    void explainsWhyNothingCanProbe()
    {
        QFETCH(QList<ProbeKind>, kinds);
        QFETCH(bool, unprivilegedOnly);
        QFETCH(QStringList, said);
        QFETCH(QStringList, notSaid);
        if (unprivilegedOnly && setup() != QLatin1String("unprivileged"))
            QSKIP("needs probe-setup.sh unprivileged");
        // No UDP echo port is set, so UDP echo cannot start in either row. The row with all three
        // kinds also needs the system to refuse ICMP, hence the skip above.
        ProbeOptions options;
        options.kinds = kinds;
        LatencyProber prober(QStringLiteral("127.0.0.1"), options);
        QVERIFY(!prober.start());
        QCOMPARE(prober.kind(), ProbeKind::None);
        QVERIFY(!prober.isProbing());
        for (const QString& part : said)
            QVERIFY2(prober.reason().contains(part), qPrintable(prober.reason()));
        for (const QString& part : notSaid)
            QVERIFY2(!prober.reason().contains(part), qPrintable(prober.reason()));
    }

    void refusesAHostName()
    {
        // A port is given so that the host name is the only ground for refusal, not a missing echo
        // port.
        LatencyProber prober(QStringLiteral("localhost"), only(ProbeKind::UdpEcho, 10, 7));
        QVERIFY(!prober.start());
        QVERIFY2(prober.reason().contains(QLatin1String("not a numeric IP address")), qPrintable(prober.reason()));
    }

    void udpEchoWithoutAnswer_data()
    {
        QTest::addColumn<bool>("silentListener");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("withinMs");
        QTest::addRow("closed port") << false << QStringLiteral("the port is closed") << 1000;
        // Three probes unanswered, each after the 1 s timeout.
        QTest::addRow("a listener that never answers")
            << true << QStringLiteral("no UDP echo reply came from its port") << 4000;
    }

    void udpEchoWithoutAnswer()
    {
        QFETCH(bool, silentListener);
        QFETCH(QString, said);
        QFETCH(int, withinMs);
        QUdpSocket silent;
        quint16 port = 0;
        if (silentListener) {
            QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
            port = silent.localPort();
        } else {
            port = closedUdpPort(QHostAddress::LocalHost);
        }
        LatencyProber prober(QStringLiteral("127.0.0.1"), only(ProbeKind::UdpEcho, 10, port));
        // Both spies are attached before start(), so a signal sent early is not missed.
        QSignalSpy failures(&prober, &LatencyProber::failed);
        QSignalSpy samples(&prober, &LatencyProber::sampleReady);
        QElapsedTimer timer;
        timer.start();
        // Starting succeeds in both rows: that nobody answers shows only once probes have gone
        // out, so the failure comes later through failed().
        QVERIFY(prober.start());
        QVERIFY(failures.wait(withinMs + 2000));
        // The wait is more generous than the limit: for the closed port the signal is awaited for
        // 3 s but must come within 2 s, so a late failure is reported with its time.
        QVERIFY2(timer.elapsed() < withinMs + 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(prober.reason().contains(said), qPrintable(prober.reason()));
        QCOMPARE(failures.first().first().toString(), prober.reason());
        QCOMPARE(prober.kind(), ProbeKind::None);
        // Without an echo nothing was measured: no sample, not even a lost one.
        QTest::qWait(200);
        QCOMPARE(samples.size(), 0);
        // The 200 ms wait also gives a repeated failed() time to show; at 10 probes per second,
        // two more would have been due in it.
        QCOMPARE(failures.size(), 1);
    }

    void countsLostProbesAfterTheTimeout()
    {
        UdpEchoResponder responder;
        QVERIFY(responder.listen(QStringLiteral("127.0.0.1")));
        const quint16 port = responder.port();
        LatencyProber prober(QStringLiteral("127.0.0.1"), only(ProbeKind::UdpEcho, 20, port));
        // Pairs a sample with the moment it was delivered, read from LatencyClock so that it can
        // be set against sentNs.
        struct Outcome {
            ProbeSample sample;
            qint64 arrivedNs;
        };
        QList<Outcome> outcomes;
        connect(&prober, &LatencyProber::sampleReady, this, [&](const ProbeSample& s) {
            outcomes << Outcome { s, LatencyClock::nowNs() };
        });
        QSignalSpy finished(&prober, &LatencyProber::finished);
        QVERIFY(prober.start());
        QTest::qWait(500);
        // The echo falls silent: a socket that never answers takes the port.
        responder.close();
        // Read after the responder has closed, so a probe sent later than this cannot have been
        // answered by it.
        const qint64 silentFromNs = LatencyClock::nowNs();
        QUdpSocket silent;
        // Taking over the same port matters: an open port whose owner says nothing makes probes
        // time out, whereas a closed one can be reported as closed.
        QVERIFY(silent.bind(QHostAddress::LocalHost, port));
        QTest::qWait(500);
        prober.stop();
        QVERIFY(finished.wait(3000));
        QCOMPARE(outcomes.size(), int(prober.sentCount()));

        int lost = 0;
        for (const Outcome& outcome : outcomes) {
            // Probes sent in the last 20 ms before the silence may or may not have been answered,
            // so neither branch judges them. With the silence at 500 ms, one sent at 450 ms must
            // be answered, one at 490 ms is passed over and one at 510 ms must be lost.
            if (outcome.sample.sentNs < silentFromNs - 20000000) {
                QVERIFY2(!outcome.sample.lost(), "a probe before the silence was lost");
            } else if (outcome.sample.sentNs > silentFromNs) {
                QVERIFY(outcome.sample.lost());
                // Declared lost only once the timeout (1 s) had passed.
                QVERIFY(outcome.arrivedNs - outcome.sample.sentNs >= 1000000000);
                ++lost;
            }
        }
        // About 10 probes fall into the 500 ms of silence at 20 per second; requiring 5 allows for
        // slow pacing while ruling out that the loss branch was hardly reached.
        QVERIFY2(lost >= 5, qPrintable(QString::number(lost)));
        QCOMPARE(finished.size(), 1);
    }

    void ignoresRepliesNotItsOwn()
    {
        // An echo that, for every request, sends at once what a prober must not count (a
        // reply with another token, the request itself, a stray datagram) and the right
        // reply only 30 ms later, twice: a probe resolved by an impostor shows as a short
        // round trip, one counted twice as an extra sample.
        QUdpSocket echo;
        QVERIFY(echo.bind(QHostAddress::LocalHost, 0));
        connect(&echo, &QUdpSocket::readyRead, this, [&echo] {
            while (echo.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = echo.receiveDatagram();
                const auto request
                    = EchoFormat::decode(datagram.data().constData(), std::size_t(datagram.data().size()));
                // Whatever does not decode as an echo datagram gets no answer at all.
                if (!request)
                    continue;
                const QHostAddress peer = datagram.senderAddress();
                const auto peerPort = quint16(datagram.senderPort());
                // The peer's address and port are captured by value because the timer below calls
                // this lambda after the current pass of the loop has ended.
                const auto send = [&echo, peer, peerPort](const EchoFormat::Datagram& d) {
                    const auto bytes = EchoFormat::encode(d);
                    echo.writeDatagram(QByteArray(bytes.data(), int(bytes.size())), peer, peerPort);
                };
                // Differs from the right reply in the token alone, so matching by sequence number
                // is not enough to pass.
                send({ EchoFormat::Kind::Reply, request->sequence, request->token + 1 });
                // Carries the right sequence and token but is still a request, so the prober has
                // to check the kind as well.
                send(*request);
                echo.writeDatagram(QByteArrayLiteral("stray"), peer, peerPort);
                const EchoFormat::Datagram reply { EchoFormat::Kind::Reply, request->sequence, request->token };
                // With echo as the context object, a reply still pending is dropped if the socket
                // is destroyed first.
                QTimer::singleShot(30, &echo, [send, reply] {
                    send(reply);
                    send(reply);
                });
            }
        });
        LatencyProber prober(QStringLiteral("127.0.0.1"), only(ProbeKind::UdpEcho, 20, echo.localPort()));
        QList<ProbeSample> samples;
        connect(&prober, &LatencyProber::sampleReady, this, [&](const ProbeSample& s) { samples << s; });
        QVERIFY(prober.start());
        QTest::qWait(400);
        prober.stop();
        QTRY_COMPARE(samples.size(), int(prober.sentCount()));
        QTest::qWait(100); // the last replies' second copies
        // Had a second copy been counted, the list would by now be longer than the number of
        // probes sent.
        QCOMPARE(samples.size(), int(prober.sentCount()));
        QVERIFY(samples.size() >= 5);
        QSet<quint16> sequences;
        for (const ProbeSample& sample : samples) {
            QVERIFY(!sample.lost());
            // One millisecond below the 30 ms delay leaves room for timer rounding, while a probe
            // resolved by one of the immediate datagrams would normally come in far below it.
            QVERIFY2(*sample.roundTripMs >= 29, qPrintable(QString::number(*sample.roundTripMs)));
            sequences.insert(sample.sequence);
        }
        QCOMPARE(sequences.size(), samples.size());
    }
};

QTEST_GUILESS_MAIN(TestLatencyProber)
#include "tst_LatencyProber.moc"
