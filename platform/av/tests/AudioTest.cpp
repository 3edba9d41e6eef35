// The FFmpeg layer: samples come out of a file as they went in, in the layout asked for, and an encoded file
// is one that ffprobe recognises.
#include "platform/av/AudioReader.h"
#include "platform/av/AudioWriter.h"
#include "platform/av/Capabilities.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace tn::av;

namespace {

// Returns the n low bytes of v in little-endian order, e.g. le(16, 4) gives 10 00 00 00.
QByteArray le(quint32 v, int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((v >> (8 * i)) & 255);
    return b;
}

// A PCM WAV whose sample k of channel c is (k * 7 + c * 1000) % 20000.
QString writeWav(const QString& path, int rate, int channels, int frames) {
    QByteArray data;
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < channels; ++c)
            data += le(quint32(qint16((k * 7 + c * 1000) % 20000)) & 0xFFFF, 2);
    // The PCM format chunk holds format 1, channels, rate, byte rate, block align and 16 bits. For
    // 22050 Hz stereo that is a byte rate of 88200 and a block align of 4.
    const QByteArray fmt = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * 2, 4) +
                           le(channels * 2, 2) + le(16, 2);
    const QByteArray body =
        QByteArray("WAVE") + "fmt " + le(16, 4) + fmt + "data" + le(data.size(), 4) + data;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The RIFF size counts every byte after the size field, which is the whole of body.
    f.write(QByteArray("RIFF") + le(body.size(), 4) + body);
    return path;
}

// Reads until the reader reports the end and returns the interleaved samples. When chunks is
// given, it receives the number of chunks that carried samples.
std::vector<int16_t> readAll(AudioReader& r, int* chunks = nullptr) {
    std::vector<int16_t> all;
    AudioChunk chunk;
    bool end = false;
    int n = 0;
    while (true) {
        EXPECT_TRUE(r.read(chunk, &end).ok());
        if (end)
            break;
        ++n;
        all.insert(all.end(), chunk.interleaved.begin(), chunk.interleaved.end());
    }
    if (chunks)
        *chunks = n;
    return all;
}

} // namespace

TEST(AvAudioReader, DeliversTheSourceSamplesInTheLayoutAskedFor) {
    QTemporaryDir dir;
    struct Case {
        int channels, outChannels;
    } cases[] = {{2, 2}, {1, 2}, {2, 1}};
    for (const Case& c : cases) {
        // Labels each case with two digits, e.g. 21 for stereo to mono.
        SCOPED_TRACE(c.channels * 10 + c.outChannels);
        const QString path = writeWav(dir.filePath(QStringLiteral("a.wav")), 22050, c.channels, 5000);
        AudioReader r;
        ASSERT_TRUE(r.open(path, SampleKind::Int16Interleaved, c.outChannels).ok());
        EXPECT_EQ(r.sourceRate(), 22050);
        EXPECT_EQ(r.sourceChannels(), c.channels);
        EXPECT_EQ(r.formatName(), QStringLiteral("wav"));
        // 5000 frames at 22050 Hz is about 0.2268 s.
        EXPECT_NEAR(r.duration(), 5000.0 / 22050, 1e-3);
        const auto all = readAll(r);
        ASSERT_EQ(all.size(), size_t(5000 * c.outChannels));
        for (int k = 0; k < 5000; k += 97)
            for (int oc = 0; oc < c.outChannels; ++oc) {
                int expect = (k * 7) % 20000;
                if (c.channels == 2 && c.outChannels == 2)
                    expect = (k * 7 + oc * 1000) % 20000;
                if (c.channels == 2 && c.outChannels == 1)
                    expect = ((k * 7) % 20000 + (k * 7 + 1000) % 20000) / 2;
                EXPECT_NEAR(all[size_t(k * c.outChannels + oc)], expect, 1) << k;
            }
        // The position must equal the exact length, because it counts the output frames delivered.
        EXPECT_NEAR(r.position(), 5000.0 / 22050, 1e-9);
    }
}

