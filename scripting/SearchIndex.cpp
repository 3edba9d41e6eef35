#include "scripting/SearchIndex.h"

#include "scripting/FilterCounts.h"
#include "scripting/PageBudget.h"
#include "scripting/Support.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <system_error>

namespace tn::scripting {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

int compareNoCase(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The words in order, each starting after the end of the one before (LIKE '%w1%w2%').
bool containsInOrder(std::string_view hay, const std::vector<std::string>& words) {
    size_t from = 0;
    for (const std::string& w : words) {
        const size_t at = hay.find(w, from);
        if (at == std::string_view::npos)
            return false;
        from = at + w.size();
    }
    return true;
}

} // namespace

SearchIndex::Grams SearchIndex::gramsOf(std::string_view text) {
    Grams g{};
    for (size_t i = 1; i < text.size(); ++i) {
        const unsigned bit = (static_cast<unsigned char>(text[i - 1]) * 31u + static_cast<unsigned char>(text[i])) & 255u;
        g[bit >> 6] |= quint64(1) << (bit & 63);
    }
    return g;
}

namespace {

// Appends the UTF-8 text with every letter folded to its case-blind form, letter by letter ("BJÖRK" and
// "björk" fold alike). ASCII runs are folded in place; other text goes through its characters.
void appendFolded(std::string& out, const char* data, size_t size) {
    const size_t at = out.size();
    out.append(data, size);
    bool ascii = true;
    for (size_t i = at; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) >= 0x80) {
            ascii = false;
            break;
        }
        out[i] = lower(out[i]);
    }
    if (ascii)
        return;
    out.resize(at);
    QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
    QChar* p = text.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (p[i].isSurrogate()) {
            if (p[i].isHighSurrogate() && i + 1 < text.size() && p[i + 1].isLowSurrogate()) {
                const char32_t f = QChar::toCaseFolded(QChar::surrogateToUcs4(p[i], p[i + 1]));
                if (QChar::requiresSurrogates(f)) {
                    p[i] = QChar(QChar::highSurrogate(f));
                    p[i + 1] = QChar(QChar::lowSurrogate(f));
                }
                ++i;
            }
            continue;
        }
        const char32_t f = QChar::toCaseFolded(char32_t(p[i].unicode()));
        if (!QChar::requiresSurrogates(f))
            p[i] = QChar(char16_t(f));
    }
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

std::string foldCase(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::string s;
    appendFolded(s, bytes.constData(), static_cast<size_t>(bytes.size()));
    return s;
}


namespace {

// Bytes of the first `chars` characters of UTF-8 text (as SQLite counts them), and whether there are more.
std::pair<size_t, bool> shownPart(const QByteArray& bytes, int chars) {
    int seen = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80 && seen++ == chars)
            return {size_t(i), true};
    }
    return {size_t(bytes.size()), false};
}

} // namespace

namespace {

// A row's fields take at most this many bytes (each column is cut to kShownChars characters, four bytes at most
// each), so a block with this much room left takes the next row without growing.
constexpr size_t kRowBytes = size_t(SearchIndex::ColumnCount) * 4 * size_t(kShownChars + 1);
constexpr size_t kBlockBytes = 1 << 20;
// A reading leaves this much of the process's address space beside it, what a page needs to start and more:
// one that would take it is not made (the search answers for want of memory), so what the index keeps never
// leaves every other page short.
constexpr qint64 kRoomLeft = 20 << 20;
static_assert(kRowBytes <= 0xFFFF, "a row's field ends are 16-bit");

} // namespace

