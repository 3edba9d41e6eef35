#pragma once
// Tags and stream facts of a WMA file, read from its ASF header, and the write-back of edited tag fields.
#include "audio/input/ByteSource.h"
#include "audio/wma/TagWriter.h"

#include <QString>

namespace tn::audio {

class ovWMAInfo {
public:
    bool Loaded() const { return !path_.isEmpty(); }
    bool IsWMA() const { return fileType_ == QLatin1String("WMA"); }
    QString WMAFile() const { return path_; }
    // Loads the file: a path ending in ".wma" (any case) whose ASF header reads. Anything else leaves the
    // object empty; nothing is raised.
    void setWMAFile(const QString& path);
    // The same from `file`, the file at `path` opened by the caller: for an edit, through the edit's own
    // descriptor (FileSource::open(EditedFile)), so the tag it changes is the tag it read.
    void setWMAFile(const QString& path, ByteSource& file);

    QString Album() const { return album_; }
    void setAlbum(const QString& v) { album_ = v; }
    QString Artist() const { return artist_; }
    void setArtist(const QString& v) { artist_ = v; }
    QString Title() const { return title_; }
    void setTitle(const QString& v) { title_ = v; }
    QString Year() const { return year_; }
    void setYear(const QString& v) { year_ = v; }
    QString Track() const { return track_; }
    void setTrack(const QString& v) { track_ = v; }
    QString Mood() const { return mood_; }
    void setMood(const QString& v) { mood_ = v; }
    QString GenreString() const { return genre_; }
    void setGenreString(const QString& v) { genre_ = v; }
    // The genre number of the genre table; 255 when the file names none (0 before anything was loaded).
    qint32 ID3v2GenreID() const { return genreId_; }
    // Also sets GenreString to the number's genre name (empty outside the table).
    void setID3v2GenreID(qint32 v);

    // Bits per second.
    double Bitrate() const { return bitrate_; }
    QString BitRateDesc() const { return bitrateText_; }
    QString ChannelMode() const { return channelMode_; }
    // Seconds.
    double Duration() const { return duration_; }
    // "HH:mm:ss" of the rounded seconds; hours wrap after 23.
    QString DurationDesc() const { return DurationText(duration_); }
    // Hz.
    double Frequency() const { return frequency_; }
    QString FrequencyDesc() const { return frequencyText_; }
    qint64 FileSize() const { return fileSize_; }
    bool IsVBR() const { return vbr_; }
    // Whether the file holds its ASF header whole; the facts of a header cut short are what its first bytes
    // said.
    bool HeaderWhole() const { return headerWhole_; }

    // Writes the fields (album, artist, title, genre number and text, year, mood and track) that differ from
    // what the file held through `file`, the loaded file opened for its edit (EditedFile.h), which the object
    // was loaded from; a field left as it was read is not written, so it keeps every copy and form the file
    // has. False when nothing is loaded or the write failed (the result says why); a value the file holds
    // already counts as written.
    files::EditResult Update(files::EditedFile& file);

    QString GenreDesc(qint32 genre) const;
    qint32 GenreIndex(const QString& genre) const;

    static QString DurationText(double seconds);

private:
    bool ReadAsfHeader(const QString& path, ByteSource* file);
    // The fields the caller changed since the load or the last write.
    unsigned changedFields() const;
    files::EditResult stored(files::EditResult written);
    wma::TagValues tagValues() const;
    void ClearInfo();

    QString path_, fileType_;
    qint64 fileSize_ = 0;
    QString album_, artist_, title_, year_, track_, mood_, genre_;
    qint32 genreId_ = 0;
    double bitrate_ = 0, frequency_ = 0, duration_ = 0;
    QString bitrateText_, frequencyText_, channelMode_;
    bool vbr_ = false;
    bool headerWhole_ = false;
    // The tag fields as the file holds them (since the load or the last write).
    wma::TagValues stored_;
};

} // namespace tn::audio
