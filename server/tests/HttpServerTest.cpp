#include "server/HttpText.h"
#include "server/tests/ServerFixture.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include "shared/zip/ZipString.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tn::server;
using namespace tn::server::test;

namespace {

const QByteArray kHello = "hello\n";

// The fixed order of a file answer's header lines.
const QList<QByteArray> kFileHeaders = {"Content-Length", "Server",     "Accept-Ranges", "Content-Type",
                                        "Last-Modified",  "Connection", "Date"};
const QList<QByteArray> kErrorHeaders = {"Date", "Server", "Connection", "Content-Type", "Content-Length"};

void fillSite(const WebSite& site) {
    site.put(QStringLiteral("/a.txt"), kHello);
    site.put(QStringLiteral("/Folder/b.css"), "b{}");
    site.put(QStringLiteral("/song.mp3"), QByteArray(3000, 'm'));
    site.put(QStringLiteral("/cover.jpg"), QByteArray("\xff\xd8\xff\xe0 not really a picture", 26));
    site.put(QStringLiteral("/x.exe"), "MZ");
    site.put(QStringLiteral("/noext"), "n");
    site.put(QStringLiteral("/space name.txt"), "space");
    site.put(QStringLiteral("/plus+sign.txt"), "plus");
    site.put(QStringLiteral("/UPPER.TXT"), "upper");
    QDir().mkpath(site.root + QStringLiteral("/dir.mp3"));
}

} // namespace

