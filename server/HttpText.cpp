/*
 * Builds the fixed pieces of the server's HTTP answers: version strings and a banner, request
 * method codes read from a request's first bytes, HTTP dates, and complete error answers whose
 * header block comes from errorHead and whose body is fixed HTML. The 503 answers pick one of
 * three cached BusyParts and insert a Retry-After line into the head before its closing empty
 * line. sayShortOfMemory writes a note to standard error at most once a minute.
 * contentDispositionValue adds a percent-encoded filename* beside an ASCII filename, and
 * FileNameOf cuts a path down to its last component.
 */
#include "server/HttpText.h"

#include "server/AnswerHead.h"

#include "shared/wencode/WEncode.h"

#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tn::server {

QString versionNumber() {
    // The three constants are joined with dots, so 0, 1 and 70 give "0.1.70".
    return QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

QString VersionText() {
    return versionNumber() + QStringLiteral(" (Beta)");
}

const QByteArray& ServerBanner() {
    // Built once, on first use, and kept for the life of the process; the version text is only
    // digits and dots, so toLatin1 loses nothing.
    static const QByteArray banner = "Tunaro-Server/" + versionNumber().toLatin1();
    return banner;
}

// Matching is by prefix and includes the trailing space, so "get /" (lower case) or "GETX /" both
// give kOtherMethod.
int RequestMethodOf(QByteArrayView request) {
    if (request.startsWith("GET "))
        return kGet;
    if (request.startsWith("POST "))
        return kPost;
    if (request.startsWith("HEAD "))
        return kHead;
    return kOtherMethod;
}

// Day and month names come from the two tables, not from the C library's locale, so the text is
// the same under any locale.
QByteArray httpDateOfEpoch(qint64 secondsSinceEpoch) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = time_t(secondsSinceEpoch);
    struct tm u {};
    // gmtime_r fails for a time it cannot convert, and the result is then an empty array.
    if (!gmtime_r(&t, &u))
        return QByteArray();
    char buf[40];
    // The modulo keeps both table indexes in range. For example, 784111777 seconds gives "Sun, 06
    // Nov 1994 08:49:37 GMT", which is 29 characters in the 40-byte buffer.
    const int n = snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[u.tm_wday % 7],
                           u.tm_mday, months[u.tm_mon % 12], u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
    return QByteArray(buf, n);
}

QByteArray HttpDate(const QDateTime& d) {
    // An invalid QDateTime, which is the default argument, stands for the current time.
    if (!d.isValid())
        return httpDateOfEpoch(qint64(time(nullptr)));
    // toSecsSinceEpoch counts from UTC whatever the time spec, so a local time comes out as the
    // right GMT moment.
    return httpDateOfEpoch(d.toSecsSinceEpoch());
}

QString ScriptErrorNotice() {
    return QStringLiteral("<html><head><title>TNServer Script Error</title></head><body>"
                          "<font face='Arial' size='4' color='#990000'><b>TNScript Error</b></font><hr>"
                          "<p><font face='Verdana' size='2'>The page could not be shown. The server's log has the "
                          "details.</font></p></body></html>");
}

namespace {

// errorHead builds the header block from the status line and the body's length; the body follows
// it directly.
QByteArray errorAnswer(const char* statusLine, const QByteArray& body) {
    return errorHead(statusLine, body.size()) + body;
}

} // namespace

QByteArray NotFoundResponse(const QString& name) {
    // One encoder is shared by every call. Escaping the requested name makes it show as text
    // inside the page rather than as markup.
    static const tn::wencode::clsWEncode coder;
    const QByteArray body =
        "<html><head><meta name='viewport' content='width=device-width, initial-scale=1'>"
        "<title>The page cannot be found</title></head><body>"
        "<font face='Arial' size='4' color='#990000'><b>HTTP/1.1 404 Not found</b></font><hr>"
        "<p><font face='Verdana' size='2'><b>Error 404</b><br>"
        "<font color='#990000'>The page cannot be found</font><br><br><i>" +
        coder.ovText2HTML(name).toUtf8() + "</i></font></p></body></html>";
    return errorAnswer("HTTP/1.1 404 Not Found", body);
}

QByteArray BadRequestResponse() {
    // The body is built once; each call builds a new head around it.
    static const QByteArray body =
        "<html><head><title>400 Bad Request</title></head><body>"
        "<font face='Arial' size='4' color='#990000'><b>Bad Request</b></font><hr>"
        "<p><font face='Verdana' size='2' color='#990000'>Your browser sent a request that "
        "this server could not understand.</font></p></body></html>";
    return errorAnswer("HTTP/1.1 400 Bad Request", body);
}

// The three answers differ in their text and their Retry-After: 1 second for Busy, 5 for
// LibraryBusy and 60 for ShortOfMemory.
const BusyParts& busyParts(Unavailable why) {
    static const BusyParts busy{
        "503 Service Unavailable", 1,
        "<html><head><title>503 Service Unavailable</title></head><body>"
        "<font face='Arial' size='4' color='#990000'><b>Service Unavailable</b></font><hr>"
        "<p><font face='Verdana' size='2' color='#990000'>The server is too busy to answer now. "
        "Please try again in a moment.</font></p></body></html>"};
    static const BusyParts shortOfMemory{
        "503 Service Unavailable", 60,
        "<html><head><title>503 Service Unavailable</title></head><body>"
        "<font face='Arial' size='4' color='#990000'><b>Service Unavailable</b></font><hr>"
        "<p><font face='Verdana' size='2' color='#990000'>The server is short of memory and cannot answer "
        "this page. Whoever runs it can give it more (its limit of address space) or a smaller library."
        "</font></p></body></html>"};
    static const BusyParts libraryBusy{
        "503 Service Unavailable", 5,
        "<html><head><title>503 Service Unavailable</title></head><body>"
        "<font face='Arial' size='4' color='#990000'><b>Service Unavailable</b></font><hr>"
        "<p><font face='Verdana' size='2' color='#990000'>The library is busy: another program is using it. "
        "Please try again in a moment.</font></p></body></html>"};
    // Any value that is neither Busy nor LibraryBusy gets the short-of-memory answer.
    return why == Unavailable::Busy ? busy : why == Unavailable::LibraryBusy ? libraryBusy : shortOfMemory;
}

