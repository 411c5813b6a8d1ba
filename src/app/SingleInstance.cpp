#include "SingleInstance.h"

#include "InstanceLock.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "Log.h"

namespace {
const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray showAnswer = QByteArrayLiteral("shown\n");
constexpr int retryDelayMs = 100;
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , folder(folder.isEmpty() ? runtimeFolder() : folder)
{
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
    if (lock)
        lock->unlock();
}

QString SingleInstance::runtimeFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return xdg;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    // A folder only this user may enter, so no other user can take the lock or the socket.
    const QString own = QDir::tempPath() + QStringLiteral("/lumetra-") + QString::number(::geteuid());
    QDir().mkpath(own);
    if (QFileInfo(own).ownerId() != ::geteuid()
        || !QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QString(); // someone else's: no lock is made there
    return own;
}

QString SingleInstance::lockPath() const { return folder + QStringLiteral("/lumetra.lock"); }

QString SingleInstance::socketPath() const { return folder + QStringLiteral("/lumetra.socket"); }

qint64 SingleInstance::holderPid() const
{
    return InstanceLock::holderPid(lockPath());
}

SingleInstance::Role SingleInstance::start(int answerTimeoutMs)
{
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        Log::warning(QStringLiteral("SingleInstance: no folder %1 for the lock; running without it").arg(folder));
        return Role::Unguarded;
    }
    // Held for the life of the application; a holder that has gone holds nothing.
    lock = std::make_unique<InstanceLock>(lockPath());

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const InstanceLock::Result locked = lock->tryLock();
        if (locked == InstanceLock::Result::Taken)
            break;
        if (locked == InstanceLock::Result::Failed) {
            Log::warning(QStringLiteral("SingleInstance: cannot make the lock %1 (%2); running without it")
                             .arg(lockPath(), lock->errorString()));
            lock.reset();
            return Role::Unguarded;
        }
        const int left = answerTimeoutMs - int(waited.elapsed());
        if (handOver(qMax(left, retryDelayMs)))
            return Role::HandedOver;
        // The holder may still be starting (no socket yet) or be ending.
        if (waited.elapsed() >= answerTimeoutMs)
            return Role::Unanswered;
        QThread::msleep(retryDelayMs);
    }

    // The socket opens once the event loop runs, so that it does not hold the window
    // back: a later launch in between finds the lock taken and retries until it answers.
    QTimer::singleShot(0, this, &SingleInstance::listen);
    return Role::Primary;
}

void SingleInstance::listen()
{
    if (server)
        return;
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed holder would refuse the listen; the lock is ours.
    QLocalServer::removeServer(socketPath());
    if (!server->listen(socketPath())) {
        Log::warning(QStringLiteral("SingleInstance: cannot listen on %1: %2; a later launch cannot hand over")
                         .arg(socketPath(), server->errorString()));
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::serveConnection);
}

bool SingleInstance::handOver(int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(qMin(timeoutMs, 1000)))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        const int left = timeoutMs - int(elapsed.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            return false;
        answer += socket.readAll();
    }
    return answer == showAnswer;
}

void SingleInstance::serveConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine();
            if (request == showRequest) {
                Log::info(QStringLiteral("SingleInstance: another launch asked for the window"));
                emit activationRequested();
                socket->write(showAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}