TEST(HttpServer, RawRequests) {
    WebSite site;
    fillSite(site);
    RunningServer server(site.options());

    struct Case {
        QByteArray request;
        QByteArray status; // "" = no answer at all
        QList<QByteArray> headers;
        QByteArray contentType;
        QByteArray body; // checked when not empty; "-" = no body
        QByteArray connection = "Keep-Alive";
    };
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QList<Case> cases = {
        {"GET /a.txt HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", kHello},
        {"HEAD /a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", "-"},
        {"GET /a.txt HTTP/1.0\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain",
         kHello, "Close"},
        {"GET /Folder/b.css HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/css", "b{}"},
        {"GET /UPPER.TXT HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", "upper"},
        {"GET /cover.jpg HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "image/jpeg", ""},
        {"GET /space%20name.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", "space"},
        {"GET /plus+sign.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", "plus"},
        {"GET /a.txt?x=1&y HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", kHello},
        {"GET http://elsewhere:80/a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain",
         kHello},
        {"POST /a.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1", "HTTP/1.1 200 OK", kFileHeaders,
         "text/plain", kHello},
        {"GET /song.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "audio/mpeg",
         QByteArray(3000, 'm')},
        {"GET /a.txt HTTP/1.1\r\nCookie: TNS_SESSIONID=42\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Content-Length", "Server", "Accept-Ranges", "Content-Type", "Last-Modified", "Connection", "Date"},
         "text/plain",
         kHello},
        {"GET /missing.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html",
         "<i>missing.txt</i>", "Close"},
        {"HEAD /missing.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "-",
         "Close"},
        {"GET /x.exe HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "<i>x.exe</i>",
         "Close"},
        {"GET /noext HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "", "Close"},
        {"GET /dir.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "", "Close"},
        // No page engine yet: pages, the media page, download tokens and resized images are not there.
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "<i>index.tns</i>",
         "Close"},
        {"GET /Folder/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html",
         "<i>index.tns</i>", "Close"},
        {"GET /song.mp3?id=5 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html",
         "<i>playmedia.tns</i>", "Close"},
        {"GET /filebin$abc HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "",
         "Close"},
        {"GET /cover.jpg?rx=10 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html", "",
         "Close"},
        {"GET /%3Cb%3E.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", kErrorHeaders, "text/html",
         "<i>&lt;b&gt;.txt</i>", "Close"},
        {"GET /a b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", kErrorHeaders, "text/html", "", "Close"},
        {"GET /a.txt HTTP/1.1\r\nHost: x/y\r\n\r\n", "HTTP/1.1 400 Bad Request", kErrorHeaders, "text/html",
         "", "Close"},
        {"HEAD /a b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", kErrorHeaders, "text/html", "-", "Close"},
        // Lengths a proxy in front could read otherwise.
        {"POST /a.txt HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nx=1", "HTTP/1.1 400 Bad Request",
         kErrorHeaders, "text/html", "", "Close"},
        {"GET /a.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request", kErrorHeaders,
         "text/html", "", "Close"},
        {"POST /a.txt HTTP/1.1\r\nContent-Length: 3\r\ncontent-length:3\r\n\r\nx=1", "HTTP/1.1 200 OK",
         kFileHeaders, "text/plain", kHello},
        // A first line of one word is no request line, whether or not the head's end follows.
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", kErrorHeaders, "text/html", "", "Close"},
        {"GARBAGE\r\n", "HTTP/1.1 400 Bad Request", kErrorHeaders, "text/html", "", "Close"},
        // One empty line before the request line is passed over; a second is no request line.
        {"\r\nGET /a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kFileHeaders, "text/plain", kHello},
        {"\r\n\r\nGET /a.txt HTTP/1.1\r\n\r\n", "", {}, "", ""},
        // Not a request: no answer at all.
        {"PUT /a.txt HTTP/1.1\r\n\r\n", "", {}, "", ""},
        {"get /a.txt HTTP/1.1\r\n\r\n", "", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.constData());
        const QByteArray raw = exchange(server.port(), c.request);
        if (c.status.isEmpty()) {
            EXPECT_TRUE(raw.isEmpty()) << raw.constData();
            continue;
        }
        const bool noBody = c.body == "-";
        const QList<Answer> answers = splitAnswers(raw, {noBody});
        ASSERT_EQ(answers.size(), 1) << raw.constData();
        const Answer& a = answers[0];
        EXPECT_EQ(a.statusLine, c.status);
        EXPECT_EQ(a.headerNames(), c.headers);
        EXPECT_EQ(a.header("Content-Type"), c.contentType);
        EXPECT_EQ(a.header("Connection"), c.connection);
        EXPECT_EQ(a.header("Server"), ServerBanner());
        if (a.statusLine.contains("200")) {
            EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
            EXPECT_FALSE(a.header("Last-Modified").isEmpty());
        }
        if (noBody) {
            EXPECT_TRUE(a.body.isEmpty());
            EXPECT_FALSE(raw.endsWith("</html>"));
        } else if (!c.body.isEmpty()) {
            if (a.statusLine.contains("200")) {
                EXPECT_EQ(a.body, c.body);
            } else {
                EXPECT_TRUE(a.body.contains(c.body)) << a.body.constData();
            }
        }
        if (c.status.contains("400")) {
            EXPECT_EQ(a.header("Content-Length"), "268");
        }
        if (c.request.contains("TNS_SESSIONID")) {
            // Sessions are the page engine's; a file answer never echoes a session cookie.
            EXPECT_EQ(a.header("Set-Cookie"), "");
        }
        if (c.request.startsWith("HEAD /a.txt")) {
            EXPECT_EQ(a.header("Content-Length"), "6");
        }
    }
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
    WebSite site;
    fillSite(site);
    RunningServer server(site.options());
    const QByteArray raw =
        exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n"
                                "\r\nHEAD /Folder/b.css HTTP/1.1\r\n\r\n" // after an empty line
                                "GET /song.mp3 HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n"
                                "POST /plus+sign.txt HTTP/1.1\r\nContent-Length: 4\r\n\r\nGET "
                                "GET /missing.txt HTTP/1.1\r\n\r\n"
                                "GET /a.txt HTTP/1.1\r\n\r\n"); // after a 404: never read
    const QList<Answer> answers = splitAnswers(raw, {false, true});
    ASSERT_EQ(answers.size(), 5) << raw.constData();
    EXPECT_EQ(answers[0].body, kHello);
    EXPECT_EQ(answers[1].header("Content-Type"), "text/css");
    EXPECT_TRUE(answers[1].body.isEmpty());
    EXPECT_EQ(answers[2].statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(answers[2].body, "mm");
    EXPECT_EQ(answers[3].body, "plus");
    EXPECT_EQ(answers[4].statusLine, "HTTP/1.1 404 Not Found");
}

// A body is framed by the Content-Length header alone, found by its whole name in any case and spacing; a
// header that merely ends in that name never frames it, or the body would be read as a second request.
TEST(HttpServer, BodyFramedOnlyByTheContentLengthHeader) {
    WebSite site;
    fillSite(site);
    RunningServer server(site.options());
    const struct {
        const char* name;
        QByteArray request;
    } cases[] = {
        {"no blank after the colon", "POST /a.txt HTTP/1.1\r\ncontent-length:4\r\n\r\nGET "},
        {"another header ending in the name first",
         "POST /a.txt HTTP/1.1\r\nX-Content-Length: 0\r\nContent-Length:  4\r\n\r\nGET "},
    };
    for (const auto& c : cases) {
        const QList<Answer> answers =
            splitAnswers(exchange(server.port(), c.request + "GET /plus+sign.txt HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(answers.size(), 2) << c.name;
        EXPECT_EQ(answers[0].body, kHello) << c.name;
        EXPECT_EQ(answers[1].body, "plus") << c.name;
    }
}

TEST(HttpServer, RequestInPiecesIsAnsweredOnce) {
    WebSite site;
    fillSite(site);
    RunningServer server(site.options());
    // The pieces may arrive together or apart; either way there is one answer, after the blank line and the
    // body have come.
    const QByteArray raw = exchange(server.port(), "GE");
    EXPECT_TRUE(raw.isEmpty());
    const QByteArray post = "POST /a.txt HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
    for (qsizetype cut : {qsizetype(1), qsizetype(5), qsizetype(20), post.size() - 1}) {
        const QList<Answer> answers =
            splitAnswers(exchange(server.port(), post.first(cut) + post.sliced(cut)));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].body, kHello);
    }
    // A body shorter than its Content-Length never completes: no answer.
    EXPECT_TRUE(exchange(server.port(), "POST /a.txt HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123").isEmpty());
    // A Content-Length that is no number: handled at once.
    EXPECT_EQ(splitAnswers(exchange(server.port(), "POST /a.txt HTTP/1.1\r\nContent-Length: ten\r\n\r\n"))
                  .value(0)
                  .body,
              kHello);
}

TEST(HttpServer, Limits) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.maxConnections = 2;
    options.maxBodyBytes = 1000;
    RunningServer server(options);

    const QByteArray longHead = "GET /a.txt HTTP/1.1\r\nX-Pad: " + QByteArray(70 * 1024, 'p') + "\r\n\r\n";
    EXPECT_EQ(splitAnswers(exchange(server.port(), longHead)).value(0).statusLine,
              "HTTP/1.1 400 Bad Request");
    const QByteArray bigBody = "POST /a.txt HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'b');
    EXPECT_EQ(splitAnswers(exchange(server.port(), bigBody)).value(0).statusLine, "HTTP/1.1 400 Bad Request");
    QByteArray many = "0-0";
    for (int i = 1; i < 17; ++i)
        many += ',' + QByteArray::number(i) + '-' + QByteArray::number(i);
    EXPECT_EQ(
        splitAnswers(exchange(server.port(), "GET /song.mp3 HTTP/1.1\r\nRange: bytes=" + many + "\r\n\r\n"))
            .value(0)
            .statusLine,
        "HTTP/1.1 400 Bad Request");
}

TEST(HttpServer, ConnectionCountIsCapped) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.maxConnections = 2;
    RunningServer server(options);
    // Two connections held open (a request head that never ends); the third is closed unanswered.
    int held[2];
    for (int& fd : held) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::send(fd, "GET /a.txt HTTP/1.1\r\n", 21, MSG_NOSIGNAL);
    }
    // Connections are taken in the order they came, so the two held ones are in when the third is looked at.
    EXPECT_TRUE(closedWithoutAnswer(server.port(), "127.0.0.1", "GET /a.txt HTTP/1.1\r\n\r\n"));
    for (int fd : held)
        ::close(fd);
    // Once the server has seen them go, connections are served again.
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt)
        served = splitAnswers(exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n")).value(0).body == kHello;
    EXPECT_TRUE(served);
}

