#include "server/ControlPeer.h"

#include <QtGlobal>

#include <cstring>

#include <arpa/inet.h>

namespace tn::server {

int controlPort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TUNARO_SERVER_CONTROL_PORT", &ok);
    return ok && port >= 1 && port <= 65535 ? port : 7008;
}

namespace {

// Whether a socket can send from the IPv4 address `addr` (network order) on its port.
bool canSendFrom(const UdpSocket& s, quint32 addr) {
    if (s.family == AF_INET && s.address.size() == 4) {
        quint32 a;
        std::memcpy(&a, s.address.constData(), 4);
        return a == addr || a == INADDR_ANY;
    }
    if (s.family != AF_INET6 || s.address.size() != 16)
        return false;
    if (s.address == QByteArray(16, '\0'))
        return s.v6only != 1; // a dual-stack socket on any address; one the kernel did not describe counts too
    // The IPv4 address, or any IPv4 address, in its mapped form.
    const QByteArray prefix = QByteArray(10, '\0') + QByteArray(2, '\xff');
    if (!s.address.startsWith(prefix))
        return false;
    quint32 a;
    std::memcpy(&a, s.address.constData() + 12, 4);
    return a == addr || a == INADDR_ANY;
}

} // namespace

Sender senderOf(const sockaddr_in& from, uid_t uid, const QList<UdpSocket>& sockets) {
    const quint16 port = ntohs(from.sin_port);
    Sender result = Sender::Nobody;
    for (const UdpSocket& s : sockets) {
        if (s.port != port || !canSendFrom(s, from.sin_addr.s_addr))
            continue;
        if (s.uid != uid)
            return Sender::Other;
        result = Sender::Owner;
    }
    return result;
}

Sender senderOf(const sockaddr_in& from, uid_t uid) {
    const quint16 port = ntohs(from.sin_port);
    const auto v4 = netaddr::udpSockets(AF_INET, port), v6 = netaddr::udpSockets(AF_INET6, port);
    if (!v4 || !v6)
        return Sender::Unreadable;
    return senderOf(from, uid, *v4 + *v6);
}

} // namespace tn::server
