// The decoder: which chains it offers, WAV output equal to ffmpeg's own decode, the order of its events, and
// cancel, time-out and failures that leave no partial file.
#include "audio/decoder/DSADecoder.h"
#include "audio/codectest/CodecTest.h"
#include "audio/wavreader/WavReader.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::codectest;

namespace {

// Makes a compressed file from a tone with the lame or ffmpeg command.
QString makeFile(const test::TempHome& home, const QString& name, int channels, double seconds) {
    // The tone goes into a temporary WAV that is removed after encoding, so the folder holds only
    // the compressed file.
    const QString wav = home.file(name + QStringLiteral(".src.wav"));
    test::writeFile(wav, wavBytes(44100, channels, 16, pcmBytes(tone(44100, channels, seconds, 440))));
    const QString out = home.file(name);
    bool ok = false;
    // lame at 128 kbps encodes ".mp3" names; any other name is encoded by ffmpeg as wmav2.
    if (name.endsWith(QLatin1String(".mp3")))
        run("lame", {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav, out}, &ok);
    else
        run("ffmpeg",
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav, QStringLiteral("-c:a"),
             QStringLiteral("wmav2"), out},
            &ok);
    EXPECT_TRUE(ok);
    QFile::remove(wav);
    return out;
}

std::vector<int16_t> wavSamples(const QString& path) {
    const QByteArray d = test::readFile(path);
    // Reads the samples after the 44-byte header. The max keeps a file shorter than a header from
    // giving a negative size, so such a file yields no samples.
    std::vector<int16_t> s(size_t(std::max<qsizetype>(0, d.size() - 44) / 2));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = qFromLittleEndian<qint16>(d.constData() + 44 + 2 * i);
    return s;
}

// Logs every signal as one line so a test can compare the order. State changes use the enum's
// numbers, for example "state 1<-0" for idle to decoding.
struct Events {
    QStringList log;
    void attach(ovDSADecoder& d) {
        QObject::connect(&d, &ovDSADecoder::StateChanged, [this](int now, int before) {
            log << QStringLiteral("state %1<-%2").arg(now).arg(before);
        });
        QObject::connect(&d, &ovDSADecoder::DecodeStarted, [this] { log << QStringLiteral("started"); });
        QObject::connect(&d, &ovDSADecoder::DecodeStopped, [this] { log << QStringLiteral("stopped"); });
        QObject::connect(&d, &ovDSADecoder::DecodeError,
                         [this](const QString& e) { log << QStringLiteral("error ") + e; });
    }
};

// Counts hidden files too, so a leftover temporary file with a dot name would change the count.
int filesIn(const QString& dir) {
    return int(QDir(dir).entryList(QDir::Files | QDir::Hidden).size());
}

bool haveTools() {
    return haveTool("lame") && haveTool("ffmpeg") && haveTool("ffprobe");
}

} // namespace