TEST(HttpServer, IdleConnectionsAreClosed) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.idleTimeoutSeconds = 1;
    RunningServer server(options);
    EXPECT_TRUE(closedWithoutAnswer(server.port()));
    // Half a request, then silence: closed too, without an answer.
    EXPECT_TRUE(closedWithoutAnswer(server.port(), "127.0.0.1", "GET /a.txt HTTP/1.1\r\nHost: x\r\n"));
}

TEST(HttpServer, AccessRules) {
    struct Case {
        const char* localhostOnly;
        const char* localAddrControl;
        const char* from;
        bool served;
    };
    const Case cases[] = {
        {"0", "0", "127.0.0.2", true},  {"1", "0", "127.0.0.1", true}, {"1", "0", "127.0.0.2", false},
        {"1", "1", "127.0.0.2", false}, {"0", "1", "127.0.0.1", true}, {"0", "1", "127.0.0.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.localhostOnly) + c.localAddrControl + c.from);
        WebSite site;
        fillSite(site);
        SaveServerSetting(QStringLiteral("LocalhostOnly"), QString::fromLatin1(c.localhostOnly));
        SaveServerSetting(QStringLiteral("LocalAddrControl"), QString::fromLatin1(c.localAddrControl));
        RunningServer server(site.options());
        const QByteArray raw = exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n", c.from);
        EXPECT_EQ(!raw.isEmpty(), c.served);
        server.stop();
        // A refused peer leaves no trace in the log.
        EXPECT_EQ(site.logLines().filter(QStringLiteral("Connection request from IP ")).size(),
                  c.served ? 1 : 0);
    }
}

TEST(HttpServer, TrafficLog) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.logHeaders = true;
    RunningServer server(options);
    exchange(server.port(), "GET /a.txt HTTP/1.1\r\nCookie: secret=xyz\r\n\r\n");
    exchange(server.port(), "GET /x.exe HTTP/1.1\r\n\r\n");
    exchange(server.port(), "GET /missing.txt HTTP/1.1\r\n\r\n");
    exchange(server.port(), QByteArray("GET /a\x01\x1b[2J.txt HTTP/1.1\r\n\r\n"));
    exchange(server.port(), "GET /a b HTTP/1.1\r\n\r\n");
    server.stop();
    const QStringList lines = site.logLines();
    const QString all = lines.join(u'\n');
    for (const char* expected :
         {"] Server Start", "] LCID: 1033", "] 127.0.0.1 > GET /a.txt", "] 127.0.0.1 > NOT ALLOWED: /x.exe",
          "] 127.0.0.1 > NOT FOUND: /missing.txt", "] 127.0.0.1 > NOT FOUND: /a\\x01\\x1b[2J.txt",
          "] 127.0.0.1 > INVALID HEADER: ", "] Header (",
          "bytes): GET /a.txt HTTP/1.1||Cookie:", "] Server Stop", "] Server Closing"})
        EXPECT_TRUE(all.contains(QLatin1String(expected))) << expected << "\n" << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("xyz"))); // cookie values stay out of the log
    for (const QString& line : lines)
        for (QChar ch : line)
            EXPECT_TRUE(ch == u'\t' || ch.unicode() >= 0x20) << line.toStdString();
}

