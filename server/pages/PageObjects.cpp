/*
 * Carries a page's request and answer between the script and the server: shared cookie lists, the
 * Response buffer, Request and Server lookups, sessions and authorization keys. A CookieJar is
 * shared by pointer between the Request and Response objects. Request hands the script copies of
 * incoming cookies, while Response.Cookies writes into the jar and marks records changed, and
 * changedLines() turns those into Set-Cookie lines. Response keeps written text as pieces charged
 * to a PageBudget, and a redirect replaces the pieces with a single marker. SessionList and
 * AuthKeyList are stores shared across threads under their own mutexes; checkOut()/checkIn()
 * bracket a page's use of a session so that eviction and purging pass it over.
 */
#include "server/pages/PageObjects.h"

#include "platform/datetime/DateTime.h"
#include "platform/filenames/FileNames.h"
#include "platform/random/Random.h"
#include "server/HttpText.h"
#include "vbscript/Engine.h"

#include <QDir>
#include <QFileInfo>
#include <QStringConverter>

#include <chrono>
#include <optional>

#include <utility>

namespace tn::server::pages {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

namespace {

// The clock used when a list or session is given no clock of its own.
QDateTime systemNow() { return QDateTime::currentDateTime(); }

// A missing argument reads as "", so callers treat an absent name and an empty one alike.
QString optionalText(const Args& a, int i) { return a.has(i) ? a.text(i) : QString(); }

// Script dates arrive as OLE date numbers: the value is read as a double and then converted.
QDateTime dateOf(const Value& v) { return tn::datetime::fromOleDate(vbs::toDouble(v)); }

} // namespace

// Matches the folder itself or anything under it; the added slash keeps folder "/srv/web" from
// matching "/srv/web2/x". An empty path or folder never matches.
bool isInsideFolder(const QString& path, const QString& folder) {
    if (folder.isEmpty() || path.isEmpty())
        return false;
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// The result holds only printable ASCII other than '%', so decodeTransferPath() can split it
// unambiguously, and a NUL byte can never appear in it.
QString encodeTransferPath(const QString& path) {
    // By the name's own bytes, so a file name that is not valid UTF-8 comes through whole.
    const QByteArray bytes = tn::filenames::encodeName(path);
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        // Two upper-case hex digits per byte: a space gives "%20", byte 0xC3 gives "%C3", and '%'
        // itself gives "%25".
        if (b <= 0x20 || b == 0x7F || b == '%' || b >= 0x80)
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QLatin1Char(c);
    }
    return out;
}

// Works on the UTF-8 bytes of the text and turns "%" plus two hex digits of either case back into
// one byte; every other byte is copied unchanged.
QString decodeTransferPath(const QString& text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off "%4" at the end, or a "%" followed by
        // non-hex characters, stays literal.
        const int high = in[i] == '%' && i + 2 < in.size() ? hex(in[i + 1]) : -1;
        const int low = high >= 0 ? hex(in[i + 2]) : -1;
        if (low >= 0) {
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += in[i];
        }
    }
    // The rebuilt bytes go back through the file-name decoding that encodeName() reversed.
    return tn::filenames::decodeName(out);
}

// ---- cookies

QByteArray CookieRecord::setCookieLine() const {
    // The path is always "/", and an expires attribute is added only when the stored text parses
    // as a date; otherwise the cookie is sent without one.
    QByteArray line = "Set-Cookie: " + name.toUtf8() + '=' + value.toUtf8() + "; path=/";
    const QDateTime when = tn::datetime::parseDateTimeText(expires);
    if (when.isValid())
        line += "; expires=" + HttpDate(when);
    return line;
}

// Replaces everything in the jar with the request's cookies. No record is flagged as changed here,
// so changedLines() repeats none of them unless a page sets them.
void CookieJar::load(const QList<RequestCookie>& incoming) {
    items_.clear();
    for (const RequestCookie& c : incoming) {
        CookieRecord r;
        r.name = c.name;
        r.value = c.value;
        items_.append(r);
    }
}

