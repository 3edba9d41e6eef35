#include "scripting/FilterCounts.h"

#include "medialib/library/LibraryConnection.h"
#include "platform/clock/Clock.h"
#include "platform/db/Database.h"
#include "scripting/Support.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <chrono>

namespace tn::scripting {

QByteArray libraryFileStamp(const QString& databasePath) {
    QByteArray files;
    for (const QString& name : {databasePath, QString(databasePath + QStringLiteral("-wal"))}) {
        struct stat st {};
        if (::stat(QFile::encodeName(name).constData(), &st) == 0)
            files += QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) +
                     '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' +
                     QByteArray::number(qint64(st.st_ino)) + ';';
        else
            files += "-;";
    }
    return files;
}

bool namesAFile(const db::Statement& st, int pathColumn) {
    return !st.textBytes(pathColumn).isEmpty();
}

namespace {

struct Counted {
    std::optional<qint64> rows; // nullopt: the statement was stopped, or failed for a reason not its own
    db::Statement::Stop stop = db::Statement::Stop::None;
};

// As the filter's pages read it: a statement at fault (a table that is not there, or one it may not read, a
// value it cannot take) cannot be run.
Counted countRows(db::Database& db, const QString& sql, qint64 timeMs) {
    db::RunLimits limits;
    limits.timeMs = int(timeMs);
    auto st = db.prepareSelect(sql, limits);
    if (!st.ok())
        return {isStatementFault(st.error()) ? std::optional<qint64>(FilterCounts::kCannotRun) : std::nullopt};
    const int path = st->columnIndex(u"FULLPATH");
    qint64 read = 0, n = 0;
    while (read < kFilterRowLimit && st->next()) {
        ++read;
        n += namesAFile(*st, path);
    }
    if (st->error().isError()) {
        const db::Statement::Stop stop = st->stopped();
        if (stop == db::Statement::Stop::None && isStatementFault(st->error()))
            return {FilterCounts::kCannotRun};
        return {std::nullopt, stop};
    }
    return {n};
}

} // namespace

FilterCounts::FilterCounts(qint64 roundMs, qint64 waitMs, qint64 filterMs, qint64 lookMs)
    : roundMs_(roundMs), waitMs_(waitMs), filterMs_(filterMs), lookMs_(std::min(lookMs, filterMs)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had (a task limit): counts stay unknown.
    }
}

FilterCounts::~FilterCounts() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        stop_ = true;
    }
    asked_.notify_all();
    ended_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool FilterCounts::stale(const Entry* e, qint64 nowMs) const {
    return !e || e->data != data_ || (!e->exhausted && nowMs - e->madeMs >= kMaxAgeMs);
}

void FilterCounts::keep(const QString& sql, const Entry& e) {
    if (counts_.size() >= kMaxCounts && !counts_.contains(sql)) {
        // Counts of data that changed since go first.
        for (auto it = counts_.begin(); it != counts_.end();)
            it = it->data != data_ ? counts_.erase(it) : std::next(it);
        if (counts_.size() >= kMaxCounts)
            counts_.clear();
    }
    counts_.insert(sql, e);
}

std::vector<std::optional<qint64>> FilterCounts::counts(const QString& databasePath, const QStringList& statements,
                                                        const std::atomic<bool>* stop) {
    const QByteArray files = libraryFileStamp(databasePath);
    std::unique_lock lock(mutex_);
    if (files != files_) {
        files_ = files;
        ++data_;
    }
    const qint64 now = clock::monotonicMs();
    // A count only old is shown at once while it is made again; one missing, or made on other data, is
    // waited for.
    bool needed = false, asked = false, allInRound = true;
    for (const QString& sql : statements) {
        const auto kept = counts_.constFind(sql);
        const Entry* e = kept == counts_.cend() ? nullptr : &*kept;
        if (!stale(e, now))
            continue;
        const bool awaited = !e || e->data != data_;
        needed = needed || awaited;
        if (inRound_.contains(sql))
            continue;
        allInRound = allInRound && !awaited;
        if (!pending_.contains(sql)) {
            pending_.append(sql);
            asked = true;
        }
    }
    if (!thread_.joinable())
        pending_.clear();
    if (asked && !ending_) {
        path_ = databasePath;
        asked_.notify_one();
    }
    if (needed && !ending_ && thread_.joinable()) {
        // The round under way when it counts all that is awaited, else the next one.
        const quint64 awaited = allInRound ? started_ : started_ + 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
        auto gone = [stop] { return stop && stop->load(std::memory_order_relaxed); };
        while (finished_ < awaited && !ending_ && !gone()) {
            // A page whose client may leave looks at its flag now and then.
            const auto next = stop ? std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))
                                   : until;
            ended_.wait_until(lock, next);
            if (std::chrono::steady_clock::now() >= until)
                break;
        }
    }
    std::vector<std::optional<qint64>> shown;
    shown.reserve(size_t(statements.size()));
    for (const QString& sql : statements) {
        const auto kept = counts_.constFind(sql);
        shown.push_back(kept == counts_.cend() ? std::nullopt : std::optional<qint64>(kept->count));
    }
    return shown;
}

