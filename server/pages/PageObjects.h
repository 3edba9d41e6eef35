#pragma once
// The objects a page sees beside TnS: Response (output, headers, cookies, redirects, flushes), Request (query,
// form and cookies of the request), Server (header lines, folders, object creation, authorization keys,
// text coding, debug output) and Session (values kept across a browser's requests).
#include "scripting/PageBudget.h"
#include "scripting/Users.h"
#include "server/AnswerHead.h"
#include "server/HttpParser.h"
#include "shared/wencode/WEncode.h"
#include "vbscript/Host.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tn::server::pages {

// The file path of a transfer (Response.RedirectTo) as the answer token carries it: the name's bytes, with
// "%", blanks, control characters and every byte above 0x7F as %XX; and back.
QString encodeTransferPath(const QString& path);
QString decodeTransferPath(const QString& text);

// A canonical path is the folder itself or lies below it, compared by whole components.
bool isInsideFolder(const QString& path, const QString& folder);

// One cookie of the request: as it came in, or as a page set it.
struct CookieRecord {
    bool changed = false;
    QString name;
    QString value;
    QString expires; // "yyyy-MM-dd HH:mm:ss", empty when none
    // "Set-Cookie: name=value; path=/" and, when the expiry is a date, "; expires=" and its HTTP date.
    QByteArray setCookieLine() const;
};

// The request's cookies, found by name without regard to case.
class CookieJar {
public:
    void load(const QList<RequestCookie>& incoming);
    CookieRecord* find(const QString& name);
    CookieRecord& add(const QString& name);
    // The lines of the changed cookies, CR LF between them.
    QByteArray changedLines() const;

private:
    QList<CookieRecord> items_;
};

// What Request.Cookies(name) hands out: a copy; changing it sends nothing.
class clsCookieObj : public vbs::HostObject {
public:
    explicit clsCookieObj(CookieRecord r) : HostObject(describe()), rec_(std::move(r)) {}
    static const vbs::ClassDesc& describe();
    CookieRecord rec_;
};

// What Response.Cookies(name) hands out: writes go to the request's cookie jar.
class clsWCookie : public vbs::HostObject {
public:
    clsWCookie(std::shared_ptr<CookieJar> jar, const QString& name);
    static const vbs::ClassDesc& describe();
    void setValue(const QString& value);
    void setExpires(const QDateTime& when);

private:
    std::shared_ptr<CookieJar> jar_;
    QString name_;
};

class aspResponseObj : public vbs::HostObject {
public:
    // Handed the joined buffer, the header lines and whether this is the page's first flush.
    using FlushHandler = std::function<void(const QString& data, const QString& header, bool first)>;

    // With `budget`, what the page writes counts against it until it is flushed, cleared or sent.
    explicit aspResponseObj(std::shared_ptr<CookieJar> jar, std::shared_ptr<tn::scripting::PageBudget> budget = {});
    ~aspResponseObj() override;
    static const vbs::ClassDesc& describe();

    void setFlushHandler(FlushHandler h) { onFlush_ = std::move(h); }
    void xwrite(const QString& text);
    void flush();
    void clear();
    void addHeader(const QString& name, const QString& value);
    void setContentType(const QString& type);
    void redirect(const QString& target, bool toFile);
    QString header() const;
    QString buffer() const;
    // The buffer as the answer's UTF-8 bytes.
    QByteArray bufferUtf8() const;
    bool flushed() const { return flushed_; }
    bool redirected() const { return redirected_; }

private:
    void dropPieces();

    std::shared_ptr<CookieJar> jar_;
    std::shared_ptr<tn::scripting::PageBudget> budget_;
    qint64 charged_ = 0;
    FlushHandler onFlush_;
    QStringList pieces_;
    QString headerLines_;
    QString contentType_;
    bool redirected_ = false;
    bool flushed_ = false;
};

class aspRequestObj : public vbs::HostObject {
public:
    aspRequestObj(const clsHTTPParser* parser, std::shared_ptr<CookieJar> jar);
    static const vbs::ClassDesc& describe();

private:
    const clsHTTPParser* parser_;
    std::shared_ptr<CookieJar> jar_;
};

// Authorization keys of the server run: key (upper case) to expiry, under a lock (pages run on several
// threads).
class AuthKeyList {
public:
    explicit AuthKeyList(std::function<QDateTime()> clock = {});
    // A new key valid for `minutes`; "" when no random value could be had.
    QString issue(int minutes);
    // True while the key is known and its expiry has not passed.
    bool validate(const QString& key) const;
    void purge();
    void clear();
    int size() const;

private:
    std::function<QDateTime()> clock_;
    mutable std::mutex mutex_;
    QHash<QString, QDateTime> keys_;
};

// What the server object needs of the server.
struct ServerContext {
    QString webRoot;                               // canonical, no trailing "/"
    AuthKeyList* authKeys = nullptr;
    const tn::wencode::clsWEncode* encoder = nullptr;
    std::function<void(const QString&)> debugOut; // Server.DebugOut
};

