#include "shared/netaddr/LocalSockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::netaddr {

namespace {

LocalSocket described(const inet_diag_msg& m, int room) {
    LocalSocket s;
    s.family = m.idiag_family;
    s.address = QByteArray(reinterpret_cast<const char*>(m.id.idiag_src), m.idiag_family == AF_INET ? 4 : 16);
    s.port = ntohs(m.id.idiag_sport);
    s.peerPort = ntohs(m.id.idiag_dport);
    s.uid = m.idiag_uid;
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&m) +
                                                  NLMSG_ALIGN(sizeof(inet_diag_msg)));
         RTA_OK(a, room); a = RTA_NEXT(a, room)) {
        if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1)
            s.v6only = *static_cast<const quint8*>(RTA_DATA(a)) != 0;
    }
    return s;
}

// Sends `req` to the kernel (a dump of every match, or one socket) and gathers the sockets it describes; nothing
// on any error, an answer cut short included.
std::optional<QList<LocalSocket>> ask(const inet_diag_req_v2& req, bool dump) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    request.req = req;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    QList<LocalSocket> found;
    bool done = false, ok = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                                     sizeof kernel) == ssize_t(sizeof request);
    alignas(nlmsghdr) char buf[32768];
    while (ok && !done) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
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
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                ok = false;
                break;
            }
            found.append(described(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)),
                                   int(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)))));
            // A question about one socket has one answer.
            done = !dump;
        }
    }
    ::close(fd);
    return ok && done ? std::optional(found) : std::nullopt;
}

} // namespace

std::optional<QList<LocalSocket>> udpSockets(int family, quint16 port) {
    inet_diag_req_v2 req{};
    req.sdiag_family = quint8(family);
    req.sdiag_protocol = IPPROTO_UDP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(port);
    std::optional<QList<LocalSocket>> all = ask(req, true);
    // The kernel filters a dump by family and protocol; the port is ours to match.
    if (all)
        all->removeIf([port](const LocalSocket& s) { return s.port != port; });
    return all;
}

std::optional<LocalSocket> loopbackConnection(quint16 from, quint16 to) {
    inet_diag_req_v2 req{};
    req.sdiag_family = AF_INET;
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(from);
    req.id.idiag_dport = htons(to);
    req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const std::optional<QList<LocalSocket>> one = ask(req, false);
    // Only the connection itself answers for it, never the listener behind its port.
    if (!one || one->size() != 1 || one->front().port != from || one->front().peerPort != to)
        return std::nullopt;
    return one->front();
}

} // namespace tn::netaddr
