#include "medialib/metaedit/MetaEdit.h"

#include "audio/genres/Genres.h"
#include "audio/id3/ID3InfoClass.h"
#include "audio/id3/Id3Tags.h"
#include "audio/info/MP3Info.h"
#include "audio/wma/WMAInfo.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/library/RowsBehind.h"
#include "medialib/refresh/FileFacts.h"
#include "medialib/refresh/MediaReaders.h"
#include "platform/files/EditedFile.h"
#include "platform/files/Files.h"
#include "shared/textpath/TextPath.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>

namespace tn::medialib {
namespace {

// The fields of one edit of a file, each as it is to be written; a genre number and name go together.
struct Edit {
    bool mp3 = false; // else WMA
    std::optional<QString> title, artist, album, year, track;
    bool genreSet = false;
    qint64 genre = audio::noGenre;
    QString genreName;
    bool genreNameGiven = false; // a name of its own (TAG_GENRESTRING), kept beside the number
};

// The edit of `fields` for the file at `path`. Refused, saying why, when the file is neither an MP3 nor a WMA
// file (`wholeFile`: no field of it can be written), or a genre value is no whole number (or, for an ID3v1
// byte, outside 0 .. 255). A genre name without a number of the same edit takes the table's number of that
// name.
files::EditResult makeEdit(const QString& path, const QList<TagValue>& fields, Edit& edit, bool& wholeFile) {
    const QString ext = path.right(4).toUpper();
    if (ext != QLatin1String(".MP3") && ext != QLatin1String(".WMA")) {
        wholeFile = true;
        return files::EditResult::refused(QStringLiteral("neither an MP3 nor a WMA file"));
    }
    edit.mp3 = ext == QLatin1String(".MP3");
    bool numbered = false;
    for (const TagValue& f : fields) {
        switch (f.tag) {
        case TAG_GENRE: {
            bool ok = false;
            const qint64 n = audio::trimBlanks(f.value).toLongLong(&ok);
            if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max() ||
                (edit.mp3 && (n < 0 || n > 255)))
                return files::EditResult::refused(QStringLiteral("no genre number: %1").arg(f.value));
            edit.genreSet = numbered = true;
            edit.genre = n;
            if (!edit.genreNameGiven)
                edit.genreName = audio::genreName(int(n));
            break;
        }
        case TAG_GENRESTRING:
            edit.genreSet = edit.genreNameGiven = true;
            edit.genreName = audio::trimBlanks(f.value);
            if (!numbered)
                edit.genre = audio::genreNumber(edit.genreName);
            break;
        case TAG_ARTIST:
            edit.artist = f.value;
            break;
        case TAG_ALBUM:
            edit.album = f.value;
            break;
        case TAG_YEAR:
            edit.year = f.value;
            break;
        case TAG_TRACK:
            edit.track = f.value;
            break;
        case TAG_TITLE:
            edit.title = f.value;
            break;
        }
    }
    return {true, {}};
}

// The tag is read through the edit's own descriptor, under its lock: what is written carries every field as the
// file holds it now, not as it held it before another program's edit.
files::EditResult openThrough(files::EditedFile& out, audio::FileSource& in) {
    if (!out.isOpen())
        return out.result(false);
    if (!in.open(out))
        return files::EditResult::refused(QString::fromLocal8Bit(std::strerror(errno)));
    return {true, {}};
}

// `wholeFile` is set where the file itself refused the edit (it could not be opened, locked or read as its
// kind) rather than its fields.
files::EditResult writeMp3(const QString& path, const Edit& e, bool& wholeFile) {
    files::EditedFile out(path);
    audio::FileSource in;
    wholeFile = true;
    if (files::EditResult opened = openThrough(out, in); !opened)
        return opened;
    audio::ovMP3Info mp3;
    mp3.setMp3File(path, in);
    if (!mp3.Loaded())
        return files::EditResult::refused(QStringLiteral("not an MP3 file"));
    // Tags alone make no song: a file without a single MPEG audio frame is not given any.
    if (mp3.HeaderInfo()->Frequency() <= 0)
        return files::EditResult::refused(QStringLiteral("no MPEG audio frame in it"));
    wholeFile = false;
    const auto f = mp3.ID3Info();
    audio::ID3_TAG_INFO tag;
    tag.title = f->Title();
    tag.artist = f->Artist();
    tag.album = f->Album();
    tag.year = f->Year();
    tag.track = f->Track();
    tag.genre = audio::genreName(f->Genre());
    unsigned fields = 0;
    bool addV2 = false;
    const auto set = [&](const std::optional<QString>& value, QString& into, unsigned field) {
        if (!value)
            return;
        into = audio::trimBlanks(*value);
        fields |= field;
        addV2 = addV2 || !audio::FitsID3v1(field, *value);
    };
    set(e.title, tag.title, audio::TagTitle);
    set(e.artist, tag.artist, audio::TagArtist);
    set(e.album, tag.album, audio::TagAlbum);
    set(e.year, tag.year, audio::TagYear);
    set(e.track, tag.track, audio::TagTrack);
    if (e.genreSet)
        set(e.genreName, tag.genre, audio::TagGenre);
    return audio::WriteID3Tags(out, tag, fields, addV2);
}

files::EditResult writeWma(const QString& path, const Edit& e, bool& wholeFile) {
    files::EditedFile out(path);
    audio::FileSource in;
    wholeFile = true;
    if (files::EditResult opened = openThrough(out, in); !opened)
        return opened;
    audio::ovWMAInfo wma;
    wma.setWMAFile(path, in);
    if (!wma.Loaded())
        return files::EditResult::refused(QStringLiteral("not a WMA file that can be read"));
    wholeFile = false;
    if (e.artist)
        wma.setArtist(*e.artist);
    if (e.album)
        wma.setAlbum(*e.album);
    if (e.year)
        wma.setYear(*e.year);
    if (e.track)
        wma.setTrack(*e.track);
    if (e.title)
        wma.setTitle(*e.title);
    if (e.genreSet) {
        wma.setID3v2GenreID(qint32(e.genre));
        if (e.genreNameGiven)
            wma.setGenreString(e.genreName);
    }
    return wma.Update(out);
}

// Not written, with the reason: the system's, or the edit's own. All fields go into the file in one edit.
files::EditResult writeEdit(const QString& path, const Edit& e, bool& wholeFile) {
    return e.mp3 ? writeMp3(path, e, wholeFile) : writeWma(path, e, wholeFile);
}

files::EditResult writeFields(const QString& path, const QList<TagValue>& fields, bool& wholeFile) {
    Edit e;
    if (files::EditResult made = makeEdit(path, fields, e, wholeFile); !made)
        return made;
    return writeEdit(path, e, wholeFile);
}

// The row of a file an edit wrote: the edited columns (genre number and name together), the file's new size
// and, when the row held the file's date from before the edit, its new date. A row that was behind its file
// keeps its old date, so the next refresh still reads what else changed.
db::Error storeEdit(db::Database& db, qint64 id, const Edit& e, const QString& path, const FileFacts& before) {
    QStringList sets;
    QVariantList values;
    const auto set = [&](const char* column, const QVariant& value) {
        values << value;
        sets << QStringLiteral("%1 = ?%2").arg(QLatin1String(column)).arg(values.size());
    };
    const auto text = [&](const char* column, const std::optional<QString>& value) {
        if (value)
            set(column, *value);
    };
    text("MD_ARTIST", e.artist);
    text("MD_ALBUM", e.album);
    // As a refresh reads the file again.
    if (e.year)
        set("MD_YEAR", libraryYear(audio::trimBlanks(*e.year)));
    text("MD_TRACK", e.track);
    text("MD_TITLE", e.title);
    if (e.genreSet) {
        set("MD_GENREDESC", e.genreName);
        set("MD_GENREID", (e.genre >= 0 && e.genre <= 255) ? e.genre : qint64(audio::noGenre));
    }
    if (sets.isEmpty())
        return {};
    const FileFacts after = statPath(path);
    set("SIZE", after.size);
    values << localDateText(before.modified) << localDateText(after.modified) << id;
    const qsizetype n = values.size();
    const QString sql = QStringLiteral("UPDATE FILES SET %1, DATETIME = CASE WHEN DATETIME = ?%2 THEN ?%3 ELSE "
                                       "DATETIME END WHERE ID = ?%4")
                            .arg(sets.join(QStringLiteral(", ")))
                            .arg(n - 2)
                            .arg(n - 1)
                            .arg(n);
    auto st = db.prepare(sql);
    if (!st)
        return st.error();
    for (qsizetype i = 0; i < n; ++i)
        st->bind(int(i + 1), values[i]);
    return st->exec();
}

} // namespace

