// The dispatcher's branches that call out: pages, transfers, flushed pages, download tokens, the media page
// and resized images, with stand-ins for the page engine and the image resizer.
#include "server/tests/ServerFixture.h"
#include "server/tests/ShortAllocation.h"
#include "shared/zip/ZipString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

using namespace tn::server;
using namespace tn::server::test;

namespace {

class StandIn : public PageHooks {
public:
    QString tokenFile;

    PageOutput runPage(PageRun& run, PageSink& sink) override {
        test::shortOfMemoryAt(-1);
        const QString name = QFileInfo(run.filePath).fileName();
        {
            std::lock_guard lock(mutex_);
            pages_ << run.filePath;
        }
        PageOutput out;
        if (name == u"p.tns") {
            out.body = "page says " + run.parser->RequestVar(QStringLiteral("w")).toUtf8();
            out.responseHeader = "X-Page: 1\r\nContent-Type: text/plain\r\n";
        } else if (name == u"plain.tns") {
            out.body = QByteArray(2000, 'p');
        } else if (name == u"inject.tns") {
            out.body = "x";
            out.responseHeader = "X-A: 1\rSet-Cookie: evil=1\nX-B: 2";
        } else if (name == u"redir.tns") {
            out.body = QByteArray("\0[$REDIR$]\0 sub\\b.txt ", 22);
            out.responseHeader = "X-From-Page: yes";
        } else if (name == u"loop.tns") {
            out.body = QByteArray("\0[$REDIR$]\0/loop.tns", 20);
        } else if (name == u"escape.tns") {
            out.body = QByteArray("\0[$REDIR$]\0/../outside.txt", 26);
        } else if (name == u"flush.tns") {
            sink.dispatch(run.socketIndex, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nflushed", false);
            out.flushed = true;
        } else if (name == u"module.tns") {
            out.body = "module text: " + run.moduleText;
        } else if (name == u"slow.tns") {
            // Runs until the test lets it end (or, should the test hang, half a minute).
            std::unique_lock lock(mutex_);
            slowRunning_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return slowReleased_; });
            slowRunning_ = false;
            out.body = "slow done";
        } else if (name == u"halfway.tns") {
            // Flushes the first half of its answer, then waits for the test before the second.
            sink.dispatch(run.socketIndex, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nFIRST-", false);
            std::unique_lock lock(mutex_);
            slowRunning_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return slowReleased_; });
            slowRunning_ = false;
            lock.unlock();
            sink.dispatch(run.socketIndex, "second", false);
            out.flushed = true;
        } else if (name == u"flood.tns") {
            // Flushes until its client is gone; counts what the sink took.
            const QByteArray piece(64 * 1024, 'f');
            qint64 taken = 0;
            if (sink.dispatch(run.socketIndex, "HTTP/1.1 200 OK\r\n\r\n", false)) {
                while (taken < 512LL * 1024 * 1024 && sink.dispatch(run.socketIndex, piece, false))
                    taken += piece.size();
            }
            std::lock_guard lock(mutex_);
            flooded_ = taken;
            floodDone_ = true;
            changed_.notify_all();
            out.flushed = true;
        } else if (name == u"short.tns") {
            // The allocations on its thread after it fail from the nth on.
            out.body = "made";
            test::shortOfMemoryAt(run.parser->RequestVar(QStringLiteral("n")).toLong());
        } else if (name == u"playmedia.tns") {
            out.body = "playing " + run.parser->RequestVar(QStringLiteral("id")).toUtf8();
        }
        return out;
    }
    QString downloadPath(const QString& id, const clsHTTPParser&) override {
        std::lock_guard lock(mutex_);
        if (id != u"tok1" || tokenUsed_)
            return QString();
        tokenUsed_ = true;
        return tokenFile;
    }
    bool resizeImage(const QString& source, const QString& target, int width, int height, bool keepAspect,
                     bool canGrow, QSize* produced) override {
        std::lock_guard lock(mutex_);
        ++resizes_;
        // As a picture of 200 x 100 would fit the box: one side each, neither grown past the picture.
        *produced = QSize(std::min(width, 200), std::min(height, 100));
        QFile f(target);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QStringLiteral("resized %1 %2x%3 %4%5")
                    .arg(QFileInfo(source).fileName())
                    .arg(width)
                    .arg(height)
                    .arg(keepAspect)
                    .arg(canGrow)
                    .toUtf8());
        return true;
    }
    // Waits until the slow page runs; true when it does.
    bool slowStarted() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return slowRunning_; });
    }
    bool slowStillRunning() {
        std::lock_guard lock(mutex_);
        return slowRunning_;
    }
    void releaseSlow() {
        std::lock_guard lock(mutex_);
        slowReleased_ = true;
        changed_.notify_all();
    }
    // Bytes the flooding page got through before its client went; -1 when it did not end.
    qint64 flooded() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [this] { return floodDone_; }) ? flooded_ : -1;
    }
    int resizes() {
        std::lock_guard lock(mutex_);
        return resizes_;
    }
    QStringList pages() {
        std::lock_guard lock(mutex_);
        return pages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool slowRunning_ = false;
    bool slowReleased_ = false;
    bool floodDone_ = false;
    qint64 flooded_ = 0;
    QStringList pages_;
    bool tokenUsed_ = false;
    int resizes_ = 0;
};