SearchIndex::Outcome SearchIndex::read(db::Database& db, const db::RunLimits& limits, Rows* out) {
    // One character more than is shown tells a text that is cut.
    auto shown = [](const char* column) {
        return QStringLiteral("substr(%1, 1, %2)").arg(QLatin1String(column)).arg(kShownChars + 1);
    };
    std::vector<Row>& rows = out->rows;
    // Room for the rows at once: a vector that grows holds its old and new room together for a moment.
    if (auto count = db.query(QStringLiteral("SELECT count(*) FROM FILES")); count.ok() && count->next()) {
        const size_t n = size_t(std::max<qint64>(count->int64(0), 0)) + 16;
        if (!PageBudget::roomFor(qint64(n * sizeof(Row)) + kRoomLeft))
            return Outcome::Short;
        rows.reserve(n);
    }
    auto st = db.prepare(QStringLiteral("SELECT ID, PLAYCOUNT, %1, %2, %3, %4, %5, %6 FROM FILES")
                             .arg(shown("MD_TITLE"), shown("MD_ARTIST"), shown("MD_ALBUM"), shown("FILETITLE"),
                                  shown("MD_GENREDESC"), shown("MD_YEAR")),
                         limits);
    if (!st.ok())
        return isShortage(st.error(), nullptr) ? Outcome::Short : Outcome::Failed;
    std::vector<std::string>& blocks = out->blocks;
    while (st->next()) {
        if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < kRowBytes) {
            if (!PageBudget::roomFor(qint64(kBlockBytes) + kRoomLeft))
                return Outcome::Short;
            blocks.emplace_back();
            blocks.back().reserve(std::max(kBlockBytes, kRowBytes));
        }
        std::string& text = blocks.back();
        Row r;
        r.id = st->int64(0);
        r.playCount = st->isNull(1) ? LLONG_MIN : st->int64(1);
        r.block = static_cast<quint32>(blocks.size() - 1);
        r.at = static_cast<quint32>(text.size());
        for (int c = 0; c < ColumnCount; ++c) {
            if (st->isNull(2 + c)) {
                r.nulls |= static_cast<quint8>(1u << c);
            } else {
                const QByteArray bytes = st->blob(2 + c);
                const auto [size, cut] = shownPart(bytes, kShownChars);
                if (cut)
                    r.cut |= static_cast<quint8>(1u << c);
                appendFolded(text, bytes.constData(), size);
            }
            r.end[c] = static_cast<quint16>(text.size() - r.at);
        }
        r.grams = gramsOf(out->fields(r, Title, FileTitle));
        rows.push_back(r);
    }
    if (!st->error().isError())
        return Outcome::Read;
    return isShortage(st->error(), &*st) ? Outcome::Short : Outcome::Failed;
}

SearchIndex::SearchIndex() {
    try {
        reader_ = std::thread([this] { readLoop(); });
    } catch (const std::system_error&) {
        // No thread to be had (a task limit): the searching pages read the rows themselves.
    }
}

SearchIndex::~SearchIndex() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    asked_.notify_all();
    if (reader_.joinable())
        reader_.join();
}

bool SearchIndex::refresh(db::Database& db, const std::atomic<bool>* stop, QDeadlineTimer deadline) {
    if (!db.isOpen() || db.path().isEmpty())
        return false;
    if (!reader_.joinable())
        return readHere(db, deadline);
    const QString& path = db.path();
    auto readingOfPath = [this, &path] {
        const std::shared_ptr<const Reading> r = newestReading();
        return r && r->path == path;
    };
    std::unique_lock lock(mutex_);
    path_ = path;
    readOnly_ = db.isReadOnly();
    wanted_ = true;
    asked_.notify_one();
    if (readingOfPath())
        return true;
    // The first reading of this file: nothing to search until it is done. The next look begins after this.
    // A page whose client may leave looks at its flag now and then.
    const quint64 look = looks_ + 1;
    auto gone = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    while (looked_ < look && !quit_ && !gone() && !deadline.hasExpired()) {
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        if (!deadline.isForever())
            next = std::min(next, deadline.deadline<std::chrono::steady_clock>());
        readEnded_.wait_until(lock, next);
    }
    return readingOfPath();
}

bool SearchIndex::readHere(db::Database& db, QDeadlineTimer deadline) {
    const QString path = db.path();
    const QByteArray files = libraryFileStamp(path);
    const std::shared_ptr<const Reading> last = newestReading();
    if (last && last->path == path && last->files == files)
        return true;
    quint64 generation;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
        ++begun_;
    }
    auto fresh = std::make_shared<Reading>();
    fresh->path = path;
    fresh->files = files;
    db::RunLimits limits;
    limits.valueBytes = 0;
    const qint64 left = deadline.remainingTime();
    limits.timeMs = left < 0 || left > INT_MAX ? INT_MAX : int(std::max<qint64>(left, 1));
    const Outcome outcome = read(db, limits, &fresh->rows);
    std::lock_guard lock(mutex_);
    short_ = outcome == Outcome::Short;
    if (outcome != Outcome::Read)
        return last && last->path == path;
    swapIn(std::move(fresh), generation);
    return true;
}

void SearchIndex::swapIn(std::shared_ptr<const Reading> fresh, quint64 generation) {
    // Under mutex_: a reading begun before the index forgot its readings is not kept.
    if (generation != generation_)
        return;
    std::lock_guard swap(newestMutex_);
    newest_ = std::move(fresh);
}

void SearchIndex::forget() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        reopen_ = true;
    }
    std::lock_guard swap(newestMutex_);
    newest_.reset();
}

std::shared_ptr<const SearchIndex::Reading> SearchIndex::newestReading() const {
    std::lock_guard lock(newestMutex_);
    return newest_;
}

