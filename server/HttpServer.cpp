#include "server/HttpServer.h"

#include "server/HttpText.h"
#include "server/Ranges.h"
#include "server/WebPath.h"
#include "shared/mime/MimeTypes.h"
#include "shared/zip/ZipString.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tn::server {

// An open file shared by the segments of one answer.
struct FileRef {
    int fd = -1;
    explicit FileRef(int f) : fd(f) {}
    ~FileRef() {
        if (fd >= 0)
            ::close(fd);
    }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
};

struct HttpServer::Segment {
    QByteArray bytes;
    std::shared_ptr<FileRef> file;
    qint64 offset = 0; // into bytes, or into the file
    qint64 length = 0; // file bytes still to send
};

struct HttpServer::Connection {
    int fd = -1;
    int slot = 0;
    quint32 generation = 0;
    quint32 events = 0;
    QString peer;
    QByteArray in;
    std::vector<Segment> out;
    size_t outHead = 0;
    bool closeAfter = false;
    bool peerClosed = false;
    bool closed = false;
    qint64 lastActivity = 0;
    bool outPending() const { return outHead < out.size(); }
    quint64 tag() const { return (quint64(generation) << 32) | quint32(slot); }
};

namespace {

constexpr quint64 kListenerTag = ~quint64(0);
constexpr quint64 kControlTag = ~quint64(0) - 1;
constexpr quint64 kTimerTag = ~quint64(0) - 2;
constexpr quint64 kSignalTag = ~quint64(0) - 3;
constexpr quint64 kWakeTag = ~quint64(0) - 4;

constexpr qint64 kSmallFile = 64 * 1024;       // read into the answer instead of sendfile
constexpr qint64 kSendChunk = 4 * 1024 * 1024; // bytes one connection may send per loop pass
constexpr int kMaxTransfers = 8;               // page-to-page transfers within one request
constexpr int kHousekeepingTicks = 30;
constexpr qsizetype kOpenCopies = 256; // compressed copies kept open

qint64 monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec);
}

// The current HTTP date, made once a second.
const QByteArray& dateNow() {
    static time_t last = 0;
    static QByteArray text;
    const time_t now = time(nullptr);
    if (now != last || text.isEmpty()) {
        text = httpDateOfEpoch(qint64(now));
        last = now;
    }
    return text;
}

QByteArray upperExtension(QByteArrayView path) {
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0)
        return QByteArray();
    return path.sliced(dot + 1).toByteArray().toUpper();
}

QString pathText(QByteArrayView bytes) {
    return QString::fromUtf8(bytes);
}

