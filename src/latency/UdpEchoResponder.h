#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

/// Answers LatencyProber's UDP echo on one port, on the main thread's event loop. It
/// answers only requests of its own format (EchoFormat), with a reply of the same size,
/// and ignores everything else without a word, so it is no open reflector; answers are
/// rate-limited per source address and in all.
class UdpEchoResponder : public QObject {
    Q_OBJECT

public:
    struct Limits {
        /// Replies per second to one source address (a prober sends 10 by default, 100 at most).
        int perSourcePerSecond = 200;
        /// Replies per second in all.
        int totalPerSecond = 2000;
    };

    explicit UdpEchoResponder(QObject* parent = nullptr);
    ~UdpEchoResponder() override;
    UdpEchoResponder(const UdpEchoResponder&) = delete;
    UdpEchoResponder& operator=(const UdpEchoResponder&) = delete;

    void setLimits(const Limits& limits) { this->limits = limits; }

    /// Listens on the numeric address and port (0: one the kernel picks). An empty
    /// address listens on every address, IPv6 and IPv4 alike where the system has IPv6.
    /// False with errorString() when the port cannot be had.
    bool listen(const QString& address = QString(), quint16 port = 0);
    void close();
    bool isListening() const { return fd >= 0; }
    quint16 port() const { return boundPort; }
    QString errorString() const { return error; }

    quint64 answeredCount() const { return answered; }
    /// Datagrams not of our format, and replies (which are never answered).
    quint64 ignoredCount() const { return ignored; }
    /// Requests left unanswered by the rate limits.
    quint64 limitedCount() const { return limited; }

private:
    void readPending();
    bool admit(const QByteArray& source, qint64 nowMs);

    int fd = -1;
    quint16 boundPort = 0;
    QString error;
    QSocketNotifier* notifier = nullptr;
    Limits limits;
    quint64 answered = 0;
    quint64 ignored = 0;
    quint64 limited = 0;
    // Replies in the current one-second window, per source and in all.
    qint64 windowStartMs = 0;
    int windowTotal = 0;
    QHash<QByteArray, int> windowPerSource;
};
