/*
 * The root library object: it opens the thread's library connection, keeps prepared statements in
 * numbered slots (the four item lookups first, then one per field), reads whole items or single
 * fields through them, writes single fields after checking their range, looks for cover pictures
 * beside a file, names saved filters and hands refreshes and compaction to worker objects whose
 * signals it passes on. setDatabase must succeed before any read or write, and it drops every
 * cached statement before opening. Per-thread caches keep repeated dates, numbers and durations
 * from being turned into text again for each item.
 */
#include "medialib/root/NFMediaLibrary.h"

#include "medialib/library/FolderIndex.h"
#include "medialib/library/LibraryConnection.h"
#include "platform/files/Files.h"
#include "platform/vbrt/NumberFormat.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/textpath/TextPath.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

#include <limits>

namespace tn::medialib {
namespace {

// The column order fixes the indexes itemOf reads, 0 .. 21; a lookup's WHERE text is appended to
// it.
constexpr const char* itemColumns =
    "SELECT FULLPATH, FILETITLE, FILENAME, TYPE, SIZE, DATETIME, MD_ALBUM, MD_ARTIST, MD_YEAR, MD_TRACK, "
    "MD_GENREID, MD_GENREDESC, MD_TITLE, BITRATE, DURATION, FREQUENCY, DATE_ADDED, LAST_REVIEW, ID, RATING, "
    "PLAYCOUNT, LASTPLAY FROM FILES WHERE ";
// The lookups by kind of key; of several rows with one file name or title the oldest wins.
constexpr const char* lookupWhere[] = {"ID = ?", "FULLPATH = ?", "FILENAME = ? ORDER BY ID LIMIT 1",
                                       "FILETITLE = ? ORDER BY ID LIMIT 1"};

// Column of each LIB_FIELD, from 1.
constexpr const char* fieldColumns[] = {nullptr,     "FILENAME",  "FILETITLE",  "FULLPATH",     "SIZE",
                                        "DATETIME",  "TYPE",      "FREQUENCY",  "BITRATE",      "DURATION",
                                        "MD_ALBUM",  "MD_ARTIST", "MD_GENREID", "MD_GENREDESC", "MD_TITLE",
                                        "MD_YEAR",   "MD_TRACK",  "RATING",     "LAST_REVIEW",  "DATE_ADDED",
                                        "PLAYCOUNT", "LASTPLAY"};

// Decides how LibData turns a stored value into a result and how setLibData checks a new one.
enum class Kind { Number, Date, Text };
Kind kindOf(int field) {
    switch (field) {
    case LIB_FILESIZE:
    case LIB_FREQUENCY:
    case LIB_BITRATE:
    case LIB_DURATION:
    case LIB_GENREID:
    case LIB_RATING:
    case LIB_PLAYCOUNT:
        return Kind::Number;
    case LIB_LASTREVIEW:
    case LIB_DATEADDED:
    case LIB_LASTPLAY:
        return Kind::Date;
    default:
        return Kind::Text;
    }
}

// Slots 0 .. 3 belong to the Lookup values; field 1 takes slot 4 and field 21 slot 24, so
// slotCount is 25.
constexpr int slotOfField(int field) {
    return 4 + field - 1;
}
constexpr int slotCount = slotOfField(LIB_FIELD_MAX) + 1;

// An empty text is not digits, and a sign or blank counts as a non-digit, so "-5" and "" are never
// taken as ids.
bool digitsOnly(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

QDateTime dateOrZero(const QDateTime& d) {
    return d.isValid() ? d : noDate();
}

// A stored date, the zero date when the column holds none. Local-time conversion asks the C library, which
// looks at the zone file on every call; a library repeats few dates (the zero date, the time of an import),
// so the thread remembers the ones it read last, by the column's bytes, so a date seen before costs no text.
QDateTime storedDate(const db::Statement& st, int column) {
    // The lookup wraps the column's bytes without copying; the key inserted is a real copy,
    // because the wrapped bytes belong to the statement's current row.
    thread_local QHash<QByteArray, QDateTime> seen;
    const QByteArrayView bytes = st.textBytes(column);
    if (const auto it = seen.constFind(QByteArray::fromRawData(bytes.data(), bytes.size())); it != seen.cend())
        return *it;
    const QDateTime d = dateOrZero(datetime::parseDateTimeText(st.text(column)));
    // At 4096 dates the whole map is emptied rather than trimmed, which keeps it bounded.
    if (seen.size() >= 4096)
        seen.clear();
    seen.insert(bytes.toByteArray(), d);
    return d;
}

// The text of a value that repeats from item to item (a sample rate, a bit rate), made again only when the
// value or the user's number format changes.
template <typename Value, typename Format>
QString repeatedText(Value value, Format format) {
    struct Last {
        Value value{};
        vb::NumberFormat numbers;
        QString text;
    };
    // Each instantiation has its own slot, and each lambda is its own type, so bit rates and
    // frequencies never overwrite each other's remembered text.
    thread_local Last last;
    const vb::NumberFormat now = vb::NumberFormat::user();
    // A null text means nothing has been made yet, so the first call always formats; only the
    // separators and the group size of the number format are compared.
    if (last.text.isNull() || last.value != value || last.numbers.decimalSeparator != now.decimalSeparator ||
        last.numbers.groupSeparator != now.groupSeparator || last.numbers.groupSize != now.groupSize) {
        last.value = value;
        last.numbers = now;
        last.text = format(value);
    }
    return last.text;
}

// The duration text of a whole number of seconds, remembered per thread.
QString durationText(qint64 seconds) {
    // Emptied, like the date cache, once it holds 4096 texts.
    thread_local QHash<qint64, QString> seen;
    if (const auto it = seen.constFind(seconds); it != seen.cend())
        return *it;
    const QString text = textpath::FormatDuration(double(seconds));
    if (seen.size() >= 4096)
        seen.clear();
    seen.insert(seconds, text);
    return text;
}

// The statements of the item lookups and of the single fields, built once.
const QString& itemSql(int how) {
    // The index is a Lookup value, whose order ById, ByPath, ByName, ByTitle matches lookupWhere.
    static const auto texts = [] {
        std::array<QString, std::size(lookupWhere)> sql;
        for (size_t i = 0; i < sql.size(); ++i)
            sql[i] = QLatin1String(itemColumns) + QLatin1String(lookupWhere[i]);
        return sql;
    }();
    return texts[size_t(how)];
}

const QString& fieldSql(int field) {
    static const auto texts = [] {
        std::array<QString, std::size(fieldColumns)> sql;
        // Index 0 stays a null text; callers must keep the field within 1 .. 21 before indexing.
        for (size_t i = 1; i < sql.size(); ++i)
            sql[i] = QStringLiteral("SELECT %1 FROM FILES WHERE ID = ?").arg(QLatin1String(fieldColumns[i]));
        return sql;
    }();
    return texts[size_t(field)];
}

// Holds a 64-bit value to the 32-bit range, e.g. 3000000000 becomes 2147483647 instead of
// wrapping.
qint32 clamp32(qint64 v) {
    return qint32(
        std::clamp<qint64>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

// A number stored in a column, whatever SQLite holds there; null when it is none.
QVariant numberOf(const QVariant& v) {
    // Integers and reals pass through; a text is trimmed and parsed, so " 42.0 " becomes the
    // integer 42 and "4.5" stays the real 4.5; whole values are made integers only below 9e15,
    // where a double still holds every integer exactly.
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v;
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return {};
        if (d == std::floor(d) && std::abs(d) < 9.0e15)
            return QVariant(qint64(d));
        return QVariant(d);
    }
    default:
        return {};
    }
}

// The key of an item lookup, by what the text looks like.
int lookupOf(const QString& key) {
    // The results are the Lookup values: "12" gives 0, "C:/Music/a.mp3" gives 1 (a path is tested
    // before a dot), "a.mp3" gives 2, "Intro" gives 3.
    if (digitsOnly(key))
        return 0;
    if (key.contains(u'/'))
        return 1;
    if (key.contains(u'.'))
        return 2;
    return 3;
}

} // namespace

// Every slot starts as an empty statement, so the first use of each slot prepares it.
NFMediaLibrary::NFMediaLibrary(QObject* parent) : QObject(parent), statements_(slotCount) {
    // `cancel` is passed by reference, so a handler connected directly can set it before the check
    // below runs.
    connect(&worker_, &RefreshWorker::refreshProgress, this, [this](float progress) {
        qint16 cancel = 0;
        Q_EMIT RefreshProgress(progress, cancel);
        if (cancel != 0)
            worker_.cancelRefresh();
    });
    connect(&worker_, &RefreshWorker::refreshComplete, this,
            [this](qint32 scanned, qint32 added, qint32 updated, qint32 removed) {
                // Scan times are current before the host hears of the end.
                if (mFolders_)
                    mFolders_->refresh();
                Q_EMIT RefreshComplete(scanned, added, updated, removed);
            });
    connect(&worker_, &RefreshWorker::statusUpdate, this, &NFMediaLibrary::StatusUpdate);
    connect(&compaction_, &Compaction::databaseDamaged, this, &NFMediaLibrary::databaseDamaged);
}

NFMediaLibrary::~NFMediaLibrary() = default;

db::Database* NFMediaLibrary::DBConnection() {
    LibraryConnection& lib = LibraryConnection::current();
    return lib.isOpen() ? &lib.database() : nullptr;
}

bool NFMediaLibrary::Ready() const {
    return LibraryConnection::current().isOpen();
}

bool NFMediaLibrary::Busy() const {
    return LibraryConnection::current().busy() || worker_.busy();
}

// The statements belong to the previous connection, so they are dropped before another file is
// opened.
void NFMediaLibrary::setDatabase(const QString& path) {
    path_.clear();
    for (db::Statement& st : statements_)
        st = db::Statement();
    LibraryConnection& lib = LibraryConnection::current();
    // A failed or blank open leaves the connection closed and both folder lists null.
    if (path.trimmed().isEmpty() || !lib.open(path)) {
        lib.close();
        vFolders_.reset();
        mFolders_.reset();
        return;
    }
    // Tables added since older libraries were made; the library works without them.
    upgradeLibrary(lib.database());
    // The path is remembered only once the open has succeeded.
    path_ = path;
    vFolders_ = std::make_shared<VirtualFolders>();
    mFolders_ = std::make_shared<WatchedFolders>();
    mFolders_->refresh();
    vFolders_->refresh();
}

// Null when the connection is closed or the statement will not prepare; a reused statement is
// reset so it can run again.
db::Statement* NFMediaLibrary::cached(int slot, const QString& sql, bool fresh) {
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return nullptr;
    db::Statement& st = statements_[size_t(slot)];
    if (fresh || !st.isValid()) {
        auto prepared = lib.database().prepare(sql);
        if (!prepared.ok())
            return nullptr;
        st = std::move(prepared.value());
    } else {
        st.reset();
    }
    return &st;
}

NF_AUDIOITEM NFMediaLibrary::itemOf(Lookup how, const QVariant& key) {
    NF_AUDIOITEM item;
    const QString& sql = itemSql(how);
    // The first attempt uses the cached statement; if stepping it fails, the second prepares it
    // anew, which covers a connection that was replaced underneath it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        db::Statement* st = cached(how, sql, attempt > 0);
        if (!st)
            return item;
        // An id is bound as an integer to match the ID column; paths, names and titles are bound
        // as given.
        if (how == ById)
            st->bind(1, key.toLongLong());
        else
            st->bind(1, key);
        // No row and no error means the key is unknown, and the empty item is returned.
        if (!st->next()) {
            const bool retry = st->error().isError();
            st->reset();
            if (retry)
                continue;
            return item;
        }
        NF_AUDIOITEM_FILENFO& f = item.File_;
        f.Path = st->text(0);
        f.Title = st->text(1);
        f.Name = st->text(2);
        f.Type = st->text(3);
        f.Size = st->int64(4);
        f.SizeDesc = textpath::SizeText(f.Size, false);
        f.DateTime = storedDate(*st, 5);
        NF_AUDIOITEM_ID3NFO& t = item.Id3_;
        t.Album = st->text(6);
        t.Artist = st->text(7);
        t.Year = st->text(8);
        t.Track = st->text(9);
        // A null genre and any number outside 0 .. 255 (e.g. 300 or -1) both become 255.
        const qint64 genre = st->isNull(10) ? 255 : st->int64(10);
        t.Genre = quint8((genre >= 0 && genre <= 255) ? genre : 255);
        t.GenreDesc = st->text(11);
        t.Title = st->text(12);
        NF_AUDIOITEM_MEDIANFO& m = item.Media_;
        m.Bitrate = clamp32(st->int64(13));
        m.BitrateDesc = repeatedText(m.Bitrate, [](qint32 v) { return textpath::FormatBitrate(v); });
        m.Duration = st->real(14);
        // The text depends only on the whole seconds, which repeat from item to item.
        const qint64 wholeSeconds = m.Duration > 0 ? vb::roundToInt64(m.Duration) : 0;
        // Whole seconds below 100000000 share the cached text; larger values are formatted from
        // the stored real each time.
        m.DurationDesc = wholeSeconds >= 0 && wholeSeconds < 100000000 ? durationText(wholeSeconds)
                                                                         : textpath::FormatDuration(m.Duration);
        // Rounding is half to even, so 44100.5 gives 44100 and 44101.5 gives 44102.
        m.Frequency = clamp32(qint64(vb::roundHalfEven(st->real(15))));
        m.FrequencyDesc = repeatedText(m.Frequency, [](qint32 v) { return textpath::FormatFrequency(v); });
        NF_AUDIOITEM_LIBNFO& l = item.Lib_;
        l.DateAdded = storedDate(*st, 16);
        l.LastReview = storedDate(*st, 17);
        l.ID = clamp32(st->int64(18));
        l.Rating = clamp32(st->int64(19));
        l.PlayCount = clamp32(qint64(vb::roundHalfEven(st->real(20))));
        l.LastPlay = storedDate(*st, 21);
        // Reset before returning so the cached statement is ready for the next lookup.
        st->reset();
        return item;
    }
    // Reached only when both attempts failed with an error; the item stays empty.
    return item;
}

// Zero and negative ids are never queried.
NF_AUDIOITEM NFMediaLibrary::Item(qint64 id) {
    if (id <= 0)
        return {};
    return itemOf(ById, id);
}

NF_AUDIOITEM NFMediaLibrary::Item(const QString& key) {
    const QString k = key.trimmed();
    if (k.isEmpty())
        return {};
    const int how = lookupOf(k);
    // Digits too many for a 64-bit number fail to convert and give the empty item.
    if (how == ById) {
        bool ok = false;
        const qint64 id = k.toLongLong(&ok);
        return ok ? Item(id) : NF_AUDIOITEM{};
    }
    return itemOf(Lookup(how), k);
}

// 0 when nothing matches, since an empty item's ID is 0.
qint64 NFMediaLibrary::findId(const QString& key) {
    return Item(key).Lib_.ID;
}

QVariant NFMediaLibrary::LibData(qint64 itemID, LIB_FIELD dataField) {
    const int field = int(dataField);
    if (field < LIB_FIELD_MIN || field > LIB_FIELD_MAX)
        return {};
    const QString& sql = fieldSql(field);
    for (int attempt = 0; attempt < 2; ++attempt) {
        db::Statement* st = cached(slotOfField(field), sql, attempt > 0);
        if (!st)
            return {};
        st->bind(1, itemID);
        const bool row = st->next();
        // No row without an error means an unknown id, which yields the field's empty value below.
        if (!row && st->error().isError()) {
            st->reset();
            continue;
        }
        QVariant value;
        switch (kindOf(field)) {
        case Kind::Number: {
            value = row ? numberOf(st->value(0)) : QVariant();
            // A stored value that is not a number also reads as 0.
            if (!value.isValid())
                value = QVariant(qint64(0));
            break;
        }
        case Kind::Date:
            value = row ? storedDate(*st, 0) : noDate();
            break;
        case Kind::Text:
            value = row ? st->text(0) : QString();
            break;
        }
        st->reset();
        return value;
    }
    return {};
}

bool NFMediaLibrary::setLibData(qint64 itemID, LIB_FIELD dataField, const QVariant& value) {
    const int field = int(dataField);
    db::Database* db = DBConnection();
    if (!db || field < LIB_FIELD_MIN || field > LIB_FIELD_MAX)
        return false;
    // A date given as a date is turned into the stored date text; every other value is used as its
    // trimmed text.
    const QString text = value.typeId() == QMetaType::QDateTime ? datetime::dateTimeText(value.toDateTime())
                                                                : value.toString().trimmed();
    QVariant stored;
    switch (kindOf(field)) {
    case Kind::Number: {
        bool ok = false;
        double n = text.toDouble(&ok);
        if (!ok || !std::isfinite(n))
            return false;
        // Only the duration keeps a fraction, and only a negative duration is refused.
        if (field == LIB_DURATION) {
            if (n < 0)
                return false;
            stored = n;
            break;
        }
        // Other numbers are rounded half to even (2.5 gives 2, 3.5 gives 4); a rating of 7 becomes
        // 5 and -1 becomes 0, a genre of 300 becomes 255, and elsewhere a negative value or one
        // above 9e15 (size) or the 32-bit maximum is refused.
        n = vb::roundHalfEven(n);
        if (field == LIB_RATING)
            n = std::clamp(n, 0.0, 5.0);
        else if (field == LIB_GENREID)
            n = (n >= 0 && n <= 255) ? n : 255;
        else if (n < 0 || n > (field == LIB_FILESIZE ? 9.0e15 : double(std::numeric_limits<qint32>::max())))
            return false;
        stored = qint64(n);
        break;
    }
    // Stored in the same text form storedDate reads back.
    case Kind::Date: {
        const QDateTime d =
            value.typeId() == QMetaType::QDateTime ? value.toDateTime() : datetime::parseDateTimeText(text);
        if (!d.isValid())
            return false;
        stored = datetime::dateTimeText(d);
        break;
    }
    case Kind::Text:
        // A path held by any other row refuses the write, and so does a failing check query.
        if (field == LIB_FILEPATH) {
            auto other =
                db->query(QStringLiteral("SELECT 1 FROM FILES WHERE FULLPATH = ? AND ID <> ?"), text, itemID);
            if (!other.ok() || other->next() || other->error().isError())
                return false;
        }
        stored = text;
        break;
    }
    // The column name comes from fieldColumns, safe to index because the field was range-checked
    // above.
    const db::Error e = db->run(
        QStringLiteral("UPDATE FILES SET %1 = ? WHERE ID = ?").arg(QLatin1String(fieldColumns[field])),
        stored, itemID);
    // Exactly one changed row is required, so an unknown id gives false.
    return e.ok() && db->changes() == 1;
}

QString NFMediaLibrary::AlbumArt(qint64 id) {
    return albumArtOf(Item(id).File_.Path);
}

QString NFMediaLibrary::AlbumArt(const QString& key) {
    return albumArtOf(Item(key).File_.Path);
}

// The folder keeps its trailing slash; a path without one, as an unknown item's empty path, gives
// "".
QString NFMediaLibrary::albumArtOf(const QString& fullPath) {
    const qsizetype slash = fullPath.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    const QString folder = fullPath.left(slash + 1);
    // Ordinary files only (no hidden ones), in name order; names match without regard to letter case.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    const auto matching = [&](const char* pattern) -> QString {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(QLatin1String(pattern)),
                                    QRegularExpression::CaseInsensitiveOption);
        for (const QString& n : names)
            if (re.match(n).hasMatch())
                return n;
        return {};
    };
    // The search order is: albumart_*_small.jpg, albumart_*_large.jpg, then each fixed name with
    // .jpg, .gif, .png in turn (front.jpg before front.gif before cover.jpg), then *front.jpg and
    // *cover.jpg; within each pattern the first name in name order wins.
    for (const char* pattern : {"albumart_*_small.jpg", "albumart_*_large.jpg"})
        if (const QString n = matching(pattern); !n.isEmpty())
            return folder + n;
    for (const char* base : {"front", "cover", "album", "artist", "cd", "folder"})
        for (const char* ext : {".jpg", ".gif", ".png"}) {
            const QString wanted = QLatin1String(base) + QLatin1String(ext);
            for (const QString& n : names)
                if (n.compare(wanted, Qt::CaseInsensitive) == 0)
                    return folder + n;
        }
    for (const char* pattern : {"*front.jpg", "*cover.jpg"})
        if (const QString n = matching(pattern); !n.isEmpty())
            return folder + n;
    return {};
}

