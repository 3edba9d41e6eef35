// Connection I/O and framing: accepting under the access rules, reading, cutting the input into requests,
// sending queued answers (memory and file pieces) and closing.
#include "server/HttpServer.h"

#include "platform/clock/Clock.h"

#include "server/HttpText.h"
#include "server/ServerInternals.h"
#include "shared/netaddr/LocalAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <tuple>
#include <unistd.h>

namespace tn::server {

using namespace detail;

namespace {

bool isMethodPrefix(QByteArrayView text) {
    for (QByteArrayView m : {QByteArrayView("GET "), QByteArrayView("HEAD "), QByteArrayView("POST ")})
        if (m.startsWith(text))
            return true;
    return false;
}

constexpr qint64 kConflictingLengths = -2;

// Content-Length of a head; -1 when missing or not a plain number, kConflictingLengths when two of its lines
// differ. The header is matched by its whole name at the start of a line, with or without blanks after the
// colon, so "X-Content-Length" never counts.
qint64 contentLengthOf(QByteArrayView head) {
    qint64 found = -1;
    bool seen = false;
    qsizetype start = head.indexOf("\r\n");
    while (start >= 0 && start + 2 < head.size()) {
        start += 2;
        qsizetype end = head.indexOf("\r\n", start);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(start, end - start);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            qint64 v = line.sliced(colon + 1).trimmed().toLongLong(&ok);
            if (!ok || v < 0)
                v = -1;
            if (seen && v != found)
                return kConflictingLengths;
            seen = true;
            found = v;
        }
        start = end;
    }
    return found;
}

} // namespace

void HttpServer::onListener() {
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Out of descriptors the connection would stay in the queue, and every one after it: the spare
        // descriptor takes it instead, so room is made for it as at the cap, or it is closed.
        bool outOfDescriptors = false;
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
            ::close(spare_);
            spare_ = -1;
            len = sizeof addr;
            fd = accept4(listener_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            outOfDescriptors = fd >= 0;
            if (fd < 0) {
                const int error = errno;
                openSpare();
                errno = error;
            }
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Not even the spare helps: stop taking connections until the next tick.
                epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
                listenerPaused_ = true;
            }
            return;
        }
        try {
            takeConnection(fd, addr, outOfDescriptors);
        } catch (const std::bad_alloc&) {
            // Nothing holds the descriptor yet.
            ::close(fd);
            if (outOfDescriptors)
                openSpare();
            sayShortOfMemory("a connection was refused");
            return;
        }
    }
}

void HttpServer::takeConnection(int fd, const sockaddr_in& addr, bool outOfDescriptors) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    const QString peer = QString::fromLatin1(text);
    const bool allowed = settings_.localhostOnly      ? peer == u"127.0.0.1"
                         : settings_.localAddrControl ? tn::netaddr::isLocalAddress(peer)
                                                      : true;
    // One address cannot take every connection: the rest of the world still gets in. When all are taken,
    // an address holding fewer than another gets one of that other's.
    const int held = perAddress_.value(peer);
    if (!allowed ||
        held >= (settings_.maxConnectionsPerAddress > 0 ? settings_.maxConnectionsPerAddress
                                                        : options_.maxConnectionsPerAddress) ||
        ((outOfDescriptors || liveConnections_ >= maxConnections_) && !makeRoomFor(held))) {
        ::close(fd);
        if (outOfDescriptors)
            openSpare();
        return;
    }
    if (outOfDescriptors)
        openSpare(); // the descriptor of the connection that made room
    LogLine(QStringLiteral("Connection request from IP ") + peer);
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot])
        ++slot;
    if (slot == slots_.size())
        slots_.emplace_back();
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->slot = int(slot);
    c->generation = ++generation_ == 0 ? ++generation_ : generation_;
    c->peer = peer;
    c->lastActivity = now_;
    c->accepted = now_;
    c->movedAtMs = tn::clock::monotonicMs();
    c->events = EPOLLIN | EPOLLRDHUP;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++perAddress_[peer];
    if (!watch(epoll_, EPOLL_CTL_ADD, fd, c->events, c->tag())) {
        if (--perAddress_[peer] <= 0)
            perAddress_.remove(peer);
        ::close(fd);
        return;
    }
    slots_[slot] = std::move(c);
    ++liveConnections_;
}

