#include "scripting/FileBin.h"

#include "scripting/Support.h"
#include "vbscript/Convert.h"

#include <QByteArray>
#include <chrono>
#include <sys/random.h>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

QString randomHex(int bytes) {
    QByteArray buffer(bytes, '\0');
    qsizetype got = 0;
    while (got < buffer.size()) {
        const ssize_t n = getrandom(buffer.data() + got, static_cast<size_t>(buffer.size() - got), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += n;
    }
    return QString::fromLatin1(buffer.toHex());
}

FileBin::FileBin(std::function<qint64()> clock) : HostObject(describe()), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

bool FileBin::expired(const Entry& e, qint64 now) const {
    // Whole seconds of age, as the age is told: older than TTL means expired.
    return (now - e.added) / 1000 > ttl_;
}

QString FileBin::add(const QString& path) {
    QString token;
    do {
        token = randomHex(16);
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
