#pragma once
// Row counts of saved filter statements, shared by the roots of the server's page threads: every filter page
// shows them all, and one filter may take its whole time budget. Pages never count themselves: a thread of
// the store counts in the background, one round at a time, each round within a time of its own (a page's
// limit, not the sum of the filters' budgets), while pages show the last counts known. A round first gives
// each filter not known to be slow a short look, then those that needed more their whole budget, and last
// those that used it up before; what a round does not reach goes on in the next one.
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tn::db {
class Statement;
}

namespace tn::scripting {

// Sizes, dates and inodes of a library's files (the database and its write-ahead log): every commit, on any
// connection, writes one of them.
QByteArray libraryFileStamp(const QString& databasePath);

// What a filter lists, for its count and its pages alike: the rows of its statement that name a file (a
// FULLPATH that is not empty). `pathColumn` is the statement's FULLPATH column (-1: it has none).
bool namesAFile(const db::Statement& st, int pathColumn);

// Bounds of a stored filter statement: rows read, and the time its statement may run.
inline constexpr qint64 kFilterRowLimit = 1000000;
inline constexpr qint64 kFilterTimeLimitMs = 5000;

class FilterCounts {
public:
    // A filter on the clock ("added in the last n days") changes without the data: a count older than this
    // is made again (and shown until the new one is made).
    static constexpr qint64 kMaxAgeMs = 60000;
    static constexpr qsizetype kMaxCounts = 512;
    static constexpr qint64 kDefaultRoundMs = 20000;
    static constexpr qint64 kDefaultLookMs = 500;

    // `roundMs`: what one round of counting may take in all; `waitMs`: how long a page waits for the round
    // that counts what it asked for before it shows what is known; `filterMs`: one filter's budget; `lookMs`:
    // the first look a filter not known to be slow gets. Makes the thread that counts; without one (the system
    // refused it) nothing is counted and pages do not wait.
    explicit FilterCounts(qint64 roundMs = kDefaultRoundMs, qint64 waitMs = kDefaultRoundMs,
                          qint64 filterMs = kFilterTimeLimitMs, qint64 lookMs = kDefaultLookMs);
    // Stops a round under way (its statement too) and waits for its thread.
    ~FilterCounts();
    FilterCounts(const FilterCounts&) = delete;
    FilterCounts& operator=(const FilterCounts&) = delete;

    // The count of a filter that ran out of its budget (time, work or memory) before its end.
    static constexpr qint64 kRanOut = -1;
    // The count of a filter that cannot be run (a table that is not there, or one it may not read), as its page
    // is told too.
    static constexpr qint64 kCannotRun = -2;

    // The counts of `statements`, saved filters of the library at `databasePath`, as last known (nullopt: none
    // is known yet, it is being counted). Those not counted on the data as they are now, or counted longer
    // than kMaxAgeMs ago, are counted in the background; for the first (not for those only old) the page
    // waits up to its wait, or until *stop reads true. A filter that used its whole budget counts kRanOut and
    // is not counted again while the data stay as they are; one that cannot run counts kCannotRun.
    std::vector<std::optional<qint64>> counts(const QString& databasePath, const QStringList& statements,
                                              const std::atomic<bool>* stop);
    // Rounds of counting started so far.
    quint64 rounds();
    // Drops what is known and stops a round under way, keeping the thread: after a stop of the server, the
    // library is read afresh.
    void forget();

private:
    struct Entry {
        qint64 count = 0;
        bool exhausted = false; // used its whole budget: not counted again on the same data
        quint64 data = 0;       // the data's generation it was counted on
        qint64 madeMs = 0;      // when, on the monotonic clock
    };
    bool stale(const Entry* e, qint64 nowMs) const;
    void keep(const QString& sql, const Entry& e);
    void run();

    const qint64 roundMs_;
    const qint64 waitMs_;
    const qint64 filterMs_;
    const qint64 lookMs_;
    std::mutex mutex_;
    std::condition_variable asked_; // statements to count, or the end
    std::condition_variable ended_; // a round ended
    // Sizes, dates and inodes of the database's files (the database and its write-ahead log): each thread
    // reads the library on a connection of its own, and a connection's data version says nothing of another
    // one's commits, but every commit writes one of these files.
    QByteArray files_;
    quint64 data_ = 0; // generation of the data: grows with every change seen
    QHash<QString, Entry> counts_;
    QString path_;
    QStringList pending_;   // asked for, not yet taken by a round
    QSet<QString> inRound_; // what the round under way counts
    quint64 started_ = 0, finished_ = 0;
    bool ending_ = false;
    quint64 forgotten_ = 0; // forget() calls: the thread opens its connection again
    std::atomic<bool> stop_{false}; // the connection of the rounds stops its statement
    std::thread thread_; // none when the system refused it
};

} // namespace tn::scripting
