// The LAME layer: a stream opens with sound settings, refuses broken ones, and hands back frames and the
// header frame that belongs at the start.
#include "platform/lame/Encoder.h"
#include "platform/lame/Version.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tn::lame;

namespace {

// Writes the same 440 Hz sine, at amplitude 8000, into every channel; the tests pass the rate as
// the frame count to get one second.
std::vector<int16_t> tone(int rate, int channels, int frames) {
    std::vector<int16_t> pcm(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[size_t(i) * channels + c] = int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate));
    return pcm;
}

// Encodes the whole block and flushes; returns the stream or fails the test.
std::vector<uint8_t> encodeAll(Encoder& enc, const std::vector<int16_t>& pcm, int channels) {
    const int frames = int(pcm.size()) / channels;
    // Sized by outputBufferSize for the whole block, so encode should not run out of room; the
    // flush reuses the buffer after the encoded bytes are copied out.
    std::vector<uint8_t> out(size_t(Encoder::outputBufferSize(frames)));
    int n = 0;
    EXPECT_TRUE(enc.encode(pcm.data(), frames, out, &n).ok());
    std::vector<uint8_t> stream(out.begin(), out.begin() + n);
    EXPECT_TRUE(enc.flush(out, &n).ok());
    stream.insert(stream.end(), out.begin(), out.begin() + n);
    return stream;
}

} // namespace

TEST(LameEncoder, StreamsForEachRateControl) {
    struct Case {
        int rate, channels;
        RateControl rc;
        Mode mode;
        const char* tag;
    };
    // The CBR case uses the default 128 kbps, whose frames are large enough for LAME to write its
    // own "Info" frame; the other cases expect LAME's "Xing" frame.
    const Case cases[] = {
        {44100, 2, RateControl::Cbr, Mode::JointStereo, "Info"},
        {44100, 2, RateControl::Vbr, Mode::Stereo, "Xing"},
        {22050, 1, RateControl::Abr, Mode::Mono, "Xing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Encoder enc;
        Settings s;
        s.inputRate = c.rate;
        s.inputChannels = c.channels;
        s.rateControl = c.rc;
        s.mode = c.mode;
        ASSERT_TRUE(enc.open(s).ok());
        // No output rate is set, so LAME is expected to keep the input rate.
        EXPECT_EQ(enc.outputRate(), c.rate);
        const auto stream = encodeAll(enc, tone(c.rate, c.channels, c.rate), c.channels);
        // One second of audio should give well over 1000 bytes, and the stream must start on a
        // frame sync.
        ASSERT_GT(stream.size(), 1000u);
        EXPECT_EQ(stream[0], 0xFF);
        EXPECT_EQ(stream[1] & 0xE0, 0xE0);

        std::vector<uint8_t> head(4096);
        const int n = enc.headerFrame(head);
        ASSERT_GT(n, 4);
        const std::string text(head.begin(), head.begin() + n);
        EXPECT_NE(text.find(c.tag), std::string::npos);
    }
}

TEST(LameEncoder, RefusesBrokenSettingsAndClosedStreams) {
    Encoder enc;
    int n = 0;
    std::vector<uint8_t> out(8192);
    // A closed encoder refuses before touching the PCM, so a null pointer is fine here.
    EXPECT_FALSE(enc.encode(nullptr, 10, out, &n).ok());
    EXPECT_FALSE(enc.flush(out, &n).ok());

    Settings s;
    // Seven channels fail the range check, and the encoder stays closed.
    s.inputChannels = 7;
    EXPECT_FALSE(enc.open(s).ok());
    EXPECT_FALSE(enc.isOpen());

    Settings small;
    ASSERT_TRUE(enc.open(small).ok());
    const auto pcm = tone(44100, 2, 44100);
    // Sixteen bytes are far too few for a second of audio, so LAME's buffer-too-small result must
    // come back as an error.
    std::vector<uint8_t> tiny(16);
    EXPECT_FALSE(enc.encode(pcm.data(), 44100, tiny, &n).ok());
}

// Compares major and minor only; the test is skipped when no lame tool is on the PATH.
TEST(LameEncoder, VersionMatchesTheCommandLineTool) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("lame"));
    if (tool.isEmpty())
        GTEST_SKIP() << "lame missing";
    QProcess p;
    p.start(tool, {QStringLiteral("--version")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const auto m = QRegularExpression(QStringLiteral("version (\\d+)\\.(\\d+)"))
                       .match(QString::fromLatin1(p.readAllStandardOutput()));
    ASSERT_TRUE(m.hasMatch());
    const Version v = libraryVersion();
    EXPECT_EQ(v.major, m.captured(1).toInt());
    EXPECT_EQ(v.minor, m.captured(2).toInt());
}
