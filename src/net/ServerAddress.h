#pragma once

#include <QString>

/// A server address as the user types it, read the way a test uses it: an IP address
/// that iperf3 is given as it stands (IPv4 as four decimal numbers; IPv6 with or without
/// brackets, a link-local one with the interface it is reached through after a "%"), a
/// host name (RFC 1123) that is resolved first, or a text that is neither, with what is
/// wrong with it and what the field takes instead.
///
/// The short and the octal or hexadecimal IPv4 forms that inet_aton and iperf3 read
/// ("10.1" is 10.0.0.1, "192.168.1" is 192.168.0.1, "010.0.0.1" is 8.0.0.1) are refused:
/// typed, they are far more often an address cut short than one meant so, and the test
/// would measure another machine without a word.
struct ServerAddress {
    enum class Kind { ipAddress, hostName, refused };

    Kind kind = Kind::refused;
    /// ipAddress: the address without brackets (a link-local one with its "%interface");
    /// hostName: the name as typed.
    QString text;
    /// refused: what is wrong ("has 300, above 255") and what to type instead ("type four
    /// numbers from 0 to 255, such as 192.168.1.20"); both empty for an empty text.
    QString wrong;
    QString accepted;

    static ServerAddress read(const QString& typed);
};