namespace {
// A client taking its answer takes bytes far more often than this; one that stopped reading, once its socket's
// buffers are full, takes none.
constexpr qint64 kMovingMs = 250;
} // namespace

bool HttpServer::makeRoomFor(int held) {
    // A connection that has moved nothing for a moment and whose client is not talking to us goes first: a
    // client that no longer takes its answer, or an idle one, rather than a download under way. Of those, and
    // then of the others, one of the address holding the most; then the one quiet longest. An address never
    // loses a connection to one holding more than it, nor a busy one to one holding as many.
    Connection* victim = nullptr;
    const qint64 nowMs = tn::clock::monotonicMs();
    auto rank = [this, nowMs](const Connection& c) {
        // Just accepted and silent so far, its request is most likely on its way.
        const bool talking =
            c.busy || c.headSince >= 0 || !c.in.isEmpty() || (!c.heard && now_ - c.accepted <= 1);
        const bool moving = nowMs - c.movedAtMs < kMovingMs;
        return std::tuple(talking || moving, -perAddress_.value(c.peer), talking, c.movedAtMs);
    };
    for (auto& slot : slots_) {
        Connection* c = slot.get();
        if (!c || c->closed)
            continue;
        const int count = perAddress_.value(c->peer);
        if (count < held || (count == held && std::get<0>(rank(*c))))
            continue;
        if (!victim || rank(*c) < rank(*victim))
            victim = c;
    }
    if (!victim)
        return false;
    LogLine(QStringLiteral("Connection from IP ") + victim->peer + QStringLiteral(" closed to make room"));
    closeConnection(*victim);
    return true;
}

HttpServer::Connection* HttpServer::connectionOf(quint64 tag) {
    const size_t slot = size_t(tag & 0xffffffffu);
    if (slot >= slots_.size() || !slots_[slot])
        return nullptr;
    Connection* c = slots_[slot].get();
    return c->tag() == tag && !c->closed ? c : nullptr;
}

void HttpServer::onConnection(quint64 tag, quint32 events) {
    Connection* c = connectionOf(tag);
    if (!c)
        return;
    if (events & EPOLLERR) {
        closeConnection(*c);
        return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) && !c->peerClosed)
        readFrom(*c);
    if (c->closed)
        return;
    if (c->outPending())
        flush(*c);
    if (c->closed)
        return;
    if (!c->outPending() && !c->busy)
        processInput(*c);
    if (c->closed)
        return;
    if (c->peerClosed && !c->outPending() && !c->busy) {
        closeConnection(*c);
        return;
    }
    updateInterest(*c);
}

