#pragma once

#include <optional>
#include <vector>

#include <sys/socket.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "ProbeSample.h"
#include "SocketAddress.h"

class QSocketNotifier;
class QTimer;

struct ProbeOptions {
    /// Probes per second (0.1 to 1000).
    double ratePerSecond = 10;
    /// The target's UDP echo port; 0 when it answers none (a stock iperf3 server, a router).
    quint16 udpEchoPort = 0;
    /// The kinds to try, in order.
    QList<ProbeKind> kinds { ProbeKind::IcmpDatagram, ProbeKind::IcmpRaw, ProbeKind::UdpEcho };
    int minimumTimeoutMs = 1000;
};

/// Sends small echo probes to one target (a numeric IPv4 or IPv6 address) at a steady
/// rate and hands out each probe's round trip, or its loss, as a sample. Everything runs
/// on the thread's event loop: non-blocking sockets under QSocketNotifier, sends paced by
/// a timerfd (ProbePacer, shared by the probers of one rate), so nothing here waits.
///
/// The first kind of the options' list that can be had is used: an ICMP datagram socket,
/// a raw ICMP socket, then UDP echo to the given port (answered by UdpEchoResponder). A
/// UDP echo counts as had once its first reply arrives; until then its samples are held
/// back, and a closed port or silence ends the prober with failed(). Replies are matched
/// by identifier, sequence and a token of this prober; their time is the kernel's
/// receive timestamp (SO_TIMESTAMPNS) where it has one. A probe is lost when no reply
/// came within timeoutMs(): the later of the minimum (1 s) and 3 times the median of
/// the recent round trips.
class LatencyProber : public QObject {
    Q_OBJECT

public:
    using Options = ProbeOptions;

    explicit LatencyProber(const QString& target, const Options& options = Options(), QObject* parent = nullptr);
    ~LatencyProber() override;
    LatencyProber(const LatencyProber&) = delete;
    LatencyProber& operator=(const LatencyProber&) = delete;

    /// Opens the first kind that can be had; the first probe leaves within one period. False when
    /// none can: kind() is None and reason() says why, in words for the user.
    bool start();
    /// Sends no more probes; the ones under way still get their reply or their loss, then
    /// finished() is emitted (at once when none is under way).
    void stop();
    /// Stops at once; probes under way are dropped without a sample.
    void abort();
    bool isProbing() const { return pacing; }

    QString target() const { return targetText; }
    ProbeKind kind() const { return usedKind; }
    /// Why there are no figures (empty while the prober works).
    QString reason() const { return why; }
    int timeoutMs() const;
    quint64 sentCount() const { return sent; }

Q_SIGNALS:
    void sampleReady(const ProbeSample& sample);
    /// The kind in use broke (the UDP echo was never answered, the port is closed);
    /// nothing more is measured, reason() says why, and finished() does not follow.
    void failed(const QString& reason);
    void finished();

private:
    struct Pending {
        qint64 scheduledNs = 0;
        qint64 sentNs = 0;
        qint64 sentRealtimeNs = 0;
    };

    int openSocket(ProbeKind kind, QString* whyNot);
    void tick(qint64 dueNs);
    void setEager(bool eager);
    void sendProbe(qint64 dueNs);
    void readReplies();
    void takeReply(const char* bytes, std::size_t length, msghdr& message, qint64 nowNs);
    void sweep();
    void resolve(quint16 sequence, std::optional<double> roundTripMs);
    void emitSample(const ProbeSample& sample);
    void fail(const QString& text);
    void closeSockets();
    void maybeFinish();
    std::optional<quint16> matchReply(const char* bytes, std::size_t length) const;

    QString targetText;
    Options options;
    std::optional<SocketAddress> address;
    ProbeKind usedKind = ProbeKind::None;
    QString why;

    int fd = -1;
    bool pacing = false;
    QSocketNotifier* readNotifier = nullptr;
    QTimer* sweepTimer = nullptr;
    bool eagerReading = true;

    qint64 periodNs = 0;
    quint64 sent = 0;
    quint16 nextSequence = 0;
    quint16 identifier = 0;
    quint64 token = 0;
    QHash<quint16, Pending> pending;
    std::vector<double> recentRoundTrips; // a ring of the last round trips
    std::size_t recentNext = 0;

    // UDP echo: confirmed by its first reply; samples before it are held.
    bool confirmed = false;
    QList<ProbeSample> held;
    int unansweredBeforeConfirmation = 0;
};
