#pragma once
// The searchable texts of FILES held in memory, so a search does not read the whole table from disk on every
// call. Matching ignores the case of every letter, not only ASCII ("BJÖRK" finds "Björk"); rows are ordered
// by play count (highest first, missing last), then title and file title without case (missing first), then
// ID.
//
// One index serves every page thread of a server. A reading of the rows is made by the index's own reader
// thread, made with the index, on a connection of its own whose data version tells of every other
// connection's commits: each search asks it to look, and when anyone has committed since the newest reading
// it reads the rows anew. Pages search the newest whole reading, swapped in at once when a new one is done,
// and never wait for one, but for the very first reading of a library file, and that no longer than their
// own time. When the system gave no thread for the reader, the searching page reads the rows itself, on its
// own connection and within its own time, whenever the file has changed since the newest reading.
//
// Texts are kept as far as pages show them (kShownChars): a search finds what is shown, and a library of
// long texts costs no more than one of texts that long.
#include "platform/db/Database.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tn::scripting {

// Texts a page shows of a row, in a list or a search, are read up to this many characters: no page shows more.
inline constexpr int kShownChars = 1024;

class SearchIndex {
public:
    enum Column { Title, Artist, Album, FileTitle, Genre, Year, ColumnCount };

    // One condition: a column equal to a text, a column holding words in order, or (for the year) the last
    // two characters equal.
    struct Condition {
        enum Kind { Equals, Contains, YearSuffix, EmptyTitleThenFileTitle } kind = Equals;
        Column column = Title;
        QString text;       // Equals, YearSuffix
        QStringList words;  // Contains: each word must follow the one before
        bool contains = false; // EmptyTitleThenFileTitle: the file-title test is Contains (else Equals)
    };
    // A row matches a query when any of its conditions holds.
    using Query = std::vector<Condition>;

