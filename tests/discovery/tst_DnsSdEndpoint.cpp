// The Bonjour endpoint against real avahi-daemons: runs on host a of netns-avahi.sh,
// with a peer process on host b.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <avahi-common/error.h>

#include <QHostAddress>
#include <QTest>

#include "AvahiConnection.h"
#include "Descriptors.h"
#include "DiscoveryTestSupport.h"
#include "DnsSdEndpoint.h"

namespace {

/// A peer on this host: a non-blocking TCP socket connected to 127.0.0.1:port; -1
/// when it cannot connect.
int connectedPeer(quint16 port)
{
    // Close-on-exec matters here too: descriptorsAreCloseOnExecAndGoWithStop counts this peer
    // among the new descriptors and expects none of them to be inheritable.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On loopback, connect waits only for the kernel's handshake with the listening socket. It
    // therefore returns although the endpoint, which runs on this same thread, has not accepted
    // the connection yet.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Sends bytes without blocking the event loop, on which the endpoint reads them.
bool sendAll(int fd, qsizetype bytes)
{
    const QByteArray chunk(16 * 1024, 'x');
    QElapsedTimer clock;
    clock.start();
    // A send may take less than a chunk, so the loop counts down by what was really sent. 300 *
    // 1024 bytes need at least 19 sends: 18 full chunks of 16384 bytes and a last one of 12288.
    // The 4000 bytes of the reset row fit in one.
    while (bytes > 0) {
        // MSG_DONTWAIT makes a full socket buffer show as EAGAIN. A blocking send would wait for a
        // reader that cannot run while this thread is held.
        const ssize_t sent = ::send(fd, chunk.constData(), size_t(qMin(bytes, chunk.size())), MSG_DONTWAIT);
        // The 15 seconds cover the whole transfer, not one send. Past them a full buffer counts as
        // failure, like any other error.
        if (sent > 0) {
            bytes -= sent;
        } else if (errno == EAGAIN && clock.elapsed() < 15000) {
            // Runs the event loop, so the endpoint gets to read and make room for the next send.
            QTest::qWait(5);
        } else {
            return false;
        }
    }
    return true;
}

}

// Each test starts its own endpoints and checks them from up to three sides: the Recorder set as
// delegate, the shared observer on this host, and a Peer process on host b. The QTRY waits run the
// event loop on which the endpoints work, so a plain blocking wait in their place would stall what
// is being waited for. The daemons outlive a single test, so a new test needs service names that
// no other test uses, or a late withdrawal could be taken for its own.
class tst_DnsSdEndpoint : public QObject {
    Q_OBJECT

private:
    // Publication, with probing, takes about a second on an idle link.
    static constexpr int publishTimeoutMs = 15000;
    // A connection, its end or a withdrawal shows within moments on an idle machine;
    // the limit allows for a loaded one.
    static constexpr int eventTimeoutMs = 15000;

    // Returns null, with the reason in the log, when start fails, so callers check the pointer
    // first. Success does not mean that the name is published: a name already taken shows later,
    // through the delegate. The delegate is passed as a bare pointer, so the tests declare the
    // Recorder before the endpoint and it is destroyed after it.
    std::unique_ptr<DnsSdEndpoint> startEndpoint(const QString& name, DnsSdEndpointDelegate* delegate)
    {
        auto server = DnsSdEndpoint::initWithProtocol(QStringLiteral("LumetraServer"), name);
        server->setDelegate(delegate);
        EndpointError error;
        if (!server->start(&error)) {
            qWarning("start failed: %d %s", error.code, qPrintable(error.message));
            return nullptr;
        }
        return server;
    }

    // Another endpoint on host a that watches what is advertised.
    Recorder observerEvents;
    // Declared after its recorder, hence destroyed before it. It is set in initTestCase and serves
    // all tests, which read observerEvents rather than the endpoint itself.
    std::unique_ptr<DnsSdEndpoint> observer;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, not just this function.
        if (!TestHosts::present()) {
            QSKIP("needs the test hosts of netns-avahi.sh (run through it: netns-avahi.sh run a <this test>)");
        }
        // The connection to the daemon comes up through the event loop, so it is waited for.
        // Checking it first tells a missing daemon apart from a failed publication.
        QTRY_VERIFY_WITH_TIMEOUT(AvahiConnection::shared()->isAvailable(), 10000);
        observer = startEndpoint(QStringLiteral("observer,0,0_0_0_0,test"), &observerEvents);
        QVERIFY(observer);
        // An endpoint starts to browse once its own publication is confirmed, so the observer has
        // to get this far before its list means anything.
        QTRY_COMPARE_WITH_TIMEOUT(observer->name(), QStringLiteral("observer,0,0_0_0_0,test"), publishTimeoutMs);
    }

