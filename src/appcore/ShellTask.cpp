#include "ShellTask.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QProcess>

namespace {

// How long a command has to end after SIGTERM before its group gets SIGKILL. Quitting
// waits this long at most, so the window does not hang.
constexpr int terminateGraceMs = 300;

/// The asynchronous commands still running. The shell may start children of its own
/// (a pipeline, a background job, every command of a list but the last), and killing
/// the shell alone leaves them under init; each command therefore runs in a process
/// group of its own, and the whole group is ended when the application quits or this
/// object goes.
class RunningCommands : public QObject {
public:
    static RunningCommands* instance()
    {
        static QPointer<RunningCommands> commands;
        QCoreApplication* app = QCoreApplication::instance();
        if (!commands && app) {
            commands = new RunningCommands(app);
            QObject::connect(app, &QCoreApplication::aboutToQuit, commands, &RunningCommands::endAll);
        }
        return commands;
    }

    void add(QProcess* task)
    {
        // Parented here: the destructor below ends the commands before their objects go.
        task->setParent(this);
        tasks.removeIf([](const QPointer<QProcess>& done) { return done.isNull(); });
        tasks.append(task);
    }

    ~RunningCommands() override { endAll(); }

    void endAll()
    {
        // The group's id is the shell's process id (the shell made the group). The id
        // stays taken while any member of the group lives, so it names no other group
        // while the loops below look at it.
        QList<std::pair<QPointer<QProcess>, pid_t>> running;
        for (const QPointer<QProcess>& task : std::as_const(tasks)) {
            if (task && task->state() != QProcess::NotRunning && task->processId() > 0)
                running.append({ task, static_cast<pid_t>(task->processId()) });
        }
        tasks.clear();
        if (running.isEmpty())
            return;
        for (const auto& [task, group] : std::as_const(running))
            ::kill(-group, SIGTERM);
        const QDeadlineTimer grace(terminateGraceMs);
        for (const auto& [task, group] : std::as_const(running)) {
            while (!grace.hasExpired() && groupExists(group)) {
                if (task && task->state() != QProcess::NotRunning)
                    task->waitForFinished(10);
                else
                    ::usleep(10 * 1000);
            }
        }
        for (const auto& [task, group] : std::as_const(running)) {
            if (groupExists(group))
                ::kill(-group, SIGKILL);
            // The shell ends at once on SIGKILL; waiting reaps it, so its object is
            // destroyed without a child still running.
            if (task && task->state() != QProcess::NotRunning)
                task->waitForFinished(1000);
        }
    }

private:
    using QObject::QObject;

    static bool groupExists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

    QList<QPointer<QProcess>> tasks;
};

}

QProcess* ShellTask::taskForShellCommand(const QString& commandLine)
{
    auto* task = new QProcess;
    task->setProgram(QStringLiteral("/bin/sh"));
    task->setArguments({ QStringLiteral("-c"), commandLine });
    task->setStandardInputFile(QProcess::nullDevice());
    task->setProcessChannelMode(QProcess::ForwardedChannels);
    return task;
}

void ShellTask::executeShellCommandAsynchronously(const QString& commandLine)
{
    QProcess* task = taskForShellCommand(commandLine);
    // Runs in the child between fork and exec: only async-signal-safe calls here.
    task->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (RunningCommands* commands = RunningCommands::instance())
        commands->add(task);
    QObject::connect(task, &QProcess::finished, task, &QObject::deleteLater);
    QObject::connect(task, &QProcess::errorOccurred, task, [task](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            task->deleteLater();
    });
    task->start();
}

QString ShellTask::quotedArgument(const QString& word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
