#include <csignal>

#include <QApplication>
#include <QCoreApplication>

#include "AppSupport.h"
#include "Application.h"
#include "HeadlessTest.h"
#include "QuitSignalWatcher.h"
#include "SingleInstance.h"
#include "ToolProcesses.h"

namespace {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMETRA_VERSION));
}

/// `lumetra --test ...` and `lumetra --export ...`: no window, no server, no
/// advertisement, no hand-over to a running instance and no clean-up of the tool's copies.
int runHeadless(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    HeadlessTest::setupLogging();
    // The shipped tool runs where it lies: installing it would replace the copy that a
    // running instance uses.
    const QString shipped = Application::iPerfResourcePath();
    if (!shipped.isEmpty())
        AppSupport::setToolPath(shipped);

    // Ctrl-C, SIGTERM and SIGHUP end the event loop; the test is then stopped.
    QuitSignalWatcher quitSignals;
    HeadlessTest headless;
    const std::optional<int> status = headless.exec(QCoreApplication::arguments());
    return status.value_or(128 + quitSignals.receivedSignal());
}

}

int main(int argc, char** argv)
{
    // A write to a pipe whose reader has gone then fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (HeadlessTest::isRequested(argc, argv))
        return runHeadless(argc, argv);

    QApplication app(argc, argv);
    nameApplication();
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

    Application delegate;
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &Application::showMainWindow);
    delegate.launch();
    return QApplication::exec();
}
