#pragma once
// The facts of the first MPEG audio frame of an MP3 file, with its Xing, Info or VBRI header.
#include "audio/input/ByteSource.h"

#include <QString>

namespace tn::audio {

struct MP3_HEADER_INFO {
    QString versionLayer; // "version 1 layer 3"
    bool crcProtected = false;
    qint32 bitrate = 0;   // kbit/s
    qint32 frequency = 0; // Hz
    bool vbr = false;
    QString channelMode; // "Stereo", "Joint stereo", "Dual channel", "Mono"
    bool copyright = false;
    bool original = false;
    quint8 emphasis = 0;
    qint32 seconds = 0;
    qint32 id3v1 = -1; // -1 none, 0 ID3v1.0, 1 ID3v1.1
    qint32 id3v2 = -1; // -1 none at the start, else the tag's major version
};

// Offset just past an ID3v2 tag at the start of the data, or 0.
qint64 SkipID3v2Tag(ByteSource& source);
// Offset of the first valid frame header at or after `from`, or -1. `header` gets its four bytes.
qint64 FindFrameHeader(ByteSource& source, qint64 from, quint32& header);
// Fills the record from the first valid frame header; false when there is none (the record is left as it
// was).
bool ReadMpegHeader(ByteSource& source, MP3_HEADER_INFO& info);
bool ReadMpegHeader(const QString& path, MP3_HEADER_INFO& info);

} // namespace tn::audio
