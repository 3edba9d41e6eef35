#pragma once
// TnS.Data: the library's navigation lists (artists, albums, filters, ratings, virtual folders), the files of
// any such list a page at a time, the free-text search with a suggested word, and one file as an item.
#include "scripting/FilterCounts.h"
#include "scripting/LibItem.h"
#include "scripting/Library.h"
#include "scripting/Recordset.h"
#include "scripting/SavedStatementHook.h"
#include "vbscript/Host.h"

#include <QHash>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <optional>

namespace tn::scripting {

// The kinds of list a GetFiles location belongs to.
enum class Section { Library = 0, Filters = 1, Ratings = 2, VirtualFolders = 3 };

// A database failure as pages see it.
inline constexpr int kDatabaseError = -2147467259; // 0x80004005

class SearchIndex;

class Data : public vbs::HostObject {
public:
    // Without `filterCounts` the object keeps counts of its own, and its pages wait for them; without
    // `searchIndex`, a search index of its own.
    explicit Data(std::shared_ptr<Library> lib, std::shared_ptr<FilterCounts> filterCounts = {},
                  std::shared_ptr<SearchIndex> searchIndex = {});
    ~Data() override;

    // Null when the library could not be opened.
    const std::shared_ptr<Library>& library() const { return lib_; }
    void setLibrary(std::shared_ptr<Library> lib);

    // The fixed list labels in the server's language: `text(n)` is the language text of number n. An lcid
    // below 1 restores the English labels; the same lcid twice reads the texts once.
    void applyLanguage(int lcid, const std::function<QString(int)>& text);
    const QString& unknownLabel() const { return unknown_; }
    // The page's flag: once it reads true, the page no longer waits for filter counts.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // The running page's gate before each saved filter statement, and before a list read whose cost grows with
    // the list (one that sorts it, or passes over rows); none: they run.
    void setSavedStatementGate(SavedStatementGate gate) { savedGate_ = std::move(gate); }
    // The page's budget: the rows it copies count against it, and a saved filter runs no longer than the page
    // has left. None: no bound beyond the filters' own.
    void setBudget(std::shared_ptr<PageBudget> budget) { budget_ = std::move(budget); }

    vbs::Ref<LibItem> item(const QVariant& key);
    // Where a page of a list starts, as the page before it left it: rows after `after`, else the rows just
    // before `before`, else from the row numbered startAt. On return, `after` is the key of the page's last row
    // when rows follow it and `before` that of its first row when rows precede it; each is empty otherwise. A
    // key names a place in the list's order, not a row, so rows inserted or deleted on earlier pages move no
    // row of the next one onto a page already shown.
    // With `lastPage`, a row number past the list's end (and no key) gives the list's last page; without it
    // such a page is empty. Where a page starts elsewhere than its row number asked (where a key placed it, or
    // that last page), `from` is set to the number of its first row (else left 0).
    struct PageKeys {
        QString after, before;
        bool lastPage = false;
        qint64 from = 0;
    };
    // What a search tells besides its rows; members stay unset where pages see their arguments untouched.
    struct SearchExtras {
        std::optional<bool> gotEof;
        bool suggested = false;
        std::optional<QString> suggestion; // nullopt with `suggested`: the picker found no word (Empty)
    };
    // Words of a search beyond these are not looked for.
    static constexpr int kMaxSearchWords = 16;
    // Null when the library is not available.
    // With `keys`, a page of a search goes on from the rows the page before it showed, as with getFiles.
    RecordsetRef searchFor(const QString& words, int startAt = 0, int returnCount = 0, SearchExtras* extras = nullptr,
                           PageKeys* keys = nullptr);
    // A page of a list, as getFiles takes one.
    struct Page {
        int startAt = 0, returnCount = 0;
        bool* gotEof = nullptr;
        qint64* totalCount = nullptr;
        PageKeys* keys = nullptr;
    };
    // Without `page`, the whole list.
    RecordsetRef getArtists(std::optional<Page> page = std::nullopt);
    RecordsetRef getAlbums(const QString& artist);
    RecordsetRef getFilters();
    RecordsetRef getRatings();
    RecordsetRef getVFolders();
    // `location` as pages pass it (an array of artist and album, or an id); null when no statement applies. A
    // saved filter that ran out of its time or memory gives what it listed before, and totalCount
    // FilterCounts::kRanOut; one that cannot be run, totalCount FilterCounts::kCannotRun. A saved filter's
    // statement runs once for the page, within its bounds.
    RecordsetRef getFiles(const vbs::Value& location, Section section = Section::Library, int startAt = 0,
                          int returnCount = 0, bool* gotEof = nullptr, qint64* totalCount = nullptr,
                          PageKeys* keys = nullptr);