// Opens a file below the web root; symlinks are followed only while they stay inside it.
int openBeneath(int rootFd, const QString& rootPath, QByteArrayView webPath) {
    QByteArray rel = webPath.toByteArray();
    while (rel.startsWith('/'))
        rel.remove(0, 1);
    if (rel.isEmpty())
        rel = ".";
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, rel.constData(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    // Kernels without openat2: compare canonical paths component-wise.
    const QByteArray root = QFile::encodeName(QDir(rootPath).canonicalPath());
    char resolved[PATH_MAX];
    const QByteArray full = root + '/' + rel;
    if (!realpath(full.constData(), resolved))
        return -1;
    const QByteArray canon(resolved);
    if (canon != root && !canon.startsWith(QByteArray(root + '/')))
        return -1;
    return ::open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

QByteArray canonicalOf(int fd) {
    char buf[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(link.constData(), buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

bool isMethodPrefix(QByteArrayView text) {
    for (QByteArrayView m : {QByteArrayView("GET "), QByteArrayView("HEAD "), QByteArrayView("POST ")})
        if (m.startsWith(text))
            return true;
    return false;
}

// Content-Length of a POST head; -1 when missing or not a plain number. The header is matched by its whole
// name at the start of a line, with or without blanks after the colon, so "X-Content-Length" never counts.
qint64 contentLengthOf(QByteArrayView head) {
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
            const qint64 v = line.sliced(colon + 1).trimmed().toLongLong(&ok);
            return ok && v >= 0 ? v : -1;
        }
        start = end;
    }
    return -1;
}

// Registers a descriptor with the loop; false when it could not be.
bool watch(int epoll, int op, int fd, quint32 events, quint64 tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    return epoll_ctl(epoll, op, fd, &ev) == 0;
}

} // namespace

HttpServer::HttpServer(ServerOptions options)
    : options_(std::move(options)),
      cache_(options_.folders.cachePath, options_.maxCacheBytes, options_.maxCacheFiles),
      resized_(options_.folders.cachePath) {
    ::signal(SIGPIPE, SIG_IGN);
    settings_ = LoadServerSettings();
    log_.setOutputFolder(options_.folders.logsPath);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every{};
    every.it_interval.tv_sec = 1;
    every.it_value.tv_sec = 1;
    timerfd_settime(timer_, 0, &every, nullptr);
    watch(epoll_, EPOLL_CTL_ADD, timer_, EPOLLIN, kTimerTag);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(epoll_, EPOLL_CTL_ADD, wake_, EPOLLIN, kWakeTag);
    if (options_.handleSignals) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        watch(epoll_, EPOLL_CTL_ADD, signals_, EPOLLIN, kSignalTag);
    }
    now_ = monotonicSeconds();
}

HttpServer::~HttpServer() {
    closeAllConnections();
    doomed_.clear();
    for (int* fd : {&listener_, &control_, &timer_, &signals_, &wake_, &webRoot_, &epoll_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void HttpServer::quit() {
    quitting_ = true;
    const quint64 one = 1;
    if (wake_ >= 0) [[maybe_unused]]
        auto n = ::write(wake_, &one, sizeof one);
}

void HttpServer::LogLine(const QString& text) {
    if (options_.debugMode) {
        const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")).toUtf8() +
                                ' ' + text.toUtf8() + '\n';
        [[maybe_unused]] auto n = ::write(2, line.constData(), size_t(line.size()));
    }
    if (!settings_.logServer)
        return;
    log_.Add(text);
    // A busy server writes its log as it goes rather than holding half a minute of lines.
    if (log_.pendingBytes() > 64 * 1024 && running_)
        log_.Commit();
}

bool HttpServer::openControlLink() {
    if (control_ >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, control_, nullptr);
        ::close(control_);
        control_ = -1;
    }
    controlPort_ = 0;
    if (options_.controlPort <= 0)
        return false;
    control_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (control_ < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(options_.controlPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(control_);
        control_ = -1;
        return false;
    }
    controlPort_ = quint16(options_.controlPort);
    watch(epoll_, EPOLL_CTL_ADD, control_, EPOLLIN, kControlTag);
    return true;
}

bool HttpServer::StartServer(bool force) {
    if (running_ && !force)
        return true;
    LogLine(running_ ? QStringLiteral("Server Start (forced)") : QStringLiteral("Server Start"));
    settings_ = LoadServerSettings();
    const qint32 lcid = serverLanguageId(settings_);
    modReader_ = clsTNMod();
    modReader_.setModFolder(options_.folders.scriptsPath);
    LogLine(QStringLiteral("LCID: ") + QString::number(lcid));
    closeAllConnections();
    if (webRoot_ >= 0)
        ::close(webRoot_);
    webRoot_ = options_.folders.scriptsPath.isEmpty()
                   ? -1
                   : ::open(QFile::encodeName(options_.folders.scriptsPath).constData(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);

    if (listener_ < 0) {
        const int port = options_.portOverride >= 0 ? options_.portOverride : int(settings_.port);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 1024) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            LogLine(QStringLiteral("******* PORT ERROR: Unable to bind to port ") + QString::number(port));
            running_ = false;
            StopServer();
            log_.Commit();
            return false;
        }
        boundPort_ = ntohs(addr.sin_port);
        watch(epoll_, EPOLL_CTL_ADD, listener_, EPOLLIN, kListenerTag);
        listenerPaused_ = false;
    }
    running_ = true;
    log_.Commit();
    ticks_ = 0;
    startTime_ = monotonicSeconds();
    return true;
}

void HttpServer::StopServer() {
    closeAllConnections();
    if (listener_ >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
        ::close(listener_);
        listener_ = -1;
    }
    boundPort_ = 0;
    if (webRoot_ >= 0) {
        ::close(webRoot_);
        webRoot_ = -1;
    }
    running_ = false;
    LogLine(QStringLiteral("Server Stop"));
    log_.Commit();
    modReader_ = clsTNMod();
    copies_.clear();
    if (hooks_)
        hooks_->serverStopped();
}

QString HttpServer::UptimeText() const {
    const qint64 secs = std::max<qint64>(0, monotonicSeconds() - startTime_);
    const qint64 days = secs / 86400;
    const qint64 rest = secs % 86400;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                              .arg((rest / 60) % 60, 2, 10, QLatin1Char('0'))
                              .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QString::number(days) + QStringLiteral(" days, ") + clock : clock;
}

int HttpServer::run() {
    epoll_event events[256];
    while (!quitting_) {
        const int n = epoll_wait(epoll_, events, 256, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        now_ = monotonicSeconds();
        for (int i = 0; i < n && !quitting_; ++i) {
            const quint64 tag = events[i].data.u64;
            switch (tag) {
            case kListenerTag:
                onListener();
                break;
            case kControlTag:
                onControl();
                break;
            case kTimerTag:
                onTick();
                break;
            case kSignalTag:
                onSignal();
                break;
            case kWakeTag: {
                quint64 v;
                [[maybe_unused]] auto r = ::read(wake_, &v, sizeof v);
                break;
            }
            default:
                onConnection(tag, events[i].events);
            }
        }
        for (Connection* c : doomed_)
            slots_[size_t(c->slot)].reset();
        doomed_.clear();
    }
    if (running_ || listener_ >= 0)
        StopServer();
    LogLine(QStringLiteral("Server Closing"));
    log_.Commit();
    return 0;
}

void HttpServer::onSignal() {
    signalfd_siginfo info{};
    while (::read(signals_, &info, sizeof info) == ssize_t(sizeof info)) {
        if (options_.asService)
            LogLine(QStringLiteral("Stopping service"));
        quitting_ = true;
    }
}

void HttpServer::onTick() {
    quint64 expirations = 0;
    [[maybe_unused]] auto r = ::read(timer_, &expirations, sizeof expirations);
    now_ = monotonicSeconds();
    // Connections that have sent and taken nothing for the idle time go.
    for (auto& slot : slots_) {
        Connection* c = slot.get();
        if (c && !c->closed && now_ - c->lastActivity >= options_.idleTimeoutSeconds)
            closeConnection(*c);
    }
    if (listenerPaused_ && listener_ >= 0) {
        if (watch(epoll_, EPOLL_CTL_ADD, listener_, EPOLLIN, kListenerTag))
            listenerPaused_ = false;
    }
    if (!running_ || ++ticks_ % kHousekeepingTicks != 0)
        return;
    if (hooks_)
        hooks_->housekeeping();
    cache_.trim();
    if (settings_.logServer)
        log_.Commit();
}

void HttpServer::onControl() {
    char buf[512];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(control_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            openControlLink(); // a socket error: bound afresh
            return;
        }
        if (len != sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        const QByteArray command(buf, n);
        QByteArray reply;
        bool quitAfter = false;
        if (command == "[>restart]") {
            StopServer();
            StartServer(false);
            reply = command + ":OK";
        } else if (command == "[>stop]") {
            StopServer();
            reply = command + ":OK";
        } else if (command == "[>start]") {
            StartServer(false);
            reply = command + ":OK";
        } else if (command == "[>quit]") {
            StopServer();
            reply = command + ":OK";
            quitAfter = true;
        } else if (command == "[?state]") {
            reply = command + (running_ ? ":1" : ":0");
        } else if (command == "[?uptime]") {
            if (running_)
                reply = command + ':' + UptimeText().toLatin1();
        } else if (command == "[?version]") {
            reply = command + ':' + VersionText().toLatin1();
        }
        if (!reply.isEmpty())
            sendto(control_, reply.constData(), size_t(reply.size()), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), len);
        if (quitAfter) {
            quitting_ = true;
            return;
        }
    }
}

void HttpServer::onListener() {
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        const int fd =
            accept4(listener_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop taking connections until the next tick.
                epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
                listenerPaused_ = true;
            }
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        const QString peer = QString::fromLatin1(text);
        const bool allowed = settings_.localhostOnly      ? peer == u"127.0.0.1"
                             : settings_.localAddrControl ? IsLocalAddress(peer)
                                                          : true;
        if (!allowed || liveConnections_ >= options_.maxConnections) {
            ::close(fd);
            continue;
        }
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
        c->events = EPOLLIN | EPOLLRDHUP;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!watch(epoll_, EPOLL_CTL_ADD, fd, c->events, c->tag())) {
            ::close(fd);
            continue;
        }
        slots_[slot] = std::move(c);
        ++liveConnections_;
    }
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
    if (!c->outPending())
        processInput(*c);
    if (c->closed)
        return;
    if (c->peerClosed && !c->outPending()) {
        closeConnection(*c);
        return;
    }
    updateInterest(*c);
}

void HttpServer::readFrom(Connection& c) {
    char buf[64 * 1024];
    const qint64 limit = options_.maxHeadBytes + options_.maxBodyBytes + 4;
    while (c.in.size() < limit) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.lastActivity = now_;
            c.in.append(buf, n);
            if (size_t(n) < sizeof buf)
                break;
        } else if (n == 0) {
            c.peerClosed = true;
            break;
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeConnection(c);
            break;
        }
    }
}

