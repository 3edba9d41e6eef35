#pragma once
// The sockets of this machine, as the kernel's socket diagnostics (sock_diag) describe them: whose they are.
// Used to tell whether a local peer belongs to this user.
#include <QByteArray>

#include <optional>

#include <sys/types.h>

namespace tn::netaddr {

struct LocalSocket {
    quint16 port = 0;      // its local port
    quint16 peerPort = 0;  // the port it is connected to (0: none)
    uid_t uid = 0;
};

// The TCP connection on 127.0.0.1 from local port `from` to port `to`, asked of the kernel for that one socket (a
// scan of the whole table grows with every connection of the machine); nothing when the kernel would not say or
// has no such connection.
std::optional<LocalSocket> loopbackConnection(quint16 from, quint16 to);

} // namespace tn::netaddr
