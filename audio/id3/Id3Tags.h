#pragma once
// ID3v1 and ID3v2 tag reading, ID3v1 writing and the ID3v2 field update that tag edits need.
#include "audio/input/ByteSource.h"
#include "platform/files/EditedFile.h"

#include <QByteArrayView>
#include <QString>

namespace tn::audio {

// The fields the tag readers fill and the writers take. `genre` is the genre's name, not its number.
struct ID3_TAG_INFO {
    QString artist, album, title, year, genre, comment, track;
};

void ClearTagInfo(ID3_TAG_INFO& tag);

// Text of a tag field by its ID3v2 encoding byte: 0 ISO-8859-1, 1 UTF-16 with a byte-order mark (either
// order; little-endian when the mark is missing), 2 UTF-16 big-endian, 3 UTF-8; any other value gives "".
// With stopAtNul the text ends at the first NUL character. CR characters are dropped.
QString BytesToText(const char* bytes, qint64 count, int encoding, bool stopAtNul);
// The first n characters (n = maximum when 1 <= maximum <= length, else the length) as ISO-8859-1 bytes into
// dest ('?' for characters outside it), plus a 0 byte with addNul; returns the bytes written.
qint64 TextToBytes(const QString& text, int maximum, char* dest, bool addNul);

// A 28-bit synchsafe number when asked and no byte has its top bit set, else a big-endian 32-bit number.
quint32 ReadTagNumber(const char* four, bool synchsafe);
// The bytes the ID3v2 tag whose 10-byte header (or an ID3v2.4 tag's footer) is `header` takes: header, body
// and footer, its size read as readers of the standard read it.
qint64 ID3v2TagLength(const char* header);
// Drops the 0x00 of every 0xFF 0x00 pair in place; returns how many bytes were dropped.
qint64 RemoveUnsynchronisation(char* bytes, qint64 length);
// Each byte is A-Z, 0-9 or 0.
bool IsValidFrameId(const char* four);
// "(17)" and "(17)Rock" give the genre name of 17, a bare number likewise, "(RX)" "Remix", "(CR)" "Cover";
// other texts come back unchanged.
QString ResolveContentType(const QString& text);
// A frame body's text: the first value of a text frame, the offset of a SEEK frame as a decimal number, else
// "".
QString DecodeFrameText(const char* body, QByteArrayView id, qint64 length);

// True when the data ends in an ID3v1 tag; the tag then replaces the record.
bool ReadID3v1Tag(ByteSource& source, ID3_TAG_INFO& tag);
bool ReadID3v1Tag(const QString& path, ID3_TAG_INFO& tag);
// The fields of a tag edit, as a mask of which ones it changes.
enum TagField : unsigned {
    TagTitle = 1,
    TagArtist = 2,
    TagAlbum = 4,
    TagYear = 8,
    TagTrack = 16,
    TagGenre = 32,
    TagComment = 64,
    AllTagFields = 127,
};

// Whether the ID3v1.1 tag holds the text of the field (one of TagField) as it is; a genre goes by its name.
bool FitsID3v1(unsigned field, const QString& text);

// The 128 bytes of the ID3v1.1 tag that WriteID3v1Tag writes. A text field whose written part Latin-1 cannot
// hold is left empty.
QByteArray BuildID3v1Tag(const ID3_TAG_INFO& tag);
// The file's ID3v1 tag `old` (128 bytes, or empty when there is none) with only the fields in `fields` taken
// from the record; without an old tag every field comes from the record.
QByteArray UpdateID3v1Tag(const QByteArray& old, const ID3_TAG_INFO& tag, unsigned fields);
// Replaces the file's ID3v1 tag or appends one; not written, with the reason, when the file cannot be opened
// for writing or the write fails. With clearReadOnly a file of ours without owner write permission gets it,
// once the write goes ahead.
files::EditResult WriteID3v1Tag(const QString& path, const ID3_TAG_INFO& tag, bool clearReadOnly);
// The same, writing only the fields in `fields` into an existing tag (a new tag gets them all).
files::EditResult WriteID3v1Tag(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly);
files::EditResult WriteID3v1Tag(const QString& path, const ID3_TAG_INFO& tag, unsigned fields) = delete;
// The same through the file an edit holds open (EditedFile.h), as the ID3v2 writer does.
files::EditResult WriteID3v1Tag(files::EditedFile& file, const ID3_TAG_INFO& tag, unsigned fields);

// Reads the ID3v2 tags at the start (and those SEEK frames chain to) or, without one there, a tag appended
// before the end (footer "3DI"). True when a tag was found.
bool ReadID3v2Tags(ByteSource& source, ID3_TAG_INFO& tag);
bool ReadID3v2Tags(const QString& path, ID3_TAG_INFO& tag);
// Parses the tag at start into the record; returns where a SEEK frame says the next tag starts, or -1.
qint64 ParseID3v2Tag(ByteSource& source, qint64 start, ID3_TAG_INFO& tag);
// Whether the data holds an ID3v2 tag at its start or appended before its end.
bool HasID3v2Tag(ByteSource& source);

// Whether the text is a year as every tag writes it: empty, or an ID3v2.4 timestamp from the year alone to
// the second (1990, 1990-05, 1990-05-06, 1990-05-06T10, 1990-05-06T10:20, 1990-05-06T10:20:30). Refused,
// saying so, otherwise.
files::EditResult CheckYear(const QString& year);

// Writes the record's fields as the file's ID3v1.1 tag and, when the file has an ID3v2 tag, into that tag's
// title, artist, album, track, year and genre frames as well (empty fields remove their frame). Only the
// fields in `fields` are written: every other frame keeps its bytes (sizes an ID3v2.4 tag's writer put plain
// are written in the standard's form), whether it can be read or not, and the tag keeps its version; so does
// every ID3v1 byte of a field not written; where a reader (ours, ffprobe, mutagen) would misread the edited
// tag, its frames and leftovers are arranged so none does. A year passes CheckYear, and is written in the
// tag version's form: whole in an ID3v2.4 timestamp; as year, day and month, and time in an older tag; the
// year alone in the ID3v1 tag. An ID3v1 tag in front of a tag appended at the end goes last, where readers
// look for it. The file is replaced atomically when the ID3v2 tag changes. False when anything failed (a
// damaged tag, whose size is no synchsafe number or whose frames cannot be told apart, is not edited; a text
// longer than a field is read back is not written); the file is then unchanged and the result says why.
files::EditResult WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly);
files::EditResult WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, bool clearReadOnly);
// A field mask where the read-only switch belongs is a mistake, not a switch.
files::EditResult WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields) = delete;
// The same, giving a file without an ID3v2 tag one (v2.4, UTF-8) that holds every field of the record: for
// texts an ID3v1 tag cannot hold.
files::EditResult WriteID3TagsAddingV2(const QString& path, const ID3_TAG_INFO& tag, unsigned fields,
                                       bool clearReadOnly);
// Either, through the file an edit holds open (its caller read the record through it, under its lock).
files::EditResult WriteID3Tags(files::EditedFile& file, const ID3_TAG_INFO& tag, unsigned fields, bool addV2);

} // namespace tn::audio
