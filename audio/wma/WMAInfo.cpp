/*
 * Loads a WMA file's tags and stream facts from its ASF header into plain fields, and writes
 * edited tags back. ReadAsfHeader clears the object, reads the header through the caller's source
 * or one it opens itself, copies the facts, and keeps a snapshot of the tag values in stored_.
 * Update compares the current values with that snapshot and passes only the differing fields to
 * writeTags through the edit's open file. stored refreshes the snapshot only after a successful
 * write, so a failed write leaves the changes pending for the next Update.
 */
#include "audio/wma/WMAInfo.h"

#include "audio/genres/Genres.h"
#include "audio/input/ByteSource.h"
#include "audio/wma/AsfHeader.h"
#include "audio/wma/TagWriter.h"
#include "platform/vbrt/VbRuntime.h"

#include <QTime>

namespace tn::audio {

void ovWMAInfo::setWMAFile(const QString& path) {
    ReadAsfHeader(path, nullptr);
}

void ovWMAInfo::setWMAFile(const QString& path, ByteSource& file) {
    ReadAsfHeader(path, &file);
}

void ovWMAInfo::ClearInfo() {
    *this = ovWMAInfo();
    genreId_ = noGenre;
}

bool ovWMAInfo::ReadAsfHeader(const QString& path, ByteSource* given) {
    ClearInfo();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString type = dot < 0 ? QString() : path.mid(dot + 1).toUpper();
    FileSource own;
    ByteSource& file = given ? *given : own;
    asf::Facts f;
    // The extension check runs first, so a path whose type is not WMA is never opened: "UPPER.WMA"
    // passes because the extension is upper-cased, and "noext" gives an empty type.
    if (type != QLatin1String("WMA") || (!given && !own.open(path)) || !asf::readHeader(file, f)) {
        ClearInfo();
        return false;
    }
    path_ = path;
    fileType_ = type;
    fileSize_ = file.size();
    album_ = f.album;
    artist_ = f.artist;
    title_ = f.title;
    year_ = f.year;
    track_ = f.track;
    mood_ = f.mood;
    genre_ = f.genre;
    genreId_ = f.genreId;
    bitrate_ = f.bitrate;
    bitrateText_ = f.bitrateText;
    frequency_ = f.frequency;
    frequencyText_ = f.frequencyText;
    channelMode_ = f.channelMode;
    vbr_ = f.vbr;
    duration_ = f.duration;
    headerWhole_ = f.whole;
    // The snapshot equals what was just read, so changedFields gives 0 until a setter alters a
    // value.
    stored_ = tagValues();
    return true;
}

void ovWMAInfo::setID3v2GenreID(qint32 v) {
    genreId_ = v;
    genre_ = genreName(v);
}

QString ovWMAInfo::GenreDesc(qint32 genre) const {
    return genreName(genre);
}
qint32 ovWMAInfo::GenreIndex(const QString& genre) const {
    return genreNumber(genre);
}

QString ovWMAInfo::DurationText(double seconds) {
    const qint64 whole = vb::roundToInt64(seconds);
    // Wraps negative and day-long values into one day: -1 becomes 86399, shown as 23:59:59, and
    // 90000 becomes 3600, shown as 01:00:00.
    const qint64 inDay = ((whole % 86400) + 86400) % 86400;
    return QTime(0, 0).addSecs(int(inDay)).toString(QStringLiteral("HH:mm:ss"));
}

wma::TagValues ovWMAInfo::tagValues() const {
    wma::TagValues v;
    v.album = album_;
    v.artist = artist_;
    v.title = title_;
    v.genreId = genreId_;
    v.genre = genre_;
    v.year = year_;
    v.mood = mood_;
    v.track = track_;
    return v;
}

unsigned ovWMAInfo::changedFields() const {
    const wma::TagValues v = tagValues();
    const auto changed = [](unsigned field, bool differs) { return differs ? field : 0u; };
    // Example: after only setTitle to a new text the mask is 4; setID3v2GenreID to a new number
    // usually changes both the number and the name, giving 8 | 16.
    return changed(wma::FieldAlbum, v.album != stored_.album) | changed(wma::FieldArtist, v.artist != stored_.artist) |
           changed(wma::FieldTitle, v.title != stored_.title) |
           changed(wma::FieldGenreId, v.genreId != stored_.genreId) |
           changed(wma::FieldGenre, v.genre != stored_.genre) | changed(wma::FieldYear, v.year != stored_.year) |
           changed(wma::FieldMood, v.mood != stored_.mood) | changed(wma::FieldTrack, v.track != stored_.track);
}

files::EditResult ovWMAInfo::stored(files::EditResult written) {
    if (written)
        stored_ = tagValues();
    return written;
}

files::EditResult ovWMAInfo::Update(files::EditedFile& file) {
    if (!Loaded())
        return {false, QStringLiteral("no WMA file loaded")};
    // Nothing was changed: there is nothing to write.
    const unsigned fields = changedFields();
    return stored(fields == 0 ? files::EditResult{true, {}} : wma::writeTags(file, tagValues(), fields));
}

} // namespace tn::audio
