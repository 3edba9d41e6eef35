/*
 * Tests the MPEG audio header reader. Each case builds bytes in memory and hands them to
 * ReadMpegHeader through a MemorySource. It then checks the MP3_HEADER_INFO record directly, or
 * through the ovIHeaderInfo view that turns the record into numbers and texts. DecodeFrameHeader
 * and MpegFrame::length place a second header where the first frame ends, because the scan accepts
 * a header only when its stream goes on there, apart from the end and tag cases the tests name.
 * The number-format test changes the user's separators and restores them at its end, so later
 * tests see the default form.
 */
#include "audio/info/MpegHeader.h"
#include "audio/info/HeaderInfo.h"
#include "platform/vbrt/NumberFormat.h"
#include "platform/vbrt/VbRuntime.h"

#include "audio/testbytes/TestBytes.h"

#include <gtest/gtest.h>

using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

// Writes v most significant byte first, the order in which the VBR tag counts are stored;
// 3,000,000 is 0x002DC6C0 and lands as 00 2D C6 C0.
void putBe32(QByteArray& d, qint64 at, quint32 v) {
    d[at] = char(v >> 24);
    d[at + 1] = char(v >> 16);
    d[at + 2] = char(v >> 8);
    d[at + 3] = char(v);
}

// A frame header at `at` in a zero-filled file of `size` bytes, and the next frame's header behind its frame.
QByteArray fileWith(const QByteArray& header, qint64 size, qint64 at = 0) {
    QByteArray d(size, 0);
    d.replace(at, header.size(), header);
    MpegFrame f;
    // The follower is written only when the decoded frame plus four more bytes fit. kV1L3 decodes
    // to 417 bytes, so at 0 in a 1000-byte file the copy goes to 417. A header that fails to
    // decode or runs past the end stays alone.
    if (DecodeFrameHeader(endian::be32(header.constData()), f) && at + f.length() + 4 <= size)
        d.replace(at + f.length(), header.size(), header);
    return d;
}

// Returns whether a frame header was accepted; r keeps whatever the reader wrote even on false,
// which the tag tests rely on.
bool read(const QByteArray& data, MP3_HEADER_INFO& info) {
    MemorySource src(data);
    return ReadMpegHeader(src, info);
}

// Its frames are 417 bytes and the stream runs at 16,000 bytes per second, the divisor behind the
// durations below.
const QByteArray kV1L3 =
    bytes({0xFF, 0xFB, 0x90, 0x64}); // MPEG 1 layer 3, 128 kbit/s, 44100 Hz, joint stereo

} // namespace

// All 4,000,000 bytes are audio at 16,000 bytes a second, so the duration is exactly 250 seconds;
// with no Xing tag and no tag bytes there is no VBR and no ID3 flag.
TEST(MpegHeader, FirstFrameFacts) {
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(fileWith(kV1L3, 4000000), r));
    const ovIHeaderInfo h(r);
    EXPECT_EQ(h.Version(), 1);
    EXPECT_EQ(h.VersionText(), QStringLiteral("version 1"));
    EXPECT_EQ(h.Layer(), 3);
    EXPECT_EQ(h.LayerText(), QStringLiteral("layer 3"));
    EXPECT_EQ(h.Bitrate(), 128000);
    EXPECT_EQ(h.BitRateDesc(), QStringLiteral("128 Kbps"));
    EXPECT_EQ(h.Frequency(), 44100);
    EXPECT_EQ(h.FrequencyDesc(), QStringLiteral("44.1 KHz"));
    EXPECT_EQ(h.ChannelMode(), 1);
    // The view's text for mode 1 differs from the record's own channel-mode string, which reads
    // "Joint stereo" in a later test.
    EXPECT_EQ(h.ChannelModeText(), QStringLiteral("Joint Stereo (Stereo)"));
    EXPECT_FALSE(h.CRCProtected());
    EXPECT_FALSE(h.Copyright());
    EXPECT_TRUE(h.Original());
    EXPECT_EQ(h.Emphasis(), 0);
    EXPECT_FALSE(h.VBR());
    EXPECT_EQ(h.Seconds(), 250);
    EXPECT_FALSE(h.ID3V1());
    EXPECT_FALSE(h.ID3V2());
}

