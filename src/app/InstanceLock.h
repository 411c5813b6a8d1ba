#pragma once

#include <QString>
#include <QtGlobal>

/// The lock one instance of the application holds for its whole life: an flock() on a
/// file, which the kernel drops however the process ends, so a crash leaves no lock to
/// clear. The file names its holder as QLockFile does (PID, program name, host, machine
/// and boot identities, a line each), so a build that locks with QLockFile and this one
/// see each other's lock. Unlike QLockFile it does not flush the file to the disk: a lock
/// only means something while its holder runs, and the flush could hold a start back
/// for tens of milliseconds on a busy disk.
class InstanceLock {
public:
    enum class Result {
        Taken,
        /// A running process holds it.
        Held,
        /// The file cannot be made or locked; errorString() says why.
        Failed,
    };

    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result tryLock();
    /// Removes the file and lets the lock go.
    void unlock();
    bool isLocked() const { return fd >= 0; }
    QString errorString() const { return error; }

    /// The PID that the file at path names (0: none or unreadable).
    static qint64 holderPid(const QString& path);

private:
    QString path;
    QString error;
    int fd = -1;
};
