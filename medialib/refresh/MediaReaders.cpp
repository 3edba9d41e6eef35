#include "medialib/refresh/MediaReaders.h"

#include "audio/input/ByteSource.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace tn::medialib {

namespace {

// Whether the file can be read at all: a reader that did not load it may have found no audio there, or
// may not have been let in.
bool readable(const QString& path) {
    audio::FileSource file;
    return file.open(path);
}

} // namespace

QString libraryYear(const QString& tagYear) {
    const bool date = tagYear.size() > 4 && (tagYear[4] == u'-' || tagYear[4] == u'T') &&
                      std::all_of(tagYear.begin(), tagYear.begin() + 4, [](QChar c) { return c >= u'0' && c <= u'9'; });
    return date ? tagYear.left(4) : tagYear;
}

MediaFacts MediaReaders::read(const QString& type, const QString& path) {
    MediaFacts f;
    if (type == u"MP3")
        f = readMp3(path);
    else if (type == u"WAV")
        f = readWav(path);
    else if (type == u"WMA")
        f = readWma(path);
    return f;
}

MediaFacts MediaReaders::read(const QString& type, const QString& path, QByteArrayView bytes,
                               FileFacts& facts) {
    if (type != u"MP3") {
        facts = folders_.stat(bytes);
        return facts.kind == FileFacts::Kind::Regular ? read(type, path) : MediaFacts();
    }
    // Non-blocking, so that a pipe or device that took the place of the file the walk found is refused
    // instead of waited on.
    files::FileDescriptor fd(folders_.openFile(bytes, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        // Not readable (no permission): the facts still tell whether the file is there.
        facts = folders_.stat(bytes);
        return MediaFacts();
    }
    facts = statFacts(st);
    if (facts.kind != FileFacts::Kind::Regular)
        return MediaFacts();
    audio::FileSource source;
    source.open(std::move(fd), st);
    mp3_.setMp3File(path, source);
    return mp3Facts();
}

MediaFacts MediaReaders::readMp3(const QString& path) {
    mp3_.setMp3File(path);
    return mp3Facts();
}

MediaFacts MediaReaders::mp3Facts() {
    MediaFacts f;
    // Loaded once the file is open, audio or not.
    f.read = mp3_.Loaded();
    if (!f.read)
        return f;
    const auto id3 = mp3_.ID3Info();
    f.album = id3->Album();
    f.artist = id3->Artist();
    f.title = id3->Title();
    f.track = id3->Track();
    f.year = libraryYear(id3->Year());
    f.genreId = id3->Genre();
    f.genreDesc = id3->GenreText();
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
    f.read = wav_.Loaded() || readable(path);
    if (!wav_.Loaded())
        return f;
    f.frequency = wav_.SampleRate();
    f.bitrate = wav_.Bitrate();
    f.duration = wav_.AudioLength();
    return f;
}

MediaFacts MediaReaders::readWma(const QString& path) {
    MediaFacts f;
    wma_.setWMAFile(path);
    f.read = wma_.Loaded() || readable(path);
    if (!wma_.Loaded())
        return f;
    f.album = wma_.Album();
    f.artist = wma_.Artist();
    f.title = wma_.Title();
    f.track = wma_.Track();
    f.year = libraryYear(wma_.Year());
    f.genreId = wma_.ID3v2GenreID();
    f.genreDesc = wma_.GenreString();
    f.frequency = qRound64(wma_.Frequency());
    f.bitrate = qRound64(wma_.Bitrate());
    f.duration = wma_.Duration();
    return f;
}

} // namespace tn::medialib
