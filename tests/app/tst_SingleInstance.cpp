// One application per user: this test is the first instance, made as main() makes it
// and driven through its widgets; the second is the real lumetra, started in the same
// home while the first runs a client test against a real iperf3 on 127.0.0.1.
// Before that, the hand-over socket on its own: between this build and an earlier one
// (whose QLocalServer and QLocalSocket are stood in for here), at the longest socket
// path there is, and what it leaves open.

#include <atomic>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "Application.h"
#include "ClientTab.h"
#include "Descriptors.h"
#include "Iperf3TestServer.h"
#include "MainView.h"
#include "NotificationCenter.h"
#include "SingleInstance.h"
#include "TestController.h"

namespace {

const QString lockName = QStringLiteral("lumetra.lock");
const QString socketName = QStringLiteral("lumetra.socket");

/// The running instance, in a thread of its own so that it answers from its event loop
/// while a later launch waits on the test's thread. As this build makes it, or as an
/// earlier build did: the same lock, and a QLocalServer at the same path that answers
/// the same line.
class Holder : public QThread {
public:
    Holder(const QString& folder, bool earlierBuild)
        : folder(folder)
        , earlierBuild(earlierBuild)
    {
        start();
        ready.acquire();
    }
    ~Holder() override
    {
        quit();
        wait();
    }

    /// Returns once the holder has handled what was queued for it (its listening too).
    void settle()
    {
        QMetaObject::invokeMethod(
            anchor, [] {}, Qt::BlockingQueuedConnection);
    }

    bool primary = false;
    std::atomic<int> activations { 0 };

private:
    void run() override
    {
        QObject context;
        anchor = &context;
        std::unique_ptr<SingleInstance> instance;
        std::unique_ptr<QLockFile> lock;
        std::unique_ptr<QLocalServer> server;
        if (earlierBuild) {
            lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + lockName);
            lock->setStaleLockTime(0);
            server = std::make_unique<QLocalServer>();
            server->setSocketOptions(QLocalServer::UserAccessOption);
            const QString path = folder + QLatin1Char('/') + socketName;
            QLocalServer::removeServer(path);
            primary = lock->tryLock(0) && server->listen(path);
            QObject::connect(server.get(), &QLocalServer::newConnection, &context, [this, &server] {
                while (QLocalSocket* socket = server->nextPendingConnection()) {
                    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                        if (!socket->canReadLine())
                            return;
                        if (socket->readLine() == "show\n") {
                            ++activations;
                            socket->write("shown\n");
                            socket->flush();
                        }
                        socket->disconnectFromServer();
                    });
                }
            });
        } else {
            instance = std::make_unique<SingleInstance>(folder);
            primary = instance->start() == SingleInstance::Role::Primary;
            QObject::connect(instance.get(), &SingleInstance::activationRequested, &context, [this] { ++activations; });
        }
        ready.release();
        exec();
    }

    const QString folder;
    const bool earlierBuild;
    QSemaphore ready;
    QObject* anchor = nullptr;
};