TEST(HttpServer, ModuleArchives) {
    WebSite site;
    fillSite(site);
    // Written by hand here; the format's own tests use the Python writer.
    static const char raw[] = "m\0page.htm\0"
                              "5\0"
                              "2024-01-02 03:04:05\0"
                              "hello";
    const QByteArray record(raw, sizeof raw - 1);
    bool ok = false;
    const QByteArray packed = tn::zip::deflateBytes(record, tn::zip::kZlibForm, &ok);
    ASSERT_TRUE(ok);
    QByteArray archive = "TNMOD\x01";
    QByteArray body;
    body += char(1);
    auto le32 = [](qint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    body += le32(5) + le32(qint32(packed.size())) + QByteArray(2, 0) + packed + char(8);
    archive += le32(qint32(13 + body.size())) + QByteArray("\x01\x00", 2) + char(0xA4) + body;
    site.put(QStringLiteral("/site.tnm"), archive);
    {
        RunningServer server(site.options());
        const Answer a =
            splitAnswers(exchange(server.port(), "GET /M/Page.htm HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n"))
                .value(0);
        EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK"); // ranges are for files on disk
        EXPECT_EQ(a.body, "hello");
        EXPECT_EQ(a.header("Content-Type"), "text/html");
        EXPECT_TRUE(a.header("Last-Modified").isEmpty());
        EXPECT_EQ(a.headerNames(), (QList<QByteArray>{"Content-Length", "Server", "Accept-Ranges",
                                                      "Content-Type", "Connection", "Date"}));
    }
    ServerOptions files = site.options();
    files.noModules = true;
    RunningServer server(files);
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /m/page.htm HTTP/1.1\r\n\r\n")).value(0).statusLine,
              "HTTP/1.1 404 Not Found");
}

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks the address checker holds back would count as the server's memory: it keeps a small window.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace {

