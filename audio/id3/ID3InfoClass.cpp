#include "audio/id3/ID3InfoClass.h"

namespace tn::audio {

QString trimBlanks(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b] == QLatin1Char(' '))
        ++b;
    while (e > b && text[e - 1] == QLatin1Char(' '))
        --e;
    return (b == 0 && e == text.size()) ? text : text.mid(b, e - b);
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
void ovID3InfoClass::setYear(const QString& value) {
    year_ = trimBlanks(value);
}

} // namespace tn::audio