TEST(AvAudioReader, SeekStartsAtTheSampleOfThatTime) {
    QTemporaryDir dir;
    const QString path = writeWav(dir.filePath(QStringLiteral("s.wav")), 8000, 2, 8000);
    AudioReader r;
    ASSERT_TRUE(r.open(path, SampleKind::Int16Interleaved, 2).ok());
    AudioChunk chunk;
    bool end = false;
    // The first read moves the reader off the start, so the first seek begins from a position
    // already advanced.
    ASSERT_TRUE(r.read(chunk, &end).ok()); // part of the file read before the first seek
    struct Case {
        double seconds;
        int firstFrame; // -1: the end
    } cases[] = {{0.5, 4000}, {0.125, 1000}, {0.0, 0}, {-3, 0}, {0.99, 7920}, {1.5, -1}, {0.25, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_TRUE(r.seek(c.seconds).ok());
        ASSERT_TRUE(r.read(chunk, &end).ok());
        if (c.firstFrame < 0) {
            EXPECT_TRUE(end);
            continue;
        }
        ASSERT_FALSE(end);
        ASSERT_GT(chunk.frames, 0);
        // At frame 4000 the left sample is 28000 % 20000 = 8000 and the right sample is 9000.
        EXPECT_EQ(chunk.interleaved[0], (c.firstFrame * 7) % 20000);
        EXPECT_EQ(chunk.interleaved[1], (c.firstFrame * 7 + 1000) % 20000);
        // After one read, the position is the seek frame plus the frames that read delivered.
        EXPECT_NEAR(r.position(), double(c.firstFrame + chunk.frames) / 8000, 1e-9);
    }
    // After the last seek the rest of the file follows to its end, nothing more.
    qint64 frames = chunk.frames;
    while (r.read(chunk, &end).ok() && !end)
        frames += chunk.frames;
    // The last seek went to frame 2000, so 6000 frames remain to the end.
    EXPECT_EQ(frames, 8000 - 2000);
}

TEST(AvAudioReader, ResamplesAndRefusesWhatIsNoAudio) {
    QTemporaryDir dir;
    // One second at 48000 Hz is resampled to 44100; the tolerance of 50 frames allows for the
    // resampler's delay and flush.
    const QString path = writeWav(dir.filePath(QStringLiteral("r.wav")), 48000, 2, 48000);
    AudioReader r;
    ASSERT_TRUE(r.open(path, SampleKind::FloatPlanar, 2, 44100).ok());
    AudioChunk chunk;
    bool end = false;
    qint64 frames = 0;
    while (r.read(chunk, &end).ok() && !end) {
        ASSERT_EQ(chunk.planes.size(), 2u);
        ASSERT_EQ(chunk.planes[0].size(), size_t(chunk.frames));
        frames += chunk.frames;
    }
    EXPECT_TRUE(end);
    EXPECT_NEAR(double(frames), 44100, 50);

    // The .mp3 file holds 3000 bytes that are not audio, and the second path does not exist. Each
    // must fail with a message and leave the reader closed.
    const QString junk = dir.filePath(QStringLiteral("junk.mp3"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'z'));
    f.close();
    for (const QString& p : {junk, dir.filePath(QStringLiteral("missing.wav"))}) {
        AudioReader bad;
        const Error e = bad.open(p, SampleKind::Int16Interleaved, 2);
        EXPECT_FALSE(e.ok());
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_FALSE(bad.isOpen());
    }
}

TEST(AvAudioWriter, WritesAFileFfprobeRecognises) {
    ASSERT_TRUE(hasEncoder("wmav2"));
    ASSERT_TRUE(hasMuxer("asf"));
    EXPECT_FALSE(hasEncoder("no-such-encoder"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.wma"));
    AudioWriter w;
    // The settings are 96 kbit/s, 44100 Hz, stereo.
    ASSERT_TRUE(w.open(path, {QStringLiteral("asf"), QStringLiteral("wmav2"), 96000, 44100, 2}).ok());
    std::vector<float> l(1000), rr(1000);
    // 44 blocks of 1000 frames make 44000 frames, about 0.998 s of a 440 Hz sine. The index block
    // * 1000 + i keeps the phase continuous across blocks.
    for (int block = 0; block < 44; ++block) {
        for (int i = 0; i < 1000; ++i)
            l[size_t(i)] = rr[size_t(i)] =
                float(0.3 * std::sin(2 * M_PI * 440 * (block * 1000 + i) / 44100.0));
        const float* planes[] = {l.data(), rr.data()};
        ASSERT_TRUE(w.write(planes, 1000).ok());
    }
    // The tolerance covers samples still waiting in the writer's FIFO, which are not yet counted.
    EXPECT_NEAR(w.encodedSeconds(), 44000.0 / 44100, 0.1);
    EXPECT_GT(w.bytesWritten(), 0);
    ASSERT_TRUE(w.finish().ok());
    EXPECT_FALSE(w.isOpen());

    const QString probe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    // Without ffprobe on the search path, the rest of the test is skipped, including the
    // failing-open checks below.
    if (probe.isEmpty())
        GTEST_SKIP() << "ffprobe missing";
    QProcess p;
    p.start(probe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                    QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // The test reads the first stream of ffprobe's JSON; ffprobe gives sample_rate as a string.
    const QJsonObject s = o[QStringLiteral("streams")].toArray().first().toObject();
    EXPECT_EQ(s[QStringLiteral("codec_name")].toString(), QStringLiteral("wmav2"));
    EXPECT_EQ(s[QStringLiteral("sample_rate")].toString(), QStringLiteral("44100"));
    EXPECT_EQ(s[QStringLiteral("channels")].toInt(), 2);
    // About one second, allowing 0.15 s for encoder padding and the container's rounding.
    EXPECT_NEAR(o[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), 1.0,
                0.15);

    AudioWriter none;
    // An unknown encoder name must fail; the second call fails because the directory does not
    // exist, so the file cannot be created.
    EXPECT_FALSE(none.open(dir.filePath(QStringLiteral("x.wma")),
                           {QStringLiteral("asf"), QStringLiteral("nope"), 1, 44100, 2})
                     .ok());
    EXPECT_FALSE(none.open(dir.filePath(QStringLiteral("no/dir/x.wma")),
                           {QStringLiteral("asf"), QStringLiteral("wmav2"), 128000, 44100, 2})
                     .ok());
}

TEST(AvAudioReader, OpensOnlyFilesOfTheSuitesFormats) {
    QTemporaryDir dir;
    // Makes relative names such as "a.wav" and the concat list resolve inside the temporary
    // directory.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString wav = writeWav(dir.filePath(QStringLiteral("a.wav")), 22050, 2, 5000);
    QFile::copy(wav, dir.filePath(QStringLiteral("b.wav")));
    const auto writeText = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    const struct {
        const char* what;
        QString path;
    } refused[] = {
        // Names that another protocol would take: several files joined, a subfile, a pipe.
        {"concat", QStringLiteral("concat:a.wav|b.wav")},
        {"concat, absolute", QStringLiteral("concat:") + wav + u'|' + wav},
        {"subfile", QStringLiteral("subfile,,start,0,end,0,,:") + wav},
        {"pipe", QStringLiteral("pipe:0")},
        // A playlist that names another file, and one that names an address.
        {"playlist", writeText(QStringLiteral("list.m3u8"),
                               "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" + QFile::encodeName(wav) +
                                   "\n#EXT-X-ENDLIST\n")},
        {"playlist with an address",
         writeText(QStringLiteral("net.m3u8"),
                   "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\nhttp://127.0.0.1:9/a.wav\n#EXT-X-ENDLIST\n")},
    };
    // None of these names may open: the reader takes each one only as a file, and the playlists
    // are files whose format is not one of the suite's.
    for (const auto& c : refused) {
        AudioReader r;
        EXPECT_FALSE(r.open(c.path, SampleKind::Int16Interleaved, 2).ok()) << c.what;
        EXPECT_FALSE(r.isOpen()) << c.what;
    }
    // A plain relative or absolute path, also one with a colon in it, is a file.
    QFile::copy(wav, dir.filePath(QStringLiteral("odd:name.wav")));
    // The colon in "odd:name.wav" must not be read as a protocol name.
    for (const QString& p : {wav, QStringLiteral("a.wav"), QStringLiteral("odd:name.wav")}) {
        AudioReader r;
        EXPECT_TRUE(r.open(p, SampleKind::Int16Interleaved, 2).ok()) << p.toStdString();
    }
}

TEST(AvAudioReader, ACancelInterruptsOpeningAndReading) {
    QTemporaryDir dir;
    const QString path = writeWav(dir.filePath(QStringLiteral("c.wav")), 44100, 2, 44100 * 3);
    // With the flag already set, open must stop with AVERROR_EXIT, which is what interrupted()
    // checks.
    std::atomic<bool> cancel{true};
    AudioReader r;
    r.setCancelFlag(&cancel);
    const Error refused = r.open(path, SampleKind::Int16Interleaved, 2);
    EXPECT_TRUE(refused.interrupted()) << refused.message().toStdString();

    cancel = false;
    // The flag was cleared, so the same reader now opens the file.
    ASSERT_TRUE(r.open(path, SampleKind::Int16Interleaved, 2).ok());
    AudioChunk chunk;
    bool end = false;
    ASSERT_TRUE(r.read(chunk, &end).ok());
    // The flag is set partway through the 3 s file, so a later read must fail as interrupted
    // before the end is reached.
    cancel = true;
    Error e;
    while ((e = r.read(chunk, &end)).ok() && !end) {
    }
    EXPECT_FALSE(end) << "the whole file was read despite the cancel";
    EXPECT_TRUE(e.interrupted()) << e.message().toStdString();
}
