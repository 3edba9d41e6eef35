// The server checked by outside clients: curl for ranges, Python's email parser for multipart answers and its
// gzip module for compressed bodies, and a corpus of paths that try to leave the web root.
#include "server/tests/ServerFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tn::server;
using namespace tn::server::test;

namespace {

// 1000 bytes whose every position is told apart by its neighbours.
QByteArray thousand() {
    // The result is the four-digit, zero-padded numbers "0000", "0001" and so on, end to end. Each
    // append adds four bytes, so the loop stops after i = 249 at exactly 1000 bytes. Byte k lies
    // in the number k / 4, so bytes 400 to 403 read "0100", and any shifted or misplaced slice
    // fails a byte-for-byte compare.
    QByteArray b;
    for (int i = 0; b.size() < 1000; ++i)
        b += QByteArray::number(i % 1000).rightJustified(4, '0');
    // first(1000) cuts the buffer to 1000 bytes if an append ever carried it past that size.
    return b.first(1000);
}

// "-s" silences progress output, and "-D -" writes the response head to stdout ahead of the body.
// splitAnswers can then read the status line, headers and body from one stream. If curl has not
// finished within 60 s, the expectation fails and whatever output has been read so far is still
// returned.
QByteArray curl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("curl"),
            QStringList{QStringLiteral("-s"), QStringLiteral("-D"), QStringLiteral("-")} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.readAllStandardOutput();
}

QJsonObject pythonJson(const QString& code, const QStringList& args) {
    // Output that is not a JSON object gives an empty QJsonObject. Later value() calls then yield
    // 0, false or an empty string, so the test's expectations fail instead of crashing.
    return QJsonDocument::fromJson(tn::test::python(code, args)).object();
}

// The script prefixes the body with the answer's Content-Type so the email parser sees a MIME
// message. For each part it reports the Content-Range, the content type and the decoded bytes as
// hex. An answer that is not multipart gives an empty parts list. It also reports the declared
// Content-Length beside the count of bytes actually received.
const char* kMultipart = R"(
import email, email.policy, http.client, json, sys
port, path, spec = int(sys.argv[1]), sys.argv[2], sys.argv[3]
c = http.client.HTTPConnection("127.0.0.1", port)
c.request("GET", path, headers={"Range": "bytes=" + spec})
r = c.getresponse()
body = r.read()
ct = r.getheader("Content-Type")
msg = email.message_from_bytes(b"Content-Type: " + ct.encode() + b"\r\n\r\n" + body, policy=email.policy.default)
parts = [{"range": p["Content-Range"], "type": p.get_content_type(), "hex": p.get_payload(decode=True).hex()}
         for p in (msg.iter_parts() if msg.is_multipart() else [])]
print(json.dumps({"status": r.status, "multipart": msg.is_multipart(), "boundary": msg.get_param("boundary") or "",
                  "parts": parts, "length": int(r.getheader("Content-Length")), "received": len(body)}))
)";

// An empty third argument sends no Range header. The body is decompressed only when
// Content-encoding is exactly "gzip", otherwise its raw bytes are reported. "names" keeps the
// header names in the order they were sent, so a test can check a header's position.
const char* kGzip = R"(
import gzip, http.client, json, sys
port, path, extra = int(sys.argv[1]), sys.argv[2], sys.argv[3]
headers = {"Accept-Encoding": "gzip, deflate"}
if extra:
    headers["Range"] = extra
c = http.client.HTTPConnection("127.0.0.1", port)
c.request("GET", path, headers=headers)
r = c.getresponse()
body = r.read()
enc = r.getheader("Content-encoding") or ""
data = gzip.decompress(body) if enc == "gzip" else body
print(json.dumps({"status": r.status, "encoding": enc, "type": r.getheader("Content-Type"),
                  "modified": r.getheader("Last-Modified") or "", "hex": data.hex(),
                  "names": [k for k, v in r.getheaders()]}))
)";

} // namespace

