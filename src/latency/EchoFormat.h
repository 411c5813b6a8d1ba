#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include <QtGlobal>

/// The UDP echo datagram that LatencyProber sends and UdpEchoResponder answers: exactly
/// 16 bytes, "LMEC", version 1, the kind (request or reply), a 16-bit sequence and a
/// 64-bit token that the prober chose, all in network byte order. A reply is the request
/// with its kind changed, so it is never larger than what was sent; a responder answers
/// requests only, so two responders cannot keep a datagram bouncing between them.
namespace EchoFormat {

constexpr std::size_t size = 16;
constexpr quint8 version = 1;

enum class Kind : quint8 { Request = 1, Reply = 2 };

struct Datagram {
    Kind kind = Kind::Request;
    quint16 sequence = 0;
    quint64 token = 0;
};

std::array<char, size> encode(const Datagram& datagram);
/// The datagram, or nothing for bytes that are not one of ours (another length, another
/// magic or version, an unknown kind).
std::optional<Datagram> decode(const char* bytes, std::size_t length);

}