    // Makes the reader thread; without one (the system refused it), searching pages read the rows.
    SearchIndex();
    // Ends a reading under way and the reader with it.
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Follows the library file `db` has open and asks the reader to read it anew if anyone has committed
    // since the newest reading. Returns at once when there is a reading of that file; only while there is
    // none yet, it waits for the first, until `deadline` or until *stop reads true, and is false when there is
    // none then. Without a reader, reads the rows on `db` when the file changed since the newest reading,
    // within the same bounds (the statement stops with db's own stop flag). Any thread may call it, and
    // search, at any time.
    bool refresh(db::Database& db, const std::atomic<bool>* stop = nullptr,
                 QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Forgets every reading, and the reader its connection: the next search reads the file anew.
    void forget();
    // Whether the latest reading that ended, ended for want of memory.
    bool ranShort() const;
    // IDs of the rows matching the first query, then those matching the second and not the first, and so on,
    // each group in the library's order, from the newest reading; never changed once made, so a later page of
    // the same search is a slice of it. When every row of an earlier query also matches the last one
    // (`lastCoversAll`), rows failing the last are skipped at once.
    // The search looks at *stop (when given) and at `deadline` as it goes through the rows, and ends early
    // when either says the page is over.
    struct Found {
        std::shared_ptr<const std::vector<qint64>> ids;
        // The file is as it was when the reading searched was made: every ID is still a row. Otherwise rows
        // may have gone since.
        bool current = false;
        // Ended early (stop or deadline): no IDs.
        bool stopped = false;
    };
    Found search(const std::vector<Query>& cascade, bool lastCoversAll = false,
                 const std::atomic<bool>* stop = nullptr,
                 QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;
    // Rows of the newest reading.
    qsizetype size() const;
    // Readings begun so far, and whether one is under way.
    quint64 readings() const;
    bool reading() const;

private:
    // Which pairs of neighbouring bytes occur in a text, hashed into 256 bits: a cheap test that lets most rows
    // be passed over without looking for a word in them.
    using Grams = std::array<quint64, 4>;
    static Grams gramsOf(std::string_view text);

    struct Row {
        qint64 id = 0;
        qint64 playCount = 0; // INT64_MIN when missing
        quint32 block = 0, at = 0; // where the row's fields begin
        quint16 end[ColumnCount] = {}; // where each field ends, from `at`
        quint8 nulls = 0;
        quint8 cut = 0; // columns longer than kShownChars, kept up to it
        Grams grams{}; // of the four text columns together
    };
    // The rows as one reading saw them; never changed after, so searches read them without a lock.
    struct Rows {
        std::vector<Row> rows;
        // Every field, its letters case-folded, one after the other; a row's fields lie in one block. Blocks are
        // filled in turn, so a reading grows without copying what it holds: a large library's reading takes
        // about what it keeps, never twice that for a moment.
        std::vector<std::string> blocks;
        std::string_view fields(const Row& r, Column from, Column to) const {
            const quint16 begin = from == 0 ? 0 : r.end[from - 1];
            return std::string_view(blocks[r.block]).substr(r.at + begin, r.end[to] - begin);
        }
        std::string_view field(const Row& r, Column c) const { return fields(r, c, c); }
        bool before(const Row& a, const Row& b) const;
    };
    // A reading fails, or fails for want of memory (which another try may find).
    enum class Outcome { Read, Failed, Short };
    static Outcome read(db::Database& db, const db::RunLimits& limits, Rows* out);
    struct Reading {
        QString path;
        qint64 version = -1; // the reader's data version as the rows were read
        QByteArray files;    // the file's stamp as they were read
        Rows rows;
        // The IDs of recent searches in order, for the same search's next page.
        mutable std::mutex recentMutex;
        mutable std::map<std::string, std::shared_ptr<const std::vector<qint64>>> recent;
    };
    // The reader thread: reads whenever asked and the data or the file has changed.
    void readLoop();
    // Null when nothing new was read; *ranShort tells whether that was for want of memory.
    std::shared_ptr<const Reading> readNew(db::Database& own, const QString& path, bool readOnly,
                                           const std::shared_ptr<const Reading>& last, bool* ranShort);
    // A reading made on a page's connection (no reader): false when it could not be made.
    bool readHere(db::Database& db, QDeadlineTimer deadline);
    void swapIn(std::shared_ptr<const Reading> fresh, quint64 generation);

    // A condition with its words folded.
    struct Prepared {
        Condition::Kind kind;
        Column column;
        std::string text;
        std::vector<std::string> words;
        QString raw;
        bool contains;
    };
    // Rows matching the cascade, each with the number of the first query it matches, in no order; nullopt when
    // *stop or the deadline ended the look first.
    using Hits = std::vector<std::pair<int, const Row*>>;
    static std::optional<Hits> matches(const Rows& rows, const std::vector<std::vector<Prepared>>& queries,
                                       bool lastCoversAll, const std::atomic<bool>* stop,
                                       const QDeadlineTimer& deadline);
    static constexpr size_t kRecentSearches = 16;

    // The newest whole reading. Its lock is held only to copy or swap the pointer, never while reading or
    // searching (libstdc++'s atomic shared_ptr hides its lock from ThreadSanitizer, so a plain mutex it is).
    std::shared_ptr<const Reading> newestReading() const;
    mutable std::mutex newestMutex_;
    std::shared_ptr<const Reading> newest_;
    mutable std::mutex mutex_; // guards what follows
    std::condition_variable asked_, readEnded_;
    QString path_;          // the file to read
    bool readOnly_ = false; // and whether the pages may only read it
    bool wanted_ = false;   // a search has asked for a look since the reader last looked
    quint64 looks_ = 0;     // looks begun (each may read the rows), in turn
    quint64 looked_ = 0;    // looks ended
    quint64 begun_ = 0;     // readings of the rows begun
    bool underWay_ = false; // a reading of the rows is under way
    bool short_ = false;    // the latest reading ran short of memory
    quint64 generation_ = 0; // readings forgotten: one begun before is not swapped in
    bool reopen_ = false;   // the reader opens the file anew at its next look
    std::atomic<bool> quit_{false};
    std::thread reader_;    // none when the system refused it
};

// Every letter folded to its case-blind form, letter by letter; UTF-8.
std::string foldCase(const QString& text);

} // namespace tn::scripting