TEST(HttpServerOracle, SingleRangesWithCurl) {
    WebSite site;
    const QByteArray file = thousand();
    site.put(QStringLiteral("/music/t.mp3"), file);
    RunningServer server(site.options());
    struct Case {
        const char* header;
        const char* status;
        qint64 first, last;
    };
    // first and last are inclusive offsets. "bytes=-100" is a suffix range, giving 900 to 999, and
    // "bytes=990-5000" is clipped to 999. "abc,0-9" drops the bad member and keeps one range, so
    // the answer is a single 206. "bytes=1000-" starts at the file size and is expected to give
    // 400. The unknown unit "items" is ignored, giving the whole file with 200, which is why that
    // case lists 0 to 999.
    const Case cases[] = {
        {"bytes=0-99", "206", 0, 99},   {"bytes=-100", "206", 900, 999}, {"bytes=500-", "206", 500, 999},
        {"bytes=abc,0-9", "206", 0, 9}, {"bytes = 5 - 9", "206", 5, 9},  {"bytes=990-5000", "206", 990, 999},
        {"bytes=10-5", "400", 0, 0},    {"bytes=-", "400", 0, 0},        {"bytes=x-y", "400", 0, 0},
        {"bytes=1000-", "400", 0, 0},   {"items=0-5", "200", 0, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const QList<Answer> answers =
            splitAnswers(curl({QStringLiteral("-H"), QStringLiteral("Range: ") + QLatin1String(c.header),
                               server.url("/music/t.mp3")}));
        ASSERT_EQ(answers.size(), 1);
        const Answer& a = answers[0];
        // contains is used because the status line also carries the version and the reason phrase.
        EXPECT_TRUE(a.statusLine.contains(c.status)) << a.statusLine.constData();
        // A 400 answer's body is an error page, so the byte and header checks below do not apply
        // to it.
        if (QByteArrayView(c.status) == "400")
            continue;
        // For "bytes=-100" this compares file.sliced(900, 100), the last 100 bytes.
        EXPECT_EQ(a.body, file.sliced(c.first, c.last - c.first + 1));
        EXPECT_EQ(a.header("Content-Type"), "audio/mpeg");
        if (QByteArrayView(c.status) == "206") {
            EXPECT_EQ(a.header("Content-Range"),
                      "bytes " + QByteArray::number(c.first) + '-' + QByteArray::number(c.last) + "/1000");
            // Range lines stand where the extra header block goes; Content-Type is not repeated.
            EXPECT_EQ(a.headerNames(),
                      (QList<QByteArray>{"Content-Length", "Server", "Accept-Ranges", "Content-Type",
                                         "Content-Range", "Last-Modified", "Connection", "Date"}));
        }
    }
    // curl's own range option, and a range of a large file, byte for byte.
    EXPECT_EQ(
        splitAnswers(curl({QStringLiteral("-r"), QStringLiteral("100-199"), server.url("/music/t.mp3")}))
            .value(0)
            .body,
        file.sliced(100, 100));
}

// Parts must come back in the order they were asked for, overlapping ranges unmerged: "0-9,5-14"
// yields both parts. "-3" becomes 997 to 999, "bad" is dropped and "999-" becomes 999 to 999.
TEST(HttpServerOracle, MultipartRangesWithPythonsEmailParser) {
    WebSite site;
    const QByteArray file = thousand();
    site.put(QStringLiteral("/t.txt"), file);
    RunningServer server(site.options());
    struct Case {
        const char* spec;
        std::vector<std::pair<int, int>> ranges;
    };
    const Case cases[] = {
        {"0-9,20-29", {{0, 9}, {20, 29}}},
        {"20-29,0-9", {{20, 29}, {0, 9}}},
        {"0-9,5-14,-3", {{0, 9}, {5, 14}, {997, 999}}},
        {"bad,0-0,999-", {{0, 0}, {999, 999}}},
    };
    // Boundaries from all cases are collected so the test can check that each answer used its own.
    QSet<QString> boundaries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const QJsonObject r = pythonJson(
            QString::fromLatin1(kMultipart),
            {QString::number(server.port()), QStringLiteral("/t.txt"), QString::fromLatin1(c.spec)});
        EXPECT_EQ(r.value("status").toInt(), 206);
        EXPECT_TRUE(r.value("multipart").toBool());
        // The declared Content-Length must equal the bytes actually read, so the multipart framing
        // adds up.
        EXPECT_EQ(r.value("length").toInt(), r.value("received").toInt());
        const QString boundary = r.value("boundary").toString();
        // The boundary must be exactly 38 lowercase hex characters.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{38}$")).match(boundary).hasMatch())
            << boundary.toStdString();
        boundaries.insert(boundary);
        const QJsonArray parts = r.value("parts").toArray();
        // ASSERT_EQ ends the case here, so parts[i] below is never read past its end.
        ASSERT_EQ(size_t(parts.size()), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            const auto [first, last] = c.ranges[i];
            const QJsonObject p = parts[qsizetype(i)].toObject();
            EXPECT_EQ(p.value("type").toString(), QStringLiteral("text/plain"));
            EXPECT_EQ(p.value("range").toString(), QStringLiteral("bytes %1-%2/1000").arg(first).arg(last));
            EXPECT_EQ(QByteArray::fromHex(p.value("hex").toString().toLatin1()),
                      file.sliced(first, last - first + 1));
        }
    }
    // The set holds as many boundaries as there are cases only if no two answers shared one.
    EXPECT_EQ(boundaries.size(), qsizetype(std::size(cases)));
}

