#include "scripting/Data.h"

#include <algorithm>
#include <limits>
#include <list>
#include <new>

#include "medialib/words/Soundex.h"
#include "platform/vbrt/OleDate.h"
#include "platform/vbrt/VbRuntime.h"
#include "scripting/Helpers.h"
#include "scripting/SearchIndex.h"
#include "shared/textpath/TextPath.h"
#include "scripting/Support.h"
#include "vbscript/Convert.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QSet>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Ref;
using vbs::Value;

namespace {

db::Statement prepared(db::Result<db::Statement> st) {
    if (!st.ok())
        raiseDatabase(st.error());
    return std::move(st).value();
}

// A search row's time as "yyyy-dd-MM HH:mm:ss", written digit by digit: the general formatter cost a tenth of
// a search page. Years outside 0-9999 go through it still.
QString searchTimeText(const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    if (d.year() < 0 || d.year() > 9999)
        return when.toString(QStringLiteral("yyyy-dd-MM HH:mm:ss"));
    char16_t text[19];
    auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, d.year(), 4);
    text[4] = u'-';
    put(5, d.day(), 2);
    text[7] = u'-';
    put(8, d.month(), 2);
    text[10] = u' ';
    put(11, t.hour(), 2);
    text[13] = u':';
    put(14, t.minute(), 2);
    text[16] = u':';
    put(17, t.second(), 2);
    return QString(reinterpret_cast<const QChar*>(text), 19);
}

// Pages pass numbers as numbers or as texts that read as numbers.
std::optional<qint64> wholeNumber(const Value& v) {
    const Value x = vbs::deref(v);
    if (x.isString()) {
        if (!vb::isNumeric(x.rawString()))
            return std::nullopt;
        return vb::roundToInt64(vb::val(x.rawString()));
    }
    if (!x.isNumeric())
        return std::nullopt;
    return vb::roundToInt64(vbs::toDouble(x));
}

QString trackText(const QString& track) {
    const QString t = track.trimmed();
    if (!vb::isNumeric(t))
        return {};
    const qint64 n = vb::roundToInt64(vb::val(t));
    return n < 0 ? QString::number(n) : QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

Value orNothing(const RecordsetRef& rs) {
    return rs ? Value(rs) : Value::nothing();
}

void writeRef(const Args& a, int i, const Value& v) {
    if (i < a.size())
        a.ref(i) = v;
}

// A page asked for past its list's end is the list's last page: the page's row number becomes its first row's.
void writeStart(const Args& a, int i, const Data::PageKeys& keys) {
    if (keys.from > 0 && a.has(i))
        writeRef(a, i, Value(static_cast<int>(std::min<qint64>(keys.from, std::numeric_limits<int>::max()))));
}

// Sort keys are compared on this many first characters: enough to order any real names, little for a sort to hold.
// The library's list indexes are made on the same keys, so pages read the lists through them.
constexpr int kKeyChars = 256;

// What a search page shows of a row: its texts as far as the index holds them.
QString searchColumns() {
    QStringList columns{QStringLiteral("ID")};
    for (const char* text : {"FILENAME", "MD_TITLE", "MD_ARTIST", "MD_ALBUM", "MD_GENREDESC", "MD_YEAR", "MD_TRACK",
                             "TYPE"})
        columns << QStringLiteral("substr(%1, 1, %2)").arg(QLatin1String(text)).arg(kShownChars);
    columns << QStringLiteral("DURATION") << QStringLiteral("SIZE") << QStringLiteral("DATETIME");
    return columns.join(QLatin1String(", "));
}

// What picks the rows of an artist or album named `name` in the parameter `param`: a list shows and links a name
// as far as its first kShownChars characters, so a name of just that length names every one it begins; any other
// is whole. Either way the column's index finds them: the byte 0xF5 stands above every byte UTF-8 text holds, so
// the range from the name to the name followed by it holds exactly the texts the name begins.
bool namesSeveral(const QString& name) {
    return std::count_if(name.begin(), name.end(), [](QChar c) { return !c.isLowSurrogate(); }) == kShownChars;
}

QString namedBy(const QString& column, const QString& param, const QString& name) {
    if (!namesSeveral(name))
        return QStringLiteral("%1 = %2").arg(column, param);
    return QStringLiteral("(%1 >= %2 AND %1 < %2 || CAST(X'F5' AS TEXT))").arg(column, param);
}

} // namespace

namespace {

const QStringList& fileColumns() {
    static const QStringList columns{
        QStringLiteral("Key"),          QStringLiteral("ID"),       QStringLiteral("Track"),
        QStringLiteral("Title"),        QStringLiteral("Size"),     QStringLiteral("DurationDesc"),
        QStringLiteral("Duration"),     QStringLiteral("Filename"), QStringLiteral("Type")};
    return columns;
}

// The statement columns a files row is made of, in the order listFiles selects them.
enum FileColumn { cPath, cId, cTrack, cTitle, cFileTitle, cName, cSize, cDuration, cType };

// A place in a list as a page's link carries it, the one form of every list's keys: values, each as a letter
// and its text ("n" missing, "i" a whole number, "r" a real, "t" a text, "x" bytes in hex), texts with their
// length, so a key reads back exactly. What the values are is the list's: those of its sort keys at a row, the
// rows before it (a saved filter's), the rows a page showed (a search's), a group's name.
QString pageKeyText(const std::vector<QVariant>& values) {
    QString key;
    for (const QVariant& v : values) {
        if (v.isNull()) {
            key += u"n;";
        } else if (v.typeId() == QMetaType::LongLong) {
            key += u'i' + QString::number(v.toLongLong()) + u';';
        } else if (v.typeId() == QMetaType::Double) {
            key += u'r' + QString::number(v.toDouble(), 'g', 17) + u';';
        } else if (v.typeId() == QMetaType::QByteArray) {
            const QByteArray hex = v.toByteArray().toHex();
            key += u'x' + QString::number(hex.size()) + u':' + QString::fromLatin1(hex);
        } else {
            const QString text = v.toString();
            key += u't' + QString::number(text.size()) + u':' + text;
        }
    }
    return key;
}

// A key's values, at least one and at most `most`; none when it is empty or not a key.
std::optional<std::vector<QVariant>> pageKeyValues(const QString& key, size_t most) {
    // Keys of the library's lists are far shorter: their texts are read as far as they sort.
    if (key.isEmpty() || key.size() > 16 * kKeyChars)
        return std::nullopt;
    std::vector<QVariant> values;
    qsizetype at = 0;
    auto numberUntil = [&key, &at](QChar end) -> std::optional<QString> {
        const qsizetype stop = key.indexOf(end, at);
        if (stop < 0)
            return std::nullopt;
        QString text = key.mid(at, stop - at);
        at = stop + 1;
        return text;
    };
    while (at < key.size() && values.size() < most) {
        const QChar kind = key[at++];
        if (kind == u'n') {
            if (at >= key.size() || key[at] != u';')
                return std::nullopt;
            ++at;
            values.emplace_back();
            continue;
        }
        bool ok = false;
        if (kind == u'i' || kind == u'r') {
            const std::optional<QString> text = numberUntil(u';');
            if (!text)
                return std::nullopt;
            if (kind == u'i') {
                // A whole number past what a row count holds is read as the farthest one: past the end of any
                // list, as every count beyond the list's rows is.
                qint64 n = text->toLongLong(&ok);
                const bool negative = text->startsWith(u'-');
                if (!ok && text->size() > qsizetype(negative) &&
                    std::all_of(text->begin() + qsizetype(negative), text->end(),
                                [](QChar c) { return c >= u'0' && c <= u'9'; })) {
                    n = negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
                    ok = true;
                }
                values.emplace_back(n);
            } else {
                values.emplace_back(text->toDouble(&ok));
            }
        } else if (kind == u't' || kind == u'x') {
            const std::optional<QString> length = numberUntil(u':');
            const qsizetype size = length ? length->toLongLong(&ok) : -1;
            if (!ok || size < 0 || size > key.size() - at)
                return std::nullopt;
            const QString text = key.mid(at, size);
            at += size;
            if (kind == u't')
                values.emplace_back(text);
            else {
                const QByteArray hex = text.toLatin1();
                ok = size % 2 == 0 && std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(uchar(c)); });
                values.emplace_back(QByteArray::fromHex(hex));
            }
        }
        if (!ok)
            return std::nullopt;
    }
    if (at != key.size())
        return std::nullopt;
    return values;
}

