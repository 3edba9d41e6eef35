#pragma once
// The sockets of this machine, as the kernel's socket diagnostics (sock_diag) describe them: whose they are,
// and whether an IPv6 socket is IPv6-only. Used to tell whether a local peer belongs to this user.
#include <QByteArray>
#include <QList>

#include <optional>

#include <sys/types.h>

namespace tn::netaddr {

struct LocalSocket {
    int family = 0;        // AF_INET or AF_INET6
    QByteArray address;   // its local address in network order: 4 or 16 bytes
    quint16 port = 0;      // its local port
    quint16 peerPort = 0;  // the port it is connected to (0: none)
    uid_t uid = 0;
    int v6only = -1;       // an IPv6 socket's IPV6_V6ONLY: 1, 0, or -1 when the kernel did not say
};

// Every UDP socket of `family` (AF_INET or AF_INET6) bound to local port `port`; nothing when the kernel would
// not say.
std::optional<QList<LocalSocket>> udpSockets(int family, quint16 port);

// The TCP connection on 127.0.0.1 from local port `from` to port `to`, asked of the kernel for that one socket (a
// scan of the whole table grows with every connection of the machine); nothing when the kernel would not say or
// has no such connection.
std::optional<LocalSocket> loopbackConnection(quint16 from, quint16 to);

} // namespace tn::netaddr
