#pragma once
// Tag edits: renames of an album or an artist across the library, one tag field of one file (and its row),
// and the genre list and lookups.
#include "platform/files/EditedFile.h"

#include <QList>
#include <QString>

#include <optional>

namespace tn::medialib {

// A tag field of an edit.
enum ID3TAG_ID {
    TAG_ARTIST = 0,
    TAG_ALBUM = 1,
    TAG_YEAR = 2,
    TAG_TRACK = 3,
    TAG_TITLE = 4,
    TAG_GENRE = 5,       // the genre number as decimal text
    TAG_GENRESTRING = 6, // the genre name
};

// A list the host shows (a list box or a combo box), reached through the three operations the genre list
// needs.
class GenreListTarget {
public:
    virtual ~GenreListTarget() = default;
    virtual void clear() = 0;
    virtual void addItem(const QString& text) = 0;
    // Item data of the item at `index` (0-based, in the order added).
    virtual void setItemData(int index, int data) = 0;
};

// A file an edit did not write, and why: the system's reason when a system call refused the write ("File too
// large"), else the edit's own ("the file is marked read-only").
struct UnwrittenFile {
    QString path;
    QString reason;
    // The file itself refused the edit (it could not be opened, locked, or read as a file that takes tags),
    // so no other fields of it would be written either; otherwise these fields were refused.
    bool wholeFile = false;
    bool operator==(const UnwrittenFile&) const = default;
};

// A field of an edit and its value.
struct TagValue {
    ID3TAG_ID tag;
    QString value;
};

// Writes the tag fields into an MP3 or WMA file, all in one edit of the file. Not written, leaving the file as
// it was and saying why, when the file is missing, of another kind, unreadable, an MP3 file without audio
// frames, marked read-only, held by another program (after a short wait) or cannot be written, or when a
// genre value is not a genre number. The tag is read under the edit's lock. MP3 files get the ID3v1 tag and
// the ID3v2 tag they have; a text the ID3v1 tag cannot hold gives a file without an ID3v2 tag one. Genre
// number and name are written together: a name given with a number is kept beside it, a name alone takes the
// table's number.
files::EditResult WriteFileTags(const QString& path, const QList<TagValue>& fields);
files::EditResult WriteFileTag(const QString& path, ID3TAG_ID tagID, const QString& value);

// Works on the library connection of the calling thread. The row of a file an edit wrote follows the file: one
// the library did not store (another program held it) is named in rowsBehind() and noted for the next
// refresh, which reads the file again (RowsBehind.h). Once another program held the library through a call,
// the call does not wait for it again: the rows of its later files are noted at once.
class clsMetaEdit {
public:
    // Makes the editor's calls from here on one run of edits, which waits for a library another program holds
    // only once.
    void startRun() { oneRun_ = true; }

    // Sets MD_ALBUM to `toText` (trimmed) on every row whose trimmed album is `fromText` (trimmed, letter
    // case counting), only those of the artist `only4Artist` when given. With `updateFiles` each row's file
    // gets the album first, and a row whose file could not be written keeps its old value. False when the
    // library is not open or refused (libraryError()), or a file or a row was not written.
    // With `ignoreCase` the names compare without regard to (ASCII) letter case, as the desktop's tree keys do.
    bool renameAlbum(const QString& fromText, const QString& toText,
                     const std::optional<QString>& only4Artist = std::nullopt, bool updateFiles = false,
                     bool ignoreCase = false);
    // The same for MD_ARTIST, only for the rows of the album `only4Album` when given.
    bool renameArtist(const QString& fromText, const QString& toText,
                      const std::optional<QString>& only4Album = std::nullopt, bool updateFiles = false,
                      bool ignoreCase = false);

    // Fills the list with the genres of ID3_GENRES by name, each with its number as item data; with
    // `addEmpty255` an empty first item with data 255. Nothing happens without a list or an open library.
    void fillGenreList(GenreListTarget* listObj, bool addEmpty255 = false);

    // Writes the fields into the file of library row `id` in one edit and, only when the file was written,
    // into the row, with the file's new size and, when the row was up to date with the file, its new date.
    // False when there is no such row (libraryError()) or the file was not written.
    bool SetFields(qint64 id, const QList<TagValue>& fields);
    bool SetField(qint64 id, ID3TAG_ID tagID, const QString& tagData) { return SetFields(id, {{tagID, tagData}}); }
    // Writes the fields into the file alone; the next refresh brings it into the library.
    bool SetFields(const QString& path, const QList<TagValue>& fields);
    bool SetField(const QString& path, ID3TAG_ID tagID, const QString& tagData) {
        return SetFields(path, {{tagID, tagData}});
    }

    // The files the last rename or SetFields did not write, in the order met.
    const QList<UnwrittenFile>& unwritten() const { return unwritten_; }
    // The files it wrote whose rows the library did not store, with the library's reason.
    const QList<UnwrittenFile>& rowsBehind() const { return rowsBehind_; }
    // Why the library refused the whole call (not open, a statement failed, no such row); empty otherwise.
    const QString& libraryError() const { return libraryError_; }

    // Name of genre 0 .. 147; "" otherwise.
    static QString genreString(qint32 gID);
    // Number of the genre name (trimmed, any letter case); 255 when it is no genre of the table.
    static qint32 genreID(const QString& gString);

private:
    void begin();
    bool refuseAll(const QString& why);
    bool writeAndStore(qint64 id, const QString& path, const QList<TagValue>& fields);
    bool rename(const char* column, const char* filterColumn, ID3TAG_ID tag, const QString& fromText,
                const QString& toText, const std::optional<QString>& only, bool updateFiles, bool ignoreCase);

    QList<UnwrittenFile> unwritten_, rowsBehind_;
    QString libraryError_;
    QString heldLibrary_; // why another program's hold on the library refused a row of this call or run
    bool oneRun_ = false;
};

} // namespace tn::medialib