// A search's key holds at most this many of the rows a page showed, a saved filter's as many and as many as
// kFollowingRows of those after it.
constexpr size_t kKeyRows = 64;
constexpr size_t kFollowingRows = 16;

bool isWhole(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong;
}

// A place in a list that is walked from its start (a saved filter's): the number of rows before it.
std::optional<qint64> pageKeyCount(const QString& key) {
    const auto values = pageKeyValues(key, 1);
    if (!values || !isWhole(values->front()) || values->front().toLongLong() < 0)
        return std::nullopt;
    return values->front().toLongLong();
}

// A saved filter's Next: the rows before the page, then how many IDs of the rows the page before showed follow
// (its last row first), then how many IDs of the rows after it follow them. A key of rows before alone names
// none. Counts are read against what the key holds, never added to (they are the client's).
struct FilterPlace {
    qint64 before = 0;
    std::vector<qint64> shown, following;
};
std::optional<FilterPlace> pageKeyFilterPlace(const QString& key) {
    const auto values = pageKeyValues(key, 3 + kKeyRows + kFollowingRows);
    if (!values || !std::all_of(values->begin(), values->end(), isWhole) || values->front().toLongLong() < 0)
        return std::nullopt;
    FilterPlace place{values->front().toLongLong(), {}, {}};
    size_t at = 1;
    for (std::vector<qint64>* ids : {&place.shown, &place.following}) {
        if (at == values->size())
            break;
        const qint64 n = (*values)[at++].toLongLong();
        if (n < 0 || n > qint64(values->size() - at))
            return std::nullopt;
        for (qint64 i = 0; i < n; ++i)
            ids->push_back((*values)[at++].toLongLong());
    }
    if (at != values->size())
        return std::nullopt;
    return place;
}

// Where a page of `count` rows (0: all) asked to start at row `first` of a list of `rows` starts: past the
// list's end, for pages that take it (`keys->lastPage`), the list's last page.
qint64 pageStart(qint64 first, qint64 rows, qint64 count, const Data::PageKeys* keys) {
    if (first <= rows || rows < 1 || !keys || !keys->lastPage)
        return first;
    const qint64 per = count > 0 ? count : rows;
    return (rows - 1) / per * per + 1;
}

// The number of a page's first row, `from`, goes back to the page where the page starts elsewhere than the row
// number it asked for (`first`, as the list reads it): a page a key placed is numbered by its place, whatever
// row number came beside the key, and one past the list's end by the last page's. Else the page's number stays
// as the page gave it.
void numberPage(Data::PageKeys* keys, bool byKey, qint64 first, qint64 from) {
    if (keys && (byKey || from != first))
        keys->from = from;
}

} // namespace

struct Data::GroupCache {
    db::Database::DataStamp stamp;
    // Album lists of many artists would grow without end: at most this many are kept.
    static constexpr size_t kMaxLists = 512;
    // What the kept lists may hold in all. A longer list (tens of thousands of artists) is read for its page and
    // given back when the page ends: kept by every page thread, it would hold what the search index needs to read
    // the library under a limit of the address space.
    static constexpr qint64 kMaxKeptBytes = 2 << 20;
    qint64 keptBytes = 0;
    // By statement and artist ("\0" between them; no artist: the statement alone), the one used last first: a
    // list that does not fit makes room by those used longest ago, so lists nobody asks for again cannot keep out
    // one that is asked for.
    using Kept = std::pair<QString, std::shared_ptr<const Groups>>;
    std::list<Kept> byUse;
    QHash<QString, std::list<Kept>::iterator> lists;

    void clear() {
        lists.clear();
        byUse.clear();
        keptBytes = 0;
    }
    std::shared_ptr<const Groups> find(const QString& key) {
        const auto at = lists.constFind(key);
        if (at == lists.cend())
            return nullptr;
        byUse.splice(byUse.begin(), byUse, *at);
        return byUse.front().second;
    }
    void keep(const QString& key, std::shared_ptr<const Groups> groups) {
        if (groups->bytes > kMaxKeptBytes)
            return;
        while (!byUse.empty() && (byUse.size() >= kMaxLists || keptBytes + groups->bytes > kMaxKeptBytes)) {
            keptBytes -= byUse.back().second->bytes;
            lists.remove(byUse.back().first);
            byUse.pop_back();
        }
        byUse.emplace_front(key, std::move(groups));
        try {
            lists.insert(key, byUse.begin());
        } catch (...) {
            byUse.pop_front();
            throw;
        }
        keptBytes += byUse.front().second->bytes;
    }
};

Data::Data(std::shared_ptr<Library> lib, std::shared_ptr<FilterCounts> filterCounts,
           std::shared_ptr<SearchIndex> searchIndex)
    : HostObject(describe()), lib_(std::move(lib)),
      index_(searchIndex ? std::move(searchIndex) : std::make_shared<SearchIndex>()),
      groups_(std::make_unique<GroupCache>()),
      filterCounts_(filterCounts ? std::move(filterCounts) : std::make_shared<FilterCounts>()) {
    defaultLabels();
}

Data::~Data() = default;

void Data::setLibrary(std::shared_ptr<Library> lib) {
    // The index reads whichever library file it is asked about.
    lib_ = std::move(lib);
    groups_ = std::make_unique<GroupCache>();
}

void Data::defaultLabels() {
    top20_ = QStringLiteral("PlayCount Top-20");
    ratings_[0] = QStringLiteral("Not Rated");
    ratings_[1] = QStringLiteral("Very Low");
    ratings_[2] = QStringLiteral("Low");
    ratings_[3] = QStringLiteral("Average");
    ratings_[4] = QStringLiteral("High");
    ratings_[5] = QStringLiteral("Very High");
    unknown_ = QStringLiteral("{Unknown}");
}

void Data::applyLanguage(int lcid, const std::function<QString(int)>& text) {
    if (lcid < 1 || !text) {
        lastLanguage_ = 0;
        defaultLabels();
        return;
    }
    if (lcid == lastLanguage_)
        return;
    top20_ = text(8);
    for (int r = 0; r <= 5; ++r)
        ratings_[r] = text(14 - r);
    unknown_ = text(141);
    lastLanguage_ = lcid;
}

RecordsetRef Data::newRecordset(QStringList columns) const {
    return RecordsetRef(new Recordset(std::move(columns), budget_));
}

Ref<LibItem> Data::item(const QVariant& key) {
    if (!lib_)
        vbs::raise(vbs::err::ObjectNotSet);
    return Ref<LibItem>(new LibItem(lib_->item(key)));
}

