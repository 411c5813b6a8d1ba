#include <csignal>

#include <QApplication>

#include "CorvaneAppDelegate.h"
#include "QuitSignalWatcher.h"
#include "SingleInstance.h"
#include "ToolProcesses.h"

int main(int argc, char** argv)
{
    // A write to a pipe whose reader has gone then fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationVersion(QStringLiteral(LUMETRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumetra"));

    // One application per user. A later launch only asks the running instance to show
    // its window and ends before it touches anything (log files, settings, the tool).
    SingleInstance instance;
    switch (instance.start()) {
    case SingleInstance::Role::HandedOver:
        return 0;
    case SingleInstance::Role::Unanswered:
        qCritical("Lumetra is already running (process %lld) but does not answer.", instance.holderPid());
        return 1;
    case SingleInstance::Role::Primary:
    case SingleInstance::Role::Unguarded:
        break;
    }
    // Before any child starts: each one inherits this instance's marker.
    ToolProcesses::markThisInstance();

    // SIGTERM, SIGINT and SIGHUP quit through the same path as the last window closing.
    QuitSignalWatcher quitSignals;

    CorvaneAppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &CorvaneAppDelegate::showMainWindow);
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    return QApplication::exec();
}
