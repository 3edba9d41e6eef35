/*
 * Looks up one loopback TCP connection by asking the kernel over a netlink sock_diag socket.
 * loopbackConnection fills an exact-match request, and ask sends it and reads replies until an
 * answer or the end marker. described turns the reply's network-order ports and owner uid into a
 * LocalSocket. Each lookup opens and closes its own netlink socket.
 */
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

LocalSocket described(const inet_diag_msg& m) {
    LocalSocket s;
    s.port = ntohs(m.id.idiag_sport);
    s.peerPort = ntohs(m.id.idiag_dport);
    s.uid = m.idiag_uid;
    return s;
}

// Asks the kernel about the one socket `req` names; nothing on any error, an answer cut short included.
std::optional<LocalSocket> ask(const inet_diag_req_v2& req) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.req = req;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<LocalSocket> found;
    // A short send counts as failure, so the receive loop is never entered.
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
            // Any other message type, the kernel's error reply among them, or a reply too short to
            // hold an inet_diag_msg ends the lookup with nothing.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                ok = false;
                break;
            }
            found = described(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
            done = true; // a question about one socket has one answer
        }
    }
    ::close(fd);
    // Answers only when no step failed and a reply or end marker arrived; an end marker with no
    // reply still gives nothing, as found stays empty.
    return ok && done ? found : std::nullopt;
}

} // namespace

std::optional<LocalSocket> loopbackConnection(quint16 from, quint16 to) {
    inet_diag_req_v2 req{};
    req.sdiag_family = AF_INET;
    req.sdiag_protocol = IPPROTO_TCP;
    // All bits set matches the connection in any TCP state.
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(from);
    req.id.idiag_dport = htons(to);
    req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    // With no cookie, the kernel finds the socket by its addresses and ports alone.
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const std::optional<LocalSocket> one = ask(req);
    // Only the connection itself answers for it, never the listener behind its port.
    if (!one || one->port != from || one->peerPort != to)
        return std::nullopt;
    return one;
}

} // namespace tn::netaddr