void SearchIndex::readLoop() {
    db::Database own; // this thread's alone
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [this] { return wanted_ || quit_; });
        if (quit_)
            return;
        wanted_ = false;
        ++looks_;
        const QString path = path_;
        const bool readOnly = readOnly_;
        const quint64 generation = generation_;
        if (std::exchange(reopen_, false))
            own = db::Database();
        lock.unlock();
        std::shared_ptr<const Reading> fresh;
        bool ranShort = false;
        try {
            fresh = readNew(own, path, readOnly, newestReading(), &ranShort);
        } catch (const std::bad_alloc&) {
            // Short of memory: this reading is dropped, the newest whole one stays, and the next search asks
            // again.
            fresh.reset();
            ranShort = true;
        }
        lock.lock();
        if (fresh)
            swapIn(std::move(fresh), generation);
        short_ = ranShort;
        underWay_ = false;
        ++looked_;
        readEnded_.notify_all();
    }
}

std::shared_ptr<const SearchIndex::Reading> SearchIndex::readNew(db::Database& own, const QString& path,
                                                                 bool readOnly,
                                                                 const std::shared_ptr<const Reading>& last,
                                                                 bool* ranShort) {
    if (!own.isOpen() || own.path() != path) {
        // As the pages open it: a file they may only read may lack what a connection that writes needs.
        auto opened =
            db::Database::open(path, readOnly ? db::Database::Mode::ReadOnly : db::Database::Mode::ReadWrite);
        if (!opened.ok()) {
            *ranShort = isShortage(opened.error(), nullptr);
            return {};
        }
        own = std::move(opened).value();
        own.setStopFlag(&quit_);
    }
    // Taken before the rows are read: a commit in between is read now and makes one more reading later.
    const QByteArray files = libraryFileStamp(path);
    const qint64 version = own.dataStamp().others;
    if (version < 0)
        return {};
    const bool sameFile = last && last->path == path;
    if (sameFile && version == last->version)
        return {};
    auto fresh = std::make_shared<Reading>();
    fresh->path = path;
    fresh->version = version;
    fresh->files = files;
    {
        std::lock_guard lock(mutex_);
        ++begun_;
        underWay_ = true;
    }
    db::RunLimits limits;
    limits.valueBytes = 0;
    limits.timeMs = INT_MAX;
    const Outcome outcome = read(own, limits, &fresh->rows);
    *ranShort = outcome == Outcome::Short;
    if (outcome != Outcome::Read)
        return {};
    return fresh;
}

quint64 SearchIndex::readings() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

bool SearchIndex::ranShort() const {
    std::lock_guard lock(mutex_);
    return short_;
}

bool SearchIndex::reading() const {
    std::lock_guard lock(mutex_);
    return underWay_;
}

qsizetype SearchIndex::size() const {
    const std::shared_ptr<const Reading> r = newestReading();
    return r ? static_cast<qsizetype>(r->rows.rows.size()) : 0;
}

bool SearchIndex::Rows::before(const Row& a, const Row& b) const {
    if (a.playCount != b.playCount)
        return a.playCount > b.playCount;
    for (Column c : {Title, FileTitle}) {
        const bool an = a.nulls & (1u << c), bn = b.nulls & (1u << c);
        if (an != bn)
            return an;
        if (!an) {
            const int d = compareNoCase(field(a, c), field(b, c));
            if (d != 0)
                return d < 0;
        }
    }
    return a.id < b.id;
}

SearchIndex::Found SearchIndex::search(const std::vector<Query>& cascade, bool lastCoversAll,
                                      const std::atomic<bool>* stop, QDeadlineTimer deadline) const {
    // Each word is folded once per search rather than once per row.
    std::vector<std::vector<Prepared>> queries;
    for (const Query& q : cascade) {
        std::vector<Prepared> p;
        for (const Condition& c : q) {
            Prepared x{c.kind, c.column, foldCase(c.text), {}, c.text, c.contains};
            for (const QString& w : c.words)
                x.words.push_back(foldCase(w));
            p.push_back(std::move(x));
        }
        queries.push_back(std::move(p));
    }
    // The same search comes again for its next page: its matches are kept until the index is read anew.
    std::string key(lastCoversAll ? "1" : "0");
    for (const std::vector<Prepared>& q : queries) {
        key += '\x01';
        for (const Prepared& c : q) {
            key += '\x02';
            key += char('0' + int(c.kind));
            key += char('0' + int(c.column));
            key += c.contains ? '1' : '0';
            key += c.text;
            key += '\x03';
            key += c.raw.toStdString();
            for (const std::string& w : c.words) {
                key += '\x03';
                key += w;
            }
        }
    }
    const std::shared_ptr<const Reading> reading = newestReading();
    if (!reading)
        return {std::make_shared<const std::vector<qint64>>(), false};
    const bool current = libraryFileStamp(reading->path) == reading->files;
    const Rows& rows = reading->rows;
    {
        std::lock_guard lock(reading->recentMutex);
        if (auto at = reading->recent.find(key); at != reading->recent.end())
            return {at->second, current};
    }
    // In order once, so each later page of it is a slice.
    std::optional<Hits> found = matches(rows, queries, lastCoversAll, stop, deadline);
    if (!found)
        return {std::make_shared<const std::vector<qint64>>(), current, true};
    Hits& hits = *found;
    std::sort(hits.begin(), hits.end(), [&rows](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return rows.before(*a.second, *b.second);
    });
    auto ids = std::make_shared<std::vector<qint64>>();
    ids->reserve(hits.size());
    for (const auto& h : hits)
        ids->push_back(h.second->id);
    std::lock_guard lock(reading->recentMutex);
    if (reading->recent.size() >= kRecentSearches)
        reading->recent.clear();
    reading->recent.emplace(std::move(key), ids);
    return {ids, current};
}

