/*
 * Decides for each media file whether its library row needs writing, and writes it. prepare() does
 * what needs no query: it filters by extension, finds the encoded path in the KnownRows the run
 * loaded, settles the file's facts and, when readers are given, reads its tags. commit() finishes
 * a PreparedFile. It queries the row when no known rows were given, reads any tags still unread,
 * then upserts the row and adds its words. write() runs the two in turn on the writer's own known_
 * and readers_, and add2Lib() turns the outcome into counts. KnownRows is an open-addressing hash
 * table over a vector of path and row pairs, kept at most half full.
 */
#include "medialib/refresh/FileRowWriter.h"

#include "audio/id3/ID3InfoClass.h"
#include "platform/filenames/FileNames.h"

#include <QHashFunctions>

#include <algorithm>

namespace tn::medialib {

// The date a row gets when its media could not be read; a row holding it counts as unread and is
// tried again on later runs.
const DateText& unreadDate() {
    static const DateText zero(QByteArrayView("1899-12-30 00:00:00"));
    return zero;
}

bool rowIsCurrent(const DateText& date, qint64 size, const FileFacts& file) {
    // A row with no date is always current. Otherwise both the date text of the file's
    // modification second and the size must match: a file rewritten with the same size but a new
    // date is out of date.
    return date.isEmpty() || (date == DateText::local(file.modified) && size == file.size);
}

size_t KnownRows::hashOf(QByteArrayView path) {
    return qHash(path, QHashSeed::globalSeed());
}

// Slots are a power of two at least twice the row count, and at least 16. For example, 100 rows
// give 16, 32, 64, 128 and then 256 slots. The table is rebuilt only when that is larger than what
// it has.
void KnownRows::reserve(qsizetype rows) {
    rows_.reserve(size_t(std::max<qsizetype>(rows, 0)));
    size_t slots = 16;
    while (slots < 2 * size_t(std::max<qsizetype>(rows, 0)))
        slots *= 2;
    if (slots > slots_.size())
        rehash(slots);
}

void KnownRows::rehash(size_t slots) {
    // Slot values are row indexes plus one, so 0 marks an empty slot. Each row is placed again by
    // linear probing from its hash, and the mask works because the slot count is a power of two.
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        size_t at = hashOf(rows_[i].first) & mask;
        while (slots_[at] != 0)
            at = (at + 1) & mask;
        slots_[at] = quint32(i + 1);
    }
}

void KnownRows::insert(const QByteArray& path, const KnownRow& row) {
    // Doubles the table (to at least 16) before this insert would leave it more than half full, so
    // every probe loop meets an empty slot.
    if (2 * (rows_.size() + 1) > slots_.size())
        rehash(std::max<size_t>(16, 2 * slots_.size()));
    const size_t mask = slots_.size() - 1;
    size_t at = hashOf(path) & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        auto& [known, value] = rows_[slots_[at] - 1];
        // A duplicate path replaces the stored row in place, so rows_ never holds one path twice.
        if (known == path) {
            value = row;
            return;
        }
    }
    rows_.emplace_back(path, row);
    slots_[at] = quint32(rows_.size());
}

const KnownRow* KnownRows::find(QByteArrayView path) const {
    // No slots yet: nothing can be found, and the mask below needs at least one slot.
    if (slots_.empty())
        return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hashOf(path) & mask; slots_[at] != 0; at = (at + 1) & mask) {
        const auto& [known, value] = rows_[slots_[at] - 1];
        if (known == path)
            return &value;
    }
    return nullptr;
}

FileRowWriter::FileRowWriter(db::Database& db) : db_(db), words_(db) {}

bool FileRowWriter::add2Lib(const QString& path, bool forceUpdate, qint32* added, qint32* updated) {
    // Added and Updated bump the matching counter when one is given, Unchanged succeeds without
    // counting, and Rejected and Failed return false.
    switch (write(path, forceUpdate)) {
    case Outcome::Added:
        if (added)
            ++*added;
        return true;
    case Outcome::Updated:
        if (updated)
            ++*updated;
        return true;
    case Outcome::Unchanged:
        return true;
    case Outcome::Rejected:
    case Outcome::Failed:
        break;
    }
    return false;
}