Answer get(const RunningServer& server, const QByteArray& target, const QByteArray& headers = {}) {
    return splitAnswers(exchange(server.port(), "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n"))
        .value(0);
}

} // namespace

TEST(PageHooks, PagesAndTransfers) {
    WebSite site;
    for (const char* page : {"/p.tns", "/plain.tns", "/inject.tns", "/redir.tns", "/loop.tns", "/escape.tns",
                             "/flush.tns", "/music/playmedia.tns", "/index.tns"})
        site.put(QString::fromLatin1(page), "<% page %>");
    site.put(QStringLiteral("/sub/b.txt"), "bee");
    site.put(QStringLiteral("/music/song.mp3"), "mp3");
    tn::test::writeFile(site.main + QStringLiteral("/Server/outside.txt"), "OUTSIDE-CONTENT");
    SaveServerSetting(QStringLiteral("EncodeDynamic"), QStringLiteral("1"));
    StandIn hooks;
    RunningServer server(site.options(), &hooks);

    const Answer p = get(server, "/p.tns?w=hi", "Cookie: TNS_SESSIONID=7\r\n");
    EXPECT_EQ(p.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(p.body, "page says hi");
    EXPECT_EQ(p.headerNames(),
              (QList<QByteArray>{"Content-Length", "Server", "Accept-Ranges", "X-Page", "Content-Type",
                                 "Connection", "Cache-Control", "Date"}));
    EXPECT_EQ(p.header("Content-Type"), "text/plain");
    EXPECT_EQ(p.header("Cache-Control"), "no-store");

    // Page output is compressed with EncodeDynamic for clients that take gzip.
    const Answer gz = get(server, "/plain.tns", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(gz.header("Content-encoding"), "gzip");
    EXPECT_EQ(gz.header("Content-Type"), "text/html");
    EXPECT_TRUE(gz.header("Last-Modified").isEmpty());
    bool ok = false;
    EXPECT_EQ(tn::zip::inflateBytes(gz.body, tn::zip::kGzipForm, 1 << 20, &ok), QByteArray(2000, 'p'));
    EXPECT_TRUE(ok);
    // Output that compressing would only make longer goes as it is.
    const Answer small = get(server, "/p.tns?w=hi", "Accept-Encoding: gzip\r\n");
    EXPECT_TRUE(small.header("Content-encoding").isEmpty());
    EXPECT_EQ(small.body, "page says hi");

    // A page's header lines cannot smuggle a line of their own.
    const QByteArray raw = exchange(server.port(), "GET /inject.tns HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(raw.contains("\r\nX-A: 1Set-Cookie: evil=1\r\nX-B: 2\r\n")) << raw.constData();

    // A transfer to a file keeps the page's header lines and answers the file, which no browser keeps (the
    // page may have let only its visitor have it); the same file asked for by its path is anyone's.
    const Answer redir = get(server, "/redir.tns");
    EXPECT_EQ(redir.body, "bee");
    EXPECT_EQ(redir.header("X-From-Page"), "yes");
    EXPECT_EQ(redir.header("Content-Type"), "text/plain");
    EXPECT_EQ(redir.header("Cache-Control"), "private, no-store");
    const Answer plain = get(server, "/sub/b.txt");
    EXPECT_EQ(plain.body, "bee");
    EXPECT_TRUE(plain.header("Cache-Control").isEmpty());
    EXPECT_FALSE(plain.header("Last-Modified").isEmpty());
    // Endless and escaping transfers end "not found".
    EXPECT_EQ(get(server, "/loop.tns").statusLine, "HTTP/1.1 404 Not Found");
    const Answer escape = get(server, "/escape.tns");
    EXPECT_EQ(escape.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(escape.body.contains("OUTSIDE-CONTENT"));

    // A flushed page has sent its own answer; the connection ends after it.
    EXPECT_EQ(exchange(server.port(), "GET /flush.tns HTTP/1.1\r\n\r\nGET /p.tns HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nflushed");

    // The media page of the file's folder answers when an id is asked for; every folder URL gets the root's
    // default document.
    EXPECT_EQ(get(server, "/music/song.mp3?id=5").body, "playing 5");
    EXPECT_EQ(get(server, "/music/song.mp3").body, "mp3");
    get(server, "/music/");
    server.stop();
    const QStringList pages = hooks.pages();
    EXPECT_TRUE(pages.contains(site.root + QStringLiteral("/music/playmedia.tns")));
    EXPECT_EQ(pages.last(), site.root + QStringLiteral("/index.tns"));
    EXPECT_TRUE(site.logLines().join(u'\n').contains(QStringLiteral("> GET /index.tns")));
}

// Short of memory on a page's thread at each allocation in turn once the page has made its output (its answer
// being made, the dispatcher's books): every request is answered, the page's or "short of memory" (503),
// and the next page is served.
TEST(PageHooks, AShortageAfterAPageStillAnswersIt) {
    WebSite site;
    site.put(QStringLiteral("/short.tns"), "<% page %>");
    site.put(QStringLiteral("/p.tns"), "<% page %>");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);
    int made = 0, short_ = 0;
    for (int nth = 0; nth < 12; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth);
        const Answer a = get(server, "/short.tns?n=" + QByteArray::number(nth) + "&v" + QByteArray::number(nth));
        if (a.statusLine == "HTTP/1.1 200 OK") {
            EXPECT_EQ(a.body, "made");
            ++made;
        } else {
            EXPECT_EQ(a.statusLine, "HTTP/1.1 503 Service Unavailable");
            ++short_;
        }
        EXPECT_EQ(get(server, "/p.tns?w=on").body, "page says on");
    }
    EXPECT_GT(short_, 0) << "the seam reached the answer";
    EXPECT_GT(made, 0);
}

TEST(PageHooks, FormBodiesAreReadOnlyWhenAsked) {
    WebSite site;
    site.put(QStringLiteral("/sub/b.txt"), "bee");
    site.put(QStringLiteral("/music/song.mp3"), "mp3");
    site.put(QStringLiteral("/music/playmedia.tns"), "<% page %>");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);
    QByteArray form;
    for (int i = 0; i < 5000; ++i)
        form += "f" + QByteArray::number(i) + "=x&";
    auto post = [&](const QByteArray& target) {
        return splitAnswers(exchange(server.port(), "POST " + target + " HTTP/1.1\r\nContent-Length: " +
                                                        QByteArray::number(form.size()) + "\r\n\r\n" + form))
            .value(0);
    };
    // A static file never looks at the form; a media file asks it for an id (and so reads it, once).
    const quint64 before = clsHTTPParser::formBodiesRead();
    EXPECT_EQ(post("/sub/b.txt").body, "bee");
    EXPECT_EQ(clsHTTPParser::formBodiesRead(), before);
    EXPECT_EQ(post("/music/song.mp3").body, "mp3");
    EXPECT_EQ(clsHTTPParser::formBodiesRead(), before + 1);
}

TEST(PageHooks, DownloadTokensAnswerOnce) {
    WebSite site;
    StandIn hooks;
    hooks.tokenFile = site.home.file(QStringLiteral("library/Track 1.mp3"));
    tn::test::writeFile(hooks.tokenFile, "track bytes");
    RunningServer server(site.options(), &hooks);
    const Answer first = get(server, "/any/FileBin$tok1");
    EXPECT_EQ(first.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(first.body, "track bytes");
    EXPECT_EQ(first.header("Cache-Control"), "private, no-store");
    EXPECT_EQ(first.header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(get(server, "/any/FileBin$tok1").statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get(server, "/filebin$unknown").statusLine, "HTTP/1.1 404 Not Found");
}

TEST(PageHooks, ResizedImagesAreCachedPerFile) {
    WebSite site;
    const QString cover = site.put(QStringLiteral("/a/cover.jpg"), "jpeg a");
    site.put(QStringLiteral("/b/cover.jpg"), "jpeg b");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);

    EXPECT_EQ(get(server, "/a/cover.jpg?rx=120&ry=90").body, "resized cover.jpg 120x90 10");
    EXPECT_EQ(get(server, "/a/cover.jpg?rx=120&ry=90").body, "resized cover.jpg 120x90 10");
    EXPECT_EQ(hooks.resizes(), 1);
    // The same name in another folder is another picture.
    EXPECT_EQ(get(server, "/b/cover.jpg?rx=120&ry=90&ar=0&gr=1").body, "resized cover.jpg 120x90 01");
    EXPECT_EQ(hooks.resizes(), 2);
    // A newer source makes the copy again.
    const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(cover).constData(), later, 0), 0);
    get(server, "/a/cover.jpg?rx=120&ry=90");
    EXPECT_EQ(hooks.resizes(), 3);
    // No cache: made every time and not kept.
    const int cached = QDir(site.main + QStringLiteral("/Server/Cache")).entryList(QDir::Files).size();
    get(server, "/a/cover.jpg?rx=10&nc=1");
    get(server, "/a/cover.jpg?rx=10&nc=1");
    EXPECT_EQ(hooks.resizes(), 5);
    EXPECT_EQ(QDir(site.main + QStringLiteral("/Server/Cache")).entryList(QDir::Files).size(), cached);
    // No size asked: the file itself.
    EXPECT_EQ(get(server, "/a/cover.jpg?rx=0&ry=abc").body, "jpeg a");
}

// Pages run off the thread that serves files: while one runs, files, ranges and 404s are answered.
TEST(PageThreads, FilesAreAnsweredWhileAPageRuns) {
    WebSite site;
    site.put(QStringLiteral("/slow.tns"), "<% slow %>");
    site.put(QStringLiteral("/a.txt"), "static");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);

    QByteArray slowAnswer;
    std::thread slow([&] { slowAnswer = exchange(server.port(), "GET /slow.tns HTTP/1.1\r\n\r\n"); });
    ASSERT_TRUE(hooks.slowStarted());
    EXPECT_EQ(get(server, "/a.txt").body, "static");
    EXPECT_EQ(get(server, "/a.txt", "Range: bytes=1-3\r\n").body, "tat");
    EXPECT_EQ(get(server, "/none.txt").statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(hooks.slowStillRunning());
    hooks.releaseSlow();
    slow.join();
    EXPECT_EQ(splitAnswers(slowAnswer).value(0).body, "slow done");
}

// A page that flushes to a client that takes nothing is held back, not buffered without end.
TEST(PageThreads, FlushedOutputWaitsForItsClient) {
    WebSite site;
    site.put(QStringLiteral("/flood.tns"), "<% flood %>");
    StandIn hooks;
    ServerOptions options = site.options();
    options.maxFlushedBytes = 1024 * 1024;
    RunningServer server(options, &hooks);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const QByteArray request = "GET /flood.tns HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), 0), request.size());
    // Read a little, then nothing: the page must stall rather than run on into memory.
    char buf[4096];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    ::close(fd);
    const qint64 flooded = hooks.flooded();
    ASSERT_GE(flooded, 0);
    // The page's budget, the socket buffers and one piece: far below the 512 MB it would have pushed.
    EXPECT_LT(flooded, 64LL * 1024 * 1024) << flooded;
}

// A client that closes its sending side while a page it has part of the answer from still runs gets the rest of
// that answer as the page wrote it: the byte sent ahead to see whether a client is still there belongs only
// before an answer.
TEST(PageThreads, AHalfClosedClientGetsAFlushedAnswerWhole) {
    WebSite site;
    site.put(QStringLiteral("/halfway.tns"), "<% halfway %>");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);
    const int fd = connectFrom(server.port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /halfway.tns HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(hooks.slowStarted());
    QByteArray got;
    char buf[4096];
    while (!got.endsWith("FIRST-")) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, n);
    }
    shutdown(fd, SHUT_WR);
    // The server reads the end of the request stream while the page still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hooks.releaseSlow();
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, n);
    ::close(fd);
    EXPECT_EQ(splitAnswers(got).value(0).body, "FIRST-second") << got.constData();
}

