/*
 * Decides whether a visitor's address text is local or on this machine. Plain IPv4 text is read by
 * a strict dotted-quad parser and tested as a number. Text with a colon goes through QHostAddress,
 * and its 16 bytes are checked for ::1 or the IPv4-mapped form, which reuses the IPv4 rule.
 */
#include "shared/netaddr/LocalAddress.h"

#include <QHostAddress>

#include <optional>

namespace tn::netaddr {

namespace {

bool isLocalV4(quint32 a) {
    return a == 0x7f000001u || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

// Strict dotted quad: four decimal parts of 0 to 255, no signs, blanks or leading zeros.
std::optional<quint32> parseDottedQuad(QStringView text) {
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QStringView p : parts) {
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.startsWith(u'0')))
            return std::nullopt;
        int n = 0;
        for (QChar c : p) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            n = n * 10 + (c.unicode() - u'0');
        }
        if (n > 255)
            return std::nullopt;
        value = (value << 8) | static_cast<quint32>(n);
    }
    return value;
}

} // namespace

bool isLocalAddress(const QString& address) {
    if (address.isEmpty() || address.size() > 64)
        return false;
    if (!address.contains(u':')) {
        const auto v4 = parseDottedQuad(address);
        return v4 && isLocalV4(*v4);
    }
    // IPv6 (no zone, no brackets); QHostAddress also reads the mapped "::ffff:a.b.c.d" form.
    if (address.contains(u'%') || address.contains(u'[') || address.contains(u' '))
        return false;
    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR b = host.toIPv6Address();
    bool zeros = true;
    // Bytes 0 to 9 zero, then ff ff, is the mapped form, with the IPv4 address in bytes 12 to 15.
    for (int i = 0; i < 10; ++i)
        zeros = zeros && b[i] == 0;
    if (zeros && b[10] == 0xff && b[11] == 0xff)
        return isLocalV4((quint32(b[12]) << 24) | (quint32(b[13]) << 16) | (quint32(b[14]) << 8) | b[15]);
    return zeros && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
}

bool isThisMachine(const QString& address) {
    if (address.isEmpty() || address.size() > 64)
        return false;
    if (!address.contains(u':')) {
        const auto v4 = parseDottedQuad(address);
        return v4 && (*v4 >> 24) == 127u;
    }
    QHostAddress host;
    if (address.contains(u'%') || !host.setAddress(address))
        return false;
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    return mapped ? (v4 >> 24) == 127u : host.isLoopback();
}

} // namespace tn::netaddr
