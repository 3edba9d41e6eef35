// The MP3 encoder end to end: what ffprobe and ffmpeg find in our output, our own MP3 reader's view of our
// VBR files, progress and cancel, and the failures that must leave the target alone.
#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/codectest/CodecTest.h"
#include "audio/info/MP3Info.h"
#include "audio/mp3enc/LameEncoder.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::codectest;

namespace {

// Tests that need both tools skip, rather than fail, when either one is missing.
bool haveTools() {
    return haveTool("ffprobe") && haveTool("ffmpeg");
}

// Every WAV made this way passes the same fixed last argument to writeToneWav, so only the path,
// rate, channels and length vary.
QString writeWav(const test::TempHome& home, const QString& name, int rate, int channels, double seconds) {
    return writeToneWav(home.file(name), rate, channels, seconds, 1000);
}

// The channel-mode bits of the first audio frame behind the header frame.
int channelModeBits(const QString& path) {
    const QByteArray d = test::readFile(path);
    int frames = 0;
    // An MPEG sync is a 0xFF byte followed by a byte with its top three bits set. The bound i + 4
    // < size keeps d[i + 3] readable.
    for (int i = 0; i + 4 < d.size(); ++i) {
        if (uchar(d[i]) == 0xFF && (uchar(d[i + 1]) & 0xE0) == 0xE0) {
            if (++frames == 2)
                return (uchar(d[i + 3]) >> 6) & 3;
            i += 100; // past the header frame's own sync-like bytes
        }
    }
    // Returns -1 when fewer than two syncs are found.
    return -1;
}

// What one Encode call produced: its return value, each progress value in the order it was sent,
// and how often Canceled fired.
struct EncodeRun {
    bool result = false;
    std::vector<float> progress;
    int canceled = 0;
};

// The handlers are connected only for this one Encode call and then disconnected, so reusing an
// encoder never stacks them. They have no context object, so they run directly inside Encode. This
// lets onProgress act on the encoder in mid-run.
EncodeRun encode(ovMP3LameEncoder& enc, std::function<void(ovMP3LameEncoder&, float)> onProgress = {}) {
    EncodeRun r;
    const auto a = QObject::connect(&enc, &ovMP3LameEncoder::EncodingProgress, [&](float p) {
        r.progress.push_back(p);
        if (onProgress)
            onProgress(enc, p);
    });
    const auto b = QObject::connect(&enc, &ovMP3LameEncoder::Canceled, [&] { ++r.canceled; });
    r.result = enc.Encode();
    QObject::disconnect(a);
    QObject::disconnect(b);
    return r;
}

int entriesIn(const QString& dir) {
    // Hidden files are counted too, so a leftover dot-named temporary file would change the count.
    return int(QDir(dir).entryList(QDir::Files | QDir::Hidden).size());
}

} // namespace

