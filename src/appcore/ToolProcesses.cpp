#include "ToolProcesses.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>

#include "Log.h"

const char* const ToolProcesses::markerVariable = "LUMETRA_INSTANCE";

namespace {

const QByteArray toolName = QByteArrayLiteral("mac-native-iperf");

QByteArray readWhole(const QByteArray& path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            data.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return data;
}

QByteArray readLink(const QByteArray& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
    return length > 0 ? QByteArray(buffer, length) : QByteArray();
}

QByteArray procPath(const QByteArray& pid, const char* entry) { return "/proc/" + pid + '/' + entry; }

struct ProcessState {
    char state = 0;
    QByteArray startTime;
};

/// The state letter and start time from /proc/<pid>/stat; the name in parentheses may
/// hold spaces and parentheses itself, so the fields are counted from the last ')'.
std::optional<ProcessState> processState(const QByteArray& pid)
{
    const QByteArray stat = readWhole(procPath(pid, "stat"));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // Field 3 (state) comes first here; field 22 is the start time.
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return std::nullopt;
    return ProcessState { fields.at(0).at(0), fields.at(19) };
}

/// The inode number of the PID namespace of this process ("pid:[4026531836]").
QByteArray ownPidNamespace()
{
    const QByteArray link = readLink("/proc/self/ns/pid");
    const qsizetype open = link.indexOf('[');
    const qsizetype close = link.indexOf(']');
    return open >= 0 && close > open ? link.mid(open + 1, close - open - 1) : QByteArray("0");
}

bool isToolExecutable(const QByteArray& pid)
{
    QByteArray exe = readLink(procPath(pid, "exe"));
    // A copy started before the installed file was replaced runs a deleted file.
    const QByteArray deleted = QByteArrayLiteral(" (deleted)");
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe.mid(exe.lastIndexOf('/') + 1) == toolName;
}

QByteArray markerOf(const QByteArray& pid)
{
    const QByteArray prefix = QByteArray(ToolProcesses::markerVariable) + '=';
    const QList<QByteArray> variables = readWhole(procPath(pid, "environ")).split('\0');
    for (const QByteArray& variable : variables) {
        if (variable.startsWith(prefix))
            return variable.mid(prefix.size());
    }
    return {};
}

bool ownedByThisUser(const QByteArray& pid)
{
    struct stat info { };
    const QByteArray path = "/proc/" + pid;
    return ::stat(path.constData(), &info) == 0 && info.st_uid == ::geteuid();
}

/// A handle on the process that stays with it even when its PID is taken by another
/// one later, so the checks made through /proc after opening it cannot be outdated by
/// the signal. -1 where the kernel has no process handles (before Linux 5.3).
int openProcessHandle(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

bool terminate(int handle, qint64 pid)
{
#ifdef SYS_pidfd_send_signal
    if (handle >= 0)
        return ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0) == 0;
#else
    Q_UNUSED(handle);
#endif
    return ::kill(pid_t(pid), SIGTERM) == 0;
}

}

QByteArray ToolProcesses::instanceMarker()
{
    // The PID as /proc numbers it, which is what the clean-up reads back.
    QByteArray pid = readLink("/proc/self");
    if (pid.isEmpty())
        pid = QByteArray::number(qint64(::getpid()));
    const std::optional<ProcessState> state = processState("self");
    return pid + ':' + (state ? state->startTime : QByteArray("0")) + ':' + ownPidNamespace();
}

void ToolProcesses::markThisInstance()
{
    const QByteArray marker = instanceMarker();
    if (qgetenv(markerVariable) != marker)
        qputenv(markerVariable, marker);
}

bool ToolProcesses::instanceIsGone(const QByteArray& marker)
{
    const QList<QByteArray> parts = marker.split(':');
    if (parts.size() != 3 || parts.at(2) != ownPidNamespace())
        return false;
    bool numeric = false;
    const qint64 pid = parts.at(0).toLongLong(&numeric);
    if (!numeric || pid <= 0 || parts.at(1).isEmpty())
        return false;
    const std::optional<ProcessState> state = processState(QByteArray::number(pid));
    return !state || state->state == 'Z' || state->startTime != parts.at(1);
}

QList<ToolProcesses::Tool> ToolProcesses::runningTools()
{
    QList<Tool> tools;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return tools;
    const qint64 self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        bool numeric = false;
        const QByteArray pid(entry->d_name);
        const qint64 number = pid.toLongLong(&numeric);
        if (!numeric || number <= 0 || number == self)
            continue;
        if (!ownedByThisUser(pid) || !isToolExecutable(pid))
            continue;
        tools.append({ number, markerOf(pid) });
    }
    ::closedir(proc);
    return tools;
}

int ToolProcesses::endOwnTools() { return endTools(Scope::Own); }

int ToolProcesses::endOwnAndOrphanedTools()
{
    markThisInstance();
    return endTools(Scope::OwnAndOrphaned);
}

int ToolProcesses::endTools(Scope scope)
{
    const QByteArray own = instanceMarker();
    const auto shouldEnd = [&](const QByteArray& marker) {
        if (marker.isEmpty())
            return false;
        return marker == own || (scope == Scope::OwnAndOrphaned && instanceIsGone(marker));
    };

    int ended = 0;
    for (const Tool& tool : runningTools()) {
        if (!shouldEnd(tool.marker))
            continue;
        const int handle = openProcessHandle(tool.pid);
        if (handle < 0 && errno != ENOSYS)
            continue; // it has ended meanwhile
        // The PID may have been taken by another process since the scan: check again
        // through the handle's process before ending it.
        const QByteArray pid = QByteArray::number(tool.pid);
        const QByteArray marker = markerOf(pid);
        if (isToolExecutable(pid) && marker == tool.marker) {
            const bool ours = marker == own;
            if (terminate(handle, tool.pid)) {
                ++ended;
                Log::info(
                    QStringLiteral("ToolProcesses: ended tool %1 of %2 instance %3")
                        .arg(QString::number(tool.pid), ours ? QStringLiteral("this") : QStringLiteral("the gone"),
                            QString::fromLatin1(marker)));
            } else if (errno != ESRCH) {
                Log::warning(QStringLiteral("ToolProcesses: could not end tool %1: %2")
                                 .arg(QString::number(tool.pid), QString::fromLocal8Bit(::strerror(errno))));
            }
        }
        if (handle >= 0)
            ::close(handle);
    }
    return ended;
}