void HttpServer::processInput(Connection& c) {
    while (!c.closed && !c.closeAfter && !c.outPending() && !c.in.isEmpty()) {
        const int method = RequestMethodOf(c.in);
        if (method == kOtherMethod) {
            if (c.in.size() < 5 && isMethodPrefix(c.in))
                return;          // the method word is still arriving
            c.in = QByteArray(); // not a request: dropped without an answer
            return;
        }
        const qsizetype headEnd = c.in.indexOf("\r\n\r\n");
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
        if (method == kPost) {
            const qint64 expected = contentLengthOf(QByteArrayView(c.in).first(headEnd + 2));
            if (expected > options_.maxBodyBytes) {
                LogLine(c.peer + QStringLiteral(" > INVALID HEADER: request body too long"));
                c.in = QByteArray();
                answerBadRequest(c, false);
                flush(c);
                return;
            }
            if (expected > 0) {
                if (c.in.size() < total + expected)
                    return;
                total += expected;
            }
        }
        QByteArray request;
        if (total == c.in.size()) {
            request = std::move(c.in);
            c.in = QByteArray();
        } else {
            request = c.in.first(total);
            c.in.remove(0, total);
        }
        handleRequest(c, request);
        flush(c);
    }
}

QByteArray HttpServer::logTextOf(const QByteArray& head) const {
    // The head without Cookie values; line breaks written as the log writes them.
    QByteArray out;
    for (const QByteArray& line : head.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r'))
            l.chop(1);
        if (l.toLower().startsWith("cookie:"))
            l = l.first(7);
        if (!out.isEmpty())
            out += "\r\n";
        out += l;
    }
    while (out.endsWith("\r\n"))
        out.chop(2);
    return out;
}

