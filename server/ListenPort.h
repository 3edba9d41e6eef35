#pragma once
// The server's own way of taking its port, shared with the management utility, which asks whether a stopped
// server could take it.
#include <QtGlobal>

namespace tn::server {

// A TCP socket (non-blocking, close-on-exec) bound to `port` on every address with address reuse, as the server
// listens; -1 (errno set) when the port cannot be had.
int bindServerPort(quint16 port);

} // namespace tn::server
