#include "audio/info/MpegHeader.h"

#include "audio/id3/Id3Tags.h"
#include "audio/input/Bytes.h"
#include "platform/vbrt/VbRuntime.h"

#include <array>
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

// Junk in front of the audio is skipped this far at most; a file with no frame by then has none worth
// finding.
constexpr qint64 kMaxSearch = 4 * 1024 * 1024;
// Sync, version, layer and sample rate stay the same from frame to frame of one stream.
constexpr quint32 kStreamMask = 0xFFFE0C00;
// Samples that tell a constant-rate stream from a variable one.
constexpr int kProbes = 8;
// A variable-rate stream of up to about this many frames is walked frame by frame; a longer one is sampled.
constexpr qint64 kWalkWholeFrames = 8192;
constexpr int kSamples = 256;
constexpr int kFramesPerSample = 32;
// Where a sample point falls inside a frame, its next header is looked for this far.
constexpr qint64 kResync = 64 * 1024;

// Counts from a damaged VBR header can give any rate; keep it where bit/s still fit 32 bits.
qint32 clampRate(qint64 kbits) {
    return qint32(std::min<qint64>(kbits, 2147483));
}


// Whether the frame at pos is followed where its length says by a frame of the same stream, or ends the
// audio (the end of the data or an ID3v1 tag).
bool followed(ByteSource& source, qint64 pos, quint32 header, const MpegFrame& frame) {
    const qint64 next = pos + frame.length();
    if (next == source.size())
        return true;
    char b[4];
    if (!source.readExact(next, b, 4))
        return false;
    if (std::memcmp(b, "TAG", 3) == 0)
        return true;
    MpegFrame f;
    const quint32 h = endian::be32(b);
    return (h & kStreamMask) == (header & kStreamMask) && DecodeFrameHeader(h, f);
}

// The first header of the stream `like` at or after pos (within `distance`) that its next frame follows.
qint64 findStreamFrame(ByteSource& source, qint64 pos, qint64 distance, quint32 like, quint32& header) {
    const qint64 end = std::min(source.size(), pos + distance);
    constexpr qint64 kBlock = 4096;
    uchar block[kBlock + 3];
    for (qint64 base = pos; base + 4 <= end; base += kBlock) {
        const qint64 got = source.readAt(base, reinterpret_cast<char*>(block), std::min(kBlock + 3, end - base));
        if (got < 4)
            return -1;
        for (const uchar* p = block; p < block + got - 3; ++p) {
            p = static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(block + got - 3 - p)));
            if (!p)
                break;
            const quint32 h = endian::be32(p);
            MpegFrame f;
            if ((h & kStreamMask) == (like & kStreamMask) && DecodeFrameHeader(h, f) &&
                followed(source, base + (p - block), h, f)) {
                header = h;
                return base + (p - block);
            }
        }
    }
    return -1;
}

struct Tally {
    qint64 frames = 0;
    qint64 bytes = 0;
    bool mixedRates = false;
    // Frames of the whole stream, counted or estimated.
    double streamFrames = 0;
};

// The lengths of the frames of one stream by bit-rate index and padding bit, each decoded once, so a walk
// over many frames decodes each header with a look-up.
class StreamFrames {
public:
    explicit StreamFrames(quint32 first) : first_(first & kStreamMask) {
        for (auto& rate : lengths_)
            rate[0] = rate[1] = -1;
    }
    // The length of the frame with this header, or 0 when it is no frame of the stream.
    qint64 length(quint32 header) {
        if ((header & kStreamMask) != first_)
            return 0;
        qint64& known = lengths_[(header >> 12) & 15][(header >> 9) & 1];
        if (known < 0) {
            MpegFrame f;
            known = DecodeFrameHeader(header, f) ? f.length() : 0;
        }
        return known;
    }

private:
    quint32 first_;
    qint64 lengths_[16][2];
};

// Header bytes taken in place where the source holds them in memory, else read a block at a time, so walking
// short frames costs no read per frame.
class HeaderReader {
public:
    explicit HeaderReader(ByteSource& source) : source_(source) {}
    bool at(qint64 pos, quint32& header) {
        if (base_ < 0 || pos < base_ || pos + 4 > base_ + got_) {
            base_ = pos;
            got_ = source_.view(pos, bytes_);
            if (got_ < 4) {
                got_ = source_.readAt(pos, block_, sizeof block_);
                bytes_ = block_;
            }
            if (got_ < 4) {
                base_ = -1;
                return false;
            }
        }
        header = endian::be32(reinterpret_cast<const uchar*>(bytes_) + (pos - base_));
        return true;
    }

private:
    ByteSource& source_;
    qint64 base_ = -1, got_ = 0;
    const char* bytes_ = nullptr;
    char block_[4096];
};

