#include <cstdio>
#include <vector>

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include "Application.h"
#include "NotificationCenter.h"
#include "ReachabilityMonitor.h"
#include "SettingsStore.h"

// The monitor is watched for real: inside a network namespace made by the test, the
// test adds and removes addresses and routes on a veth pair while a copy of this
// executable runs the application's reachability watch in that namespace and prints
// what it logs and posts. Nothing leaves the namespace.

namespace {

const char* childVariable = "LUMETRA_REACHABILITY_CHILD_HOST";
const QString available = QStringLiteral("Internet is available on system!");
const QString unavailable = QStringLiteral("Internet is not available on system!");
const QString posted = QStringLiteral("POSTED InternetDidBecomeAvailableOnSystemNotification");

/// The child: the application's checkReachability() with the host from the environment.
int runChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    spdlog::default_logger()->set_pattern("%v");
    spdlog::default_logger()->flush_on(spdlog::level::err);
    SettingsStore::shared()->registerDefaults(
        { { QStringLiteral("reachabilityHost"), QString::fromLocal8Bit(qgetenv(childVariable)) } });
    QObject context;
    NotificationCenter::defaultCenter()->addObserver(
        &context, QStringLiteral("InternetDidBecomeAvailableOnSystemNotification"), [](const QVariantMap&) {
            std::fputs("POSTED InternetDidBecomeAvailableOnSystemNotification\n", stdout);
            std::fflush(stdout);
        });
    Application delegate;
    delegate.checkReachability();
    return QCoreApplication::exec();
}

bool run(const QStringList& arguments, QString* errors = nullptr)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForFinished(10000)) {
        if (errors)
            *errors = ip.errorString();
        return false;
    }
    if (errors)
        *errors = QString::fromLocal8Bit(ip.readAllStandardError()).trimmed();
    return ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

/// A namespace with a veth pair v0/v1, both up; deleted with everything in it at the
/// end, also when a check fails half-way.
struct NetworkNamespace {
    QString name;
    bool created = false;
    std::unique_ptr<QProcess> child;

    ~NetworkNamespace()
    {
        if (child && child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(5000);
        }
        if (created)
            run({ QStringLiteral("netns"), QStringLiteral("del"), name });
    }
    bool ip(const QString& command)
    {
        return run(QStringList({ QStringLiteral("-n"), name }) + command.split(QLatin1Char(' ')));
    }
};

struct Step {
    QString commands; // ip commands inside the namespace, separated by ";"
    QStringList expected; // what the child reports after them
};

}

Q_DECLARE_METATYPE(std::vector<Step>)

class tst_ReachabilityMonitor : public QObject {
    Q_OBJECT
private slots:
    void reportsEveryChangeInNamespace_data();
    void reportsEveryChangeInNamespace();
};

void tst_ReachabilityMonitor::reportsEveryChangeInNamespace_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<std::vector<Step>>("steps");

    const QString gateway = QStringLiteral("10.20.0.254");
    QTest::addRow("host name: a default route counts, nothing else")
        << QStringLiteral("www.example.org")
        << std::vector<Step> {
               { QString(), { unavailable } },
               { QStringLiteral("addr add 10.20.0.1/24 dev v0"), {} },
               { QStringLiteral("route add 10.99.0.0/16 via ") + gateway, {} },
               { QStringLiteral("route add default via ") + gateway, { available, posted } },
               { QStringLiteral("route del default"), { unavailable } },
               { QStringLiteral("route add default via ") + gateway, { available, posted } },
               // The far end going down takes the carrier away: the route stays but is dead.
               { QStringLiteral("link set v1 down"), { unavailable } },
               { QStringLiteral("link set v1 up"), { available, posted } },
               // The address goes and takes its routes along.
               { QStringLiteral("addr del 10.20.0.1/24 dev v0"), { unavailable } },
           };
    QTest::addRow("address: a covering route counts")
        << QStringLiteral("10.99.3.4")
        << std::vector<Step> {
               { QString(), { unavailable } },
               { QStringLiteral("addr add 10.20.0.1/24 dev v0"), {} },
               { QStringLiteral("route add 10.98.0.0/16 via ") + gateway, {} },
               { QStringLiteral("route add 10.99.0.0/16 via ") + gateway, { available, posted } },
               { QStringLiteral("route del 10.99.0.0/16"), { unavailable } },
               { QStringLiteral("route add default via ") + gateway, { available, posted } },
           };
}

void tst_ReachabilityMonitor::reportsEveryChangeInNamespace()
{
    QFETCH(QString, host);
    QFETCH(std::vector<Step>, steps);

    NetworkNamespace ns;
    static int namespaces = 0;
    ns.name = QStringLiteral("lumetra-reach-%1-%2").arg(QCoreApplication::applicationPid()).arg(++namespaces);
    QString why;
    if (!run({ QStringLiteral("netns"), QStringLiteral("add"), ns.name }, &why))
        QSKIP(qPrintable(QStringLiteral("cannot create a network namespace here (needs root and iproute2): ") + why));
    ns.created = true;
    QVERIFY(ns.ip(QStringLiteral("link set lo up")));
    if (!ns.ip(QStringLiteral("link add v0 type veth peer name v1")))
        QSKIP("cannot create a veth pair in the network namespace (no veth support in this kernel)");
    QVERIFY(ns.ip(QStringLiteral("link set v0 up")));
    QVERIFY(ns.ip(QStringLiteral("link set v1 up")));

    ns.child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), host);
    // Settings of its own, so that no stored host of the machine's user gets in the way.
    QTemporaryDir config;
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    ns.child->setProcessEnvironment(environment);
    ns.child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ns.child->start(QStringLiteral("ip"),
        { QStringLiteral("netns"), QStringLiteral("exec"), ns.name, QCoreApplication::applicationFilePath() });
    QVERIFY2(ns.child->waitForStarted(10000), qPrintable(ns.child->errorString()));

    QStringList seen;
    QStringList expected;
    auto readLines = [&] {
        while (ns.child->canReadLine())
            seen << QString::fromUtf8(ns.child->readLine()).trimmed();
    };
    for (const Step& step : steps) {
        if (!step.commands.isEmpty())
            for (const QString& command : step.commands.split(QLatin1Char(';')))
                QVERIFY2(ns.ip(command.trimmed()), qPrintable(command));
        expected += step.expected;
        if (step.expected.isEmpty()) {
            // Nothing is to happen: give the monitor time to (wrongly) react.
            QTest::qWait(400);
            readLines();
        } else {
            // Waits for the reports; the comparison below shows what came when too few do.
            [[maybe_unused]] const bool arrived = QTest::qWaitFor(
                [&] {
                    readLines();
                    return seen.size() >= expected.size();
                },
                10000);
        }
        QCOMPARE(seen, expected);
    }
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_ReachabilityMonitor test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ReachabilityMonitor.moc"