// Of several filters with that name the one with the lowest id wins.
qint64 NFMediaLibrary::FilterID(const QString& iFilterDescription) {
    db::Database* db = DBConnection();
    if (!db)
        return 0;
    auto st = db->query(QStringLiteral("SELECT ID FROM MFILTERS WHERE DESCRIPT = ? ORDER BY ID LIMIT 1"),
                        iFilterDescription);
    return st.ok() && st->next() ? st->int64(0) : 0;
}

QString NFMediaLibrary::FilterDescription(qint64 iFilterID) {
    db::Database* db = DBConnection();
    if (!db)
        return {};
    auto st = db->query(QStringLiteral("SELECT DESCRIPT FROM MFILTERS WHERE ID = ?"), iFilterID);
    return st.ok() && st->next() ? st->text(0) : QString();
}

bool NFMediaLibrary::setFilterDescription(qint64 iFilterID, const QString& newName) {
    db::Database* db = DBConnection();
    const QString name = newName.trimmed();
    if (!db || name.isEmpty())
        return false;
    // The name column compares without letter case, so a filter's own name in other letters counts as
    // taken too.
    const db::Error e =
        db->run(QStringLiteral("UPDATE MFILTERS SET DESCRIPT = ?1 WHERE ID = ?2 AND NOT EXISTS "
                               "(SELECT 1 FROM MFILTERS WHERE DESCRIPT = ?1)"),
                name, iFilterID);
    // False when the id is unknown or the name is already used.
    return e.ok() && db->changes() == 1;
}

