/*
 * Plays the kernel's part for code that speaks nl80211 over a descriptor. The constructor makes a
 * socket pair and starts a worker thread in serve(), which reads one request at a time, builds the
 * whole answer in a Reply and sends it as one packet. The test thread steers the answers through
 * setters and reads back counts and times, so both threads share the members guarded by the mutex.
 * The settings are copied under the lock when a request is read, so a later change acts from the
 * next request on.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

/// The kernel's side of an nl80211 conversation, replayed over a sequenced-packet socket
/// pair: it answers the family lookup, the interface, the scan results, the station, the
/// survey and the wiphy dump with messages built as the kernel builds them, for one
/// station associated on 5 GHz with an 802.11ac access point (WPA2 Personal). Each
/// station reply carries a signal that tells which sample it belongs to (or one set by the
/// test); a reply can be held back to stall the sample or the binding of the interface.
/// The access point may change (a roam), with its channel.
class ReplayedNl80211Kernel {
public:
    // Handed out in the answer to the family lookup and then used as the message type of the
    // nl80211 replies, so both must come from this one constant.
    static constexpr int familyId = 0x1c;
    static constexpr unsigned ifindex = 3;
    static constexpr quint32 frequency = 5180; // the first access point's: channel 36
    using Clock = std::chrono::steady_clock;

    // If no socket pair can be made, both descriptors stay -1 and no worker starts, which the
    // destructor allows for. The sequenced-packet type keeps message boundaries, so one recv()
    // returns one request.
    ReplayedNl80211Kernel()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
            // Set before the thread starts, because serve() reads it without taking the lock.
            kernelEnd = pair[0];
            clientEnd = pair[1];
            worker = std::thread([this] { serve(); });
        }
    }

    ~ReplayedNl80211Kernel()
    {
        {
            // The flag changes under the mutex so that a worker about to wait in serve() cannot
            // test it as false and then miss the notification.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        // Makes a recv() blocked in the worker return 0, which ends serve(). Without it the join
        // below would wait for the client to close its end.
        if (kernelEnd >= 0)
            shutdown(kernelEnd, SHUT_RDWR);
        if (worker.joinable())
            worker.join();
        // Closed only after the join, as the worker uses this descriptor until it returns.
        if (kernelEnd >= 0)
            close(kernelEnd);
        // Still set only if takeClientDescriptor() was not called; otherwise the taker owns the
        // descriptor.
        if (clientEnd >= 0)
            close(clientEnd);
    }

    ReplayedNl80211Kernel(const ReplayedNl80211Kernel&) = delete;
    ReplayedNl80211Kernel& operator=(const ReplayedNl80211Kernel&) = delete;

    /// The descriptor for the WlanInterface, which takes it over.
    int takeClientDescriptor() { return std::exchange(clientEnd, -1); }

    /// The signal of the station reply of the given sample (counting station dumps from 1).
    static qint64 signalOfSample(int sample) { return -20 - sample % 100; }
    // Inverse of signalOfSample() for samples 0 to 99: sample 1 gives -21, which leads back to 1.
    // Numbers repeat after a hundred, so sample 101 also gives -21 and reads back as 1. The range
    // -20 to -119 fits the signed byte the reply carries.
    static int sampleOfSignal(qint64 signal) { return int(-20 - signal); }

    /// The next station dump is answered only after this long.
    void stallNextStation(std::chrono::milliseconds hold) { stallNext(NL80211_CMD_GET_STATION, hold); }
    /// The next reply to command (an NL80211_CMD_GET_*) is sent only after this long.
    void stallNext(int command, std::chrono::milliseconds hold)
    {
        // The hold is used up by the next request with this key. A second call before that request
        // replaces the first hold rather than adding to it. familyLookup works as a key too.
        std::lock_guard lock(mutex);
        stall[command] = hold;
    }
    /// The station has roamed to another access point, on the same channel or another one.
    void setBssid(const QByteArray& address, std::optional<quint32> frequencyMHz = std::nullopt)
    {
        // The address needs at least six bytes, as the replies copy six from it. A reply already
        // being held was built before the hold and keeps the old address and channel.
        std::lock_guard lock(mutex);
        bssid = address;
        if (frequencyMHz)
            currentFrequency = *frequencyMHz;
    }
    /// The signal of the station replies from now on; none: the sample's own (signalOfSample).
    void setSignal(std::optional<qint64> dBm)
    {
        // The value is narrowed to a signed byte in the reply, so it must lie between -128 and 127
        // to arrive unchanged.
        std::lock_guard lock(mutex);
        fixedSignal = dBm;
    }
    int requests(int command) const
    {
        // A request is counted when it is read, before its reply is held or sent, so a test can
        // see here that a stalled request has arrived.
        std::lock_guard lock(mutex);
        const auto found = counts.find(command);
        return found == counts.end() ? 0 : found->second;
    }
    /// When each survey reply, the last of a sample, was sent.
    std::vector<Clock::time_point> surveysSent() const
    {
        std::lock_guard lock(mutex);
        return surveys;
    }
    /// When held station replies were held and released.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> stalls() const
    {
        // Holds of other commands are recorded here as well, each one once it has ended and before
        // its reply is sent.
        std::lock_guard lock(mutex);
        return stallTimes;
    }

    // Negative, so it cannot collide with a generic netlink command, which is an unsigned byte.
    static constexpr int familyLookup = -1; // the key of requests() for the family lookup

private:
    // Id byte, length byte, then the body: element(0, "Lab Net") starts with 0 and 7, followed by
    // the seven letters. The length has a single byte, so a body may not exceed 255 bytes.
    static QByteArray element(quint8 id, const QByteArray& body)
    {
        return QByteArray(1, char(id)) + QByteArray(1, char(body.size())) + body;
    }

    // Both access points in the scan reply send these same elements. The name in the first one is
    // also the SSID of the interface reply, so the two must change together.
    static QByteArray informationElements()
    {
        return element(0, "Lab Net") + element(1, QByteArray::fromHex("8c129824b048606c"))
            + element(48, QByteArray::fromHex("0100000fac040100000fac040100000fac020000"))
            + element(45, QByteArray::fromHex("ef091bffffff0000000000000000010000000000000000000000"))
            + element(61, QByteArray::fromHex("24050000000000000000000000000000000000000000"))
            + element(191, QByteArray::fromHex("b2799133faff0c03faff0c03"))
            + element(192, QByteArray::fromHex("012a00fcff"));
    }

    // Collects the messages that answer one request. Each carries the sequence number of that
    // request, by which a netlink client matches answers to questions.
    struct Reply {
        QByteArray bytes;
        quint32 seq;
        // The caller owns the message until it passes it to add(), which copies its bytes and
        // frees it; a begin() without an add() leaks.
        nl_msg* begin(int type, quint8 command, int flags)
        {
            nl_msg* msg = nlmsg_alloc();
            genlmsg_put(msg, 0, seq, type, 0, flags, command, 1);
            return msg;
        }
        void add(nl_msg* msg)
        {
            const nlmsghdr* header = nlmsg_hdr(msg);
            bytes.append(reinterpret_cast<const char*>(header), int(header->nlmsg_len));
            nlmsg_free(msg);
        }
        // Appends the closing message: NLMSG_DONE after a dump, or NLMSG_ERROR, where error 0 is a
        // plain acknowledgement. For NLMSG_DONE the payload is a zero int and the error argument
        // is not used.
        void control(int type, const nlmsghdr* request, int error)
        {
            QByteArray payload(int(type == NLMSG_ERROR ? sizeof(nlmsgerr) : sizeof(int)), '\0');
            if (type == NLMSG_ERROR) {
                nlmsgerr err {};
                err.error = error;
                // An error message quotes the header of the request it answers.
                err.msg = *request;
                memcpy(payload.data(), &err, sizeof err);
            }
            nlmsghdr header {};
            // The length counts the 16-byte header too: 20 bytes for NLMSG_DONE and 36 for
            // NLMSG_ERROR.
            header.nlmsg_len = NLMSG_LENGTH(payload.size());
            header.nlmsg_type = quint16(type);
            header.nlmsg_flags = type == NLMSG_DONE ? NLM_F_MULTI : 0;
            header.nlmsg_seq = seq;
            bytes.append(reinterpret_cast<const char*>(&header), NLMSG_HDRLEN);
            bytes.append(payload);
        }
    };

    // Body of the worker thread. It ends when the socket is shut down, the client has closed its
    // end, or a call on the socket fails.
    void serve()
    {
        QByteArray buffer(65536, '\0');
        for (;;) {
            const ssize_t got = recv(kernelEnd, buffer.data(), size_t(buffer.size()), 0);
            if (got <= 0)
                return;
            // Points into the buffer, so it is valid only until the next recv(); the answer is
            // finished within the same turn of the loop.
            const auto* request = reinterpret_cast<const nlmsghdr*>(buffer.constData());
            // Less than both headers (16 + 4 bytes) cannot be read as a request and is dropped
            // without an answer, before any field is used.
            if (got < ssize_t(NLMSG_HDRLEN + GENL_HDRLEN))
                continue;
            const auto* genl = static_cast<const genlmsghdr*>(NLMSG_DATA(request));
            Reply reply { {}, request->nlmsg_seq };
            // Whatever is addressed to the generic netlink controller counts as a family lookup;
            // for the rest the command alone decides, not the message type.
            const int key = request->nlmsg_type == GENL_ID_CTRL ? familyLookup : int(genl->cmd);
            QByteArray currentBssid;
            quint32 inUse = 0;
            int sample = 0;
            std::optional<qint64> signal;
            std::chrono::milliseconds hold { 0 };
            {
                std::lock_guard lock(mutex);
                // A missing entry starts at 0, so the first request of a kind is number 1. For
                // station dumps this is the number signalOfSample() encodes.
                sample = ++counts[key];
                currentBssid = bssid;
                inUse = currentFrequency;
                signal = fixedSignal;
                if (const auto held = stall.find(key); held != stall.end()) {
                    hold = held->second;
                    // Removed at once, so that a hold delays one reply only.
                    stall.erase(held);
                }
            }
            if (key == familyLookup) {
                nl_msg* msg = reply.begin(GENL_ID_CTRL, CTRL_CMD_NEWFAMILY, 0);
                nla_put_u16(msg, CTRL_ATTR_FAMILY_ID, familyId);
                nla_put_string(msg, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME);
                reply.add(msg);
                // The lookup and the interface query get one message and an acknowledgement; the
                // dumps below mark their messages NLM_F_MULTI and end with NLMSG_DONE.
                reply.control(NLMSG_ERROR, request, 0);
            } else if (key == NL80211_CMD_GET_INTERFACE) {
                nl_msg* msg = reply.begin(familyId, NL80211_CMD_NEW_INTERFACE, 0);
                nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
                nla_put_string(msg, NL80211_ATTR_IFNAME, "wlan0");
                nla_put_u32(msg, NL80211_ATTR_WIPHY, 0);
                nla_put_u32(msg, NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION);
                // Seven bytes without the terminating zero, as an SSID is counted and not
                // zero-terminated.
                nla_put(msg, NL80211_ATTR_SSID, 7, "Lab Net");
                nla_put_u32(msg, NL80211_ATTR_WIPHY_FREQ, inUse);
                reply.add(msg);
                reply.control(NLMSG_ERROR, request, 0);
            } else if (key == NL80211_CMD_GET_SCAN) {
                const QByteArray ies = informationElements();
                nl_msg* msg = reply.begin(familyId, NL80211_CMD_NEW_SCAN_RESULTS, NLM_F_MULTI);
                nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
                nlattr* bss = nla_nest_start(msg, NL80211_ATTR_BSS);
                nla_put(msg, NL80211_BSS_BSSID, 6, currentBssid.constData());
                nla_put_u32(msg, NL80211_BSS_FREQUENCY, inUse);
                nla_put_u16(msg, NL80211_BSS_CAPABILITY, 0x0011);
                nla_put(msg, NL80211_BSS_INFORMATION_ELEMENTS, int(ies.size()), ies.constData());
                // Only this entry has a status. The neighbour below has none, which is how a
                // reader tells the network in use from one merely heard.
                nla_put_u32(msg, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
                nla_nest_end(msg, bss);
                reply.add(msg);
                // A neighbour heard in the last scan.
                msg = reply.begin(familyId, NL80211_CMD_NEW_SCAN_RESULTS, NLM_F_MULTI);
                bss = nla_nest_start(msg, NL80211_ATTR_BSS);
                nla_put(msg, NL80211_BSS_BSSID, 6, QByteArray::fromHex("a0b1c2d3e4f5").constData());
                nla_put_u32(msg, NL80211_BSS_FREQUENCY, 2412);
                nla_put(msg, NL80211_BSS_INFORMATION_ELEMENTS, int(ies.size()), ies.constData());
                nla_nest_end(msg, bss);
                reply.add(msg);
                reply.control(NLMSG_DONE, request, 0);
            } else if (key == NL80211_CMD_GET_STATION) {
                nl_msg* msg = reply.begin(familyId, NL80211_CMD_NEW_STATION, NLM_F_MULTI);
                nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
                nla_put(msg, NL80211_ATTR_MAC, 6, currentBssid.constData());
                nlattr* sta = nla_nest_start(msg, NL80211_ATTR_STA_INFO);
                // The attribute is an unsigned byte holding a signed dBm value: sample 1 gives
                // -21, stored as 235.
                nla_put_u8(msg, NL80211_STA_INFO_SIGNAL, quint8(qint8(signal.value_or(signalOfSample(sample)))));
                nlattr* tx = nla_nest_start(msg, NL80211_STA_INFO_TX_BITRATE);
                // In units of 100 kbit/s, so 866.7 Mbit/s.
                nla_put_u32(msg, NL80211_RATE_INFO_BITRATE32, 8667);
                nla_put_u8(msg, NL80211_RATE_INFO_VHT_MCS, 9);
                nla_put_u8(msg, NL80211_RATE_INFO_VHT_NSS, 2);
                nla_nest_end(msg, tx);
                nla_nest_end(msg, sta);
                reply.add(msg);
                reply.control(NLMSG_DONE, request, 0);
            } else if (key == NL80211_CMD_GET_SURVEY) {
                nl_msg* msg = reply.begin(familyId, NL80211_CMD_NEW_SURVEY_RESULTS, NLM_F_MULTI);
                nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
                nlattr* info = nla_nest_start(msg, NL80211_ATTR_SURVEY_INFO);
                nla_put_u32(msg, NL80211_SURVEY_INFO_FREQUENCY, inUse);
                nla_put_u8(msg, NL80211_SURVEY_INFO_NOISE, quint8(qint8(-92)));
                nla_put_flag(msg, NL80211_SURVEY_INFO_IN_USE);
                nla_nest_end(msg, info);
                reply.add(msg);
                reply.control(NLMSG_DONE, request, 0);
            } else if (key == NL80211_CMD_GET_WIPHY) {
                nl_msg* msg = reply.begin(familyId, NL80211_CMD_NEW_WIPHY, NLM_F_MULTI);
                nla_put_u32(msg, NL80211_ATTR_WIPHY, 0);
                nlattr* bands = nla_nest_start(msg, NL80211_ATTR_WIPHY_BANDS);
                nlattr* band = nla_nest_start(msg, NL80211_BAND_5GHZ);
                nla_put_u16(msg, NL80211_BAND_ATTR_HT_CAPA, 0x09ef);
                nla_put_u32(msg, NL80211_BAND_ATTR_VHT_CAPA, 0x339179b2);
                nlattr* rates = nla_nest_start(msg, NL80211_BAND_ATTR_RATES);
                nlattr* rate = nla_nest_start(msg, 0);
                nla_put_u32(msg, NL80211_BITRATE_ATTR_RATE, 60);
                nla_nest_end(msg, rate);
                // Nested attributes are closed from the inside out, since closing one writes its
                // length and that must include all it contains.
                nla_nest_end(msg, rates);
                nla_nest_end(msg, band);
                nla_nest_end(msg, bands);
                reply.add(msg);
                reply.control(NLMSG_DONE, request, 0);
            } else {
                // Netlink reports errors as negative errno values.
                reply.control(NLMSG_ERROR, request, -EOPNOTSUPP);
            }
            // The reply is complete by now; only its sending is delayed. The wait gives up the
            // mutex, so the test can still call the setters and counters, and the destructor can
            // cut the hold short.
            if (hold.count() > 0) {
                const auto from = Clock::now();
                std::unique_lock lock(mutex);
                wake.wait_for(lock, hold, [this] { return stopping; });
                stallTimes.emplace_back(from, Clock::now());
            }
            // The whole answer goes out as one packet. MSG_NOSIGNAL turns a closed client end into
            // an error return instead of a SIGPIPE that would kill the test process.
            if (send(kernelEnd, reply.bytes.constData(), size_t(reply.bytes.size()), MSG_NOSIGNAL) < 0)
                return;
            // Noted after send() has returned, so the client may already hold the reply when its
            // time is added.
            if (key == NL80211_CMD_GET_SURVEY) {
                std::lock_guard lock(mutex);
                surveys.push_back(Clock::now());
            }
        }
    }

    int kernelEnd = -1;
    int clientEnd = -1;
    std::thread worker;
    // Guards the members declared after it. The getters are const and still have to lock, hence
    // mutable.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<int, std::chrono::milliseconds> stall;
    QByteArray bssid = QByteArray::fromHex("001b2c0d0eff");
    quint32 currentFrequency = frequency;
    std::optional<qint64> fixedSignal;
    std::map<int, int> counts;
    std::vector<Clock::time_point> surveys;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> stallTimes;
};
