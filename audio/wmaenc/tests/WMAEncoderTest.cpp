// The WMA encoder end to end: ffprobe and our own reader on its output, each kind of source, the order of its
// states, cancel, and failures that leave the target alone.
#include "audio/wmaenc/WMAEncoder.h"
#include "audio/codectest/CodecTest.h"
#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/wma/WMAInfo.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::codectest;

namespace {

// Everything one Encode call leaves behind: its return value, every StateChanged value in the
// order it came, and every progress percent in the order it came.
struct EncodeRun {
    bool result = false;
    std::vector<int> states;
    std::vector<float> progress;
};

// Connects recorders to both signals, runs Encode, then disconnects before returning: the lambdas
// hold a reference to the local r, so a signal after the return would write to a dead object.
// Progress signals arrive on this thread while Encode waits, so onProgress can act on the encoder
// in the middle of a run (cancel it, or call Encode again).
EncodeRun encode(ovWMAEncoder& enc, std::function<void(ovWMAEncoder&, float)> onProgress = {}) {
    EncodeRun r;
    const auto a = QObject::connect(&enc, &ovWMAEncoder::StateChanged, [&](int s) { r.states.push_back(s); });
    const auto b = QObject::connect(&enc, &ovWMAEncoder::EncodingProgress, [&](float p, qint64 size) {
        EXPECT_GE(size, 0);
        r.progress.push_back(p);
        if (onProgress)
            onProgress(enc, p);
    });
    r.result = enc.Encode();
    QObject::disconnect(a);
    QObject::disconnect(b);
    return r;
}

// Each source is a 440 Hz tone, which lets later tests compare any decode against tone(..., 440).
QString writeWav(const test::TempHome& home, const QString& name, int rate, int channels, double seconds) {
    return writeToneWav(home.file(name), rate, channels, seconds, 440);
}

// Hidden files count too, so a hidden temporary left beside the target would change the total.
int filesIn(const QString& dir) {
    return int(QDir(dir).entryList(QDir::Files | QDir::Hidden).size());
}

// Every successful run emits exactly these four states, in this order, and nothing else.
const std::vector<int> kSuccess{ES_STARTING, ES_ENCODING, ES_COMPLETED, ES_IDLE};

} // namespace

