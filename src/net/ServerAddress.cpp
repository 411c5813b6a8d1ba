/*
 * Sorts a typed server address into an IP address, a host name or a refusal that carries its own
 * wording. read() turns away empty text and blanks, then picks a reader by the characters present:
 * a colon or bracket leads to readIPv6, digits and dots alone to readIPv4, the rest to
 * readHostName unless inet_aton takes it as a number. That order matters, because the later
 * readers count on the earlier checks. No name is resolved here; the system calls only convert
 * addresses or look up local interfaces.
 */
#include "ServerAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QStringList>

namespace {

const QString fourNumbers = QStringLiteral("type four numbers from 0 to 255, such as 192.168.1.20");
const QString ipv6Example = QStringLiteral("type one such as fd00::1, with or without brackets");
const QString hostNameRules = QStringLiteral("type a host name of letters, digits, hyphens and dots, or an IP address");
const QString portElsewhere = QStringLiteral("type the port in Server Port and the address alone");

// The kind stays at its default, refused; only the two texts are filled in.
ServerAddress refused(const QString& wrong, const QString& accepted)
{
    ServerAddress address;
    address.wrong = wrong;
    address.accepted = accepted;
    return address;
}

ServerAddress accepted(ServerAddress::Kind kind, const QString& text)
{
    ServerAddress address;
    address.kind = kind;
    address.text = text;
    return address;
}

// Accepts ASCII digits only, unlike QChar::isDigit, which takes those of other scripts too. Empty
// text is false, so the lone colon in "[::1]:" counts as stray text and not as a port.
bool isDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// A lone "." passes too; readIPv4 then reports its empty part.
bool isDigitsAndDots(QStringView text)
{
    for (const QChar c : text) {
        if ((c < u'0' || c > u'9') && c != u'.')
            return false;
    }
    return !text.isEmpty();
}

bool isHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// inet_pton wants exactly four decimal parts, so "10.1", which inet_aton takes, fails here.
bool isDottedQuad(const QString& text)
{
    in_addr address {};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

/// What inet_aton (and so iperf3, through getaddrinfo) makes of the text, as a dotted
/// quad; empty when it takes none.
QString readByInetAton(const QString& text)
{
    in_addr address {};
    if (inet_aton(text.toLatin1().constData(), &address) == 0)
        return {};
    char dotted[INET_ADDRSTRLEN] = {};
    return QString::fromLatin1(inet_ntop(AF_INET, &address, dotted, sizeof dotted));
}

/// Digits and dots only: a dotted quad, or why it is none.
ServerAddress readIPv4(const QString& text)
{
    if (isDottedQuad(text))
        return accepted(ServerAddress::Kind::ipAddress, text);
    // From here on the text is refused in any case; the checks only find the most fitting reason,
    // and later ones rely on earlier ones having passed.
    const QStringList parts = text.split(u'.');
    for (const QString& part : parts) {
        if (part.isEmpty())
            return refused(QStringLiteral("has an empty part"), fourNumbers);
    }
    if (parts.size() > 4)
        return refused(QStringLiteral("has %1 parts, not 4").arg(parts.size()), fourNumbers);
    for (const QString& part : parts) {
        // Compared as digits, so that a part of any length is told as it was typed.
        QString significant = part;
        // Keeps the last digit, so "000" becomes "0" and not an empty text.
        while (significant.size() > 1 && significant.startsWith(u'0'))
            significant.remove(0, 1);
        // The length is tested first because toInt returns 0 for a number too large for an int,
        // which would slip past the comparison. "0300" is cut to "300" and refused, but quoted as
        // "0300".
        if (significant.size() > 3 || significant.toInt() > 255)
            return refused(QStringLiteral("has %1, above 255").arg(part), fourNumbers);
    }
    // Empty when a part with a leading 0 holds an 8 or 9, since that is no octal number.
    const QString read = readByInetAton(text);
    if (parts.size() < 4) {
        const QString wrong = parts.size() == 1
            ? QStringLiteral("is one number, which iperf3 would read as %1").arg(read)
            : QStringLiteral("has only %1 parts, which iperf3 would read as %2").arg(parts.size()).arg(read);
        return refused(wrong, QStringLiteral("type all four numbers, such as 192.168.1.20"));
    }
    // Four parts of at most 255 that are no dotted quad: one has a leading zero.
    QString wrong = QStringLiteral("has a number with a leading 0, which iperf3 would read as octal");
    if (!read.isEmpty())
        wrong += QStringLiteral(" (%1)").arg(read);
    return refused(wrong, QStringLiteral("type the numbers without leading zeros, such as 192.168.1.20"));
}

/// The interface after the "%" of an IPv6 address: its name, or its index.
bool isInterface(const QString& zone)
{
    // All digits are taken as an index. A number too large for toUInt becomes 0, which no
    // interface has, so it is refused as well.
    if (isDigits(zone)) {
        char name[IF_NAMESIZE] = {};
        return if_indextoname(zone.toUInt(), name) != nullptr;
    }
    return if_nametoindex(zone.toLocal8Bit().constData()) != 0;
}

/// A text with a colon or a bracket: an IPv6 address, or why it is none.
ServerAddress readIPv6(const QString& typed)
{
    QString text = typed;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return refused(QStringLiteral("has \"[\" without \"]\""), ipv6Example);
        const QString after = text.mid(close + 1);
        // Tested before the general case below, so that "[::1]:5201" is told about its port and
        // "[::1]x" about the stray text.
        if (after.startsWith(u':') && isDigits(QStringView(after).mid(1)))
            return refused(QStringLiteral("ends in a port, \"%1\"").arg(after), portElsewhere);
        if (!after.isEmpty())
            return refused(QStringLiteral("has \"%1\" after \"]\"").arg(after), ipv6Example);
        // In "[::1]" the closing bracket is at 4, so the 3 characters "::1" remain.
        text = text.mid(1, close - 1);
    } else if (text.contains(u']')) {
        return refused(QStringLiteral("has \"]\" without \"[\""), ipv6Example);
    }
    // "192.168.1.20:5201": an IPv4 address with a port.
    if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        // An IPv6 address has at least two colons, so nothing valid is lost here. "server:5201" is
        // no dotted quad; it goes on and is refused below for its "s".
        if (isDottedQuad(text.left(colon)) && isDigits(QStringView(text).mid(colon + 1)))
            return refused(QStringLiteral("ends in a port, \"%1\"").arg(text.mid(colon)), portElsewhere);
    }