TEST(DSADecoder, ChainsFollowTheStagesOnOffer) {
    const QStringList all{QStringLiteral("WM ASF Reader"),        QStringLiteral("WMAudio Decoder DMO"),
                          QStringLiteral("File Source (Async.)"), QStringLiteral("MPEG-I Stream Splitter"),
                          QStringLiteral("MPEG Layer-3 Decoder"), QStringLiteral("WAV Dest"),
                          QStringLiteral("File Writer")};
    auto without = [&](const QStringList& gone) {
        QStringList l = all;
        for (const QString& g : gone)
            l.removeAll(g);
        return l;
    };
    // "no WAV Dest" turns both chains off because that stage is shared. Missing names come in
    // kStageList order, not in the order they were removed. In "decoder twice" the lowercase
    // duplicate gives the MP3 chain a sixth count, so MP3 is off, yet nothing is missing.
    struct Case {
        const char* name;
        QStringList stages;
        bool wma, mp3;
        QString missing;
    } cases[] = {
        {"everything", all, true, true, QString()},
        {"no WAV Dest", without({QStringLiteral("WAV Dest")}), false, false, QStringLiteral("WAV Dest")},
        {"no splitter, no writer",
         without({QStringLiteral("MPEG-I Stream Splitter"), QStringLiteral("File Writer")}), false, false,
         QStringLiteral("MPEG-I Stream Splitter\r\nFile Writer")},
        {"decoder twice", all + QStringList{QStringLiteral("mpeg layer-3 decoder")}, true, false, QString()},
        {"other stages ignored", all + QStringList{QStringLiteral("Some Other Stage")}, true, true,
         QString()},
        {"nothing",
         {},
         false,
         false,
         QStringLiteral(
             "WM ASF Reader\r\nWMAudio Decoder DMO\r\nFile Source (Async.)\r\nMPEG-I Stream Splitter\r\n"
             "MPEG Layer-3 Decoder\r\nWAV Dest\r\nFile Writer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovDSADecoder d([&] { return c.stages; });
        EXPECT_EQ(d.WMADecAvailable(), c.wma);
        EXPECT_EQ(d.MP3DecAvailable(), c.mp3);
        EXPECT_EQ(d.MissingFilters(), c.missing);
    }
    // The default lister expects the linked library to offer all four optional stages.
    ovDSADecoder real;
    EXPECT_TRUE(real.WMADecAvailable());
    EXPECT_TRUE(real.MP3DecAvailable());
    EXPECT_EQ(real.MissingFilters(), QString());

    // A chain that is not on offer returns at once, with no event.
    test::TempHome home;
    ovDSADecoder none([] { return QStringList(); });
    Events ev;
    ev.attach(none);
    // The call returns before the fail path. The object is already idle, so resetting the state
    // emits nothing.
    EXPECT_FALSE(none.MP3Decode(home.file(QStringLiteral("a.mp3")), home.file(QStringLiteral("a.wav"))));
    EXPECT_TRUE(ev.log.isEmpty());
}

TEST(DSADecoder, OutputEqualsFfmpegsDecode) {
    if (!haveTools())
        GTEST_SKIP() << "lame, ffmpeg or ffprobe missing";
    test::TempHome home;
    struct Case {
        const char* name;
        int channels;
        bool wma;
    } cases[] = {{"s.mp3", 2, false}, {"m.mp3", 1, false}, {"s.wma", 2, true}, {"m.wma", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = makeFile(home, QLatin1String(c.name), c.channels, 3.0);
        const QString wav = home.file(QStringLiteral("out.wav"));
        ovDSADecoder d;
        Events ev;
        ev.attach(d);
        // A second decode asked for while this one waits is refused and leaves it alone.
        bool nested = true;
        // DecodeStarted fires inside the outer call while running_ is set, so the nested call
        // returns false at once and the outer decode carries on. The connection is made after
        // attach, so "started" is logged before the nested call.
        QObject::connect(&d, &ovDSADecoder::DecodeStarted, [&] { nested = d.MP3Decode(src, wav); });
        const bool ok = c.wma ? d.WMADecode(src, wav) : d.MP3Decode(src, wav);
        EXPECT_FALSE(nested);
        ASSERT_TRUE(ok) << d.ErrorDescription().toStdString();
        EXPECT_EQ(d.ErrorNumber(), 0);
        // A success emits idle to decoding, started, decoding to complete, then stopped, with no
        // error event.
        EXPECT_EQ(ev.log, (QStringList{QStringLiteral("state 1<-0"), QStringLiteral("started"),
                                       QStringLiteral("state 2<-1"), QStringLiteral("stopped")}));

        // ffmpeg decodes the source to the same samples, a mono source copied to both channels.
        const auto reference = ffmpegDecode(src, c.channels);
        const auto ours = wavSamples(wav);
        // Output is always stereo. For a mono source of n samples ours holds 2n, and sample i is
        // compared with reference sample i/2.
        ASSERT_EQ(ours.size(), reference.size() * size_t(2 / c.channels));
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - reference[c.channels == 2 ? i : i / 2]));
        // A difference of one allows for rounding between the two decodes.
        EXPECT_LE(worst, 1);

        const QJsonObject s = probe(wav)[QStringLiteral("stream")].toObject();
        EXPECT_EQ(s[QStringLiteral("codec_name")].toString(), QStringLiteral("pcm_s16le"));
        EXPECT_EQ(s[QStringLiteral("channels")].toInt(), 2);
        // ffprobe reports the sample rate as a string.
        EXPECT_EQ(s[QStringLiteral("sample_rate")].toString(), QStringLiteral("44100"));
        cWavReader reader;
        ASSERT_TRUE(reader.OpenFile(wav));
        // The reader's length is compared with the frame count, that is the stereo sample count
        // over 2.
        EXPECT_EQ(reader.AudioLength(), qint64(ours.size() / 2));
    }
}

TEST(DSADecoder, FailuresCancelAndTimeoutLeaveNoFile) {
    if (!haveTools())
        GTEST_SKIP() << "lame, ffmpeg or ffprobe missing";
    test::TempHome home;
    // Sixty seconds make the decode long enough for a cancel or a zero time-out to stop it well
    // before its end.
    const QString mp3 = makeFile(home, QStringLiteral("long.mp3"), 2, 60.0);
    const QString wma = makeFile(home, QStringLiteral("w.wma"), 2, 1.0);
    const QString target = home.file(QStringLiteral("t.wav"));
    // These "old" contents must survive every failing case.
    test::writeFile(target, "old");

    struct Case {
        const char* name;
        bool wmaChain;
        QString source;
        qint32 timeOut;
        bool cancelAtStart;
        std::vector<qint32> numbers; // acceptable ErrorNumber values
        QString textStart;
        // A missing source fails at open: only the "Step = 1" suffix is checked. The cancel case
        // connects Cancel to DecodeStarted, so the worker's first check sees the flag and gives
        // -3. A zero time-out fires on the first loop pass, which gives -1, or -2 if a chunk was
        // already written.
        bool started;
    } cases[] = {
        {"missing source",
         false,
         home.file(QStringLiteral("missing.mp3")),
         600,
         false,
         {2},
         QString(),
         false},
        {"wma given to the mp3 chain",
         false,
         wma,
         600,
         false,
         {1},
         QStringLiteral("The file is not MP3 audio\r\nStep = 2"),
         false},
        {"mp3 given to the wma chain",
         true,
         mp3,
         600,
         false,
         {1},
         QStringLiteral("The file is not WMA audio\r\nStep = 2"),
         false},
        {"cancel", false, mp3, 600, true, {-3}, QStringLiteral("Canceled"), true},
        {"no time at all", false, mp3, 0, false, {-1, -2}, QStringLiteral("Timeout"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovDSADecoder d;
        Events ev;
        ev.attach(d);
        if (c.cancelAtStart)
            QObject::connect(&d, &ovDSADecoder::DecodeStarted, &d, &ovDSADecoder::Cancel);
        const bool ok =
            c.wmaChain ? d.WMADecode(c.source, target, c.timeOut) : d.MP3Decode(c.source, target, c.timeOut);
        EXPECT_FALSE(ok);
        EXPECT_NE(std::find(c.numbers.begin(), c.numbers.end(), d.ErrorNumber()), c.numbers.end())
            << d.ErrorNumber();
        if (!c.textStart.isEmpty())
            EXPECT_EQ(d.ErrorDescription(), c.textStart);
        else
            EXPECT_TRUE(d.ErrorDescription().endsWith(QStringLiteral("\r\nStep = 1")));
        // Only cases that get past the format and target checks emit DecodeStarted.
        EXPECT_EQ(ev.log.contains(QStringLiteral("started")), c.started);
        EXPECT_EQ(ev.log.last(), QStringLiteral("stopped"));
        EXPECT_TRUE(ev.log.contains(QStringLiteral("error ") + d.ErrorDescription()));
        // The error state (3) is entered from decoding (1) after a start, otherwise from idle (0).
        EXPECT_TRUE(ev.log.contains(QStringLiteral("state 3<-%1").arg(c.started ? 1 : 0)));
        EXPECT_EQ(test::readFile(target), QByteArray("old"));
        // Three files remain, long.mp3, w.wma and t.wav, so no temporary file is left behind.
        EXPECT_EQ(filesIn(home.path()), 3);
    }
    // A target folder that does not exist.
    ovDSADecoder d;
    EXPECT_FALSE(d.WMADecode(wma, home.file(QStringLiteral("none/x.wav"))));
    // Creating the target fails, and 4 is the WMA chain's target step.
    EXPECT_TRUE(d.ErrorDescription().endsWith(QStringLiteral("Step = 4")));
}
