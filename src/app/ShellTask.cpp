/*
 * Prepares a shell child process and starts it without waiting; the process object frees itself
 * through its own signals, whether the child ends or never starts.
 */
#include "ShellTask.h"

#include <QCoreApplication>
#include <QProcess>

QProcess* ShellTask::taskForShellCommand(const QString& commandLine)
{
    auto* task = new QProcess;
    task->setProgram(QStringLiteral("/bin/sh"));
    task->setArguments({ QStringLiteral("-c"), commandLine });
    // A command that reads its input gets end of file at once instead of waiting.
    task->setStandardInputFile(QProcess::nullDevice());
    task->setProcessChannelMode(QProcess::ForwardedChannels);
    return task;
}

void ShellTask::executeShellCommandAsynchronously(const QString& commandLine)
{
    QProcess* task = taskForShellCommand(commandLine);
    // Owned by the application object, so a child still running at exit is ended
    // with it rather than left behind.
    task->setParent(QCoreApplication::instance());
    QObject::connect(task, &QProcess::finished, task, &QObject::deleteLater);
    // A failed start emits no finished signal, so the object is freed here; after a crash,
    // finished still does it.
    QObject::connect(task, &QProcess::errorOccurred, task, [task](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            task->deleteLater();
    });
    task->start();
}

QString ShellTask::quotedArgument(const QString& word)
{
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