quint64 FilterCounts::rounds() {
    std::lock_guard lock(mutex_);
    return started_;
}

void FilterCounts::forget() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    pending_.clear();
    files_.clear();
    inRound_.clear(); // what the round under way counts is dropped: a page asking now waits for the next round
    ++forgotten_;
    stop_ = true; // the round under way ends; the next one starts afresh
}

void FilterCounts::run() {
    using Stop = db::Statement::Stop;
    enum class Outcome { Counted, Slow, Cut };
    medialib::LibraryConnection& connection = medialib::LibraryConnection::current();
    // Filters whose look ran out on data of that generation: a later round does not look at them again.
    QHash<QString, quint64> looked;
    quint64 forgotten = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [this] { return ending_ || !pending_.isEmpty(); });
        if (ending_)
            return;
        bool begun = false;
        try {
            if (forgotten != forgotten_) {
                forgotten = forgotten_;
                looked.clear();
                connection.close();
                stop_ = false;
            }
            const QStringList round = std::exchange(pending_, {});
            inRound_ = QSet<QString>(round.cbegin(), round.cend());
            // Those that used their whole budget before (on other data), or needed more than a look, wait until
            // the others are counted.
            QSet<QString> knownSlow;
            for (const QString& sql : round)
                if (const auto kept = counts_.constFind(sql);
                    (kept != counts_.cend() && kept->exhausted) || looked.value(sql) == data_)
                    knownSlow.insert(sql);
            if (looked.size() >= kMaxCounts)
                looked.clear();
            ++started_;
            begun = true;
            const quint64 data = data_;
            const QString path = path_;
            lock.unlock();
            if (!connection.isOpen() || connection.path() != path) {
                connection.open(path);
                connection.database().setStopFlag(&stop_);
            }
            const qint64 deadline = clock::monotonicMs() + roundMs_;
            // Counts one filter within `wantMs`: Slow when that was not enough and was less than its budget, Cut
            // when the round's end or the store's stopped it (not its own doing: it is counted another time).
            // The first of a round has its whole time, so that every round gets somewhere.
            bool first = true;
            auto attempt = [&](const QString& sql, qint64 wantMs) {
                const qint64 left = first ? wantMs : deadline - clock::monotonicMs();
                first = false;
                if (left <= 0 || stop_)
                    return Outcome::Cut;
                const qint64 budget = std::min(wantMs, left);
                const Counted c = connection.isOpen() ? countRows(connection.database(), sql, budget) : Counted{};
                if (c.stop == Stop::Asked || (c.stop == Stop::Time && budget < wantMs))
                    return Outcome::Cut;
                if (c.stop == Stop::Time && wantMs < filterMs_)
                    return Outcome::Slow;
                Entry e;
                e.exhausted = c.stop == Stop::Time || c.stop == Stop::Work || c.stop == Stop::Memory;
                e.count = e.exhausted ? kRanOut : c.rows.value_or(0);
                e.data = data;
                e.madeMs = clock::monotonicMs();
                std::lock_guard kept(mutex_);
                keep(sql, e);
                return Outcome::Counted;
            };
            QStringList later, left;
            for (const QString& sql : round) {
                if (!left.isEmpty())
                    left.append(sql);
                else if (knownSlow.contains(sql))
                    later.append(sql);
                else if (const Outcome o = attempt(sql, lookMs_); o == Outcome::Slow) {
                    later.append(sql);
                    looked.insert(sql, data);
                }
                else if (o == Outcome::Cut)
                    left.append(sql);
            }
            for (const QString& sql : later) {
                if (!left.isEmpty() || attempt(sql, filterMs_) == Outcome::Cut)
                    left.append(sql);
            }
            lock.lock();
            inRound_.clear();
            if (!stop_)
                pending_.append(left);
        } catch (const std::bad_alloc&) {
            // Short of memory: what this round had left to count is dropped (the pages that want it ask
            // again) and the thread goes on.
            if (!lock.owns_lock())
                lock.lock();
            inRound_.clear();
            if (!begun)
                continue;
        }
        ++finished_;
        ended_.notify_all();
    }
}

} // namespace tn::scripting