namespace {

QStringList resizedCopies(const WebSite& site) {
    return QDir(site.main + QStringLiteral("/Server/Cache"))
        .entryList({QStringLiteral("^R*")}, QDir::Files, QDir::Name);
}

} // namespace

TEST(PageHooks, ResizedCopiesAreNamedByTheSizeMade) {
    WebSite site;
    site.put(QStringLiteral("/cover.jpg"), "jpeg");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);

    // Every box here gives the 200 x 100 picture: one file, whatever was asked.
    for (const char* box : {"rx=300&ry=100", "rx=250&ry=100", "rx=200&ry=100", "rx=900&ry=700", "rx=200&ry=500"})
        EXPECT_EQ(get(server, QByteArray("/cover.jpg?") + box).statusLine, "HTTP/1.1 200 OK") << box;
    const QStringList copies = resizedCopies(site);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    EXPECT_TRUE(copies[0].startsWith(QStringLiteral("^R200x100^"))) << copies[0].toStdString();
    // A box asked for again is answered from the file it gave before, without resizing.
    const int before = hooks.resizes();
    EXPECT_EQ(get(server, "/cover.jpg?rx=250&ry=100").body,
              tn::test::readFile(site.main + QStringLiteral("/Server/Cache/") + copies[0]));
    EXPECT_EQ(hooks.resizes(), before);
    // Another size is another file.
    get(server, "/cover.jpg?rx=50&ry=50");
    EXPECT_EQ(resizedCopies(site).size(), 2);
}