    // Does nothing when initTestCase skipped and no observer was made.
    void cleanupTestCase() { observer.reset(); }

    void advertisesNameAndSocketPort_data()
    {
        QTest::addColumn<QString>("advertisedServiceName");
        QTest::addColumn<QString>("advertised");
        QTest::addRow("name without dots stays as given") << QStringLiteral("Mac,5201,192_168_1_5,WiFi (Primary)")
                                                          << QStringLiteral("Mac,5201,192_168_1_5,WiFi (Primary)");
        // Four dots are replaced, one in the host part and three in the address. The commas
        // between the fields, and the spaces and parentheses of the other row, stay.
        QTest::addRow("every dot becomes an underscore")
            << QStringLiteral("My.Mac,5201,192.168.1.5,WiFi") << QStringLiteral("My_Mac,5201,192_168_1_5,WiFi");
    }

    void advertisesNameAndSocketPort()
    {
        QFETCH(QString, advertisedServiceName);
        QFETCH(QString, advertised);
        // Host b must be up and running before the endpoint starts, so its own start-up time does
        // not count against the wait for the advertisement.
        Peer browser({ QStringLiteral("browse") });
        QVERIFY(!browser.waitForLine(QStringLiteral("published")).isEmpty());

        // No delegate: the endpoint publishes and browses all the same.
        auto server = startEndpoint(advertisedServiceName, nullptr);
        QVERIFY(server);
        QVERIFY(server->port() != 0);
        // The 5201 inside the name is only text. The endpoint listens on a port of its own, and
        // that is the one host b has to resolve below.
        QVERIFY(server->port() != 5201);
        // Known right after start, unlike name(), which stays empty until the daemon confirms the
        // publication.
        QCOMPARE(server->advertisedServiceName(), advertised);

        // Host b sees the name, and resolves it to host a's address and the socket's port.
        const QString resolved = browser.waitForLine(QStringLiteral("resolved ") + advertised);
        // waitForLine was given only the start of the line. The comparison adds what follows it,
        // the address and the port.
        QCOMPARE(resolved, QStringLiteral("resolved %1 10.77.0.1 %2").arg(advertised).arg(server->port()));
        // Confirmed by this host's daemon after its own probing, maybe after host b saw it.
        QTRY_COMPARE_WITH_TIMEOUT(server->name(), advertised, publishTimeoutMs);
        QVERIFY(server->isBrowsing());
        QVERIFY(!browser.lines.contains(QStringLiteral("unresolved ") + advertised));

        // And the advertisement goes with the endpoint.
        server.reset();
        QVERIFY(!browser.waitForLine(QStringLiteral("removed ") + advertised).isEmpty());
    }

