#include <csignal>

#include <QApplication>

#include "CorvaneAppDelegate.h"
#include "QuitSignalWatcher.h"

int main(int argc, char** argv)
{
    // A write to a pipe whose reader has gone then fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationName(QStringLiteral("Lumetra"));
    QApplication::setApplicationVersion(QStringLiteral(LUMETRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumetra"));

    // SIGTERM, SIGINT and SIGHUP quit through the same path as the last window closing.
    QuitSignalWatcher quitSignals;

    CorvaneAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    return QApplication::exec();
}