void HttpServer::queue(Connection& c, QByteArray bytes) {
    if (bytes.isEmpty())
        return;
    Segment s;
    s.bytes = std::move(bytes);
    c.out.push_back(std::move(s));
}

void HttpServer::answerNotFound(Connection& c, bool head, const QString& name) {
    QByteArray answer = NotFoundResponse(name);
    if (head)
        answer.truncate(answer.indexOf("\r\n\r\n") + 4);
    queue(c, std::move(answer));
    c.closeAfter = true;
}

void HttpServer::answerBadRequest(Connection& c, bool head) {
    QByteArray answer = BadRequestResponse();
    if (head)
        answer.truncate(answer.indexOf("\r\n\r\n") + 4);
    queue(c, std::move(answer));
    c.closeAfter = true;
}

bool HttpServer::shouldCompress(QByteArrayView path) const {
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0)
        return false;
    const QByteArray ext = path.sliced(dot).toByteArray().toLower() + '.';
    if (settings_.encodeImages && QByteArrayView(".jpg.gif.png.jpeg.bmp.").contains(ext))
        return true;
    return settings_.encodeStatic && QByteArrayView(".htm.html.txt.js.css.").contains(ext);
}

QString HttpServer::compressedCopy(const QByteArray& canonicalPath, const struct stat& source) {
    if (canonicalPath.isEmpty() || source.st_size <= 0 || source.st_size > options_.maxCompressBytes)
        return QString();
    // Keyed by the file's full path, so files of the same name in two folders never share a copy.
    const QByteArray key =
        QCryptographicHash::hash(canonicalPath, QCryptographicHash::Sha256).toHex().left(32);
    const qsizetype slash = canonicalPath.lastIndexOf('/');
    const QString name = options_.folders.cachePath + QStringLiteral("/^") + QString::fromLatin1(key) + u'^' +
                         QString::fromUtf8(canonicalPath.sliced(slash + 1));
    const QByteArray nameBytes = QFile::encodeName(name);
    struct stat copy {};
    // A copy carries its source's modification time; any other time means the source changed since.
    if (::stat(nameBytes.constData(), &copy) == 0 && copy.st_size > 0 &&
        copy.st_mtim.tv_sec == source.st_mtim.tv_sec && copy.st_mtim.tv_nsec == source.st_mtim.tv_nsec)
        return name;
    QFile in(QFile::decodeName(canonicalPath));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = in.read(source.st_size + 1);
    if (bytes.size() != source.st_size)
        return QString();
    bool ok = false;
    const QByteArray packed = tn::zip::deflateBytes(bytes, tn::zip::kGzipForm, &ok);
    if (!ok || packed.size() >= bytes.size()) {
        // Sent as it is; not read and compressed again on every request.
        unshrinkable_.add(source);
        return QString();
    }
    QDir().mkpath(options_.folders.cachePath);
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly) || out.write(packed) != packed.size() || !out.commit())
        return QString();
    const timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(AT_FDCWD, nameBytes.constData(), times, 0);
    cache_.added(name, packed.size());
    return name;
}