TEST(WMAEncoder, PresetsGiveTheirRatesToFfprobeAndOurReader) {
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    test::TempHome home;
    const QString wav = writeWav(home, QStringLiteral("in.wav"), 44100, 2, 4.0);
    // One preset of each kind. The quality presets encode at the constant rate kPresetBitrates
    // gives them, so Q75 is expected at 96 kbit/s and Q98 at 256.
    struct Case {
        int preset, kbps;
    } cases[] = {{EP_CBR_048, 48},  {EP_CBR_128, 128}, {EP_CBR_320, 320},
                 {EP_VBR_128, 128}, {EP_VBR_Q75, 96},  {EP_VBR_Q98, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        ovWMAEncoder enc;
        enc.setSourceFile(wav);
        // Every case writes the same target, so each run replaces the file from the one before.
        enc.setTargetFile(home.file(QStringLiteral("out.wma")));
        enc.setEncPreset(c.preset);
        const EncodeRun r = encode(enc);
        ASSERT_TRUE(r.result) << enc.LastError().toStdString();
        EXPECT_EQ(r.states, kSuccess);
        EXPECT_TRUE(enc.LastError().isEmpty());
        ASSERT_FALSE(r.progress.empty());
        // Reports go out only when the tenth of a percent changes, so the sequence must never
        // fall. The last report comes from the last chunk before the end, so it is close to 100
        // but not necessarily equal.
        EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
        EXPECT_GT(r.progress.back(), 90.0f);
        EXPECT_LE(r.progress.back(), 100.0f);

        const QJsonObject p = probe(enc.TargetFile());
        const QJsonObject s = p[QStringLiteral("stream")].toObject();
        EXPECT_EQ(s[QStringLiteral("codec_name")].toString(), QStringLiteral("wmav2"));
        // ffprobe reports bit_rate in bits per second as a string. A constant-rate preset must
        // match it exactly, e.g. 128 × 1000 = 128000.
        EXPECT_EQ(s[QStringLiteral("bit_rate")].toString().toInt(), c.kbps * 1000);
        EXPECT_EQ(s[QStringLiteral("sample_rate")].toString(), QStringLiteral("44100"));
        EXPECT_EQ(s[QStringLiteral("channels")].toInt(), 2);
        EXPECT_NEAR(p[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(),
                    4.0, 0.2);

        ovWMAInfo info;
        info.setWMAFile(enc.TargetFile());
        ASSERT_TRUE(info.Loaded());
        // Our reader's rate may be derived differently, so it gets 1000 bits per second of slack.
        EXPECT_NEAR(info.Bitrate(), c.kbps * 1000, 1000);
        EXPECT_EQ(info.Frequency(), 44100);
        EXPECT_EQ(info.ChannelMode(), QStringLiteral("Stereo"));
        EXPECT_NEAR(info.Duration(), 4.0, 0.2);
    }
    // Only in.wav and out.wma remain, so no run left a temporary file behind.
    EXPECT_EQ(filesIn(home.path()), 2);
}

// Each constant rate is the rate of the file on disc, not only the one its header states: the container's
// packets must not pad it (320 kbit/s once took 552 on disc, 192 took 276).
TEST(WMAEncoder, ConstantRatesAreTheRatesOnDisc) {
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    test::TempHome home;
    const QString wav = writeWav(home, QStringLiteral("in.wav"), 44100, 2, 10.0);
    const int kbps[] = {48, 64, 96, 128, 160, 192, 256, 320};
    for (int preset = EP_CBR_048; preset <= EP_CBR_320; ++preset) {
        // Presets EP_CBR_048 through EP_CBR_320 are consecutive, so preset − EP_CBR_048 indexes
        // kbps from 0 to 7.
        const int asked = kbps[preset - EP_CBR_048];
        SCOPED_TRACE(asked);
        ovWMAEncoder enc;
        enc.setSourceFile(wav);
        enc.setTargetFile(home.file(QStringLiteral("out.wma")));
        enc.setEncPreset(preset);
        ASSERT_TRUE(encode(enc).result) << enc.LastError().toStdString();
        const QJsonObject format = probe(enc.TargetFile())[QStringLiteral("format")].toObject();
        const double seconds = format[QStringLiteral("duration")].toString().toDouble();
        ASSERT_GT(seconds, 9.5);
        // Rate on disc in kbit/s. For 10 s at 128 kbit/s, about 160000 bytes gives 160000 × 8 / 10
        // / 1000 = 128. The bounds below then allow 125.44 to 148.36.
        const double onDisc = QFileInfo(enc.TargetFile()).size() * 8.0 / seconds / 1000.0;
        // Packet and file headers add a little; a padded packet adds a third or more.
        EXPECT_GE(onDisc, asked * 0.98);
        EXPECT_LE(onDisc, asked * 1.12 + 5) << onDisc;
        // And every sample is still there.
        bool ok = false;
        // The decode is interleaved stereo, so size / 2 is frames. 10 s at 44100 Hz is 441000
        // frames, with 3072 frames of slack either way.
        EXPECT_NEAR(double(ffmpegDecode(enc.TargetFile(), 2, &ok).size() / 2), 441000.0, 2048.0 + 1024);
        EXPECT_TRUE(ok);
    }
}

// The sources differ in rate and channel count (22050 Hz mono, 48000 Hz stereo), and two are
// compressed. Each must come out as 44.1 kHz stereo that still carries the tone.
TEST(WMAEncoder, TakesWavMp3AndWmaSources) {
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    test::TempHome home;
    const QString mono = writeWav(home, QStringLiteral("mono.wav"), 22050, 1, 3.0);
    const QString stereo = writeWav(home, QStringLiteral("stereo.wav"), 48000, 2, 3.0);
    ovMP3LameEncoder mp3;
    mp3.setWaveFile(stereo);
    mp3.setMp3File(home.file(QStringLiteral("src.mp3")));
    ASSERT_TRUE(mp3.Encode());
    const QString wmaSource = home.file(QStringLiteral("src.wma"));
    bool ok = false;
    // The WMA source is made by ffmpeg, not by this encoder, so reading a file from another writer
    // is also covered.
    run("ffmpeg",
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), stereo, QStringLiteral("-c:a"),
         QStringLiteral("wmav2"), wmaSource},
        &ok);
    ASSERT_TRUE(ok);
    for (const QString& source : {mono, stereo, mp3.Mp3File(), wmaSource}) {
        SCOPED_TRACE(source.toStdString());
        ovWMAEncoder enc;
        enc.setSourceFile(source);
        enc.setTargetFile(home.file(QStringLiteral("out.wma")));
        const EncodeRun r = encode(enc);
        ASSERT_TRUE(r.result) << enc.LastError().toStdString();
        // The tone survives: ffmpeg's decode of our file matches ffmpeg's decode of the source.
        const auto ours = ffmpegDecode(enc.TargetFile(), 1);
        // The decode asked for one channel, so size / 44100 is seconds at the fixed output rate.
        EXPECT_NEAR(double(ours.size()) / 44100, 3.0, 0.15);
        const auto reference = tone(44100, 1, 3.0, 440);
        EXPECT_GT(bestSnr(reference, ours, 1, 3000), 15.0);
    }
    // Source and target the same file: the source is read whole before it is replaced.
    ovWMAEncoder enc;
    enc.setSourceFile(wmaSource);
    // Works only because the output stays unnamed until commit. The source path keeps naming the
    // old file until the new one replaces it.
    enc.setTargetFile(wmaSource);
    EXPECT_TRUE(encode(enc).result);
    EXPECT_NEAR(probe(wmaSource)[QStringLiteral("format")]
                    .toObject()[QStringLiteral("duration")]
                    .toString()
                    .toDouble(),
                3.0, 0.2);
}