RecordsetRef Data::searchFor(const QString& words, int startAt, int returnCount, SearchExtras* extras,
                             PageKeys* keys) {
    if (!available())
        return {};
    RecordsetRef result(newRecordset({QStringLiteral("ID"), QStringLiteral("FILENAME"), QStringLiteral("TITLE"),
                                       QStringLiteral("ARTIST"), QStringLiteral("ALBUM"), QStringLiteral("GENRE"),
                                       QStringLiteral("YEAR"), QStringLiteral("TRACK"), QStringLiteral("TYPE"),
                                       QStringLiteral("DURATION"), QStringLiteral("SIZE"),
                                       QStringLiteral("DATETIME")}));
    QString text = words.trimmed();
    if (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));

    enum class Field { None, Artist, Album, Title, Year, Genre } field = Field::None;
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 1) {
        const QString prefix = text.left(colon).toLower();
        if (prefix == u"artist" || prefix == u"art")
            field = Field::Artist;
        else if (prefix == u"album" || prefix == u"alb")
            field = Field::Album;
        else if (prefix == u"title" || prefix == u"song" || prefix == u"tit")
            field = Field::Title;
        else if (prefix == u"year")
            field = Field::Year;
        else if (prefix == u"genre" || prefix == u"gen")
            field = Field::Genre;
        if (field != Field::None)
            text = text.mid(colon + 1).trimmed();
    }
    {
        // Each word is a pass over the index: a search reads its first kMaxSearchWords words only.
        const QStringList all = text.split(u' ', Qt::SkipEmptyParts);
        if (all.size() > kMaxSearchWords)
            text = all.first(kMaxSearchWords).join(u' ');
    }
    if (text.size() < 2) {
        if (keys)
            *keys = {};
        result->moveFirst();
        return result;
    }
    // The cascade: exact, then the words in order, then any single word (no field only); a row is listed
    // once, in the group of the first query it matches.
    using C = SearchIndex::Condition;
    const QStringList patternWords = PatternWords(text, 2);
    std::vector<SearchIndex::Query> cascade(1);
    SearchIndex::Query& exact = cascade[0];
    auto equals = [&](SearchIndex::Column col) { return C{C::Equals, col, text, {}, false}; };
    auto contains = [](SearchIndex::Column col, const QStringList& words) { return C{C::Contains, col, {}, words, false}; };
    const SearchIndex::Column four[] = {SearchIndex::Title, SearchIndex::Artist, SearchIndex::Album,
                                        SearchIndex::FileTitle};
    switch (field) {
    case Field::None: {
        for (auto col : four)
            exact.push_back(equals(col));
        if (!patternWords.isEmpty()) {
            SearchIndex::Query byPattern, anyWord;
            for (auto col : four)
                byPattern.push_back(contains(col, patternWords));
            for (const QString& w : text.split(u' '))
                if (w.size() >= 2)
                    for (auto col : four)
                        anyWord.push_back(contains(col, {w}));
            cascade.push_back(std::move(byPattern));
            if (!anyWord.empty())
                cascade.push_back(std::move(anyWord));
        }
        break;
    }
    case Field::Artist:
    case Field::Album:
    case Field::Genre: {
        const auto col = field == Field::Artist  ? SearchIndex::Artist
                         : field == Field::Album ? SearchIndex::Album
                                                 : SearchIndex::Genre;
        exact.push_back(equals(col));
        if (!patternWords.isEmpty())
            cascade.push_back({contains(col, patternWords)});
        break;
    }
    case Field::Title:
        exact = {equals(SearchIndex::Title), C{C::EmptyTitleThenFileTitle, SearchIndex::FileTitle, text, {}, false}};
        if (!patternWords.isEmpty())
            cascade.push_back({contains(SearchIndex::Title, patternWords),
                               C{C::EmptyTitleThenFileTitle, SearchIndex::FileTitle, {}, patternWords, true}});
        break;
    case Field::Year:
        exact.push_back(equals(SearchIndex::Year));
        cascade.push_back({C{C::YearSuffix, SearchIndex::Year, text, {}, false}});
        break;
    }

    const qint64 first = std::max(startAt, 1);
    const qint64 count = std::max(returnCount, 0);
    const QDeadlineTimer deadline = budget_ ? budget_->deadline() : QDeadlineTimer(QDeadlineTimer::Forever);
    if (!index_->refresh(lib_->database(), stop_, deadline)) {
        if (budget_)
            budget_->checkTime();
        // A reading that ran short of memory is the process's shortage, not a library that cannot be read.
        if (index_->ranShort())
            throw std::bad_alloc();
        vbs::raise(kDatabaseError, QStringLiteral("The library could not be read"));
    }
    // Every later query of the cascade includes the earlier ones (an equal field holds the words in order, and
    // a field holding them in order holds each), so rows failing the last query are out at once.
    const SearchIndex::Found found = index_->search(cascade, true, stop_, deadline);
    if (found.stopped) {
        if (budget_)
            budget_->checkTime();
        vbs::raise(kDatabaseError, QStringLiteral("The search was stopped: its work is no longer wanted"));
    }
    const std::vector<qint64>& ids = *found.ids;
    static const QString rowSql = QStringLiteral("SELECT %1 FROM FILES WHERE ID = ?").arg(searchColumns());
    db::Statement st = prepared(lib_->database().prepare(rowSql));
    bool more = false;
    {
        // The rows of one page in one read: the lookups share its locks instead of taking them one by one.
        // Where a transaction is already open the lookups simply run in it. The reading searched may be older
        // than the rows: a row gone since is passed over and the next one fills the page, and one more row
        // found tells that more follow. Pages then count the rows that are still there, so the next page goes
        // on where this one ended, from this reading or a newer one.
        auto reading = lib_->database().begin(db::Transaction::Kind::Deferred);
        db::Statement there = prepared(lib_->database().prepare(QStringLiteral("SELECT 1 FROM FILES WHERE ID = ?")));
        auto isRow = [&](size_t at) {
            if (found.current)
                return true;
            if (budget_ && at % 1024 == 1023)
                budget_->checkTime();
            there.reset();
            there.bind(1, ids[at]);
            if (there.next())
                return true;
            if (there.error().isError())
                raiseDatabase(there.error());
            return false;
        };
        // A search's key is the IDs of the rows a page showed, the one next to the place first: the page goes
        // on from the first of them the reading still holds, so rows gone or added elsewhere in the list move
        // no row past it.
        auto placeOf = [&ids](const QString& key) -> std::optional<size_t> {
            const auto values = pageKeyValues(key, kKeyRows);
            if (!values || !std::all_of(values->begin(), values->end(), isWhole))
                return std::nullopt;
            for (const QVariant& id : *values)
                if (const auto at = std::find(ids.begin(), ids.end(), id.toLongLong()); at != ids.end())
                    return size_t(at - ids.begin());
            return std::nullopt;
        };
        size_t i = 0;
        qint64 from = first; // where the row number places the page: as asked, or on the last page
        const std::optional<size_t> after = keys ? placeOf(keys->after) : std::nullopt;
        const std::optional<size_t> before = keys && !after ? placeOf(keys->before) : std::nullopt;
        if (after) {
            i = *after + 1;
        } else if (before) {
            i = *before;
            for (qint64 passed = 0; i > 0 && (count == 0 || passed < count);)
                passed += isRow(--i) ? 1 : 0;
        } else if (found.current) {
            from = pageStart(first, qint64(ids.size()), count, keys);
            i = size_t(std::min(from - 1, qint64(ids.size())));
        } else {
            qint64 passed = 0;
            for (; passed < first - 1 && i < ids.size(); ++i)
                passed += isRow(i) ? 1 : 0;
            // Past the rows still there: the last page of them.
            if (i == ids.size() && (from = pageStart(first, passed, count, keys)) != first) {
                i = 0;
                for (qint64 before = 0; before < from - 1 && i < ids.size(); ++i)
                    before += isRow(i) ? 1 : 0;
            }
        }
        const size_t start = i;
        // A page a key placed stands at its place in the reading (rows gone since the reading was made are few,
        // and go from it soon).
        numberPage(keys, after || before, first, after || before ? qint64(start) + 1 : from);
        // Read backwards, the page ends where the one after it began.
        const size_t end = before ? *before : ids.size();
        more = end < ids.size();
        std::vector<qint64> shown;
        for (; i < end; ++i) {
            st.reset();
            st.bind(1, ids[i]);
            if (!st.next()) {
                if (st.error().isError())
                    raiseDatabase(st.error());
                continue;
            }
            if (count > 0 && result->rowCount() >= count) {
                more = true;
                break;
            }
            std::vector<Value> row;
            row.reserve(12);
            row.emplace_back(static_cast<int>(st.int64(0)));
            for (int c = 1; c <= 9; ++c)
                row.emplace_back(st.text(c));
            row.emplace_back(textpath::SizeText(st.int64(10)));
            const QDateTime when = vb::parseDateTimeText(st.text(11));
            row.emplace_back(when.isValid() ? searchTimeText(when) : st.text(11));
            result->append(std::move(row));
            shown.push_back(ids[i]);
        }
        st.reset();
        if (reading.ok())
            (void)reading->commit();
        if (keys) {
            std::vector<QVariant> lastFirst;
            for (auto id = shown.rbegin(); id != shown.rend() && lastFirst.size() < kKeyRows; ++id)
                lastFirst.emplace_back(*id);
            keys->after = more && !shown.empty() ? pageKeyText(lastFirst) : QString();
            std::reverse(lastFirst.begin(), lastFirst.end());
            keys->before = start > 0 && !shown.empty() ? pageKeyText(lastFirst) : QString();
        }
    }
    if (extras)
        extras->gotEof = !more;

    if (result->rowCount() < 10) {
        const QString code = medialib::Soundex(text, 4);
        if (!code.isEmpty()) {
            db::Statement sx =
                prepared(lib_->database().query(QStringLiteral("SELECT TNKEY FROM SOUNDEX WHERE TNVAL = ? ORDER BY rowid"), code));
            QStringList found;
            while (sx.next())
                found << sx.text(0);
            if (sx.error().isError())
                raiseDatabase(sx.error());
            if (!found.isEmpty() && extras) {
                const std::optional<QString> pick = ClosestMatch(text, found);
                extras->suggested = true;
                if (pick && pick->compare(text, Qt::CaseInsensitive) == 0)
                    extras->suggestion = QString();
                else
                    extras->suggestion = pick;
            }
        }
    }
    result->moveFirst();
    return result;
}

