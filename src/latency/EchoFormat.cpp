/*
 * Packs an echo datagram into its 16 bytes and unpacks it again, checking the format on the way
 * in. Both directions shift byte by byte, so the result does not depend on the machine's byte
 * order.
 */
#include "EchoFormat.h"

#include <cstring>

namespace EchoFormat {

namespace {
    constexpr char magic[4] = { 'L', 'M', 'E', 'C' };
}

std::array<char, size> encode(const Datagram& datagram)
{
    std::array<char, size> bytes {};
    std::memcpy(bytes.data(), magic, sizeof magic);
    bytes[4] = static_cast<char>(version);
    bytes[5] = static_cast<char>(datagram.kind);
    // High byte first: sequence 0x1234 becomes 0x12, 0x34.
    bytes[6] = static_cast<char>(datagram.sequence >> 8);
    bytes[7] = static_cast<char>(datagram.sequence & 0xff);
    for (std::size_t i = 0; i < 8; ++i)
        bytes[8 + i] = static_cast<char>((datagram.token >> (56 - 8 * i)) & 0xff);
    return bytes;
}

std::optional<Datagram> decode(const char* bytes, std::size_t length)
{
    // The length is tested first, so that nothing below reads past the end of a short datagram.
    if (length != size || std::memcmp(bytes, magic, sizeof magic) != 0 || static_cast<quint8>(bytes[4]) != version)
        return std::nullopt;
    const auto kind = static_cast<quint8>(bytes[5]);
    if (kind != static_cast<quint8>(Kind::Request) && kind != static_cast<quint8>(Kind::Reply))
        return std::nullopt;
    Datagram datagram;
    datagram.kind = static_cast<Kind>(kind);
    // The casts to quint8 matter where char is signed: a byte 0x80 would otherwise widen to a
    // negative number and spoil the upper bits.
    datagram.sequence = static_cast<quint16>((static_cast<quint8>(bytes[6]) << 8) | static_cast<quint8>(bytes[7]));
    for (int i = 0; i < 8; ++i)
        datagram.token = (datagram.token << 8) | static_cast<quint8>(bytes[8 + i]);
    return datagram;
}

}
