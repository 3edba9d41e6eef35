#pragma once
// The stream facts and tags of one audio file as a library row stores them, from the audio readers.
#include "audio/info/MP3Info.h"
#include "audio/info/WAVInfo.h"
#include "audio/wma/WMAInfo.h"
#include "medialib/refresh/FileFacts.h"

#include <QByteArrayView>
#include <QString>

namespace tn::medialib {

struct MediaFacts {
    QString album, artist, title, track, year, genreDesc;
    int genreId = 255;    // no genre
    qint64 frequency = 0; // Hz
    qint64 bitrate = 0;   // bits per second
    double duration = 0;  // seconds
    // The reader could read the file, whether or not it found audio there. A file it could not (no
    // permission) keeps no date in its row, so the next run reads it again.
    bool read = false;
};

// The year a library row keeps of a tag's year: the year alone where the tag holds a date (1990-05,
// 1990-05-06T10:20), whatever the kind of file, so a search by year finds it by its year; any other text as it
// stands.
QString libraryYear(const QString& tagYear);

// One reader object per kind, kept across files (each keeps buffers worth reusing). A file a reader cannot
// load gives the empty facts (genre 255) rather than an error: one bad file never stops a refresh.
class MediaReaders {
public:
    // `type` is the upper-case extension: "MP3", "WMA" or "WAV".
    MediaFacts read(const QString& type, const QString& path);
    // The same for the path with these bytes (as the file system holds them), with the file's facts in
    // `facts` as it is read: an MP3 file is opened once (relative to its folder) and its size and date come
    // from the open file, where a stat by path and the reader's own open would look the path up twice. When
    // `facts` tells no regular file, nothing was read.
    MediaFacts read(const QString& type, const QString& path, QByteArrayView bytes, FileFacts& facts);

private:
    MediaFacts readMp3(const QString& path);
    MediaFacts mp3Facts();
    MediaFacts readWav(const QString& path);
    MediaFacts readWma(const QString& path);

    audio::ovMP3Info mp3_;
    audio::ovWAVInfo wav_;
    audio::ovWMAInfo wma_;
    FolderStatter folders_;
};

} // namespace tn::medialib