FileRowWriter::Outcome FileRowWriter::write(const QString& path, bool forceUpdate) {
    PreparedFile file = prepare(path, forceUpdate, known_, &readers_);
    return commit(file, forceUpdate);
}

namespace {

// The type of a file by its name's extension (MP3, WMA or WAV), or nullptr.
const QString* mediaType(QStringView name) {
    // Only the text after the last dot counts: "song.live.mp3" gives "mp3", and a name without a
    // dot has no type.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return nullptr;
    const QStringView extension = name.mid(dot + 1);
    static const QString types[] = {QStringLiteral("MP3"), QStringLiteral("WMA"), QStringLiteral("WAV")};
    // Checked for every file of every refresh: no letter outside ASCII folds to one of these, so ASCII
    // upper-casing compares them.
    const auto sameType = [extension](const QString& t) {
        if (extension.size() != t.size())
            return false;
        for (qsizetype i = 0; i < t.size(); ++i) {
            const char16_t c = extension[i].unicode();
            if ((c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c) != t[i].unicode())
                return false;
        }
        return true;
    };
    for (const QString& t : types) {
        if (sameType(t))
            return &t;
    }
    return nullptr;
}

QStringView nameOf(const QString& path) {
    // lastIndexOf gives -1 for a path without a slash, so the whole path is then the name.
    return QStringView(path).mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

bool FileRowWriter::settledByRow(const KnownRow* row, bool forceUpdate) {
    // Without the facts of the run's own look, the disk decides.
    if (!row || !row->statted)
        return false;
    // A path that is gone, unknown or not a regular file needs no row written, so it is settled
    // without looking at the disk again.
    if (row->facts.kind != FileFacts::Kind::Regular)
        return true;
    return !forceUpdate && rowIsCurrent(row->date, row->size, row->facts);
}

bool FileRowWriter::settledWithoutDisk(const QString& path, bool forceUpdate, const KnownRows& known) {
    const QString trimmed = audio::trimBlanks(path);
    // A file without a media extension never gets a row, so it is settled.
    if (!mediaType(nameOf(trimmed)))
        return true;
    // Without any rows (a first refresh) no file is settled: its path need not be encoded to tell.
    if (known.size() == 0)
        return false;
    // Rows are keyed by the encoded bytes of the trimmed path, the same key prepare() looks up.
    return settledByRow(known.find(filenames::encodeName(trimmed)), forceUpdate);
}

PreparedFile FileRowWriter::prepare(const QString& rawPath, bool forceUpdate, const KnownRows* knownRows,
                                    MediaReaders* readers) {
    // The early returns below leave f's state as it stands, for a name with no media type or a
    // path that is not a regular file.
    PreparedFile f;
    f.path = audio::trimBlanks(rawPath);
    // Names are only looked at here; they are copied out for the files whose rows are written.
    const QStringView name = nameOf(f.path);
    const QString* type = mediaType(name);
    if (!type)
        return f;
    // Fills name, title and type only once a row may be written. The title is the name without its
    // last extension: "a.b.mp3" gives "a.b".
    const auto names = [&f, name, type] {
        f.name = name.toString();
        f.title = name.left(name.lastIndexOf(u'.')).toString();
        f.type = *type;
    };

    const KnownRow* known = nullptr;
    QByteArray bytes;
    if (knownRows) {
        bytes = filenames::encodeName(f.path);
        known = knownRows->find(bytes);
    }
    // A file without a row, or one whose row the run's own look found out of date, is read whatever its
    // facts: the reader takes them as it opens the file, so its path is looked up once.
    const bool factsAtRead = knownRows && readers && (!known || known->statted);
    // Unless the reader supplies the facts, they come from the row when this run statted it, or
    // else from a fresh statPath(); a path that is not a regular file stops here.
    if (known || !factsAtRead) {
        f.facts = known && known->statted ? known->facts : statPath(f.path);
        if (f.facts.kind != FileFacts::Kind::Regular)
            return f;
    }
    // Without known rows, finding the stored row is left to commit(), which runs a query for it.
    if (!knownRows) {
        names();
        f.state = PreparedFile::State::NeedsLookup;
        return f;
    }
    f.exists = known != nullptr;
    if (known && !forceUpdate && rowIsCurrent(known->date, known->size, f.facts)) {
        f.state = PreparedFile::State::Unchanged;
        return f;
    }
    f.state = PreparedFile::State::Write;
    // An unread row is written again only when its media can now be read or an update is forced.
    f.unread = known && known->date == unreadDate();
    // The facts the run read earlier may be old by now: the row gets what the file holds when it is read.
    if (factsAtRead) {
        // This overload fills f.facts as it opens the file; a file gone or no longer regular by
        // then is Rejected.
        f.media = readers->read(*type, f.path, bytes, f.facts);
        if (f.facts.kind != FileFacts::Kind::Regular) {
            f.state = PreparedFile::State::Rejected;
            return f;
        }
        names();
        f.mediaRead = true;
        if (f.unread && !f.media.read && !forceUpdate)
            f.state = PreparedFile::State::Unchanged; // still unreadable: nothing new to store
        return f;
    }
    names();
    // Without readers here, the same: a fresh look before the file is read.
    if (known && known->statted) {
        f.facts = statPath(f.path);
        if (f.facts.kind != FileFacts::Kind::Regular) {
            f.state = PreparedFile::State::Rejected;
            return f;
        }
    }
    // Without readers the tags stay unread here, and commit() reads them with the writer's own
    // readers_.
    if (readers) {
        f.media = readers->read(f.type, f.path);
        f.mediaRead = true;
        if (f.unread && !f.media.read && !forceUpdate)
            f.state = PreparedFile::State::Unchanged; // still unreadable: nothing new to store
    }
    return f;
}

FileRowWriter::Outcome FileRowWriter::commit(PreparedFile& f, bool forceUpdate) {
    // Cleared first, so lastError_ only describes this call.
    lastError_ = db::Error();
    switch (f.state) {
    case PreparedFile::State::Rejected:
        return Outcome::Rejected;
    case PreparedFile::State::Unchanged:
        return Outcome::Unchanged;
    case PreparedFile::State::NeedsLookup: {
        // The lookup statement is prepared once and kept. A failed prepare returns Failed and is
        // tried again on the next call.
        if (!lookup_.isValid()) {
            auto st = db_.prepare(QStringLiteral("SELECT DATETIME, SIZE FROM FILES WHERE FULLPATH = ?"));
            if (!st) {
                lastError_ = st.error();
                return Outcome::Failed;
            }
            lookup_ = std::move(st).value();
        }
        lookup_.reset();
        lookup_.bind(1, f.path);
        // The statement is reset once the row is read, so it holds no open read; a stored date
        // equal to unreadDate() marks the row unread.
        if (lookup_.next()) {
            f.exists = true;
            const DateText stored(lookup_.blob(0));
            const qint64 size = lookup_.int64(1);
            lookup_.reset();
            if (!forceUpdate && rowIsCurrent(stored, size, f.facts))
                return Outcome::Unchanged;
            f.unread = stored == unreadDate();
        } else if (lookup_.error().isError()) {
            lastError_ = lookup_.error();
            return Outcome::Failed;
        }
        lookup_.reset();
        break;
    }
    case PreparedFile::State::Write:
        // The same path twice in one run: the first write made it current.
        if (known_ && !forceUpdate) {
            // written_ holds the date text stored for each path this run wrote with readable
            // media, so a repeat of the same unchanged file is skipped.
            const auto it = written_.constFind(f.path);
            if (it != written_.cend() && *it == DateText::local(f.facts.modified))
                return Outcome::Unchanged;
        }
        break;
    }

    // Tags still unread, from the NeedsLookup case or from prepare() without readers, are read
    // here with the writer's own readers_.
    if (!f.mediaRead) {
        f.media = readers_.read(f.type, f.path);
        f.mediaRead = true;
    }
    // An unread row whose file still cannot be read is left as it is instead of being rewritten
    // with the same placeholder.
    if (f.unread && !f.media.read && !forceUpdate)
        return Outcome::Unchanged;
    // When set, beforeWrite_ runs before each store and can stop the write with its error.
    if (beforeWrite_) {
        if (db::Error e = beforeWrite_(); e.isError()) {
            lastError_ = e;
            return Outcome::Failed;
        }
    }
    if (db::Error e = store(f.path, f.name, f.title, f.type, f.facts, f.media); e.isError()) {
        lastError_ = e;
        return Outcome::Failed;
    }

    // Only rows with read media are remembered: an unread row stored unreadDate(), which the
    // file's date never matches.
    if (known_ && f.media.read)
        written_.insert(f.path, DateText::local(f.facts.modified));

    // Words are added for the file title and, except for WAV files, for each non-empty album,
    // artist and title tag.
    words(f.title, lastFileTitle_);
    if (f.type != u"WAV") {
        for (auto [text, remembered] :
             {std::pair{&f.media.album, &lastAlbum_}, std::pair{&f.media.artist, &lastArtist_},
              std::pair{&f.media.title, &lastTitle_}}) {
            if (!text->isEmpty())
                words(*text, *remembered);
        }
    }
    return f.exists ? Outcome::Updated : Outcome::Added;
}

void FileRowWriter::words(const QString& text, QString& remembered) {
    // Each remembered text skips a repeat of its last value, so consecutive files of one album add
    // its words once. A word failure is only kept in lastWordError_ and never fails the write.
    if (text == remembered)
        return;
    remembered = text;
    if (db::Error e = words_.add(text); e.isError())
        lastWordError_ = e;
}

db::Error FileRowWriter::store(const QString& path, const QString& name, const QString& title,
                               const QString& type, const FileFacts& facts, const MediaFacts& media) {
    if (!upsert_.isValid()) {
        // The UNIQUE index on FULLPATH makes two programs refreshing at once write one row; an existing row
        // keeps its id, rating, play data and date added.
        auto st = db_.prepare(QStringLiteral(
            "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, DATETIME, TYPE, FREQUENCY, BITRATE, "
            "DURATION, "
            "MD_ALBUM, MD_ARTIST, MD_TITLE, MD_GENREID, MD_GENREDESC, MD_YEAR, MD_TRACK, LAST_REVIEW) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
            "ON CONFLICT (FULLPATH) DO UPDATE SET FILENAME = ?2, FILETITLE = ?3, SIZE = ?4, DATETIME = ?5, "
            "TYPE = ?6, FREQUENCY = ?7, BITRATE = ?8, DURATION = ?9, MD_ALBUM = ?10, MD_ARTIST = ?11, "
            "MD_TITLE = ?12, MD_GENREID = ?13, MD_GENREDESC = ?14, MD_YEAR = ?15, MD_TRACK = ?16, "
            "LAST_REVIEW = ?17"));
        if (!st)
            return st.error();
        upsert_ = std::move(st).value();
    }
    // Reset before binding on every call. A row with unread media stores unreadDate() as its date
    // so later runs try it again, and LAST_REVIEW gets the current time.
    upsert_.reset();
    upsert_.bind(1, path)
        .bind(2, name)
        .bind(3, title)
        .bind(4, facts.size)
        .bind(5, media.read ? localDateText(facts.modified) : unreadDate().toString())
        .bind(6, type)
        .bind(7, media.frequency)
        .bind(8, media.bitrate)
        .bind(9, media.duration)
        .bind(10, media.album)
        .bind(11, media.artist)
        .bind(12, media.title)
        .bind(13, media.genreId)
        .bind(14, media.genreDesc)
        .bind(15, media.year)
        .bind(16, media.track)
        .bind(17, currentDateText());
    return upsert_.exec();
}

} // namespace tn::medialib
