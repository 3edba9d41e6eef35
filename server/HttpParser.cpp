/*
 * Parses a raw HTTP request held in one buffer. The request line gives the path, the title and the
 * query variables; the head alone gives the Host, Connection, Cookie, Accept-Encoding and Range
 * headers. Each header lookup matches CR LF plus the lower-case name against a lower-cased copy of
 * the head, so names match in any case while values are sliced from the original bytes. A POST
 * body is not decoded during `parse`: its offset is stored, and `formVars` decodes it on first use
 * and bumps a process-wide counter. `sessionTokenOf` reads the session cookie without a full
 * parse.
 */
#include "server/HttpParser.h"

#include <algorithm>

#include "server/Pieces.h"
#include "shared/wencode/WEncode.h"

#include <atomic>
#include <cmath>

namespace tn::server {

namespace {

const tn::wencode::clsWEncode& coder() {
    static const tn::wencode::clsWEncode c;
    return c;
}

QByteArrayView trimmed(QByteArrayView v) {
    return v.trimmed();
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() &&
           text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// The value of a header: found as CR LF and the lower-case name in the lower-case head; runs to the next
// CR LF. nullopt-like: `found` false when there is no such header or no line end after it.
QByteArrayView headerValue(QByteArrayView head, QByteArrayView lowerHead, QByteArrayView name, bool* found) {
    *found = false;
    // The leading CR LF matches a name only at a line start, so "x-host:" is not taken for
    // "host:"; only the first such line is used.
    QByteArray needle = "\r\n";
    needle += name;
    const qsizetype at = lowerHead.indexOf(needle);
    if (at < 0)
        return {};
    const qsizetype from = at + needle.size();
    // Offsets found in `lowerHead` hold in `head`, because lower-casing keeps the length.
    const qsizetype end = head.indexOf("\r\n", from);
    if (end < 0)
        return {};
    *found = true;
    return head.sliced(from, end - from);
}

// Atomic, because parsers on several threads may count form bodies at once.
std::atomic<quint64> bodiesRead{0};

const QString kSessionCookie = QStringLiteral("TNS_SESSIONID");

// Calls `take` with the upper-case name and the raw value of each cookie of the request's Cookie header, in
// one pass over at most kMaxCookies pieces.
template <typename Take> void forEachCookie(QByteArrayView head, QByteArrayView lowerHead, Take&& take) {
    bool found = false;
    const QByteArrayView cookie = headerValue(head, lowerHead, "cookie: ", &found);
    if (!found)
        return;
    int pieces = 0;
    qsizetype start = 0;
    // `<=` lets an empty piece after a trailing ';' be visited. "a=1; b=2" gives pieces "a=1" and
    // " b=2"; the name comes out as "B", and the value "2" is passed raw.
    while (start <= cookie.size() && pieces++ < clsHTTPParser::kMaxCookies) {
        qsizetype end = cookie.indexOf(';', start);
        if (end < 0)
            end = cookie.size();
        const QByteArrayView piece = cookie.sliced(start, end - start);
        start = end + 1;
        const qsizetype eq = piece.indexOf('=');
        // Pieces with no '=' or with an empty name are skipped, but they still count towards the
        // cap.
        if (eq > 0)
            take(QString::fromLatin1(piece.first(eq).trimmed()).toUpper(), piece.sliced(eq + 1));
    }
}

// Session tokens are letters and digits; any other value names no session and is not carried further.
QString sessionTokenValue(QByteArrayView value) {
    value = value.trimmed();
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return {};
    return QString::fromLatin1(value);
}

QByteArrayView headOf(QByteArrayView request, qsizetype* headEnd) {
    *headEnd = request.indexOf("\r\n\r\n");
    // The head keeps the last header's CR LF, so `headerValue` finds that line's end. With no
    // blank line, the whole request counts as head.
    return *headEnd < 0 ? request : request.first(*headEnd + 2);
}

} // namespace

QString sessionTokenOf(QByteArrayView request) {
    qsizetype headEnd = 0;
    const QByteArrayView head = headOf(request, &headEnd);
    const QByteArray lowerHead = head.toByteArray().toLower();
    QString token;
    bool seen = false;
    forEachCookie(head, lowerHead, [&](const QString& name, QByteArrayView value) {
        // Only the first session cookie counts, as in `parse`. Names were upper-cased, so the
        // cookie name matches in any case.
        if (!seen && name == kSessionCookie) {
            seen = true;
            token = sessionTokenValue(value);
        }
    });
    return token;
}

void parseFormText(QByteArrayView text, QHash<QString, QString>& vars, int maxPieces) {
    int pieces = 0;
    forEachPiece(text, '&', [&](QByteArrayView piece) {
        // Pieces past `maxPieces` are ignored. Names are lower-cased, and a repeated name keeps
        // its last value.
        if (++pieces > maxPieces)
            return;
        const qsizetype eq = piece.indexOf('=');
        if (eq > 0) {
            const QString name = QString::fromLatin1(piece.first(eq)).toLower();
            vars.insert(name, coder().ovDecodeURL(QString::fromLatin1(piece.sliced(eq + 1))));
        }
    });
}

quint64 clsHTTPParser::formBodiesRead() {
    return bodiesRead.load();
}

void clsHTTPParser::Reset() {
    valid_ = false;
    url_.clear();
    query_.clear();
    title_.clear();
    path_.clear();
    host_.clear();
    keepAlive_ = true;
    range_.clear();
    acceptGzip_ = false;
    sessionId_ = 0;
    sessionToken_.clear();
    cookies_.clear();
    ClearVars();
}

void clsHTTPParser::ClearVars() {
    queryVars_.clear();
    formVars_.clear();
    // Marked parsed with no body, so `formVars` gives an empty table until `parse` finds a POST
    // body.
    formParsed_ = true;
    bodyAt_ = -1;
}

// "?b=Hello&a=42" gives "a&b=hello" with words on, and "a&b" without; only values of 1 to 24 ASCII
// letters are shown.
QString clsHTTPParser::queryShape(bool words) const {
    QStringList names = queryVars_.keys();
    names.sort();
    if (words) {
        constexpr qsizetype kMaxWord = 24;
        for (QString& name : names) {
            const QString& value = queryVars_.value(name);
            if (value.isEmpty() || value.size() > kMaxWord ||
                !std::all_of(value.begin(), value.end(), [](QChar c) { return c.isLetter() && c.unicode() < 128; }))
                continue;
            name += u'=' + value.toLower();
        }
    }
    return names.join(u'&');
}

const QHash<QString, QString>& clsHTTPParser::formVars() const {
    // The flag is set before parsing, so the body is decoded and counted at most once per `parse`.
    if (!formParsed_) {
        formParsed_ = true;
        if (bodyAt_ >= 0) {
            parseFormText(QByteArrayView(data_).sliced(bodyAt_), formVars_);
            ++bodiesRead;
        }
    }
    return formVars_;
}

void clsHTTPParser::setHTTPData(const QByteArray& request) {
    data_ = request;
    // `parse` resets everything first, so a reused parser carries nothing over from the last
    // request.
    parse();
}

void clsHTTPParser::parse() {
    Reset();
    // Headers are looked for in the head only: a body's text never sets one.
    qsizetype headEnd = 0;
    const QByteArrayView head = headOf(data_, &headEnd);
    const QByteArray lowerHead = head.toByteArray().toLower();
    bool found = false;

    QByteArrayView host = trimmed(headerValue(head, lowerHead, "host:", &found));
    if (found) {
        if (startsWithNoCase(host, "http://"))
            host = trimmed(host.sliced(7));
        if (host.isEmpty() || host.contains('/'))
            return;
        host_ = host.toByteArray().toLower();
    }

    // The request line must hold exactly two spaces; a third makes the request invalid.
    const qsizetype lineEnd = data_.indexOf("\r\n");
    if (lineEnd < 0)
        return;
    const QByteArrayView line = QByteArrayView(data_).first(lineEnd);
    const qsizetype sp1 = line.indexOf(' ');
    if (sp1 < 0)
        return;
    const qsizetype sp2 = line.indexOf(' ', sp1 + 1);
    if (sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0)
        return;
    const QByteArrayView method = line.first(sp1);
    formMethod_ = method.compare("POST", Qt::CaseInsensitive) == 0 ? 1 : 0;

    QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    // An absolute-form target counts by its path.
    for (QByteArrayView scheme : {QByteArrayView("http://"), QByteArrayView("https://")}) {
        if (startsWithNoCase(target, scheme)) {
            const QByteArrayView rest = target.sliced(scheme.size());
            const qsizetype slash = rest.indexOf('/');
            target = slash < 0 ? QByteArrayView("/") : rest.sliced(slash);
            break;
        }
    }
    const qsizetype q = target.indexOf('?');
    if (q >= 0) {
        url_ = target.first(q).toByteArray();
        query_ = target.sliced(q + 1).toByteArray();
        parseFormText(query_, queryVars_);
    } else {
        url_ = target.toByteArray();
    }
    // Backslashes count as separators only for this split; `url_` keeps them. "/a\b/c.txt" gives
    // path "/a/b/" and title "c.txt"; with no slash the path is empty.
    QByteArray names = url_;
    names.replace('\\', '/');
    const qsizetype lastSlash = names.lastIndexOf('/');
    title_ = names.sliced(lastSlash + 1);
    path_ = names.first(lastSlash + 1);
    valid_ = true;

    // The body starts after the blank line; a POST without one has no form body.
    if (formMethod_ == 1 && headEnd >= 0) {
        bodyAt_ = headEnd + 4;
        formParsed_ = false;
    }

    bool sessionSeen = false;
    const QByteArrayView connection = trimmed(headerValue(head, lowerHead, "connection:", &found));
    // Only a value of exactly "close" turns keep-alive off.
    if (found && connection.compare("close", Qt::CaseInsensitive) == 0)
        keepAlive_ = false;

    QHash<QString, qsizetype> seen; // name to its place in cookies_: a repeated name costs no scan
    forEachCookie(head, lowerHead, [&](const QString& name, QByteArrayView value) {
        if (name == kSessionCookie) {
            if (sessionSeen)
                return;
            sessionSeen = true;
            sessionToken_ = sessionTokenValue(value);
            bool ok = false;
            const double v = QString::fromLatin1(value.trimmed()).toDouble(&ok);
            // A numeric value in 0 to 2147483647 sets the id, rounded by `nearbyint` (with the
            // default mode "12.5" gives 12). A non-numeric value leaves it 0.
            if (ok && v >= 0 && v <= 2147483647.0)
                sessionId_ = qint32(std::nearbyint(v));
            return;
        }
        // A repeated cookie name keeps its first place in `cookies_` and takes the last value.
        const QString decoded = coder().ovDecodeURL(QString::fromLatin1(value));
        const auto at = seen.constFind(name);
        if (at != seen.constEnd()) {
            cookies_[*at].value = decoded;
        } else {
            seen.insert(name, cookies_.size());
            cookies_.append({name, decoded});
        }
    });

    const QByteArrayView enc = headerValue(head, lowerHead, "accept-encoding: ", &found);
    // A plain substring test on the header value.
    acceptGzip_ = found && enc.contains("gzip");

    QByteArray range = trimmed(headerValue(head, lowerHead, "range: ", &found)).toByteArray();
    if (found) {
        // "bytes = 0-99" becomes "0-99"; any other unit leaves `range_` empty.
        range.replace(" ", "");
        if (range.startsWith("bytes="))
            range_ = range.sliced(6);
    }
}

QString clsHTTPParser::RequestVar(const QString& name, int method) const {
    if (name.isEmpty())
        return QString();
    const QString key = name.toLower();
    // 3 means the request's own method; 4 tries the query first and the form body when the value
    // there is empty. Names are lower-cased to match the stored keys.
    if (method == 3)
        method = formMethod_;
    switch (method) {
    case 0:
        return queryVars_.value(key);
    case 1:
        return formVars().value(key);
    case 4: {
        const QString v = queryVars_.value(key);
        return v.isEmpty() ? formVars().value(key) : v;
    }
    default:
        return QString();
    }
}

} // namespace tn::server