// Version 3 in the table is the MPEG 2.5 row. Mode is the top two bits of the fourth byte: 0x00
// gives 0, 0x40 gives 1, 0x80 gives 2 and 0xC0 gives 3. Frequency texts keep at most two decimals,
// so 11025 shows as 11.02 and 8000 as 8.
TEST(MpegHeader, VersionsLayersRatesAndModes) {
    const struct {
        const char* name;
        QByteArray header;
        int version, layer, kbits, hz, mode;
        const char* hzText;
    } cases[] = {
        {"v2 layer 3 index 9", bytes({0xFF, 0xF3, 0x90, 0x00}), 2, 3, 80, 22050, 0, "22.05 KHz"},
        {"v2.5 rate index 0", bytes({0xFF, 0xE3, 0x90, 0xC0}), 3, 3, 80, 11025, 3, "11.02 KHz"},
        {"v2.5 8000 Hz", bytes({0xFF, 0xE3, 0x18, 0xC0}), 3, 3, 8, 8000, 3, "8 KHz"},
        {"v1 layer 2 48 kHz", bytes({0xFF, 0xFD, 0xA4, 0x80}), 1, 2, 192, 48000, 2, "48 KHz"},
        {"v1 layer 1 32 kHz", bytes({0xFF, 0xFF, 0x18, 0x40}), 1, 1, 32, 32000, 1, "32 KHz"},
        {"v2 layer 1", bytes({0xFF, 0xF7, 0xE0, 0x00}), 2, 1, 256, 22050, 0, "22.05 KHz"},
    };
    for (const auto& c : cases) {
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(fileWith(c.header, 1000), r)) << c.name;
        const ovIHeaderInfo h(r);
        EXPECT_EQ(h.Version(), c.version) << c.name;
        EXPECT_EQ(h.Layer(), c.layer) << c.name;
        EXPECT_EQ(h.Bitrate(), c.kbits * 1000) << c.name;
        EXPECT_EQ(h.Frequency(), c.hz) << c.name;
        EXPECT_EQ(h.ChannelMode(), c.mode) << c.name;
        EXPECT_EQ(h.FrequencyDesc(), QString::fromLatin1(c.hzText)) << c.name;
    }
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(fileWith(bytes({0xFF, 0xFA, 0x90, 0x0F}), 1000), r));
    const ovIHeaderInfo h(r);
    EXPECT_TRUE(h.CRCProtected());
    EXPECT_TRUE(h.Copyright());
    EXPECT_TRUE(h.Original());
    EXPECT_EQ(h.Emphasis(), 3);
    EXPECT_EQ(h.ChannelModeText(), QStringLiteral("Stereo"));
}

TEST(MpegHeader, DurationOfConstantRate) {
    // Behind a 4096-byte ID3v2 tag the frame sits at 4106: (4,000,000 - 4106) / 16000 = 249.74 gives 250.
    QByteArray d = fileWith(kV1L3, 4000000, 4106);
    // The size bytes are syncsafe, seven bits each: 0x20 in the third byte is 0x20 << 7 = 4096,
    // and the 10-byte tag header brings the frame start to 4106.
    d.replace(0, 10, bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0}));
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(d, r));
    EXPECT_EQ(r.seconds, 250);
    EXPECT_EQ(r.id3v2, 3);
    // An ID3v2.4 footer flag moves the start 10 bytes further.
    d = fileWith(kV1L3, 100000, 4116);
    // Byte 5 is the flag byte; 0x10 there is the footer flag.
    d.replace(0, 10, bytes({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x20, 0}));
    d.replace(4106, 4, bytes({0xFF, 0xE8, 0, 0})); // would be junk if it were scanned
    ASSERT_TRUE(read(d, r));
    // The 128 kbit/s result shows the reader went straight to 4116.
    EXPECT_EQ(r.bitrate, 128);
}

