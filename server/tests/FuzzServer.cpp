#include "server/tests/FuzzServer.h"

#include "server/ControlPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::server::fuzz {

namespace {

// A loopback source address for each exchange, 127.1.0.0 up, each with its own ephemeral ports: every
// connection leaves a TIME_WAIT entry behind for a minute, and a long run on one address pair would use up
// the machine's ephemeral range and then fail to connect.
void bindSourceAddress(int s) {
    static std::atomic<quint32> next{0};
    const quint32 n = next.fetch_add(1, std::memory_order_relaxed) % (1u << 16);
    const int one = 1;
    // The port is picked at connect, for the address pair, rather than at bind for the address alone.
    setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | n);
    // Without it the kernel picks 127.0.0.1 as before.
    (void)bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
}

// poll() that goes on after a signal (libFuzzer's timer interrupts whichever thread it meets).
int pollFor(pollfd* p, int timeoutMs) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const int n = poll(p, 1, int(std::max<qint64>(0, timeoutMs - spent)));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

const QString& fuzzHome() {
    static const QString home = [] {
        QByteArray pattern = QDir::tempPath().toUtf8() + "/tn-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        const QString dir = made ? QString::fromUtf8(made) : QDir::tempPath();
        qputenv("TUNARO_HOME", dir.toUtf8());
        // Removed when the process ends normally; a crash leaves it for the finding's inspection.
        std::atexit([] { QDir(qEnvironmentVariable("TUNARO_HOME")).removeRecursively(); });
        return dir;
    }();
    return home;
}

void putFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

LoopbackServer::LoopbackServer(ServerOptions options, PageHooks* hooks, bool withControl) {
    options.portOverride = 0;
    options.controlPath = withControl ? tn::server::controlPath() : QString();
    server_ = std::make_unique<HttpServer>(std::move(options));
    server_->setPageHooks(hooks);
    if (withControl)
        server_->openControlLink();
    server_->StartServer(false);
    port_ = server_->boundPort();
    controlPath_ = server_->controlPath();
    if (port_ == 0 || (withControl && controlPath_.isEmpty()))
        __builtin_trap(); // the fixture itself failed: nothing below would mean anything
    thread_ = std::thread([this] { server_->run(); });
}

LoopbackServer::~LoopbackServer() {
    server_->quit();
    thread_.join();
}

bool exchange(quint16 port, const QByteArray& bytes, QByteArray* answer, int timeoutMs, bool* reset) {
    answer->clear();
    if (reset)
        *reset = false;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bindSourceAddress(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return false;
    }
    qsizetype sent = 0;
    bool ok = true;
    if (bytes.isEmpty())
        ::shutdown(s, SHUT_WR);
    char buf[65536];
    // Sends and reads together, so a server that answers while the request is still arriving never blocks
    // on a client that is not reading.
    while (ok) {
        pollfd p{s, short(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (pollFor(&p, timeoutMs) <= 0) {
            ok = false;
            break;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(s, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                sent += n;
            } else {
                sent = bytes.size(); // the server closed on us: what it sent still counts
                if (reset)
                    *reset = true;
            }
            if (sent == bytes.size())
                ::shutdown(s, SHUT_WR);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && reset)
                *reset = true;
            if (n <= 0)
                break;
            answer->append(buf, n);
        }
    }
    ::close(s);
    return ok;
}

int controlClient(const QString& path) {
    const int fd = tn::server::controlSocket();
    const sockaddr_un any{AF_UNIX, {}};
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(sa_family_t)) != 0 ||
                    tn::server::connectControl(fd, path) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool receiveDatagram(int socket, QByteArray* datagram, int timeoutMs) {
    pollfd p{socket, POLLIN, 0};
    if (pollFor(&p, timeoutMs) <= 0)
        return false;
    char buf[2048];
    ssize_t n;
    do
        n = ::recv(socket, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    *datagram = QByteArray(buf, n);
    return true;
}

} // namespace tn::server::fuzz
