#pragma once
// The stream facts and tags of one audio file as a library row stores them, from the audio readers.
#include "audio/info/MP3Info.h"
#include "audio/info/WAVInfo.h"
#include "audio/wma/WMAInfo.h"

#include <QString>

namespace tn::medialib {

struct MediaFacts {
    QString album, artist, title, track, year, genreDesc;
    int genreId = 255;    // no genre
    qint64 frequency = 0; // Hz
    qint64 bitrate = 0;   // bits per second
    double duration = 0;  // seconds
    // The reader found the file's audio. A file it could not (no permission, still being copied) keeps no
    // date in its row, so the next run reads it again.
    bool read = false;
};

// One reader object per kind, kept across files (each keeps buffers worth reusing). A file a reader cannot
// load gives the empty facts (genre 255) rather than an error: one bad file never stops a refresh.
class MediaReaders {
public:
    // `type` is the upper-case extension: "MP3", "WMA" or "WAV".
    MediaFacts read(const QString& type, const QString& path);

private:
    MediaFacts readMp3(const QString& path);
    MediaFacts readWav(const QString& path);
    MediaFacts readWma(const QString& path);

    audio::ovMP3Info mp3_;
    audio::ovWAVInfo wav_;
    audio::ovWMAInfo wma_;
};

} // namespace tn::medialib