// The tag sits behind the header and side information: 36 bytes in for MPEG 1 stereo, 21 for MPEG
// 1 mono and MPEG 2 stereo, 13 for MPEG 2 mono. The flags byte is at +7, where 3 means both
// counts; frames are at +8 and bytes at +12. Worked: 10,000 × 1152 / 44100 = 261.2 s, and
// 3,000,000 × 8 / 261.2 s ≈ 91.9 kbit/s gives 92. MPEG 2 frames hold 576 samples: 1000 × 576 /
// 22050 = 26.1 s and 31 kbit/s.
TEST(MpegHeader, VbrHeaders) {
    const struct {
        const char* name;
        QByteArray header;
        qint64 at; // of the tag, from the frame start
        const char* magic;
        int flags;
        quint32 frames, bytes;
        bool vbr;
        int kbits, seconds;
    } cases[] = {
        {"Xing v1 stereo", kV1L3, 36, "Xing", 3, 10000, 3000000, true, 92, 261},
        {"Info v1 stereo", kV1L3, 36, "Info", 3, 10000, 3000000, true, 92, 261},
        {"bytes flag only", kV1L3, 36, "Xing", 2, 10000, 3000000, false, 128, 0},
        {"Xing v1 mono", bytes({0xFF, 0xFB, 0x90, 0xC4}), 21, "Xing", 3, 10000, 3000000, true, 92, 261},
        {"Xing v2 stereo", bytes({0xFF, 0xF3, 0x90, 0x44}), 21, "Xing", 3, 1000, 100000, true, 31, 26},
        {"Xing v2 mono", bytes({0xFF, 0xF3, 0x90, 0xC4}), 13, "Xing", 3, 1000, 100000, true, 31, 26},
        {"Xing at the wrong place", kV1L3, 21, "Xing", 3, 10000, 3000000, false, 128, 0},
    };
    for (const auto& c : cases) {
        QByteArray d = fileWith(c.header, 2000);
        d.replace(c.at, 4, c.magic);
        d[c.at + 7] = char(c.flags);
        putBe32(d, c.at + 8, c.frames);
        putBe32(d, c.at + 12, c.bytes);
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(d, r)) << c.name;
        EXPECT_EQ(r.vbr, c.vbr) << c.name;
        EXPECT_EQ(r.bitrate, c.kbits) << c.name;
        // Without a frame count the rate stays at the header's 128 and the seconds are not
        // checked.
        if (c.vbr) {
            EXPECT_EQ(r.seconds, c.seconds) << c.name;
        }
    }
    // A VBRI header 36 bytes in overrides a Xing header.
    QByteArray d = fileWith(kV1L3, 2000);
    // The VBRI tag carries its byte count 10 bytes after the magic and its frame count 14 after.
    // These are the same 3,000,000 and 10,000 as the Xing cases, hence the same 92 and 261.
    d.replace(36, 4, "VBRI");
    putBe32(d, 46, 3000000);
    putBe32(d, 50, 10000);
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(d, r));
    EXPECT_TRUE(r.vbr);
    EXPECT_EQ(r.bitrate, 92);
    EXPECT_EQ(r.seconds, 261);
    // Counts with their top bit set keep the rate inside 32 bits.
    d = fileWith(kV1L3, 2000);
    d.replace(36, 4, "Xing");
    d[43] = 3;
    putBe32(d, 44, 1);
    // One frame lasts 1152 / 44100 ≈ 0.026 s, so 4,294,967,295 bytes over it is about 1.3 × 10^12
    // bit/s; only a positive Bitrate() is required.
    putBe32(d, 48, 0xFFFFFFFF);
    ASSERT_TRUE(read(d, r));
    EXPECT_GT(ovIHeaderInfo(r).Bitrate(), 0);
}

TEST(MpegHeader, JunkBeforeTheStreamIsPassedOver) {
    const struct {
        const char* name;
        QByteArray junk;
    } cases[] = {
        {"reserved version", bytes({0xFF, 0xEB, 0x90, 0x00})},
        {"reserved layer", bytes({0xFF, 0xF9, 0x90, 0x00})},
        {"bit-rate index 15", bytes({0xFF, 0xFB, 0xF0, 0x00})},
        {"free format", bytes({0xFF, 0xFB, 0x00, 0x00})},
        {"sample-rate index 3", bytes({0xFF, 0xFB, 0x9C, 0x00})},
        {"no sync", bytes({0xFF, 0x1B, 0xFF, 0x00})},
    };
    for (const auto& c : cases) {
        // The two FF bytes and the stream's FF FB make FF FF FF FB. The words at both extra
        // offsets decode with bit-rate index 15 and are refused, so the scan must still reach the
        // real header.
        QByteArray d = c.junk + bytes({0xFF, 0xFF}) + fileWith(kV1L3, 5004);
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(d, r)) << c.name;
        EXPECT_EQ(r.bitrate, 128) << c.name;
        EXPECT_EQ(r.frequency, 44100) << c.name;
    }
    // A frame far behind (the scan crosses block boundaries).
    QByteArray d = fileWith(kV1L3, 300000, 4096 * 20 - 2);
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(d, r));
    EXPECT_EQ(r.bitrate, 128);
}

