/*
 * Builds HTTP/1.1 response headers as raw bytes. HeaderBlock collects a status line and
 * CRLF-terminated header lines, stripping control characters from every piece so no value can add
 * extra lines. finish() appends the blank line and moves the buffer out, so it can only be called
 * on an rvalue. answerHead, flushedHead and errorHead each build a fixed set of headers through
 * it, and dateNow supplies a Date value cached per second and shared across threads.
 */
#include "server/AnswerHead.h"

#include "server/HttpText.h"

#include <ctime>
#include <mutex>

namespace tn::server {

namespace {

// C0 controls and DEL count as control characters; CR and LF are among them, so removing these
// keeps each header on a single line.
bool isControl(char16_t u) {
    return u < 0x20 || u == 0x7f;
}

// Only the text is lowercased, so callers must pass the needle already in lowercase.
bool containsNoCase(QByteArrayView text, QByteArrayView lowerNeedle) {
    return text.toByteArray().toLower().contains(lowerNeedle);
}

} // namespace

QString headerSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar ch : text)
        if (!isControl(ch.unicode()))
            out += ch;
    return out;
}

QByteArray headerSafe(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (char ch : text)
        if (!isControl(char16_t(uchar(ch))))
            out += ch;
    return out;
}

// Splits on LF, strips control characters (including a trailing CR) from each line, drops lines
// left empty, and joins the rest with CRLF without a trailing one; for example "A: 1\r\n\r\nB: 2"
// becomes "A: 1\r\nB: 2".
QByteArray cleanHeaderBlock(QByteArrayView text) {
    QByteArray out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = headerSafe(text.sliced(start, end - start));
        start = end + 1;
        if (line.isEmpty())
            continue;
        if (!out.isEmpty())
            out += "\r\n";
        out += line;
    }
    return out;
}

QByteArray dateNow() {
    static std::mutex mutex;
    static time_t last = 0;
    static QByteArray text;
    const time_t now = time(nullptr);
    std::lock_guard lock(mutex);
    // The formatted string is rebuilt at most once per second of the clock; the mutex guards the
    // three statics against concurrent callers.
    if (now != last || text.isEmpty()) {
        text = httpDateOfEpoch(qint64(now));
        last = now;
    }
    return text;
}

HeaderBlock::HeaderBlock(QByteArrayView statusLine) {
    text_.reserve(512);
    text_ += headerSafe(statusLine);
    text_ += "\r\n";
}

HeaderBlock& HeaderBlock::line(QByteArrayView name, QByteArrayView value) {
    text_ += headerSafe(name);
    text_ += ": ";
    text_ += headerSafe(value);
    text_ += "\r\n";
    return *this;
}

HeaderBlock& HeaderBlock::lines(QByteArrayView block) {
    const QByteArray clean = cleanHeaderBlock(block);
    if (!clean.isEmpty()) {
        text_ += clean;
        text_ += "\r\n";
    }
    return *this;
}

QByteArray HeaderBlock::finish() && {
    text_ += "\r\n";
    return std::move(text_);
}

QByteArray answerHead(const AnswerFacts& f) {
    // A non-empty status supplies the code and reason after "HTTP/1.1 "; otherwise the partial
    // flag picks 206 or 200.
    HeaderBlock h(!f.status.isEmpty() ? "HTTP/1.1 " + f.status
                  : f.partial     ? QByteArray("HTTP/1.1 206 Partial Content")
                                  : QByteArray("HTTP/1.1 200 OK"));
    h.line("Content-Length", QByteArray::number(f.contentLength));
    h.line("Server", ServerBanner());
    h.line("Accept-Ranges", "bytes");
    h.lines(f.extra);
    // The search is case-insensitive and needs the colon and a space, so a caller-supplied
    // Content-Type or Last-Modified in extra takes the place of the default.
    if (!f.type.isEmpty() && !containsNoCase(f.extra, "content-type: "))
        h.line("Content-Type", f.type);
    if (f.lastModified >= 0 && !containsNoCase(f.extra, "last-modified: "))
        h.line("Last-Modified", httpDateOfEpoch(f.lastModified));
    h.line("Connection", f.keepAlive ? "Keep-Alive" : "Close");
    if (!f.cacheControl.isEmpty())
        h.line("Cache-Control", f.cacheControl);
    h.line("Date", dateNow());
    return std::move(h).finish();
}

QByteArray flushedHead(QByteArrayView pageHeader, QByteArrayView sessionCookieLine) {
    HeaderBlock h("HTTP/1.1 200 OK");
    h.line("Server", ServerBanner());
    h.line("Date", dateNow());
    h.line("Cache-Control", "no-store");
    h.line("Connection", "Close");
    // The cookie line and page header both pass through cleanHeaderBlock, so multi-line input is
    // normalised to CRLF and blank lines are dropped.
    h.lines(sessionCookieLine);
    if (!containsNoCase(pageHeader, "content-type: "))
        h.line("Content-Type", "text/html; charset=utf-8");
    h.lines(pageHeader);
    return std::move(h).finish();
}

QByteArray errorHead(QByteArrayView statusLine, qint64 contentLength) {
    HeaderBlock h(statusLine);
    h.line("Date", dateNow());
    h.line("Server", ServerBanner());
    h.line("Connection", "Close");
    h.line("Content-Type", "text/html");
    h.line("Content-Length", QByteArray::number(contentLength));
    return std::move(h).finish();
}

} // namespace tn::server