TEST(PageHooks, TheCacheFolderStaysWithinItsBound) {
    WebSite site;
    site.put(QStringLiteral("/cover.jpg"), "jpeg");
    ServerOptions options = site.options();
    options.maxCacheFiles = 8;
    StandIn hooks;
    RunningServer server(options, &hooks);
    const QString cache = site.main + QStringLiteral("/Server/Cache");
    for (int side = 1; side <= 40; ++side) {
        const Answer a = get(server, "/cover.jpg?rx=" + QByteArray::number(side) + "&ry=" + QByteArray::number(side));
        // The answer is the copy just made, even when the bound made room for it.
        EXPECT_EQ(a.body, "resized cover.jpg " + QByteArray::number(side) + 'x' + QByteArray::number(side) + " 10");
        EXPECT_LE(QDir(cache).entryList(QDir::Files).size(), 8) << side;
    }
    // The newest stay, the oldest went.
    const QStringList copies = resizedCopies(site);
    auto holds = [&](const QString& prefix) {
        return std::any_of(copies.begin(), copies.end(), [&](const QString& n) { return n.startsWith(prefix); });
    };
    EXPECT_TRUE(holds(QStringLiteral("^R40x40^")));
    EXPECT_FALSE(holds(QStringLiteral("^R1x1^")));
}

