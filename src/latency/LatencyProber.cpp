/*
 * Sends numbered echo probes to one address at a steady rate and reports round trips and losses as
 * samples. start() takes the first socket kind that opens; the pacer then calls tick(), which
 * reads replies, sends one probe and sweeps out those past their timeout. Probes in flight sit in
 * pending, and resolve() turns each into a sample on its reply or its timeout, whichever is first.
 * UDP echo starts unconfirmed: its losses are held back until a first reply, and three of them
 * without one end the run in failure. After stop() the run finishes once pending is empty.
 */
#include "LatencyProber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include "EchoFormat.h"
#include "ProbePacer.h"

QString probeKindText(ProbeKind kind)
{
    switch (kind) {
    case ProbeKind::IcmpDatagram:
        return QStringLiteral("ICMP echo (datagram socket)");
    case ProbeKind::IcmpRaw:
        return QStringLiteral("ICMP echo (raw socket)");
    case ProbeKind::UdpEcho:
        return QStringLiteral("UDP echo");
    case ProbeKind::None:
        break;
    }
    return QStringLiteral("none");
}

// The monotonic clock is not moved by changes of the system time, so differences between two
// readings are true durations. Timeouts are measured on it.
qint64 LatencyClock::nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// The wall clock, needed because the kernel stamps received packets with it. Its differences are
// checked against the monotonic clock before they are used.
qint64 realtimeNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The ICMP payload: the prober's token, then zeros.
constexpr std::size_t icmpPayloadSize = 16;
constexpr std::size_t icmpHeaderSize = 8;
// Round trips kept for the timeout's median.
constexpr std::size_t recentSize = 64;
// Slower than this, replies are read as they come rather than at the next send.
constexpr qint64 eagerPeriodNs = 200000000;
// UDP echo probes that may go unanswered before the echo counts as absent.
constexpr int unansweredLimit = 3;

// Closing may happen inside a handler of the very notifier or timer: they go later.
template <typename T> void retire(T*& object)
{
    if (!object)
        return;
    // The two types are switched off by different calls, and each type has only its own, hence the
    // choice at compile time.
    if constexpr (std::is_same_v<T, QTimer>)
        object->stop();
    else
        object->setEnabled(false);
    object->disconnect();
    object->deleteLater();
    // The caller's pointer is cleared at once, so closing twice does nothing and a later start()
    // can make new objects while the old ones still wait for deletion.
    object = nullptr;
}