files::EditResult WriteFileTags(const QString& path, const QList<TagValue>& fields) {
    bool wholeFile = false;
    return writeFields(path, fields, wholeFile);
}

files::EditResult WriteFileTag(const QString& path, ID3TAG_ID tagID, const QString& value) {
    return WriteFileTags(path, {{tagID, value}});
}

bool clsMetaEdit::renameAlbum(const QString& fromText, const QString& toText,
                              const std::optional<QString>& only4Artist, bool updateFiles, bool ignoreCase) {
    return rename("MD_ALBUM", "MD_ARTIST", TAG_ALBUM, fromText, toText, only4Artist, updateFiles, ignoreCase);
}

bool clsMetaEdit::renameArtist(const QString& fromText, const QString& toText,
                               const std::optional<QString>& only4Album, bool updateFiles, bool ignoreCase) {
    return rename("MD_ARTIST", "MD_ALBUM", TAG_ARTIST, fromText, toText, only4Album, updateFiles, ignoreCase);
}

void clsMetaEdit::begin() {
    unwritten_.clear();
    rowsBehind_.clear();
    libraryError_.clear();
    if (!oneRun_)
        heldLibrary_.clear();
}

bool clsMetaEdit::refuseAll(const QString& why) {
    libraryError_ = why;
    return false;
}

