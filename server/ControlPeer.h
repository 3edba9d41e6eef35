#pragma once
// Who sent a control datagram: only the server's own user may drive it. The sockets that could have sent it,
// and their owners, are asked of the kernel's socket diagnostics (sock_diag), which also says whether an
// IPv6 socket is IPv6-only.
#include <QByteArray>
#include <QList>

#include <netinet/in.h>
#include <sys/types.h>

namespace tn::server {

// The control link's port: TUNARO_SERVER_CONTROL_PORT when it holds a port, else 7008. The server and its
// utility read it here alike.
int controlPort();

// One local UDP socket as the kernel describes it.
struct UdpSocket {
    int family = AF_INET;  // AF_INET or AF_INET6
    QByteArray address;    // its local address in network order: 4 or 16 bytes
    quint16 port = 0;      // its local port
    uid_t uid = 0;
    int v6only = -1;       // an IPv6 socket's IPV6_V6ONLY: 1, 0, or -1 when the kernel did not say
};

// Whose sockets can send from an IPv4 address and port.
enum class Sender {
    Nobody,     // no local socket can
    Owner,      // only sockets of the user asked about
    Other,      // at least one socket of another user
    Unreadable, // the kernel's socket list could not be read
};

// The sockets that can send from `from` are those bound to its address and port, to any IPv4 address on that
// port, to its IPv4-mapped IPv6 address, or to any IPv6 address on that port unless the socket is IPv6-only.
Sender senderOf(const sockaddr_in& from, uid_t uid);
Sender senderOf(const sockaddr_in& from, uid_t uid, const QList<UdpSocket>& sockets);

// True when `from` can have been sent from by sockets of `uid` alone.
inline bool sentByUser(const sockaddr_in& from, uid_t uid) {
    return senderOf(from, uid) == Sender::Owner;
}

} // namespace tn::server
