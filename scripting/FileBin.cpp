/*
 * Hands out one-use tokens that each stand for a file path, bound to the session of the page that
 * made them. All bins given the same Store share its entries, counter and TTL under its mutex.
 * `add` makes a fresh random token, making room first when the store is full, and `take` removes
 * and returns a path only for a live token of the matching session. `describe` exposes these calls
 * to scripts as clsFileBin.
 */
#include "scripting/FileBin.h"

#include "platform/clock/Clock.h"
#include "platform/random/Random.h"
#include "scripting/Support.h"
#include "vbscript/Convert.h"

#include <QByteArray>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

// A missing clock falls back to the monotonic millisecond clock, and a missing store to a new
// private one.
FileBin::FileBin(std::function<qint64()> clock, std::shared_ptr<Store> store)
    : HostObject(describe()), clock_(std::move(clock)), store_(store ? std::move(store) : newStore()) {
    if (!clock_)
        clock_ = tn::clock::monotonicMs;
}

std::shared_ptr<FileBin::Store> FileBin::newStore() {
    return std::make_shared<Store>();
}

// Age is truncated to whole seconds before comparing: with ttl 20, 20999 ms gives 20, not expired;
// 21000 ms gives 21, expired.
bool FileBin::Store::expired(const Entry& e, qint64 now) const {
    // Whole seconds of age, as the age is told: older than TTL means expired.
    return (now - e.added) / 1000 > ttl;
}

int FileBin::ttl() const {
    std::lock_guard lock(store_->mutex);
    return store_->ttl;
}

void FileBin::setTtl(int seconds) {
    std::lock_guard lock(store_->mutex);
    store_->ttl = seconds;
}

int FileBin::size() const {
    std::lock_guard lock(store_->mutex);
    return static_cast<int>(store_->entries.size());
}

QString FileBin::add(const QString& path) {
    const qint64 now = clock_();
    std::lock_guard lock(store_->mutex);
    auto& entries = store_->entries;
    QString token;
    // Draws again while the token is already in use; an empty draw returns "" and stores nothing.
    do {
        token = tn::random::hexToken(32);
        if (token.isEmpty())
            return {};
    } while (entries.contains(token));
    // At capacity, expired entries go first; if still full, the entry with the smallest `order`
    // (inserted earliest) is found by a linear scan and erased.
    if (entries.size() >= kMaxEntries) {
        store_->recycleLocked(now);
        while (entries.size() >= kMaxEntries) {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->order < oldest->order)
                    oldest = it;
            entries.erase(oldest);
        }
    }
    // The pre-incremented counter gives every entry a larger `order` than all before it.
    entries.insert(token, Store::Entry{path, session_, now, ++store_->counter});
    ++issued_;
    return token;
}

QString FileBin::take(const QString& token, const QString& session) {
    const qint64 now = clock_();
    std::lock_guard lock(store_->mutex);
    const auto it = store_->entries.find(token);
    if (it == store_->entries.end())
        return {};
    if (store_->expired(*it, now)) {
        store_->entries.erase(it);
        return {};
    }
    // A token of another session is left in place, so its own session can still take it.
    if (it->session != session)
        return {};
    const QString path = it->path;
    store_->entries.erase(it);
    return path;
}

void FileBin::recycle() {
    store_->recycle(clock_());
}

void FileBin::Store::recycle(qint64 now) {
    std::lock_guard lock(mutex);
    recycleLocked(now);
}

// Callers must already hold `mutex`; `add` calls this under its own lock.
void FileBin::Store::recycleLocked(qint64 now) {
    for (auto it = entries.begin(); it != entries.end();)
        it = expired(*it, now) ? entries.erase(it) : std::next(it);
}

void FileBin::dump() {
    std::lock_guard lock(store_->mutex);
    store_->entries.clear();
}

const ClassDesc& FileBin::describe() {
    static const ClassDesc d =
        ClassBuilder<FileBin>("clsFileBin")
            .get("TTL", [](FileBin& f) { return f.ttl(); })
            .let("TTL", [](FileBin& f, const Value& v) { f.setTtl(vbs::toLong(v)); })
            .method("Add", [](FileBin& f, const Args& a) {
                checkArgs(a, 1, 1);
                return f.add(a.text(0));
            })
            .method("Item",
                    [](FileBin& f, const Args& a) {
                        checkArgs(a, 0, 1);
                        // A missing or non-string argument gives "" without touching the store.
                        const Value v = a.has(0) ? a.scalar(0) : Value();
                        return v.isString() ? f.take(v.rawString(), f.session_) : QString();
                    })
            .method("Recycle", [](FileBin& f) { f.recycle(); })
            .method("Dump", [](FileBin& f) { f.dump(); })
            .build();
    return d;
}

} // namespace tn::scripting