bool NFMediaLibrary::Refresh(const QString& onlyThisFolder, bool forceFullRefresh) {
    if (!Ready() || Busy())
        return false;
    if (!onlyThisFolder.trimmed().isEmpty() && !files::isDirectory(onlyThisFolder.trimmed()))
        return false;
    // The outcome is whether the worker is now running, so a refresh that did not start reports
    // false.
    worker_.refreshCollection(onlyThisFolder, forceFullRefresh);
    return worker_.busy();
}

void NFMediaLibrary::StopRefresh() {
    if (worker_.busy())
        worker_.cancelRefresh();
}

bool NFMediaLibrary::Add(const QString& iFilePath) {
    if (!textpath::FileOrFolderExists(iFilePath) || !Ready() || Busy())
        return false;
    return worker_.add2Lib(iFilePath, true);
}

// Both deletes run in one transaction.
bool NFMediaLibrary::Remove(qint64 id) {
    db::Database* db = DBConnection();
    if (!db || Busy() || id <= 0)
        return false;
    auto tx = db->begin();
    if (!tx.ok())
        return false;
    if (db->run(QStringLiteral("DELETE FROM FILES WHERE ID = ?"), id).isError())
        return false;
    // Read before the second delete, whose changes() would report the virtual-folder rows instead.
    const bool removed = db->changes() > 0;
    if (db->run(QStringLiteral("DELETE FROM VFFILES WHERE FL_ID = ?"), id).isError())
        return false;
    // Virtual-folder entries are deleted even when no file row existed, but the result is then
    // false.
    return tx->commit().ok() && removed;
}

bool NFMediaLibrary::Remove(const QString& key) {
    if (!Ready() || Busy())
        return false;
    // The key is resolved the way Item(key) resolves it; 0 means no row.
    const qint64 id = findId(key);
    return id > 0 && Remove(id);
}

bool NFMediaLibrary::DefragDatabase() {
    // Only a running refresh is checked here.
    if (worker_.busy())
        return false;
    return compaction_.defragDatabase();
}

} // namespace tn::medialib