std::shared_ptr<FileRef> HttpServer::openCompressedCopy(int sourceFd, const struct stat& source,
                                                        struct stat* copy) {
    auto sameTime = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    auto openCopy = [&](const QString& name) -> std::shared_ptr<FileRef> {
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return nullptr;
        auto ref = std::make_shared<FileRef>(fd);
        if (fstat(fd, copy) != 0 || !S_ISREG(copy->st_mode) || !sameTime(copy->st_mtim, source.st_mtim))
            return nullptr;
        return ref;
    };
    // Copies already made in this run stay open, found by the file's identity: a copy that matches its
    // source's time is served from the open file even when the cache was cleared meanwhile.
    const QPair<quint64, quint64> id(quint64(source.st_dev), quint64(source.st_ino));
    const auto known = copies_.constFind(id);
    if (known != copies_.constEnd() && sameTime(known->st.st_mtim, source.st_mtim)) {
        *copy = known->st;
        return known->file;
    }
    if (unshrinkable_.contains(source))
        return nullptr;
    const QString name = compressedCopy(canonicalOf(sourceFd), source);
    if (name.isEmpty())
        return nullptr;
    auto ref = openCopy(name);
    if (ref) {
        if (copies_.size() >= kOpenCopies)
            copies_.clear();
        copies_.insert(id, OpenCopy{ref, *copy});
    }
    return ref;
}

