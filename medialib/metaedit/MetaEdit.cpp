#include "medialib/metaedit/MetaEdit.h"

#include "audio/genres/Genres.h"
#include "audio/id3/ID3InfoClass.h"
#include "audio/id3/Id3Tags.h"
#include "audio/info/MP3Info.h"
#include "audio/wma/WMAInfo.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/FileFacts.h"
#include "platform/files/EditedFile.h"
#include "platform/files/Files.h"
#include "shared/textpath/TextPath.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>

namespace tn::medialib {
namespace {

// One edit, with the genre number and name worked out together.
struct Edit {
    ID3TAG_ID field = TAG_TITLE;
    QString text;
    qint64 genre = audio::noGenre;
};

// False when a genre value is no whole number, or (for an ID3v1 byte) outside 0 .. 255.
bool makeEdit(ID3TAG_ID tagID, const QString& value, bool byteGenre, Edit& edit) {
    edit.field = tagID;
    switch (tagID) {
    case TAG_GENRE: {
        bool ok = false;
        const qint64 n = audio::trimBlanks(value).toLongLong(&ok);
        if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            return false;
        if (byteGenre && (n < 0 || n > 255))
            return false;
        edit.genre = n;
        edit.text = audio::genreName(int(n));
        return true;
    }
    case TAG_GENRESTRING:
        edit.text = audio::trimBlanks(value);
        edit.genre = audio::genreNumber(edit.text);
        return true;
    case TAG_ARTIST:
    case TAG_ALBUM:
    case TAG_YEAR:
    case TAG_TRACK:
    case TAG_TITLE:
        edit.text = value;
        return true;
    }
    return false;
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

files::EditResult writeMp3(const QString& path, const Edit& e) {
    files::EditedFile out(path);
    audio::FileSource in;
    if (files::EditResult opened = openThrough(out, in); !opened)
        return opened;
    audio::ovMP3Info mp3;
    mp3.setMp3File(path, in);
    if (!mp3.Loaded())
        return files::EditResult::refused(QStringLiteral("not an MP3 file"));
    // Tags alone make no song: a file without a single MPEG audio frame is not given any.
    if (mp3.HeaderInfo()->Frequency() <= 0)
        return files::EditResult::refused(QStringLiteral("no MPEG audio frame in it"));
    const auto f = mp3.ID3Info();
    audio::ID3_TAG_INFO tag;
    tag.title = f->Title();
    tag.artist = f->Artist();
    tag.album = f->Album();
    tag.year = f->Year();
    tag.track = f->Track();
    tag.genre = audio::genreName(f->Genre());
    unsigned field = 0;
    switch (e.field) {
    case TAG_ARTIST:
        tag.artist = audio::trimBlanks(e.text), field = audio::TagArtist;
        break;
    case TAG_ALBUM:
        tag.album = audio::trimBlanks(e.text), field = audio::TagAlbum;
        break;
    case TAG_YEAR:
        tag.year = audio::trimBlanks(e.text), field = audio::TagYear;
        break;
    case TAG_TRACK:
        tag.track = audio::trimBlanks(e.text), field = audio::TagTrack;
        break;
    case TAG_TITLE:
        tag.title = audio::trimBlanks(e.text), field = audio::TagTitle;
        break;
    case TAG_GENRE:
    case TAG_GENRESTRING:
        tag.genre = e.text, field = audio::TagGenre;
        break;
    }
    return audio::WriteID3Tags(out, tag, field, !audio::FitsID3v1(field, e.text));
}

files::EditResult writeWma(const QString& path, const Edit& e) {
    files::EditedFile out(path);
    audio::FileSource in;
    if (files::EditResult opened = openThrough(out, in); !opened)
        return opened;
    audio::ovWMAInfo wma;
    wma.setWMAFile(path, in);
    if (!wma.Loaded())
        return files::EditResult::refused(QStringLiteral("not a WMA file that can be read"));
    switch (e.field) {
    case TAG_ARTIST:
        wma.setArtist(e.text);
        break;
    case TAG_ALBUM:
        wma.setAlbum(e.text);
        break;
    case TAG_YEAR:
        wma.setYear(e.text);
        break;
    case TAG_TRACK:
        wma.setTrack(e.text);
        break;
    case TAG_TITLE:
        wma.setTitle(e.text);
        break;
    case TAG_GENRE:
        wma.setID3v2GenreID(qint32(e.genre));
        break;
    case TAG_GENRESTRING:
        wma.setID3v2GenreID(qint32(e.genre));
        wma.setGenreString(e.text);
        break;
    }
    return wma.Update(out);
}

// Not written, with the reason: the system's, or the edit's own.
files::EditResult writeEdit(const QString& path, const Edit& e) {
    const QString ext = path.right(4).toUpper();
    if (ext != QLatin1String(".MP3") && ext != QLatin1String(".WMA"))
        return files::EditResult::refused(QStringLiteral("neither an MP3 nor a WMA file"));
    return ext == QLatin1String(".MP3") ? writeMp3(path, e) : writeWma(path, e);
}

bool isMp3(const QString& path) {
    return path.right(4).toUpper() == QLatin1String(".MP3");
}

// The row of a file an edit wrote: the edited column (a genre edit sets number and name together), the
// file's new size and, when the row held the file's date from before the edit, its new date. A row that was
// behind its file keeps its old date, so the next refresh still reads what else changed.
db::Error storeEdit(db::Database& db, qint64 id, const Edit& e, const QString& path,
                    const FileFacts& before) {
    const char* column = nullptr;
    switch (e.field) {
    case TAG_ARTIST:
        column = "MD_ARTIST";
        break;
    case TAG_ALBUM:
        column = "MD_ALBUM";
        break;
    case TAG_YEAR:
        column = "MD_YEAR";
        break;
    case TAG_TRACK:
        column = "MD_TRACK";
        break;
    case TAG_TITLE:
        column = "MD_TITLE";
        break;
    case TAG_GENRE:
    case TAG_GENRESTRING:
        column = "MD_GENREDESC";
        break;
    }
    if (!column)
        return {};
    const FileFacts after = statPath(path);
    const QString sql =
        QStringLiteral("UPDATE FILES SET %1 = ?1, SIZE = ?2, "
                       "DATETIME = CASE WHEN DATETIME = ?3 THEN ?4 ELSE DATETIME END%2 WHERE ID = ?5")
            .arg(QLatin1String(column));
    const QString beforeDate = localDateText(before.modified), afterDate = localDateText(after.modified);
    if (e.field == TAG_GENRE || e.field == TAG_GENRESTRING)
        return db.run(sql.arg(QStringLiteral(", MD_GENREID = ?6")), e.text, after.size, beforeDate, afterDate,
                      id, (e.genre >= 0 && e.genre <= 255) ? e.genre : qint64(audio::noGenre));
    return db.run(sql.arg(QString()), e.text, after.size, beforeDate, afterDate, id);
}

} // namespace

files::EditResult WriteFileTag(const QString& path, ID3TAG_ID tagID, const QString& value) {
    Edit e;
    if (!makeEdit(tagID, value, isMp3(path), e))
        return files::EditResult::refused(QStringLiteral("no genre number: %1").arg(value));
    return writeEdit(path, e);
}

bool clsMetaEdit::renameAlbum(const QString& fromText, const QString& toText,
                              const std::optional<QString>& only4Artist, bool updateFiles, bool ignoreCase) {
    return rename("MD_ALBUM", "MD_ARTIST", TAG_ALBUM, fromText, toText, only4Artist, updateFiles, ignoreCase);
}

bool clsMetaEdit::renameArtist(const QString& fromText, const QString& toText,
                               const std::optional<QString>& only4Album, bool updateFiles, bool ignoreCase) {
    return rename("MD_ARTIST", "MD_ALBUM", TAG_ARTIST, fromText, toText, only4Album, updateFiles, ignoreCase);
}

bool clsMetaEdit::rename(const char* column, const char* filterColumn, ID3TAG_ID tag, const QString& fromText,
                         const QString& toText, const std::optional<QString>& only, bool updateFiles,
                         bool ignoreCase) {
    unwritten_.clear();
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return false;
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
        return false;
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
        return false;

    bool all = true;
    Edit e;
    makeEdit(tag, to, false, e);
    const QString update = QStringLiteral("UPDATE FILES SET %1 = ? WHERE ID = ?").arg(QLatin1String(column));
    for (const Row& r : rows) {
        if (!updateFiles) {
            if (db.run(update, to, r.id).isError())
                all = false;
            continue;
        }
        const FileFacts before = statPath(r.path);
        const files::EditResult written = writeEdit(r.path, e);
        if (!written) {
            unwritten_.append({r.path, written.reason});
            all = false;
            continue;
        }
        if (storeEdit(db, r.id, e, r.path, before).isError())
            all = false;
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

bool clsMetaEdit::SetField(qint64 id, ID3TAG_ID tagID, const QString& tagData) {
    unwritten_.clear();
    db::Database& db = LibraryConnection::current().database();
    if (!db.isOpen())
        return false;
    QString path;
    {
        auto st = db.query(QStringLiteral("SELECT FULLPATH FROM FILES WHERE ID = ?"), id);
        if (!st.ok() || !st->next())
            return false;
        path = st->text(0);
    }
    Edit e;
    if (!makeEdit(tagID, tagData, isMp3(path), e)) {
        unwritten_.append({path, QStringLiteral("no genre number: %1").arg(tagData)});
        return false;
    }
    const FileFacts before = statPath(path);
    const files::EditResult written = writeEdit(path, e);
    if (!written) {
        unwritten_.append({path, written.reason});
        return false;
    }
    // The file is written whatever becomes of its row: one not updated keeps the file's old date, so the next
    // refresh reads the file again.
    storeEdit(db, id, e, path, before);
    return true;
}

bool clsMetaEdit::SetField(const QString& path, ID3TAG_ID tagID, const QString& tagData) {
    unwritten_.clear();
    const files::EditResult written = WriteFileTag(path, tagID, tagData);
    if (written)
        return true;
    unwritten_.append({path, written.reason});
    return false;
}

QString clsMetaEdit::genreString(qint32 gID) {
    return audio::genreName(gID);
}

qint32 clsMetaEdit::genreID(const QString& gString) {
    return audio::genreNumber(gString.trimmed());
}

} // namespace tn::medialib