bool clsMetaEdit::writeAndStore(qint64 id, const QString& path, const QList<TagValue>& fields) {
    Edit e;
    bool wholeFile = false;
    if (files::EditResult made = makeEdit(path, fields, e, wholeFile); !made) {
        unwritten_.append({path, made.reason, wholeFile});
        return false;
    }
    // The file is noted before it changes and the note dropped once its row is stored, so a row left behind
    // (another program held the library, or this one was killed in between) is read again by the next
    // refresh.
    db::Database& db = LibraryConnection::current().database();
    const std::optional<RowBehind> note = noteRowBehind(db.path(), path);
    const int noteError = errno;
    const FileFacts before = statPath(path);
    const files::EditResult written = writeEdit(path, e, wholeFile);
    if (!written) {
        if (note)
            dropRowBehind(*note);
        unwritten_.append({path, written.reason, wholeFile});
        return false;
    }
    // Once another program held the library, the rows after it are not waited for again.
    QString why = heldLibrary_;
    if (why.isEmpty()) {
        const db::Error stored =
            db.isOpen() ? storeEdit(db, id, e, path, before) : db::Error(1, QStringLiteral("the library is not open"));
        if (stored.ok()) {
            if (note)
                dropRowBehind(*note);
            return true;
        }
        why = refusalReason(stored);
        if (stored.isBusy())
            heldLibrary_ = why;
    }
    if (!note)
        why += QStringLiteral("; no note of it could be made for the next refresh: ") +
               QString::fromLocal8Bit(std::strerror(noteError));
    rowsBehind_.append({path, why});
    return false;
}

