#pragma once
// Writes tag fields into a WMA file's ASF header.
#include <QString>

namespace tn::audio::wma {

struct TagValues {
    QString album, artist, title, genre, year, mood, track;
    qint32 genreId = 255;
};

// Writes the fields into a copy of the file and renames it over the file, so a failed write leaves the
// original as it was. Empty texts remove their field; the track is written only when it is a number (as that
// number, "05" becomes "5"). False when the file cannot be read as ASF or written.
bool writeTags(const QString& path, const TagValues& values);

// The tag writer's version ("1.13.0").
QString writerVersion();

} // namespace tn::audio::wma
