/*
 * Guards a path with an exclusive flock(): tryLock() opens the file, locks it, checks that the
 * path still names it and writes the holder's description into it. The open descriptor is the
 * lock, so fd is non-negative only while it is held, and unlock() or the destructor ends it.
 * holderPid() reads the file without locking, so its answer may be out of date.
 */
#include "InstanceLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace {

// The PID stays on the first line, the only one holderPid() reads.
QByteArray holderDescription()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId()
        + '\n';
}

QString systemError(const char* what, int code)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(code)));
}

}

InstanceLock::InstanceLock(QString path)
    : path(std::move(path))
{
}

InstanceLock::~InstanceLock() { unlock(); }

InstanceLock::Result InstanceLock::tryLock()
{
    if (fd >= 0)
        return Result::Taken;
    const QByteArray name = QFile::encodeName(path);
    // A holder that ends removes the file before it lets the lock go; a lock got on the
    // file it removed is on no file at all, so the file is opened again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // There is no O_TRUNC because the file may still describe a running holder. O_CLOEXEC
        // keeps programs started later from inheriting the descriptor and with it the lock.
        const int opened = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (opened < 0) {
            error = systemError("open", errno);
            return Result::Failed;
        }
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, as close() may change errno.
            const int code = errno;
            ::close(opened);
            if (code == EWOULDBLOCK)
                return Result::Held;
            error = systemError("flock", code);
            return Result::Failed;
        }
        struct stat locked = {};
        struct stat named = {};
        // Say the holder unlinks inode 7 after it was opened here: the lock on 7 succeeds, but the
        // path is missing or names inode 9, so the next attempt opens afresh.
        if (::fstat(opened, &locked) != 0 || ::stat(name.constData(), &named) != 0 || locked.st_dev != named.st_dev
            || locked.st_ino != named.st_ino) {
            ::close(opened);
            continue;
        }
        const QByteArray description = holderDescription();
        // Emptied first, so a longer old description leaves no tail.
        if (::ftruncate(opened, 0) != 0
            || ::pwrite(opened, description.constData(), size_t(description.size()), 0) != description.size()) {
            error = systemError("write", errno);
            ::close(opened);
            return Result::Failed;
        }
        fd = opened;
        return Result::Taken;
    }
    error = QStringLiteral("the file kept being replaced");
    return Result::Failed;
}

void InstanceLock::unlock()
{
    if (fd < 0)
        return;
    // Removed while still locked: whoever opens the path next makes a new file.
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
    fd = -1;
}

qint64 InstanceLock::holderPid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // "4711\n" gives 4711; an empty file, other text or a negative number gives 0.
    const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}
