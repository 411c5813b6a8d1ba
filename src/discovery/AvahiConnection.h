#pragma once

#include <memory>

#include <avahi-client/client.h>

#include <QObject>
#include <QString>
#include <QTimer>

class AvahiQtPoll;

/// The process's one connection to the avahi-daemon, on the main thread's event loop.
/// Every `Server` publishes and browses through it.
///
/// Without a running daemon (or without a system bus) the application goes on without
/// service discovery: the connection logs once that it is unavailable and why, keeps
/// waiting for the daemon (Avahi's no-fail mode, or a retry while there is no bus at
/// all) and tells its users as soon as the daemon runs, so that they publish then.
class AvahiConnection : public QObject {
    Q_OBJECT
public:
    /// The shared connection, made on first use; it lives until the application object
    /// is destroyed.
    static AvahiConnection* shared();

    /// True while the daemon is running and publishing and browsing are possible.
    bool isAvailable() const { return available; }
    /// Why discovery is unavailable ("" while available).
    QString unavailableReason() const { return reason; }

    /// The client while available, else nullptr. Objects made on it must be freed when
    /// `clientLost` is emitted.
    AvahiClient* client() const { return available ? avahiClient : nullptr; }

    /// Milliseconds between attempts to reach the system bus while there is none.
    static constexpr int retryIntervalMs = 2000;

    ~AvahiConnection() override;

signals:
    /// The daemon runs (again): publish and browse now.
    void clientRunning();
    /// The daemon is re-registering its host name: entry groups must be withdrawn and
    /// published again on the next `clientRunning`; browsers stay valid.
    void clientResetting();
    /// The daemon or the bus went away: free every entry group, browser and resolver
    /// made on the client now; it is freed right after.
    void clientLost();
    void availabilityChanged(bool available);

private:
    AvahiConnection();
    void connectToDaemon();
    void clientStateChanged(AvahiClient* client, int state);
    void setUnavailable(const QString& why);

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);

    std::unique_ptr<AvahiQtPoll> poll;
    AvahiClient* avahiClient = nullptr;
    AvahiClient* retiredClient = nullptr;
    bool available = false;
    bool connecting = false;
    QString reason;
    QString loggedReason;
    QTimer retryTimer;
};