// Walks up to `count` frames of the stream from pos (count < 0: to `end`, passing over damaged stretches),
// adding them to the tally.
void walkFrames(ByteSource& source, qint64 pos, qint64 end, qint64 count, quint32 first, StreamFrames& stream,
                Tally& tally) {
    HeaderReader reader(source);
    for (qint64 i = 0; count < 0 || i < count; ++i) {
        quint32 h;
        qint64 length = 0;
        if (pos + 4 > end || !reader.at(pos, h) || (length = stream.length(h)) == 0 || pos + length > end) {
            if (count >= 0 || pos + 4 > end)
                return;
            pos = findStreamFrame(source, pos + 1, kResync, first, h);
            if (pos < 0 || (length = stream.length(h)) == 0 || pos + length > end)
                return;
        }
        tally.frames += 1;
        tally.bytes += length;
        tally.mixedRates |= (h & 0xF000) != (first & 0xF000);
        pos += length;
    }
}

// Frames of the stream that starts at `start`: a few samples across it first, which is all a constant-rate
// stream costs; when those show changing rates, every frame of a short stream or frames sampled evenly across
// a long one.
Tally sampleStream(ByteSource& source, qint64 start, qint64 end, quint32 first, qint64 firstLength) {
    StreamFrames stream(first);
    // A stream so short that the probes would overlap is walked once, whole: fewer frames than the probes
    // cover, no searches for their starts, and every frame seen.
    if (firstLength > 0 && (end - start) / firstLength <= qint64(kProbes) * kFramesPerSample) {
        Tally tally;
        walkFrames(source, start, end, -1, first, stream, tally);
        tally.streamFrames = double(tally.frames);
        return tally;
    }
    const auto sample = [&](Tally& tally, int samples, int i) {
        const qint64 at = start + (end - start) / samples * i;
        quint32 h;
        const qint64 pos = i == 0 ? start : findStreamFrame(source, at, kResync, first, h);
        if (pos >= 0)
            walkFrames(source, pos, end, kFramesPerSample, first, stream, tally);
    };
    Tally probe;
    for (int i = 0; i < kProbes; ++i)
        sample(probe, kProbes, i);
    if (!probe.mixedRates || firstLength <= 0)
        return probe;
    Tally tally;
    if ((end - start) / firstLength <= kWalkWholeFrames) {
        walkFrames(source, start, end, -1, first, stream, tally);
        tally.streamFrames = double(tally.frames);
        return tally;
    }
    // Each sample stands for its share of the bytes. Summing the frames each share holds, rather than
    // dividing by one average frame, keeps the loud parts (big frames, more of the bytes) from weighing more
    // than their time.
    int found = 0;
    double frames = 0;
    for (int i = 0; i < kSamples; ++i) {
        Tally one;
        sample(one, kSamples, i);
        if (one.frames == 0)
            continue;
        ++found;
        frames += double(end - start) / kSamples / (double(one.bytes) / double(one.frames));
        tally.frames += one.frames;
        tally.bytes += one.bytes;
    }
    tally.mixedRates = true; // as the probe found
    tally.streamFrames = found > 0 ? frames * kSamples / found : 0;
    return tally;
}

} // namespace

qint64 MpegFrame::length() const {
    if (sampleRate <= 0 || kbits <= 0)
        return 0;
    const qint64 bits = qint64(kbits) * 1000;
    if (layer == 1)
        return (12 * bits / sampleRate + (padding ? 1 : 0)) * 4;
    const qint64 slots = (layer == 3 && version != 1) ? 72 : 144;
    return slots * bits / sampleRate + (padding ? 1 : 0);
}

bool DecodeFrameHeader(quint32 header, MpegFrame& f) {
    if ((header & 0xFFE00000) != 0xFFE00000)
        return false;
    const int versionBits = (header >> 19) & 3, layerBits = (header >> 17) & 3;
    const int rateIndex = (header >> 12) & 15, freqIndex = (header >> 10) & 3;
    // Reserved versions, layers and rates, and free-format frames (no rate to go by), are not frames.
    if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3)
        return false;
    f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    f.layer = 4 - layerBits;
    f.samplesPerFrame = f.layer == 1 ? 384 : f.layer == 2 ? 1152 : (f.version == 1 ? 1152 : 576);
    const int row = f.version == 1 ? f.layer - 1 : (f.layer == 1 ? 3 : 4);
    f.kbits = kBitrates[row][rateIndex];
    static const int rates[] = {44100, 48000, 32000};
    f.sampleRate = rates[freqIndex] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
    f.mode = int(header >> 6) & 3;
    f.padding = header & 0x200;
    return true;
}

qint64 SkipID3v2Tag(ByteSource& source) {
    char h[10];
    if (!source.readExact(0, h, 10) || std::memcmp(h, "ID3", 3) != 0)
        return 0;
    return ID3v2TagLength(h);
}

