// The endpoint while there is no avahi-daemon (and first not even a system bus): the
// application goes on, says once why discovery is unavailable, and publishes as soon
// as the daemon runs. Runs on host a of netns-avahi.sh, whose daemon it stops and
// starts.

#include <memory>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AvahiConnection.h"
#include "DiscoveryTestSupport.h"
#include "DnsSdEndpoint.h"

class tst_DnsSdEndpointWithoutDaemon : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    QTemporaryDir busDir;
    QString busLink;

    int logCount(const QString& text) const
    {
        int count = 0;
        for (const std::string& line : log->last_formatted()) {
            count += QString::fromStdString(line).contains(text) ? 1 : 0;
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        if (!TestHosts::present()) {
            QSKIP("needs the test hosts of netns-avahi.sh (run through it: netns-avahi.sh run a <this test>)");
        }
        spdlog::default_logger()->sinks().push_back(log);
        QVERIFY(TestHosts::control({ QStringLiteral("stop-avahi"), QStringLiteral("a") }));
        // The bus is reached through a link that does not exist yet: no bus at first.
        QVERIFY(busDir.isValid());
        busLink = busDir.filePath(QStringLiteral("system_bus_socket"));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(busLink));
    }

    void cleanupTestCase()
    {
        // The script stops the daemon itself; nothing to restore.
    }

    void publishesOnceTheDaemonRuns()
    {
        const QString name = QStringLiteral("Alone,5201,10_77_0_1,veth0");
        Recorder events;
        auto server = DnsSdEndpoint::initWithProtocol(QStringLiteral("LumetraServer"), name);
        server->setDelegate(&events);
        EndpointError error;
        QVERIFY(server->start(&error));
        QVERIFY(server->port() != 0);

        AvahiConnection* avahi = AvahiConnection::shared();
        QSignalSpy availability(avahi, &AvahiConnection::availabilityChanged);
        QVERIFY(!avahi->isAvailable());
        QVERIFY2(avahi->unavailableReason().startsWith(QLatin1String("the system bus cannot be reached")),
            qPrintable(avahi->unavailableReason()));
        // Retries do not repeat the message.
        QTest::qWait(AvahiConnection::retryIntervalMs * 2 + 200);
        QCOMPARE(logCount(QStringLiteral("service discovery is unavailable")), 1);
        QVERIFY(server->name().isEmpty());
        QVERIFY(!server->isAdvertising());

        // The bus appears, the daemon not yet.
        const QString bus = TestHosts::state() + QStringLiteral("/a/bus/system_bus_socket");
        QVERIFY(QFile::link(bus, busLink));
        // Seen at the next retry; the limit allows for a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(avahi->unavailableReason(), QStringLiteral("the avahi-daemon is not running"), 15000);
        QCOMPARE(logCount(QStringLiteral("service discovery is unavailable")), 2);

        // And then the daemon: published without anyone asking again.
        QVERIFY(TestHosts::control({ QStringLiteral("start-avahi"), QStringLiteral("a") }));
        QTRY_VERIFY_WITH_TIMEOUT(avahi->isAvailable(), 10000);
        // Mostly one change. Under load avahi-client can take the daemon's state from its
        // GetState reply first and then still deliver the start-up's queued "registering"
        // signal: available, unavailable, available within milliseconds. Either way the
        // signal only ever reports changes and ends on available, and the return is said
        // once.
        QTest::qWait(500);
        QVERIFY(availability.count() % 2 == 1);
        for (qsizetype i = 0; i < availability.count(); ++i) {
            QCOMPARE(availability.at(i).first().toBool(), i % 2 == 0);
        }
        QVERIFY(avahi->isAvailable());
        QCOMPARE(logCount(QStringLiteral("service discovery is available again")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server->name(), name, 15000);
        QVERIFY(server->isBrowsing());
        QCOMPARE(events.endpointEvents(), QStringList());
    }

    void publishesAgainWhenTheDaemonComesBack()
    {
        const QString name = QStringLiteral("Again,5201,10_77_0_1,veth0");
        Recorder events;
        auto server = DnsSdEndpoint::initWithProtocol(QStringLiteral("LumetraServer"), name);
        server->setDelegate(&events);
        QVERIFY(server->start());
        if (!AvahiConnection::shared()->isAvailable()) {
            // Left stopped by a failed case before.
            QFile::link(TestHosts::state() + QStringLiteral("/a/bus/system_bus_socket"), busLink);
            TestHosts::control({ QStringLiteral("start-avahi"), QStringLiteral("a") });
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->name(), name, 15000);
        QVERIFY(server->localService());

        AvahiConnection* avahi = AvahiConnection::shared();
        const int messagesBefore = logCount(QStringLiteral("service discovery is unavailable"));
        QVERIFY(TestHosts::control({ QStringLiteral("stop-avahi"), QStringLiteral("a") }));
        QTRY_VERIFY_WITH_TIMEOUT(!avahi->isAvailable(), 10000);
        QTest::qWait(300);
        QCOMPARE(avahi->unavailableReason(), QStringLiteral("the avahi-daemon is not running"));
        QCOMPARE(logCount(QStringLiteral("service discovery is unavailable")), messagesBefore + 1);
        QVERIFY(!server->isAdvertising());
        QVERIFY(!server->isBrowsing());
        QVERIFY(!server->localService());

        QVERIFY(TestHosts::control({ QStringLiteral("start-avahi"), QStringLiteral("a") }));
        QTRY_VERIFY_WITH_TIMEOUT(server->localService().has_value(), 15000);
        QVERIFY(server->isAdvertising());
        QVERIFY(server->isBrowsing());
        // The daemon's absence is no publish failure.
        QCOMPARE(events.endpointEvents(), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_DnsSdEndpointWithoutDaemon)
#include "tst_DnsSdEndpointWithoutDaemon.moc"
