#pragma once

#include <QByteArray>
#include <QList>

/// The running copies of the measurement tool that belong to an instance of the
/// application. Each instance puts its marker into its own environment, so every tool
/// it starts (directly or through any child) carries it; the clean-up reads the marker
/// from /proc/<pid>/environ and ends only the tools of this instance and, at start, the
/// orphans of an instance that has gone. Tools of an instance that is still running,
/// and tools without a marker, are never touched.
class ToolProcesses {
public:
    /// The environment variable that carries the marker.
    static const char* const markerVariable;

    /// This process's marker: "<pid>:<start time>:<pid namespace>", the PID and start
    /// time (clock ticks since boot) as /proc shows them, and the inode of the PID
    /// namespace they belong to. A PID alone could name a later process.
    static QByteArray instanceMarker();
    /// Puts this process's marker into its environment (replacing one inherited from a
    /// parent), so that every child started from now on inherits it.
    static void markThisInstance();

    /// Whether the instance the marker names is gone: its PID no longer exists, is a
    /// zombie, or belongs to a process with another start time. A marker of another
    /// PID namespace, or one that cannot be read, is never judged gone: its PID cannot
    /// be checked from here.
    static bool instanceIsGone(const QByteArray& marker);

    struct Tool {
        qint64 pid = 0;
        QByteArray marker; // empty when the tool carries none
    };
    /// The copies of the tool that run as this user (their executable is named
    /// mac-native-iperf, also when the file has been replaced since they started).
    static QList<Tool> runningTools();

    /// At quit: sends SIGTERM to this instance's own tools. Returns how many were sent it.
    static int endOwnTools();
    /// At start: sends SIGTERM to this instance's own tools and to the orphans of gone
    /// instances (it marks this instance first). Returns how many were sent it.
    static int endOwnAndOrphanedTools();

private:
    enum class Scope { Own, OwnAndOrphaned };
    static int endTools(Scope scope);
};
