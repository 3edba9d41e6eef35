#include "audio/info/MpegHeader.h"
#include "audio/info/HeaderInfo.h"

#include "audio/testbytes/TestBytes.h"

#include <gtest/gtest.h>

using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

void putBe32(QByteArray& d, qint64 at, quint32 v) {
    d[at] = char(v >> 24);
    d[at + 1] = char(v >> 16);
    d[at + 2] = char(v >> 8);
    d[at + 3] = char(v);
}

// A frame header at `at` in a zero-filled file of `size` bytes.
QByteArray fileWith(const QByteArray& header, qint64 size, qint64 at = 0) {
    QByteArray d(size, 0);
    d.replace(at, header.size(), header);
    return d;
}

bool read(const QByteArray& data, MP3_HEADER_INFO& info) {
    MemorySource src(data);
    return ReadMpegHeader(src, info);
}

const QByteArray kV1L3 =
    bytes({0xFF, 0xFB, 0x90, 0x64}); // MPEG 1 layer 3, 128 kbit/s, 44100 Hz, joint stereo

} // namespace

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
    d.replace(0, 10, bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0}));
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(d, r));
    EXPECT_EQ(r.seconds, 250);
    EXPECT_EQ(r.id3v2, 3);
    // An ID3v2.4 footer flag moves the start 10 bytes further.
    d = fileWith(kV1L3, 100000, 4116);
    d.replace(0, 10, bytes({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x20, 0}));
    d.replace(4106, 4, bytes({0xFF, 0xE8, 0, 0})); // would be junk if it were scanned
    ASSERT_TRUE(read(d, r));
    EXPECT_EQ(r.bitrate, 128);
}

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
        if (c.vbr) {
            EXPECT_EQ(r.seconds, c.seconds) << c.name;
        }
    }
    // A VBRI header 36 bytes in overrides a Xing header.
    QByteArray d = fileWith(kV1L3, 2000);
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
        QByteArray d = c.junk + bytes({0xFF, 0xFF}) + kV1L3 + QByteArray(5000, 0);
        MP3_HEADER_INFO r;
        ASSERT_TRUE(read(d, r)) << c.name;
        EXPECT_EQ(r.bitrate, 128) << c.name;
        EXPECT_EQ(r.frequency, 44100) << c.name;
    }
    // A frame far behind (the scan has no distance limit and crosses block boundaries).
    QByteArray d = fileWith(kV1L3, 300000, 4096 * 20 - 2);
    MP3_HEADER_INFO r;
    ASSERT_TRUE(read(d, r));
    EXPECT_EQ(r.bitrate, 128);
}

TEST(MpegHeader, NothingFoundLeavesTheRecord) {
    MP3_HEADER_INFO r;
    r.bitrate = 7;
    for (const QByteArray& d :
         {QByteArray(), bytes({0xFF, 0xFB, 0x90}), QByteArray(10000, char(0xFF)),
          QByteArray(bytes({'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}) + kV1L3)}) {
        EXPECT_FALSE(read(d, r));
        EXPECT_EQ(r.bitrate, 7);
    }
}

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
    const ovIHeaderInfo fresh;
    EXPECT_EQ(fresh.Version(), 0);
    EXPECT_FALSE(fresh.ID3V1());
    EXPECT_FALSE(fresh.ID3V2());
    EXPECT_EQ(fresh.ChannelModeText(), QStringLiteral("Stereo"));
    EXPECT_EQ(fresh.LayerText(), QString());
}