// The Internet checksum: 16-bit words are added, carries are folded back in and the sum is
// inverted. Words 0xffff and 0x0002 add up to 0x10001, fold to 0x0002 and give 0xfffd.
quint16 internetChecksum(const unsigned char* bytes, std::size_t length)
{
    quint32 sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += quint32(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (length % 2)
        sum += quint32(bytes[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<quint16>(~sum);
}

QString pingGroupRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file separates its two numbers with a tab and ends in a newline; simplified() makes that
    // one line with a single space, fit for a message.
    return QString::fromLatin1(file.readAll()).simplified();
}

void putToken(unsigned char* payload, quint64 token)
{
    std::memset(payload, 0, icmpPayloadSize);
    // Highest byte first, the order that hasToken() reads.
    for (int i = 0; i < 8; ++i)
        payload[i] = static_cast<unsigned char>((token >> (56 - 8 * i)) & 0xff);
}

bool hasToken(const unsigned char* payload, std::size_t length, quint64 token)
{
    if (length < icmpPayloadSize)
        return false;
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | payload[i];
    return value == token;
}

}

LatencyProber::LatencyProber(const QString& target, const Options& options, QObject* parent)
    : QObject(parent)
    , targetText(target)
    , options(options)
    , address(SocketAddress::fromText(target))
{
    recentRoundTrips.reserve(recentSize);
}

LatencyProber::~LatencyProber() { closeSockets(); }

// Returns a connected, non-blocking socket, or -1 after setting whyNot for a kind that could not
// be used. The caller owns the descriptor; on the failure paths after socket() it is closed here.
int LatencyProber::openSocket(ProbeKind kind, QString* whyNot)
{
    const bool v6 = address->isIpv6();
    const int family = address->family();
    const int protocol = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    int socketFd = -1;
    switch (kind) {
    case ProbeKind::IcmpDatagram:
        socketFd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (socketFd < 0) {
            // Saved at once, because reading the group range below opens a file and may change
            // errno.
            const int error = errno;
            if (error == EACCES || error == EPERM) {
                *whyNot = QStringLiteral("ICMP echo is not permitted for this user (net.ipv4.ping_group_range is "
                                         "\"%1\", which holds none of its groups)")
                              .arg(pingGroupRange());
            } else {
                *whyNot = QStringLiteral("this system offers no ICMP datagram socket (%1)").arg(errnoText(error));
            }
            return -1;
        }
        break;
    case ProbeKind::IcmpRaw:
        socketFd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (socketFd < 0) {
            const int error = errno;
            *whyNot = error == EPERM || error == EACCES
                ? QStringLiteral("no raw ICMP socket may be opened (that needs the CAP_NET_RAW capability)")
                : QStringLiteral("no raw ICMP socket could be opened (%1)").arg(errnoText(error));
            return -1;
        }
        // Echo replies only: the socket would otherwise see every ICMP message of the host.
        if (v6) {
            icmp6_filter filter {};
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
            ::setsockopt(socketFd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        } else {
            icmp_filter filter {};
            // A set bit blocks its ICMP type. Echo reply is type 0, so just bit 0 is clear and the
            // mask is 0xfffffffe.
            filter.data = ~(1U << ICMP_ECHOREPLY);
            ::setsockopt(socketFd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
        break;
    case ProbeKind::UdpEcho:
        if (options.udpEchoPort == 0) {
            *whyNot = QStringLiteral("%1 answers no UDP echo that is known (a Lumetra server answers one on the "
                                     "port it advertises; a stock iperf3 server and a router do not)")
                          .arg(targetText);
            return -1;
        }
        socketFd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socketFd < 0) {
            *whyNot = QStringLiteral("no UDP socket could be opened (%1)").arg(errnoText(errno));
            return -1;
        }
        break;
    case ProbeKind::None:
        return -1;
    }
    // Asks the kernel to attach its time of arrival to each datagram. The result is not checked:
    // without stamps, takeReply() falls back on the time of reading.
    const int on = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // A copy, so that the port set for this kind does not stay in address when the next kind is
    // tried.
    SocketAddress peer = *address;
    peer.setPort(kind == ProbeKind::UdpEcho ? options.udpEchoPort : 0);
    // Connecting lets send() go without an address, limits reception to this peer and has the
    // kernel report a closed UDP port as ECONNREFUSED, which readReplies() relies on.
    if (::connect(socketFd, peer.data(), peer.length) != 0) {
        *whyNot = QStringLiteral("%1 cannot be reached (%2)").arg(targetText, errnoText(errno));
        ::close(socketFd);
        return -1;
    }
    return socketFd;
}

bool LatencyProber::start()
{
    // Ends an earlier run first. This has to come before periodNs changes, since the pacer is
    // unsubscribed with the old period.
    abort();
    why.clear();
    usedKind = ProbeKind::None;
    if (!address) {
        why = QStringLiteral("No latency figures: \"%1\" is not a numeric IP address.").arg(targetText);
        return false;
    }
    QStringList notes;
    bool pingRefused = false;
    // The order of the list is the order of preference. The reasons of the kinds that failed are
    // collected and shown only if none opens.
    for (const ProbeKind kind : options.kinds) {
        QString whyNot;
        fd = openSocket(kind, &whyNot);
        if (fd >= 0) {
            usedKind = kind;
            break;
        }
        // Recognized by the wording that openSocket() gives for a refused ICMP datagram socket; if
        // that message loses the name of the setting, the remedy below changes too.
        pingRefused = pingRefused || whyNot.contains(QLatin1String("ping_group_range"));
        notes << whyNot;
    }
    if (fd < 0) {
        QString remedy = pingRefused
            ? QStringLiteral("Allowing ICMP echo for the user's group (sysctl net.ipv4.ping_group_range=\"0 "
                             "2147483647\") or testing against a Lumetra server gives them.")
            : QStringLiteral("Testing against a Lumetra server, which answers UDP echo, gives them.");
        why = QStringLiteral("No latency figures for %1: %2. %3")
                  .arg(targetText, notes.join(QLatin1String("; ")), remedy);
        return false;
    }

    QRandomGenerator* random = QRandomGenerator::global();
    // A new token for every run, so that replies to an earlier run or to another prober are not
    // taken for ours even when the sequence matches.
    token = random->generate64();
    identifier = static_cast<quint16>(random->bounded(65536));
    nextSequence = static_cast<quint16>(random->bounded(65536));
    // An ICMP socket needs no proof that the peer speaks the protocol; UDP echo does, so its
    // samples wait for a first reply.
    confirmed = usedKind != ProbeKind::UdpEcho;
    unansweredBeforeConfirmation = 0;
    held.clear();
    sent = 0;

    // The clamp also keeps the division away from zero. It bounds the period between 1 ms (1000
    // per second) and 10 s (0.1 per second).
    const double rate = std::clamp(options.ratePerSecond, 0.1, 1000.0);
    periodNs = static_cast<qint64>(std::llround(1e9 / rate));
    pacing = true;
    ProbePacer::subscribe(periodNs, this, [this](qint64 dueNs) { tick(dueNs); });

    // At a brisk pace the replies wait for the next send: their time is the kernel's
    // stamp, so reading them later costs no precision, and the prober wakes once per
    // probe instead of twice (or more). A slow pace, or the wait after stop(), reads and
    // times out as things come.
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &LatencyProber::readReplies);
    sweepTimer = new QTimer(this);
    sweepTimer->setInterval(50);
    connect(sweepTimer, &QTimer::timeout, this, &LatencyProber::sweep);
    // At 10 probes per second the period is 100 ms and replies wait for the next tick; at 2 per
    // second it is 500 ms, above the 200 ms limit, and they are read as they arrive.
    setEager(periodNs > eagerPeriodNs);
    return true;
}

void LatencyProber::setEager(bool eager)
{
    // Reading and sweeping switch together: when not eager, tick() does both jobs, so neither the
    // notifier nor the timer needs to wake the thread.
    eagerReading = eager;
    readNotifier->setEnabled(eager);
    if (eager)
        sweepTimer->start();
    else
        sweepTimer->stop();
}

void LatencyProber::tick(qint64 dueNs)
{
    // Reading comes before sending because a pending socket error goes to the next call on the
    // socket: send() would swallow a refused port that readReplies() reports.
    readReplies();
    // Reading may have ended the run, through a failure or through a slot that closed the prober.
    if (fd < 0)
        return;
    sendProbe(dueNs);
    sweep();
}

void LatencyProber::sendProbe(qint64 dueNs)
{
    // Unsigned 16-bit, so the number after 65535 is 0. The same number is the key in pending.
    const quint16 sequence = nextSequence++;
    Pending probe;
    probe.scheduledNs = dueNs;
    ++sent;

    // Sized for the ICMP packet of 24 bytes; the 16-byte UDP datagram fits as well. The zeros
    // matter: the code and checksum fields must be 0 when the checksum is computed.
    unsigned char packet[icmpHeaderSize + icmpPayloadSize] = {};
    std::size_t length = 0;
    if (usedKind == ProbeKind::UdpEcho) {
        const auto bytes = EchoFormat::encode({ EchoFormat::Kind::Request, sequence, token });
        std::memcpy(packet, bytes.data(), bytes.size());
        length = bytes.size();
    } else {
        // Echo request: type, code, checksum, identifier, sequence (ICMP and ICMPv6 alike).
        packet[0] = address->isIpv6() ? static_cast<unsigned char>(ICMP6_ECHO_REQUEST)
                                      : static_cast<unsigned char>(ICMP_ECHO);
        packet[4] = static_cast<unsigned char>(identifier >> 8);
        packet[5] = static_cast<unsigned char>(identifier & 0xff);
        packet[6] = static_cast<unsigned char>(sequence >> 8);
        packet[7] = static_cast<unsigned char>(sequence & 0xff);
        putToken(packet + icmpHeaderSize, token);
        length = sizeof packet;
        // The kernel sums ICMPv6 and datagram-socket packets itself; a raw IPv4 one is ours.
        if (usedKind == ProbeKind::IcmpRaw && !address->isIpv6()) {
            const quint16 sum = internetChecksum(packet, length);
            packet[2] = static_cast<unsigned char>(sum >> 8);
            packet[3] = static_cast<unsigned char>(sum & 0xff);
        }
    }
    // Both clocks are read one after the other just before sending. The small gap between them is
    // part of what the 1 ms allowance in takeReply() covers.
    probe.sentRealtimeNs = realtimeNs();
    probe.sentNs = LatencyClock::nowNs();
    // Entered before the send, so that a probe that never leaves still times out and is reported
    // as lost.
    pending.insert(sequence, probe);
    // A failed send (no route, a full buffer) leaves the probe to be lost at its timeout.
    (void)::send(fd, packet, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Gives the sequence of a datagram that answers this run, or nothing for anything else. It does
// not look at pending, so a late or repeated reply still matches here and is sorted out by the
// caller.
std::optional<quint16> LatencyProber::matchReply(const char* bytes, std::size_t length) const
{
    if (usedKind == ProbeKind::UdpEcho) {
        const auto reply = EchoFormat::decode(bytes, length);
        if (!reply || reply->kind != EchoFormat::Kind::Reply || reply->token != token)
            return std::nullopt;
        return reply->sequence;
    }
    const auto* packet = reinterpret_cast<const unsigned char*>(bytes);
    // A raw IPv4 socket hands over the IP header too.
    if (usedKind == ProbeKind::IcmpRaw && !address->isIpv6()) {
        if (length < sizeof(iphdr))
            return std::nullopt;
        // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes. Of a
        // 44-byte packet that leaves 24, the ICMP header and payload as sent.
        const std::size_t headerLength = std::size_t(packet[0] & 0x0f) * 4;
        if (headerLength < sizeof(iphdr) || length < headerLength)
            return std::nullopt;
        packet += headerLength;
        length -= headerLength;
    }
    if (length < icmpHeaderSize)
        return std::nullopt;
    const unsigned char replyType
        = address->isIpv6() ? static_cast<unsigned char>(ICMP6_ECHO_REPLY) : static_cast<unsigned char>(ICMP_ECHOREPLY);
    if (packet[0] != replyType || packet[1] != 0)
        return std::nullopt;
    // A datagram socket's identifier is the kernel's (its local port); the kernel matches it.
    const auto replyIdentifier = static_cast<quint16>(packet[4] << 8 | packet[5]);
    if (usedKind == ProbeKind::IcmpRaw && replyIdentifier != identifier)
        return std::nullopt;
    // The subtraction cannot wrap, because the length was checked against the header above.
    if (!hasToken(packet + icmpHeaderSize, length - icmpHeaderSize, token))
        return std::nullopt;
    return static_cast<quint16>(packet[6] << 8 | packet[7]);
}

void LatencyProber::readReplies()
{
    // Up to a batch of replies a call; the call that finds none ends the loop.
    constexpr unsigned batch = 8;
    struct Slot {
        char bytes[512];
        alignas(cmsghdr) char control[128];
        iovec vector;
    };
    // At most 16 rounds of 8, so a flood of datagrams or repeated socket errors cannot hold the
    // thread here. fd turns negative when a sample's receiver closes the prober.
    for (int round = 0; round < 16 && fd >= 0; ++round) {
        // Set up anew in each round, because recvmmsg writes the received lengths over
        // msg_controllen and others.
        Slot received[batch];
        mmsghdr messages[batch] = {};
        for (unsigned i = 0; i < batch; ++i) {
            received[i].vector = { received[i].bytes, sizeof received[i].bytes };
            messages[i].msg_hdr.msg_iov = &received[i].vector;
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = received[i].control;
            messages[i].msg_hdr.msg_controllen = sizeof received[i].control;
        }
        const int got = ::recvmmsg(fd, messages, batch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            // Before a first reply, a refused port means that no echo service is there and the run
            // is over. After one, the same error is passed over and the probe concerned simply
            // times out.
            if (errno == ECONNREFUSED && usedKind == ProbeKind::UdpEcho && !confirmed) {
                fail(QStringLiteral("No latency figures for %1: nothing answers UDP echo on its port %2 (the "
                                    "port is closed).")
                         .arg(targetText)
                         .arg(options.udpEchoPort));
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // An ICMP error queued on the socket (unreachable): that probe will time out.
            continue;
        }
        // One reading serves the whole batch. It is taken after the receive, so it is an upper
        // bound for the arrival of each datagram in it.
        const qint64 nowNs = LatencyClock::nowNs();
        for (int i = 0; i < got && fd >= 0; ++i)
            takeReply(received[i].bytes, messages[i].msg_len, messages[i].msg_hdr, nowNs);
        // A batch that is not full has emptied the queue, which saves a further call just to learn
        // that.
        if (unsigned(got) < batch)
            return;
    }
}

void LatencyProber::takeReply(const char* bytes, std::size_t length, msghdr& message, qint64 nowNs)
{
    const auto sequence = matchReply(bytes, length);
    if (!sequence)
        return;
    const auto it = pending.constFind(*sequence);
    if (it == pending.constEnd())
        return; // a late or repeated reply
    // -1 stands for "no stamp", since a real stamp is not negative.
    qint64 receivedRealtimeNs = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp {};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            receivedRealtimeNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        }
    }
    // Without the kernel's stamp only the time of reading tells: read at once from now on.
    if (receivedRealtimeNs < 0 && !eagerReading)
        setEager(true);
    // The kernel's stamp is on the wall clock: trusted while it lies within the monotonic
    // clock's bound (the time of reading), with 1 ms for the two clocks' readings apart;
    // a step of the wall clock in between shows as a figure outside it.
    const qint64 userNs = nowNs - it->sentNs;
    // Example: the kernel stamps the reply 20 ms after the send, but it is read at the next tick,
    // 95 ms after it. 20 lies within 0 to 96, so 20 ms is reported. Had the wall clock been set
    // back a second, the difference would be negative and 95 ms would stand.
    qint64 roundTripNs = userNs;
    if (receivedRealtimeNs >= 0) {
        const qint64 kernelNs = receivedRealtimeNs - it->sentRealtimeNs;
        if (kernelNs >= 0 && kernelNs <= userNs + 1000000)
            roundTripNs = std::min(kernelNs, userNs);
    }
    const double roundTripMs = double(roundTripNs) / 1e6;
    // A ring of the latest 64 values. recentNext also advances while the vector fills, so it is
    // back at 0, the oldest entry, when overwriting begins.
    if (recentRoundTrips.size() < recentSize)
        recentRoundTrips.push_back(roundTripMs);
    else
        recentRoundTrips[recentNext] = roundTripMs;
    recentNext = (recentNext + 1) % recentSize;
    if (!confirmed) {
        confirmed = true;
        // Copied and cleared before anything is emitted, so a slot that calls back finds no stale
        // samples. The held ones are losses older than this reply and go out first.
        const QList<ProbeSample> earlier = held;
        held.clear();
        for (const ProbeSample& sample : earlier)
            Q_EMIT sampleReady(sample);
    }
    // Looks the probe up again by its number rather than through the iterator, as the slots called
    // above may have emptied pending.
    resolve(*sequence, roundTripMs);
}

// Three times the median of the recent round trips, but not below the configured minimum. With a
// minimum of 1000 and round trips of 10, 400 and 500 ms, the median is 400 and the timeout 1200
// ms. The median keeps a few outliers from stretching it.
int LatencyProber::timeoutMs() const
{
    if (recentRoundTrips.empty())
        return options.minimumTimeoutMs;
    // Sorted on a copy, because nth_element reorders its range and the ring depends on the order
    // of its entries.
    std::vector<double> sorted = recentRoundTrips;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return std::max(options.minimumTimeoutMs, static_cast<int>(std::ceil(3 * *middle)));
}

void LatencyProber::sweep()
{
    // With nothing in flight there is no timeout to compute, but a stopped run still has to be
    // ended here.
    if (pending.isEmpty()) {
        maybeFinish();
        return;
    }
    const qint64 limitNs = qint64(timeoutMs()) * 1000000;
    const qint64 nowNs = LatencyClock::nowNs();
    // The numbers are collected first, since resolve() erases from pending and would disturb the
    // loop over it.
    QList<quint16> expired;
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (nowNs - it->sentNs >= limitNs)
            expired << it.key();
    }
    for (const quint16 sequence : expired) {
        resolve(sequence, std::nullopt);
        // Counts losses only until the first reply. The third one fails the run, and the return
        // matters because fail() has already closed everything.
        if (!confirmed && ++unansweredBeforeConfirmation >= unansweredLimit) {
            fail(QStringLiteral("No latency figures for %1: no UDP echo reply came from its port %2 (%3 probes, "
                                "none answered within %4 s); a Lumetra server answers there.")
                     .arg(targetText)
                     .arg(options.udpEchoPort)
                     .arg(unansweredLimit)
                     .arg(double(limitNs) / 1e9));
            return;
        }
    }
    maybeFinish();
}

void LatencyProber::resolve(quint16 sequence, std::optional<double> roundTripMs)
{
    const auto it = pending.find(sequence);
    // Already resolved or cleared: a probe yields one sample at most.
    if (it == pending.end())
        return;
    ProbeSample sample;
    sample.sequence = sequence;
    sample.scheduledNs = it->scheduledNs;
    sample.sentNs = it->sentNs;
    sample.roundTripMs = roundTripMs;
    // Removed before the sample goes out, so that a slot sees pending without this probe.
    pending.erase(it);
    emitSample(sample);
}

void LatencyProber::emitSample(const ProbeSample& sample)
{
    if (!confirmed) {
        // Only losses get here, as a reply confirms the echo before its own sample is made.
        held << sample;
        return;
    }
    Q_EMIT sampleReady(sample);
}

// Ends the run for good: the sockets are closed and the lists cleared before the signal, so a slot
// may call start() again from it. Held samples are dropped, since without an answering service
// they say nothing about latency.
void LatencyProber::fail(const QString& text)
{
    closeSockets();
    usedKind = ProbeKind::None;
    why = text;
    held.clear();
    pending.clear();
    Q_EMIT failed(text);
}

void LatencyProber::stop()
{
    // A second call, or one after the run has ended, does nothing.
    if (!pacing)
        return;
    ProbePacer::unsubscribe(periodNs, this);
    pacing = false;
    if (fd >= 0) {
        readReplies();
        setEager(true);
    }
    maybeFinish();
}

void LatencyProber::maybeFinish()
{
    // All three must hold for a normal end: no more sends to come, a socket still open and no
    // probe in flight. Closing sets fd to -1, so finished is emitted once per run, and not after
    // fail() or abort().
    if (pacing || fd < 0 || !pending.isEmpty())
        return;
    closeSockets();
    Q_EMIT finished();
}

// Ends the run without a signal; probes in flight and held samples are dropped unreported.
void LatencyProber::abort()
{
    closeSockets();
    pending.clear();
    held.clear();
}

void LatencyProber::closeSockets()
{
    // The notifier is disabled before the descriptor is closed, so it does not watch a number that
    // the system may give to another file.
    retire(readNotifier);
    retire(sweepTimer);
    // The pacer holds a callback into this object, so the destructor, which comes through here,
    // must not leave it subscribed.
    if (pacing)
        ProbePacer::unsubscribe(periodNs, this);
    pacing = false;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
