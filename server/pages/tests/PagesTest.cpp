// Pages run by a real server over a real socket: output, header lines in order, cookies, redirects, flushes,
// script errors and budgets; the server object; sessions.
#include "server/pages/PageEngine.h"
#include "server/HttpParser.h"
#include "server/HttpText.h"
#include "server/pages/PageObjects.h"
#include "server/tests/ServerFixture.h"
#include "platform/db/tests/SqliteCli.h"
#include "server/Settings.h"
#include "shared/lang/LangFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tn::server;
using namespace tn::server::pages;
using namespace tn::server::test;
namespace vbs = tn::vbs;

namespace {

struct Site {
    WebSite site;
    std::mutex logMutex;
    QStringList log;
    PageEngine engine;
    std::unique_ptr<RunningServer> server;
    explicit Site(qint64 steps = 5'000'000, qint64 timeMs = 20'000,
                  qint64 memoryBytes = tn::scripting::PageBudget::kDefaultMemoryBytes)
        : engine([&] {
              PageEngineOptions o;
              o.webRoot = site.root;
              o.library = site.home.file(QStringLiteral("none.blk"));
              o.langFolder = site.home.file(QStringLiteral("Lang"));
              o.stepLimit = steps;
              o.timeLimitMs = timeMs;
              o.memoryLimitBytes = memoryBytes;
              o.log = [this](const QString& line) {
                  std::lock_guard lock(logMutex);
                  log << line;
              };
              return o;
          }()) {
        QDir().mkpath(site.root);
    }
    void start(const ServerOptions& options) { server = std::make_unique<RunningServer>(options, &engine); }
    void start() { start(site.options()); }
    QString logText() {
        std::lock_guard lock(logMutex);
        return log.join(u'\n');
    }
    QStringList logLines() {
        std::lock_guard lock(logMutex);
        return log;
    }
    Answer get(const QByteArray& path, const QByteArray& extra = {}) {
        const QByteArray raw =
            exchange(server->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
        const QList<Answer> a = splitAnswers(raw);
        return a.isEmpty() ? Answer() : a.first();
    }
    QByteArray raw(const QByteArray& path, const QByteArray& extra = {}) {
        return exchange(server->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
    }
};

QByteArray sessionOf(const Answer& a) {
    for (const QByteArray& line : a.headerLines)
        if (line.startsWith("Set-Cookie: TNS_SESSIONID="))
            return line.mid(26, line.indexOf(';') - 26);
    return {};
}

TEST(PageRuns, OutputAndObjects) {
    Site s;
    s.site.put(QStringLiteral("/inc/part.inc"), "<%= \"included \" & Request.QueryString(\"w\") %>\r\n");
    struct Case {
        const char* file;
        const char* page;
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"a.tns", "Hello <%= 1 + 2 %>!", "", "Hello 3!"},
        {"b.tns", "<%= a %>\r\n<%= b %>", "", "\r\n"},
        {"c.tns", "<% x = \"q\" %><%= Request.QueryString() %>|<%= Request(\"W\") %>|<%= Request.Form() %>",
         "?w=%41b&z=1", "w=%41b&z=1|Ab|"},
        {"d.tns", "one<% Response.Clear %>two<% response.end %>three", "", "two"},
        {"e.tns", "<!-- #include file=\"inc/part.inc\" -->\r\nend", "?w=x", "included x\r\nend"},
        {"f.tns", "<!-- #include file=\"INC/PART.INC\" -->\r\n", "?w=y", "included y\r\n"},
        {"g.tns", "<!-- #include file=\"../../outside.inc\" -->\r\n", "", "Include file not found '../../outside.inc'"},
        {"h.tns", "<% Err.Raise 6006 %>after", "", ""},
        {"i.tns", "caf\xc3\xa9 <%= Len(\"\xc3\xa9\") %>", "", "caf\xc3\xa9 1"},
        {"j.tns", "<% Set d = Server.CreateObject(\"Scripting.Dictionary\"): d(\"k\") = 5: Response.Write d(\"k\") %>"
                  "<%= Server.CreateObject(\"WScript.Shell\") Is Nothing %>",
         "", "5True"},
        {"k.tns", "<%= Server.B64Encode(\"a\") & \" \" & Server.B64Encode(\"abc\") & \" \" & "
                  "Server.B64Decode(Server.B64Encode(\"a\")) & Server.B64Decode(\"YWJj\") %>",
         "", "YQ== YWJj aabc"},
        {"l.tns", "<%= Server.URLEncode(\"a b\") & Server.HTMLEncode(\"<\") %>", "", "a%20b&lt;"},
        {"m.tns", "<%= Server.HeaderVar(\"HOST\").Value & \",\" & Server.HeaderVar(\"2\").Name & \",\" & "
                  "Server.HeaderVar(\"nope\").Name & \",\" & Server.HeaderVarCount %>",
         "", "x,Connection,,2"},
    };
    for (const Case& c : cases)
        s.site.put(QStringLiteral("/") + QLatin1String(c.file), c.page);
    tn::test::writeFile(s.site.main + QStringLiteral("/outside.inc"), "secret");
    s.start();
    for (const Case& c : cases) {
        const Answer a = s.get(QByteArray("/") + c.file + c.query);
        EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << c.file;
        EXPECT_EQ(a.body, QByteArray(c.body)) << c.file;
    }
}

TEST(PageRuns, EditedPagesAndIncludesAnswerTheirNewText) {
    Site s;
    // Files left alone for a while are known by their stamp, fresh ones are read again: every edit below keeps
    // the file's size, so only the stamp, the inode or a fresh read can tell it.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    auto stamp = [](const QString& path, const QDateTime& when) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    };
    const QString page = s.site.put(QStringLiteral("/p.tns"), "A<!-- #include file=\"part.inc\" -->\r\n");
    const QString part = s.site.put(QStringLiteral("/part.inc"), "<%= 1 %>");
    stamp(page, old);
    stamp(part, old);
    s.start();
    EXPECT_EQ(s.get("/p.tns").body, "A1");
    EXPECT_EQ(s.get("/p.tns").body, "A1");

    s.site.put(QStringLiteral("/part.inc"), "<%= 2 %>");
    stamp(part, old.addSecs(60));
    EXPECT_EQ(s.get("/p.tns").body, "A2");

    // Another file moved over the page, with the very same size and stamp.
    const QString other = s.site.put(QStringLiteral("/other.tmp"), "B<!-- #include file=\"part.inc\" -->\r\n");
    stamp(other, old);
    ASSERT_TRUE(QFile::remove(page));
    ASSERT_TRUE(QFile::rename(other, page));
    EXPECT_EQ(s.get("/p.tns").body, "B2");

    // Edits made just now, one after the other, within the file system's clock tick.
    for (const char* letter : {"C", "D", "E"}) {
        s.site.put(QStringLiteral("/p.tns"), QByteArray(letter) + "<!-- #include file=\"part.inc\" -->\r\n");
        s.site.put(QStringLiteral("/part.inc"), QByteArray("<%= \"") + letter + "\" %>");
        EXPECT_EQ(s.get("/p.tns").body, QByteArray(letter) + letter);
    }
}

TEST(PageRuns, HeaderLinesCookiesAndOrder) {
    Site s;
    s.site.put(QStringLiteral("/h.tns"),
               "<% Response.AddHeader \"X-One:\", \"  1  \"\r\n"
               "Response.AddHeader \"X-Two\", \"2\" & vbCrLf & \"Set-Cookie: evil=1\"\r\n"
               "Response.AddHeader \"X-Empty\", \"\"\r\n"
               "Response.ContentType = \"text/plain\"\r\n"
               "Response.Cookies(\"Pref\").Value = \"a b\"\r\n"
               "Response.Cookies(\"when\").Expires = DateSerial(2030, 1, 2)\r\n"
               "Response.Cookies(\"old\").Value = \"new\"\r\n"
               "Response.Write Request.Cookies(\"pref\").Value & \"|\" & Request.Cookies(\"OLD\") & \"|\" & "
               "Request.Cookies(\"none\").Value %>");
    s.start();
    const Answer a = s.get("/h.tns", "Cookie: old=1; other=2\r\n");
    EXPECT_EQ(a.body, "a%20b|new|");
    const QList<QByteArray> names = a.headerNames();
    QList<QByteArray> cookies;
    for (const QByteArray& l : a.headerLines)
        if (l.startsWith("Set-Cookie: ") && !l.startsWith("Set-Cookie: TNS_SESSIONID="))
            cookies << l;
    EXPECT_EQ(a.header("X-One"), "1");
    EXPECT_EQ(a.header("X-Two"), "2Set-Cookie: evil=1");
    EXPECT_EQ(a.header("X-Empty"), "");
    EXPECT_EQ(a.header("Content-Type"), "text/plain");
    EXPECT_EQ(names.count("Content-Type"), 1);
    ASSERT_EQ(cookies.size(), 3);
    EXPECT_EQ(cookies[0], "Set-Cookie: OLD=new; path=/");
    EXPECT_EQ(cookies[1], "Set-Cookie: Pref=a%20b; path=/");
    EXPECT_EQ(cookies[2], "Set-Cookie: when=; path=/; expires=" + HttpDate(QDateTime(QDate(2030, 1, 2), QTime(0, 0))));
    // The order of the answer: status facts, the page's lines, its session and cookies, then connection facts.
    const QList<QByteArray> expectOrder = {"Content-Length", "Server",     "Accept-Ranges", "X-One",     "X-Two",
                                           "Content-Type",   "Set-Cookie", "Set-Cookie",    "Set-Cookie", "Set-Cookie",
                                           "Connection",     "Cache-Control", "Date"};
    EXPECT_EQ(names, expectOrder);
    EXPECT_TRUE(a.header("Set-Cookie").startsWith("TNS_SESSIONID="));
    EXPECT_TRUE(a.header("Set-Cookie").endsWith("; path=/; HttpOnly"));
}

// A cookie a page sets has a plain token for a name: nothing in it can become an attribute or another cookie.
TEST(PageRuns, CookieNamesAreChecked) {
    const std::pair<const char*, bool> cases[] = {
        {"a=b; Domain=evil.example", false}, {"a b", false}, {"x,y", false}, {"k\xc3\xa4", false},
        {"semi;", false}, {"Pref_1-x.y", true},
    };
    Site s;
    int i = 0;
    for (const auto& [name, ok] : cases) {
        s.site.put(QStringLiteral("/c%1.tns").arg(i++),
                   "<% Response.Cookies(\"" + QByteArray(name) + "\").Value = \"v\"\r\nResponse.Cookies(\"" +
                       QByteArray(name) + "\").Expires = DateSerial(2030, 1, 2) %>done");
    }
    s.start();
    i = 0;
    for (const auto& [name, ok] : cases) {
        SCOPED_TRACE(name);
        const Answer a = s.get(QStringLiteral("/c%1.tns").arg(i++).toUtf8());
        QList<QByteArray> cookies;
        for (const QByteArray& l : a.headerLines)
            if (l.startsWith("Set-Cookie: ") && !l.startsWith("Set-Cookie: TNS_SESSIONID="))
                cookies << l;
        EXPECT_EQ(a.body == "done", ok) << a.body.constData();
        if (ok) {
            ASSERT_EQ(cookies.size(), 1);
            EXPECT_TRUE(cookies[0].startsWith("Set-Cookie: Pref_1-x.y=v; path=/; expires=")) << cookies[0].constData();
        } else {
            EXPECT_TRUE(cookies.isEmpty()) << cookies.value(0).constData();
            EXPECT_FALSE(a.headerLines.join('\n').contains("evil"));
        }
    }
}

TEST(PageRuns, RedirectsAndTransfers) {
    Site s;
    s.site.put(QStringLiteral("/target.txt"), "the target");
    s.site.put(QStringLiteral("/r.tns"), "before<% Response.Redirect \"target.txt\"\r\nResponse.Write \"after\" %>");
    s.site.put(QStringLiteral("/rt.tns"), "<% Response.RedirectTo Server.MapPath() & \"/target.txt\" %>");
    s.site.put(QStringLiteral("/away.tns"), "<% Response.RedirectTo \"" + s.site.main.toUtf8() + "/secret.txt\" %>");
    s.site.put(QStringLiteral("/crlf.tns"), "<% Response.Redirect \"target.txt\" & vbCrLf & \"X: y\" %>");
    tn::test::writeFile(s.site.main + QStringLiteral("/secret.txt"), "secret");
    s.start();
    EXPECT_EQ(s.get("/r.tns").body, "the target");
    const Answer rt = s.get("/rt.tns");
    EXPECT_EQ(rt.body, "the target");
    EXPECT_TRUE(rt.header("Content-Type").startsWith("text/plain")) << rt.header("Content-Type").constData();
    const Answer away = s.get("/away.tns");
    EXPECT_TRUE(away.statusLine.contains("404")) << away.statusLine.constData();
    EXPECT_FALSE(away.body.contains("secret"));
    const Answer crlf = s.get("/crlf.tns");
    EXPECT_TRUE(crlf.statusLine.contains("404")) << crlf.statusLine.constData(); // "target.txtX: y" is no file
    // A file whose name holds control characters, "%" and a leading blank is answered by its exact name.
    const QString odd = QStringLiteral(" ctl\x01\x1b\t%41 name.txt");
    tn::test::writeFile(s.site.root + u'/' + odd, "odd file");
    tn::test::writeFile(s.site.root + QStringLiteral("/ctl  A name.txt"), "wrong file");
    s.site.put(QStringLiteral("/odd.tns"), "<% Response.RedirectTo Server.MapPath() & \"/ ctl\" & Chr(1) & Chr(27) & "
                                           "vbTab & \"%41 name.txt\" %>");
    EXPECT_EQ(s.get("/odd.tns").body, "odd file");
    EXPECT_TRUE(crlf.header("X").isEmpty());
    // A name that is not valid UTF-8 (the byte 0xE9, which the script names as ChrW(&HDCE9)) is answered by its
    // own bytes inside the web root, and refused outside it as any other name is.
    const auto writeBytesNamed = [](const QString& folder, const char* name, const char* text) {
        const QByteArray path = folder.toUtf8() + '/' + name;
        FILE* f = std::fopen(path.constData(), "wb");
        ASSERT_TRUE(f);
        std::fputs(text, f);
        std::fclose(f);
    };
    writeBytesNamed(s.site.root, "caf\xE9.txt", "latin1 file");
    writeBytesNamed(s.site.main, "s\xE9" "cret.txt", "latin1 secret"); // "\xE9c" would be one escape
    s.site.put(QStringLiteral("/l1.tns"), "<% Response.RedirectTo Server.MapPath() & \"/caf\" & ChrW(&HDCE9) & \".txt\" %>");
    s.site.put(QStringLiteral("/l1away.tns"),
               "<% Response.RedirectTo Server.MapPath() & \"/../../s\" & ChrW(&HDCE9) & \"cret.txt\" %>");
    EXPECT_EQ(s.get("/l1.tns").body, "latin1 file");
    const Answer l1away = s.get("/l1away.tns");
    EXPECT_TRUE(l1away.statusLine.contains("404")) << l1away.statusLine.constData();
    EXPECT_FALSE(l1away.body.contains("secret"));
}

TEST(PageRuns, FlushThenError) {
    Site s;
    s.site.put(QStringLiteral("/f.tns"),
               "<% Response.AddHeader \"X-F\", \"1\" %>first<% Response.Flush %>second<% Response.Flush %>third");
    s.site.put(QStringLiteral("/fe.tns"), "first<% Response.Flush %>second<% x = 1 / 0 %>");
    s.site.put(QStringLiteral("/err.tns"), "<%\r\nx = 1\r\nErr.Raise 5, \"src\", \"<b>bad</b>\" %>");
    s.start();
    const QByteArray f = s.raw("/f.tns");
    EXPECT_TRUE(f.startsWith("HTTP/1.1 200 OK\r\n")) << f.constData();
    EXPECT_TRUE(f.contains("\r\nConnection: Close\r\n"));
    EXPECT_TRUE(f.contains("\r\nX-F: 1\r\n"));
    EXPECT_FALSE(f.contains("Content-Length"));
    EXPECT_TRUE(f.endsWith("\r\n\r\nfirstsecondthird")) << f.constData();

    const QByteArray fe = s.raw("/fe.tns");
    EXPECT_TRUE(fe.contains("\r\n\r\nfirst")) << fe.constData();
    EXPECT_FALSE(fe.contains("second"));
    EXPECT_TRUE(fe.contains("could not be shown")) << fe.constData();
    EXPECT_TRUE(s.logText().contains(QStringLiteral("Division by zero"))) << s.logText().toStdString();
    EXPECT_EQ(fe.count("HTTP/1.1 "), 1) << fe.constData(); // one answer: the error page ends the flushed one

    // What the script's error says is the log's, never the page's.
    const Answer err = s.get("/err.tns");
    EXPECT_FALSE(err.body.contains("bad")) << err.body.constData();
    EXPECT_TRUE(s.logText().contains(QStringLiteral("<b>bad</b>"))) << s.logText().toStdString();
}

// A failed page tells any visitor, on this machine too (a proxy's visitors all come from it), only that it
// failed: what failed and where goes to the log.
TEST(PageRuns, ScriptErrorDetailsGoToTheLogOnly) {
    WebSite site;
    QDir().mkpath(site.root);
    site.put(QStringLiteral("/e.tns"), "<%\r\nx = 1\r\nErr.Raise 5, \"src\", \"the secret detail\" %>");
    QStringList log;
    PageEngineOptions o;
    o.webRoot = site.root;
    o.library = site.home.file(QStringLiteral("none.blk"));
    o.langFolder = site.home.file(QStringLiteral("Lang"));
    o.log = [&log](const QString& l) { log << l; };
    PageEngine engine(o);
    struct NoSink : PageSink {
        bool dispatch(int, const QByteArray&, bool) override { return true; }
    } sink;
    for (const char* ip : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "192.168.1.9", "10.0.0.1", "2001:db8::1"}) {
        SCOPED_TRACE(ip);
        log.clear();
        clsHTTPParser parser;
        parser.setHTTPData("GET /e.tns HTTP/1.1\r\nHost: x\r\n\r\n");
        parser.SetRemoteIP(QString::fromLatin1(ip));
        PageRun run;
        run.parser = &parser;
        run.filePath = site.root + QStringLiteral("/e.tns");
        const PageOutput out = engine.runPage(run, sink);
        EXPECT_EQ(out.status, "500 Internal Server Error");
        EXPECT_TRUE(out.body.contains("could not be shown")) << out.body.constData();
        for (const char* detail : {"the secret detail", "e.tns", "line", "5", "src"})
            EXPECT_FALSE(out.body.contains(detail)) << detail << ": " << out.body.constData();
        EXPECT_TRUE(log.join(u'\n').contains(QStringLiteral("Script error 5 in /e.tns, line 2: the secret detail")))
            << log.join(u'\n').toStdString();
    }
}

// A page that fails on its input (a number too large for the page's conversion) answers with an error
// status; one that ends itself does not.
TEST(PageRuns, FailedPagesAnswerWithAServerErrorStatus) {
    Site s;
    s.site.put(QStringLiteral("/n.tns"), "<%= CLng(Request(\"id\")) + 1 %>");
    s.site.put(QStringLiteral("/end.tns"), "done<% Response.End %>");
    s.start();
    const std::pair<const char*, const char*> cases[] = {
        {"/n.tns?id=5", "HTTP/1.1 200 OK"},
        {"/n.tns?id=99999999999", "HTTP/1.1 500 Internal Server Error"},
        {"/n.tns?id=1e400", "HTTP/1.1 500 Internal Server Error"},
        {"/end.tns", "HTTP/1.1 200 OK"},
    };
    for (const auto& [path, status] : cases) {
        const Answer a = s.get(path);
        EXPECT_EQ(a.statusLine, QByteArray(status)) << path;
    }
    EXPECT_EQ(s.get("/n.tns?id=5").body, "6");
}

TEST(PageRuns, BudgetEndsARunawayPageAndTheServerGoesOn) {
    Site s(200'000);
    s.site.put(QStringLiteral("/loop.tns"), "<% Do: x = x + 1: Loop %>");
    s.site.put(QStringLiteral("/ok.tns"), "fine");
    s.start();
    const Answer loop = s.get("/loop.tns");
    EXPECT_EQ(loop.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(s.logText().contains(QStringLiteral("Script error 6010"))) << s.logText().toStdString();
    EXPECT_EQ(s.get("/ok.tns").body, "fine");
}

// The answer a page builds counts against its budget until it is flushed: past it the page ends, saying so,
// which its own error handling does not stop, and the server goes on.
TEST(PageRuns, TheAnswerCountsAgainstThePageBudget) {
    Site s(5'000'000, 20'000, 64 * 1024);
    s.site.put(QStringLiteral("/big.tns"),
               "<% On Error Resume Next: For i = 1 To 100: Response.Write String(1000, \"a\"): Next %>");
    s.site.put(QStringLiteral("/flushed.tns"),
               "<% For i = 1 To 100: Response.Write String(1000, \"a\"): If i Mod 10 = 0 Then Response.Flush\r\n"
               "Next %>");
    s.site.put(QStringLiteral("/ok.tns"), "fine");
    s.start();
    const struct {
        const char* path;
        const char* status;
        QByteArray body; // what the answer holds
    } cases[] = {
        {"/big.tns", "HTTP/1.1 500 Internal Server Error", "could not be shown"},
        {"/flushed.tns", "HTTP/1.1 200 OK", QByteArray(100000, 'a')},
        {"/ok.tns", "HTTP/1.1 200 OK", "fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QByteArray raw = s.raw(c.path);
        EXPECT_TRUE(raw.startsWith(QByteArray(QByteArray(c.status) + "\r\n"))) << raw.left(200).constData();
        EXPECT_TRUE(raw.contains(c.body)) << raw.right(400).constData();
    }
    EXPECT_TRUE(s.logText().contains(QStringLiteral("The page was stopped: it would take more than 65536 bytes of memory")))
        << s.logText().toStdString();
}

TEST(PageRuns, SessionsAcrossRequests) {
    Site s;
    s.site.put(QStringLiteral("/set.tns"), "<% Session.Contents(\"Name\") = Request(\"v\") %><%= Session.SessionID %>");
    s.site.put(QStringLiteral("/get.tns"), "<%= Session.Contents(\"NAME\") %>|<%= Session.SessionID %>");
    s.site.put(QStringLiteral("/end.tns"), "<% Session.Abandon %><%= Session.Contents(\"name\") %>|");
    s.start();
    const Answer first = s.get("/set.tns?v=ann");
    const QByteArray token = sessionOf(first);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^s[0-9a-f]{32}$")).match(QString::fromLatin1(token)).hasMatch())
        << token.constData();
    const QByteArray id = first.body;
    EXPECT_NE(id.toLongLong(), 0);
    const QByteArray cookie = "Cookie: TNS_SESSIONID=" + token + "\r\n";
    EXPECT_EQ(s.get("/get.tns", cookie).body, "ann|" + id);
    EXPECT_EQ(s.get("/end.tns", cookie).body, "|");
    const Answer after = s.get("/get.tns", cookie);
    EXPECT_TRUE(after.body.startsWith("|"));
    EXPECT_NE(sessionOf(after), token);
    // A guessed or numbered cookie gets a fresh session.
    const Answer guessed = s.get("/get.tns", "Cookie: TNS_SESSIONID=1\r\n");
    EXPECT_TRUE(guessed.body.startsWith("|"));
    EXPECT_NE(sessionOf(guessed), QByteArray("1"));
}

TEST(PageSessions, ExpiryAbandonAndKeys) {
    QDateTime now(QDate(2026, 1, 1), QTime(12, 0));
    QStringList log;
    SessionList list([&] { return now; }, [&](const QString& l) { log << l; });
    auto a = list.get(QString());
    const QString token = a->token();
    EXPECT_NE(a->sessionId(), 0);
    a->setContents(QStringLiteral("Key"), QStringLiteral("1"));
    a->setContents(QStringLiteral("KEY"), QStringLiteral("2"));
    EXPECT_EQ(a->contents(QStringLiteral("key")), QStringLiteral("2"));
    ASSERT_TRUE(list.keep(a));
    now = now.addSecs(19 * 60);
    EXPECT_EQ(list.get(token).get(), a.get()); // used again: the idle time starts over
    now = now.addSecs(20 * 60);
    EXPECT_EQ(list.get(token).get(), a.get());
    now = now.addSecs(20 * 60 + 1);
    auto b = list.get(token);
    EXPECT_NE(b.get(), a.get());
    EXPECT_NE(b->token(), token);
    EXPECT_EQ(list.size(), 0);
    ASSERT_TRUE(list.keep(b));
    EXPECT_EQ(list.size(), 1);
    b->abandon();
    b->setContents(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(b->contents(QStringLiteral("k")), QString());
    list.purge();
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Session %1 created").arg(a->sessionId())));
    EXPECT_TRUE(log.contains(QStringLiteral("Session %1 destroyed").arg(b->sessionId())));
    QSet<qint32> ids;
    for (int i = 0; i < 500; ++i) {
        const auto s = list.get(QString());
        ASSERT_TRUE(list.keep(s));
        ids.insert(s->sessionId());
    }
    EXPECT_EQ(ids.size(), 500);
    EXPECT_FALSE(ids.contains(0));
}

TEST(PageSessions, AuthKeysExpireByTheirTime) {
    QDateTime now(QDate(2026, 1, 1), QTime(12, 0));
    AuthKeyList keys([&] { return now; });
    const QString k = keys.issue(120);
    const QString zero = keys.issue(0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(k).hasMatch()) << k.toStdString();
    EXPECT_TRUE(keys.validate(k.toLower()));
    EXPECT_FALSE(keys.validate(QStringLiteral("0123")));
    now = now.addSecs(1);
    EXPECT_FALSE(keys.validate(zero));
    keys.purge();
    EXPECT_EQ(keys.size(), 1);
    now = now.addSecs(120 * 60);
    EXPECT_FALSE(keys.validate(k));
}

TEST(PageRuns, MapPathStaysInsideTheWebRoot) {
    Site s;
    QDir().mkpath(s.site.root + QStringLiteral("/sub/deeper"));
    QDir().mkpath(s.site.root + QStringLiteral("2")); // a sibling named like the root plus a suffix
    s.site.put(QStringLiteral("/sub/m.tns"),
               "<%= Server.MapPath() %>|<%= Server.MapPath(\"deeper\") %>|<%= Server.MapPath(\"..\") %>|"
               "<%= Server.MapPath(\"../../Scripts2\") %>|<%= Server.MapPath(\"../..\") %>|"
               "<%= Server.MapPath(\"nothing\") %>|<%= Server.MapPath(\"/sub\") %>");
    s.start();
    const QString root = QFileInfo(s.site.root).canonicalFilePath();
    const QString sub = root + QStringLiteral("/sub");
    const QStringList expect = {sub, sub + QStringLiteral("/deeper"), root, sub, sub, sub, sub};
    EXPECT_EQ(QString::fromUtf8(s.get("/sub/m.tns").body), expect.join(u'|'));
}

} // namespace

// A flood of cookie-less requests at the session cap evicts sessions nobody logged into, never a login; a
// login's session gets a new token and the old one is worth nothing.
TEST(PageSessions, FloodsEvictAnonymousSessionsAndLoginsRenewTheToken) {
    SessionList list;
    const auto user = list.get({});
    const QString before = user->token();
    ASSERT_TRUE(list.renew(user));
    const QString token = user->token();
    EXPECT_NE(token, before);
    EXPECT_TRUE(user->loggedIn());
    EXPECT_NE(list.get(before).get(), user.get());
    for (int i = 0; i < SessionList::kMaxSessions + 10; ++i)
        list.keep(list.get({}));
    EXPECT_EQ(list.size(), SessionList::kMaxSessions);
    EXPECT_EQ(list.get(token).get(), user.get());
}

// Only a session that holds something is kept: a value, a flushed answer that carried its cookie, or a
// download link bound to it. A flood of cookie-less visits keeps nothing; the next request of a browser whose
// session was kept finds it again.
TEST(PageSessions, OnlySessionsHoldingSomethingAreKept) {
    WebSite site;
    QDir().mkpath(site.root);
    const QString library = site.home.file(QStringLiteral("data.tnd"));
    ASSERT_TRUE(QFile::copy(tn::test::binaryDir() + QStringLiteral("/share/tunaro/data.blk"), library));
    QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner);
    PageEngineOptions o;
    o.webRoot = site.root;
    o.library = library;
    o.langFolder = site.home.file(QStringLiteral("Lang"));
    PageEngine engine(o);
    site.put(QStringLiteral("/id.tns"), "<%= Session.SessionID %>");
    const std::pair<const char*, bool> cases[] = {
        {"<%= Session.SessionID %>", false},
        {"<% Session.Timeout = 5 %><%= Session.SessionID %>", false},
        {"<% Session.Contents(\"k\") = \"v\"\r\nSession.Abandon %><%= Session.SessionID %>", false},
        // A logout of a browser that never logged in clears a name it never had.
        {"<% Session.Contents(\"user\") = \"\" %><%= Session.SessionID %>", false},
        {"<% Session.Contents(\"k\") = \"v\" %><%= Session.SessionID %>", true},
        {"<% Response.Flush %><%= Session.SessionID %>", true},
        {"<% x = TnS.FileBin.Add(\"/music/a.mp3\") %><%= Session.SessionID %>", true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        site.put(QStringLiteral("/p%1.tns").arg(i), cases[i].first);
    RunningServer server(site.options(), &engine);
    // One answer per connection, flushed or not: its session cookie and its body.
    auto get = [&](const QByteArray& path, const QByteArray& extra = {}) {
        const QByteArray raw = exchange(
            server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
        const qsizetype at = raw.indexOf("\r\nSet-Cookie: TNS_SESSIONID=");
        const qsizetype end = raw.indexOf("\r\n\r\n");
        const QByteArray token = at < 0 ? QByteArray() : raw.mid(at + 28, raw.indexOf(';', at) - at - 28);
        return std::pair{token, end < 0 ? QByteArray() : raw.mid(end + 4).trimmed()};
    };
    for (int i = 0; i < 300; ++i)
        ASSERT_FALSE(get("/id.tns").second.isEmpty());
    EXPECT_EQ(engine.sessions().size(), 0);
    int kept = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        const auto [token, id] = get(QStringLiteral("/p%1.tns").arg(i).toUtf8());
        ASSERT_FALSE(token.isEmpty()); // every answer names its session, kept or not
        const QByteArray again = get("/id.tns", "Cookie: TNS_SESSIONID=" + token + "\r\n").second;
        EXPECT_EQ(again == id, cases[i].second) << id.constData() << " " << again.constData();
        kept += cases[i].second ? 1 : 0;
        EXPECT_EQ(engine.sessions().size(), kept);
    }
}

// The labels of TnS.Data's lists come from the server's language (DefaultLCID), through the installed English
// texts as much as through a translation.
TEST(PageRuns, ListLabelsFollowTheServerLanguage) {
    QString french = tn::lang::headerLine(1036, QStringLiteral("Fran\u00e7ais")) + QStringLiteral("\r\n");
    for (int i = 0; i < 30; ++i)
        french += QStringLiteral("; a language file is worth making only beyond a kilobyte of text\r\n");
    const char* labels[] = {"Top 20", "Excellent", "Bon", "Moyen", "Faible", "Tres faible", "Sans note"};
    for (int n = 8; n <= 14; ++n)
        french += QStringLiteral("$%1=%2\r\n").arg(n, 3, 10, QLatin1Char('0')).arg(QString::fromUtf8(labels[n - 8]));
    french += QStringLiteral("$141={Inconnu}\r\n");
    bool ok = false;
    const QByteArray lng = tn::lang::encodeLangText(french, int32_t(french.size()), 0, &ok);
    ASSERT_TRUE(ok);
    const QString english = tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang/English.lng");
    ASSERT_TRUE(QFileInfo::exists(english));
    const std::pair<const char*, const char*> cases[] = {
        {"1036", "Excellent|Bon|Moyen|Faible|Tres faible|Sans note"},
        {"1033", "Very High|High|Average|Low|Very Low|Not Rated"},
    };
    for (const auto& [lcid, expected] : cases) {
        SCOPED_TRACE(lcid);
        Site s;
        QDir().mkpath(s.site.home.file(QStringLiteral("Lang")));
        tn::test::writeFile(s.site.home.file(QStringLiteral("Lang/French.lng")), lng);
        QFile::copy(english, s.site.home.file(QStringLiteral("Lang/English.lng")));
        SaveServerSetting(QStringLiteral("DefaultLCID"), QString::fromLatin1(lcid));
        s.site.put(QStringLiteral("/r.tns"), "<% Set rs = TnS.Data.GetRatings()\r\nDo While Not rs.EOF\r\n"
                                             "t = t & \"|\" & rs(\"Key\")\r\nrs.MoveNext\r\nLoop %><%= Mid(t, 2) %>");
        s.start();
        EXPECT_EQ(QString::fromUtf8(s.get("/r.tns").body), QString::fromUtf8(expected));
    }
}

// The shipped pages on a fresh library (the blank template, no login setting): every page asks for a login and
// says how to give "admin" a password, media included; once logins are switched off the library opens.
TEST(ShippedPages, AFreshLibraryAsksForALogin) {
    WebSite site;
    const QString share = tn::test::binaryDir() + QStringLiteral("/share/tunaro");
    const QDir shipped(share + QStringLiteral("/Server/Scripts"));
    QDir().mkpath(site.root);
    for (const QString& f : shipped.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(shipped.filePath(f), site.root + u'/' + f)) << f.toStdString();
    const QString library = site.home.file(QStringLiteral("data.tnd"));
    ASSERT_TRUE(QFile::copy(share + QStringLiteral("/data.blk"), library));
    QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner);
    PageEngineOptions o;
    o.webRoot = site.root;
    o.library = library;
    o.langFolder = share + QStringLiteral("/Lang");
    PageEngine engine(o);
    RunningServer server(site.options(), &engine);
    auto get = [&](const QByteArray& path) {
        const QList<Answer> a = splitAnswers(
            exchange(server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        return a.isEmpty() ? Answer() : a.first();
    };
    for (const char* path : {"/", "/?view=ratings", "/item.tns?id=1", "/search.tns?q=a"}) {
        const Answer a = get(path);
        EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << path;
        EXPECT_TRUE(a.body.contains("<h1>Log in</h1>")) << path << a.body.constData();
        EXPECT_TRUE(a.body.contains("id=\"nopassword\"")) << path;
    }
    EXPECT_TRUE(get("/playmedia.tns?id=1").statusLine.contains("404"));
    tn::test::sqliteOut(library, QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0');"));
    EXPECT_TRUE(get("/").body.contains("<h1>Artists</h1>"));
}

// The real resizer: a 60 x 40 picture asked for in boxes that all fit it to 30 x 20 leaves one file,
// named by that size, and answers each with a 30 x 20 picture (Python reads its size).
TEST(PageRuns, ResizedPicturesShareOneFilePerSizeMade) {
    Site s;
    tn::test::python(QStringLiteral(R"(import sys, struct, zlib
w, h = 60, 40
raw = b''.join(b'\x00' + b''.join(bytes((x * 4, y * 6, 90)) for x in range(w)) for y in range(h))
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)"),
                     {s.site.root + QStringLiteral("/pic.png")});
    s.start();
    const QString out = s.site.home.file(QStringLiteral("answer.png"));
    for (const char* box : {"rx=30&ry=30", "rx=30&ry=25", "rx=45&ry=20", "rx=30&ry=400", "rx=100&ry=20"}) {
        const Answer a = s.get(QByteArray("/pic.png?") + box);
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << box;
        tn::test::writeFile(out, a.body);
        EXPECT_EQ(tn::test::python(QStringLiteral("import sys, struct\n"
                                                  "b = open(sys.argv[1], 'rb').read()\n"
                                                  "print(*struct.unpack('>II', b[16:24]))"),
                                   {out})
                      .trimmed(),
                  QByteArray("30 20"))
            << box;
    }
    const QStringList copies = QDir(s.site.main + QStringLiteral("/Server/Cache")).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    EXPECT_TRUE(copies[0].startsWith(QStringLiteral("^R30x20^"))) << copies[0].toStdString();
}

namespace {

// A connection from `from` with `request` sent and left open.
int openWith(quint16 port, const QByteArray& request, const char* from = "127.0.0.1") {
    const int fd = connectFrom(port, from);
    if (fd >= 0 && !sendAll(fd, request)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What comes on the connection until the server closes it, `until` shows up, or `seconds` pass; `closed`
// tells whether the server closed it.
QByteArray readFor(int fd, int seconds, bool* closed = nullptr, const QByteArray& until = {}) {
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (closed)
        *closed = false;
    char buf[65536];
    while (until.isEmpty() || !out.contains(until)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(std::max<qint64>(0, left.count()))) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        out.append(buf, n);
    }
    return out;
}

// Leaves with a reset, as a client that gives up does.
void resetAndClose(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

const QByteArray kSlowPage = "<% Response.Write \"started\": Response.Flush: Do: x = x + 1: Loop %>";
const QByteArray kSpinPage = "<% Do: x = x + 1: Loop %>";

QByteArray request(const QByteArray& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// The body of a page asked for on a connection of its own; empty when the server did not answer and close
// within half a minute.
QByteArray bodyWithin30s(quint16 port, const QByteArray& path, const char* from) {
    const int fd = openWith(port, request(path), from);
    bool closed = false;
    const QByteArray answer = fd < 0 ? QByteArray() : readFor(fd, 30, &closed);
    if (fd >= 0)
        ::close(fd);
    return closed ? splitAnswers(answer).value(0).body : QByteArray();
}

// Starts the server of `s` with `threads` page threads, a slow page and a quick one, and the slow page for a
// browser (its first output has come on `slow`); `same` asks for the quick page in that browser's session.
void startSlowBrowser(Site& s, int threads, int* slow, QByteArray* same) {
    s.site.put(QStringLiteral("/slow.tns"), kSlowPage);
    s.site.put(QStringLiteral("/ok.tns"), "fine");
    ServerOptions options = s.site.options();
    options.pageThreads = threads;
    s.start(options);
    *slow = openWith(s.server->port(), request("/slow.tns"));
    ASSERT_GE(*slow, 0);
    const QByteArray head = readFor(*slow, 60, nullptr, "started");
    ASSERT_TRUE(head.contains("started"));
    const qsizetype at = head.indexOf("TNS_SESSIONID=");
    ASSERT_GE(at, 0) << head.constData();
    const QByteArray token = head.mid(at + 14, head.indexOf(';', at) - at - 14);
    *same = "GET /ok.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: TNS_SESSIONID=" + token + "\r\n\r\n";
}

} // namespace

// Pages run on a pool: while one page runs for a minute, the others are answered.
TEST(PagePool, OneSlowPageDoesNotHoldTheOthers) {
    Site s(0, 120'000);
    s.site.put(QStringLiteral("/slow.tns"), kSlowPage);
    s.site.put(QStringLiteral("/ok.tns"), "fine <%= 1 + 1 %>");
    ServerOptions options = s.site.options();
    options.pageThreads = 2;
    s.start(options);
    const int slow = openWith(s.server->port(), request("/slow.tns"));
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(readFor(slow, 60, nullptr, "started").contains("started"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bodyWithin30s(s.server->port(), "/ok.tns", "127.0.0.31"), "fine 2");
    resetAndClose(slow);
}

// A page whose client has gone ends, and work whose client left while it waited never runs: with one page
// thread, the next page is answered long before the running page's budget would have ended it.
TEST(PagePool, TheWorkOfAClientThatLeftIsDropped) {
    Site s(0, 120'000);
    s.site.put(QStringLiteral("/slow.tns"), kSlowPage);
    s.site.put(QStringLiteral("/spin.tns"), kSpinPage);
    s.site.put(QStringLiteral("/boom.tns"), "<% Err.Raise 4321 %>");
    s.site.put(QStringLiteral("/ok.tns"), "fine");
    ServerOptions options = s.site.options();
    options.pageThreads = 1;
    s.start(options);
    // A flushing page, a page that never flushes, and work queued behind one that runs.
    for (const char* first : {"/slow.tns", "/spin.tns"}) {
        SCOPED_TRACE(first);
        const int running = openWith(s.server->port(), request(first));
        ASSERT_GE(running, 0);
        if (QByteArray(first) == "/slow.tns") {
            ASSERT_TRUE(readFor(running, 60, nullptr, "started").contains("started"));
        }
        // From the same address, so it is queued behind the first however soon the first starts.
        const int queued = openWith(s.server->port(), request("/boom.tns"));
        ASSERT_GE(queued, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        resetAndClose(queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        resetAndClose(running);
        EXPECT_EQ(bodyWithin30s(s.server->port(), "/ok.tns", "127.0.0.33"), "fine");
    }
    EXPECT_FALSE(s.logLines().join(u'\n').contains(QStringLiteral("4321"))) << s.logLines().join(u'\n').toStdString();
}

// The pages waiting for a thread are bounded: one more is answered 503 at once, with when to come back, the
// others once the thread is free.
TEST(PagePool, AFullQueueIsAnswered503) {
    Site s(0, 120'000);
    s.site.put(QStringLiteral("/slow.tns"), kSlowPage);
    s.site.put(QStringLiteral("/ok.tns"), "fine");
    ServerOptions options = s.site.options();
    options.pageThreads = 1;
    options.maxQueuedPages = 2;
    s.start(options);
    const int slow = openWith(s.server->port(), request("/slow.tns"));
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(readFor(slow, 60, nullptr, "started").contains("started"));
    std::vector<int> waiting;
    for (const char* from : {"127.0.0.34", "127.0.0.35", "127.0.0.36"}) {
        waiting.push_back(openWith(s.server->port(), request("/ok.tns"), from));
        ASSERT_GE(waiting.back(), 0);
    }
    // Exactly one of the three does not fit: its answer comes now, while the slow page still runs.
    std::vector<QByteArray> answers(waiting.size());
    int busy = -1;
    for (int round = 0; round < 300 && busy < 0; ++round) {
        for (size_t i = 0; i < waiting.size() && busy < 0; ++i) {
            bool closed = false;
            answers[i] += readFor(waiting[i], 0, &closed);
            if (closed)
                busy = int(i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(busy, 0);
    EXPECT_EQ(splitAnswers(answers[size_t(busy)]).value(0).statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(splitAnswers(answers[size_t(busy)]).value(0).header("Retry-After"), "1");
    resetAndClose(slow);
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (int(i) != busy) {
            answers[i] += readFor(waiting[i], 30);
            EXPECT_EQ(splitAnswers(answers[i]).value(0).body, "fine") << i;
        }
        ::close(waiting[i]);
    }
}

// One browser's slow page and a burst of its other pages: they wait in the queue, none on a thread and none
// turned away, while the other browsers' pages are answered; each gets its page once the slow one ends.
TEST(PagePool, OneBrowserCannotHoldThePool) {
    Site s(0, 120'000);
    int slow = -1;
    QByteArray same;
    ASSERT_NO_FATAL_FAILURE(startSlowBrowser(s, 2, &slow, &same));
    std::vector<int> burst;
    for (int i = 0; i < 7; ++i) {
        burst.push_back(openWith(s.server->port(), same));
        ASSERT_GE(burst.back(), 0);
    }
    for (const char* other : {"127.0.0.35", "127.0.0.36", "127.0.0.37"})
        EXPECT_EQ(bodyWithin30s(s.server->port(), "/ok.tns", other), "fine");
    std::vector<QByteArray> answers(burst.size());
    for (size_t i = 0; i < burst.size(); ++i) {
        bool closed = false;
        answers[i] = readFor(burst[i], 0, &closed);
        EXPECT_FALSE(closed) << i << answers[i].constData();
    }
    resetAndClose(slow);
    for (size_t i = 0; i < burst.size(); ++i) {
        answers[i] += readFor(burst[i], 30);
        EXPECT_EQ(splitAnswers(answers[i]).value(0).body, "fine") << i;
        ::close(burst[i]);
    }
}

// A page whose browser runs another waits in the queue, not on a thread: with two page threads, one running that
// browser's slow page, another browser's page is answered at once, and the one that waited gets its page once
// the slow one ends.
TEST(PagePool, APageOfABusyBrowserWaitsInTheQueue) {
    Site s(0, 120'000);
    int slow = -1;
    QByteArray same;
    ASSERT_NO_FATAL_FAILURE(startSlowBrowser(s, 2, &slow, &same));
    const int waiting = openWith(s.server->port(), same);
    ASSERT_GE(waiting, 0);
    // The waiting request is taken first, on the second thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(bodyWithin30s(s.server->port(), "/ok.tns", "127.0.0.36"), "fine");
    resetAndClose(slow);
    EXPECT_EQ(splitAnswers(readFor(waiting, 30)).value(0).body, "fine");
    ::close(waiting);
}

// A page thread holds a session and takes and drops references to it, as a running page does, while another
// fills the list past its cap: making room passes over the lent session without touching its count.
TEST(PageSessions, MakingRoomLeavesALentSessionAlone) {
    SessionList list;
    vbs::Ref<aspSessionObj> lent = list.checkOut({});
    ASSERT_TRUE(list.keep(lent)); // the oldest session nobody logged into: the first one room is made from
    std::atomic<bool> filled{false};
    std::thread page([&] {
        std::vector<vbs::Ref<aspSessionObj>> held;
        while (!filled.load()) {
            for (int i = 0; i < 64; ++i)
                held.push_back(lent);
            held.clear();
        }
    });
    for (int i = 0; i < SessionList::kMaxSessions + 20'000; ++i)
        list.keep(list.get({}));
    filled = true;
    page.join();
    EXPECT_EQ(list.size(), SessionList::kMaxSessions);
    EXPECT_EQ(lent->refs(), 2); // the list's and the page's
    const QString token = lent->token();
    list.checkIn(lent);
    EXPECT_EQ(list.checkOut(token)->token(), token);
}

