#include "server/HttpParser.h"

#include "server/Pieces.h"
#include "shared/wencode/WEncode.h"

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
    QByteArray needle = "\r\n";
    needle += name;
    const qsizetype at = lowerHead.indexOf(needle);
    if (at < 0)
        return {};
    const qsizetype from = at + needle.size();
    const qsizetype end = head.indexOf("\r\n", from);
    if (end < 0)
        return {};
    *found = true;
    return head.sliced(from, end - from);
}

} // namespace

void parseFormText(QByteArrayView text, QHash<QString, QString>& vars, int maxPieces) {
    int pieces = 0;
    forEachPiece(text, '&', [&](QByteArrayView piece) {
        if (++pieces > maxPieces)
            return;
        const qsizetype eq = piece.indexOf('=');
        if (eq > 0) {
            const QString name = QString::fromLatin1(piece.first(eq)).toLower();
            vars.insert(name, coder().ovDecodeURL(QString::fromLatin1(piece.sliced(eq + 1))));
        }
    });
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
    cookies_.clear();
    ClearVars();
}

void clsHTTPParser::ClearVars() {
    queryVars_.clear();
    formVars_.clear();
    formParsed_ = true;
    bodyAt_ = -1;
}

const QHash<QString, QString>& clsHTTPParser::formVars() const {
    if (!formParsed_) {
        formParsed_ = true;
        if (bodyAt_ >= 0)
            parseFormText(QByteArrayView(data_).sliced(bodyAt_), formVars_);
    }
    return formVars_;
}

void clsHTTPParser::setHTTPData(const QByteArray& request) {
    data_ = request;
    parse();
}

void clsHTTPParser::parse() {
    Reset();
    // Headers are looked for in the head only: a body's text never sets one.
    const qsizetype headEnd = data_.indexOf("\r\n\r\n");
    const QByteArrayView head =
        headEnd < 0 ? QByteArrayView(data_) : QByteArrayView(data_).first(headEnd + 2);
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
    QByteArray names = url_;
    names.replace('\\', '/');
    const qsizetype lastSlash = names.lastIndexOf('/');
    title_ = names.sliced(lastSlash + 1);
    path_ = names.first(lastSlash + 1);
    valid_ = true;

    if (formMethod_ == 1 && headEnd >= 0) {
        bodyAt_ = headEnd + 4;
        formParsed_ = false;
    }

    const QByteArrayView connection = trimmed(headerValue(head, lowerHead, "connection:", &found));
    if (found && connection.compare("close", Qt::CaseInsensitive) == 0)
        keepAlive_ = false;

    const QByteArrayView cookie = headerValue(head, lowerHead, "cookie: ", &found);
    if (found) {
        QHash<QString, qsizetype> seen; // name to its place in cookies_: a repeated name costs no scan
        int pieces = 0;
        forEachPiece(cookie, ';', [&](QByteArrayView piece) {
            if (++pieces > kMaxCookies)
                return;
            const qsizetype eq = piece.indexOf('=');
            if (eq <= 0)
                return;
            const QString name = QString::fromLatin1(piece.first(eq).trimmed()).toUpper();
            const QByteArrayView value = piece.sliced(eq + 1);
            if (name == u"TNS_SESSIONID") {
                bool ok = false;
                const double v = QString::fromLatin1(value.trimmed()).toDouble(&ok);
                if (ok && v >= 0 && v <= 2147483647.0)
                    sessionId_ = qint32(std::nearbyint(v));
                return;
            }
            const QString decoded = coder().ovDecodeURL(QString::fromLatin1(value));
            const auto at = seen.constFind(name);
            if (at != seen.constEnd()) {
                cookies_[*at].value = decoded;
            } else {
                seen.insert(name, cookies_.size());
                cookies_.append({name, decoded});
            }
        });
    }

    const QByteArrayView enc = headerValue(head, lowerHead, "accept-encoding: ", &found);
    acceptGzip_ = found && enc.contains("gzip");

    QByteArray range = trimmed(headerValue(head, lowerHead, "range: ", &found)).toByteArray();
    if (found) {
        range.replace(" ", "");
        if (range.startsWith("bytes="))
            range_ = range.sliced(6);
    }
}

QString clsHTTPParser::RequestVar(const QString& name, int method) const {
    if (name.isEmpty())
        return QString();
    const QString key = name.toLower();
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
