#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <QSet>

namespace TestSupport {

/// The file descriptors this process has open, read from /proc/self/fd (without the
/// one the listing itself uses).
inline QSet<int> openDescriptors()
{
    QSet<int> open;
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return open;
    while (const dirent* entry = ::readdir(listing)) {
        bool number = false;
        const int fd = QByteArray(entry->d_name).toInt(&number);
        if (number && fd != ::dirfd(listing))
            open.insert(fd);
    }
    ::closedir(listing);
    return open;
}

/// The descriptors among fds that a started program would inherit (no FD_CLOEXEC).
inline QList<int> inheritable(const QSet<int>& fds)
{
    QList<int> result;
    for (const int fd : fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            result << fd;
    }
    return result;
}

}