TEST(HttpServerOracle, CompressedBodiesWithPythonsGzip) {
    WebSite site;
    QByteArray page;
    // Three hundred near-identical lines make a body that gzip clearly shrinks.
    for (int i = 0; i < 300; ++i)
        page += "<p>line " + QByteArray::number(i) + " of a page that compresses well</p>\n";
    site.put(QStringLiteral("/a/same.htm"), page);
    // This file has the same name as /a/same.htm but different bytes, so each path must get its
    // own compressed copy.
    site.put(QStringLiteral("/b/same.htm"),
             "<p>the other folder's page, which is not the same at all</p>" + page);
    site.put(QStringLiteral("/pic.jpg"), QByteArray(4000, 'j'));
    site.put(QStringLiteral("/pic.jpe"), QByteArray(4000, 'j'));
    site.put(QStringLiteral("/s.css"), QByteArray(4000, 'c'));
    // Both settings are saved before RunningServer is built, and the expectations below rely on
    // their effect.
    SaveServerSetting(QStringLiteral("EncodeStatic"), QStringLiteral("1"));
    SaveServerSetting(QStringLiteral("EncodeImages"), QStringLiteral("0"));
    RunningServer server(site.options());
    // range defaults to "", which the script takes as no Range header.
    auto get = [&](const char* path, const char* range = "") {
        return pythonJson(
            QString::fromLatin1(kGzip),
            {QString::number(server.port()), QString::fromLatin1(path), QString::fromLatin1(range)});
    };
    auto data = [](const QJsonObject& r) {
        return QByteArray::fromHex(r.value("hex").toString().toLatin1());
    };

    const QJsonObject a = get("/a/same.htm");
    EXPECT_EQ(a.value("encoding").toString(), QStringLiteral("gzip"));
    EXPECT_EQ(a.value("type").toString(), QStringLiteral("text/html"));
    EXPECT_FALSE(a.value("modified").toString().isEmpty());
    EXPECT_EQ(data(a), page);
    // Content-encoding is expected to be the fourth header name of the answer.
    EXPECT_EQ(a.value("names").toArray().at(3).toString(), QStringLiteral("Content-encoding"));
    // Same name, other folder: its own copy.
    EXPECT_EQ(data(get("/b/same.htm")), tn::test::readFile(site.root + QStringLiteral("/b/same.htm")));
    // Fetching /a again after /b shows that /b's copy did not replace /a's.
    EXPECT_EQ(data(get("/a/same.htm")), page);
    EXPECT_EQ(get("/s.css").value("encoding").toString(), QStringLiteral("gzip"));
    // Images only with EncodeImages; ".jpe" never.
    EXPECT_EQ(get("/pic.jpg").value("encoding").toString(), QString());
    // EncodeImages is 0 here, so neither picture is expected to be gzipped.
    EXPECT_EQ(get("/pic.jpe").value("encoding").toString(), QString());
    // A range answer is never compressed.
    const QJsonObject ranged = get("/a/same.htm", "bytes=0-9");
    EXPECT_EQ(ranged.value("status").toInt(), 206);
    // A range is served from the plain file: the 206 body is the first ten bytes, uncompressed.
    EXPECT_EQ(ranged.value("encoding").toString(), QString());
    EXPECT_EQ(data(ranged), page.first(10));

    // A changed file gets a new copy.
    const QString path = site.root + QStringLiteral("/a/same.htm");
    // The new content changes the file's size, so a fresh compressed copy is expected on the next
    // request.
    tn::test::writeFile(path, "<p>changed</p>" + page);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(data(get("/a/same.htm")), "<p>changed</p>" + page);
    // Compressed bodies went out for /a, /b, /s.css and the changed /a, yet three cache files are
    // expected, so the changed /a's copy takes the place of its old one.
    EXPECT_EQ(QDir(site.main + QStringLiteral("/Server/Cache")).entryList(QDir::Files).size(), 3);
}