bool clsMetaEdit::rename(const char* column, const char* filterColumn, ID3TAG_ID tag, const QString& fromText,
                         const QString& toText, const std::optional<QString>& only, bool updateFiles,
                         bool ignoreCase) {
    begin();
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return refuseAll(QStringLiteral("the library is not open"));
    db::Database& db = lib.database();
    const QString from = audio::trimBlanks(fromText), to = audio::trimBlanks(toText);
    // Unless asked otherwise, letter case counts here although the column compares without it.
    const QLatin1String collation(ignoreCase ? "NOCASE" : "BINARY");
    QString sql = QStringLiteral("SELECT ID, FULLPATH FROM FILES WHERE trim(ifnull(%1, '')) = ?1 COLLATE %2")
                      .arg(QLatin1String(column), collation);
    if (only)
        sql += QStringLiteral(" AND trim(ifnull(%1, '')) = ?2 COLLATE %2").arg(QLatin1String(filterColumn), collation);
    auto st = db.prepare(sql);
    if (!st.ok())
        return refuseAll(refusalReason(st.error()));
    st->bind(1, from);
    if (only)
        st->bind(2, audio::trimBlanks(*only));
    struct Row {
        qint64 id;
        QString path;
    };
    QList<Row> rows;
    while (st->next())
        rows.append({st->int64(0), st->text(1)});
    if (st->error().isError())
        return refuseAll(refusalReason(st->error()));

    bool all = true;
    const QString update = QStringLiteral("UPDATE FILES SET %1 = ? WHERE ID = ?").arg(QLatin1String(column));
    for (const Row& r : rows) {
        if (!updateFiles) {
            if (const db::Error e = db.run(update, to, r.id); e.isError()) {
                all = false;
                libraryError_ = refusalReason(e);
            }
            continue;
        }
        all = writeAndStore(r.id, r.path, {{tag, to}}) && all;
    }
    return all;
}

void clsMetaEdit::fillGenreList(GenreListTarget* listObj, bool addEmpty255) {
    LibraryConnection& lib = LibraryConnection::current();
    if (!listObj || !lib.isOpen())
        return;
    auto st = lib.database().prepare(QStringLiteral("SELECT ID, DESCRIPT FROM ID3_GENRES ORDER BY DESCRIPT"));
    if (!st.ok())
        return;
    listObj->clear();
    int index = 0;
    if (addEmpty255) {
        listObj->addItem(QString());
        listObj->setItemData(index++, audio::noGenre);
    }
    while (st->next()) {
        listObj->addItem(st->text(1));
        listObj->setItemData(index++, st->integer(0));
    }
}

bool clsMetaEdit::SetFields(qint64 id, const QList<TagValue>& fields) {
    begin();
    db::Database& db = LibraryConnection::current().database();
    if (!db.isOpen())
        return refuseAll(QStringLiteral("the library is not open"));
    QString path;
    {
        auto st = db.query(QStringLiteral("SELECT FULLPATH FROM FILES WHERE ID = ?"), id);
        if (!st.ok())
            return refuseAll(refusalReason(st.error()));
        if (!st->next())
            return refuseAll(st->error().isError() ? refusalReason(st->error())
                                                   : QStringLiteral("the library no longer lists this file"));
        path = st->text(0);
    }
    if (!writeAndStore(id, path, fields))
        return !rowsBehind_.isEmpty(); // the file took the fields
    return true;
}

bool clsMetaEdit::SetFields(const QString& path, const QList<TagValue>& fields) {
    begin();
    bool wholeFile = false;
    const files::EditResult written = writeFields(path, fields, wholeFile);
    if (written)
        return true;
    unwritten_.append({path, written.reason, wholeFile});
    return false;
}

QString clsMetaEdit::genreString(qint32 gID) {
    return audio::genreName(gID);
}

qint32 clsMetaEdit::genreID(const QString& gString) {
    return audio::genreNumber(gString.trimmed());
}

} // namespace tn::medialib
