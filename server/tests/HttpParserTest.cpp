/*
 * Feeds raw request bytes to clsHTTPParser, mostly through case tables, and compares its accessors
 * with what the request line, headers, query, body and cookies should give. Some tests feed one
 * parser several requests in turn, which also checks that setHTTPData clears what the previous
 * request set. The web path helpers and sessionTokenOf are checked beside the parser, the latter
 * on the same requests, so that both readings of the session cookie agree.
 */
#include "server/HttpParser.h"

#include <gtest/gtest.h>

using tn::server::clsHTTPParser;

namespace {

// Each call parses into a fresh parser returned by value, so no field of an earlier case can reach
// a later one.
clsHTTPParser parsed(const QByteArray& request) {
    clsHTTPParser p;
    p.setHTTPData(request);
    return p;
}

} // namespace

TEST(HttpParser, RequestLineAndTarget) {
    struct Case {
        const char* request;
        bool valid;
        const char* url;
        const char* query;
        const char* path;
        const char* title;
        int formMethod;
    };
    // A target splits at '?' into url and query, and the url splits at its last slash into path
    // and title: "/music/a.tns?x=1&X=2" gives "/music/" and "a.tns". A space in the target, a
    // missing version or a missing blank line makes the request invalid; an unknown method or
    // version does not, and "post" in lower case still gives form method 1.
    const Case cases[] = {
        {"GET /music/a.tns?x=1&X=2 HTTP/1.1\r\nHost: myhost:7007\r\n\r\n", true, "/music/a.tns", "x=1&X=2",
         "/music/", "a.tns", 0},
        {"GET / HTTP/1.1\r\n\r\n", true, "/", "", "/", "", 0},
        {"GET music HTTP/1.1\r\n\r\n", true, "music", "", "", "music", 0},
        {"GET /a b HTTP/1.1\r\n\r\n", false, "", "", "", "", 0},
        {"GET /\r\n\r\n", false, "", "", "", "", 0},
        {"GET / HTTP/1.1", false, "", "", "", "", 0},
        {"FOO / HTTP/9\r\n\r\n", true, "/", "", "/", "", 0},
        {"post /f.tns HTTP/1.0\r\n\r\n", true, "/f.tns", "", "/", "f.tns", 1},
        {"GET \\dir\\x.htm HTTP/1.1\r\n\r\n", true, "\\dir\\x.htm", "", "/dir/", "x.htm", 0},
        {"GET /a%20b.mp3?q HTTP/1.1\r\n\r\n", true, "/a%20b.mp3", "q", "/", "a%20b.mp3", 0},
        // Absolute form counts by its path.
        {"GET http://host:7007/m/x.mp3?a=1 HTTP/1.1\r\n\r\n", true, "/m/x.mp3", "a=1", "/m/", "x.mp3", 0},
        {"GET HTTPS://host HTTP/1.1\r\n\r\n", true, "/", "", "/", "", 0},
    };
    // Backslashes stay in the url bytes but become slashes in the path, and an absolute-form
    // target counts by its path alone, which is "/" when it has none.
    for (const Case& c : cases) {
        const clsHTTPParser p = parsed(c.request);
        SCOPED_TRACE(c.request);
        EXPECT_EQ(p.ValidRequest(), c.valid);
        EXPECT_EQ(p.documentUrlBytes(), QByteArray(c.url));
        EXPECT_EQ(p.DocumentQueryString(), QString::fromLatin1(c.query));
        EXPECT_EQ(p.documentPathBytes(), QByteArray(c.path));
        EXPECT_EQ(p.documentTitleBytes(), QByteArray(c.title));
        if (c.valid) {
            EXPECT_EQ(p.formMethod(), c.formMethod);
        }
    }
}