// A request handed to a page counts in the request budget until its answer is out: large forms held by running
// pages fill the 32 MB, and the next ones are refused (400) rather than taken off the budget into a queue.
TEST(PageThreads, RequestsHeldByPagesStayOnTheBudget) {
    WebSite site;
    site.put(QStringLiteral("/slow.tns"), "<% slow %>");
    StandIn hooks;
    RunningServer server(site.options(), &hooks);
    const QByteArray body(7'000'000, 'f');
    const QByteArray head = "POST /slow.tns HTTP/1.1\r\nContent-Length: 7000000\r\n\r\n";
    std::vector<int> fds;
    int refused = 0;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectFrom(server.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, head + body); // a refused one fails part way
        shutdown(fd, SHUT_WR);
        fds.push_back(fd);
    }
    ASSERT_TRUE(hooks.slowStarted());
    // Refused ones are answered and closed at once; the others wait for their page.
    std::vector<QByteArray> answers(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        pollfd p{fds[i], POLLIN, 0};
        if (poll(&p, 1, 1000) == 1) {
            char buf[4096];
            // A client that closed its side while its page runs is sent the answer's first byte, to learn
            // whether it is still there: that one is waiting, its answer still to come.
            if (::recv(fds[i], buf, sizeof buf, MSG_PEEK) == 1 && buf[0] == 'H')
                continue;
            const ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
            answers[i] = n > 0 ? QByteArray(buf, n) : QByteArray("closed");
            ++refused;
        }
    }
    hooks.releaseSlow();
    int served = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (answers[i].isEmpty()) {
            char buf[4096];
            QByteArray got;
            for (ssize_t n; (n = ::recv(fds[i], buf, sizeof buf, 0)) > 0;)
                got.append(buf, n);
            served += splitAnswers(got).value(0).body == "slow done" ? 1 : 0;
        } else if (answers[i] != "closed") {
            EXPECT_TRUE(answers[i].startsWith("HTTP/1.1 400 ")) << answers[i].left(40).constData();
        }
        ::close(fds[i]);
    }
    // 8 x 7 MB against 32 MB: four fit.
    EXPECT_GE(refused, 3);
    EXPECT_EQ(served + refused, 8);
}