    void reportsOtherEndpointsButNotItsOwn()
    {
        Recorder firstEvents;
        Recorder secondEvents;
        const QString first = QStringLiteral("Studio,5201,10_77_0_1,veth0 (Primary)");
        // This name is the beginning of the first one, so only a comparison of whole names keeps
        // the two endpoints apart.
        const QString second = QStringLiteral("Studio,5201,10_77_0_1,veth0");
        auto firstServer = startEndpoint(first, &firstEvents);
        auto secondServer = startEndpoint(second, &secondEvents);
        QVERIFY(firstServer && secondServer);
        Peer remote({ QStringLiteral("publish"), QStringLiteral("Lab,5202,10_0_0_7,Ethernet") });

        QTRY_VERIFY_WITH_TIMEOUT(firstEvents.present.contains(second), publishTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(secondEvents.present.contains(first), publishTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            firstEvents.present.contains(QStringLiteral("Lab,5202,10_0_0_7,Ethernet")), publishTimeoutMs);
        // Give a late report of its own advertisement the chance to show up.
        QTest::qWait(500);
        QVERIFY(!firstEvents.events.contains(QStringLiteral("added:") + first));
        QVERIFY(!secondEvents.events.contains(QStringLiteral("added:") + second));
        QCOMPARE(firstServer->localService()->name, first);

        // Each service once, although Avahi reports it per interface and protocol.
        QCOMPARE(firstEvents.events.count(QStringLiteral("added:") + second), 1);
        const ServiceDescriptor lab = *std::find_if(firstEvents.added.cbegin(), firstEvents.added.cend(),
            [](const ServiceDescriptor& s) { return s.name.startsWith(QLatin1String("Lab,")); });
        QCOMPARE(lab.type, QStringLiteral("_LumetraServer._tcp"));
        QCOMPARE(lab.domain, QStringLiteral("local"));
        // endpointEvents() leaves out the "added:" entries that events holds. An empty list means
        // that no connection, stop or failure was reported.
        QCOMPARE(firstEvents.endpointEvents(), QStringList());
    }

    void nameTakenIsPublishFailure_data()
    {
        QTest::addColumn<bool>("takenOnOtherHost");
        QTest::addColumn<QString>("name");
        // The rows use different names, so the withdrawal after the first cannot disturb the
        // second.
        QTest::addRow("by an endpoint of this host") << false << QStringLiteral("Twin,5201,10_77_0_9,veth0");
        QTest::addRow("by another host") << true << QStringLiteral("Twin,5201,10_77_0_8,veth0");
    }

    void nameTakenIsPublishFailure()
    {
        QFETCH(bool, takenOnOtherHost);
        QFETCH(QString, name);
        Recorder holderEvents;
        std::unique_ptr<DnsSdEndpoint> holder;
        std::unique_ptr<Peer> remote;
        // Only one of holder and remote is set, depending on the row. Both are declared outside
        // the branches because the name has to stay taken until the test ends.
        if (takenOnOtherHost) {
            remote = std::make_unique<Peer>(QStringList { QStringLiteral("publish"), name });
            QVERIFY(!remote->waitForLine(QStringLiteral("published")).isEmpty());
        } else {
            holder = startEndpoint(name, &holderEvents);
            QVERIFY(holder);
            QTRY_COMPARE_WITH_TIMEOUT(holder->name(), name, publishTimeoutMs);
        }
        // The name must be established before the second endpoint asks for it. If both were still
        // probing, either of them could lose.
        QTRY_VERIFY_WITH_TIMEOUT(observerEvents.present.contains(name), publishTimeoutMs);

        Recorder events;
        auto server = startEndpoint(name, &events);
        // Starting succeeds even though the name is taken: the socket opens at once, and the
        // collision arrives afterwards as didNotStart.
        QVERIFY(server);
        QTRY_COMPARE_WITH_TIMEOUT(
            events.endpointEvents(), QStringList { QStringLiteral("didNotStart") }, publishTimeoutMs);
        QCOMPARE(
            events.failures.first().value(DnsSdEndpoint::ErrorDomainKey).toString(), DnsSdEndpoint::AvahiErrorDomain);
        QCOMPARE(events.failures.first().value(DnsSdEndpoint::ErrorCodeKey).toInt(), int(AVAHI_ERR_COLLISION));
        // Not renamed, not advertised, not browsing; the socket stays open.
        QVERIFY(server->name().isEmpty());
        QVERIFY(!server->isAdvertising());
        QVERIFY(!server->isBrowsing());
        QVERIFY(server->port() != 0);
        // Leaves time for a second failure report or a late connection event, either of which
        // would make the count 2.
        QTest::qWait(300);
        QCOMPARE(events.endpointEvents().size(), 1);
        // The holder on this host must not notice the attempt: same name, still advertised,
        // nothing reported.
        if (holder) {
            QCOMPARE(holder->name(), name);
            QVERIFY(holder->isAdvertising());
            QCOMPARE(holderEvents.endpointEvents(), QStringList());
        }
    }

    void peerConnectionWithdrawsAdvertisementUntilItLeaves()
    {
        const QString name = QStringLiteral("Desk,5201,10_77_0_1,veth0");
        Recorder events;
        auto server = startEndpoint(name, &events);
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(observerEvents.present.contains(name), publishTimeoutMs);

        Peer peer({ QStringLiteral("connect"), QStringLiteral("10.77.0.1"), QString::number(server->port()) });
        QVERIFY(!peer.waitForLine(QStringLiteral("connected")).isEmpty());
        // The whole list is compared, so an extra or repeated event fails as well as a missing
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents(), QStringList { QStringLiteral("connected") }, eventTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!observerEvents.present.contains(name), eventTimeoutMs);
        QVERIFY(!server->isAdvertising());
        QVERIFY(server->hasConnection());

        // Whatever the peer sends is swallowed without a report.
        peer.send("send");
        peer.send("send");
        QTest::qWait(300);
        QCOMPARE(events.endpointEvents(), QStringList { QStringLiteral("connected") });

        peer.send("close");
        QVERIFY(!peer.waitForLine(QStringLiteral("closed")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents(),
            (QStringList { QStringLiteral("connected"), QStringLiteral("lostConnection") }), eventTimeoutMs);
        // Back under the same name.
        QTRY_VERIFY_WITH_TIMEOUT(observerEvents.present.contains(name), publishTimeoutMs);
        // The observer may list the name before this endpoint gets its own confirmation, so both
        // are waited for before the state is checked.
        QTRY_COMPARE_WITH_TIMEOUT(server->name(), name, publishTimeoutMs);
        QVERIFY(server->isAdvertising());
        QVERIFY(!server->hasConnection());
    }

    void peerThatSendsAndLeavesEndsItsConnection_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("reset");
        // 307200 bytes in total, so data is still arriving over several reads when the close
        // follows.
        QTest::addRow("sends more than one read takes, then closes") << 300 * 1024 << false;
        // A reset is the peer's end, not a failure of the endpoint.
        QTest::addRow("sends, then resets the connection") << 4000 << true;
    }