    // The zone is split off because inet_pton is given the bare address; it is checked on its own
    // further down.
    const qsizetype percent = text.indexOf(u'%');
    const QString address = percent < 0 ? text : text.left(percent);
    const QString zone = percent < 0 ? QString() : text.mid(percent + 1);
    for (const QChar c : address) {
        if (!isHexDigit(c) && c != u':' && c != u'.')
            return refused(QStringLiteral("holds \"%1\", which an IPv6 address cannot hold").arg(c), ipv6Example);
    }
    in6_addr parsed {};
    if (inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) != 1)
        return refused(QStringLiteral("is not an IPv6 address"), ipv6Example);
    // percent, not zone, tells "fe80::1%" from "fe80::1", as zone is empty for both.
    if (percent >= 0 && zone.isEmpty())
        return refused(QStringLiteral("has no interface after \"%\""),
            QStringLiteral("type the interface it is reached through after the %, such as %1%eth0").arg(address));
    // Applies to any IPv6 address with a zone, link-local or not.
    if (!zone.isEmpty() && !isInterface(zone))
        return refused(QStringLiteral("names the interface \"%1\", which this computer does not have").arg(zone),
            QStringLiteral("type one of its interfaces after the %"));
    // A link-local address is the same on every link: the interface says which one.
    if (zone.isEmpty() && IN6_IS_ADDR_LINKLOCAL(&parsed))
        return refused(QStringLiteral("is a link-local address, which needs the interface it is reached through"),
            QStringLiteral("add it after a %, such as %1%eth0").arg(address));
    return accepted(ServerAddress::Kind::ipAddress, text);
}

/// Neither digits and dots nor IPv6: a host name, or why it is none.
ServerAddress readHostName(const QString& text)
{
    QString name = text;
    // Only the checks use the shortened name: "example.com." is measured and split as
    // "example.com", yet accepted with its dot. Left on, the dot would yield an empty last label.
    if (name.endsWith(u'.') && name.size() > 1)
        name.chop(1); // the root's dot of a fully qualified name
    if (name.size() > 253)
        return refused(
            QStringLiteral("is %1 characters long, more than the 253 of a host name").arg(name.size()), hostNameRules);
    // ASCII letters only, so a name with an accented letter is refused at that letter.
    for (const QChar c : name) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'.';
        if (!allowed)
            return refused(QStringLiteral("holds \"%1\", which a host name cannot hold").arg(c), hostNameRules);
    }
    for (const QString& label : name.split(u'.')) {
        // Catches "a..b" and a leading dot; the single trailing dot is already gone.
        if (label.isEmpty())
            return refused(QStringLiteral("has an empty part between dots"), hostNameRules);
        if (label.size() > 63)
            return refused(QStringLiteral("has a part of %1 characters, more than the 63 of a part of a host name")
                               .arg(label.size()),
                hostNameRules);
        // A leading hyphen would also make the name an option of iperf3's.
        if (label.startsWith(u'-') || label.endsWith(u'-'))
            return refused(QStringLiteral("has a part that begins or ends with \"-\""), hostNameRules);
    }
    return accepted(ServerAddress::Kind::hostName, text);
}

}

ServerAddress ServerAddress::read(const QString& typed)
{
    if (typed.trimmed().isEmpty())
        return refused({}, {});
    for (const QChar c : typed) {
        if (c.isSpace())
            return refused(QStringLiteral("holds a blank"), QStringLiteral("type the address without blanks"));
    }
    // Comes first because the checks below have no place for colons or brackets. A bracket alone
    // is enough, so that "[server" is told about its missing "]".
    if (typed.contains(u':') || typed.contains(u'[') || typed.contains(u']'))
        return readIPv6(typed);
    if (const qsizetype percent = typed.indexOf(u'%'); percent >= 0 && isDigitsAndDots(typed.left(percent)))
        return refused(QStringLiteral("has an interface after \"%\", which only an IPv6 address takes"), fourNumbers);
    // Has to precede the inet_aton check, which also takes short decimal forms: "10.1" would
    // otherwise be called hexadecimal.
    if (isDigitsAndDots(typed))
        return readIPv4(typed);
    // "0x7f.1", "0xC0A8010A": what inet_aton reads that is not decimal.
    if (const QString read = readByInetAton(typed); !read.isEmpty())
        return refused(QStringLiteral("is a hexadecimal form, which iperf3 would read as %1").arg(read),
            QStringLiteral("type four decimal numbers from 0 to 255, such as 192.168.1.20"));
    return readHostName(typed);
}
