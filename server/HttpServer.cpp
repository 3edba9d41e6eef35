#include "server/HttpServer.h"

#include <cstdio>

#include "platform/clock/Clock.h"
#include "platform/filenames/FileNames.h"
#include "server/ControlPeer.h"
#include "server/HttpText.h"
#include "server/ListenPort.h"
#include "server/ServerInternals.h"

#include <QDateTime>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace tn::server {

using namespace detail;

FileRef::~FileRef() {
    if (fd >= 0)
        ::close(fd);
}

namespace detail {

bool watch(int epoll, int op, int fd, quint32 events, quint64 tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    return epoll_ctl(epoll, op, fd, &ev) == 0;
}

QString pathText(QByteArrayView bytes) {
    return tn::filenames::decodeName(bytes);
}

QByteArray upperExtension(QByteArrayView path) {
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0)
        return QByteArray();
    return path.sliced(dot + 1).toByteArray().toUpper();
}

} // namespace detail

namespace {

// Descriptors the loop opens after the count at a start (listener, spare, web root, the log, the settings,
// compressed copies aside) with room to spare, and what one page thread may hold at once (its library connection
// with its journal files, settings, the page and its includes, a picture).
constexpr qint64 kOwnDescriptors = 24;
constexpr qint64 kPageThreadDescriptors = 12;
constexpr int kFewestConnections = 8;
// Control datagrams the loop reads in one turn.
constexpr int kControlTurn = 16;

// The process's soft limit of open files.
qint64 openFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? qint64(INT_MAX) : qint64(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

// The descriptors the process has open now.
qint64 openDescriptors() {
    qint64 n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n - 1; // the listing's own
    }
    return 16;
}

} // namespace

HttpServer::DescriptorBudget HttpServer::descriptorBudget(qint64 openFiles, qint64 openNow, int pageThreads) {
    const qint64 left = openFiles - openNow - kOwnDescriptors - kPageThreadDescriptors * std::max(1, pageThreads);
    DescriptorBudget b;
    // An eighth of what is left keeps compressed copies open; each connection may hold two descriptors.
    b.openCopies = int(std::clamp<qint64>(left / 8, 1, kOpenCopies));
    b.connections = int(std::clamp<qint64>((left - b.openCopies) / 2, kFewestConnections, INT_MAX));
    return b;
}

qint64 HttpServer::raiseOpenFileLimit() {
    rlimit limit{};
    const ServerOptions defaults;
    const rlim_t wanted = rlim_t(64 + kOwnDescriptors + kPageThreadDescriptors * PageDispatcher::kMaxThreads +
                                 2 * qint64(defaults.maxConnections) + kOpenCopies);
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
    return openFileLimit();
}