void HttpServer::readFrom(Connection& c) {
    // One read a turn: the loop comes back to a connection with more to send after every other ready one had
    // its turn, so a large body arriving fast holds up nobody's answer.
    char buf[kReadTurn];
    const qint64 limit = options_.maxHeadBytes + options_.maxBodyBytes + 4;
    if (c.in.size() >= limit)
        return;
    ssize_t n;
    do
        n = ::recv(c.fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        c.lastActivity = now_;
        c.movedAtMs = tn::clock::monotonicMs();
        c.heard = true;
        if (c.headSince < 0)
            c.headSince = now_;
        if (c.in.size() + n > c.in.capacity()) {
            // Room is taken a step at a time as the bytes come (doubling what it holds), never past what the
            // request may hold: a client's announced length alone takes nothing, and a failed step fails this
            // connection only.
            const qint64 whole = c.wanted > 0 ? c.wanted : limit;
            c.in.reserve(std::max<qint64>(c.in.size() + n, std::min<qint64>(2 * c.in.capacity(), whole)));
        }
        c.in.append(buf, n);
        accountInput(c);
        if (bufferedBytes_ > options_.maxBufferedBytes && c.in.size() > kSmallRequest) {
            // Unanswered requests across all connections are held within one budget: the connection that goes
            // over it loses its request. A small one (a request head, a login) still comes in.
            LogLine(c.peer + QStringLiteral(" > INVALID HEADER: request memory exhausted"));
            c.in = QByteArray();
            accountInput(c);
            answerBadRequest(c, false);
        }
    } else if (n == 0) {
        c.peerClosed = true;
        // A client may close only its sending side and still wait for the answer, or it may have left. The
        // answer's first byte (every answer begins "HTTP/1.1 ") tells them apart now: one that left resets the
        // connection, which ends the work a page thread does for it.
        if (c.busy && !c.answerBegun && !c.outPending() && !c.sentAhead &&
            ::send(c.fd, "H", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            c.sentAhead = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        closeConnection(c);
    }
}

void HttpServer::accountInput(Connection& c) {
    // The budget follows what the connection holds now.
    bufferedBytes_ += c.in.size() - c.held;
    c.held = c.in.size();
}

void HttpServer::processInput(Connection& c) {
    struct Account {
        HttpServer* server;
        Connection& c;
        ~Account() { server->accountInput(c); }
    } account{this, c};
    while (!c.closed && !c.closeAfter && !c.busy && !c.outPending() && !c.in.isEmpty()) {
        // One empty line before a request line is ignored, as HTTP/1.1 asks (some clients end a body with one).
        if (c.in.startsWith("\r\n")) {
            c.in.remove(0, 2);
            if (c.in.isEmpty())
                return;
        }
        const int method = RequestMethodOf(c.in);
        if (method == kOtherMethod) {
            if (c.in.size() < 5 && isMethodPrefix(c.in))
                return; // the method word is still arriving
            // A first line of one word is no request line: it cannot be parsed. Other methods and what is no
            // line at all are no requests of ours: dropped without an answer.
            const qsizetype lineEnd = c.in.indexOf("\r\n");
            const qsizetype space = c.in.indexOf(' ');
            if (lineEnd > 0 && (space < 0 || space > lineEnd)) {
                LogLine(c.peer + QStringLiteral(" > INVALID HEADER: no request line"));
                c.in = QByteArray();
                answerBadRequest(c, false);
                flush(c);
                return;
            }
            if (lineEnd < 0 && space < 0 && c.in.size() <= options_.maxHeadBytes) {
                if (c.headSince < 0)
                    c.headSince = now_; // the line is still arriving, within the head's time
                return;
            }
            c.in = QByteArray();
            c.headSince = -1;
            return;
        }
        const qsizetype headEnd = c.in.indexOf("\r\n\r\n");
        if (headEnd >= 0)
            c.headSince = -1;
        else if (c.headSince < 0)
            c.headSince = now_;
        if (headEnd < 0 || headEnd + 4 > options_.maxHeadBytes) {
            if (headEnd >= 0 || c.in.size() > options_.maxHeadBytes) {
                LogLine(c.peer + QStringLiteral(" > INVALID HEADER: request head too long"));
                c.in = QByteArray();
                answerBadRequest(c, method == kHead);
                flush(c);
            }
            return;
        }
        qint64 total = headEnd + 4;
        const qint64 expected = contentLengthOf(QByteArrayView(c.in).first(headEnd + 2));
        // Two lengths that differ, or a body on a GET or HEAD, would be read otherwise by a proxy in front.
        if (expected == kConflictingLengths || (method != kPost && expected > 0)) {
            LogLine(c.peer + QStringLiteral(" > INVALID HEADER: request length unclear"));
            c.in = QByteArray();
            answerBadRequest(c, method == kHead);
            flush(c);
            return;
        }
        if (method == kPost) {
            if (expected > options_.maxBodyBytes) {
                LogLine(c.peer + QStringLiteral(" > INVALID HEADER: request body too long"));
                c.in = QByteArray();
                answerBadRequest(c, false);
                flush(c);
                return;
            }
            if (expected > 0) {
                if (c.in.size() < total + expected) {
                    c.wanted = total + expected; // the body's room grows to this as it comes
                    return;
                }
                total += expected;
            }
        }
        c.wanted = 0;
        QByteArray request;
        if (total == c.in.size()) {
            request = std::move(c.in);
            c.in = QByteArray();
        } else {
            // What follows goes to a new array of its own size: one that kept the room before it would grow
            // past the steps.
            request = c.in.first(total);
            c.in = c.in.sliced(total);
        }
        handleRequest(c, request);
        flush(c);
    }
}

void HttpServer::queue(Connection& c, QByteArray bytes) {
    if (bytes.isEmpty())
        return;
    if (c.sentAhead && bytes.startsWith('H')) {
        bytes.remove(0, 1);
        c.sentAhead = false;
        if (bytes.isEmpty())
            return;
    }
    // Once a flushing page's answer has begun, the early first byte would land inside it.
    if (c.busy)
        c.answerBegun = true;
    Segment s;
    s.bytes = std::move(bytes);
    c.out.push_back(std::move(s));
}

// On a page thread: a flushing page's bytes go to the loop, which queues them on the connection.
bool HttpServer::dispatch(int socketIndex, const QByteArray& data, bool closeAfter) {
    std::shared_ptr<FlushChannel> channel;
    {
        std::lock_guard lock(channelsMutex_);
        channel = channels_.value(socketIndex);
    }
    if (!channel)
        return false;
    {
        std::unique_lock lock(channel->mutex);
        const bool room = channel->changed.wait_until(lock, channel->until, [&] {
            return channel->closed || channel->unsent < options_.maxFlushedBytes;
        });
        if (!room || channel->closed) {
            channel->closed = true; // a client that takes nothing gets nothing more
            return false;
        }
        channel->unsent += data.size();
    }
    worker_->reply([this, channel, data, closeAfter] {
        Connection* c = connectionOf(channel->connection);
        if (!c) {
            channel->close();
            return;
        }
        try {
            queue(*c, data);
        } catch (const std::bad_alloc&) {
            closeConnection(*c); // the answer under way cannot go on whole
            return;
        }
        if (closeAfter)
            c->closeAfter = true;
        flush(*c);
    });
    return true;
}

void HttpServer::flush(Connection& c) {
    qint64 budget = kSendChunk;
    while (c.outPending() && budget > 0) {
        Segment& s = c.out[c.outHead];
        if (s.file) {
            off_t off = off_t(s.offset);
            const ssize_t n = sendfile(c.fd, s.file->fd, &off, size_t(std::min(s.length, budget)));
            if (n > 0) {
                c.lastActivity = now_;
                c.movedAtMs = tn::clock::monotonicMs();
                s.offset += n;
                s.length -= n;
                budget -= n;
                if (s.length == 0)
                    c.out[c.outHead++] = Segment();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            closeConnection(c); // an error, or the file shrank below its announced length
            return;
        }
        iovec iov[16];
        int count = 0;
        for (size_t i = c.outHead; i < c.out.size() && count < 16 && !c.out[i].file; ++i, ++count) {
            const Segment& m = c.out[i];
            iov[count].iov_base = const_cast<char*>(m.bytes.constData() + m.offset);
            iov[count].iov_len = size_t(m.bytes.size() - m.offset);
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            closeConnection(c);
            return;
        }
        c.lastActivity = now_;
        c.movedAtMs = tn::clock::monotonicMs();
        budget -= n;
        if (c.channel)
            c.channel->sent(n);
        while (n > 0) {
            Segment& m = c.out[c.outHead];
            const qint64 left = m.bytes.size() - m.offset;
            if (n >= left) {
                n -= left;
                c.out[c.outHead++] = Segment();
            } else {
                m.offset += n;
                n = 0;
            }
        }
    }
    if (!c.outPending()) {
        c.out.clear();
        c.outHead = 0;
        if (c.closeAfter) {
            closeConnection(c);
            return;
        }
    }
    updateInterest(c);
}

void HttpServer::updateInterest(Connection& c) {
    if (c.closed)
        return;
    // Once the peer has closed its side, its hang-up is no longer asked for: it would be reported again and
    // again while the answers still go out.
    quint32 want = c.peerClosed ? 0u : quint32(EPOLLRDHUP);
    if (!c.peerClosed && !c.closeAfter && c.in.size() < options_.maxHeadBytes + options_.maxBodyBytes + 4)
        want |= EPOLLIN;
    if (c.outPending())
        want |= EPOLLOUT;
    if (want == c.events)
        return;
    if (watch(epoll_, EPOLL_CTL_MOD, c.fd, want, c.tag()))
        c.events = want;
}

void HttpServer::closeConnection(Connection& c) {
    if (c.closed)
        return;
    c.closed = true;
    if (c.job)
        worker_->cancel(c.job); // queued, it leaves the queue; running, it is told to stop
    c.job = 0;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.out.clear();
    c.in = QByteArray();
    accountInput(c);
    if (c.channel)
        c.channel->close();
    --liveConnections_;
    if (--perAddress_[c.peer] <= 0)
        perAddress_.remove(c.peer);
    c.nextDoomed = doomed_;
    doomed_ = &c;
}

void HttpServer::closeAllConnections() {
    for (auto& slot : slots_)
        if (slot)
            closeConnection(*slot);
    doomed_ = nullptr;
    slots_.clear();
    liveConnections_ = 0;
    perAddress_.clear();
}

} // namespace tn::server