TEST(MP3LameEncoder, CbrOutputDecodesToTheSameTone) {
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    test::TempHome home;
    const QString wav = writeWav(home, QStringLiteral("tone.wav"), 44100, 2, 3.0);
    ovMP3LameEncoder enc;
    enc.setWaveFile(wav);
    enc.setMp3File(home.file(QStringLiteral("tone.mp3")));
    const EncodeRun r = encode(enc);
    ASSERT_TRUE(r.result) << enc.LastError().description().toStdString();
    EXPECT_EQ(enc.LastError().number(), 0);

    bool ok = false;
    const auto decoded = ffmpegDecode(enc.Mp3File(), 2, &ok);
    ASSERT_TRUE(ok);
    const auto original = tone(44100, 2, 3.0);
    // The header frame tells ffmpeg the encoder delay and padding, so the lengths agree closely.
    EXPECT_NEAR(double(decoded.size() / 2), double(original.size() / 2), 1152);
    // The decoded audio must match the source tone with a signal-to-noise ratio above 30 dB.
    EXPECT_GT(bestSnr(original, decoded, 2, 100), 30.0);

    // Progress rises to exactly 100.
    ASSERT_FALSE(r.progress.empty());
    EXPECT_FLOAT_EQ(r.progress.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
    EXPECT_EQ(r.canceled, 0);
    // The two files are tone.wav and tone.mp3.
    EXPECT_EQ(entriesIn(home.path()), 2); // no temporary file left
}

// Each row sets the encoder's properties and states what ffprobe must find: sample rate, channel
// count, bit rate in kbit/s and the first audio frame's mode bits. The "mono source, stereo asked"
// row expects mono output, 1 channel and mode 3, even though stereo was requested.
TEST(MP3LameEncoder, SettingsReachTheStream) {
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    test::TempHome home;
    struct Case {
        const char* name;
        int wavRate, wavChannels;
        qint32 preset, bitrate, sampleRate, mode;
        bool vbr;
        qint32 vbrQuality;
        int expectRate, expectChannels, expectKbps, expectModeBits;
    } cases[] = {
        {"defaults", 44100, 2, 0, 0, 0, 0, false, 0, 44100, 2, 128, 0},
        {"cbr 192 joint", 44100, 2, QP_CBR_ManualBitRate, 192, 0, cmJStereo, false, 0, 44100, 2, 192, 1},
        {"mono 64 at 22050", 22050, 2, 0, 64, 22050, cmMono, false, 0, 22050, 1, 64, 3},
        {"48k source to 32k", 48000, 2, 0, 96, 32000, cmStereo, false, 0, 32000, 2, 96, 0},
        {"mono source", 44100, 1, 0, 128, 0, cmMono, false, 0, 44100, 1, 128, 3},
        {"mono source, stereo asked", 44100, 1, 0, 128, 0, cmStereo, false, 0, 44100, 1, 128, 3},
        {"cbr 320 preset", 44100, 2, QP_CBR441_320kbps, 0, 0, cmJStereo, false, 0, 44100, 2, 320, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // in.wav and out.mp3 are reused by every row, and each run overwrites the previous one.
        const QString wav = writeWav(home, QStringLiteral("in.wav"), c.wavRate, c.wavChannels, 2.0);
        ovMP3LameEncoder enc;
        enc.setWaveFile(wav);
        enc.setMp3File(home.file(QStringLiteral("out.mp3")));
        enc.setEncPreset(c.preset);
        enc.setBitrate(c.bitrate);
        enc.setSampleRate(c.sampleRate);
        enc.setOutputChannelMode(c.mode);
        enc.setVBRMode(c.vbr);
        enc.setVBRQuality(c.vbrQuality);
        ASSERT_TRUE(enc.Encode()) << enc.LastError().description().toStdString();
        const QJsonObject p = probe(enc.Mp3File());
        const QJsonObject s = p.value(QStringLiteral("stream")).toObject();
        EXPECT_EQ(s.value(QStringLiteral("sample_rate")).toString().toInt(), c.expectRate);
        EXPECT_EQ(s.value(QStringLiteral("channels")).toInt(), c.expectChannels);
        // ffprobe gives the bit rate in bit/s as a string, hence toInt and the factor of 1000.
        EXPECT_EQ(s.value(QStringLiteral("bit_rate")).toString().toInt(), c.expectKbps * 1000);
        EXPECT_EQ(channelModeBits(enc.Mp3File()), c.expectModeBits);
        // The original bit the record asks for.
        ovMP3Info info;
        info.setMp3File(enc.Mp3File());
        ASSERT_TRUE(info.Loaded());
        EXPECT_TRUE(info.HeaderInfo()->Original());
    }
}

// Every MP3 carries an Info header with the encoder's delay and padding, so players read exactly the samples
// that went in: also at 48 kbit/s and below, where the stream's own frames are too small for LAME's header.
// ffmpeg's decode and mutagen's length are the oracles.
TEST(MP3LameEncoder, EveryFileReadsAsLongAsItsSource) {
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    test::TempHome home;
    const struct {
        const char* name;
        int rate, channels;
        qint32 bitrate, sampleRate, mode;
        bool vbr;
    } cases[] = {
        {"48 joint stereo", 44100, 2, 48, 44100, cmJStereo, false},
        {"48 mono", 44100, 2, 48, 44100, cmMono, false},
        {"48 stereo from mono", 44100, 1, 48, 44100, cmStereo, false},
        {"32 mono", 44100, 1, 32, 44100, cmMono, false},
        {"48 at 32 kHz", 32000, 2, 48, 32000, cmJStereo, false},
        {"48 at 22.05 kHz", 22050, 2, 48, 22050, cmJStereo, false},
        {"64 joint stereo", 44100, 2, 64, 44100, cmJStereo, false},
        {"128 stereo", 44100, 2, 128, 44100, cmStereo, false},
        {"320 joint stereo", 44100, 2, 320, 44100, cmJStereo, false},
        {"vbr", 44100, 2, 0, 44100, cmJStereo, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = writeWav(home, QStringLiteral("in.wav"), c.rate, c.channels, 2.0);
        ovMP3LameEncoder enc;
        enc.setWaveFile(wav);
        enc.setMp3File(home.file(QStringLiteral("out.mp3")));
        // The manual bit-rate preset is set for every row; the vbr row also turns VBR on with
        // quality 4.
        enc.setEncPreset(QP_CBR_ManualBitRate);
        enc.setBitrate(c.bitrate);
        enc.setSampleRate(c.sampleRate);
        enc.setOutputChannelMode(c.mode);
        enc.setVBRMode(c.vbr);
        enc.setVBRQuality(4);
        ASSERT_TRUE(enc.Encode()) << enc.LastError().description().toStdString();
        // A Python script reads the file with mutagen and decodes it with ffmpeg to mono s16le,
        // then prints one JSON object. len(raw) // 2 is the sample count, because each mono 16-bit
        // sample takes two bytes.
        const QJsonObject facts = QJsonDocument::fromJson(test::python(QStringLiteral(R"(
import json, subprocess, sys
from mutagen.mp3 import MP3
f = MP3(sys.argv[1])
raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', sys.argv[1], '-f', 's16le', '-ac', '1', '-'],
                     capture_output=True).stdout
print(json.dumps({'mutagen': round(f.info.length * f.info.sample_rate), 'rate': f.info.sample_rate,
                  'ffmpeg': len(raw) // 2, 'kbps': round(f.info.bitrate / 1000)}))
)"), {enc.Mp3File()})).object();
        // Two seconds at the rate mutagen reports. At 44100 Hz that is 88200, which the ffmpeg
        // sample count and mutagen's rounded length must both match exactly.
        const int samples = int(2.0 * facts.value(QStringLiteral("rate")).toInt());
        EXPECT_EQ(facts.value(QStringLiteral("ffmpeg")).toInt(), samples);
        EXPECT_EQ(facts.value(QStringLiteral("mutagen")).toInt(), samples);
        if (!c.vbr) // the rate the stream was made at, not the header frame's
            EXPECT_EQ(facts.value(QStringLiteral("kbps")).toInt(), c.bitrate);
        // Our own reader agrees on the length and the rate.
        ovMP3Info info;
        info.setMp3File(enc.Mp3File());
        ASSERT_TRUE(info.Loaded());
        // Seconds is a whole number, so the 2-second source must read as exactly 2.
        EXPECT_EQ(info.HeaderInfo()->Seconds(), 2);
        if (!c.vbr)
            EXPECT_EQ(info.HeaderInfo()->Bitrate(), c.bitrate * 1000);
    }
}

TEST(MP3LameEncoder, VbrFilesReportTheirTrueDuration) {
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    test::TempHome home;
    // A tone that changes loudness, so the frames really differ in size.
    auto pcm = tone(44100, 2, 20.0, 440, 3000);
    const auto noise = tone(44100, 2, 20.0, 5555, 9000);
    // From the halfway point on, each sample becomes the sum of the two signals at half strength.
    // Halving each one before adding keeps the result within int16.
    for (size_t i = pcm.size() / 2; i < pcm.size(); ++i)
        pcm[i] = int16_t(pcm[i] / 2 + noise[i] / 2);
    const QString wav = home.file(QStringLiteral("v.wav"));
    test::writeFile(wav, wavBytes(44100, 2, 16, pcmBytes(pcm)));
    struct Case {
        qint32 preset;
        bool vbr;
        qint32 quality, bitrate;
    } cases[] = {{0, true, 2, 32}, {QP_VBR441_200to240kbps, false, 0, 0}, {0, true, 6, 0}};
    for (const Case& c : cases) {
        // The trace label is preset × 10 + quality, which keeps the rows apart.
        SCOPED_TRACE(c.preset * 10 + c.quality);
        ovMP3LameEncoder enc;
        enc.setWaveFile(wav);
        enc.setMp3File(home.file(QStringLiteral("v.mp3")));
        enc.setEncPreset(c.preset);
        enc.setVBRMode(c.vbr);
        enc.setVBRQuality(c.quality);
        enc.setBitrate(c.bitrate);
        ASSERT_TRUE(enc.Encode());
        ovMP3Info info;
        info.setMp3File(enc.Mp3File());
        ASSERT_TRUE(info.Loaded());
        EXPECT_TRUE(info.HeaderInfo()->VBR());
        // The reader reports whole seconds, so the 0.5 added to ffprobe's 0.2 tolerance covers the
        // rounding.
        EXPECT_NEAR(info.HeaderInfo()->Seconds(), 20.0, 0.2 + 0.5); // whole seconds
        const double probed = probe(enc.Mp3File())[QStringLiteral("format")]
                                  .toObject()[QStringLiteral("duration")]
                                  .toString()
                                  .toDouble();
        EXPECT_NEAR(probed, 20.0, 0.2);
        // The bit rate our reader shows is the file's real mean rate.
        const double mean = QFileInfo(enc.Mp3File()).size() * 8.0 / 20.0;
        EXPECT_NEAR(info.HeaderInfo()->Bitrate(), mean, mean * 0.05);
    }
}

TEST(MP3LameEncoder, CancelFromProgressLeavesTheTargetAlone) {
    test::TempHome home;
    const QString wav = writeWav(home, QStringLiteral("c.wav"), 44100, 2, 5.0);
    const QString target = home.file(QStringLiteral("c.mp3"));
    // The target already holds 7 bytes. Cancelling must leave them untouched.
    test::writeFile(target, "keep me");
    ovMP3LameEncoder enc;
    enc.setWaveFile(wav);
    enc.setMp3File(target);
    // The first progress value above 10 triggers the cancel from inside the callback.
    const EncodeRun r = encode(enc, [](ovMP3LameEncoder& e, float p) {
        if (p > 10)
            e.CancelEncoding();
    });
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.canceled, 1);
    // A cancel is not an error: the number stays 0, and Canceled fires exactly once.
    EXPECT_EQ(enc.LastError().number(), 0);
    ASSERT_FALSE(r.progress.empty());
    EXPECT_GT(r.progress.back(), 10.0f);
    // The run was stopped after passing 10 but before finishing.
    EXPECT_LT(r.progress.back(), 100.0f);
    EXPECT_EQ(test::readFile(target), QByteArray("keep me"));
    // Two files remain, the WAV and the untouched target, so no temporary output was left behind.
    EXPECT_EQ(entriesIn(home.path()), 2);

    // The next run starts clean and replaces the old file.
    const EncodeRun again = encode(enc);
    EXPECT_TRUE(again.result);
    EXPECT_EQ(again.canceled, 0);
    // More than 10000 bytes shows that a real encode replaced the 7-byte "keep me".
    EXPECT_GT(QFileInfo(target).size(), 10000);
}

TEST(MP3LameEncoder, FailuresAreReportedAndLeaveNoFile) {
    test::TempHome home;
    const QString target = home.file(QStringLiteral("f.mp3"));
    test::writeFile(target, "keep me");
    const QString wav8 = home.file(QStringLiteral("eight.wav"));
    // An 8-bit WAV holding 4000 bytes of 0x80, which is silence in unsigned 8-bit PCM; it must be
    // refused.
    test::writeFile(wav8, wavBytes(44100, 2, 8, QByteArray(4000, '\x80')));
    const QString notWav = home.file(QStringLiteral("text.wav"));
    test::writeFile(notWav, "this is not a wave file at all");
    struct Case {
        QString wav;
        int number;
        const char* text;
    } cases[] = {
        {wav8, 29671, "Only stereo 16 bit wave files supported."},
        {notWav, 29673, "Not a Wave file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ovMP3LameEncoder enc;
        enc.setWaveFile(c.wav);
        enc.setMp3File(target);
        const EncodeRun r = encode(enc);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(enc.LastError().number(), c.number);
        // Both rejections report the same source, whichever check failed.
        EXPECT_EQ(enc.LastError().source(), QStringLiteral("OVAFW.lameConvert"));
        EXPECT_EQ(enc.LastError().description(), QLatin1String(c.text));
        // Both inputs are rejected before any encoding, so no progress was sent.
        EXPECT_TRUE(r.progress.empty());
        EXPECT_EQ(test::readFile(target), QByteArray("keep me"));
    }
    // Three files remain: the target, the 8-bit WAV and the text file.
    EXPECT_EQ(entriesIn(home.path()), 3);

    // A target folder that does not exist.
    ovMP3LameEncoder enc;
    enc.setWaveFile(writeWav(home, QStringLiteral("ok.wav"), 44100, 2, 0.5));
    enc.setMp3File(home.file(QStringLiteral("nowhere/x.mp3")));
    EXPECT_FALSE(enc.Encode());
    // 29872 is the same number cMp3Writer raises when it cannot open its file (29870 + 2).
    EXPECT_EQ(enc.LastError().number(), 29872);
}

// Shows which names the setters accept: an upper-case .WAV and .MP3 are kept, .wave and .mp3x are
// both refused, and a missing WAV is refused while its .mp3 target is kept.
TEST(MP3LameEncoder, FileNamesAndEmptyRuns) {
    test::TempHome home;
    const QString upper = writeWav(home, QStringLiteral("UP.WAV"), 44100, 2, 0.1);
    const QString wave = writeWav(home, QStringLiteral("x.wave"), 44100, 2, 0.1);
    struct Case {
        QString wav, mp3;
        bool wavKept, mp3Kept;
    } cases[] = {
        {upper, home.file(QStringLiteral("a.MP3")), true, true},
        {wave, home.file(QStringLiteral("a.mp3x")), false, false},
        {home.file(QStringLiteral("missing.wav")), home.file(QStringLiteral("a.mp3")), false, true},
    };
    for (const Case& c : cases) {
        ovMP3LameEncoder enc;
        enc.setWaveFile(c.wav);
        enc.setMp3File(c.mp3);
        // A refused name reads back as an empty string.
        EXPECT_EQ(enc.WaveFile(), c.wavKept ? c.wav : QString());
        EXPECT_EQ(enc.Mp3File(), c.mp3Kept ? c.mp3 : QString());
        if (!c.wavKept || !c.mp3Kept) {
            // When either name was refused, Encode must fail without sending progress or Canceled.
            const EncodeRun r = encode(enc);
            EXPECT_FALSE(r.result);
            EXPECT_TRUE(r.progress.empty());
            EXPECT_EQ(r.canceled, 0);
        }
    }

    // No sample data: no progress, a file of what the flush gives.
    const QString empty = home.file(QStringLiteral("empty.wav"));
    // A valid header with zero data bytes.
    test::writeFile(empty, wavBytes(44100, 2, 16, QByteArray()));
    ovMP3LameEncoder enc;
    enc.setWaveFile(empty);
    enc.setMp3File(home.file(QStringLiteral("empty.mp3")));
    const EncodeRun r = encode(enc);
    EXPECT_TRUE(r.result);
    EXPECT_TRUE(r.progress.empty());
    // Even with no samples the run succeeds and writes a file, but it sends no progress.
    EXPECT_TRUE(QFileInfo::exists(enc.Mp3File()));
}

TEST(MP3LameEncoder, VersionRecordOfTheLinkedLibrary) {
    cLameEncoder engine;
    const cLameEncoderVersion& v = engine.Version();
    EXPECT_EQ(v.MajorVersion(), 3);
    EXPECT_GE(v.MinorVersion(), 90);
    // Version hands back the same object on each call.
    EXPECT_EQ(&engine.Version(), &v);
    EXPECT_EQ(v.ReleaseDate().date(), QDate(1899, 12, 30));
    // The engine's record as created.
    EXPECT_EQ(engine.Bitrate(), 128);
    EXPECT_EQ(engine.SampleRate(), 44100);
    EXPECT_EQ(engine.OutputMode(), 1);
    EXPECT_TRUE(engine.UseVBR());
    engine.setUseVBR(false);
    EXPECT_FALSE(engine.UseVBR());
}

TEST(MP3LameEncoder, ASecondRunWhileWaitingIsRefused) {
    test::TempHome home;
    ovMP3LameEncoder enc;
    enc.setWaveFile(writeWav(home, QStringLiteral("r.wav"), 44100, 2, 1.0));
    enc.setMp3File(home.file(QStringLiteral("r.mp3")));
    int refused = 0;
    // Encode is called again from inside every progress callback. Each nested call must return
    // false while the outer run finishes, so the refusals match the progress callbacks one for
    // one.
    const EncodeRun r = encode(enc, [&](ovMP3LameEncoder& e, float) { refused += e.Encode() ? 0 : 1; });
    EXPECT_TRUE(r.result);
    EXPECT_EQ(refused, int(r.progress.size()));
    EXPECT_FLOAT_EQ(r.progress.back(), 100.0f);
}