bool Data::freshenCache() {
    const db::Database::DataStamp stamp = lib_->database().dataStamp();
    if (!stamp.valid() || stamp != groups_->stamp) {
        groups_->clear();
        groups_->stamp = stamp;
    }
    return stamp.valid();
}

namespace {

// Names in the reader's order: accented letters beside their base letters, letter case ignored.
QCollator nameCollator() {
    QCollator collator{QLocale(QLocale::English, QLocale::UnitedStates)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    return collator;
}

// The order the library groups names in (SQLite's NOCASE: code points, ASCII letters folded).
int groupingOrder(QStringView a, QStringView b) {
    // UTF-16 units put U+E000-U+FFFF below the surrogates; code points put them above.
    auto unit = [](char16_t c) -> int {
        const int folded = c >= u'A' && c <= u'Z' ? c + 32 : c;
        return folded >= 0xE000 ? folded - 0x800 : folded >= 0xD800 ? folded + 0x2000 : folded;
    };
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        if (const int d = unit(a[i].unicode()) - unit(b[i].unicode()); d != 0)
            return d;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The order a list of groups is shown and sought in: the reader's, and where the reader sees no difference
// between two groups (a full-width and a plain name, an accent composed or not, an invisible character), the
// one the library groups them by, so each group has one place.
struct NameOrder {
    QCollator collator = nameCollator();
    int compare(QStringView a, QStringView b) const {
        const int c = collator.compare(a, b);
        return c != 0 ? c : groupingOrder(a, b);
    }
};

} // namespace

std::shared_ptr<const Data::Groups> Data::groupList(const QString& sql, const std::optional<QString>& artist) {
    const bool keep = freshenCache();
    const QString key = artist ? sql + QChar(0) + *artist : sql;
    std::shared_ptr<const Groups> groups = groups_->find(key);
    if (!groups) {
        groups = readGroups(sql, artist);
        if (keep)
            groups_->keep(key, groups);
    }
    return groups;
}

std::vector<Value> Data::groupRow(const Groups& groups, qsizetype row) const {
    if (row < groups.blankRows())
        return {Value(unknown_), Value(static_cast<int>(groups.blank))};
    const Groups::Group& group = groups.named[size_t(row - groups.blankRows())];
    return {Value(groups.name(group).toString()), Value(static_cast<int>(group.count))};
}

RecordsetRef Data::wholeList(const Groups& groups) {
    if (!groups.rows || groups.rowsUnknown != unknown_) {
        auto rows = std::make_shared<Recordset::Rows>();
        rows->reserve(size_t(groups.size()));
        for (qsizetype row = 0; row < groups.size(); ++row)
            rows->push_back(groupRow(groups, row));
        groups.rows = std::move(rows);
        groups.rowsUnknown = unknown_;
    }
    return RecordsetRef(new Recordset({QStringLiteral("Key"), QStringLiteral("Cnt")}, groups.rows));
}

RecordsetRef Data::groupPage(const Groups& groups, int startAt, int returnCount, bool* gotEof, qint64* totalCount,
                             PageKeys* keys) {
    const qsizetype blank = groups.blankRows();
    const qsizetype size = groups.size();
    const qsizetype count = std::max(returnCount, 0);
    // A group's key is its name; the unknown group's is the missing value, which sorts first.
    auto keyOf = [&](qsizetype row) {
        return pageKeyText(
            {row < blank ? QVariant() : QVariant(groups.name(groups.named[size_t(row - blank)]).toString())});
    };
    // Where a key stands in the list's order, whether its group is still there or not: the first group at it
    // or, with `past`, past it.
    const NameOrder order;
    auto place = [&](const QString& key, bool past) -> std::optional<qsizetype> {
        const auto values = pageKeyValues(key, 1);
        if (!values || !(values->front().isNull() || values->front().typeId() == QMetaType::QString))
            return std::nullopt;
        if (values->front().isNull())
            return past ? blank : 0;
        const QString name = values->front().toString();
        auto before = [&](const Groups::Group& group, const QString& n) {
            return order.compare(groups.name(group), n) < 0;
        };
        auto after = [&](const QString& n, const Groups::Group& group) {
            return order.compare(n, groups.name(group)) < 0;
        };
        const auto at = past ? std::upper_bound(groups.named.begin(), groups.named.end(), name, after)
                             : std::lower_bound(groups.named.begin(), groups.named.end(), name, before);
        return blank + (at - groups.named.begin());
    };
    const qsizetype first = std::clamp<qsizetype>(startAt, 1, size + 1);
    qsizetype start = 0;
    std::optional<qsizetype> at = keys ? place(keys->after, true) : std::nullopt;
    if (at)
        start = *at;
    else if ((at = keys ? place(keys->before, false) : std::nullopt))
        start = std::max<qsizetype>(*at - std::max<qsizetype>(count, 1), 0);
    else
        start = pageStart(first, size, count, keys) - 1;
    numberPage(keys, bool(at), first, start + 1);
    const qsizetype end = count > 0 ? std::min(start + count, size) : size;
    RecordsetRef rs(newRecordset({QStringLiteral("Key"), QStringLiteral("Cnt")}));
    for (qsizetype row = start; row < end; ++row)
        rs->append(groupRow(groups, row));
    rs->moveFirst();
    if (gotEof)
        *gotEof = end >= size;
    if (totalCount)
        *totalCount = size;
    if (keys) {
        keys->after = end < size && end > start ? keyOf(end - 1) : QString();
        keys->before = start > 0 && end > start ? keyOf(start) : QString();
    }
    return rs;
}

std::shared_ptr<const Data::Groups> Data::readGroups(const QString& sql, const std::optional<QString>& artist) {
    Query q = artist ? pageQuery(sql, *artist) : pageQuery(sql);
    db::Statement& st = q.st;
    auto groups = std::make_shared<Groups>();
    // Groups come in the index's order; the blank ones (missing, empty or spaces only, as SQL's trim sees them)
    // are one group, the unknown one, which sorts first as the empty text does.
    while (st.next()) {
        const QString key = st.text(0);
        const bool isBlank = std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c == u' '; });
        if (isBlank) {
            groups->blank += st.int64(1);
            continue;
        }
        groups->named.push_back({groups->text.size(), key.size(), st.int64(1)});
        groups->text += key;
    }
    raiseIfFailed(q);
    const NameOrder order;
    std::sort(groups->named.begin(), groups->named.end(),
              [&order, &g = *groups](const auto& a, const auto& b) {
                  return order.compare(g.name(a), g.name(b)) < 0;
              });
    // The names, their entries, and their rows of the recordset once the whole list is asked for.
    groups->bytes = groups->text.size() * qint64(sizeof(QChar)) + qint64(groups->named.size()) * 128;
    return groups;
}

// Blank and missing names form one group, the unknown one, which the unknown label opens again.
RecordsetRef Data::getArtists(std::optional<Page> page) {
    if (!available())
        return {};
    // Grouped on the column itself, so the artist index serves the grouping; a name is read as far as a list
    // shows it.
    const std::shared_ptr<const Groups> groups = groupList(
        QStringLiteral("SELECT substr(ifnull(MD_ARTIST, ''), 1, %1) AS RES, count(*) AS CNT FROM FILES "
                       "GROUP BY MD_ARTIST ORDER BY MD_ARTIST")
            .arg(kShownChars),
        std::nullopt);
    if (!page)
        return wholeList(*groups);
    return groupPage(*groups, page->startAt, page->returnCount, page->gotEof, page->totalCount, page->keys);
}

RecordsetRef Data::getAlbums(const QString& artist) {
    if (!available())
        return {};
    const bool unknown = artist.isEmpty() || artist.compare(unknown_, Qt::CaseInsensitive) == 0;
    const std::shared_ptr<const Groups> groups =
        groupList(QStringLiteral("SELECT substr(ifnull(MD_ALBUM, ''), 1, %2) AS RES, count(*) AS CNT FROM FILES "
                                 "WHERE %1 GROUP BY MD_ALBUM ORDER BY MD_ALBUM")
                      .arg(unknown ? QStringLiteral("trim(ifnull(MD_ARTIST, '')) = ''")
                                   : namedBy(QStringLiteral("MD_ARTIST"), QStringLiteral("?1"), artist))
                      .arg(kShownChars),
                  unknown ? std::nullopt : std::optional<QString>(artist));
    return wholeList(*groups);
}