TEST(HttpParser, Headers) {
    struct Case {
        const char* headers; // after the request line
        bool valid;
        const char* host;
        bool keepAlive;
        bool gzip;
        const char* range;
    };
    // Host is lower-cased and loses a scheme, while a slash after it or an empty value invalidates
    // the request. Only "Close" turns keep-alive off here, since "keep-alive, close" leaves it on.
    // Range loses its spaces and the "bytes" unit, other units give nothing, and Content-Range or
    // X-Host are not taken for Range or Host.
    const Case cases[] = {
        {"Host: MyHost:7007\r\n", true, "myhost:7007", true, false, ""},
        {"Host: http://myhost\r\n", true, "myhost", true, false, ""},
        {"Host: myhost/x\r\n", false, "", true, false, ""},
        {"Host: \r\n", false, "", true, false, ""},
        {"Connection: Keep-Alive\r\n", true, "", true, false, ""},
        {"Connection: keep-alive, close\r\n", true, "", true, false, ""},
        {"Connection: Close\r\n", true, "", false, false, ""},
        {"Accept-Encoding: deflate, gzip\r\n", true, "", true, true, ""},
        {"Accept-Encoding: deflate\r\n", true, "", true, false, ""},
        {"Range: bytes = 0-99, 200-\r\n", true, "", true, false, "0-99,200-"},
        {"Range: items=1-2\r\n", true, "", true, false, ""},
        {"Content-Range: bytes 0-1/2\r\n", true, "", true, false, ""},
        {"X-Host: evil\r\n", true, "", true, false, ""},
    };
    for (const Case& c : cases) {
        const clsHTTPParser p = parsed(QByteArray("GET /a.txt HTTP/1.1\r\n") + c.headers + "\r\n");
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(p.ValidRequest(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(p.HostAddr(), QString::fromLatin1(c.host));
        EXPECT_EQ(p.KeepAlive(), c.keepAlive);
        EXPECT_EQ(p.AcceptGZipEncoding(), c.gzip);
        EXPECT_EQ(p.RangeRequest(), QByteArray(c.range));
    }
    // Fields of one request never leak into the next.
    clsHTTPParser p;
    p.setHTTPData(
        "GET /a.txt HTTP/1.1\r\nAccept-Encoding: gzip\r\nRange: bytes=1-2\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(p.AcceptGZipEncoding());
    p.setHTTPData("GET /a.txt HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(p.AcceptGZipEncoding());
    EXPECT_TRUE(p.RangeRequest().isEmpty());
    EXPECT_TRUE(p.KeepAlive());
}

TEST(HttpParser, VariablesAndCookies) {
    clsHTTPParser p = parsed("GET /a.tns?x=1&X=2&=skip&noeq&s=a+b%41 HTTP/1.1\r\n"
                             "Cookie: tns_sessionid=42; theme=dark%20blue; Theme=light\r\n\r\n");
    // "=skip" has no name and "noeq" has no '=', so neither gives a value, while in "s=a+b%41" the
    // plus becomes a space and %41 becomes A. The session cookie is read as the number 42 and is
    // left out of cookies(), and theme and Theme fold into one cookie named THEME that holds the
    // last value.
    EXPECT_EQ(p.RequestVar(QStringLiteral("X")), QStringLiteral("2"));
    EXPECT_EQ(p.RequestVar(QStringLiteral("s")), QStringLiteral("a bA"));
    EXPECT_EQ(p.RequestVar(QStringLiteral("noeq")), QString());
    EXPECT_EQ(p.RequestVar(QString()), QString());
    EXPECT_EQ(p.SessionID(), 42);
    ASSERT_EQ(p.cookies().size(), 1);
    EXPECT_EQ(p.cookies()[0].name, QStringLiteral("THEME"));
    EXPECT_EQ(p.cookies()[0].value, QStringLiteral("light"));

    // A body variable: method 4 falls back to the form, method 3 follows the request's method.
    p.setHTTPData("POST /f.tns?q=1 HTTP/1.1\r\nContent-Length: 9\r\n\r\na=1&b=%41");
    // Content-Length 9 is exactly "a=1&b=%41". With method 1 the body is read and %41 decodes to
    // A, while methods 0 and 7 find nothing for a name that appears only in the body.
    EXPECT_EQ(p.RequestVar(QStringLiteral("a"), 4), QStringLiteral("1"));
    EXPECT_EQ(p.RequestVar(QStringLiteral("b"), 1), QStringLiteral("A"));
    EXPECT_EQ(p.RequestVar(QStringLiteral("a"), 3), QStringLiteral("1"));
    EXPECT_EQ(p.RequestVar(QStringLiteral("a"), 0), QString());
    EXPECT_EQ(p.RequestVar(QStringLiteral("a"), 7), QString());
    p.setHTTPData("GET /f.tns?q=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(p.RequestVar(QStringLiteral("q"), 3), QStringLiteral("1"));
    // A byte-order mark in a login name stays: "ad<U+FEFF>min" is not "admin".
    p.setHTTPData("POST /login.tns HTTP/1.1\r\nContent-Length: 33\r\n\r\nlogin=ad%EF%BB%BFmin&pw=%EF%BB%BF");
    // The 33 bytes are "login=ad" (8), the escaped mark (9), "min&pw=" (7) and the mark again (9);
    // it is decoded and kept, even when it is the whole value.
    EXPECT_EQ(p.RequestVar(QStringLiteral("login"), 1), QStringLiteral("ad\uFEFFmin"));
    EXPECT_EQ(p.RequestVar(QStringLiteral("pw"), 1), QStringLiteral("\uFEFF"));

    // No space after the colon: not seen; a non-numeric session id is ignored; a body never sets headers.
    p.setHTTPData("GET / HTTP/1.1\r\nCookie:x=1\r\n\r\n");
    EXPECT_TRUE(p.cookies().isEmpty());
    p.setHTTPData("GET / HTTP/1.1\r\nCookie: TNS_SESSIONID=abc\r\n\r\n");
    EXPECT_EQ(p.SessionID(), 0);
    p.setHTTPData(
        "POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\nx\r\nConnection: close\r\nRange: bytes=0-1\r\n");
    // Content-Length 40 covers exactly these lines, so they are body, and nothing in them changes
    // keep-alive or the range.
    EXPECT_TRUE(p.KeepAlive());
    EXPECT_TRUE(p.RangeRequest().isEmpty());
}

// What places a page in line before it runs comes from the query alone: its names, sorted, and the values that
// are words of letters (a view, a section), lower case; numbers, free text and long values stay out, and the
// form's body is not read for it.
TEST(HttpParser, QueryShapeReadsNoBody) {
    struct Case {
        QByteArray target;
        const char* names;
        const char* words;
    };
    // "12" is a number, "two+words" is free text, "caf%C3%A9" is not plain letters and the
    // 26-letter value is too long, so these keep only their names; "%41b" decodes to "Ab" and
    // stays as "ab". The 11-byte body matches its Content-Length.
    const Case cases[] = {
        {"/", "", ""},
        {"/?view=Filters&id=12", "id&view", "id&view=filters"},
        {"/?id=12&view=ratings&p=3", "id&p&view", "id&p&view=ratings"},
        {"/search.tns?q=two+words&x=%41b", "q&x", "q&x=ab"},
        {"/?v=caf%C3%A9&n=abcdefghijklmnopqrstuvwxyz", "n&v", "n&v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.constData());
        // formBodiesRead() is a count kept across parsers, so an equal count after the parse and
        // both queryShape calls shows that the body was never read.
        const quint64 before = clsHTTPParser::formBodiesRead();
        const clsHTTPParser p =
            parsed("POST " + c.target + " HTTP/1.1\r\nContent-Length: 11\r\n\r\nlogin=x&b=1");
        EXPECT_EQ(p.queryShape(false), QString::fromLatin1(c.names));
        EXPECT_EQ(p.queryShape(true), QString::fromLatin1(c.words));
        EXPECT_EQ(clsHTTPParser::formBodiesRead(), before);
    }
}

#include "server/WebPath.h"

TEST(WebPath, DecodedOnceAndConfined) {
    // Decoding runs once, so "%252e%252e" leaves the literal name "%2e%2e", which is allowed. A
    // decoded slash passes, but a backslash, a NUL or a ".." segment does not, while dots inside a
    // longer name pass; malformed escapes such as "%zz" and a trailing "%4" stay as they are.
    const std::tuple<const char*, QByteArray, bool> cases[] = {
        {"/a%20b.txt", "/a b.txt", true},
        {"/plus+sign.txt", "/plus+sign.txt", true},
        {"/%2e%2e/x", "/../x", false},
        {"/%252e%252e/x", "/%2e%2e/x", true}, // once only: the literal name "%2e%2e"
        {"/a%2fb", "/a/b", true},
        {"/a%5cb", "/a\\b", false},
        {"/a%00.txt", QByteArray("/a\0.txt", 7), false},
        {"/bad%zz/%4", "/bad%zz/%4", true},
        {"/...", "/...", true},
        {"/a..b/..c", "/a..b/..c", true},
        {"..", "..", false},
        {"/x/..", "/x/..", false},
        {"/%C3%A9.txt", "/\xc3\xa9.txt", true},
    };
    for (const auto& [raw, decoded, safe] : cases) {
        const QByteArray d = tn::server::percentDecoded(raw);
        EXPECT_EQ(d, decoded) << raw;
        EXPECT_EQ(tn::server::isSafeWebPath(d), safe) << raw;
    }
}

TEST(HttpParser, SessionTokenIsReadOnceForParserAndPages) {
    // The parser and the page engine's lookup read one rule: the first TNS_SESSIONID of the Cookie header,
    // letters and digits only.
    const std::pair<const char*, const char*> cases[] = {
        {"Cookie: TNS_SESSIONID=s0a9f\r\n", "s0a9f"},
        {"Cookie: theme=dark;  tns_SessionId = sAB12 ; x=1\r\n", "sAB12"},
        {"Cookie: TNS_SESSIONID=s1; TNS_SESSIONID=s2\r\n", "s1"},
        {"Cookie: TNS_SESSIONID=s1%3B\r\n", ""},
        {"Cookie: TNS_SESSIONID=a b\r\n", ""},
        {"Cookie: TNS_SESSIONID=\r\n", ""},
        {"Cookie:TNS_SESSIONID=s1\r\n", ""},
        {"Cookie: XTNS_SESSIONID=s1\r\n", ""},
        {"Content-Length: 30\r\n\r\nCookie: TNS_SESSIONID=s1\r\n", ""},
    };
    // The name matches in any case and with spaces around '=' and ';', and the first one wins. A
    // value holding an escape or a space is refused whole, not cut short, and nothing is found
    // without a space after the colon or when the cookie is only in the body.
    for (const auto& [headers, token] : cases) {
        const QByteArray request = QByteArray("GET / HTTP/1.1\r\n") + headers + "\r\n";
        EXPECT_EQ(parsed(request).sessionToken(), QString::fromLatin1(token)) << headers;
        EXPECT_EQ(tn::server::sessionTokenOf(request), QString::fromLatin1(token)) << headers;
    }
}

TEST(HttpParser, CookiesAndVariablesAreBounded) {
    // 12,000 cookies are read in one pass; the first kMaxCookies pieces count, the session cookie after them
    // is not seen.
    QByteArray cookies;
    for (int i = 0; i < 12000; ++i)
        cookies += "c" + QByteArray::number(i) + "=" + QByteArray::number(i) + "; ";
    cookies += "TNS_SESSIONID=late";
    clsHTTPParser p = parsed("GET / HTTP/1.1\r\nCookie: " + cookies + "\r\n\r\n");
    ASSERT_EQ(p.cookies().size(), clsHTTPParser::kMaxCookies);
    // Names come back upper-cased, and pieces are kept in order, so the last one kept is C
    // followed by kMaxCookies - 1.
    EXPECT_EQ(p.cookies().last().name, QStringLiteral("C%1").arg(clsHTTPParser::kMaxCookies - 1));
    EXPECT_TRUE(p.sessionToken().isEmpty());
    EXPECT_TRUE(tn::server::sessionTokenOf(p.HTTPData()).isEmpty());

    // One name 12,000 times is one cookie, its value the last within the bound.
    QByteArray same;
    for (int i = 0; i < 12000; ++i)
        same += "k=" + QByteArray::number(i) + ";";
    p.setHTTPData("GET / HTTP/1.1\r\nCookie: " + same + "\r\n\r\n");
    ASSERT_EQ(p.cookies().size(), 1);
    // The bound counts pieces, not distinct names: only the first kMaxCookies repeats are read, so
    // the value is kMaxCookies - 1 rather than 11999.
    EXPECT_EQ(p.cookies()[0].value, QString::number(clsHTTPParser::kMaxCookies - 1));

    // Query and form variables: the first kMaxVariables pieces of each.
    QByteArray vars;
    for (int i = 0; i < 5000; ++i)
        vars += "v" + QByteArray::number(i) + "=" + QByteArray::number(i) + "&";
    const QString last = QStringLiteral("v%1").arg(clsHTTPParser::kMaxVariables - 1);
    const QString beyond = QStringLiteral("v%1").arg(clsHTTPParser::kMaxVariables);
    p.setHTTPData("GET /a.tns?" + vars + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(p.RequestVar(last), QString::number(clsHTTPParser::kMaxVariables - 1));
    EXPECT_TRUE(p.RequestVar(beyond).isEmpty());
    // The same pieces sent as a form body, with Content-Length taken from their size, are bounded
    // the same way.
    p.setHTTPData("POST /a.tns HTTP/1.1\r\nContent-Length: " + QByteArray::number(vars.size()) + "\r\n\r\n" + vars);
    EXPECT_EQ(p.RequestVar(last, 1), QString::number(clsHTTPParser::kMaxVariables - 1));
    EXPECT_TRUE(p.RequestVar(beyond, 1).isEmpty());
}
