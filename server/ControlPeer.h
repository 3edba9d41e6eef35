#pragma once
// Who sent a control datagram: only the server's own user may drive it. The sockets that could have sent it,
// and their owners, are asked of the kernel.
#include "shared/netaddr/LocalSockets.h"

#include <QList>

#include <netinet/in.h>
#include <sys/types.h>

namespace tn::server {

// The control link's port: TUNARO_SERVER_CONTROL_PORT when it holds a port, else 7008. The server and its
// utility read it here alike.
int controlPort();

// One local UDP socket as the kernel describes it.
using UdpSocket = netaddr::LocalSocket;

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