qint64 Data::countOrZero(const QString& sql, qint64 arg) {
    if (!available())
        return 0;
    Query q = pageQuery(sql, arg);
    if (q.st.next())
        return q.st.int64(0);
    endIfPageSpent(q);
    return 0;
}

Data::Bounds Data::bounds(Kind kind) const {
    // The program's own statements make no large values of their own: the values they read may be as large
    // as the library holds them, and the memory they take is bounded as a whole. Their time is the page's.
    db::RunLimits own;
    if (kind == Kind::Own) {
        own.valueBytes = 0;
        own.timeMs = std::numeric_limits<int>::max();
    } else {
        own.timeMs = static_cast<int>(kFilterTimeLimitMs);
    }
    Bounds b{own};
    if (budget_) {
        if (const qint64 left = budget_->msLeft(); left <= own.timeMs) {
            b.limits.timeMs = static_cast<int>(left);
            b.pageTime = true;
        }
        // A filter that needs more memory than the page has left has run out, whichever bound it met: its
        // statement's memory goes as it ends, and the page goes on to say so.
        if (const qint64 left = std::max<qint64>(budget_->limit() - budget_->used(), 0); left <= own.memoryBytes) {
            b.limits.memoryBytes = left;
            b.pageMemory = kind == Kind::Own;
        }
    }
    return b;
}

template <class... Args> Data::Query Data::pageQuery(const QString& sql, const Args&... args) {
    const Bounds b = bounds(Kind::Own);
    return {prepared(lib_->database().query(b.limits, sql, args...)), b};
}

void Data::endIfPageSpent(const Query& q) const {
    if (!budget_)
        return;
    if (q.st.stopped() == db::Statement::Stop::Time && q.bounds.pageTime)
        budget_->overTime();
    if (q.st.stopped() == db::Statement::Stop::Memory && q.bounds.pageMemory)
        budget_->overMemory(q.bounds.limits.memoryBytes + 1);
}

void Data::raiseIfFailed(const Query& q) const {
    if (!q.st.error().isError())
        return;
    endIfPageSpent(q);
    raiseDatabase(q.st.error(), &q.st);
}

RecordsetRef Data::getFilters() {
    if (!available())
        return {};
    RecordsetRef rs(newRecordset({QStringLiteral("Key"), QStringLiteral("ID"), QStringLiteral("Cnt")}));
    const qint64 top = countOrZero(QStringLiteral("SELECT min(count(*), ?) FROM FILES WHERE PLAYCOUNT > 0"), 20);
    rs->append({Value(top20_), Value(0), Value(static_cast<int>(top))});
    struct Filter {
        QString key;
        int id;
    };
    std::vector<Filter> filters;
    QStringList statements;
    {
        Query q = pageQuery(QStringLiteral("SELECT ID, DESCRIPT, QSQL FROM MFILTERS ORDER BY DESCRIPT"));
        while (q.st.next()) {
            filters.push_back({q.st.text(1), q.st.integer(0)});
            statements << q.st.text(2);
        }
        endIfPageSpent(q);
    }
    // Counted in the background, once while the library's data stay as they are; a count not known yet is
    // Null (the page shows that it is being counted), that of a filter that ran out of its budget
    // FilterCounts::kRanOut.
    const std::vector<std::optional<qint64>> counts =
        filterCounts_->counts(lib_->database().path(), statements, stop_);
    for (size_t i = 0; i < filters.size(); ++i)
        rs->append({Value(filters[i].key), Value(filters[i].id),
                    counts[i] ? Value(static_cast<int>(*counts[i])) : Value::null()});
    rs->moveFirst();
    return rs;
}

RecordsetRef Data::getRatings() {
    RecordsetRef rs(newRecordset({QStringLiteral("Key"), QStringLiteral("ID"), QStringLiteral("Cnt")}));
    for (int r = 5; r >= 0; --r) {
        const qint64 n = countOrZero(QStringLiteral("SELECT count(*) FROM FILES WHERE RATING = ?"), r);
        rs->append({Value(ratings_[r]), Value(r), Value(static_cast<int>(n))});
    }
    rs->moveFirst();
    return rs;
}

RecordsetRef Data::getVFolders() {
    if (!available())
        return {};
    RecordsetRef rs(newRecordset({QStringLiteral("Key"), QStringLiteral("ID"), QStringLiteral("Cnt")}));
    Query q = pageQuery(QStringLiteral("SELECT ID, substr(DESCRIPT, 1, %1) FROM VFOLDERS ORDER BY DESCRIPT").arg(kShownChars));
    db::Statement& st = q.st;
    while (st.next()) {
        const qint64 n = countOrZero(QStringLiteral("SELECT count(*) FROM VFFILES WHERE VF_ID = ?"), st.int64(0));
        rs->append({Value(st.text(1)), Value(st.integer(0)), Value(static_cast<int>(n))});
    }
    endIfPageSpent(q);
    rs->moveFirst();
    return rs;
}

// A fixed list of files: the rows of `from` that meet `where` (its named parameters: `params`), in the order of
// `keys`, the last of which names a row, so the order is whole. Rows whose file is missing (no FULLPATH) count in
// the total (the rows of `counted` that meet `where`) but are not shown. The library's indexes give the lists
// in their order.
struct Data::Listing {
    struct Key {
        QString expr;
        bool desc = false;
    };
    QString from, where, counted;
    std::vector<Key> keys;
    std::vector<std::pair<const char*, QVariant>> params;
    // Whether an index gives the rows in the list's order; without one every page sorts the whole list.
    bool indexed = true;
    const QString& row() const { return keys.back().expr; }
    // The keys from `first` on as an ORDER BY, forwards or backwards.
    QString order(bool backwards, size_t first = 0) const {
        QStringList terms;
        for (size_t i = first; i < keys.size(); ++i)
            terms << (keys[i].desc != backwards ? keys[i].expr + u" DESC" : keys[i].expr);
        return terms.join(QLatin1String(", "));
    }
};

