#pragma once
// The control link's socket: a Unix datagram socket in this user's settings folder (0700), which no other
// user can reach, and each datagram carries its sender's user as the kernel tells it (never an address the
// sender chose). The server, its utility and "tnserver /stop" use it alike.
#include <QByteArray>
#include <QString>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace tn::server {

// The link's socket file: tnserver.control in the settings folder, so TUNARO_HOME (or XDG_CONFIG_HOME) moves
// it with the settings.
QString controlPath();

// A datagram socket for the link: non-blocking, close-on-exec, told each datagram's sender; -1 when none can be
// made.
int controlSocket();
// Binds or connects the socket to the socket file at `path`: 0, or the errno of the failure. A path too long
// for a socket address is reached through a descriptor of its folder.
int bindControl(int fd, const QString& path);
int connectControl(int fd, const QString& path);

// One datagram read from the link.
struct ControlDatagram {
    QByteArray text;
    uid_t sender = uid_t(-1); // the sending process's user as the kernel tells it; -1 when it did not
    sockaddr_un from{};       // where an answer goes; fromLength 0 when the sender has no address
    socklen_t fromLength = 0;
};

enum class ControlRead { Datagram, Empty, Failed };
// Reads the next datagram without waiting. A datagram too long for the link is read as one that is no command.
ControlRead readControl(int fd, ControlDatagram* d);

} // namespace tn::server