    static const vbs::ClassDesc& describe();

private:
    bool available() const { return lib_ && lib_->ready(); }
    // A recordset whose rows count against the page's budget.
    RecordsetRef newRecordset(QStringList columns) const;
    void defaultLabels();
    struct Groups;
    // The groups the statement lists, as kept or read anew.
    std::shared_ptr<const Groups> groupList(const QString& sql, const std::optional<QString>& artist);
    // The whole list of groups as a recordset, over rows made once and shared by every page.
    RecordsetRef wholeList(const Groups& groups);
    // The recordset row of the list's row `row`.
    std::vector<vbs::Value> groupRow(const Groups& groups, qsizetype row) const;
    // A page of a list of groups, from a row number or a key, as listFiles gives a page of files.
    RecordsetRef groupPage(const Groups& groups, int startAt, int returnCount, bool* gotEof, qint64* totalCount,
                           PageKeys* keys);
    std::shared_ptr<const Groups> readGroups(const QString& sql, const std::optional<QString>& artist);
    // A count query of the page; 0 on any error but the page's running out.
    qint64 countOrZero(const QString& sql, qint64 arg);
    // What one of the page's statements may take: the program's own statements have the page's time and memory
    // left; a saved filter its own bounds, or what the page has left where that is less, and running out of
    // memory is the filter's, not the page's.
    enum class Kind { Own, Saved };
    struct Bounds {
        db::RunLimits limits;
        bool pageTime = false;   // the statement's time is what the page had left
        bool pageMemory = false; // and its memory, whose end ends the page
    };
    Bounds bounds(Kind kind) const;
    // A statement of the page with the bounds it runs under.
    struct Query {
        db::Statement st;
        Bounds bounds;
    };
    // A statement of the page's own, with its arguments bound to "?" in turn.
    template <class... Args> Query pageQuery(const QString& sql, const Args&... args);
    // Ends the page when the statement was stopped by what the page had left; else raises its error, if any.
    void raiseIfFailed(const Query& q) const;
    void endIfPageSpent(const Query& q) const;
    // The rows of a saved filter's statement, a page of them, from one run of it; totalCount kRanOut when the
    // filter ran out of its bounds before its end, kCannotRun when it failed as it ran.
    RecordsetRef walkFilter(Query& filter, int startAt, int returnCount, bool* gotEof, qint64* totalCount,
                            PageKeys* keys);
    // The rows of a fixed list of files, a page of them, as the page shows them.
    struct Listing;
    RecordsetRef listFiles(const Listing& list, qint64 startAt, int returnCount, bool* gotEof, qint64* totalCount,
                           PageKeys* keys, bool retried = false);
    // Appends the row `st` is on to the files recordset; `cols` are the indexes of its columns.
    void appendFile(Recordset& rs, const db::Statement& st, const int (&cols)[9]) const;
    // Drops the kept lists when the library's data changed; false when that cannot be told (nothing may be
    // kept then).
    bool freshenCache();

    std::shared_ptr<Library> lib_;
    QString unknown_, top20_;
    QString ratings_[6];
    int lastLanguage_ = 0;
    std::shared_ptr<SearchIndex> index_;
    // Artist and album lists as last read, kept (within a bound, those used last) until the library's data
    // changes: every front page asks for the same list, and grouping 100,000 rows costs far more than the page around it.
    struct Groups {
        qint64 blank = 0;
        // The names one after another, and each group's place among them, in the reader's order. A few large
        // blocks, not one a name: a list read for one page goes back to the system whole when the page ends,
        // where blocks of its names would stay in the heap among what other pages left there.
        QString text;
        struct Group {
            qsizetype at, size;
            qint64 count;
        };
        std::vector<Group> named;
        QStringView name(const Group& g) const { return QStringView(text).sliced(g.at, g.size); }
        // Rows of the list: the unknown group's first, where there is one.
        qsizetype blankRows() const { return blank > 0 ? 1 : 0; }
        qsizetype size() const { return qsizetype(named.size()) + blankRows(); }
        qint64 bytes = 0; // about what the list and its rows hold
        // The recordset rows of the whole list (blank ones under `rowsUnknown`), made once it is asked for.
        mutable std::shared_ptr<const Recordset::Rows> rows;
        mutable QString rowsUnknown;
    };
    struct GroupCache;
    std::unique_ptr<GroupCache> groups_;
    std::shared_ptr<FilterCounts> filterCounts_;
    const std::atomic<bool>* stop_ = nullptr;
    SavedStatementGate savedGate_;
    std::shared_ptr<PageBudget> budget_;
};

} // namespace tn::scripting
