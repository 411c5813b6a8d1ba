#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C) into a call of
/// QCoreApplication::quit() on the main thread, so that they take the same clean path
/// as closing the last window. The handler only writes the signal's number into a
/// self-pipe; the event loop reads it.
class QuitSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    /// The signal that asked to quit, or 0.
    int receivedSignal() const { return lastSignal; }

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
    int lastSignal = 0;
};