TEST(MpegHeader, NothingFoundLeavesTheRecordButNamesTheTags) {
    MP3_HEADER_INFO r;
    // The preset 7 shows that a failed read leaves the audio fields alone.
    r.bitrate = 7;
    // The inputs are empty data, a three-byte header and 10,000 FF bytes, where every word has
    // bit-rate index 15. The last is an ID3v2.4 tag whose syncsafe size 0x7F7F7F7F is 268,435,455
    // bytes, so the header behind it lies inside the claimed tag.
    for (const QByteArray& d :
         {QByteArray(), bytes({0xFF, 0xFB, 0x90}), QByteArray(10000, char(0xFF)),
          QByteArray(bytes({'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}) + kV1L3)}) {
        EXPECT_FALSE(read(d, r));
        EXPECT_EQ(r.bitrate, 7);
    }
    // id3v2 comes from the last input; an id3v1 of -1 means no ID3v1 tag was found.
    EXPECT_EQ(r.id3v2, 4);
    EXPECT_EQ(r.id3v1, -1);
    // Tags and no audio: both tags are still reported.
    QByteArray tagsOnly = bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}) + QByteArray(10, 0) + QByteArray(128, 0);
    tagsOnly.replace(20, 3, "TAG");
    // Byte 125 zero with byte 126 set marks the v1.1 layout, reported as 1.
    tagsOnly[20 + 126] = 4;
    EXPECT_FALSE(read(tagsOnly, r));
    EXPECT_EQ(r.id3v1, 1);
    EXPECT_EQ(r.id3v2, 3);
}

namespace {

// Consecutive frames of one stream: `count` frames of header `h`, each as long as the header says.
QByteArray stream(const QByteArray& h, int count) {
    // The header bytes are assembled big-endian by hand. Each frame is the header plus length − 4
    // filler bytes, so frame i starts at i × length.
    MpegFrame f;
    EXPECT_TRUE(DecodeFrameHeader(quint32(uchar(h[0])) << 24 | quint32(uchar(h[1])) << 16 | quint32(uchar(h[2])) << 8 |
                                      uchar(h[3]),
                                  f));
    QByteArray d;
    for (int i = 0; i < count; ++i)
        d += h + QByteArray(f.length() - 4, 'a');
    return d;
}

} // namespace

TEST(MpegHeader, AHeaderCountsOnlyWhenTheNextFrameFollows) {
    // Junk in front of a 128 kbit/s MPEG 1 stream holds headers that decode but are not followed by a frame
    // of their stream where their length says.
    const QByteArray mpeg2Mono = bytes({0xFF, 0xF3, 0x84, 0xC0}); // MPEG 2, 24 kHz, 64 kbit/s, mono
    // 144 × 64000 / 44100 = 208.98, so its frames are 208 bytes; in the second case the follower
    // falls inside the stream's first frame filler. mpeg2Mono frames are 72 × 64000 / 24000 = 192
    // bytes.
    const QByteArray mpeg1Slow = bytes({0xFF, 0xFB, 0x50, 0x00}); // MPEG 1, 44.1 kHz, 64 kbit/s
    const QByteArray mpeg1At48 = bytes({0xFF, 0xFB, 0x94, 0x00}); // another sample rate, same version
    const struct {
        const char* name;
        QByteArray junk;
    } cases[] = {
        {"MPEG 2 header in junk", QByteArray(300, 'j') + mpeg2Mono + QByteArray(700, 'j')},
        {"two junk headers", mpeg1Slow + QByteArray(50, 'j') + mpeg2Mono + QByteArray(20, 'j')},
        // The junk frame's length lands on the stream, but the stream's sample rate differs.
        {"followed by another stream", mpeg1At48 + QByteArray(int(384 - 4), 'j')},
    };
    for (const auto& c : cases) {
        const QByteArray d = c.junk + stream(kV1L3, 40);
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(d, r)) << c.name;
        EXPECT_EQ(r.versionLayer, QStringLiteral("version 1 layer 3")) << c.name;
        EXPECT_EQ(r.frequency, 44100) << c.name;
        EXPECT_EQ(r.bitrate, 128) << c.name;
        EXPECT_EQ(r.channelMode, QStringLiteral("Joint stereo")) << c.name;
        // Duration counts only the stream: 40 × 417 = 16,680 bytes / 16,000 = 1.04, rounded
        // half-even to 1.
        EXPECT_EQ(r.seconds, tn::vb::divRoundHalfEven(d.size() - c.junk.size(), 16000)) << c.name;
    }
    MpegFrame f;
    ASSERT_TRUE(DecodeFrameHeader(0xFFFB9400, f));
    // 384 equals the third case's junk length, so that header's follower lands exactly on the
    // stream's first header.
    EXPECT_EQ(f.length(), 384); // 144 * 128000 / 48000
    // A header in text, followed by neither a frame nor the end of the data, is no audio: not behind a tag,
    // nor between tags.
    const QByteArray text = QByteArray("Liner notes: ") + kV1L3 + QByteArray(" and more words.").repeated(20);
    // The 15-byte tag body is one TIT2 frame: a 10-byte frame header of size 5, then an encoding
    // byte and "Note". kV1L3 sits 13 bytes into the 337-byte text, so its follower at 417 falls in
    // the zero padding, which is neither a header, the data's end nor an ID3v1 tag.
    const QByteArray id3v2 = QByteArray("ID3\4\0\0\0\0\0\x0f", 10) + "TIT2" + bytes({0, 0, 0, 5, 0, 0, 0}) + "Note";
    for (const QByteArray& d : QList<QByteArray>{id3v2 + text + QByteArray(4000, 0), text + QByteArray(4000, 0),
                                               id3v2 + text + QByteArray(600, 0) + "TAG" + QByteArray(125, 0)}) {
        MP3_HEADER_INFO r;
        EXPECT_FALSE(read(d, r));
        EXPECT_EQ(r.frequency, 0);
    }
    // A lone frame that ends the data, or runs into an ID3v1 tag, needs no follower.
    for (const QByteArray& tail : {QByteArray(), QByteArray(QByteArray("TAG") + QByteArray(125, 0))}) {
        // The single 192-byte MPEG 2 frame ends exactly at the end of the data or at the 128-byte
        // ID3v1 tag.
        const QByteArray d = QByteArray(10, 'j') + stream(mpeg2Mono, 1) + tail;
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(d, r));
        EXPECT_EQ(r.frequency, 24000);
    }
}

