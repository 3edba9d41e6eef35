/*
 * Tests ovWAVInfo loading WAV facts by path. Each case builds a RIFF file from the chunk and le
 * helpers, writes it under a temporary home and calls setWAVFile. It then checks Loaded, IsWAV,
 * the raw facts and the texts made from them. The cases cover chunk order, streamed and
 * understated form sizes, cut and oversized format chunks, non-WAVE input, and a failed load after
 * a good one. One test compares the reader with readings taken by a Python script; another sets
 * the user number format and restores it afterwards.
 */
#include "audio/info/WAVInfo.h"
#include "platform/vbrt/NumberFormat.h"
#include "tests/support/TestHome.h"

#include "audio/testbytes/TestBytes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

// Builds a PCM format body: tag 1, channels, rate, byte rate = rate × block align, block align =
// channels × bits / 8, then bits. For 2 channels of 16 bits at 44100 that is align 4 and 176,400
// bytes a second. Sizes above 16 add a zero extension size and size − 18 zero bytes.
QByteArray fmtBody(int channels, quint32 rate, int bits, int size = 16) {
    const int align = channels * bits / 8;
    QByteArray b = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
    if (size > 16)
        b += le(0, 2) + QByteArray(size - 18, 0);
    return b;
}
QByteArray wave(const QByteArray& chunks) {
    return chunk("RIFF", QByteArray("WAVE") + chunks);
}

} // namespace

TEST(WAVInfo, CdAudioFacts) {
    test::TempHome home;
    const QString path = home.file("cd.wav");
    test::writeFile(path, wave(chunk("fmt ", fmtBody(2, 44100, 16)) + chunk("data", QByteArray(1764000, 0))));
    ovWAVInfo info;
    info.setWAVFile(path);
    ASSERT_TRUE(info.Loaded());
    EXPECT_EQ(info.WAVFile(), path);
    EXPECT_TRUE(info.IsWAV());
    // 1,764,044 is the 1,764,000 data bytes plus 44 header bytes: 12 of RIFF, 24 of fmt and 8 of
    // data.
    EXPECT_EQ(info.FileSize(), 1764044);
    EXPECT_EQ(info.Channels(), 2);
    EXPECT_EQ(info.ChannelMode(), QStringLiteral("Stereo"));
    EXPECT_EQ(info.SampleRate(), 44100);
    EXPECT_EQ(info.SampleRateDesc(), QStringLiteral("44.1 kHz"));
    EXPECT_EQ(info.SampleSize(), 16);
    EXPECT_EQ(info.SampleSizeDesc(), QStringLiteral("16 Bit"));
    // 176,400 bytes a second × 8 = 1,411,200.
    EXPECT_EQ(info.Bitrate(), 1411200);
    EXPECT_EQ(info.BitRateDesc(), QStringLiteral("1411.2 Kbps"));
    // The length is the whole file over the byte rate, 1,764,044 / 176,400 = 10.00025, not the
    // 10.0 the data chunk alone would give.
    EXPECT_NEAR(info.AudioLength(), 10.00025, 1e-4);
}