    void peerThatSendsAndLeavesEndsItsConnection()
    {
        QFETCH(int, bytes);
        QFETCH(bool, reset);
        Recorder events;
        auto server = startEndpoint(QStringLiteral("Leave,5201,10_77_0_1,veth0"), &events);
        QVERIFY(server);
        const int peer = connectedPeer(server->port());
        QVERIFY(peer >= 0);
        // The endpoint must have accepted the connection before data and reset follow. Otherwise
        // the reset could hit a connection it has not yet taken.
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents(), QStringList { QStringLiteral("connected") }, eventTimeoutMs);
        QVERIFY(!server->isAdvertising());
        QVERIFY(sendAll(peer, bytes));
        if (reset) {
            // Unread data or not, a zero linger time ends the connection with a reset.
            const linger now { 1, 0 };
            // Has to be set before the close below, which is what sends the reset.
            QCOMPARE(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
        }
        ::close(peer);

        // Both rows expect the same two events, so a reset is reported exactly like an orderly
        // close.
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents(),
            (QStringList { QStringLiteral("connected"), QStringLiteral("lostConnection") }), eventTimeoutMs);
        QVERIFY(!server->hasConnection());
        // Listening and advertised again, for the next peer.
        QVERIFY(server->isAdvertising());
        const int next = connectedPeer(server->port());
        QVERIFY(next >= 0);
        // The third event is the new peer's, after connected and lostConnection of the first.
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents().size(), 3, eventTimeoutMs);
        ::close(next);
    }

    void descriptorsAreCloseOnExecAndGoWithStop()
    {
        // Taken while the observer and the shared Avahi connection are already open, so their
        // descriptors are in both sets and drop out of the difference.
        const QSet<int> before = TestSupport::openDescriptors();
        Recorder events;
        auto server = startEndpoint(QStringLiteral("Descriptors,5201,10_77_0_1,veth0"), &events);
        QVERIFY(server);
        const int peer = connectedPeer(server->port());
        QVERIFY(peer >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents(), QStringList { QStringLiteral("connected") }, eventTimeoutMs);

        const QSet<int> during = TestSupport::openDescriptors();
        // The listening socket, the accepted connection and the peer at least.
        QVERIFY(during.size() >= before.size() + 3);
        QCOMPARE(TestSupport::inheritable(during - before), QList<int>());
        server->stop();
        ::close(peer);
        // No event loop runs between stop and this check, so stop itself has to close the
        // listening socket and the accepted connection. The endpoint object still exists and its
        // browser was not stopped, so neither may hold a descriptor of its own.
        QCOMPARE(TestSupport::openDescriptors(), before);
    }

    void newerConnectionReplacesCurrentOne()
    {
        Recorder events;
        auto server = startEndpoint(QStringLiteral("Replace,5201,10_77_0_1,veth0"), &events);
        QVERIFY(server);
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, server->port());
        // The first connection must be reported before the second is opened, or the order in which
        // they replace each other would be open.
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents().size(), 1, eventTimeoutMs);
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, server->port());
        QTRY_COMPARE_WITH_TIMEOUT(events.endpointEvents().size(), 2, eventTimeoutMs);
        // The first one is closed by the endpoint, without a lost-connection report.
        QTRY_COMPARE_WITH_TIMEOUT(first.state(), QAbstractSocket::UnconnectedState, eventTimeoutMs);
        // Checked only after the first socket has seen its end, so a lost-connection report caused
        // by the replacement would have had its chance to show.
        QCOMPARE(events.endpointEvents(), (QStringList { QStringLiteral("connected"), QStringLiteral("connected") }));
        QVERIFY(!server->isAdvertising());
        QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    }

    void sameNameRepublishesRightAfterTeardown()
    {
        // Every network change tears all endpoints down and makes them anew at once.
        const QString name = QStringLiteral("Again,5201,10_77_0_1,veth0");
        Recorder firstEvents;
        auto first = startEndpoint(name, &firstEvents);
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(first->name(), name, publishTimeoutMs);
        // stop ends the advertisement and the listening socket, stopBrowser ends the browsing. A
        // full teardown needs both.
        first->stop();
        first->stopBrowser();
        first.reset();

        Recorder events;
        // Follows the teardown without a wait. If the old registration were still in force, the
        // new one would collide and didNotStart would appear in events, which the last check rules
        // out.
        auto again = startEndpoint(name, &events);
        QVERIFY(again);
        QTRY_COMPARE_WITH_TIMEOUT(again->name(), name, publishTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(observerEvents.present.contains(name), publishTimeoutMs);
        QCOMPARE(events.endpointEvents(), QStringList());
    }

    void stopWithdrawsAdvertisementButKeepsBrowsing()
    {
        const QString name = QStringLiteral("Stop,5201,10_77_0_1,veth0");
        Recorder events;
        auto server = startEndpoint(name, &events);
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(observerEvents.present.contains(name), publishTimeoutMs);
        // Browsing starts when this host's daemon confirms the publication, which may
        // come after other browsers of the same daemon already list the name.
        QTRY_COMPARE_WITH_TIMEOUT(server->name(), name, publishTimeoutMs);
        QVERIFY(server->isBrowsing());

        server->stop();
        // Compared without waiting: the delegate is told before stop returns.
        QCOMPARE(events.endpointEvents(), QStringList { QStringLiteral("stopped") });
        QTRY_VERIFY_WITH_TIMEOUT(!observerEvents.present.contains(name), eventTimeoutMs);
        QVERIFY(!server->isAdvertising());
        QVERIFY(server->isBrowsing());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, server->port());
        // Nothing listens any more, so the attempt must fail. The limit of 2000 ms only bounds the
        // wait if no refusal comes.
        QVERIFY(!probe.waitForConnected(2000));
        // The stopped endpoint still reports what appears.
        const QString later = QStringLiteral("Later,5201,10_77_0_1,veth0");
        // Started after the stop, so its report can only come from a browser that is still
        // running.
        auto laterServer = startEndpoint(later, nullptr);
        QVERIFY(laterServer);
        QTRY_VERIFY_WITH_TIMEOUT(events.present.contains(later), publishTimeoutMs);

        server->stopBrowser();
        QVERIFY(!server->isBrowsing());
    }
};

// The waits need an event loop but no window, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_DnsSdEndpoint)
#include "tst_DnsSdEndpoint.moc"
