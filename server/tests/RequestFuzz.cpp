// Request bytes as they come off the wire. First the parser, the range list and the web-path rule on their
// own; then the same bytes on one connection to a real server on loopback, which frames them (pipelined
// requests, bodies, heads cut short), dispatches each to files, ranges (the multipart writer), compressed
// copies, pages, download tokens and resized pictures (stand-ins for the page engine), and must answer in
// whole HTTP answers and go on serving.
#include "server/HttpParser.h"
#include "server/Ranges.h"
#include "server/WebPath.h"
#include "server/tests/FuzzServer.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace tn::server;

namespace {

class StandInPages : public PageHooks {
public:
    PageOutput runPage(PageRun& run, PageSink& sink) override {
        PageOutput out;
        const QString what = run.parser->RequestVar(QStringLiteral("do"), 4);
        if (what == u"flush") {
            sink.dispatch(run.socketIndex, "HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nflushed", false);
            out.flushed = true;
        } else if (what == u"redir") {
            out.body = QByteArray("\0[$REDIR$]\0", 11) + run.parser->RequestVar(QStringLiteral("to"), 4).toUtf8();
        } else {
            out.body = "page " + what.toUtf8();
            out.responseHeader = run.parser->RequestVar(QStringLiteral("h"), 4).toUtf8();
        }
        return out;
    }
    QString downloadPath(const QString& id, const clsHTTPParser&) override {
        return id == u"1" ? fuzz::fuzzHome() + QStringLiteral("/root/a.txt") : QString();
    }
    bool resizeImage(const QString&, const QString& target, int width, int height, bool, bool,
                     QSize* produced) override {
        QFile f(target);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("resized");
        *produced = QSize(std::min(width, 64), std::min(height, 64));
        return true;
    }
};

fuzz::LoopbackServer& server() {
    static StandInPages pages;
    static fuzz::LoopbackServer* running = [] {
        const QString home = fuzz::fuzzHome();
        QByteArray text;
        for (int i = 0; i < 200; ++i)
            text += "line " + QByteArray::number(i) + " of a small text file\n";
        fuzz::putFile(home + QStringLiteral("/root/a.txt"), text);
        fuzz::putFile(home + QStringLiteral("/root/sub/b.htm"), "<p>" + text + "</p>");
        fuzz::putFile(home + QStringLiteral("/root/c.jpg"), "not really a picture");
        fuzz::putFile(home + QStringLiteral("/root/p.tns"), "<%= 1 %>");
        fuzz::putFile(home + QStringLiteral("/root/playmedia.tns"), "<%= 1 %>");
        SaveServerSetting(QStringLiteral("EncodeStatic"), QStringLiteral("1"));
        SaveServerSetting(QStringLiteral("EncodeDynamic"), QStringLiteral("1"));
        SaveServerSetting(QStringLiteral("EncodeImages"), QStringLiteral("1"));
        SaveServerSetting(QStringLiteral("LogServer"), QStringLiteral("0"));
        ServerOptions options;
        options.folders.mainPath = home + u'/';
        options.folders.scriptsPath = home + QStringLiteral("/root");
        options.folders.cachePath = home + QStringLiteral("/cache");
        options.folders.logsPath = home + QStringLiteral("/logs");
        options.maxBodyBytes = 64 * 1024;
        options.maxCacheFiles = 50;
        return new fuzz::LoopbackServer(options, &pages);
    }();
    return *running;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024)
        return 0;
    const QByteArray request(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        clsHTTPParser parser;
        parser.setHTTPData(request);
        for (int method : {0, 1, 3, 4})
            parser.RequestVar(QStringLiteral("a"), method);
        for (qint64 length : {qint64(0), qint64(1), qint64(1000), qint64(1) << 40}) {
            const auto ranges = parseRanges(parser.RangeRequest(), length);
            for (const auto& r : ranges)
                if (r.first < 0 || r.last >= length || r.first > r.last)
                    __builtin_trap();
        }
        const QByteArray path = percentDecoded(QByteArray(parser.documentPathBytes() + parser.documentTitleBytes()));
        if (isSafeWebPath(path) && (path.contains('\0') || path.contains('\\')))
            __builtin_trap();
    }

    QByteArray answer;
    bool reset = false;
    if (!fuzz::exchange(server().port(), request, &answer, 20000, &reset))
        __builtin_trap(); // a connection the server neither answered nor closed
    // Whole answers only: each begins with a status line and carries what its Content-Length says (a flushed
    // page ends the stream instead). A server that closed while bytes were still coming (after a 400, say)
    // resets the connection, which may cut the last answer short: only its start is checked then.
    if (reset && !QByteArrayView("HTTP/1.1 ").startsWith(QByteArrayView(answer).first(std::min<qsizetype>(9, answer.size()))))
        __builtin_trap();
    while (!reset && !answer.isEmpty()) {
        if (!answer.startsWith("HTTP/1.1 "))
            __builtin_trap();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0)
            __builtin_trap();
        const QByteArray head = answer.first(end + 2);
        const qsizetype at = head.toLower().indexOf("\r\ncontent-length: ");
        if (at < 0)
            break; // a flushed page: the rest of the stream is its own
        const qint64 length = head.mid(at + 18, head.indexOf("\r\n", at + 2) - at - 18).toLongLong();
        // A HEAD answer has no body; the next answer then starts right after the head.
        const qsizetype next = end + 4;
        if (answer.size() >= next + length &&
            (answer.size() == next + length || answer.mid(next + length).startsWith("HTTP/1.1 ")))
            answer.remove(0, next + length);
        else if (answer.size() == next || answer.mid(next).startsWith("HTTP/1.1 "))
            answer.remove(0, next);
        else
            __builtin_trap();
    }
    // And the server still serves.
    QByteArray probe;
    if (!fuzz::exchange(server().port(), "GET /a.txt HTTP/1.1\r\n\r\n", &probe) ||
        !probe.startsWith("HTTP/1.1 200 OK\r\n"))
        __builtin_trap();
    return 0;
}
