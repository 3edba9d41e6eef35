#include "medialib/refresh/MediaReaders.h"

namespace tn::medialib {

MediaFacts MediaReaders::read(const QString& type, const QString& path) {
    if (type == u"MP3")
        return readMp3(path);
    if (type == u"WAV")
        return readWav(path);
    if (type == u"WMA")
        return readWma(path);
    return {};
}

MediaFacts MediaReaders::readMp3(const QString& path) {
    MediaFacts f;
    mp3_.setMp3File(path);
    if (!mp3_.Loaded())
        return f;
    const auto id3 = mp3_.ID3Info();
    f.album = id3->Album();
    f.artist = id3->Artist();
    f.title = id3->Title();
    f.track = id3->Track();
    f.year = id3->Year();
    f.genreId = id3->Genre();
    f.genreDesc = mp3_.GenreDesc(f.genreId);
    if (const auto header = mp3_.HeaderInfo()) {
        f.frequency = header->Frequency();
        f.bitrate = header->Bitrate();
        f.duration = header->Seconds();
    }
    return f;
}

MediaFacts MediaReaders::readWav(const QString& path) {
    MediaFacts f;
    wav_.setWAVFile(path);
    if (!wav_.Loaded())
        return f;
    f.frequency = wav_.SampleRate();
    f.bitrate = wav_.Bitrate();
    f.duration = wav_.AudioLength();
    return f;
}

MediaFacts MediaReaders::readWma(const QString&) {
    // No WMA reader yet: the row keeps its file facts with empty tags and stream facts.
    return {};
}

} // namespace tn::medialib
