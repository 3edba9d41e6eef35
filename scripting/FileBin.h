#pragma once
// TnS.FileBin: one-use download links. A page stores a path and gets a token; the web server answers
// "filebin$<token>" once with that file. Tokens are 128-bit random values in hex, bound to the session that
// asked for them, and refused once older than TTL seconds.
#include "vbscript/Host.h"

#include <QHash>
#include <QString>
#include <functional>

namespace tn::scripting {

class FileBin : public vbs::HostObject {
public:
    // More entries than this and the oldest are dropped, so pages cannot grow the store without bound.
    static constexpr int kMaxEntries = 10000;

    // `clock` is a monotonic millisecond count (tests drive it).
    explicit FileBin(std::function<qint64()> clock = {});

    int ttl() const { return ttl_; }
    void setTtl(int seconds) { ttl_ = seconds; }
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
    int size() const { return static_cast<int>(entries_.size()); }
    // How many tokens have been handed out so far: a page that made one has a session worth keeping.
    quint64 issued() const { return counter_; }

    static const vbs::ClassDesc& describe();

private:
    struct Entry {
        QString path;
        QString session;
        qint64 added = 0;
        quint64 order = 0;
    };
    bool expired(const Entry& e, qint64 now) const;

    std::function<qint64()> clock_;
    QHash<QString, Entry> entries_;
    QString session_;
    quint64 counter_ = 0;
    int ttl_ = 20;
};

} // namespace tn::scripting