qint64 peakRssKib() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Closes the connections; returns how many of them the server had closed.
int closeCountingClosedByServer(const std::vector<int>& fds) {
    int closedByServer = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            ++closedByServer;
        ::close(fd);
    }
    return closedByServer;
}

} // namespace

// Many half-sent requests are held within one budget across connections (the server shares this process, so
// its peak resident size shows what it held).
TEST(HttpServer, HalfSentRequestsShareOneMemoryBudget) {
    WebSite site;
    fillSite(site);
    RunningServer server(site.options());
    const QByteArray chunk(1024 * 1024, 'x');
    const qint64 before = peakRssKib();
    ASSERT_GT(before, 0);
    std::vector<int> fds;
    int refused = 0;
    for (int i = 0; i < 16; ++i) {
        const int fd = connectFrom(server.port());
        ASSERT_GE(fd, 0);
        const QByteArray head = "POST /a.txt HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n";
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        bool open = true;
        for (int k = 0; k < 7 && open; ++k) {
            qsizetype sent = 0;
            while (sent < chunk.size()) {
                const ssize_t n = ::send(fd, chunk.constData() + sent, size_t(chunk.size() - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    open = false;
                    break;
                }
                sent += n;
            }
        }
        refused += open ? 0 : 1;
        fds.push_back(fd);
    }
    // A request for a file still goes through, on a connection of its own.
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n")).value(0).body, kHello);
    const qint64 grown = peakRssKib() - before;
    for (int fd : fds)
        ::close(fd);
    // 16 x 7 MB would be 112 MB; the budget is 32 MB.
    EXPECT_LT(grown, 80 * 1024) << grown << " KiB; refused connections: " << refused;
}

// One address cannot hold every connection, and a head that trickles in is cut off at its deadline.
TEST(HttpServer, SlowAndManyConnectionsFromOneAddress) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.maxConnectionsPerAddress = 3;
    options.headTimeoutSeconds = 1;
    RunningServer server(options);
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        const int fd = connectFrom(server.port(), "127.0.0.3");
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    // The fourth from that address is closed at once, its request unanswered; another address is served.
    EXPECT_TRUE(closedWithoutAnswer(server.port(), "127.0.0.3", "GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n", "127.0.0.4")).value(0).body,
              kHello);
    // A head that never completes is closed however the bytes keep coming.
    EXPECT_TRUE(closedWithoutAnswer(server.port(), "127.0.0.5", "GET /a.txt HTTP/1.1\r\nX-Slow: "));
    for (int fd : held)
        ::close(fd);
}

TEST(HttpServer, ConnectionsPerAddressFromTheSettings) {
    // A load test runs every client from one address: the setting makes room without changing the default.
    WebSite site;
    fillSite(site);
    ASSERT_TRUE(SaveServerSetting(QStringLiteral("MaxConnectionsPerAddress"), QStringLiteral("2")));
    RunningServer server(site.options());
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        const int fd = connectFrom(server.port(), "127.0.0.6");
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    EXPECT_TRUE(closedWithoutAnswer(server.port(), "127.0.0.6", "GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n", "127.0.0.7")).value(0).body,
              kHello);
    for (int fd : held)
        ::close(fd);
}

