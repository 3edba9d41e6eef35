#pragma once
// Who sent a control datagram: only the server's own user may drive it. The sending socket's owner is read
// from the kernel's socket tables (/proc/net/udp and udp6) by the datagram's source address and port.
#include <QByteArray>

#include <netinet/in.h>
#include <sys/types.h>

namespace tn::server {

// The control link's port: TUNARO_SERVER_CONTROL_PORT when it holds a port, else 7008. The server and its
// utility read it here alike.
int controlPort();

// True when every local UDP socket that can have sent from `from` (bound to its address and port, or to
// any address on that port) belongs to `uid`, and there is at least one. False when the tables cannot be read.
bool sentByUser(const sockaddr_in& from, uid_t uid);

// The same over given table texts (the contents of /proc/net/udp and /proc/net/udp6), for tests.
bool sentByUser(const sockaddr_in& from, uid_t uid, const QByteArray& udp4, const QByteArray& udp6);

} // namespace tn::server
