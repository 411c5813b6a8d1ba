#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QString>

class InstanceLock;
class QSocketNotifier;

/// One application per user. The first instance holds a lock file and listens on a
/// local socket beside it, in the user's runtime folder; a later launch finds the lock
/// taken, asks the running instance through the socket to bring its window to the
/// front, and ends. An instance that crashed holds no lock.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        /// This process holds the lock and serves the hand-over socket.
        Primary,
        /// The running instance was asked to show its window: this launch ends (status 0).
        HandedOver,
        /// Another instance holds the lock but did not answer in time.
        Unanswered,
        /// No lock could be made (the runtime folder is not writable): this process runs
        /// unguarded.
        Unguarded,
    };

    /// The lock and socket live in folder (the runtime folder when empty).
    explicit SingleInstance(const QString& folder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the lock, or hands over to the instance that holds it. Waits up to
    /// answerTimeoutMs for an instance that is still starting or ending. The holder
    /// listens on the socket from the event loop on.
    Role start(int answerTimeoutMs = 5000);

    /// $XDG_RUNTIME_DIR, else Qt's runtime location, else a folder of this user's own
    /// in the temporary folder.
    static QString runtimeFolder();
    QString lockPath() const;
    QString socketPath() const;
    /// The PID written in the lock file by the instance that holds it (0: unknown).
    qint64 holderPid() const;

signals:
    /// A later launch asked for the window (emitted on the main thread).
    void activationRequested();

private:
    struct Caller;

    bool handOver(int timeoutMs);
    void listen();
    void serveConnection();
    void readCaller(Caller* caller);
    void dropCaller(Caller* caller);

    QString folder;
    std::unique_ptr<InstanceLock> lock;
    // The hand-over socket: a plain AF_UNIX stream socket, as QLocalServer made it in
    // earlier builds, so that launches of either build hand over to the other.
    int listeningFd = -1;
    QSocketNotifier* listeningNotifier = nullptr;
    std::vector<std::unique_ptr<Caller>> callers;
};