void HttpServer::openSpare() {
    if (spare_ < 0)
        spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

HttpServer::HttpServer(ServerOptions options)
    : options_(std::move(options)), log_(options_.folders.logsPath),
      cache_(options_.folders.cachePath, options_.maxCacheBytes, options_.maxCacheFiles),
      resized_(options_.folders.cachePath) {
    ::signal(SIGPIPE, SIG_IGN);
    settings_ = LoadServerSettings();
    logEnabled_ = settings_.logServer;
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
    now_ = tn::clock::monotonicSeconds();
    // The page threads, made once: what the system refuses leaves a smaller pool.
    worker_ = std::make_unique<PageDispatcher>(
        [this] {
            const quint64 one = 1;
            [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        },
        options_.pageThreads, options_.maxQueuedPages);
    if (worker_->threads() == 0) {
        // Every page would be answered busy, for good: whoever started the server learns why.
        sayOnBothSides(QStringLiteral("******* NO PAGE THREAD: the system gave the server no thread to run "
                                      "pages on (its limit of processes or threads); every page is answered "
                                      "\"too busy\" until the server is started with more"));
    }
    log_.start();
}

HttpServer::~HttpServer() {
    worker_->stop();
    closeAllConnections();
    if (controlLock_ >= 0) {
        // The socket file goes while it is still ours.
        ::unlink(QFile::encodeName(options_.controlPath).constData());
        ::close(controlLock_);
    }
    for (int* fd : {&listener_, &spare_, &control_, &timer_, &signals_, &wake_, &webRoot_, &epoll_}) {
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
    if (!logEnabled_)
        return;
    log_.add(text);
}

bool HttpServer::openControlLink() {
    if (control_ >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, control_, nullptr);
        ::close(control_);
        control_ = -1;
    }
    const QString& path = options_.controlPath;
    if (path.isEmpty())
        return false;
    const QByteArray file = QFile::encodeName(path);
    int error = 0;
    if (controlLock_ < 0) {
        // The socket file is the lock holder's: a server of these settings that runs keeps it, and one that died
        // let it go with its lock.
        const int lock = ::open(QByteArray(file + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0)
            controlLock_ = lock;
        else {
            error = lock < 0 ? errno : EWOULDBLOCK;
            if (lock >= 0)
                ::close(lock);
        }
    }
    if (controlLock_ >= 0) {
        ::unlink(file.constData()); // left by a server that died, or ours, bound afresh
        control_ = controlSocket();
        error = control_ < 0 ? errno : bindControl(control_, path);
        if (error == 0 && !watch(epoll_, EPOLL_CTL_ADD, control_, EPOLLIN, kControlTag))
            error = errno;
        if (error == 0) {
            if (std::exchange(controlRefused_, false))
                sayOnBothSides(QStringLiteral("Control link bound to %1").arg(path));
            return true;
        }
        if (control_ >= 0)
            ::close(control_);
        control_ = -1;
    }
    if (!std::exchange(controlRefused_, true)) {
        // Whoever started the server learns why the server utility and "tnserver /stop" cannot reach it.
        const QString why = error == EWOULDBLOCK ? QStringLiteral("another tnserver of these settings holds it")
                                                 : QString::fromLocal8Bit(std::strerror(error));
        sayOnBothSides(QStringLiteral("******* CONTROL LINK: unable to bind %1 (%2); the server utility and "
                                      "\"tnserver /stop\" cannot reach this server until it can, and it tries "
                                      "again every second")
                           .arg(path, why));
    }
    return false;
}

void HttpServer::sayOnBothSides(const QString& text) {
    std::fprintf(stderr, "tnserver: %s\n", qPrintable(text));
    std::fflush(stderr);
    LogLine(text);
}

bool HttpServer::StartServer(bool force) {
    if (running_ && !force)
        return true;
    // The settings as stored now, the logging choice too, before this start's first line.
    settings_ = LoadServerSettings();
    logEnabled_ = settings_.logServer;
    LogLine(running_ ? QStringLiteral("Server Start (forced)") : QStringLiteral("Server Start"));
    const qint32 lcid = serverLanguageId(settings_);
    modReader_ = clsTNMod();
    modReader_.setModFolder(options_.folders.scriptsPath);
    LogLine(QStringLiteral("LCID: ") + QString::number(lcid));
    closeAllConnections();
    // The caps follow the descriptors the process has now.
    const DescriptorBudget budget = descriptorBudget(openFileLimit(), openDescriptors(), worker_->threads());
    maxConnections_ = std::min(options_.maxConnections, budget.connections);
    maxOpenCopies_ = budget.openCopies;
    openSpare();
    if (webRoot_ >= 0)
        ::close(webRoot_);
    webRoot_ = options_.folders.scriptsPath.isEmpty()
                   ? -1
                   : ::open(QFile::encodeName(options_.folders.scriptsPath).constData(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);

    if (listener_ < 0) {
        const int port = options_.portOverride >= 0 ? options_.portOverride : int(settings_.port);
        listener_ = bindServerPort(quint16(port));
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (listener_ < 0 || listen(listener_, 1024) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            LogLine(QStringLiteral("******* PORT ERROR: Unable to bind to port ") + QString::number(port));
            running_ = false;
            StopServer();
            return false;
        }
        boundPort_ = ntohs(addr.sin_port);
        watch(epoll_, EPOLL_CTL_ADD, listener_, EPOLLIN, kListenerTag);
        listenerPaused_ = false;
    }
    running_ = true;
    log_.writeSoon();
    ticks_ = 0;
    startTime_ = tn::clock::monotonicSeconds();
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
    if (spare_ >= 0) {
        ::close(spare_);
        spare_ = -1;
    }
    if (webRoot_ >= 0) {
        ::close(webRoot_);
        webRoot_ = -1;
    }
    running_ = false;
    // A stop asked for right after logging was turned off is not logged.
    logEnabled_ = LoadServerSettings().logServer;
    LogLine(QStringLiteral("Server Stop"));
    log_.writeSoon();
    modReader_ = clsTNMod();
    copies_.clear();
    if (PageHooks* hooks = hooks_)
        worker_->postAlone([hooks] { hooks->serverStopped(); });
}

QString HttpServer::UptimeText() const {
    const qint64 secs = std::max<qint64>(0, tn::clock::monotonicSeconds() - startTime_);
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
        now_ = tn::clock::monotonicSeconds();
        for (int i = 0; i < n && !quitting_; ++i) {
            const quint64 tag = events[i].data.u64;
            try {
                onEvent(tag, events[i].events);
            } catch (const std::bad_alloc&) {
                // What ran short fails alone: the connection it was for, or this turn of the loop's own work.
                if (Connection* c = connectionOf(tag))
                    shortOfMemory(*c, "the loop ran out for a connection");
                else
                    sayShortOfMemory("the loop ran out");
            }
        }
        while (Connection* c = doomed_) {
            doomed_ = c->nextDoomed;
            slots_[size_t(c->slot)].reset();
        }
    }
    // The stop's one wait: pages and the log's last lines within it (the log a moment at least).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PageDispatcher::kStopWaitMs);
    if (running_ || listener_ >= 0)
        StopServer();
    threadsEnded_ = worker_->stop();
    LogLine(QStringLiteral("Server Closing"));
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    log_.finish(std::max(milliseconds(1000), left));
    return 0;
}

void HttpServer::onEvent(quint64 tag, quint32 events) {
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
        worker_->runReplies();
        for (const PageDispatcher::Refused& refused : worker_->refused()) {
            try {
                turnAway(refused.owner, QStringLiteral("every password check taken"));
            } catch (const std::bad_alloc&) {
                if (Connection* c = connectionOf(refused.owner))
                    shortOfMemory(*c, "a refusal could not be made");
            }
        }
        break;
    }
    default:
        onConnection(tag, events);
    }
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
    now_ = tn::clock::monotonicSeconds();
    // Connections that have sent and taken nothing for the idle time go, and so do those whose request
    // head is not complete in its time however slowly it trickles in. One waiting for a page thread is
    // waiting for us.
    for (auto& slot : slots_) {
        Connection* c = slot.get();
        if (!c || c->closed)
            continue;
        if (c->busy)
            continue;
        if (now_ - c->lastActivity >= options_.idleTimeoutSeconds ||
            (c->headSince >= 0 && now_ - c->headSince >= options_.headTimeoutSeconds))
            closeConnection(*c);
    }
    // Pages that waited in the queue past their time: told to come back.
    for (const quint64 owner : worker_->expire())
        turnAway(owner, QStringLiteral("waited longer than a page may run"));
    if (running_)
        openSpare(); // given up for a connection and not had back yet
    if (listenerPaused_ && listener_ >= 0) {
        if (watch(epoll_, EPOLL_CTL_ADD, listener_, EPOLLIN, kListenerTag))
            listenerPaused_ = false;
    }
    if (control_ < 0 && controlRefused_)
        openControlLink();
    if (!running_ || ++ticks_ % kHousekeepingTicks != 0)
        return;
    if (PageHooks* hooks = hooks_)
        worker_->post([hooks] { hooks->housekeeping(); });
    // Reading and trimming the cache folder is file work: the worker's, which writes the copies too.
    worker_->post([this] {
        std::lock_guard lock(fileWork_);
        cache_.trim();
    });
    log_.writeSoon();
}

void HttpServer::onControl() {
    // A bounded turn, so a flood of datagrams waits behind the connections; what is no command costs its read.
    const uid_t owner = ::geteuid();
    for (int turn = 0; turn < kControlTurn; ++turn) {
        ControlDatagram d;
        const ControlRead read = readControl(control_, &d);
        if (read == ControlRead::Empty)
            return;
        if (read == ControlRead::Failed) {
            openControlLink(); // a socket error: bound afresh
            return;
        }
        // Only the server's own user is obeyed (the folder keeps others out; this holds without it too).
        if (d.sender != owner)
            continue;
        const QByteArray& command = d.text;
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
        // A sender that does not take its answers loses them, never holds the loop.
        if (!reply.isEmpty() && d.fromLength > 0)
            sendto(control_, reply.constData(), size_t(reply.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&d.from), d.fromLength);
        if (quitAfter) {
            quitting_ = true;
            return;
        }
    }
}

} // namespace tn::server
