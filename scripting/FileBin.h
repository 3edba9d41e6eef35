#pragma once
// TnS.FileBin: one-use download links. A page stores a path and gets a token; the web server answers
// "filebin$<token>" once with that file. Tokens are 128-bit random values in hex, bound to the session that
// asked for them, and refused once older than TTL seconds. Pages on several threads each have a FileBin; the
// links themselves, and the TTL, live in one store under a lock that they share.
#include "vbscript/Host.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace tn::scripting {

class FileBin : public vbs::HostObject {
public:
    // More entries than this and the oldest are dropped, so pages cannot grow the store without bound.
    static constexpr int kMaxEntries = 10000;

    struct Store;

    // `clock` is a monotonic millisecond count (tests drive it). Without a store the bin has one of its own.
    explicit FileBin(std::function<qint64()> clock = {}, std::shared_ptr<Store> store = {});
    static std::shared_ptr<Store> newStore();

    int ttl() const;
    void setTtl(int seconds);
    // The session of the page now running; new tokens are bound to it and pages fetch only its tokens.
    void setSession(const QString& session) { session_ = session; }

    // Stores `path` for the current session; the token, or "" when no random value could be had.
    QString add(const QString& path);
    // The path of a token for `session`, removing the entry; "" when the token is unknown, bound to another
    // session, or older than TTL (an expired entry is removed too).
    QString take(const QString& token, const QString& session);
    // Removes the entries older than TTL (the server's housekeeping calls this).
    void recycle();
    void dump();
    int size() const;
    // How many tokens this bin has handed out so far: a page that made one has a session worth keeping.
    quint64 issued() const { return issued_; }

    static const vbs::ClassDesc& describe();

private:
    std::function<qint64()> clock_;
    std::shared_ptr<Store> store_;
    QString session_;
    quint64 issued_ = 0;
};

struct FileBin::Store {
    struct Entry {
        QString path;
        QString session;
        qint64 added = 0;
        quint64 order = 0;
    };
    std::mutex mutex;
    QHash<QString, Entry> entries;
    quint64 counter = 0;
    int ttl = 20;
    bool expired(const Entry& e, qint64 now) const;
    // Removes the entries older than TTL at `now` (the bin's clock).
    void recycle(qint64 now);

private:
    void recycleLocked(qint64 now);
    friend class FileBin;
};

} // namespace tn::scripting