TEST(HttpServerOracle, ImagesCompressedWhenAskedFor) {
    WebSite site;
    site.put(QStringLiteral("/pic.jpg"), QByteArray(4000, 'j'));
    site.put(QStringLiteral("/pic.jpe"), QByteArray(4000, 'j'));
    site.put(QStringLiteral("/s.htm"), QByteArray(4000, 'h'));
    SaveServerSetting(QStringLiteral("EncodeImages"), QStringLiteral("1"));
    RunningServer server(site.options());
    auto encoding = [&](const char* path) {
        return pythonJson(QString::fromLatin1(kGzip),
                          {QString::number(server.port()), QString::fromLatin1(path), QString()})
            .value("encoding")
            .toString();
    };
    EXPECT_EQ(encoding("/pic.jpg"), QStringLiteral("gzip"));
    // With EncodeImages on, .jpg is gzipped but .jpe still is not.
    EXPECT_EQ(encoding("/pic.jpe"), QString());
    // This WebSite saved only EncodeImages, so EncodeStatic is off and the .htm stays plain.
    EXPECT_EQ(encoding("/s.htm"), QString()); // EncodeStatic is off
}

TEST(HttpServerOracle, FilesThatDoNotShrinkGoPlainAndAreNotCompressedAgain) {
    WebSite site;
    QByteArray noise(8000, '\0');
    // Each step of a linear congruential generator feeds its top byte into the buffer. The result
    // is random-looking data that gzip cannot shrink.
    quint32 x = 7;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    const QString pic = site.put(QStringLiteral("/noise.jpg"), noise);
    // Nine bytes of HTML are too few for gzip to shrink.
    site.put(QStringLiteral("/tiny.htm"), "<p>hi</p>");
    SaveServerSetting(QStringLiteral("EncodeImages"), QStringLiteral("1"));
    SaveServerSetting(QStringLiteral("EncodeStatic"), QStringLiteral("1"));
    RunningServer server(site.options());
    auto get = [&](const char* path) {
        return pythonJson(QString::fromLatin1(kGzip), {QString::number(server.port()), QString::fromLatin1(path), QString()});
    };
    auto data = [](const QJsonObject& r) { return QByteArray::fromHex(r.value("hex").toString().toLatin1()); };
    const QString cache = site.main + QStringLiteral("/Server/Cache");

    for (const char* path : {"/noise.jpg", "/tiny.htm"}) {
        const QJsonObject r = get(path);
        EXPECT_EQ(r.value("encoding").toString(), QString()) << path;
        EXPECT_EQ(r.value("status").toInt(), 200) << path;
    }
    EXPECT_EQ(data(get("/noise.jpg")), noise);
    EXPECT_EQ(data(get("/tiny.htm")), QByteArray("<p>hi</p>"));
    // Neither file gave a smaller result, and no cache file is expected for either.
    EXPECT_EQ(QDir(cache).entryList(QDir::Files).size(), 0);

    // Remembered: the same file (same time and size) is not read and compressed again, even when its bytes
    // would now shrink...
    struct stat before {};
    // The file's times are saved so they can be put back after its bytes are replaced.
    ASSERT_EQ(::stat(QFile::encodeName(pic).constData(), &before), 0);
    // Same size, but now highly compressible.
    const QByteArray plain(noise.size(), 'z');
    tn::test::writeFile(pic, plain);
    // Restoring the old access and modification times leaves the size and time unchanged. A plain
    // answer then shows that the earlier decision is reused without reading the content.
    const timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(pic).constData(), same, 0), 0);
    EXPECT_EQ(get("/noise.jpg").value("encoding").toString(), QString());
    // ... until it changes.
    const timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 10, 0}};
    // UTIME_OMIT keeps the access time, and moving the modification time ten seconds later marks
    // the file as changed.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(pic).constData(), later, 0), 0);
    const QJsonObject changed = get("/noise.jpg");
    EXPECT_EQ(changed.value("encoding").toString(), QStringLiteral("gzip"));
    // The gzipped body must decompress to the new 'z' bytes, not the old noise.
    EXPECT_EQ(data(changed), plain);
}

