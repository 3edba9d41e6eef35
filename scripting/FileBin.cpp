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

FileBin::FileBin(std::function<qint64()> clock) : HostObject(describe()), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = tn::clock::monotonicMs;
}

bool FileBin::expired(const Entry& e, qint64 now) const {
    // Whole seconds of age, as the age is told: older than TTL means expired.
    return (now - e.added) / 1000 > ttl_;
}

QString FileBin::add(const QString& path) {
    QString token;
    do {
        token = tn::random::hexToken(32);
        if (token.isEmpty())
            return {};
    } while (entries_.contains(token));
    if (entries_.size() >= kMaxEntries) {
        recycle();
        while (entries_.size() >= kMaxEntries) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->order < oldest->order)
                    oldest = it;
            entries_.erase(oldest);
        }
    }
    entries_.insert(token, Entry{path, session_, clock_(), ++counter_});
    return token;
}

QString FileBin::take(const QString& token, const QString& session) {
    const auto it = entries_.find(token);
    if (it == entries_.end())
        return {};
    if (expired(*it, clock_())) {
        entries_.erase(it);
        return {};
    }
    if (it->session != session)
        return {};
    const QString path = it->path;
    entries_.erase(it);
    return path;
}

void FileBin::recycle() {
    const qint64 now = clock_();
    for (auto it = entries_.begin(); it != entries_.end();)
        it = expired(*it, now) ? entries_.erase(it) : std::next(it);
}

void FileBin::dump() {
    entries_.clear();
}

const ClassDesc& FileBin::describe() {
    static const ClassDesc d =
        ClassBuilder<FileBin>("clsFileBin")
            .get("TTL", [](FileBin& f) { return f.ttl_; })
            .let("TTL", [](FileBin& f, const Value& v) { f.ttl_ = vbs::toLong(v); })
            .method("Add", [](FileBin& f, const Args& a) {
                checkArgs(a, 1, 1);
                return f.add(a.text(0));
            })
            .method("Item",
                    [](FileBin& f, const Args& a) {
                        checkArgs(a, 0, 1);
                        const Value v = a.has(0) ? a.scalar(0) : Value();
                        return v.isString() ? f.take(v.rawString(), f.session_) : QString();
                    })
            .method("Recycle", [](FileBin& f) { f.recycle(); })
            .method("Dump", [](FileBin& f) { f.dump(); })
            .build();
    return d;
}

} // namespace tn::scripting