RecordsetRef Data::getFiles(const Value& location, Section section, int startAt, int returnCount, bool* gotEof,
                            qint64* totalCount, PageKeys* keys) {
    if (!available())
        return {};
    if (totalCount)
        *totalCount = 0;
    // Sort keys are compared on their first characters only, so a page's sort holds little of each row.
    auto key = [](const char* column) {
        return QStringLiteral("substr(%1, 1, %2) COLLATE NOCASE").arg(QLatin1String(column)).arg(kKeyChars);
    };
    const std::vector<Listing::Key> byTitle{{key("FILES.MD_TITLE")}, {key("FILES.FILETITLE")}, {QStringLiteral("FILES.ID")}};
    Listing list{QStringLiteral("FILES"), {}, QStringLiteral("FILES"), {}, {}};
    switch (section) {
    case Section::Library: {
        QString artist, album;
        bool hasAlbum = false;
        const Value loc = vbs::deref(location);
        // A location that is no array asks for the files with neither artist nor album.
        if (!loc.isArray())
            hasAlbum = true;
        else if (loc.rawArray()->dims() == 1 && loc.rawArray()->size() > 0) {
            const auto& items = loc.rawArray()->data();
            artist = vbs::toTextOrEmpty(vbs::deref(items[0]));
            if (items.size() > 1) {
                hasAlbum = true;
                album = vbs::toTextOrEmpty(vbs::deref(items[1]));
            }
        }
        QStringList conditions;
        auto condition = [&](const char* column, const char* param, const QString& value) {
            if (value.isEmpty() || value.compare(unknown_, Qt::CaseInsensitive) == 0) {
                // Blank names are many values: no index holds their rows in the list's order.
                list.indexed = false;
                conditions << QStringLiteral("trim(ifnull(FILES.%1, '')) = ''").arg(QLatin1String(column));
            } else {
                list.params.emplace_back(param, value);
                // A name that begins several is a range of the index, not its order of one name's rows.
                list.indexed = list.indexed && !namesSeveral(value);
                conditions << namedBy(QStringLiteral("FILES.") + QLatin1String(column), QLatin1String(param), value);
            }
        };
        condition("MD_ARTIST", ":artist", artist);
        if (hasAlbum)
            condition("MD_ALBUM", ":album", album);
        list.where = conditions.join(QLatin1String(" AND "));
        list.keys = {{QStringLiteral("CAST(FILES.MD_TRACK AS INTEGER)")}};
        list.keys.insert(list.keys.end(), byTitle.begin(), byTitle.end());
        break;
    }
    case Section::Filters: {
        const std::optional<qint64> id = wholeNumber(location);
        if (!id)
            return {};
        if (*id < 1) {
            // The most played of the files whose last play is among the 20 latest (ties with the twentieth
            // included).
            const QString lastPlay = QStringLiteral("substr(FILES.LASTPLAY, 1, %1)").arg(kKeyChars);
            list.where = QStringLiteral("FILES.PLAYCOUNT > 0 AND %1 >= ifnull((SELECT %1 FROM FILES WHERE "
                                        "FILES.PLAYCOUNT > 0 ORDER BY 1 DESC LIMIT 1 OFFSET 19), '')")
                             .arg(lastPlay);
            list.keys = {{QStringLiteral("FILES.PLAYCOUNT"), true}, {lastPlay, true}, {QStringLiteral("FILES.ID")}};
            list.indexed = false;
            break;
        }
        Query q = pageQuery(QStringLiteral("SELECT QSQL FROM MFILTERS WHERE ID = ?"), *id);
        if (!q.st.next()) {
            endIfPageSpent(q);
            return {};
        }
        enterSavedStatement(savedGate_);
        const Bounds b = bounds(Kind::Saved);
        auto st = lib_->database().prepareSelect(q.st.text(0), b.limits);
        if (!st.ok() && isStatementFault(st.error())) {
            // A table that is not there, or one the statement may not read: no rows, and the page says why.
            if (totalCount)
                *totalCount = FilterCounts::kCannotRun;
            if (gotEof)
                *gotEof = true;
            if (keys)
                *keys = {};
            return newRecordset(fileColumns());
        }
        Query filter{prepared(std::move(st)), b};
        return walkFilter(filter, startAt, returnCount, gotEof, totalCount, keys);
    }
    case Section::Ratings: {
        const std::optional<qint64> r = wholeNumber(location);
        if (!r || *r < 0)
            return {};
        list.where = QStringLiteral("FILES.RATING = :rating");
        list.params.emplace_back(":rating", *r);
        list.keys = {{key("FILES.MD_TRACK")}};
        list.keys.insert(list.keys.end(), byTitle.begin(), byTitle.end());
        break;
    }
    case Section::VirtualFolders: {
        const std::optional<qint64> id = wholeNumber(location);
        if (!id || *id <= 0)
            return {};
        list.from = QStringLiteral("VFFILES JOIN FILES ON FILES.ID = VFFILES.FL_ID");
        list.where = QStringLiteral("VFFILES.VF_ID = :folder");
        list.params.emplace_back(":folder", *id);
        list.keys = {{QStringLiteral("VFFILES.FINDEX")}, {QStringLiteral("VFFILES.rowid")}};
        list.counted = QStringLiteral("VFFILES");
        break;
    }
    default:
        return {};
    }
    return listFiles(list, startAt, returnCount, gotEof, totalCount, keys);
}

void Data::appendFile(Recordset& rs, const db::Statement& st, const int (&cols)[9]) const {
    if (budget_) {
        // The row's texts, as the copies it is about to make would take them, before any is made, beside what
        // SQLite holds for the statement meanwhile.
        qint64 bytes = 0;
        for (const int c : {cPath, cTitle, cFileTitle, cName, cTrack, cType})
            bytes += st.textBytes(cols[c]).size();
        budget_->check(bytes * qint64(sizeof(QChar)) + st.memoryUsed());
    }
    QString title = st.text(cols[cTitle]);
    if (title.isEmpty())
        title = st.text(cols[cFileTitle]);
    if (title.isEmpty())
        title = st.text(cols[cName]);
    const double duration = st.real(cols[cDuration]);
    rs.append({Value(st.text(cols[cPath])), Value(static_cast<int64_t>(st.int64(cols[cId]))),
               Value(trackText(st.text(cols[cTrack]))), Value(title), Value(textpath::SizeText(st.int64(cols[cSize]))),
               Value(DurationText(duration)), Value(duration), Value(st.text(cols[cName])), Value(st.text(cols[cType]))});
}

