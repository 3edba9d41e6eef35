#pragma once
// The six tag fields of an MP3 file as the library and the tag editors see them.
#include <QString>

namespace tn::audio {

class ovID3InfoClass {
public:
    QString Title() const { return title_; }
    void setTitle(const QString& value);
    QString Album() const { return album_; }
    void setAlbum(const QString& value);
    QString Artist() const { return artist_; }
    void setArtist(const QString& value);
    // A genre number of the genre table, 255 for none.
    quint8 Genre() const { return genre_; }
    // Sets the number, and the name to the table's.
    void setGenre(quint8 value);
    // The genre's name: the table's for a number of the table, else a name outside the table that an ID3v2
    // tag holds (its number is 255), else empty.
    QString GenreText() const { return genreText_; }
    // Sets the name, and the number of a name of the table (other spellings taggers use included: the name
    // is then the table's), else 255.
    void setGenreText(const QString& value);
    QString Track() const { return track_; }
    void setTrack(const QString& value);
    QString Year() const { return year_; }
    void setYear(const QString& value);

private:
    QString title_, album_, artist_, track_, year_, genreText_;
    // A file without a tag has no genre.
    quint8 genre_ = 255;
};

// The text without blanks at either end (only blanks: tabs and other characters stay).
QString trimBlanks(const QString& text);

// The track number of a track text: the part before a "/" (tags write "2/8" for track 2 of 8), without
// blanks. Whatever uses the number (file names, a converted file's tag) reads it here; the library keeps
// the text as the file has it.
QString trackNumberText(const QString& track);

} // namespace tn::audio
