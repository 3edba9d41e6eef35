#include "audio/info/MpegHeader.h"

#include "platform/vbrt/VbRuntime.h"

#include <cstring>

namespace tn::audio {
namespace {

// kbit/s by [row][index]; rows: V1 L1, V1 L2, V1 L3, V2/2.5 L1, V2/2.5 L2 and L3.
constexpr qint32 kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// A header whose version, layer, bit-rate index or sample-rate index is reserved or invalid is junk, not a
// frame; free-format frames (index 0) carry no usable rate either.
inline bool validHeader(uchar b1, uchar b2) {
    return ((b1 >> 3) & 3) != 1 && ((b1 >> 1) & 3) != 0 && (b2 >> 4) != 15 && (b2 >> 4) != 0 &&
           ((b2 >> 2) & 3) != 3;
}

// Counts from a damaged VBR header can give any rate; keep it where bit/s still fit 32 bits.
qint32 clampRate(qint64 kbits) {
    return qint32(std::min<qint64>(kbits, 2147483));
}

quint32 bigEndian32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

qint64 SkipID3v2Tag(ByteSource& source) {
    uchar h[10];
    if (!source.readExact(0, reinterpret_cast<char*>(h), 10) || std::memcmp(h, "ID3", 3) != 0)
        return 0;
    qint64 size;
    if (((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0)
        size = (qint64(h[6]) << 21) | (qint64(h[7]) << 14) | (qint64(h[8]) << 7) | h[9];
    else
        size = bigEndian32(h + 6);
    qint64 start = size + 10;
    if (h[3] >= 4 && (h[5] & 0x10))
        start += 10;
    return start;
}

qint64 FindFrameHeader(ByteSource& source, qint64 from, quint32& header) {
    const qint64 size = source.size();
    constexpr qint64 kBlock = 4096;
    uchar block[kBlock + 3];
    for (qint64 base = std::max<qint64>(from, 0); base + 4 <= size; base += kBlock) {
        const qint64 want = std::min(kBlock + 3, size - base);
        const qint64 got = source.readAt(base, reinterpret_cast<char*>(block), want);
        if (got < 4)
            return -1;
        const uchar* p = block;
        const uchar* end = block + got - 3;
        while (p < end) {
            p = static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(end - p)));
            if (!p)
                break;
            if ((p[1] & 0xE0) == 0xE0 && validHeader(p[1], p[2])) {
                header = bigEndian32(p);
                return base + (p - block);
            }
            ++p;
        }
        if (got < want)
            return -1;
    }
    return -1;
}

bool ReadMpegHeader(ByteSource& source, MP3_HEADER_INFO& info) {
    const qint64 size = source.size();
    if (size < 4)
        return false;
    MP3_HEADER_INFO r;
    bool ok = false;
    quint32 header = 0;
    const qint64 p = FindFrameHeader(source, SkipID3v2Tag(source), header);
    if (p >= 0) {
        const uchar b1 = uchar(header >> 16), b2 = uchar(header >> 8), b3 = uchar(header);
        const int versionBits = (b1 >> 3) & 3;
        const int version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3; // 3 stands for 2.5
        const int layerBits = (b1 >> 1) & 3;
        const int layer = 4 - layerBits;
        const int samplesPerFrame = layer == 1 ? 384 : layer == 2 ? 1152 : (version == 1 ? 1152 : 576);
        r.versionLayer = QLatin1String(version == 1   ? "version 1"
                                       : version == 2 ? "version 2"
                                                      : "version 2.5") +
                         QLatin1String(" layer ") + QChar(u'0' + layer);
        r.crcProtected = (b1 & 1) == 0;
        const int mode = b3 >> 6;
        static const char* const modes[] = {"Stereo", "Joint stereo", "Dual channel", "Mono"};
        r.channelMode = QLatin1String(modes[mode]);
        const qint64 sideInfo = mode != 3 ? (version == 1 ? 32 : 17) : (version == 1 ? 17 : 9);
        static const qint32 rates[] = {44100, 48000, 32000, 0};
        r.frequency = rates[(b2 >> 2) & 3] / (version == 1 ? 1 : version == 2 ? 2 : 4);

        quint32 frames = 0, bytes = 0;
        uchar x[18];
        if (source.readExact(p + 4 + sideInfo, reinterpret_cast<char*>(x), 16) &&
            (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0) && (x[7] & 0x01)) {
            frames = bigEndian32(x + 8);
            if (x[7] & 0x02)
                bytes = bigEndian32(x + 12);
        }
        if (source.readExact(p + 36, reinterpret_cast<char*>(x), 18) && std::memcmp(x, "VBRI", 4) == 0) {
            bytes = bigEndian32(x + 10);
            frames = bigEndian32(x + 14);
        }
        if (frames != 0 && bytes != 0 && r.frequency > 0) {
            r.vbr = true;
            r.bitrate =
                clampRate(vb::roundToInt64(double(bytes) / frames / samplesPerFrame / 125.0 * r.frequency));
            r.seconds = qint32(vb::roundToInt64(double(frames) / r.frequency * samplesPerFrame));
        } else {
            const int row = version == 1 ? layer - 1 : (layer == 1 ? 3 : 4);
            r.bitrate = kBitrates[row][b2 >> 4];
            if (r.bitrate > 0)
                r.seconds = qint32(vb::divRoundHalfEven(size - p, qint64(r.bitrate) * 125));
        }
        r.copyright = b3 & 8;
        r.original = b3 & 4;
        r.emphasis = b3 & 3;
        ok = true;
    }
    if (!ok)
        return false;
    char t[128];
    if (size >= 128 && source.readExact(size - 128, t, 128) && std::memcmp(t, "TAG", 3) == 0)
        r.id3v1 = (t[125] == 0 && t[126] != 0) ? 1 : 0;
    if (source.readExact(0, t, 4) && std::memcmp(t, "ID3", 3) == 0)
        r.id3v2 = uchar(t[3]);
    info = r;
    return true;
}

bool ReadMpegHeader(const QString& path, MP3_HEADER_INFO& info) {
    FileSource file;
    return file.open(path) && ReadMpegHeader(file, info);
}

} // namespace tn::audio