// A 20 s source gives many progress reports, so the cancel at just over 5% lands well before the
// end of the file.
TEST(WMAEncoder, CancelLeavesTheOldTarget) {
    test::TempHome home;
    const QString wav = writeWav(home, QStringLiteral("c.wav"), 44100, 2, 20.0);
    const QString target = home.file(QStringLiteral("c.wma"));
    test::writeFile(target, "old");
    ovWMAEncoder enc;
    enc.setSourceFile(wav);
    enc.setTargetFile(target);
    const EncodeRun r = encode(enc, [](ovWMAEncoder& e, float p) {
        if (p > 5)
            e.CancelEncoding();
    });
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.states, (std::vector<int>{ES_STARTING, ES_ENCODING, ES_CANCELED, ES_IDLE}));
    // A cancel is not an error, so LastError stays empty and the states skip ES_ERROR.
    EXPECT_TRUE(enc.LastError().isEmpty());
    EXPECT_EQ(test::readFile(target), QByteArray("old"));
    // Only c.wav and the old c.wma remain; the partial output was discarded.
    EXPECT_EQ(filesIn(home.path()), 2);
}

TEST(WMAEncoder, FailuresReportAndLeaveTheTarget) {
    test::TempHome home;
    const QString junk = home.file(QStringLiteral("junk.wav"));
    // 5000 bytes of 'j' with no WAV header, so opening the reader fails before any output exists.
    test::writeFile(junk, QByteArray(5000, 'j'));
    const QString wav = writeWav(home, QStringLiteral("ok.wav"), 44100, 2, 0.4);
    const QString target = home.file(QStringLiteral("t.wma"));
    test::writeFile(target, "old");
    struct Case {
        const char* name;
        QString source, target;
    } cases[] = {
        {"not audio", junk, target},
        {"no such folder", wav, home.file(QStringLiteral("none/t.wma"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovWMAEncoder enc;
        enc.setSourceFile(c.source);
        enc.setTargetFile(c.target);
        const EncodeRun r = encode(enc);
        EXPECT_FALSE(r.result);
        // Both failures happen before encoding starts, so ES_ENCODING never appears.
        EXPECT_EQ(r.states, (std::vector<int>{ES_STARTING, ES_ERROR, ES_IDLE}));
        EXPECT_FALSE(enc.LastError().isEmpty());
        EXPECT_EQ(test::readFile(target), QByteArray("old"));
    }
    // junk.wav, ok.wav and the untouched t.wma.
    EXPECT_EQ(filesIn(home.path()), 3);

    // A source under a second long reads as 0 whole seconds: progress stays at 0, and the file is complete.
    ovWMAEncoder enc;
    enc.setSourceFile(wav);
    enc.setTargetFile(target);
    const EncodeRun r = encode(enc);
    EXPECT_TRUE(r.result);
    for (float p : r.progress)
        EXPECT_EQ(p, 0.0f);
}

// Invalid values sent to the setters are ignored rather than stored, and presets outside 1 to 19
// map to rate 0.
TEST(WMAEncoder, PropertyRules) {
    test::TempHome home;
    const QString wav = writeWav(home, QStringLiteral("p.wav"), 44100, 2, 0.1);
    ovWMAEncoder enc;
    EXPECT_EQ(enc.EncPreset(), EP_CBR_128);
    for (int bad : {0, 20, -1}) {
        enc.setEncPreset(bad);
        EXPECT_EQ(enc.EncPreset(), EP_CBR_128);
    }
    enc.setEncPreset(EP_VBR_Q98);
    EXPECT_EQ(enc.EncPreset(), EP_VBR_Q98);
    enc.setSourceFile(wav);
    enc.setSourceFile(home.file(QStringLiteral("missing.wav")));
    EXPECT_EQ(enc.SourceFile(), wav);
    EXPECT_EQ(wmaPresetBitrate(0), 0);
    EXPECT_EQ(wmaPresetBitrate(20), 0);

    ovWMAEncoder empty;
    // With no source set, Encode fails with "No source file" before opening anything.
    const EncodeRun r = encode(empty);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.states, (std::vector<int>{ES_STARTING, ES_ERROR, ES_IDLE}));
}

// Each progress handler calls Encode on the same encoder while the first run waits. running_ turns
// every such call away before it emits any state, so the recorded states stay kSuccess and the
// refusals equal the number of reports.
TEST(WMAEncoder, ASecondRunWhileWaitingIsRefused) {
    test::TempHome home;
    ovWMAEncoder enc;
    enc.setSourceFile(writeWav(home, QStringLiteral("r.wav"), 44100, 2, 2.0));
    enc.setTargetFile(home.file(QStringLiteral("r.wma")));
    int refused = 0;
    const EncodeRun r = encode(enc, [&](ovWMAEncoder& e, float) { refused += e.Encode() ? 0 : 1; });
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.states, kSuccess);
    EXPECT_EQ(refused, int(r.progress.size()));
}
