#pragma once
// The facts of the first MPEG audio frame of an MP3 file, with its Xing, Info or VBRI header, and the
// length of a variable-rate stream that has no such header.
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

// One decoded frame header.
struct MpegFrame {
    int version = 0; // 1, 2, or 3 for version 2.5
    int layer = 0;   // 1 to 3
    int kbits = 0;   // bit rate
    int sampleRate = 0;
    int samplesPerFrame = 0;
    int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool padding = false;
    // Bytes from this header to the next one.
    qint64 length() const;
};

// Decodes four header bytes (big-endian); false for anything but a frame with a bit rate and sample rate.
bool DecodeFrameHeader(quint32 header, MpegFrame& frame);

// Offset just past an ID3v2 tag at the start of the data, or 0.
qint64 SkipID3v2Tag(ByteSource& source);
// Offset of the first frame header at or after `from` that the next frame's header follows where it should
// (or that ends the data), or -1; `header` gets its four bytes. Four bytes that only look like a header, in
// text or a picture, are not audio. The search gives up after a bounded distance.
qint64 FindFrameHeader(ByteSource& source, qint64 from, quint32& header);
// Fills the record from the first frame header; false when there is none. The two tag fields (id3v1,
// id3v2) are filled either way; the rest of the record is left as it was when no frame was found.
bool ReadMpegHeader(ByteSource& source, MP3_HEADER_INFO& info);
bool ReadMpegHeader(const QString& path, MP3_HEADER_INFO& info);

} // namespace tn::audio
