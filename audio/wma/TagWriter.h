#pragma once
// Writes tag fields into a WMA file's ASF header.
#include "platform/files/EditedFile.h"

#include <QString>

namespace tn::audio::wma {

struct TagValues {
    QString album, artist, title, genre, year, mood, track;
    qint32 genreId = 255;
};

// The fields of a write, as a mask of which ones it sets.
enum TagField : unsigned {
    FieldAlbum = 1,   // WM/AlbumTitle
    FieldArtist = 2,  // Author
    FieldTitle = 4,   // Title
    FieldGenreId = 8, // WM/GenreID, as decimal text
    FieldGenre = 16,  // WM/Genre
    FieldYear = 32,   // WM/Year
    FieldMood = 64,   // WM/Mood
    FieldTrack = 128, // WM/TrackNumber (and the zero-based WM/Track where the file has it)
    AllFields = 255,
};

// Writes the fields in `fields` into the file's header and leaves every other byte as it is. Every copy of a
// written attribute (content description, extended content description, metadata and metadata library
// objects, whatever the letter case of its name) gets the value, keeping its place and its type: a copy
// holding a number gets the value's number where the number's digits are the whole value ("5", not "05" or
// "5/10"), one holding text the text, and a copy holding a number that cannot hold the value becomes text.
// Where our reader would not find the value, it is added: a title or author to the content description (a new
// one goes before the extended content description), anything else to the extended content description. An
// empty text removes the attribute. The file is replaced by a new version in one step, so a failed write
// leaves it as it was. Not written, with the reason, when the file cannot be read as ASF or written, or a
// year is none an MP3 tag takes (CheckYear); an edit that finds every value there already writes nothing and
// is written.
files::EditResult writeTags(const QString& path, const TagValues& values, unsigned fields);
// The same through the file an edit holds open (its caller read the values through it, under its lock).
files::EditResult writeTags(files::EditedFile& file, const TagValues& values, unsigned fields);

// The tag writer's version.
QString writerVersion();

} // namespace tn::audio::wma
