#pragma once

#include <QString>

class QProcess;

/// Runs one command line through "/bin/sh -c" without waiting for it.
class ShellTask {
public:
    /// A prepared, not yet started child: "/bin/sh" "-c" <commandLine>, standard input
    /// from the null device, standard output and error inherited from the application.
    /// The caller owns the object.
    static QProcess* taskForShellCommand(const QString& commandLine);

    /// Starts the command and returns at once (call it on the main thread). Nothing reads its output or looks at its
    /// exit status, and a failure to start is not reported. The process object frees
    /// itself once the child has ended (Qt reaps the child then), so neither zombies
    /// nor objects pile up. The command runs in a process group of its own; when the
    /// application quits, every group still running gets SIGTERM and, after a short
    /// grace, SIGKILL, so no child of the shell outlives the application.
    static void executeShellCommandAsynchronously(const QString& commandLine);

    /// The word in single quotes for the shell, so that it reaches the command as one
    /// literal argument whatever it holds. Callers quote every word that comes from
    /// outside the system.
    static QString quotedArgument(const QString& word);
};
