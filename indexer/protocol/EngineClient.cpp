#include "indexer/protocol/EngineClient.h"

#include "platform/wait/Wait.h"

#include <QFile>
#include <QHostAddress>

#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::indexer {

namespace {

constexpr int kWaitMs = 5000;

// The owner of the engine's end of this connection on 127.0.0.1, asked of the kernel for that one socket. The
// engine gives a new connection only so long to identify, and a scan of the whole socket table grows with
// every connection of the machine (a busy web server leaves thousands). Empty when the kernel cannot say.
std::optional<uid_t> peerOwnerOf(const QTcpSocket& s) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST; // one socket, not a dump
    ask.req.sdiag_family = AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    // The socket whose own side is the engine's and whose far side is ours.
    ask.req.id.idiag_sport = htons(s.peerPort());
    ask.req.id.idiag_dport = htons(s.localPort());
    ask.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    ask.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    alignas(nlmsghdr) char reply[8192];
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        const auto* head = reinterpret_cast<const nlmsghdr*>(reply);
        if (n > 0 && NLMSG_OK(head, size_t(n))) {
            if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY && head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
                // Only the connection itself answers for it, never the listener behind its port.
                owner = found->id.idiag_sport == htons(s.peerPort()) && found->id.idiag_dport == htons(s.localPort())
                            ? found->idiag_uid
                            : uid_t(-1);
            }
            // An error (ENOENT also when the kernel has no TCP socket queries) leaves it to the table below, which
            // finds nobody for a connection that is gone.
        }
    }
    ::close(fd);
    return owner;
}

// Whether the end of this connection on 127.0.0.1 belongs to this user. The request word is a secret; a
// program of another user that took the port first must not hear it.
bool peerIsOurs(const QTcpSocket& s) {
    if (const std::optional<uid_t> owner = peerOwnerOf(s))
        return *owner == ::geteuid();
    // A kernel without socket queries: its table of TCP sockets names the owner of the engine's side.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const auto endpoint = [](quint16 port) { return QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1(); };
    const QByteArray engineSide = endpoint(s.peerPort());
    const QByteArray ourSide = endpoint(s.localPort());
    for (const QByteArray& line : table.readAll().split('\n')) {
        // "sl local rem st queues tr retrnsmt uid ..."
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 7 && f[1] == engineSide && f[2] == ourSide)
            return f[7].toUInt() == ::geteuid();
    }
    return false;
}

bool settled(const QTcpSocket& s) {
    const auto st = s.state();
    return st == QAbstractSocket::ConnectedState || st == QAbstractSocket::UnconnectedState ||
           st == QAbstractSocket::ClosingState;
}

} // namespace

EngineClient::EngineClient(QObject* parent) : QObject(parent) {
    connect(&ws_, &QTcpSocket::readyRead, this, &EngineClient::readFrames);
    connect(&ws_, &QTcpSocket::disconnected, this, [this] {
        sending_ = false;
        if (identified_) {
            identified_ = false;
            Q_EMIT linkLost();
        }
    });
    connect(&ws_, &QTcpSocket::errorOccurred, this, [this] { sending_ = false; });
}

EngineClient::~EngineClient() {
    close();
}

void EngineClient::close() {
    identified_ = false; // before the abort, so closing on purpose is no lost link
    if (ws_.state() != QAbstractSocket::UnconnectedState)
        ws_.abort();
    buffer_.clear();
    sending_ = false;
}

bool EngineClient::Connect() {
    // Read before connecting: the engine gives a new connection only so long to identify.
    requestWord_ = requestWord();
    answerWord_ = answerWord();
    const int published = publishedPort();
    const quint16 configured = configuredPort();
    // A published port is the running engine's only while an engine holds its lock; one that was killed
    // leaves it behind, and another program may listen there by now.
    if (published > 0 && published != configured && engineLockHeld() && connectTo(quint16(published)))
        return true;
    return connectTo(configured);
}

bool EngineClient::connectTo(quint16 port) {
    close();
    ws_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // A local connection settles at once; the bound only guards against a stuck stack.
    wait::waitUntil([this] { return settled(ws_); }, kWaitMs);
    identified_ = false;
    if (ws_.state() != QAbstractSocket::ConnectedState || !peerIsOurs(ws_)) {
        close();
        return false;
    }
    if (!SendCommand(requestWord_))
        return false;
    // A connection that gets no answer stays open until the client closes it, as a full engine leaves it.
    wait::waitUntil([this] { return identified_ || ws_.state() != QAbstractSocket::ConnectedState; }, kWaitMs);
    return identified_;
}

bool EngineClient::Connected() const {
    return ws_.state() == QAbstractSocket::ConnectedState && identified_;
}

bool EngineClient::Cancel() {
    return Connected() && SendCommand(QStringLiteral(">[cancel]"));
}

bool EngineClient::SendCommand(const QString& text) {
    const QByteArray frame = makeFrame(text);
    if (frame.isEmpty() || ws_.state() != QAbstractSocket::ConnectedState)
        return false;
    if (sending_ && !wait::waitUntil([this] { return !sending_; }, kWaitMs))
        return false;
    sending_ = true;
    if (ws_.write(frame) != frame.size()) {
        sending_ = false;
        return false;
    }
    // The send is over when the socket has handed every byte to the system, or the link is gone. An engine
    // that takes nothing for that long is stuck; a frame cut short would put the link out of step, so the
    // link ends, and its user hears of it as of any other lost link.
    const bool sent = wait::waitUntil(
        [this] { return ws_.bytesToWrite() == 0 || ws_.state() != QAbstractSocket::ConnectedState; }, sendTimeoutMs_);
    sending_ = false;
    if (!sent) {
        const bool wasIdentified = identified_;
        close();
        if (wasIdentified)
            Q_EMIT linkLost();
        return false;
    }
    return ws_.state() == QAbstractSocket::ConnectedState;
}

void EngineClient::readFrames() {
    if (ws_.state() != QAbstractSocket::ConnectedState)
        return;
    buffer_.append(ws_.readAll());
    QString message;
    while (buffer_.next(message)) {
        if (message == answerWord_)
            identified_ = true;
        else if (identified_)
            Q_EMIT messageReceived(message);
    }
}

bool ControlClient::Terminate() {
    return Connected() && SendCommand(QStringLiteral(">[terminate]"));
}

bool ControlClient::ForceRefresh() {
    return Connected() && SendCommand(QStringLiteral(">[forced-start]"));
}

} // namespace tn::indexer