// The cut case keeps 30 bytes: 12 of RIFF header, 8 of chunk header and 10 of body. That is enough
// for channels and rate but not bits, and it still loads. An fmt claiming 0xFFFFFFF0 bytes also
// loads, with every fact zero. A file without fmt fails the load yet still counts as WAVE.
TEST(WAVInfo, LayoutsAndFailures) {
    const struct {
        const char* name;
        QByteArray data;
        bool loaded, isWav;
        int channels, rate, bits;
    } cases[] = {
        {"six channels", wave(chunk("fmt ", fmtBody(6, 48000, 24)) + chunk("data", QByteArray(36, 0))), true,
         true, 6, 48000, 24},
        {"mono 8 bit, 18-byte fmt", wave(chunk("fmt ", fmtBody(1, 8000, 8, 18)) + chunk("data", "abc")), true,
         true, 1, 8000, 8},
        {"chunks before fmt, odd length padded",
         wave(chunk("LIST", QByteArray("INFOabcde")) + chunk("fmt ", fmtBody(2, 22050, 16))), true, true, 2,
         22050, 16},
        {"fmt after data", wave(chunk("data", QByteArray(10, 0)) + chunk("fmt ", fmtBody(1, 11025, 16))),
         true, true, 1, 11025, 16},
        {"streamed (form size 0)",
         QByteArray("RIFF") + le(0, 4) + "WAVE" + chunk("fmt ", fmtBody(2, 44100, 16)), true, true, 2, 44100,
         16},
        {"no fmt", wave(chunk("data", QByteArray(10, 0))), false, true, 0, 0, 0},
        {"truncated fmt", wave(chunk("fmt ", fmtBody(2, 44100, 16))).left(30), true, true, 2, 44100, 0},
        {"not WAVE", chunk("RIFF", QByteArray("AVI ") + chunk("fmt ", fmtBody(2, 44100, 16))), false, false,
         0, 0, 0},
        {"not RIFF", QByteArray("ID3\4\0\0\0\0\0\0") + QByteArray(100, 0), false, false, 0, 0, 0},
        {"empty", QByteArray(), false, false, 0, 0, 0},
        {"fmt size beyond the file", QByteArray("RIFF") + le(100, 4) + "WAVEfmt " + le(0xFFFFFFF0, 4) + "ab",
         true, true, 0, 0, 0},
    };
    test::TempHome home;
    for (const auto& c : cases) {
        // Every case overwrites the same file, each read by a fresh ovWAVInfo.
        const QString path = home.file("x.wav");
        test::writeFile(path, c.data);
        ovWAVInfo info;
        info.setWAVFile(path);
        EXPECT_EQ(info.Loaded(), c.loaded) << c.name;
        EXPECT_EQ(info.IsWAV(), c.isWav) << c.name;
        EXPECT_EQ(info.Channels(), c.channels) << c.name;
        EXPECT_EQ(info.SampleRate(), c.rate) << c.name;
        EXPECT_EQ(info.SampleSize(), c.bits) << c.name;
        // Only a count of 1 reads "Mono"; 0, 2 and 6 all read "Stereo".
        EXPECT_EQ(info.ChannelMode(), c.channels == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo"));
        // A failed load also clears the path and the size.
        if (!c.loaded) {
            EXPECT_EQ(info.FileSize(), 0) << c.name;
            EXPECT_EQ(info.WAVFile(), QString()) << c.name;
        }
    }
}

TEST(WAVInfo, FailedLoadClearsEarlierFacts) {
    test::TempHome home;
    const QString good = home.file("good.wav");
    test::writeFile(good, wave(chunk("fmt ", fmtBody(2, 44100, 16)) + chunk("data", QByteArray(400, 0))));
    ovWAVInfo info;
    // Before any load the mode text is "Stereo" and the size text "0 Bit".
    EXPECT_EQ(info.ChannelMode(), QStringLiteral("Stereo"));
    EXPECT_EQ(info.SampleSizeDesc(), QStringLiteral("0 Bit"));
    info.setWAVFile(good);
    ASSERT_TRUE(info.Loaded());
    // A missing file after a good one resets the facts to zero.
    info.setWAVFile(home.file("missing.wav"));
    EXPECT_FALSE(info.Loaded());
    EXPECT_EQ(info.SampleRate(), 0);
    EXPECT_EQ(info.Bitrate(), 0);
    EXPECT_EQ(info.AudioLength(), 0.0f);

    // A zero byte rate gives no length instead of a division by zero.
    QByteArray fmt = fmtBody(2, 44100, 16);
    // Body offset 8 is the byte-rate field. Bitrate comes out 0 although rate, channels and bits
    // are set, so it follows this field. The file has no data chunk and still loads.
    fmt.replace(8, 4, le(0, 4));
    const QString zero = home.file("zero.wav");
    test::writeFile(zero, wave(chunk("fmt ", fmt)));
    info.setWAVFile(zero);
    EXPECT_TRUE(info.Loaded());
    EXPECT_EQ(info.AudioLength(), 0.0f);
    EXPECT_EQ(info.Bitrate(), 0);
}

TEST(WAVInfo, RateTextsTakeTheUsersNumberForm) {
    test::TempHome home;
    const struct {
        QChar separator;
        quint32 rate;
        int channels;
        const char* sampleRate;
        const char* bitrate;
    } cases[] = {
        {u'.', 44100, 2, "44.1 kHz", "1411.2 Kbps"},
        {u',', 44100, 2, "44,1 kHz", "1411,2 Kbps"},
        {u',', 22050, 1, "22,05 kHz", "352,8 Kbps"},
        {u',', 48000, 2, "48 kHz", "1536 Kbps"},
    };
    for (const auto& c : cases) {
        vb::NumberFormat format;
        format.decimalSeparator = c.separator;
        // The group separator is always the other mark; 1411,2 shows no grouping either way.
        format.groupSeparator = c.separator == u',' ? u'.' : u',';
        vb::NumberFormat::setUser(format);
        const QString path = home.file("r.wav");
        // The byte rates are 176,400, 44,100 and 192,000; times 8 they give 1411.2, 352.8 and 1536
        // kbit/s.
        test::writeFile(path, wave(chunk("fmt ", fmtBody(c.channels, c.rate, 16)) + chunk("data", QByteArray(400, 0))));
        ovWAVInfo info;
        info.setWAVFile(path);
        ASSERT_TRUE(info.Loaded());
        EXPECT_EQ(info.SampleRateDesc(), QLatin1String(c.sampleRate));
        EXPECT_EQ(info.BitRateDesc(), QLatin1String(c.bitrate));
    }
    // Restores the default form for later tests.
    vb::NumberFormat::resetUser();
}

// Writers that state a RIFF size smaller than the chunks they wrote: ffprobe and mutagen read the format
// chunk behind the stated end, and so does our reader, chunk after chunk to the end of the file.
TEST(WAVInfo, ChunksBeyondTooSmallAFormSize) {
    test::TempHome home;
    for (const int formSize : {8, 12, 20}) {
        SCOPED_TRACE(formSize);
        const QString path = home.file("small.wav");
        // The script writes 22,050 stereo 16-bit frames at 44,100 Hz, half a second, then
        // overwrites the RIFF size at offset 4. Each stated size ends the form before the 28 bytes
        // needed to reach the end of fmt, and the script prints what both tools read.
        const QJsonObject oracle = QJsonDocument::fromJson(test::python(QStringLiteral(R"(
import json, struct, subprocess, sys, wave
path, size = sys.argv[1], int(sys.argv[2])
with wave.open(path, 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b'\1\0\2\0' * 22050)
with open(path, 'r+b') as f:
    f.seek(4); f.write(struct.pack('<I', size))
from mutagen.wave import WAVE
info = WAVE(path).info
probe = json.loads(subprocess.check_output(['ffprobe', '-v', 'error', '-show_streams', '-of', 'json', path]))
s = probe['streams'][0]
print(json.dumps({'rate': info.sample_rate, 'channels': info.channels, 'bits': info.bits_per_sample,
                  'probedRate': int(s['sample_rate']), 'probedChannels': s['channels']}))
)"),
                                                                        {path, QString::number(formSize)}))
                                       .object();
        // These asserts confirm the tools read the file before our reader is compared.
        ASSERT_EQ(oracle[u"rate"].toInt(), 44100);
        ASSERT_EQ(oracle[u"probedRate"].toInt(), 44100);
        ASSERT_EQ(oracle[u"channels"].toInt(), 2);
        ASSERT_EQ(oracle[u"probedChannels"].toInt(), 2);
        ovWAVInfo info;
        info.setWAVFile(path);
        ASSERT_TRUE(info.Loaded());
        EXPECT_TRUE(info.IsWAV());
        EXPECT_EQ(info.SampleRate(), 44100);
        EXPECT_EQ(info.Channels(), 2);
        // The bit depth is compared with what the script reports rather than with a constant.
        EXPECT_EQ(info.SampleSize(), oracle[u"bits"].toInt());
        EXPECT_EQ(info.Bitrate(), 1411200);
        // Half a second plus the header bytes, over 176,400 bytes a second, stays within 0.001 of
        // 0.5.
        EXPECT_NEAR(info.AudioLength(), 0.5, 0.001);
    }
}
