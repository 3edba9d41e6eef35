/*
 * Setters for the tag fields: each text is stored without blanks at its ends, and the genre number
 * and the genre name are set together in both genre setters.
 */
#include "audio/id3/ID3InfoClass.h"

#include "audio/genres/Genres.h"
#include "platform/vbrt/VbRuntime.h"

namespace tn::audio {

QString trimBlanks(const QString& text) {
    return vb::trim(text);
}

QString trackNumberText(const QString& track) {
    const qsizetype slash = track.indexOf(u'/');
    return trimBlanks(slash >= 0 ? track.left(slash) : track);
}

void ovID3InfoClass::setTitle(const QString& value) {
    title_ = trimBlanks(value);
}
void ovID3InfoClass::setAlbum(const QString& value) {
    album_ = trimBlanks(value);
}
void ovID3InfoClass::setArtist(const QString& value) {
    artist_ = trimBlanks(value);
}
void ovID3InfoClass::setTrack(const QString& value) {
    track_ = trimBlanks(value);
}
void ovID3InfoClass::setGenre(quint8 value) {
    genre_ = value;
    genreText_ = genreName(value);
}
void ovID3InfoClass::setGenreText(const QString& value) {
    const int number = readGenreNumber(value);
    genre_ = quint8(number);
    // A name outside the table keeps its own trimmed spelling under 255; a known spelling such as
    // "Bebop" becomes 85 with the table's name "Bebob".
    genreText_ = number == noGenre ? trimBlanks(value) : genreName(number);
}
void ovID3InfoClass::setYear(const QString& value) {
    year_ = trimBlanks(value);
}

} // namespace tn::audio