// For MPEG 1 layers 2 and 3 the length is 144 × bit rate / sample rate plus the padding byte,
// truncated: 144 × 128000 / 44100 = 417.96 gives 417. MPEG 2 and 2.5 layer 3 use 72, and layer 1
// counts four-byte slots.
TEST(MpegHeader, FrameLengths) {
    const struct {
        quint32 header;
        qint64 length;
    } cases[] = {
        {0xFFFB9064, 417},  // MPEG 1 layer 3, 128 kbit/s, 44.1 kHz
        {0xFFFB9264, 418},  // the same, padded
        {0xFFF39000, 261},  // MPEG 2 layer 3, 80 kbit/s, 22.05 kHz: 72 * 80000 / 22050
        {0xFFFDA480, 576},  // MPEG 1 layer 2, 192 kbit/s, 48 kHz
        {0xFFFF1840, 48},   // MPEG 1 layer 1, 32 kbit/s, 32 kHz: 12 * 32000 / 32000 * 4
        {0xFFFF1A40, 52},   // the same, padded by one four-byte slot
        {0xFFE31800, 72},   // MPEG 2.5 layer 3, 8 kbit/s, 8 kHz
    };
    for (const auto& c : cases) {
        MpegFrame f;
        ASSERT_TRUE(DecodeFrameHeader(c.header, f)) << std::hex << c.header;
        EXPECT_EQ(f.length(), c.length) << std::hex << c.header;
    }
}