qint64 FindFrameHeader(ByteSource& source, qint64 from, quint32& header) {
    from = std::max<qint64>(from, 0);
    const qint64 end = std::min(source.size(), from + kMaxSearch);
    constexpr qint64 kBlock = 4096;
    uchar block[kBlock + 3];
    for (qint64 base = from; base + 4 <= end; base += kBlock) {
        const qint64 want = std::min(kBlock + 3, end - base);
        const qint64 got = source.readAt(base, reinterpret_cast<char*>(block), want);
        if (got < 4)
            break;
        const uchar* p = block;
        const uchar* last = block + got - 3;
        while (p < last) {
            p = static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(last - p)));
            if (!p)
                break;
            const quint32 h = endian::be32(p);
            MpegFrame f;
            if (DecodeFrameHeader(h, f)) {
                const qint64 at = base + (p - block);
                if (followed(source, at, h, f)) {
                    header = h;
                    return at;
                }
            }
            ++p;
        }
        if (got < want)
            break;
    }
    return -1;
}

bool ReadMpegHeader(ByteSource& source, MP3_HEADER_INFO& info) {
    const qint64 size = source.size();
    char t[128];
    info.id3v1 = -1;
    info.id3v2 = -1;
    const bool hasV1 = size >= 128 && source.readExact(size - 128, t, 128) && std::memcmp(t, "TAG", 3) == 0;
    if (hasV1)
        info.id3v1 = (t[125] == 0 && t[126] != 0) ? 1 : 0;
    if (source.readExact(0, t, 4) && std::memcmp(t, "ID3", 3) == 0)
        info.id3v2 = uchar(t[3]);

    quint32 header = 0;
    const qint64 p = size < 4 ? -1 : FindFrameHeader(source, SkipID3v2Tag(source), header);
    MpegFrame f;
    if (p < 0 || !DecodeFrameHeader(header, f))
        return false;
    MP3_HEADER_INFO r;
    r.id3v1 = info.id3v1;
    r.id3v2 = info.id3v2;
    // Built once and shared, so a file costs no text allocation here.
    static const auto kVersionLayers = [] {
        std::array<std::array<QString, 3>, 3> names;
        static const char* const versions[] = {"version 1", "version 2", "version 2.5"};
        for (int v = 0; v < 3; ++v)
            for (int l = 0; l < 3; ++l)
                names[v][l] = QLatin1String(versions[v]) + QLatin1String(" layer ") + QChar(u'1' + l);
        return names;
    }();
    static const QString kModes[] = {QStringLiteral("Stereo"), QStringLiteral("Joint stereo"),
                                     QStringLiteral("Dual channel"), QStringLiteral("Mono")};
    r.versionLayer = kVersionLayers[f.version - 1][f.layer - 1];
    r.crcProtected = (header & 0x10000) == 0;
    r.channelMode = kModes[f.mode];
    const qint64 sideInfo = f.mode != 3 ? (f.version == 1 ? 32 : 17) : (f.version == 1 ? 17 : 9);
    r.frequency = f.sampleRate;

    quint32 frames = 0, bytes = 0;
    uchar x[18];
    if (source.readExact(p + 4 + sideInfo, reinterpret_cast<char*>(x), 16) &&
        (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0) && (x[7] & 0x01)) {
        frames = endian::be32(x + 8);
        // The count of bytes holds the header's own frame, the count of frames does not.
        if (x[7] & 0x02)
            bytes = endian::be32(x + 12) > quint32(f.length()) ? endian::be32(x + 12) - quint32(f.length()) : 0;
    }
    if (source.readExact(p + 36, reinterpret_cast<char*>(x), 18) && std::memcmp(x, "VBRI", 4) == 0) {
        bytes = endian::be32(x + 10);
        frames = endian::be32(x + 14);
    }
    if (frames != 0 && bytes != 0) {
        r.vbr = true;
        r.bitrate =
            clampRate(vb::roundToInt64(double(bytes) / frames / f.samplesPerFrame / 125.0 * r.frequency));
        r.seconds = qint32(vb::roundToInt64(double(frames) / r.frequency * f.samplesPerFrame));
    } else {
        r.bitrate = f.kbits;
        r.seconds = qint32(vb::divRoundHalfEven(size - p, qint64(r.bitrate) * 125));
        // Without a VBR header a stream whose frames change rate is measured from its frames.
        const Tally tally = sampleStream(source, p, hasV1 ? size - 128 : size, header, f.length());
        if (tally.mixedRates && tally.streamFrames >= 1) {
            const double seconds = tally.streamFrames * f.samplesPerFrame / f.sampleRate;
            r.vbr = true;
            r.bitrate = clampRate(vb::roundToInt64(double((hasV1 ? size - 128 : size) - p) * 8.0 / seconds / 1000.0));
            r.seconds = qint32(vb::roundToInt64(seconds));
        }
    }
    r.copyright = header & 8;
    r.original = header & 4;
    r.emphasis = header & 3;
    info = r;
    return true;
}

bool ReadMpegHeader(const QString& path, MP3_HEADER_INFO& info) {
    FileSource file;
    return file.open(path) && ReadMpegHeader(file, info);
}

} // namespace tn::audio
