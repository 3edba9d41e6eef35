#pragma once
// The searchable texts of FILES held in memory, so a search does not read the whole table from disk on every
// call. Matching ignores the case of every letter, not only ASCII ("BJÖRK" finds "Björk"); rows are ordered
// by play count (highest first, missing last), then title and file title without case (missing first), then
// ID. The index reloads itself when anyone has committed changes since it was built.
//
// One index serves every page thread of a server: it reads the library on a connection of its own, whose
// data version tells of every other connection's commits. A search works on the copy it started with, even
// when a newer one is read meanwhile; a page that finds the data changed waits for the newer one, and pages
// that wait together share the one reading that begins after them.
#include "platform/db/Database.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tn::scripting {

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

    // Brings the index up to date with the library file `db` has open; false when it cannot be read, or when
    // `stop` (if given) reads true while the rows are read. Any thread may call it, and search, at any time.
    bool refresh(const db::Database& db, const std::atomic<bool>* stop = nullptr);
    // IDs of the rows matching the first query, then those matching the second and not the first, and so on,
    // each group in the library's order; only the first `limit` IDs (all when limit < 0). When every row of an
    // earlier query also matches the last one (`lastCoversAll`), rows failing the last are skipped at once.
    std::vector<qint64> search(const std::vector<Query>& cascade, qint64 limit, bool lastCoversAll = false) const;
    qsizetype size() const;
    // Readings of the rows begun so far.
    quint64 readings() const;

private:
    // Which pairs of neighbouring bytes occur in a text, hashed into 256 bits: a cheap test that lets most rows
    // be passed over without looking for a word in them.
    using Grams = std::array<quint64, 4>;
    static Grams gramsOf(std::string_view text);

    struct Row {
        qint64 id = 0;
        qint64 playCount = 0; // INT64_MIN when missing
        quint32 start[ColumnCount + 1] = {};
        quint8 nulls = 0;
        Grams grams{}; // of the four text columns together
    };
    // The rows as read once; never changed after, so searches read it without the lock.
    struct Rows {
        std::vector<Row> rows;
        std::string text; // every field, its letters case-folded, one after the other
        std::string_view field(const Row& r, Column c) const {
            return std::string_view(text).substr(r.start[c], r.start[c + 1] - r.start[c]);
        }
        bool before(const Row& a, const Row& b) const;
    };
    static bool read(db::Database& db, Rows* out);

    // A condition with its words folded.
    struct Prepared {
        Condition::Kind kind;
        Column column;
        std::string text;
        std::vector<std::string> words;
        QString raw;
        bool contains;
    };
    // Rows matching the cascade, each with the number of the first query it matches, in no order.
    using Hits = std::vector<std::pair<int, const Row*>>;
    static Hits matches(const Rows& rows, const std::vector<std::vector<Prepared>>& queries, bool lastCoversAll);
    static constexpr size_t kRecentSearches = 16;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable readEnded_;
    bool reading_ = false; // a page reads the rows anew; own_ is its alone until then
    quint64 begun_ = 0;    // readings begun, the one under way included
    quint64 read_ = 0;     // the number of the reading rows_ came from (they are begun and end in turn)
    db::Database own_;     // reads the rows and tells of changes
    qint64 version_ = -1;      // own_'s data version when the rows were read
    std::shared_ptr<const Rows> rows_;
    // The IDs of recent searches in order, for the same search's next page; of the current rows only.
    mutable std::map<std::string, std::shared_ptr<const std::vector<qint64>>> recent_;
};

// Every letter folded to its case-blind form, letter by letter; UTF-8.
std::string foldCase(const QString& text);

} // namespace tn::scripting