class aspServerObj : public vbs::HostObject {
public:
    aspServerObj(const clsHTTPParser* parser, const ServerContext& context, const QString& baseFolder);
    static const vbs::ClassDesc& describe();

    QString mapPath(const QString& path) const;
    static QString b64Encode(const QString& text);
    static QString b64Decode(const QString& text);
    // The dictionary and nothing else; Nothing for any other name.
    static vbs::Value createObject(const QString& name);

private:
    struct HeaderLine {
        QString name;
        QString value;
    };
    void loadHeaders();

    const clsHTTPParser* parser_;
    const ServerContext& context_;
    const QString& base() const;
    mutable QString base_; // the page folder; canonical once base() has run
    mutable bool baseResolved_ = false;
    bool headersLoaded_ = false;
    QList<HeaderLine> headers_;
};

class aspSessionObj : public vbs::HostObject {
public:
    explicit aspSessionObj(std::function<QDateTime()> clock);
    static const vbs::ClassDesc& describe();

    qint32 sessionId() const { return id_; }
    void setSessionId(qint32 id) { id_ = id; }
    const QString& token() const { return token_; }
    void setToken(const QString& t) { token_ = t; }
    int timeout() const { return timeout_; }
    QString contents(const QString& key) const;
    void setContents(const QString& key, const QString& value);
    void abandon();
    void refresh();
    bool outOfDate() const;
    // Someone logged in through this session: it is among the last to be evicted.
    bool loggedIn() const { return loggedIn_; }
    // The account the last login through this session let in: the session lasts only while that account
    // keeps the password it logged in with.
    const tn::scripting::Users::Account& account() const { return account_; }
    void setAccount(const tn::scripting::Users::Account& account) { account_ = account; }
    // The session holds values worth keeping for the browser's next request: an empty value (a logout that
    // clears a name never set) holds nothing.
    bool holdsValues() const;

private:
    std::function<QDateTime()> clock_;
    QString token_; // the cookie's value
    qint32 id_ = 0;
    int timeout_ = 20;
    QHash<QString, QString> values_; // lower-case key
    QDateTime lastAccess_;
    bool abandoned_ = false;
    bool loggedIn_ = false;
    tn::scripting::Users::Account account_;
    bool checkedOut_ = false; // a page runs with it (read and written under the list's lock)
    friend class SessionList;
};

// The sessions of the server run, found by the cookie's 128-bit random value. Pages run on several threads:
// the list is under a lock, and a session is lent to one page at a time (checkOut, checkIn), so nothing but that
// page touches the session meanwhile (nor its reference count: the list never copies a reference to a session
// that is lent out). The dispatcher runs one page of a browser at a time, so no page waits for its session.
class SessionList {
public:
    explicit SessionList(std::function<QDateTime()> clock = {}, std::function<void(const QString&)> log = {});
    SessionList(const SessionList&) = delete;
    SessionList& operator=(const SessionList&) = delete;
    // Not for page threads (they use checkOut): the live session of `token`, refreshed; else a new one (an out-of-date one is dropped first). A new
    // session has its token and number but is not in the list until `keep`: a request that leaves nothing in
    // its session (every cookie-less visit) costs no room, so a flood of them cannot crowd out anyone.
    vbs::Ref<aspSessionObj> get(const QString& token);
    // As get(), for a page run: lends the session until checkIn(). One page of a browser runs at a time.
    vbs::Ref<aspSessionObj> checkOut(const QString& token);
    // Takes the session back from the page; the page's reference is released with it.
    void checkIn(vbs::Ref<aspSessionObj>& session);
    // Puts a new session into the list (at the cap the oldest one nobody logged into goes); true when it is
    // there. A session already in the list stays as it is.
    bool keep(const vbs::Ref<aspSessionObj>& session);
    // After a login: the session gets a new token (one known before the login is worth nothing after it)
    // and is kept before sessions nobody logged into. False when no new token could be made.
    bool renew(const vbs::Ref<aspSessionObj>& session);
    // Drops every session that is out of date.
    void purge();
    // Drops every session (the server stopped; no page runs).
    void clear();
    int size() const;
    static constexpr int kMaxSessions = 100000;

private:
    using Order = std::list<QString>;
    vbs::Ref<aspSessionObj> getLocked(const QString& token);
    bool keepLocked(const vbs::Ref<aspSessionObj>& session);
    void drop(const QString& token);
    QString freshToken() const;
    qint32 freshId() const;
    bool listed(const vbs::Ref<aspSessionObj>& s) const;
    void place(const vbs::Ref<aspSessionObj>& s);
    std::function<QDateTime()> clock_;
    std::function<void(const QString&)> log_;
    mutable std::mutex mutex_;
    QHash<QString, vbs::Ref<aspSessionObj>> byToken_;
    QSet<qint32> ids_;
    // Tokens in order of creation, sessions nobody logged into apart: at the cap the oldest of those goes
    // first, without a look at the others.
    Order anonymous_, loggedIn_;
    QHash<QString, Order::iterator> places_;
};

} // namespace tn::server::pages
