#include "SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "InstanceLock.h"
#include "Log.h"

namespace {
const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray showAnswer = QByteArrayLiteral("shown\n");
constexpr int retryDelayMs = 100;
// A caller sends one short line; one that sends more without a newline is let go.
constexpr qsizetype longestRequest = 1024;

/// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

/// The address of the socket at path; false when the path does not fit in it (it is
/// never cut short: a shorter path would name another file).
bool socketAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray encoded = QFile::encodeName(path);
    *address = sockaddr_un {};
    address->sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address->sun_path)
        return false;
    std::copy(encoded.cbegin(), encoded.cend(), address->sun_path);
    return true;
}

/// Waits until fd is ready for events or the deadline has passed.
bool waitFor(int fd, short events, const QElapsedTimer& elapsed, int timeoutMs)
{
    for (;;) {
        const int left = timeoutMs - int(elapsed.elapsed());
        if (left <= 0)
            return false;
        pollfd entry { fd, events, 0 };
        const int ready = ::poll(&entry, 1, left);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

QString lastError() { return qt_error_string(errno); }

/// A listening socket at path that only this user may connect to. As QLocalServer did
/// for earlier builds, it is bound in a private folder beside path, given its mode
/// there and then moved into place, so that it is never reachable with other
/// permissions; the move replaces a socket file left by a holder that crashed.
int listenAt(const QString& path, QString* reason)
{
    sockaddr_un address;
    if (!socketAddress(path, &address)) {
        *reason = QStringLiteral("the path is too long for a local socket");
        return -1;
    }
    QByteArray privateFolder = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.XXXXXX";
    if (!::mkdtemp(privateFolder.data())) {
        *reason = lastError();
        return -1;
    }
    const QByteArray boundPath = privateFolder + "/s";
    const QByteArray finalPath = QFile::encodeName(path);
    sockaddr_un bound;
    socketAddress(QFile::decodeName(boundPath), &bound); // shorter than path: it fits
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const bool listening = socket.get() >= 0
        && ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0
        && ::chmod(boundPath.constData(), S_IRWXU) == 0 && ::listen(socket.get(), 50) == 0
        && ::rename(boundPath.constData(), finalPath.constData()) == 0;
    if (!listening) {
        *reason = lastError();
        ::unlink(boundPath.constData());
    }
    ::rmdir(privateFolder.constData());
    return listening ? socket.release() : -1;
}

}

/// A launch connected to the hand-over socket.
struct SingleInstance::Caller {
    Caller(int fd, QObject* parent)
        : fd(fd)
        , notifier(new QSocketNotifier(fd, QSocketNotifier::Read, parent))
    {
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller()
    {
        // The notifier may be the one whose signal is being handled.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }

    Descriptor fd;
    QSocketNotifier* notifier;
    QByteArray received;
};

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , folder(folder.isEmpty() ? runtimeFolder() : folder)
{
}

SingleInstance::~SingleInstance()
{
    callers.clear();
    if (listeningFd >= 0) {
        delete listeningNotifier;
        ::close(listeningFd);
        // As QLocalServer::close() did: the next holder finds no socket of a gone one.
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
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

qint64 SingleInstance::holderPid() const { return InstanceLock::holderPid(lockPath()); }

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
    if (listeningFd >= 0)
        return;
    QString reason;
    listeningFd = listenAt(socketPath(), &reason);
    if (listeningFd < 0) {
        Log::warning(QStringLiteral("SingleInstance: cannot listen on %1: %2; a later launch cannot hand over")
                         .arg(socketPath(), reason));
        return;
    }
    listeningNotifier = new QSocketNotifier(listeningFd, QSocketNotifier::Read, this);
    connect(listeningNotifier, &QSocketNotifier::activated, this, &SingleInstance::serveConnection);
}

bool SingleInstance::handOver(int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    sockaddr_un address;
    if (!socketAddress(socketPath(), &address))
        return false;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return false;
    // A holder whose backlog is full refuses at once (EAGAIN): retry for up to a second.
    const int connectTimeoutMs = qMin(timeoutMs, 1000);
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINTR)
            return false;
        if (elapsed.elapsed() >= connectTimeoutMs)
            return false;
        QThread::msleep(10);
    }
    qsizetype sent = 0;
    while (sent < showRequest.size()) {
        const ssize_t written
            = ::send(socket.get(), showRequest.constData() + sent, size_t(showRequest.size() - sent), MSG_NOSIGNAL);
        if (written >= 0)
            sent += written;
        else if ((errno != EAGAIN && errno != EINTR) || !waitFor(socket.get(), POLLOUT, elapsed, timeoutMs))
            return false;
    }
    QByteArray answer;
    while (!answer.contains('\n')) {
        char buffer[64];
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got > 0)
            answer.append(buffer, got);
        else if (got == 0 || (errno != EAGAIN && errno != EINTR) || !waitFor(socket.get(), POLLIN, elapsed, timeoutMs))
            return false;
    }
    return answer == showAnswer;
}

void SingleInstance::serveConnection()
{
    for (;;) {
        const int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the caller stays queued; try again in a
                // moment rather than at every turn of the event loop.
                Log::warning(QStringLiteral("SingleInstance: cannot accept a launch: %1").arg(lastError()));
                listeningNotifier->setEnabled(false);
                QTimer::singleShot(
                    retryDelayMs, listeningNotifier, [notifier = listeningNotifier] { notifier->setEnabled(true); });
            }
            return;
        }
        callers.push_back(std::make_unique<Caller>(fd, this));
        Caller* caller = callers.back().get();
        connect(caller->notifier, &QSocketNotifier::activated, this, [this, caller] { readCaller(caller); });
    }
}

void SingleInstance::readCaller(Caller* caller)
{
    char buffer[256];
    for (;;) {
        const ssize_t got = ::recv(caller->fd.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            caller->received.append(buffer, got);
            if (caller->received.contains('\n') || caller->received.size() > longestRequest)
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return; // the line is not complete yet
        dropCaller(caller); // it left before its line, or its connection failed
        return;
    }
    const qsizetype end = caller->received.indexOf('\n');
    if (end >= 0 && caller->received.left(end + 1) == showRequest) {
        Log::info(QStringLiteral("SingleInstance: another launch asked for the window"));
        emit activationRequested();
        // A fresh connection's buffer takes the few bytes at once.
        ::send(caller->fd.get(), showAnswer.constData(), size_t(showAnswer.size()), MSG_NOSIGNAL);
    }
    dropCaller(caller);
}

void SingleInstance::dropCaller(Caller* caller)
{
    const auto found = std::find_if(
        callers.begin(), callers.end(), [caller](const std::unique_ptr<Caller>& c) { return c.get() == caller; });
    if (found != callers.end())
        callers.erase(found);
}
