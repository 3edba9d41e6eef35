#include "desktop/encset/EncodedTags.h"

#include "audio/info/MP3Info.h"
#include "audio/wma/WMAInfo.h"

namespace tn::desktop {

void WriteMp3Tags(const QString& path, const TagValues& t) {
    audio::ovMP3Info info;
    info.setMp3File(path);
    if (!info.Loaded())
        return;
    const auto id3 = info.ID3Info();
    id3->setAlbum(t.Album);
    id3->setArtist(t.Artist);
    id3->setGenre(t.GenreID);
    id3->setTitle(t.Title);
    id3->setTrack(t.Track);
    id3->setYear(t.Year);
    info.UpdateID3();
}

void WriteWmaTags(const QString& path, const TagValues& t) {
    audio::ovWMAInfo info;
    info.setWMAFile(path);
    if (!info.Loaded())
        return;
    info.setAlbum(t.Album);
    info.setArtist(t.Artist);
    info.setID3v2GenreID(t.GenreID);
    info.setGenreString(t.GenreText);
    info.setTitle(t.Title);
    info.setTrack(t.Track);
    info.setYear(t.Year);
    info.Update();
}

} // namespace tn::desktop