RecordsetRef Data::listFiles(const Listing& list, qint64 startAt, int returnCount, bool* gotEof, qint64* totalCount,
                             PageKeys* keys, bool retried) {
    const qint64 count = std::max(returnCount, 0);
    RecordsetRef rs(newRecordset(fileColumns()));
    auto bindParams = [&list](db::Statement& st) {
        for (const auto& [name, value] : list.params)
            st.bind(name, value);
    };
    qint64 rows = 0;
    {
        Query total = pageQuery(u"SELECT count(*) FROM " + list.counted + u" WHERE " + list.where);
        bindParams(total.st);
        const bool row = total.st.next();
        raiseIfFailed(total);
        rows = row ? total.st.int64(0) : 0;
        if (totalCount)
            *totalCount = rows;
    }
    // Where the page starts: after a key, before one (read backwards), or at a row number.
    std::optional<std::vector<QVariant>> key;
    // A key holds the number of the row it names, then a value of each sort key, the last of which names that
    // row. The values place the page; the number only labels its rows (counting the rows before the values would
    // cost what the page's place in the list costs).
    qint64 keyNumber = 0;
    auto place = [&list, &keyNumber](const QString& text) -> std::optional<std::vector<QVariant>> {
        auto values = pageKeyValues(text, list.keys.size() + 1);
        if (!values || values->size() != list.keys.size() + 1 || !isWhole(values->front()) ||
            !isWhole(values->back()))
            return std::nullopt;
        keyNumber = values->front().toLongLong();
        values->erase(values->begin());
        return values;
    };
    bool backwards = false;
    if (keys && !(key = place(keys->after)))
        backwards = bool(key = place(keys->before));
    const qint64 first = key ? 1 : std::max<qint64>(startAt, 1);
    // A row number past the rows shown gives the last page of them, once.
    auto pastTheEnd = [&]() -> RecordsetRef {
        if (!key && first > 1 && !retried && keys && keys->lastPage) {
            Query shown = pageQuery(u"SELECT count(*) FROM " + list.from + u" WHERE " + list.where +
                                    u" AND FILES.FULLPATH <> ''");
            bindParams(shown.st);
            const bool row = shown.st.next();
            raiseIfFailed(shown);
            if (const qint64 from = pageStart(first, row ? shown.st.int64(0) : 0, count, keys); from != first) {
                RecordsetRef last = listFiles(list, from, returnCount, gotEof, totalCount, keys, true);
                numberPage(keys, false, first, from);
                return last;
            }
        }
        if (gotEof)
            *gotEof = true;
        if (keys)
            *keys = {};
        rs->moveFirst();
        return rs;
    };
    if (first > rows)
        return pastTheEnd();
    // A page that sorts its list, or passes over the rows before its place, costs what the list or the place
    // makes it cost: it runs where pages of saved statements run, never beside the light ones.
    if (!list.indexed || first > 1)
        enterSavedStatement(savedGate_);
    // The page's rows: those past the key, which are those equal to it in its first j values and past it in the
    // next, for each j; without a key, those past the rows before its number. Each part is a stretch of the
    // list's index read from where it starts, so a page far down the list costs what one near its start does.
    QStringList parts;
    auto part = [&](const QStringList& conditions, size_t j) {
        parts << u"SELECT * FROM (SELECT " + list.row() + u" FROM " + list.from + u" WHERE " +
                     (QStringList{list.where, QStringLiteral("FILES.FULLPATH <> ''")} + conditions)
                         .join(QLatin1String(" AND ")) +
                     u" ORDER BY " + list.order(backwards, j) + u" LIMIT :count OFFSET :skip)";
    };
    if (!key)
        part({}, 0);
    for (size_t j = 0; key && j < list.keys.size(); ++j) {
        QStringList equal;
        for (size_t i = 0; i < j; ++i)
            equal << ((*key)[i].isNull() ? list.keys[i].expr + u" IS NULL"
                                         : QStringLiteral("%1 = :k%2").arg(list.keys[i].expr).arg(i));
        // Past a value in the list's direction: missing values come first going up, last going down.
        const Listing::Key& k = list.keys[j];
        const bool up = k.desc == backwards;
        if (!(*key)[j].isNull())
            part(equal + QStringList{QStringLiteral("%1 %2 :k%3").arg(k.expr, up ? u">" : u"<").arg(j)}, j);
        if ((*key)[j].isNull() == up)
            part(equal + QStringList{k.expr + (up ? u" IS NOT NULL" : u" IS NULL")}, j);
    }
    const QString pageRows = u"SELECT " + list.row() + u" FROM " + list.from + u" WHERE " + list.row() + u" IN (" +
                             parts.join(QLatin1String(" UNION ALL ")) + u") ORDER BY " + list.order(backwards) +
                             u" LIMIT :count";
    // Only the page's rows are read whole, and of them only what the page shows, with their keys; one row past
    // the page tells whether the list goes on.
    auto shown = [](const char* column) {
        return QStringLiteral("substr(FILES.%1, 1, %2) AS %1").arg(QLatin1String(column)).arg(kShownChars);
    };
    QStringList columns{QStringLiteral("FILES.FULLPATH"), QStringLiteral("FILES.ID"),  shown("MD_TRACK"),
                        shown("MD_TITLE"),                shown("FILETITLE"),          shown("FILENAME"),
                        QStringLiteral("FILES.SIZE"),     QStringLiteral("FILES.DURATION"), shown("TYPE")};
    const int firstKey = int(columns.size());
    for (const Listing::Key& k : list.keys)
        columns << k.expr;
    auto bindPage = [&](db::Statement& st) {
        bindParams(st);
        st.bind(":count", count > 0 ? count + 1 : qint64(-1));
        st.bind(":skip", first - 1);
        for (size_t i = 0; key && i < key->size(); ++i)
            if (!(*key)[i].isNull())
                st.bind(QStringLiteral(":k%1").arg(i).toUtf8().constData(), (*key)[i]);
    };
    // Read backwards, the row beyond the page is its first in the list's order: whether there is one is
    // counted first, on the keys alone.
    bool extra = false; // a row beyond the page: after it going forwards, before it going backwards
    if (backwards && count > 0) {
        Query c = pageQuery(u"SELECT count(*) FROM (" + pageRows + u")");
        bindPage(c.st);
        const bool row = c.st.next();
        raiseIfFailed(c);
        extra = row && c.st.int64(0) > count;
    }
    Query q = pageQuery(u"SELECT " + columns.join(QLatin1String(", ")) + u" FROM " + list.from + u" WHERE " +
                        list.row() + u" IN (" + pageRows + u") ORDER BY " + list.order(false));
    db::Statement& st = q.st;
    bindPage(st);
    static constexpr int cols[9] = {cPath, cId, cTrack, cTitle, cFileTitle, cName, cSize, cDuration, cType};
    auto keyOf = [&st, firstKey, &list] {
        std::vector<QVariant> values{QVariant()};
        for (size_t i = 0; i < list.keys.size(); ++i)
            values.push_back(st.value(firstKey + int(i)));
        return values;
    };
    qint64 n = 0;
    bool skipFirst = backwards && extra;
    std::vector<QVariant> firstShown, lastShown;
    while (st.next()) {
        if (std::exchange(skipFirst, false))
            continue;
        if (!backwards && count > 0 && n == count) {
            extra = true;
            break;
        }
        if (n == 0)
            firstShown = keyOf();
        lastShown = keyOf();
        appendFile(*rs, st, cols);
        ++n;
    }
    raiseIfFailed(q);
    if (n == 0 && !backwards)
        return pastTheEnd();
    const bool more = backwards ? n > 0 : extra;
    const bool earlier = backwards ? extra : n > 0 && (key || first > 1);
    if (gotEof)
        *gotEof = !more;
    if (keys) {
        // A key's place is the number it carries, within what the list can hold around the page's rows (the
        // number is the client's).
        qint64 from = first;
        if (key) {
            const qint64 named = std::clamp<qint64>(keyNumber, 0, rows);
            // Read backwards to the list's start, the page is its first.
            from = !earlier ? 1
                            : std::clamp<qint64>(backwards ? named - n : named + 1, 2,
                                                 std::max<qint64>(2, rows - n + 1 - (more ? 1 : 0)));
        }
        numberPage(keys, bool(key), first, from);
        auto keyText = [](std::vector<QVariant> values, qint64 number) {
            values.front() = number;
            return pageKeyText(values);
        };
        keys->after = more ? keyText(std::move(lastShown), from + n - 1) : QString();
        keys->before = earlier ? keyText(std::move(firstShown), from) : QString();
    }
    rs->moveFirst();
    return rs;
}

RecordsetRef Data::walkFilter(Query& filter, int startAt, int returnCount, bool* gotEof, qint64* totalCount,
                              PageKeys* keys) {
    db::Statement& st = filter.st;
    const qint64 count = std::max(returnCount, 0);
    const int cols[9] = {st.columnIndex(u"FULLPATH"), st.columnIndex(u"ID"),        st.columnIndex(u"MD_TRACK"),
                         st.columnIndex(u"MD_TITLE"), st.columnIndex(u"FILETITLE"), st.columnIndex(u"FILENAME"),
                         st.columnIndex(u"SIZE"),     st.columnIndex(u"DURATION"),  st.columnIndex(u"TYPE")};
    const bool hasIds = cols[cId] >= 0;
    const std::optional<FilterPlace> place = keys ? pageKeyFilterPlace(keys->after) : std::nullopt;
    const std::optional<qint64> before = keys && !place ? pageKeyCount(keys->before) : std::nullopt;
    qint64 first = std::max<qint64>(startAt, 1);
    if (place) // no place lies past the rows a filter may give: one further on is past the end
        first = std::min(place->before, kFilterRowLimit) + 1;
    else if (before)
        first = std::max<qint64>(*before - std::max<qint64>(count, 1), 0) + 1;
    const bool byRows = place && hasIds && !(place->shown.empty() && place->following.empty());
    const bool lastPage = !place && !before && first > 1 && keys && keys->lastPage;
    const qint64 per = count > 0 ? count : kFilterRowLimit;
    const QSet<qint64> shown(place ? QSet<qint64>(place->shown.begin(), place->shown.end()) : QSet<qint64>());
    const QSet<qint64> following(place ? QSet<qint64>(place->following.begin(), place->following.end())
                                       : QSet<qint64>());
    // A saved statement's order is its own, known only by running it, and it runs once: the page is gathered as
    // the run goes, and starts again wherever a row shows that it starts later.
    // - By count: at the place counted from the start (the row number asked for, or the rows before the page a
    //   key names). Where that place still holds the rows the key names (rows listed twice are told apart by
    //   their place only), the page starts there, whatever comes after.
    // - By rows, otherwise: after the last row the page before showed that the filter still lists, or at the
    //   first of those that followed them; where rows before it went or came, or the page's own rows left.
    // - For a row number past the rows the filter gives, on pages that take it: at each page's start until that
    //   number, so that at the run's end it holds the last page.
    RecordsetRef rows;
    std::vector<qint64> ids, after; // of the page's rows, and of the first rows after them
    qint64 from = 0;                // the place of the page's first row
    qint64 beyond = 0;              // rows after the page
    auto restart = [&](qint64 at) {
        rows = newRecordset(fileColumns());
        ids.clear();
        after.clear();
        from = at;
        beyond = 0;
    };
    restart(first);
    bool placed = false, locked = false; // placed by rows; at the first of the rows that followed
    bool counted = false;                // the place counted holds the rows the key names
    std::optional<qint64> idBefore;      // the ID at the place before the one counted
    auto heldByCount = [&](std::optional<qint64> idAt) {
        return (place->shown.empty() || idBefore == place->shown.front()) &&
               (place->following.empty() || !idAt || idAt == place->following.front());
    };
    qint64 read = 0, n = 0;
    while (read < kFilterRowLimit && st.next()) {
        // Rows only counted take no memory, but time: the page's is looked at now and then.
        if (budget_ && read % 1024 == 1023)
            budget_->checkTime();
        ++read;
        if (!namesAFile(st, cols[cPath]))
            continue;
        ++n;
        const qint64 id = hasIds ? st.int64(cols[cId]) : 0;
        if (n == first - 1)
            idBefore = id;
        const bool taken = n >= first;
        if (n == first) {
            counted = byRows && heldByCount(id);
            if (!placed || counted)
                restart(first);
        } else if (lastPage && n < first && (n - 1) % per == 0) {
            restart(n);
        }
        if (byRows && !counted && !locked) {
            if (following.contains(id)) {
                // The first of the rows that followed: the page starts here, or after the rows shown before it.
                if (!placed)
                    restart(n);
                placed = locked = true;
            } else if (shown.contains(id)) {
                restart(n + 1);
                placed = true;
                continue;
            }
        }
        if (!(taken || placed || (lastPage && n < first)))
            continue;
        if (count == 0 || rows->rowCount() < count) {
            appendFile(*rows, st, cols);
            ids.push_back(id);
        } else {
            if (after.size() < kFollowingRows)
                after.push_back(id);
            ++beyond;
        }
    }
    const bool ranOut = st.error().isError();
    if (ranOut) {
        endIfPageSpent(filter);
        // A filter that ran out of its bounds, or fails as it runs (a value too large, a function given what it
        // cannot take), shows what it listed before, and that it ran out or cannot be run.
        const db::Statement::Stop stop = st.stopped();
        if (stop == db::Statement::Stop::Asked ||
            (stop == db::Statement::Stop::None && !isStatementFault(st.error())))
            raiseDatabase(st.error(), &st);
    }
    // A run that ended before the place counted: the page placed by rows unless the place counted still holds
    // the rows the key names, the list's last page for a row number past its end, else nothing.
    const bool byRow = byRows && placed && !heldByCount(std::nullopt);
    if (n < first && !byRow && !(lastPage && n > 0 && pageStart(first, n, count, keys) != first))
        restart(first);
    // Counted as the Filters list counts it: the rows that name a file.
    const qint64 listed = !ranOut ? n
                          : st.stopped() == db::Statement::Stop::None ? FilterCounts::kCannotRun
                                                                       : FilterCounts::kRanOut;
    numberPage(keys, place || before, first, from);
    const bool more = beyond > 0 && !ranOut;
    if (gotEof)
        *gotEof = !more;
    if (totalCount)
        *totalCount = listed;
    if (keys) {
        const qint64 shownRows = rows->rowCount();
        // The rows before the next page, the IDs of the page's last rows (its last first), and those of the rows
        // after it, in their order.
        std::vector<QVariant> next{QVariant(from - 1 + shownRows)};
        const size_t named = std::min(ids.size(), kKeyRows);
        next.emplace_back(qint64(named));
        for (size_t i = 1; i <= named; ++i)
            next.emplace_back(ids[ids.size() - i]);
        next.emplace_back(qint64(after.size()));
        for (const qint64 id : after)
            next.emplace_back(id);
        keys->after = more && shownRows > 0 ? pageKeyText(next) : QString();
        keys->before = from > 1 && shownRows > 0 ? pageKeyText({QVariant(qint64(from - 1))}) : QString();
    }
    rows->moveFirst();
    return rows;
}