// Case-insensitive, and the first match wins. The pointer points into the list, so a later add()
// may move the record it points to.
CookieRecord* CookieJar::find(const QString& name) {
    for (CookieRecord& r : items_)
        if (r.name.compare(name, Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

// Appends without checking for an existing name; clsWCookie calls find() first and adds only when
// nothing is found.
CookieRecord& CookieJar::add(const QString& name) {
    CookieRecord r;
    r.name = name;
    items_.append(r);
    return items_.last();
}

// Lines are joined by CRLF with none after the last; the result is empty when no record changed.
QByteArray CookieJar::changedLines() const {
    QByteArray out;
    for (const CookieRecord& r : items_) {
        if (!r.changed)
            continue;
        if (!out.isEmpty())
            out += "\r\n";
        out += r.setCookieLine();
    }
    return out;
}

const ClassDesc& clsCookieObj::describe() {
    static const ClassDesc d =
        ClassBuilder<clsCookieObj>("clsCookieObj")
            .get("Name", [](clsCookieObj& c) { return c.rec_.name; })
            .get("Value", [](clsCookieObj& c) { return c.rec_.value; })
            .let("Value",
                 [](clsCookieObj& c, const Value& v) {
                     c.rec_.value = vbs::toText(v);
                     c.rec_.changed = true;
                 })
            .get("Expires",
                 [](clsCookieObj& c) {
                     const QDateTime when = tn::datetime::parseDateTimeText(c.rec_.expires);
                     // A cookie with no expiry text, or with text that does not parse, reads as
                     // the zero date rather than failing.
                     return Value::date(tn::datetime::toOleDate(when.isValid() ? when : tn::datetime::zeroDate()));
                 })
            .let("Expires",
                 [](clsCookieObj& c, const Value& v) {
                     c.rec_.expires = tn::datetime::dateTimeText(dateOf(v));
                     c.rec_.changed = true;
                 })
            .defaultMember("Value")
            .build();
    return d;
}

// An empty name after cleaning makes both setters silent no-ops.
clsWCookie::clsWCookie(std::shared_ptr<CookieJar> jar, const QString& name)
    : HostObject(describe()), jar_(std::move(jar)), name_(headerSafe(name).trimmed()) {}

namespace {

// A cookie name is a token: visible ASCII without separators, so no name can add attributes ("a=b; Domain=x")
// or a second cookie to the Set-Cookie line.
bool isCookieName(const QString& name) {
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={}");
    for (QChar c : name)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || separators.contains(c))
            return false;
    // The loop accepts an empty string, so emptiness is rejected here.
    return !name.isEmpty();
}

} // namespace

// Writes into the shared jar. An empty name does nothing, an invalid name raises a script error,
// and the value is URL-encoded, so a ';' or ',' in it cannot end the cookie early in the header
// line.
void clsWCookie::setValue(const QString& value) {
    if (name_.isEmpty())
        return;
    if (!isCookieName(name_))
        vbs::raise(vbs::err::InvalidCall, QStringLiteral("The cookie name is not valid."));
    // Made on the first call and reused by every cookie after it.
    static const tn::wencode::clsWEncode coder;
    CookieRecord* r = jar_->find(name_);
    if (!r)
        r = &jar_->add(name_);
    r->value = coder.ovEncodeURL(value);
    r->changed = true;
}

// Stores the date as text; setCookieLine() parses it back, so a date that does not survive that
// round trip is sent without an expires attribute.
void clsWCookie::setExpires(const QDateTime& when) {
    if (name_.isEmpty())
        return;
    if (!isCookieName(name_))
        vbs::raise(vbs::err::InvalidCall, QStringLiteral("The cookie name is not valid."));
    CookieRecord* r = jar_->find(name_);
    if (!r)
        r = &jar_->add(name_);
    r->expires = tn::datetime::dateTimeText(when);
    r->changed = true;
}

// Only Value and Expires can be assigned; no readable member is declared on this writer.
const ClassDesc& clsWCookie::describe() {
    static const ClassDesc d =
        ClassBuilder<clsWCookie>("clsWCookie")
            .let("Value", [](clsWCookie& c, const Value& v) { c.setValue(vbs::toText(v)); })
            .let("Expires", [](clsWCookie& c, const Value& v) { c.setExpires(dateOf(v)); })
            .build();
    return d;
}

// ---- Response

aspResponseObj::aspResponseObj(std::shared_ptr<CookieJar> jar, std::shared_ptr<tn::scripting::PageBudget> budget)
    : HostObject(describe()), jar_(std::move(jar)), budget_(std::move(budget)) {}

// Gives back whatever the pieces still hold against the page budget.
aspResponseObj::~aspResponseObj() {
    dropPieces();
}

// Text written after a redirect is ignored, so the redirect marker stays the only piece. Each
// UTF-16 unit is charged 3 bytes: "hello" charges 15. charged_ keeps the running total so it can
// be released later.
void aspResponseObj::xwrite(const QString& text) {
    if (redirected_)
        return;
    if (budget_) {
        // A character takes two bytes in the buffer and at least one more in the answer made of it.
        const qint64 bytes = 3 * qint64(text.size());
        budget_->charge(bytes);
        charged_ += bytes;
    }
    pieces_.append(text);
}

// std::exchange zeroes charged_ as it is released, so calling this twice gives nothing back the
// second time.
void aspResponseObj::dropPieces() {
    pieces_.clear();
    if (budget_)
        budget_->release(std::exchange(charged_, 0));
}

QString aspResponseObj::buffer() const { return pieces_.join(QString()); }

// The reserve uses the UTF-16 length, which is exact for pure ASCII and a lower bound otherwise,
// because each unit becomes at least one byte.
QByteArray aspResponseObj::bufferUtf8() const {
    // Piece by piece: the joined text would be one more copy of the whole answer.
    qsizetype size = 0;
    for (const QString& piece : pieces_)
        size += piece.size();
    QByteArray bytes;
    bytes.reserve(size);
    for (const QString& piece : pieces_)
        bytes += piece.toUtf8();
    return bytes;
}

// Leaves flushed_ set, so after a flush, clearing does not reopen the headers.
void aspResponseObj::clear() {
    if (redirected_)
        return;
    dropPieces();
    headerLines_.clear();
    contentType_.clear();
}

// onFlush_ receives the text and headers so far, with first true only on the first flush. After
// that the header and content type are emptied, and flushed_ stops setContentType() and
// addHeader(), so headers go out once. clear() drops the flushed pieces and their budget charge.
void aspResponseObj::flush() {
    if (redirected_)
        return;
    const bool first = !flushed_;
    if (onFlush_)
        onFlush_(buffer(), header(), first);
    headerLines_.clear();
    contentType_.clear();
    flushed_ = true;
    clear();
}

// Once the answer has been flushed or redirected, the type can no longer change.
void aspResponseObj::setContentType(const QString& type) {
    if (!redirected_ && !flushed_)
        contentType_ = headerSafe(type).trimmed();
}

// Header text is made header-safe and every colon is removed from the name so it cannot carry a
// second field. Content-Type is routed to setContentType() so header() writes it once. A pair
// whose name or value ends up empty is dropped: ("X-A:", " 1 ") gives "X-A: 1".
void aspResponseObj::addHeader(const QString& rawName, const QString& rawValue) {
    if (redirected_ || flushed_)
        return;
    QString value = headerSafe(rawValue).trimmed();
    QString name = headerSafe(rawName);
    name.remove(u':');
    name = name.trimmed();
    if (name.toLower() == u"content-disposition")
        value = contentDispositionValue(value); // a file name the header can carry
    if (name.toLower() == u"content-type") {
        setContentType(value);
        return;
    }
    if (value.isEmpty() || name.isEmpty())
        return;
    if (!headerLines_.isEmpty())
        headerLines_ += QStringLiteral("\r\n");
    headerLines_ += name + QStringLiteral(": ") + value;
}

// The content type goes last, after any added lines.
QString aspResponseObj::header() const {
    QString h = headerLines_;
    if (!contentType_.isEmpty()) {
        if (!h.isEmpty())
            h += QStringLiteral("\r\n");
        h += QStringLiteral("Content-Type: ") + contentType_;
    }
    return h;
}

// Only a flush blocks it, so a second redirect replaces the first. The single piece is NUL, tag,
// NUL, target: Redirect("/a") leaves "\0[$REDIR$]\0/a", and RedirectTo carries the file path
// percent-encoded.
void aspResponseObj::redirect(const QString& target, bool toFile) {
    if (flushed_)
        return;
    dropPieces();
    // A file's path may hold any character but NUL: it is carried percent-encoded, not stripped, so a file
    // whose name holds control characters can still be answered.
    pieces_.append(QChar(0) + (toFile ? QStringLiteral("[$REDIRTO$]") : QStringLiteral("[$REDIR$]")) + QChar(0) +
                   (toFile ? encodeTransferPath(target) : headerSafe(target)));
    redirected_ = true;
}

const ClassDesc& aspResponseObj::describe() {
    static const ClassDesc d =
        ClassBuilder<aspResponseObj>("aspResponseObj")
            .get("ContentType", [](aspResponseObj& r) { return r.contentType_; })
            .let("ContentType", [](aspResponseObj& r, const Value& v) { r.setContentType(vbs::toText(v)); })
            .get("Header", [](aspResponseObj& r) { return r.header(); })
            .method("Cookies",
                    [](aspResponseObj& r, const Args& a) {
                        // Each call returns a new writer bound to the shared jar, so its changes
                        // reach changedLines().
                        return Value(vbs::Ref<clsWCookie>(new clsWCookie(r.jar_, a.text(0))));
                    })
            .method("XWrite", [](aspResponseObj& r, const Args& a) { r.xwrite(a.text(0)); })
            .method("Flush", [](aspResponseObj& r) { r.flush(); })
            .method("Clear", [](aspResponseObj& r) { r.clear(); })
            .method("AddHeader", [](aspResponseObj& r, const Args& a) { r.addHeader(a.text(0), a.text(1)); })
            .method("Redirect", [](aspResponseObj& r, const Args& a) { r.redirect(a.text(0), false); })
            .method("RedirectTo", [](aspResponseObj& r, const Args& a) { r.redirect(a.text(0), true); })
            .build();
    return d;
}

// ---- Request

aspRequestObj::aspRequestObj(const clsHTTPParser* parser, std::shared_ptr<CookieJar> jar)
    : HostObject(describe()), parser_(parser), jar_(std::move(jar)) {}

// Without a parser every lookup returns "". QueryString with no name returns the whole query
// string. Default is the default member, so Request("x") goes through it.
const ClassDesc& aspRequestObj::describe() {
    static const ClassDesc d =
        ClassBuilder<aspRequestObj>("aspRequestObj")
            .method("QueryString",
                    [](aspRequestObj& r, const Args& a) {
                        if (!r.parser_)
                            return QString();
                        const QString name = optionalText(a, 0);
                        return name.isEmpty() ? r.parser_->DocumentQueryString() : r.parser_->RequestVar(name, 0);
                    })
            .method("Form",
                    [](aspRequestObj& r, const Args& a) {
                        const QString name = optionalText(a, 0);
                        return !r.parser_ || name.isEmpty() ? QString() : r.parser_->RequestVar(name, 1);
                    })
            .method("Default",
                    [](aspRequestObj& r, const Args& a) {
                        const QString name = optionalText(a, 0);
                        return !r.parser_ || name.isEmpty() ? QString() : r.parser_->RequestVar(name, 4);
                    })
            .method("Cookies",
                    [](aspRequestObj& r, const Args& a) {
                        // The script gets a record holding only the value and expiry; an unknown
                        // name gives an empty one. The name is trimmed before the lookup.
                        CookieRecord copy;
                        if (const CookieRecord* found = r.jar_->find(a.text(0).trimmed())) {
                            copy.value = found->value;
                            copy.expires = found->expires;
                        }
                        return Value(vbs::Ref<clsCookieObj>(new clsCookieObj(copy)));
                    })
            .defaultMember("Default")
            .build();
    return d;
}

// ---- authorization keys

AuthKeyList::AuthKeyList(std::function<QDateTime()> clock) : clock_(clock ? std::move(clock) : systemNow) {}

// The key is 32 upper-case hex characters, and "" when the random source gives nothing. Minutes
// become seconds in 64 bits, so a large count cannot overflow int.
QString AuthKeyList::issue(int minutes) {
    const QString key = tn::random::hexToken(32).toUpper();
    if (key.isEmpty())
        return {};
    // The clock is read before the lock is taken.
    const QDateTime expiry = clock_().addSecs(qint64(minutes) * 60);
    std::lock_guard lock(mutex_);
    // If a key is ever drawn twice, the first expiry stays and the key is still returned.
    if (!keys_.contains(key))
        keys_.insert(key, expiry);
    return key;
}

// Keys are stored upper-case, so the check ignores case.
bool AuthKeyList::validate(const QString& key) const {
    std::lock_guard lock(mutex_);
    const auto it = keys_.constFind(key.toUpper());
    // Valid up to and including the expiry instant.
    return it != keys_.constEnd() && *it >= clock_();
}

// Removes keys whose expiry is strictly before now, matching validate(), which still accepts a key
// at its exact expiry.
void AuthKeyList::purge() {
    const QDateTime now = clock_();
    std::lock_guard lock(mutex_);
    for (auto it = keys_.begin(); it != keys_.end();)
        it = *it < now ? keys_.erase(it) : std::next(it);
}

void AuthKeyList::clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
}

int AuthKeyList::size() const {
    std::lock_guard lock(mutex_);
    return int(keys_.size());
}

// ---- Server

aspServerObj::aspServerObj(const clsHTTPParser* parser, const ServerContext& context, const QString& baseFolder)
    : HostObject(describe()), parser_(parser), context_(context) {
    // Kept unresolved until base() is first called.
    base_ = baseFolder.trimmed();
    base_.replace(u'\\', u'/');
}

// base_ and baseResolved_ change inside a const method. A folder that does not exist has no
// canonical path, and then the path is only cleaned.
const QString& aspServerObj::base() const {
    // Resolved on first use: most pages never map a path, and the lookup walks the file system.
    if (!baseResolved_) {
        baseResolved_ = true;
        const QString canon = QFileInfo(base_).canonicalFilePath();
        base_ = canon.isEmpty() ? QDir::cleanPath(base_) : canon;
    }
    return base_;
}

// Reads the request's header block once per object, as Latin-1, up to the first blank line (or the
// whole data when there is none).
void aspServerObj::loadHeaders() {
    if (headersLoaded_)
        return;
    headersLoaded_ = true;
    if (!parser_)
        return;
    const QByteArray data = parser_->HTTPData();
    const qsizetype end = data.indexOf("\r\n\r\n");
    const QString head = QString::fromLatin1(end < 0 ? data : data.first(end));
    for (const QString& line : head.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        HeaderLine h;
        h.name = line.first(colon).trimmed();
        h.value = line.mid(colon + 1);
        // Leading spaces are stripped from the value and trailing ones kept.
        while (!h.value.isEmpty() && h.value.front() == u' ')
            h.value.remove(0, 1);
        // A line whose value starts with "tns_sessionid" in any case is left out of the list the
        // script sees.
        if (h.value.left(13).compare(QStringLiteral("tns_sessionid"), Qt::CaseInsensitive) == 0)
            continue;
        // When a name repeats, only its first line is kept; later ones are skipped.
        bool taken = false;
        for (const HeaderLine& o : headers_)
            taken = taken || o.name.compare(h.name, Qt::CaseInsensitive) == 0;
        if (!taken)
            headers_.append(h);
    }
}

// Resolves to an existing folder inside the web root, and otherwise falls back to base(). With
// base "/srv/web/app", "img" gives "/srv/web/app/img" when that folder exists, while "../../etc"
// lands outside the root and gives the base.
QString aspServerObj::mapPath(const QString& raw) const {
    QString path = raw;
    path.replace(u'\\', u'/');
    if (path.isEmpty())
        return base();
    // A leading "/" starts at the web root: the site's root, not the machine's.
    const QString joined = path.startsWith(u'/') ? QString(context_.webRoot + path) : QString(base() + u'/' + path);
    const QFileInfo info(joined);
    const QString canon = info.canonicalFilePath();
    // A missing path, or one that names a file, both give the base.
    if (canon.isEmpty() || !QFileInfo(canon).isDir())
        return base();
    if (isInsideFolder(canon, context_.webRoot))
        return canon;
    return base();
}

// Encodes the text's UTF-8 bytes.
QString aspServerObj::b64Encode(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

// A character above 255 raises a script error, since each character must stand for one byte.
QString aspServerObj::b64Decode(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar ch : text) {
        if (ch.unicode() > 255)
            vbs::raise(vbs::err::InvalidCall);
        bytes.append(char(ch.unicode()));
    }
    // Cut down to whole groups of four: "QUJDRA" keeps "QUJD" and decodes to "ABC". Fewer than
    // four characters give "".
    bytes.truncate(bytes.size() / 4 * 4);
    if (bytes.isEmpty())
        return {};
    const QByteArray decoded = QByteArray::fromBase64(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString out = utf8.decode(decoded);
    // Bytes that are not valid UTF-8 are read as Latin-1, so every byte still becomes a character.
    return utf8.hasError() ? QString::fromLatin1(decoded) : out;
}

// Only "Scripting.Dictionary" is made, with any case and surrounding spaces; any other name
// returns Nothing.
Value aspServerObj::createObject(const QString& name) {
    if (name.trimmed().compare(QStringLiteral("Scripting.Dictionary"), Qt::CaseInsensitive) == 0)
        return vbs::createDictionary();
    return Value::nothing();
}

namespace {

// The name/value pair that HeaderVar returns; using it as a value reads Value.
class clsHVar : public vbs::HostObject {
public:
    clsHVar(QString n, QString v) : HostObject(describe()), name_(std::move(n)), value_(std::move(v)) {}
    static const ClassDesc& describe() {
        static const ClassDesc d = ClassBuilder<clsHVar>("clsHVar")
                                       .get("Name", [](clsHVar& h) { return h.name_; })
                                       .get("Value", [](clsHVar& h) { return h.value_; })
                                       .defaultMember("Value")
                                       .build();
        return d;
    }

private:
    QString name_;
    QString value_;
};

} // namespace

const ClassDesc& aspServerObj::describe() {
    static const ClassDesc d =
        ClassBuilder<aspServerObj>("aspServerObj")
            .method("HeaderVar",
                    [](aspServerObj& s, const Args& a) {
                        // A number, or a string that parses as one, picks a header by 1-based
                        // position: "2" gives the second. Anything else is a case-insensitive
                        // name. A miss gives a pair with empty name and value.
                        s.loadHeaders();
                        Value key = a.scalar(0);
                        QString name, value;
                        bool numeric = key.isNumeric();
                        if (key.isString())
                            key.rawString().trimmed().toDouble(&numeric);
                        if (numeric) {
                            const qint64 i = vbs::toInt64(key);
                            if (i >= 1 && i <= s.headers_.size()) {
                                name = s.headers_[i - 1].name;
                                value = s.headers_[i - 1].value;
                            }
                        } else {
                            const QString wanted = vbs::toText(key);
                            for (const HeaderLine& h : s.headers_)
                                if (h.name.compare(wanted, Qt::CaseInsensitive) == 0) {
                                    name = h.name;
                                    value = h.value;
                                    break;
                                }
                        }
                        return Value(vbs::Ref<clsHVar>(new clsHVar(name, value)));
                    })
            .get("HeaderVarCount",
                 [](aspServerObj& s) {
                     s.loadHeaders();
                     return int(s.headers_.size());
                 })
            .get("Version", [](aspServerObj&) { return VersionText(); })
            .get("HostAddr", [](aspServerObj& s) { return s.parser_ ? s.parser_->HostAddr() : QString(); })
            .get("ClientIP", [](aspServerObj& s) { return s.parser_ ? s.parser_->RemoteIP() : QString(); })
            .method("MapPath", [](aspServerObj& s, const Args& a) { return s.mapPath(optionalText(a, 0)); })
            .method("XCreateObject", [](aspServerObj&, const Args& a) { return createObject(a.text(0)); })
            .method("IssueAuthKey",
                    [](aspServerObj& s, const Args& a) {
                        // Defaults to 120 minutes; without a key list the result is "".
                        const int minutes = a.has(0) ? int(a.integer(0)) : 120;
                        return s.context_.authKeys ? s.context_.authKeys->issue(minutes) : QString();
                    })
            .method("ValidateAuthKey",
                    [](aspServerObj& s, const Args& a) {
                        return s.context_.authKeys && s.context_.authKeys->validate(a.text(0));
                    })
            .method("URLEncode", [](aspServerObj& s, const Args& a) { return s.context_.encoder->ovEncodeURL(a.text(0)); })
            .method("URLDecode", [](aspServerObj& s, const Args& a) { return s.context_.encoder->ovDecodeURL(a.text(0)); })
            .method("HTMLEncode",
                    [](aspServerObj& s, const Args& a) { return s.context_.encoder->ovText2HTML(a.text(0)); })
            .method("HTMLDecode",
                    [](aspServerObj& s, const Args& a) { return s.context_.encoder->ovHTML2Text(a.text(0)); })
            .method("B64Encode", [](aspServerObj&, const Args& a) { return b64Encode(a.text(0)); })
            .method("B64Decode", [](aspServerObj&, const Args& a) { return b64Decode(a.text(0)); })
            .method("DebugOut",
                    [](aspServerObj& s, const Args& a) {
                        if (s.context_.debugOut)
                            s.context_.debugOut(a.text(0));
                    })
            .build();
    return d;
}

// ---- Session

aspSessionObj::aspSessionObj(std::function<QDateTime()> clock)
    : HostObject(describe()), clock_(clock ? std::move(clock) : systemNow), lastAccess_(clock_()) {}

// Keys are lower-cased on both read and write, so lookups ignore case; a missing key reads "".
QString aspSessionObj::contents(const QString& key) const { return values_.value(key.toLower()); }

// Writes after abandon() are dropped.
void aspSessionObj::setContents(const QString& key, const QString& value) {
    if (!abandoned_)
        values_.insert(key.toLower(), value);
}

// Keys holding only "" do not count, and an abandoned session never does.
bool aspSessionObj::holdsValues() const {
    if (abandoned_)
        return false;
    for (const QString& v : values_)
        if (!v.isEmpty())
            return true;
    return false;
}

// Permanent: outOfDate() is true from now on, so the session list drops the session at its next
// lookup or purge.
void aspSessionObj::abandon() {
    abandoned_ = true;
    values_.clear();
}

void aspSessionObj::refresh() { lastAccess_ = clock_(); }

// With a timeout of 20 and a last access at 10:00, the session is out of date at 10:20:01 but not
// at 10:20:00 exactly.
bool aspSessionObj::outOfDate() const { return abandoned_ || lastAccess_.addSecs(qint64(timeout_) * 60) < clock_(); }

const ClassDesc& aspSessionObj::describe() {
    static const ClassDesc d =
        ClassBuilder<aspSessionObj>("aspSessionObj")
            .get("Timeout", [](aspSessionObj& s) { return s.timeout_; })
            .let("Timeout", [](aspSessionObj& s, const Value& v) { s.timeout_ = vbs::toInteger(v); })
            .get("SessionID", [](aspSessionObj& s) { return s.id_; })
            .method("Contents", [](aspSessionObj& s, const Args& a) { return s.contents(a.text(0)); })
            .let("Contents",
                 [](aspSessionObj& s, const Args& a, const Value& v) { s.setContents(a.text(0), vbs::toText(v)); })
            .method("Abandon", [](aspSessionObj& s) { s.abandon(); })
            .method("Refresh", [](aspSessionObj& s) { s.refresh(); })
            .method("OutOfDate", [](aspSessionObj& s) { return s.outOfDate(); })
            .build();
    return d;
}

SessionList::SessionList(std::function<QDateTime()> clock, std::function<void(const QString&)> log)
    : clock_(clock ? std::move(clock) : systemNow), log_(std::move(log)) {}

// The token joins the back of its order, so each order runs oldest first. Its position is saved so
// that drop() and renew() can erase it without a search.
void SessionList::place(const vbs::Ref<aspSessionObj>& s) {
    Order& order = s->loggedIn_ ? loggedIn_ : anonymous_;
    order.push_back(s->token());
    places_.insert(s->token(), std::prev(order.end()));
}

// Called with mutex_ already held, from the locked paths.
void SessionList::drop(const QString& token) {
    const auto it = byToken_.find(token);
    if (it == byToken_.end())
        return;
    const aspSessionObj* s = it->get();
    ids_.remove(s->sessionId());
    if (log_)
        log_(QStringLiteral("Session ") + QString::number(s->sessionId()) + QStringLiteral(" destroyed"));
    const auto at = places_.find(token);
    if (at != places_.end()) {
        (s->loggedIn_ ? loggedIn_ : anonymous_).erase(*at);
        places_.erase(at);
    }
    byToken_.erase(it); // the list's reference goes last
}

// A token is "s" plus 32 hex characters and is drawn again while it is in use; it is "" when the
// random source fails.
QString SessionList::freshToken() const {
    QString fresh;
    do {
        fresh = tn::random::hexToken(32);
    } while (!fresh.isEmpty() && byToken_.contains(QStringLiteral("s") + fresh));
    return fresh.isEmpty() ? QString() : QStringLiteral("s") + fresh;
}

qint32 SessionList::freshId() const {
    qint32 id = 0;
    for (int tries = 0; tries < 64 && (id == 0 || ids_.contains(id)); ++tries) {
        bool ok = false;
        // Masked to 31 bits so the id is never negative: "FFFFFFFF" gives 0x7FFFFFFF.
        id = qint32(tn::random::hexToken(8).toUInt(&ok, 16) & 0x7FFFFFFFu);
        if (!ok)
            id = 0;
    }
    // Returns 0 when 64 draws all failed or collided; 0 is never a kept id.
    return id == 0 || ids_.contains(id) ? 0 : id;
}

// Compares the object as well as the token, so another session holding the same token does not
// count.
bool SessionList::listed(const vbs::Ref<aspSessionObj>& s) const {
    if (!s || s->token().isEmpty())
        return false;
    const auto it = byToken_.constFind(s->token());
    return it != byToken_.constEnd() && it->get() == s.get();
}

vbs::Ref<aspSessionObj> SessionList::get(const QString& token) {
    std::lock_guard lock(mutex_);
    return getLocked(token);
}

// A session still in date is refreshed and returned. An expired one is dropped and replaced by a
// new session, which is not stored until keep() is called.
vbs::Ref<aspSessionObj> SessionList::getLocked(const QString& token) {
    if (!token.isEmpty()) {
        const auto it = byToken_.constFind(token);
        if (it != byToken_.constEnd()) {
            if (!(*it)->outOfDate()) {
                (*it)->refresh();
                return *it;
            }
            drop(token);
        }
    }
    vbs::Ref<aspSessionObj> s(new aspSessionObj(clock_));
    const QString fresh = freshToken();
    const qint32 id = fresh.isEmpty() ? 0 : freshId();
    if (id == 0)
        return s; // no random source: the page runs with a session that is not kept
    s->setSessionId(id);
    s->setToken(fresh);
    return s;
}

vbs::Ref<aspSessionObj> SessionList::checkOut(const QString& token) {
    std::lock_guard lock(mutex_);
    vbs::Ref<aspSessionObj> s = getLocked(token);
    // The flag keeps keep()'s eviction and purge() away from this session until checkIn().
    s->checkedOut_ = true;
    return s;
}

void SessionList::checkIn(vbs::Ref<aspSessionObj>& session) {
    std::lock_guard lock(mutex_);
    if (session)
        session->checkedOut_ = false;
    // The caller's reference is released while the lock is held.
    session = vbs::Ref<aspSessionObj>();
}

bool SessionList::keep(const vbs::Ref<aspSessionObj>& session) {
    std::lock_guard lock(mutex_);
    return keepLocked(session);
}

// True when the session is already listed. False when it lacks a token or id, or when its token
// now belongs to another session. A clashing id is swapped for a fresh one.
bool SessionList::keepLocked(const vbs::Ref<aspSessionObj>& session) {
    if (!session || session->token().isEmpty() || session->sessionId() == 0)
        return false;
    if (listed(session))
        return true;
    // Another session took the token or the number since this one was made (only possible across pages).
    if (byToken_.contains(session->token()))
        return false;
    if (ids_.contains(session->sessionId())) {
        const qint32 id = freshId();
        if (id == 0)
            return false;
        session->setSessionId(id);
    }
    // At the cap the oldest session nobody logged into makes room; only when every session has a login
    // does the oldest of those go. Out-of-date ones are the housekeeping's. One a page has now is passed over.
    for (Order* order : {&anonymous_, &loggedIn_}) {
        for (auto at = order->begin(); byToken_.size() >= kMaxSessions && at != order->end();) {
            // The iterator moves on before drop() erases this token's place in the order.
            const QString token = *at++;
            // Looked at, not copied: the count of a lent session's references is its page's alone.
            if (!byToken_.constFind(token).value()->checkedOut_)
                drop(token);
        }
    }
    // byToken_ is filled before place(), so every token in an order has an entry there.
    byToken_.insert(session->token(), session);
    ids_.insert(session->sessionId());
    place(session);
    if (log_)
        log_(QStringLiteral("Session ") + QString::number(session->sessionId()) + QStringLiteral(" created"));
    return true;
}

// Keeps the session if needed, then moves it to a fresh token in the logged-in order, so eviction
// prefers other sessions. When no fresh token can be drawn, the old one stays.
bool SessionList::renew(const vbs::Ref<aspSessionObj>& session) {
    std::lock_guard lock(mutex_);
    if (!keepLocked(session))
        return false;
    const QString fresh = freshToken();
    if (fresh.isEmpty())
        return false;
    const QString old = session->token();
    const auto at = places_.find(old);
    if (at != places_.end()) {
        (session->loggedIn_ ? loggedIn_ : anonymous_).erase(*at);
        places_.erase(at);
    }
    byToken_.remove(old);
    session->setToken(fresh);
    session->loggedIn_ = true;
    byToken_.insert(fresh, session);
    place(session);
    return true;
}

void SessionList::purge() {
    std::lock_guard lock(mutex_);
    for (Order* order : {&anonymous_, &loggedIn_}) {
        // The tokens are copied first because drop() erases from the order being walked.
        const std::vector<QString> tokens(order->begin(), order->end());
        for (const QString& t : tokens) {
            const auto it = byToken_.constFind(t);
            if (it != byToken_.constEnd() && !(*it)->checkedOut_ && (*it)->outOfDate())
                drop(t);
        }
    }
}

// Removes every session without logging.
void SessionList::clear() {
    std::lock_guard lock(mutex_);
    byToken_.clear();
    ids_.clear();
    anonymous_.clear();
    loggedIn_.clear();
    places_.clear();
}

int SessionList::size() const {
    std::lock_guard lock(mutex_);
    return int(byToken_.size());
}

} // namespace tn::server::pages