// The ID3v1 tag fills the last 128 bytes, so its bytes 125 and 126 are the file's third-last and
// second-last. Only a zero 125 with a nonzero 126 gives kind 1.
TEST(MpegHeader, TagKinds) {
    const struct { int byte125, byte126, expected; } cases[] = {{0, 5, 1}, {1, 5, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        QByteArray d = fileWith(kV1L3, 1000);
        d.replace(1000 - 128, 3, "TAG");
        d[1000 - 3] = char(c.byte125);
        d[1000 - 2] = char(c.byte126);
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(d, r));
        EXPECT_EQ(r.id3v1, c.expected);
        EXPECT_EQ(r.id3v2, -1);
    }
    // A default view reports version 0, no tags, "Stereo" for its channel mode and an empty layer
    // text.
    const ovIHeaderInfo fresh;
    EXPECT_EQ(fresh.Version(), 0);
    EXPECT_FALSE(fresh.ID3V1());
    EXPECT_FALSE(fresh.ID3V2());
    EXPECT_EQ(fresh.ChannelModeText(), QStringLiteral("Stereo"));
    EXPECT_EQ(fresh.LayerText(), QString());
}

// The slow header's frames are 208 bytes. For 200 frames, 200 × 1152 / 44100 = 5.22 s, which
// rounds to 5 seconds. 62,500 bytes × 8 / 5.22 s ≈ 95.7 kbit/s gives 96. The damaged case counts
// its 500 junk bytes too: 63,000 bytes, about 96.5, still 96.
TEST(MpegHeader, ChangingRatesWithoutAVbrHeaderAreCounted) {
    const QByteArray slow = bytes({0xFF, 0xFB, 0x50, 0x64}); // the same stream at 64 kbit/s
    const struct {
        const char* name;
        QByteArray data;
        int frames;
    } cases[] = {
        {"two rates", stream(kV1L3, 100) + stream(slow, 100), 200},
        {"a damaged stretch between", stream(kV1L3, 100) + QByteArray(500, 'j') + stream(slow, 100), 200},
        {"one rate stays constant", stream(kV1L3, 200), 0},
        // Streams too long to walk in one go are probed at points across them.
        {"two rates, probed", stream(kV1L3, 300) + stream(slow, 300), 600},
        {"one rate, probed", stream(kV1L3, 600), 0},
    };
    for (const auto& c : cases) {
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(c.data, r)) << c.name;
        if (c.frames == 0) {
            EXPECT_FALSE(r.vbr) << c.name;
            EXPECT_EQ(r.bitrate, 128) << c.name;
            continue;
        }
        const double seconds = c.frames * 1152.0 / 44100;
        EXPECT_TRUE(r.vbr) << c.name;
        EXPECT_EQ(r.seconds, std::lround(seconds)) << c.name;
        EXPECT_EQ(r.bitrate, std::lround(c.data.size() * 8 / seconds / 1000)) << c.name;
    }
}

// Each case installs a NumberFormat with only its decimal separator set before reading; 48000 has
// no fraction and so shows no separator.
TEST(MpegHeader, FrequencyTextTakesTheUsersNumberForm) {
    const struct {
        QChar separator;
        QByteArray header;
        const char* text;
    } cases[] = {
        {u'.', kV1L3, "44.1 KHz"},
        {u',', kV1L3, "44,1 KHz"},
        {u',', bytes({0xFF, 0xF3, 0x90, 0x64}), "22,05 KHz"}, // MPEG 2 layer 3
        {u',', bytes({0xFF, 0xFB, 0x94, 0x64}), "48 KHz"},
    };
    for (const auto& c : cases) {
        tn::vb::NumberFormat format;
        format.decimalSeparator = c.separator;
        tn::vb::NumberFormat::setUser(format);
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(fileWith(c.header, 400000), r)) << c.text;
        EXPECT_EQ(ovIHeaderInfo(r).FrequencyDesc(), QLatin1String(c.text));
    }
    // Restores the default form for tests that run later in the process.
    tn::vb::NumberFormat::resetUser();
}
