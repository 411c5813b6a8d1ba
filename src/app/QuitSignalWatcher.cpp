/*
 * Carries quit signals from a handler to the event loop through a pipe at file scope, the only
 * state the handler shares with the watcher. The constructor readies the pipe and its notifier
 * before it installs the handlers. The destructor puts the default actions back, but only if that
 * setup succeeded.
 */
#include "QuitSignalWatcher.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "Log.h"

namespace {

int quitPipe[2] = { -1, -1 };
constexpr int watchedSignals[] = { SIGTERM, SIGINT, SIGHUP };

void onQuitSignal(int number)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    // Async-signal-safe; a full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
    errno = savedErrno;
}

}

QuitSignalWatcher::QuitSignalWatcher(QObject* parent)
    : QObject(parent)
{
    // The pipe outlives a watcher, so a later one reuses it. O_NONBLOCK keeps the handler from
    // hanging on a full pipe and ends the read loop on an empty one.
    if (quitPipe[0] < 0 && ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::warning(QStringLiteral("QuitSignalWatcher: no pipe for quit signals; they end the process at once"));
        return;
    }
    notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignalWatcher::readPipe);

    struct sigaction action { };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : watchedSignals)
        ::sigaction(number, &action, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (!notifier)
        return;
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : watchedSignals)
        ::sigaction(number, &action, nullptr);
}

void QuitSignalWatcher::readPipe()
{
    unsigned char byte = 0;
    // Empties the pipe, so the last byte wins: SIGINT (2) then SIGTERM (15) leaves 15.
    while (::read(quitPipe[0], &byte, 1) == 1)
        lastSignal = byte;
    QCoreApplication::quit();
}