std::shared_ptr<FileRef> HttpServer::resizedCopy(int sourceFd, const struct stat& source, int width, int height,
                                                 bool keepAspect, bool canGrow, bool noCache, struct stat* copy) {
    ResizeKey key;
    key.source = canonicalOf(sourceFd);
    key.modified = source.st_mtim;
    key.width = width;
    key.height = height;
    key.keepAspect = keepAspect;
    key.canGrow = canGrow;
    if (key.source.isEmpty())
        return nullptr;
    QString name = noCache ? QString() : resized_.cached(key);
    bool temporary = false;
    bool written = false;
    if (name.isEmpty()) {
        QDir().mkpath(options_.folders.cachePath);
        const QString made = resized_.temporaryFor(key);
        QSize produced;
        const bool ok = hooks_->resizeImage(QFile::decodeName(key.source), made, width, height, keepAspect,
                                            canGrow, &produced);
        const QByteArray madeBytes = QFile::encodeName(made);
        if (!ok) {
            ::unlink(madeBytes.constData());
            return nullptr;
        }
        if (noCache || !produced.isValid()) {
            name = made;
            temporary = true;
        } else {
            // Named by the size it came out at: every box that gives this size shares the one file.
            name = resized_.fileFor(key, produced);
            if (::rename(madeBytes.constData(), QFile::encodeName(name).constData()) != 0) {
                ::unlink(madeBytes.constData());
                return nullptr;
            }
            resized_.remember(key, produced);
            written = true;
        }
    }
    const QByteArray nameBytes = QFile::encodeName(name);
    const int fd = ::open(nameBytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (temporary)
        ::unlink(nameBytes.constData());
    if (fd < 0)
        return nullptr;
    auto ref = std::make_shared<FileRef>(fd);
    if (fstat(fd, copy) != 0 || !S_ISREG(copy->st_mode))
        return nullptr;
    if (written)
        cache_.added(name, copy->st_size);
    return ref;
}

void HttpServer::handleRequest(Connection& c, const QByteArray& request) {
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    const QByteArray head = request.first(headEnd + 2);
    const int method = RequestMethodOf(request);
    const bool isHead = method == kHead;
    if (options_.logHeaders)
        LogLine(QStringLiteral("Header (") + QString::number(request.size()) + QStringLiteral(" bytes): ") +
                escapeControls(QString::fromLatin1(logTextOf(head)))
                    .replace(QStringLiteral("\\x0d\\x0a"), QStringLiteral("||")));
    parser_.setHTTPData(request);
    if (!parser_.ValidRequest()) {
        LogLine(
            c.peer + QStringLiteral(" > INVALID HEADER: ") +
            escapeControls(QString::fromLatin1(parser_.documentPathBytes() + parser_.documentTitleBytes())) +
            QStringLiteral("||") + escapeControls(QString::fromLatin1(logTextOf(head))));
        answerBadRequest(c, isHead);
        return;
    }
    parser_.SetRemoteIP(c.peer);
    bool keepAlive = parser_.KeepAlive();

    if (parser_.documentTitleBytes().isEmpty()) {
        const QByteArray doc = settings_.defaultDocument.toLatin1();
        parser_.setDocumentTitle(doc);
        parser_.setDocumentPath("/");
        parser_.setDocumentUrl("/" + doc);
    }
    auto webPathText = [this] {
        return escapeControls(
            QString::fromLatin1(parser_.documentPathBytes() + parser_.documentTitleBytes()));
    };

    bool token = parser_.documentTitleBytes()
                     .first(std::min<qsizetype>(8, parser_.documentTitleBytes().size()))
                     .toLower() == "filebin$";
    QByteArray rel;    // decoded web path below the web root
    QByteArray fsPath; // a file-system path outside the web root (download token, page transfer)
    if (token) {
        const QByteArray& url = parser_.documentUrlBytes();
        const QByteArray id = url.sliced(url.indexOf('$') + 1);
        fsPath = hooks_ ? QFile::encodeName(hooks_->downloadPath(QString::fromLatin1(id))) : QByteArray();
        if (fsPath.isEmpty()) {
            LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText());
            answerNotFound(c, isHead, QString());
            return;
        }
    } else {
        rel = percentDecoded(QByteArray(parser_.documentPathBytes() + parser_.documentTitleBytes()));
        if (!isSafeWebPath(rel)) {
            LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText());
            answerNotFound(c, isHead, FileNameOf(pathText(rel)));
            return;
        }
    }

    QByteArray extra; // the answer's extra header block
    QByteArray moduleText;
    std::shared_ptr<FileRef> file;
    struct stat st {};
    QByteArray ext;
    for (int transfers = 0;; ++transfers) {
        const QByteArray& where = fsPath.isEmpty() ? rel : fsPath;
        ext = upperExtension(where);
        if ((ext == "MP3" || ext == "WMA" || ext == "WAV") && fsPath.isEmpty() &&
            !parser_.RequestVar(QStringLiteral("id"), 3).isEmpty()) {
            rel = rel.first(rel.lastIndexOf('/') + 1) + "playmedia.tns";
            parser_.setDocumentTitle("playmedia.tns");
            ext = "TNS";
        }
        const QByteArray& path = fsPath.isEmpty() ? rel : fsPath;
        const bool servable = tn::mime::isServableExtension(pathText(path));
        moduleText = options_.noModules || !fsPath.isEmpty() ? QByteArray() : modReader_.ModReadFile(rel);
        bool exists = !moduleText.isEmpty();
        file.reset();
        if (!exists && servable) {
            const int fd =
                fsPath.isEmpty()
                    ? (webRoot_ >= 0 ? openBeneath(webRoot_, options_.folders.scriptsPath, rel) : -1)
                    : ::open(fsPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd >= 0) {
                file = std::make_shared<FileRef>(fd);
                exists = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            }
        }
        if (ext == "TNS" && !hooks_)
            exists = false; // no page engine: pages are not there to run
        if (!exists || !servable) {
            LogLine(c.peer +
                    (servable ? QStringLiteral(" > NOT FOUND: ") : QStringLiteral(" > NOT ALLOWED: ")) +
                    webPathText());
            answerNotFound(c, isHead, FileNameOf(pathText(path)));
            return;
        }
        if (ext != "TNS")
            break;

        // A page.
        PageRun run;
        run.parser = &parser_;
        run.socketIndex = c.slot;
        run.filePath = fsPath.isEmpty() ? options_.folders.scriptsPath + pathText(rel) : pathText(fsPath);
        run.moduleText = moduleText;
        file.reset();
        PageOutput page = hooks_->runPage(run, *this);
        if (c.closed)
            return;
        if (page.flushed) {
            LogLine(c.peer + (parser_.formMethod() ? QStringLiteral(" > POST ") : QStringLiteral(" > GET ")) +
                    webPathText());
            queue(c, std::move(page.body));
            c.closeAfter = true;
            if (!c.outPending())
                closeConnection(c);
            return;
        }
        extra = cleanHeaderBlock(page.responseHeader);
        const bool redir = page.body.startsWith(QByteArray("\0[$REDIR$]\0", 11));
        const bool redirTo = page.body.startsWith(QByteArray("\0[$REDIRTO$]\0", 13));
        if ((redir || redirTo) && transfers < kMaxTransfers) {
            parser_.ClearVars();
            QByteArray target = page.body.sliced(redir ? 11 : 13).trimmed();
            if (redir) {
                target.replace('\\', '/');
                if (!target.startsWith('/'))
                    target.prepend('/');
                rel = target;
                fsPath.clear();
                if (!isSafeWebPath(rel)) {
                    LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText());
                    answerNotFound(c, isHead, FileNameOf(pathText(rel)));
                    return;
                }
            } else {
                fsPath = target;
            }
            const qsizetype cut = target.lastIndexOf('/');
            parser_.setDocumentTitle(target.sliced(cut + 1));
            parser_.setDocumentPath(target.first(cut + 1));
            continue;
        }
        if (redir || redirTo) {
            LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText());
            answerNotFound(c, isHead, QString());
            return;
        }
        QByteArray body = std::move(page.body);
        if (parser_.AcceptGZipEncoding() && settings_.encodeDynamic && !body.isEmpty()) {
            bool ok = false;
            QByteArray packed = tn::zip::deflateBytes(body, tn::zip::kGzipForm, &ok);
            if (ok && packed.size() < body.size()) {
                body = std::move(packed);
                extra += extra.isEmpty() ? "Content-encoding: gzip" : "\r\nContent-encoding: gzip";
            }
        }
        LogLine(c.peer + (parser_.formMethod() ? QStringLiteral(" > POST ") : QStringLiteral(" > GET ")) +
                webPathText());
        // Header block of a page answer.
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\nServer: " + ServerBanner() + "\r\nAccept-Ranges: bytes\r\n";
        if (!extra.isEmpty()) {
            out += extra + "\r\n";
            if (!extra.toLower().contains("content-type: "))
                out += "Content-Type: text/html\r\n";
        } else {
            out += "Content-Type: text/html\r\n";
        }
        out += keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n";
        out += "Cache-Control: private\r\n";
        if (parser_.SessionID() > 0)
            out += "Set-Cookie: TNS_SESSIONID=" + QByteArray::number(parser_.SessionID()) + "; path=/\r\n";
        out += "Date: " + dateNow() + "\r\n\r\n";
        if (!isHead)
            out += body;
        queue(c, std::move(out));
        c.closeAfter = !keepAlive;
        return;
    }

    // A file, from a module archive or from disk.
    const bool inModule = !moduleText.isEmpty();
    QByteArray path = fsPath.isEmpty() ? rel : fsPath;
    const QByteArray type =
        tn::mime::typeOf(pathText(path), QStringLiteral("application/octet-stream")).toLatin1();

    if (!inModule &&
        QByteArrayView(".jpg.jpeg.gif.png.bmp.").contains(QByteArray("." + ext.toLower() + "."))) {
        bool okW = false, okH = false;
        const double w = parser_.RequestVar(QStringLiteral("rx"), 0).toDouble(&okW);
        const double h = parser_.RequestVar(QStringLiteral("ry"), 0).toDouble(&okH);
        const int width = okW && w >= 0 && w < 100000 ? int(std::nearbyint(w)) : 0;
        const int height = okH && h >= 0 && h < 100000 ? int(std::nearbyint(h)) : 0;
        if (width >= 1 || height >= 1) {
            if (!hooks_) {
                LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText());
                answerNotFound(c, isHead, FileNameOf(pathText(path)));
                return;
            }
            const bool keepAspect = parser_.RequestVar(QStringLiteral("ar"), 0) != u"0";
            const bool canGrow = parser_.RequestVar(QStringLiteral("gr"), 0) == u"1";
            const bool noCache = parser_.RequestVar(QStringLiteral("nc"), 0) == u"1";
            struct stat rs {};
            if (auto copy = resizedCopy(file->fd, st, width, height, keepAspect, canGrow, noCache, &rs)) {
                file = std::move(copy);
                st = rs;
            }
        }
    }

    qint64 bodyLength = 0;
    std::vector<Segment> body;
    bool partial = false;
    const QByteArray& range = parser_.RangeRequest();
    if (!range.isEmpty() && !inModule) {
        const QList<ByteRange> ranges = parseRanges(range, st.st_size);
        if (ranges.isEmpty()) {
            LogLine(c.peer + (parser_.formMethod() ? QStringLiteral(" > POST ") : QStringLiteral(" > GET ")) +
                    webPathText());
            answerBadRequest(c, isHead);
            return;
        }
        partial = true;
        const QByteArray total = QByteArray::number(qint64(st.st_size));
        auto fileSegment = [&](const ByteRange& r) {
            Segment s;
            s.file = file;
            s.offset = r.first;
            s.length = r.length();
            bodyLength += r.length();
            body.push_back(std::move(s));
        };
        auto memSegment = [&](QByteArray bytes) {
            bodyLength += bytes.size();
            Segment s;
            s.bytes = std::move(bytes);
            body.push_back(std::move(s));
        };
        if (ranges.size() == 1) {
            const ByteRange& r = ranges.first();
            extra += QByteArray(extra.isEmpty() ? "" : "\r\n") + "Content-Type: " + type +
                     "\r\nContent-Range: bytes " + QByteArray::number(r.first) + '-' +
                     QByteArray::number(r.last) + '/' + total;
            fileSegment(r);
        } else {
            const QByteArray boundary = RandomHexId(38).toLower().toLatin1();
            for (qsizetype i = 0; i < ranges.size(); ++i) {
                const ByteRange& r = ranges[i];
                memSegment((i ? "\r\n--" : "--") + boundary + "\r\nContent-Type: " + type +
                           "\r\nContent-Range: bytes " + QByteArray::number(r.first) + '-' +
                           QByteArray::number(r.last) + '/' + total + "\r\n\r\n");
                fileSegment(r);
            }
            memSegment("\r\n--" + boundary + "--\r\n\r\n");
            extra += QByteArray(extra.isEmpty() ? "" : "\r\n") +
                     "Content-Type: multipart/byteranges; boundary=" + boundary;
        }
    } else if (inModule) {
        bodyLength = moduleText.size();
        Segment s;
        s.bytes = moduleText;
        body.push_back(std::move(s));
    } else {
        std::shared_ptr<FileRef> source = file;
        qint64 length = st.st_size;
        if (parser_.AcceptGZipEncoding() && shouldCompress(path)) {
            struct stat cs {};
            if (auto copy = openCompressedCopy(file->fd, st, &cs)) {
                source = std::move(copy);
                length = cs.st_size;
                extra += extra.isEmpty() ? "Content-encoding: gzip" : "\r\nContent-encoding: gzip";
            }
        }
        bodyLength = length;
        Segment s;
        s.file = source;
        s.offset = 0;
        s.length = length;
        body.push_back(std::move(s));
    }

    LogLine(c.peer + (parser_.formMethod() ? QStringLiteral(" > POST ") : QStringLiteral(" > GET ")) +
            webPathText());

    QByteArray out;
    out.reserve(512 + (bodyLength <= kSmallFile ? bodyLength : 0));
    out += partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\nServer: " + ServerBanner() +
           "\r\nAccept-Ranges: bytes\r\n";
    const bool withDate = !inModule;
    if (!extra.isEmpty()) {
        out += extra + "\r\n";
        const QByteArray lower = extra.toLower();
        if (!lower.contains("content-type: "))
            out += "Content-Type: " + type + "\r\n";
        if (!lower.contains("last-modified: ") && withDate)
            out += "Last-Modified: " + httpDateOfEpoch(qint64(st.st_mtim.tv_sec)) + "\r\n";
    } else {
        out += "Content-Type: " + type + "\r\n";
        if (withDate)
            out += "Last-Modified: " + httpDateOfEpoch(qint64(st.st_mtim.tv_sec)) + "\r\n";
    }
    out += keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n";
    if (token)
        out += "Cache-Control: no-cache\r\n";
    if (parser_.SessionID() > 0)
        out += "Set-Cookie: TNS_SESSIONID=" + QByteArray::number(parser_.SessionID()) + "; path=/\r\n";
    out += "Date: " + dateNow() + "\r\n\r\n";
    c.closeAfter = !keepAlive;
    if (isHead) {
        queue(c, std::move(out));
        return;
    }
    // A small body goes out with its header in one write.
    if (bodyLength <= kSmallFile) {
        bool whole = true;
        for (const Segment& s : body) {
            if (!s.file) {
                out += s.bytes;
                continue;
            }
            const qsizetype at = out.size();
            out.resize(at + s.length);
            const ssize_t n = pread(s.file->fd, out.data() + at, size_t(s.length), s.offset);
            if (n != s.length) {
                whole = false;
                break;
            }
        }
        if (whole) {
            queue(c, std::move(out));
            return;
        }
        // The file changed under us: the connection ends, as its length can no longer be kept.
        closeConnection(c);
        return;
    }
    queue(c, std::move(out));
    for (Segment& s : body)
        c.out.push_back(std::move(s));
}

bool HttpServer::dispatch(int socketIndex, const QByteArray& data, bool closeAfter) {
    if (socketIndex < 0 || size_t(socketIndex) >= slots_.size() || !slots_[size_t(socketIndex)] ||
        slots_[size_t(socketIndex)]->closed)
        return false;
    Connection& c = *slots_[size_t(socketIndex)];
    queue(c, data);
    c.closeAfter = closeAfter;
    flush(c);
    return !c.closed;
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
        budget -= n;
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
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.out.clear();
    c.in = QByteArray();
    --liveConnections_;
    doomed_.push_back(&c);
}

void HttpServer::closeAllConnections() {
    for (auto& slot : slots_)
        if (slot)
            closeConnection(*slot);
    doomed_.clear();
    slots_.clear();
    liveConnections_ = 0;
}

} // namespace tn::server