std::optional<SearchIndex::Hits> SearchIndex::matches(const Rows& rows,
                                                      const std::vector<std::vector<Prepared>>& queries,
                                                      bool lastCoversAll, const std::atomic<bool>* stop,
                                                      const QDeadlineTimer& deadline) {
    auto field = [&rows](const Row& r, Column c) { return rows.field(r, c); };
    auto holds = [&field](const Row& r, const Prepared& c) {
        const bool isNull = r.nulls & (1u << c.column);
        switch (c.kind) {
        case Condition::Equals:
            return !isNull && !(r.cut & (1u << c.column)) && field(r, c.column) == c.text;
        case Condition::Contains:
            return !isNull && containsInOrder(field(r, c.column), c.words);
        case Condition::YearSuffix: {
            if (isNull)
                return false;
            const std::string_view y = field(r, Year);
            return QString::fromUtf8(y.data(), static_cast<qsizetype>(y.size())).right(2) == c.raw.right(2).toLower();
        }
        case Condition::EmptyTitleThenFileTitle: {
            const bool noTitle = (r.nulls & (1u << Title)) || field(r, Title).empty();
            if (!noTitle || (r.nulls & (1u << FileTitle)))
                return false;
            if (c.contains)
                return containsInOrder(field(r, FileTitle), c.words);
            return !(r.cut & (1u << FileTitle)) && field(r, FileTitle) == c.text;
        }
        }
        return false;
    };
    auto matchesQuery = [&](const Row& r, size_t q) {
        for (const Prepared& c : queries[q])
            if (holds(r, c))
                return true;
        return false;
    };
    Hits hits;
    const size_t last = queries.empty() ? 0 : queries.size() - 1;
    // When the last query only looks for words in the four text columns, which lie side by side, a row in
    // which none of its first words occurs anywhere in that stretch cannot match: one look per word instead
    // of one per column.
    std::vector<std::string> firstWords;
    std::vector<Grams> firstGrams;
    bool spanCheck = lastCoversAll && !queries.empty();
    for (const Prepared& c : spanCheck ? queries[last] : std::vector<Prepared>{}) {
        if (c.kind != Condition::Contains || c.column > FileTitle || c.words.empty()) {
            spanCheck = false;
            break;
        }
        if (std::find(firstWords.begin(), firstWords.end(), c.words.front()) == firstWords.end()) {
            firstWords.push_back(c.words.front());
            firstGrams.push_back(gramsOf(c.words.front()));
        }
    }
    // A look at the page's end every so many rows: a pass over a large library takes a while.
    constexpr size_t kRowsBetweenLooks = 4096;
    size_t untilLook = 0;
    for (const Row& r : rows.rows) {
        if (untilLook-- == 0) {
            if ((stop && stop->load(std::memory_order_relaxed)) || deadline.hasExpired())
                return std::nullopt;
            untilLook = kRowsBetweenLooks - 1;
        }
        if (spanCheck) {
            const std::string_view span = rows.fields(r, Title, FileTitle);
            bool any = false;
            for (size_t w = 0; w < firstWords.size() && !any; ++w) {
                // Every pair of neighbouring letters of the word must occur in the row before it is looked for.
                const Grams& g = firstGrams[w];
                if ((r.grams[0] & g[0]) != g[0] || (r.grams[1] & g[1]) != g[1] || (r.grams[2] & g[2]) != g[2] ||
                    (r.grams[3] & g[3]) != g[3])
                    continue;
                any = span.find(firstWords[w]) != std::string_view::npos;
            }
            if (!any)
                continue;
        }
        if (lastCoversAll && !queries.empty() && !matchesQuery(r, last))
            continue;
        for (size_t q = 0; q < queries.size(); ++q) {
            if (matchesQuery(r, q)) {
                hits.emplace_back(static_cast<int>(q), &r);
                break;
            }
        }
    }
    return hits;
}

} // namespace tn::scripting