// At the connection cap, slow connections spread over many addresses do not shut a new address out: the address
// holding the most gives up its quietest connection. An address already holding as many as the others does not.
TEST(HttpServer, AFullCapStillLetsANewAddressIn) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.maxConnections = 12;
    RunningServer server(options);
    std::vector<int> held;
    for (const char* from : {"127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.24"}) {
        for (int i = 0; i < 3; ++i) {
            const int fd = connectFrom(server.port(), from);
            ASSERT_GE(fd, 0);
            ::send(fd, "GET /a.txt HTTP/1.1\r\n", 21, MSG_NOSIGNAL); // a head that never ends
            held.push_back(fd);
        }
    }
    // Connections are taken in the order they came, so the held ones are in when the next is looked at.
    EXPECT_TRUE(closedWithoutAnswer(server.port(), "127.0.0.22", "GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n", "127.0.0.29")).value(0).body,
              kHello);
    // The one that made room was closed by the server.
    EXPECT_EQ(closeCountingClosedByServer(held), 1);
}

// Out of descriptors below the connection cap (the process holds them elsewhere), a new address still gets in:
// its connection is taken with the spare descriptor and the address holding the most gives one up, as at the
// cap, rather than the new one waiting in the queue until the others leave.
TEST(HttpServer, OutOfDescriptorsStillLetsANewAddressIn) {
    WebSite site;
    fillSite(site);
    ServerOptions options = site.options();
    options.idleTimeoutSeconds = 300;
    RunningServer server(options);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectFrom(server.port(), "127.0.0.31");
        ASSERT_GE(fd, 0);
        // Answered: the server has taken it, and it stays open.
        ASSERT_TRUE(sendAll(fd, "GET /a.txt HTTP/1.1\r\n\r\n"));
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        held.push_back(fd);
    }

    // The sanitizers need descriptors of their own for the first check of each type: the server's paths of
    // closing a connection and of a file it cannot open run once before the descriptors run out.
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /missing.txt HTTP/1.1\r\nConnection: close\r\n\r\n",
                                    "127.0.0.34"))
                  .value(0)
                  .statusLine,
              "HTTP/1.1 404 Not Found");
    // An answer on a held connection comes in a later pass of the loop than the one that closed that
    // connection, whose record is gone by then.
    ASSERT_TRUE(sendAll(held[0], "GET /a.txt HTTP/1.1\r\n\r\n"));
    {
        pollfd p{held[0], POLLIN, 0};
        char buf[4096];
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        ASSERT_GT(::recv(held[0], buf, sizeof buf, 0), 0);
    }

    // The server shares this process: its descriptors are all taken but one, which the new client takes.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        highest = std::max(highest, name.toInt());
    rlimit low = old;
    low.rlim_cur = rlim_t(highest + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hog;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hog.push_back(fd);
    ASSERT_FALSE(hog.empty());
    ::close(hog.back());
    hog.pop_back();
    const int fresh = connectFrom(server.port(), "127.0.0.32");
    bool answered = false;
    if (fresh >= 0 && sendAll(fresh, "GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n")) {
        // Well before the held connections would time out.
        pollfd p{fresh, POLLIN, 0};
        char buf[4096];
        answered = poll(&p, 1, 10000) == 1 && ::recv(fresh, buf, sizeof buf, 0) > 0 &&
                   QByteArray(buf, 9) == "HTTP/1.1 ";
    }
    for (int fd : hog)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_GE(fresh, 0);
    EXPECT_TRUE(answered);
    if (fresh >= 0)
        ::close(fresh);

    EXPECT_EQ(closeCountingClosedByServer(held), 1);
    // With its descriptors back, the server serves as before.
    EXPECT_EQ(splitAnswers(exchange(server.port(), "GET /a.txt HTTP/1.1\r\n\r\n", "127.0.0.33")).value(0).body,
              kHello);
}
