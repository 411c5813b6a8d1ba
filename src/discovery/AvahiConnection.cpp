#include "AvahiConnection.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <QCoreApplication>

#include "AvahiQtPoll.h"
#include "Log.h"

namespace {
AvahiConnection* sharedConnection = nullptr;
}

AvahiConnection* AvahiConnection::shared()
{
    if (!sharedConnection) {
        sharedConnection = new AvahiConnection;
        // Freed with the application object, while Qt's event machinery still exists.
        qAddPostRoutine([] {
            delete sharedConnection;
            sharedConnection = nullptr;
        });
    }
    return sharedConnection;
}

AvahiConnection::AvahiConnection()
    : poll(std::make_unique<AvahiQtPoll>())
{
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(retryIntervalMs);
    connect(&retryTimer, &QTimer::timeout, this, &AvahiConnection::connectToDaemon);
    connectToDaemon();
}

AvahiConnection::~AvahiConnection()
{
    retryTimer.stop();
    if (retiredClient) {
        avahi_client_free(retiredClient);
    }
    if (avahiClient) {
        emit clientLost();
        avahi_client_free(avahiClient);
        avahiClient = nullptr;
    }
}

void AvahiConnection::connectToDaemon()
{
    int error = 0;
    connecting = true;
    AvahiClient* made = avahi_client_new(poll->poll(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    connecting = false;
    if (!made) {
        // Without a system bus even the no-fail mode gives up: try again later.
        avahiClient = nullptr;
        // Avahi calls a bus it cannot reach "daemon not running"; say what it is.
        setUnavailable(error == AVAHI_ERR_NO_DAEMON ? QStringLiteral("the system bus cannot be reached")
                                                    : QStringLiteral("the system bus cannot be reached (%1)")
                                                          .arg(QString::fromUtf8(avahi_strerror(error))));
        retryTimer.start();
        return;
    }
    avahiClient = made;
}

void AvahiConnection::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    static_cast<AvahiConnection*>(userdata)->clientStateChanged(client, state);
}

void AvahiConnection::clientStateChanged(AvahiClient* client, int state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        avahiClient = client;
        if (!available) {
            available = true;
            reason.clear();
            if (!loggedReason.isEmpty()) {
                Log::info(QStringLiteral("Server: service discovery is available again"));
                loggedReason.clear();
            }
            emit availabilityChanged(true);
        }
        emit clientRunning();
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon (re)registers its host name; services follow once it runs.
        avahiClient = client;
        if (available) {
            available = false;
            reason = QStringLiteral("the avahi-daemon is registering its host name");
            emit availabilityChanged(false);
        }
        emit clientResetting();
        break;
    case AVAHI_CLIENT_CONNECTING:
        avahiClient = client;
        emit clientLost();
        setUnavailable(QStringLiteral("the avahi-daemon is not running"));
        break;
    case AVAHI_CLIENT_FAILURE:
    default: {
        if (connecting) {
            // avahi_client_new reports this through its result.
            return;
        }
        const int error = avahi_client_errno(client);
        emit clientLost();
        // A daemon that quit is the same outage as one that never ran: one message.
        setUnavailable(error == AVAHI_ERR_DISCONNECTED
                ? QStringLiteral("the avahi-daemon is not running")
                : QStringLiteral("the connection to the avahi-daemon failed (%1)")
                      .arg(QString::fromUtf8(avahi_strerror(error))));
        avahiClient = nullptr;
        // Avahi's own callback is still on the stack: free the client after it returns,
        // then wait for the daemon again.
        retiredClient = client;
        QTimer::singleShot(0, this, [this, error] {
            avahi_client_free(retiredClient);
            retiredClient = nullptr;
            if (error == AVAHI_ERR_DISCONNECTED) {
                connectToDaemon();
            } else {
                retryTimer.start();
            }
        });
        break;
    }
    }
}

void AvahiConnection::setUnavailable(const QString& why)
{
    const bool changed = available;
    available = false;
    reason = why;
    if (why != loggedReason) {
        Log::warning(QStringLiteral("Server: service discovery is unavailable: %1").arg(why));
        loggedReason = why;
    }
    if (changed) {
        emit availabilityChanged(false);
    }
}