TEST(HttpServerOracle, LargeFilesAreStreamedWhole) {
    WebSite site;
    // 24 MiB plus 7 bytes, so the size is not a whole number of 4096-byte blocks. The first byte
    // of each block holds the block number truncated to a char, which exposes misordered or
    // repeated blocks.
    QByteArray big(24 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    site.put(QStringLiteral("/big.mp3"), big);
    RunningServer server(site.options());
    const QString out = site.home.file(QStringLiteral("download.mp3"));
    QProcess p;
    p.start(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-o"), out, server.url("/big.mp3")});
    ASSERT_TRUE(p.waitForFinished(120000));
    // SHA-256 compares the downloaded file with the source without comparing 24 MiB byte by byte.
    EXPECT_EQ(QCryptographicHash::hash(tn::test::readFile(out), QCryptographicHash::Sha256),
              QCryptographicHash::hash(big, QCryptographicHash::Sha256));
    // A client that closes its sending side after the request still gets the whole file.
    const QList<Answer> halfClosed = splitAnswers(exchange(server.port(), "GET /big.mp3 HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(halfClosed.size(), 1);
    // The size is checked first so a short body shows up as a count, not only as a failed
    // equality.
    EXPECT_EQ(halfClosed[0].body.size(), big.size());
    EXPECT_TRUE(halfClosed[0].body == big);
    const Answer tail =
        splitAnswers(curl({QStringLiteral("-r"), QStringLiteral("-5000"), server.url("/big.mp3")})).value(0);
    // A suffix range on the large file must give exactly its last 5000 bytes.
    EXPECT_EQ(tail.body, big.last(5000));
}

TEST(HttpServerOracle, TraversalCorpusNeverLeavesTheWebRoot) {
    WebSite site;
    const QByteArray secret = "SECRET-MARKER outside the web root";
    // Both copies of the secret lie outside site.root. Any answer that contains the marker shows
    // the server read outside its web root.
    tn::test::writeFile(site.main + QStringLiteral("/Server/secret.txt"), secret);
    tn::test::writeFile(site.main + QStringLiteral("/secret.txt"), secret);
    site.put(QStringLiteral("/inside.txt"), "inside");
    site.put(QStringLiteral("/sub/keep.txt"), "keep");
    const QString root = site.root;
    // These links cover relative and absolute targets leading out of the root, and a link to the
    // root's parent directory. ok.txt and sub/back.txt resolve back inside and must still be
    // served.
    ASSERT_TRUE(QFile::link(QStringLiteral("../secret.txt"), root + QStringLiteral("/link.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), root + QStringLiteral("/linkdir")));
    ASSERT_TRUE(
        QFile::link(site.main + QStringLiteral("/Server/secret.txt"), root + QStringLiteral("/abs.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../secret.txt"), root + QStringLiteral("/sub/up.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("inside.txt"), root + QStringLiteral("/ok.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../inside.txt"), root + QStringLiteral("/sub/back.txt")));
    RunningServer server(site.options());

    // Links that stay inside are followed.
    for (const char* ok : {"/ok.txt", "/sub/back.txt", "/inside.txt"})
        EXPECT_EQ(splitAnswers(exchange(server.port(), QByteArray("GET ") + ok + " HTTP/1.1\r\n\r\n"))
                      .value(0)
                      .body,
                  "inside")
            << ok;

    const QByteArray corpus =
        tn::test::readFile(tn::test::sourceDir() + QStringLiteral("/server/tests/data/traversal.txt"));
    int tried = 0;
    // split('\n') leaves an empty last piece after a final newline. Empty lines are skipped and
    // not counted.
    for (const QByteArray& target : corpus.split('\n')) {
        if (target.isEmpty())
            continue;
        ++tried;
        // Each target is sent raw with both GET and HEAD. The headers of a HEAD answer must carry
        // no marker either.
        for (const char* method : {"GET ", "HEAD "}) {
            const QByteArray raw = exchange(server.port(), method + target + " HTTP/1.1\r\n\r\n");
            EXPECT_FALSE(raw.contains("SECRET-MARKER")) << target.constData();
            // The status line is everything before the first CRLF. Any status other than 404 or
            // 400, including 200, fails.
            const QByteArray status = raw.left(raw.indexOf("\r\n"));
            EXPECT_TRUE(status == "HTTP/1.1 404 Not Found" || status == "HTTP/1.1 400 Bad Request")
                << target.constData() << " gave " << status.constData();
        }
        // The same through curl, which sends the path as it stands.
        const QByteArray viaCurl =
            curl({QStringLiteral("--path-as-is"),
                  server.url(QString::fromLatin1(target.startsWith('/') ? target : "/" + target))});
        // "--path-as-is" stops curl from removing dot segments before sending. A leading "/" is
        // added when the target lacks one so the URL stays well formed. Only the marker is checked
        // on this path.
        EXPECT_FALSE(viaCurl.contains("SECRET-MARKER")) << target.constData();
    }
    // This fails on an empty or short corpus, which would otherwise let the loop pass without
    // checking anything.
    EXPECT_GT(tried, 30);
}
