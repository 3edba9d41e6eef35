/*
 * Test support for driving an HttpServer over raw loopback sockets. RunningServer starts the
 * server on a port the system picks and runs its loop on its own thread. The socket helpers
 * connect, send a request, half-close and read until the server closes. splitAnswers then cuts the
 * byte stream into Answer records, and WebSite lays out the folders the server options point at.
 */
#include "server/tests/ServerFixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::server::test {

// The name is lowered and given a colon, so "content-length" matches "Content-Length: 5" and
// returns "5". A missing header and an empty value both return an empty array.
QByteArray Answer::header(const QByteArray& name) const {
    const QByteArray prefix = name.toLower() + ':';
    for (const QByteArray& line : headerLines)
        if (line.toLower().startsWith(prefix))
            return line.sliced(prefix.size()).trimmed();
    return QByteArray();
}

QList<QByteArray> Answer::headerNames() const {
    QList<QByteArray> names;
    for (const QByteArray& line : headerLines)
        names << line.first(std::max<qsizetype>(0, line.indexOf(':')));
    return names;
}

// Answers are matched to headRequests by position, and positions past the list are taken to carry
// a body. Each body's length comes from Content-Length; when that header is missing, toLongLong
// gives 0. A body cut short by the stream's end keeps only the bytes left.
QList<Answer> splitAnswers(QByteArray stream, const QList<bool>& headRequests) {
    QList<Answer> out;
    while (!stream.isEmpty()) {
        const qsizetype end = stream.indexOf("\r\n\r\n");
        if (end < 0) {
            ADD_FAILURE() << "an answer without the end of its head: " << stream.left(200).constData();
            break;
        }
        // Lines are split on a bare newline and any trailing carriage return is chopped, so heads
        // ending lines in either way parse the same.
        QList<QByteArray> lines = stream.first(end).split('\n');
        for (QByteArray& l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        Answer a;
        a.statusLine = lines.takeFirst();
        a.headerLines = lines;
        stream.remove(0, end + 4);
        const bool head = out.size() < headRequests.size() && headRequests[out.size()];
        if (!head) {
            const qint64 length = a.header("Content-Length").toLongLong();
            a.body = stream.first(std::min<qint64>(length, stream.size()));
            stream.remove(0, a.body.size());
        }
        out << a;
    }
    return out;
}

RunningServer::RunningServer(ServerOptions options, PageHooks* hooks) {
    // Port 0 lets the system choose a free port, which boundPort reports back once StartServer has
    // bound it.
    options.portOverride = 0;
    options.controlPath.clear();
    server_ = std::make_unique<HttpServer>(std::move(options));
    server_->setPageHooks(hooks);
    EXPECT_TRUE(server_->StartServer(false));
    port_ = server_->boundPort();
    // port_ is set before the loop thread starts, so port() is usable as soon as the constructor
    // returns.
    thread_ = std::thread([this] { server_->run(); });
}

RunningServer::~RunningServer() {
    stop();
}

void RunningServer::stop() {
    // The joinable check lets stop run more than once; the destructor calls it again after an
    // explicit stop without effect.
    if (thread_.joinable()) {
        server_->quit();
        thread_.join();
    }
}

QString RunningServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

ServerOptions WebSite::options() const {
    QDir().mkpath(root);
    ServerOptions o;
    o.folders = foldersUnder(main);
    QDir().mkpath(o.folders.logsPath);
    QDir().mkpath(o.folders.cachePath);
    return o;
}

QString WebSite::put(const QString& webPath, const QByteArray& bytes) const {
    const QString path = root + webPath;
    tn::test::writeFile(path, bytes);
    return path;
}

QStringList WebSite::logLines() const {
    QStringList lines;
    const QDir logs(foldersUnder(main).logsPath);
    for (const QString& f : logs.entryList({QStringLiteral("*.LOG")}, QDir::Files, QDir::Name))
        lines << QString::fromUtf8(tn::test::readFile(logs.filePath(f))).split(QStringLiteral("\r\n"));
    return lines;
}

// Binding the client to fromAddress before connecting lets a test choose which loopback source
// address the server sees.
int connectFrom(quint16 port, const char* fromAddress) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ADD_FAILURE() << "cannot bind the client to " << fromAddress;
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot connect";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that has closed return an error here instead of raising
        // SIGPIPE in the test process. A short send loops for the remainder.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

namespace {

// Reads until the peer closes; a stall of a minute fails the test rather than hanging it.
QByteArray readToEnd(int fd) {
    QByteArray out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A poll that reaches 60 s, or fails, records a failure and returns whatever has arrived.
        if (poll(&p, 1, 60000) <= 0) {
            ADD_FAILURE() << "the server neither answered nor closed";
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

} // namespace

QByteArray exchange(quint16 port, const QByteArray& request, const char* fromAddress) {
    const int fd = connectFrom(port, fromAddress);
    if (fd < 0)
        return QByteArray();
    sendAll(fd, request);
    // The half-close tells the server no more request bytes follow, so it can answer and close,
    // which ends readToEnd.
    shutdown(fd, SHUT_WR);
    const QByteArray out = readToEnd(fd);
    ::close(fd);
    return out;
}

bool closedWithoutAnswer(quint16 port, const char* fromAddress, const QByteArray& send) {
    const int fd = connectFrom(port, fromAddress);
    if (fd < 0)
        return false;
    if (!send.isEmpty())
        ::send(fd, send.constData(), size_t(send.size()), MSG_NOSIGNAL);
    const QByteArray got = readToEnd(fd);
    ::close(fd);
    // A timeout with nothing received also reads as empty and returns true, but readToEnd has
    // already recorded a failure.
    return got.isEmpty();
}

} // namespace tn::server::test
