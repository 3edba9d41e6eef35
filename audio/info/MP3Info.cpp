#include "audio/info/MP3Info.h"

#include "audio/genres/Genres.h"
#include "audio/id3/Id3Tags.h"

#include <algorithm>

namespace tn::audio {

ovMP3Info::ovMP3Info() {
    ClearInfo();
}

void ovMP3Info::ClearInfo() {
    path_.clear();
    // Objects no caller holds any more are emptied in place, so loading file after file allocates nothing
    // here; one a caller still holds keeps what it had.
    if (id3_ && id3_.use_count() == 1)
        *id3_ = ovID3InfoClass();
    else
        id3_ = std::make_shared<ovID3InfoClass>();
    loadedFields_ = ovID3InfoClass();
    if (header_ && header_.use_count() == 1)
        *header_ = ovIHeaderInfo();
    else
        header_ = std::make_shared<ovIHeaderInfo>();
}

void ovMP3Info::setMp3File(const QString& path) {
    ClearInfo();
    if (!path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
        return;
    // One open serves the frame scan and both tags.
    FileSource file;
    if (!file.open(path))
        return;
    load(path, file);
}

void ovMP3Info::setMp3File(const QString& path, FileSource& file) {
    ClearInfo();
    if (!path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) || !file.isOpen())
        return;
    load(path, file);
}

void ovMP3Info::load(const QString& path, FileSource& file) {
    path_ = path;

    // Without audio frames the record still says which tags the file has.
    MP3_HEADER_INFO record;
    ReadMpegHeader(file, record);
    header_->SetHeader(record);

    ID3_TAG_INFO v1, v2;
    const bool hasV1 = ReadID3v1Tag(file, v1);
    const bool hasV2 = ReadID3v2Tags(file, v2);

    // The ID3v2 value wins; ID3v1 (30 Latin-1 characters at most) only fills what the ID3v2 tag lacks.
    const auto pick = [&](const QString& a, const QString& b) {
        const bool blank = std::all_of(a.begin(), a.end(), [](QChar c) { return c == u' '; });
        return (hasV2 && !blank) ? a : b;
    };
    ovID3InfoClass& f = *id3_;
    f.setTitle(pick(v2.title, hasV1 ? v1.title : QString()));
    f.setArtist(pick(v2.artist, hasV1 ? v1.artist : QString()));
    f.setAlbum(pick(v2.album, hasV1 ? v1.album : QString()));
    f.setYear(pick(v2.year, hasV1 ? v1.year : QString()));
    f.setTrack(pick(v2.track, hasV1 ? v1.track : QString()));

    int genre = noGenre;
    if (hasV2)
        genre = readGenreNumber(v2.genre);
    if (genre == noGenre && hasV1) {
        const int g1 = genreNumber(v1.genre);
        // Taggers leave genre byte 0 in the ID3v1 tag when the genre lives in the ID3v2 tag.
        if (!(hasV2 && g1 == 0))
            genre = g1;
    }
    f.setGenre(quint8(genre));
    // A name outside the table is the ID3v2 tag's genre as it stands.
    if (genre == noGenre && hasV2)
        f.setGenreText(v2.genre);
    loadedFields_ = f;
}

files::EditResult ovMP3Info::UpdateID3(files::EditedFile& file) {
    if (!loaded())
        return files::EditResult::refused(QStringLiteral("no MP3 file loaded"));
    if (!file.isOpen())
        return file.result(false);
    ID3_TAG_INFO tag;
    tag.album = id3_->Album();
    tag.artist = id3_->Artist();
    tag.title = id3_->Title();
    tag.year = id3_->Year();
    tag.track = id3_->Track();
    tag.genre = id3_->GenreText();
    const ovID3InfoClass& was = loadedFields_;
    unsigned fields = 0;
    fields |= tag.title != was.Title() ? TagTitle : 0;
    fields |= tag.artist != was.Artist() ? TagArtist : 0;
    fields |= tag.album != was.Album() ? TagAlbum : 0;
    fields |= tag.year != was.Year() ? TagYear : 0;
    fields |= tag.track != was.Track() ? TagTrack : 0;
    fields |= id3_->Genre() != was.Genre() || tag.genre != was.GenreText() ? TagGenre : 0;
    // A text the ID3v1 tag cannot hold gives a file without an ID3v2 tag one, so the text is not lost.
    bool fits = true;
    const struct {
        unsigned field;
        const QString& text;
    } edited[] = {{TagTitle, tag.title}, {TagArtist, tag.artist}, {TagAlbum, tag.album},
                  {TagYear, tag.year},   {TagTrack, tag.track},   {TagGenre, tag.genre}};
    for (const auto& e : edited)
        fits = fits && (!(fields & e.field) || FitsID3v1(e.field, e.text));
    files::EditResult written = WriteID3Tags(file, tag, fields, !fits);
    if (written)
        loadedFields_ = *id3_;
    return written;
}

QString ovMP3Info::GenreDesc(qint32 genre) const {
    return genreName(genre);
}

qint32 ovMP3Info::GenreIndex(const QString& genre) const {
    return genreNumber(genre);
}

} // namespace tn::audio