const ClassDesc& Data::describe() {
    static const ClassDesc d =
        ClassBuilder<Data>("TnSData")
            .get("iLib", [](Data& d) -> Value { return d.available() ? Value(true) : Value::nothing(); })
            .method("ApplyLanguage",
                    [](Data& d, const Args& a) {
                        // Any object with LCID and Text(n) members; nothing it does is reported.
                        try {
                            const Value nv = a.has(0) ? a[0] : Value();
                            if (!nv.isObject() || nv.isNothing()) {
                                d.applyLanguage(0, {});
                                return;
                            }
                            vbs::Object* o = nv.rawObject();
                            const int lcidId = o->findMember(QStringLiteral("lcid"));
                            const int textId = o->findMember(QStringLiteral("text"));
                            const int lcid = lcidId < 0 ? 0 : vbs::toLong(o->call(lcidId, Args()));
                            d.applyLanguage(lcid, [&](int n) {
                                Value arg(n);
                                Value* p = &arg;
                                return textId < 0 ? QString() : vbs::toTextOrEmpty(o->call(textId, Args(&p, 1)));
                            });
                        } catch (const vbs::ScriptError&) {
                        }
                    })
            // The name the lists give the group of files without an artist or album, which opens that group.
            .get("UnknownLabel", [](Data& d) { return d.unknownLabel(); })
            .get("Item",
                 [](Data& d, const Args& a) {
                     checkArgs(a, 1, 1);
                     return Value(d.item(QVariant(vbs::toTextOrEmpty(a.scalar(0)))));
                 })
            .method("SearchFor",
                    [](Data& d, const Args& a) -> Value {
                        checkArgs(a, 1, 7);
                        SearchExtras extras;
                        // Pages that go on from keys are given a list's last page for a place past its end.
                        PageKeys keys{a.has(5) ? vbs::toTextOrEmpty(a.scalar(5)) : QString(),
                                      a.has(6) ? vbs::toTextOrEmpty(a.scalar(6)) : QString(), a.size() > 5};
                        RecordsetRef rs = d.searchFor(a.text(0), static_cast<int>(a.integer(1, 0)),
                                                      static_cast<int>(a.integer(2, 0)), &extras, &keys);
                        if (extras.gotEof)
                            writeRef(a, 3, Value(*extras.gotEof));
                        if (rs) {
                            writeRef(a, 5, Value(keys.after));
                            writeRef(a, 6, Value(keys.before));
                            writeStart(a, 1, keys);
                        }
                        if (extras.suggested)
                            writeRef(a, 4, extras.suggestion ? Value(*extras.suggestion) : Value());
                        return rs ? Value(rs) : Value::nothing();
                    })
            .method("GetArtists",
                    [](Data& d, const Args& a) -> Value {
                        // Without arguments the whole list; with them a page of it, as GetFiles gives one.
                        checkArgs(a, 0, 6);
                        if (a.size() == 0)
                            return orNothing(d.getArtists());
                        bool eof = false;
                        qint64 total = 0;
                        PageKeys keys{a.has(4) ? vbs::toTextOrEmpty(a.scalar(4)) : QString(),
                                      a.has(5) ? vbs::toTextOrEmpty(a.scalar(5)) : QString(), a.size() > 4};
                        RecordsetRef rs = d.getArtists(Page{static_cast<int>(a.integer(0, 0)),
                                                            static_cast<int>(a.integer(1, 0)), &eof, &total, &keys});
                        if (rs) {
                            writeRef(a, 2, Value(eof));
                            writeRef(a, 3, Value(static_cast<int>(total)));
                            writeRef(a, 4, Value(keys.after));
                            writeRef(a, 5, Value(keys.before));
                            writeStart(a, 0, keys);
                        }
                        return orNothing(rs);
                    })
            .method("GetAlbums", [](Data& d, const Args& a) {
                        checkArgs(a, 1, 1);
                        return orNothing(d.getAlbums(a.text(0)));
                    })
            .method("GetFilters", [](Data& d) { return orNothing(d.getFilters()); })
            .method("GetRatings", [](Data& d) { return orNothing(d.getRatings()); })
            .method("GetVFolders", [](Data& d) { return orNothing(d.getVFolders()); })
            .method("GetFiles",
                    [](Data& d, const Args& a) -> Value {
                        checkArgs(a, 1, 8);
                        bool eof = false;
                        qint64 total = 0;
                        const int section = static_cast<int>(a.integer(1, 0));
                        // The page's place in the list: after one key, or before one.
                        PageKeys keys{a.has(6) ? vbs::toTextOrEmpty(a.scalar(6)) : QString(),
                                      a.has(7) ? vbs::toTextOrEmpty(a.scalar(7)) : QString(), a.size() > 6};
                        RecordsetRef rs;
                        if (section >= 0 && section <= 3)
                            rs = d.getFiles(a[0], static_cast<Section>(section), static_cast<int>(a.integer(2, 0)),
                                            static_cast<int>(a.integer(3, 0)), &eof, &total, &keys);
                        else if (d.available())
                            total = 0;
                        if (rs) {
                            writeRef(a, 4, Value(eof));
                            writeRef(a, 6, Value(keys.after));
                            writeRef(a, 7, Value(keys.before));
                            writeStart(a, 2, keys);
                        }
                        if (rs || d.available())
                            writeRef(a, 5, Value(static_cast<int>(total)));
                        return orNothing(rs);
                    })
            .build();
    return d;
}

} // namespace tn::scripting