QByteArray ServiceUnavailableResponse(Unavailable why) {
    const BusyParts& busy = busyParts(why);
    // BusyParts holds the status without the protocol, so the protocol is added here.
    const QByteArray head = errorHead(QByteArray("HTTP/1.1 " + busy.status), busy.body.size());
    // The head ends with its empty line: the Retry-After line goes before it.
    return head.first(head.size() - 2) + retryAfterLine(busy.retryAfterS) + "\r\n\r\n" + busy.body;
}

// The line has no CRLF, so the caller ends it. For example, 60 gives "Retry-After: 60".
QByteArray retryAfterLine(qint64 seconds) {
    return "Retry-After: " + QByteArray::number(seconds);
}

void sayShortOfMemory(const char* what) {
    // Holds the monotonic second of the last report, or -1 before the first one. It is shared by
    // every thread that calls this.
    static std::atomic<qint64> said{-1};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    qint64 last = said.load();
    // When several threads find that the minute has passed, the compare-exchange lets only one of
    // them report; the others return without writing.
    if ((last >= 0 && now.tv_sec - last < 60) || !said.compare_exchange_strong(last, now.tv_sec))
        return;
    // The first field of /proc/self/statm is the process's total size in pages. It stays -1 when
    // the file cannot be read.
    long pages = -1;
    if (const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); fd >= 0) {
        // The last byte is never filled, so strtol always stops inside the buffer.
        char text[64] = {};
        if (::read(fd, text, sizeof text - 1) > 0)
            pages = std::strtol(text, nullptr, 10);
        ::close(fd);
    }
    rlimit space{};
    // A limit is reported only when RLIMIT_AS can be read and is finite; otherwise the line says
    // "no limit".
    const bool limited = getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
    // Pages are turned into KB by the page size over 1024. For example, 25000 pages of 4096 bytes
    // give 100000 KB.
    const long inUse = pages < 0 ? -1L : pages * (::sysconf(_SC_PAGESIZE) / 1024);
    char line[320];
    const int n =
        limited ? std::snprintf(
                      line, sizeof line,
                      "tnserver: short of memory: %s; address space in use %ld KB of its limit %llu KB\n",
                      what, inUse, static_cast<unsigned long long>(space.rlim_cur / 1024))
                : std::snprintf(line, sizeof line,
                                "tnserver: short of memory: %s; address space in use %ld KB, no limit\n",
                                what, inUse);
    // snprintf returns the length it wanted to write, so capping it at the buffer less one writes
    // only what fit. The result of write is ignored.
    if (n > 0) [[maybe_unused]]
        auto written = ::write(2, line, size_t(std::min<int>(n, int(sizeof line) - 1)));
}

QString contentDispositionValue(const QString& value) {
    static const QRegularExpression quoted(QStringLiteral("(?:^|;)\\s*(filename\\s*=\\s*\"([^\"]*)\")"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A value that already has filename* is returned unchanged.
    if (value.contains(QStringLiteral("filename*"), Qt::CaseInsensitive))
        return value;
    // A byte of a file name that is not valid UTF-8 (see platform/filenames) is most likely Latin-1: shown as
    // that character. (The pattern also needs whole UTF-16 to match at all.)
    QString text = value;
    // The code units U+DC80 to U+DCFF stand for bytes 0x80 to 0xFF; subtracting 0xDC00 turns, for
    // example, U+DCE9 into U+00E9. A valid surrogate pair is stepped over whole.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c >= 0xDC80 && c <= 0xDCFF)
            text[i] = QChar(char16_t(c - 0xDC00));
    }
    const QRegularExpressionMatch m = quoted.match(text);
    // When there is no quoted filename parameter, the original value is returned.
    if (!m.hasMatch())
        return value;
    const QString name = m.captured(2);
    QString fallback; // plain ASCII
    bool plain = true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar ch = name[i];
        // Only printable ASCII from space to tilde, less the backslash, is kept in the fallback;
        // every other character becomes "_".
        const bool ascii = ch.unicode() >= 0x20 && ch.unicode() < 0x7F && ch != u'\\';
        if (ch.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i; // one character, one stand-in
        fallback += ascii ? ch : QChar(u'_');
        plain = plain && ascii;
    }
    // A name that is all plain ASCII needs no filename*, so the original value is returned.
    if (plain)
        return value;
    // The name's UTF-8 bytes are percent-encoded, and the listed marks stay literal. For example,
    // "é.txt" becomes "%C3%A9.txt", and its fallback is "_.txt".
    const QString encoded = QString::fromLatin1(name.toUtf8().toPercentEncoding("!#$&+^`|"));
    // Only group 1, the filename="..." part, is replaced, so any leading ";" and the other
    // parameters stay as they were in the converted text.
    text.replace(m.capturedStart(1), m.capturedLength(1),
                 QStringLiteral("filename=\"") + fallback + QStringLiteral("\"; filename*=UTF-8''") + encoded);
    return text;
}

QString FileNameOf(const QString& path) {
    // lastIndexOf gives -1 when there is no separator, so cut+1 is 0 and the whole path is
    // returned. For example, "a/b\c.txt" gives "c.txt".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

} // namespace tn::server