/// A launch of an earlier build asking for the window, as it did through QLocalSocket.
bool earlierBuildHandsOver(const QString& folder, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(folder + QLatin1Char('/') + socketName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write("show\n");
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer == "shown\n";
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString logText(const QString& supportFolder)
{
    QString text;
    const QDir folder(supportFolder);
    for (const QString& name : folder.entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

}

class tst_SingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void laterLaunchHandsOverAcrossBuilds_data();
    void laterLaunchHandsOverAcrossBuilds();
    void socketPathLongerThanAnAddressIsRefusedNotCut_data();
    void socketPathLongerThanAnAddressIsRefusedNotCut();
    void descriptorsAreCloseOnExecAndGoWithTheInstance();
    void secondLaunchDuringTestRaisesFirstWindowAndEnds();

private:
    QTemporaryDir home;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(home.isValid());
    // This process and the lumetra it starts share the home, as two launches by one user.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    // No system bus: nothing is advertised on the host's network.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    // The server tab serves on a free loopback-chosen port, not on the default one.
    const QString folder = home.filePath(QStringLiteral("config/Lumetra"));
    QVERIFY(QDir().mkpath(folder));
    QFile settings(folder + QStringLiteral("/Lumetra.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nserverPort=" + QByteArray::number(TestSupport::freeTcpPort()) + "\n");
}

void tst_SingleInstance::laterLaunchHandsOverAcrossBuilds_data()
{
    QTest::addColumn<bool>("earlierHolder");
    QTest::addColumn<bool>("earlierLaunch");
    QTest::addRow("this build to this build") << false << false;
    QTest::addRow("this build to a running earlier build") << true << false;
    QTest::addRow("an earlier build to this build running") << false << true;
}

void tst_SingleInstance::laterLaunchHandsOverAcrossBuilds()
{
    QFETCH(bool, earlierHolder);
    QFETCH(bool, earlierLaunch);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Holder holder(folder.path(), earlierHolder);
    QVERIFY(holder.primary);

    if (earlierLaunch) {
        holder.settle();
        QVERIFY(earlierBuildHandsOver(folder.path(), 5000));
    } else {
        SingleInstance later(folder.path());
        QCOMPARE(later.start(5000), SingleInstance::Role::HandedOver);
    }
    QCOMPARE(holder.activations.load(), 1);
    // Only this user may connect, and nothing is left beside the lock and the socket.
    const QFileInfo socket(folder.filePath(socketName));
    QCOMPARE(socket.permissions()
            & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                | QFile::ExeUser),
        QFile::Permissions());
    QCOMPARE(entries(folder.path()), (QStringList { lockName, socketName }));
}

void tst_SingleInstance::socketPathLongerThanAnAddressIsRefusedNotCut_data()
{
    QTest::addColumn<int>("pathLength");
    QTest::addColumn<bool>("handsOver");
    // sun_path holds 108 bytes with the terminating zero.
    QTest::addRow("longest path that fits") << 107 << true;
    // Cut to 107 bytes it would name "lumetra.socke" beside the lock.
    QTest::addRow("one byte too long") << 108 << false;
}

void tst_SingleInstance::socketPathLongerThanAnAddressIsRefusedNotCut()
{
    QFETCH(int, pathLength);
    QFETCH(bool, handsOver);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const qsizetype nameLength = pathLength - base.path().size() - 2 - socketName.size();
    QVERIFY(nameLength > 0);
    const QString folder = base.filePath(QString(nameLength, QLatin1Char('d')));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(QFile::encodeName(folder + QLatin1Char('/') + socketName).size(), pathLength);

    // The holder runs either way, listening where the path allows it.
    Holder holder(folder, false);
    QVERIFY(holder.primary);
    holder.settle();
    SingleInstance later(folder);
    QCOMPARE(later.start(handsOver ? 5000 : 300),
        handsOver ? SingleInstance::Role::HandedOver : SingleInstance::Role::Unanswered);
    QCOMPARE(holder.activations.load(), handsOver ? 1 : 0);
    QCOMPARE(entries(folder), handsOver ? (QStringList { lockName, socketName }) : QStringList { lockName });
}

void tst_SingleInstance::descriptorsAreCloseOnExecAndGoWithTheInstance()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QSet<int> before = TestSupport::openDescriptors();
    {
        Holder holder(folder.path(), false);
        QVERIFY(holder.primary);
        holder.settle();
        // A launch that connected and has not said anything yet keeps its connection.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(folder.filePath(socketName));
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(silent >= 0);
        QCOMPARE(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        {
            SingleInstance later(folder.path());
            QCOMPARE(later.start(5000), SingleInstance::Role::HandedOver);
        }
        holder.settle();
        const QSet<int> during = TestSupport::openDescriptors();
        // The listening socket and the silent launch's connection at least.
        QVERIFY(during.size() >= before.size() + 3);
        QCOMPARE(TestSupport::inheritable(during - before), QList<int>());
        ::close(silent);
    }
    QCOMPARE(TestSupport::openDescriptors(), before);
    // The socket goes with its holder, the lock with it.
    QCOMPARE(entries(folder.path()), QStringList());
}

void tst_SingleInstance::secondLaunchDuringTestRaisesFirstWindowAndEnds()
{
    TestSupport::Iperf3TestServer iperf3;
    QVERIFY2(iperf3.start(), qPrintable(iperf3.errorString()));

    QStringList infoMessages;
    QObject observer;
    NotificationCenter::defaultCenter()->addObserver(&observer, QStringLiteral("showInfoMessage"),
        [&](const QVariantMap& userInfo) { infoMessages << userInfo.value(QStringLiteral("message")).toString(); });

    SingleInstance instance;
    QCOMPARE(instance.start(), SingleInstance::Role::Primary);
    Application delegate;
    connect(&instance, &SingleInstance::activationRequested, &delegate, &Application::showMainWindow);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    auto* tab = qobject_cast<ClientTab*>(delegate.mainView()->clientTab());
    QVERIFY(tab);
    QTRY_VERIFY(tab->defaults != nullptr);

    // A 6-second test with 1-second intervals: long enough that the second launch
    // falls inside it on a loaded machine too.
    constexpr double duration = 6.0;
    tab->clientToServerIpAddress->setText(QStringLiteral("127.0.0.1"));
    Q_EMIT tab->clientToServerIpAddress->editingFinished();
    tab->clientToServerPort->setText(QString::number(iperf3.port()));
    Q_EMIT tab->clientToServerPort->editingFinished();
    tab->testDuration->setText(QString::number(duration));
    Q_EMIT tab->testDuration->editingFinished();
    tab->statsInterval->setCurrentIndex(0);
    QTest::mouseClick(tab->runClientButton, Qt::LeftButton);
    QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));
    const TestControllerPtr test = tab->testList().tests().front();
    QTRY_VERIFY_WITH_TIMEOUT(!test->results().empty(), 10000);

    // The user has moved to another window and minimised this one.
    QWidget other;
    other.show();
    other.activateWindow();
    delegate.mainWindow()->showMinimized();
    QTRY_COMPARE(QApplication::activeWindow(), &other);

    // The second launch, while the first test runs.
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(LUMETRA_APP_PATH), {});
    QVERIFY(second.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    const QByteArray secondOutput = second.readAll();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, secondOutput.constData());
    QCOMPARE(activations.count(), 1);
    QVERIFY(!(delegate.mainWindow()->windowState() & Qt::WindowMinimized));
    QTRY_COMPARE(QApplication::activeWindow(), delegate.mainWindow());
    QCOMPARE(tab->runClientButton->text(), QStringLiteral("Stop Test"));

    // The first test goes on to its end with its real numbers.
    QTRY_COMPARE_WITH_TIMEOUT(tab->runClientButton->text(), QStringLiteral("Run Test"), 30000);
    QVERIFY2(infoMessages.join(QString()).isEmpty(), qPrintable(infoMessages.join(QLatin1Char('\n'))));
    const ResultRecordList& results = test->results();
    int intervals = 0;
    for (const ResultRecordPtr& result : results) {
        QVERIFY2(result->sentBandwidth > 0, qPrintable(result->startTime + QLatin1Char('-') + result->endTime));
        if (result->endTime.toDouble() - result->startTime.toDouble() < duration - 0.5)
            ++intervals;
    }
    QVERIFY2(intervals >= int(duration), qPrintable(QString::number(intervals)));
    // Newest first: the summary spans the whole duration.
    const ResultRecordPtr& summary = results.front();
    QCOMPARE(summary->startTime, QStringLiteral("0.00"));
    QVERIFY2(qAbs(summary->endTime.toDouble() - duration) < 0.5, qPrintable(summary->endTime));

    // The second launch wrote nothing to the log: only this instance's banner is there.
    const QString log = logText(home.filePath(QStringLiteral("data/Lumetra")));
    QCOMPARE(log.count(QLatin1String("Starting Mac Lumetra Version")), 1);

    NotificationCenter::defaultCenter()->removeObserver(&observer);
    delegate.applicationWillTerminate();
}

int main(int argc, char** argv)
{
    // As main() does: the first instance is the application itself.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationName(QStringLiteral("Lumetra"));
    tst_SingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SingleInstance.moc"
