#include "server/ControlPeer.h"

#include <QtGlobal>

#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::server {

int controlPort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TUNARO_SERVER_CONTROL_PORT", &ok);
    return ok && port >= 1 && port <= 65535 ? port : 7008;
}

namespace {

// The UDP sockets of one address family on `port`, as the kernel lists them; false when it would not say.
bool listUdpSockets(int family, quint16 port, QList<UdpSocket>* out) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.req.sdiag_family = quint8(family);
    request.req.sdiag_protocol = IPPROTO_UDP;
    request.req.idiag_states = ~0u;
    request.req.id.idiag_sport = htons(port);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool done = false, ok = sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                                   sizeof kernel) == ssize_t(sizeof request);
    alignas(nlmsghdr) char buf[32768];
    while (ok && !done) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                ok = false;
                break;
            }
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            UdpSocket s;
            s.family = m->idiag_family;
            s.address = QByteArray(reinterpret_cast<const char*>(m->id.idiag_src), family == AF_INET ? 4 : 16);
            s.port = ntohs(m->id.idiag_sport);
            s.uid = m->idiag_uid;
            int room = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
            for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) +
                                                          NLMSG_ALIGN(sizeof(inet_diag_msg)));
                 RTA_OK(a, room); a = RTA_NEXT(a, room)) {
                if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1)
                    s.v6only = *static_cast<const quint8*>(RTA_DATA(a)) != 0;
            }
            out->append(s);
        }
    }
    ::close(fd);
    return ok && done;
}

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
    QList<UdpSocket> sockets;
    const quint16 port = ntohs(from.sin_port);
    if (!listUdpSockets(AF_INET, port, &sockets) || !listUdpSockets(AF_INET6, port, &sockets))
        return Sender::Unreadable;
    return senderOf(from, uid, sockets);
}

} // namespace tn::server
