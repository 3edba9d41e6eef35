// Our readers against independent ones (mutagen and ffprobe) on a corpus that lame, mutagen, Python and sox
// write at test time; the tnaudioinfo tool is what gets compared.
#include "audio/genres/Genres.h"
#include "audio/info/MP3Info.h"
#include "platform/files/EditedFile.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>

using namespace tn;

namespace {

// The edit as every tag edit makes it: the loaded file opened and locked, and written through that descriptor.
tn::files::EditResult updateID3(tn::audio::ovMP3Info& info) {
    // The file is taken from the loaded object's own path, so the edit lands on the file that was
    // read.
    tn::files::EditedFile file(info.Mp3File());
    return info.UpdateID3(file);
}

using Facts = QHash<QString, QString>;

// Every test here needs lame, ffprobe and sox on PATH and a python3 that can import mutagen. If
// any one is missing, the test is skipped instead of failing.
bool haveTools() {
    for (const char* tool : {"lame", "ffprobe", "sox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    // The import is tried by running python3 itself, with up to a minute to finish; a timeout
    // counts as missing.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import mutagen")});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Runs tnaudioinfo once on all the files and groups its output. A file= line starts a block keyed
// by the file's bare name, and each later name=value line goes into that block.
QHash<QString, Facts> runTool(const QStringList& files) {
    QProcess p;
    p.start(QStringLiteral(TN_AUDIOINFO_TOOL), files);
    EXPECT_TRUE(p.waitForFinished(120000));
    QHash<QString, Facts> out;
    QString current;
    // Lines are split at the first '=' only, since values may hold more. A line with no '=', such
    // as the empty piece after the last newline, is skipped. Files the tool rejects print only to
    // stderr, so they have no entry, and ours.value then returns an empty Facts.
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("file"))
            current = QFileInfo(value).fileName();
        else
            out[current][key] = value;
    }
    return out;
}

// Writes the corpus into dir; what mutagen and ffprobe read from it, or an empty object on failure.
QJsonObject makeCorpus(const QString& dir) {
    // The corpus script writes the files and prints one JSON object keyed by file name, each entry
    // holding the ffprobe readings and, for MP3 files, mutagen's. A failure records the script's
    // stderr and returns an empty object, which the callers' size checks stop on.
    QProcess gen;
    gen.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TN_CORPUS_SCRIPT), dir});
    if (!gen.waitForFinished(300000) || gen.exitCode() != 0) {
        ADD_FAILURE() << gen.readAllStandardError().constData();
        return {};
    }
    return QJsonDocument::fromJson(gen.readAllStandardOutput()).object();
}

} // namespace

// Compares every corpus file. WAV facts are checked against ffprobe alone; MP3 stream facts
// against both mutagen and ffprobe; tag text against mutagen, and against ffprobe only where
// ffprobe reports a tag.
TEST(CrossCheck, AgreesWithMutagenAndFfprobe) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    const QString dir = home.file("corpus");
    const QJsonObject reference = makeCorpus(dir);
    // Requiring at least 20 files stops the test when the script ran but wrote little, and also
    // when it failed and returned an empty object.
    ASSERT_GE(reference.size(), 20);

    QStringList files;
    for (const QString& name : reference.keys())
        files << QDir(dir).filePath(name);
    const QHash<QString, Facts> ours = runTool(files);

    for (const QString& name : reference.keys()) {
        SCOPED_TRACE(name.toStdString());
        const Facts f = ours.value(name);
        // Loaded=1 shows that the tool accepted the file and printed its block. A rejected file
        // has no facts and stops here instead of failing every field below.
        ASSERT_EQ(f.value(QStringLiteral("Loaded")), QStringLiteral("1"));
        const QJsonObject ff = reference[name].toObject()[QStringLiteral("ffprobe")].toObject();
        const auto num = [&](const char* key) { return f.value(QString::fromLatin1(key)).toDouble(); };
        const auto ffn = [&](const char* key) { return ff[QString::fromLatin1(key)].toDouble(); };

        // WAV files are checked against ffprobe alone and then skip the MP3 checks.
        if (name.endsWith(QLatin1String(".wav"))) {
            EXPECT_EQ(num("Channels"), ffn("channels"));
            EXPECT_EQ(num("SampleRate"), ffn("sample_rate"));
            EXPECT_EQ(num("SampleSize"), ffn("bits_per_sample"));
            EXPECT_EQ(num("Bitrate"), ffn("bit_rate"));
            // Our length counts the headers too, a few milliseconds at most here.
            EXPECT_NEAR(num("AudioLength"), ffn("duration"), 0.01);
            // FileSize is the whole file on disk, headers included.
            EXPECT_EQ(num("FileSize"), QFileInfo(QDir(dir).filePath(name)).size());
            continue;
        }

        const QJsonObject m = reference[name].toObject()[QStringLiteral("mutagen")].toObject();
        const auto mn = [&](const char* key) { return m[QString::fromLatin1(key)].toDouble(); };
        const auto ms = [&](const char* key) { return m[QString::fromLatin1(key)].toString(); };
        EXPECT_EQ(num("Frequency"), mn("sample_rate"));
        EXPECT_EQ(num("Frequency"), ffn("sample_rate"));
        // Our reader gives MPEG 2.5 as version 3 where mutagen says 2.5; versions 1 and 2 are
        // compared as they are.
        EXPECT_EQ(num("Version"), mn("version") == 2.5 ? 3 : mn("version"));
        EXPECT_EQ(num("Layer"), mn("layer"));
        // ChannelMode is compared to mutagen's mode number directly, so both must use the same
        // numbering.
        EXPECT_EQ(num("ChannelMode"), mn("mode"));
        // Mode 3 is taken as the single-channel mode: ffprobe must report 1 channel for it and 2
        // for every other mode.
        EXPECT_EQ(num("ChannelMode") == 3 ? 1 : 2, ffn("channels"));
        EXPECT_NEAR(num("Seconds"), mn("length"), 1.0);
        EXPECT_NEAR(num("Seconds"), ffn("duration"), 1.0);
        const double bitrate = num("Bitrate");
        if (num("VBR") == 0) {
            // Frame-header rates are exact; mutagen's own CBR figure may be one bit/s short.
            EXPECT_NEAR(bitrate, mn("bitrate"), 1.0);
            EXPECT_EQ(bitrate, ffn("bit_rate"));
        } else {
            // Averages from the Xing/Info counts, rounded to whole kbit/s; the others leave out encoder
            // delay.
            EXPECT_NEAR(bitrate, mn("bitrate"), 0.03 * mn("bitrate") + 500);
            EXPECT_NEAR(bitrate, ffn("bit_rate"), 0.05 * ffn("bit_rate") + 500);
        }

        // Tag text must match mutagen character for character. A field mutagen did not report
        // comes back from ms() as an empty string, so our line must be empty too.
        EXPECT_EQ(f.value(QStringLiteral("Title")), ms("title"));
        EXPECT_EQ(f.value(QStringLiteral("Artist")), ms("artist"));
        EXPECT_EQ(f.value(QStringLiteral("Album")), ms("album"));
        EXPECT_EQ(f.value(QStringLiteral("Track")), ms("track"));
        EXPECT_EQ(f.value(QStringLiteral("Year")), ms("year"));
        // Both genre lines go through the genre table: the number must be what genreNumber makes
        // of mutagen's text, and the description must be the table's name for that number.
        EXPECT_EQ(f.value(QStringLiteral("GenreDesc")), audio::genreName(audio::genreNumber(ms("genre"))));
        EXPECT_EQ(num("Genre"), audio::genreNumber(ms("genre")));
        // ffprobe's tag keys are lower-case. Each one it found is compared with our field of the
        // same name with the first letter raised, so title is compared with Title.
        const QJsonObject fft = ff[QStringLiteral("tags")].toObject();
        for (const char* key : {"title", "artist", "album"}) {
            const QString theirs = fft[QString::fromLatin1(key)].toString();
            if (!theirs.isEmpty()) {
                QString k = QString::fromLatin1(key);
                k[0] = k[0].toUpper();
                EXPECT_EQ(f.value(k), theirs) << key;
            }
        }
    }
}

// Fields written by UpdateID3 read back the same through mutagen, in the ID3v2 tag where the file has one and
// in the ID3v1 tag.
TEST(CrossCheck, MutagenReadsWhatUpdateWrote) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    const QString dir = home.file("corpus");
    ASSERT_FALSE(makeCorpus(dir).isEmpty());

    // The script reads each edited file back. It takes the ID3v2 frames only when the file starts
    // with "ID3", cuts the year to four characters and takes TCON's first genre. From the last 128
    // bytes it takes the ID3v1 marker, the title field, the track byte and the genre byte. It
    // prints one JSON object keyed by path.
    const QString script = QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3
out = {}
for path in sys.argv[1:]:
    v2 = ID3(path, load_v1=False) if open(path, "rb").read(3) == b"ID3" else None
    data = open(path, "rb").read()[-128:]
    get = lambda f: str(v2[f].text[0]) if v2 is not None and f in v2 else ""
    out[path] = {"v2": v2 is not None, "title": get("TIT2"), "artist": get("TPE1"), "album": get("TALB"),
                 "track": get("TRCK"), "year": get("TDRC")[:4], "genre": v2["TCON"].genres[0] if v2 and "TCON" in v2 else "",
                 "v1": data[:3] == b"TAG", "v1title": data[3:33].rstrip(b"\0").decode("latin-1"),
                 "v1track": data[126], "v1genre": data[127]}
print(json.dumps(out))
)");
    // These six corpus files must exist after makeCorpus, since each one must load and take the
    // edit.
    const QStringList names = {QStringLiteral("v24_utf16.mp3"), QStringLiteral("v23_latin1.mp3"),
                               QStringLiteral("v22_utf16.mp3"), QStringLiteral("v24_and_v1.mp3"),
                               QStringLiteral("v1_only.mp3"),   QStringLiteral("noinfo.mp3")};
    QStringList paths;
    // Cyrillic and an em dash are text that Latin-1 cannot hold. This forces an ID3v2 tag and an
    // empty ID3v1 title, as the checks below expect.
    const QString title = QStringLiteral("Новое имя — new title");
    for (const QString& name : names) {
        const QString path = QDir(dir).filePath(name);
        audio::ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << name.toStdString();
        const auto t = info.ID3Info();
        t->setTitle(title);
        t->setArtist(QStringLiteral("Someone"));
        t->setAlbum(QStringLiteral("Record"));
        t->setTrack(QStringLiteral("11"));
        t->setYear(QStringLiteral("2010"));
        // Genre 52 is checked below as "Electronic" through mutagen and as 52 through our tool.
        t->setGenre(52);
        ASSERT_TRUE(updateID3(info)) << name.toStdString();
        paths << path;
    }
    QProcess check;
    // One python3 run reads every file. The paths follow the script as sys.argv[1:], and the JSON
    // keys are those same paths, which the lookups below rely on.
    check.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + paths);
    ASSERT_TRUE(check.waitForFinished(120000));
    ASSERT_EQ(check.exitCode(), 0) << check.readAllStandardError().constData();
    const QJsonObject result = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QJsonObject r = result[path].toObject();
        // The title is no Latin-1 text: a file without an ID3v2 tag gets one rather than lose it.
        EXPECT_TRUE(r[QStringLiteral("v2")].toBool());
        {
            EXPECT_EQ(r[QStringLiteral("title")].toString(), title);
            EXPECT_EQ(r[QStringLiteral("artist")].toString(), QStringLiteral("Someone"));
            EXPECT_EQ(r[QStringLiteral("album")].toString(), QStringLiteral("Record"));
            EXPECT_EQ(r[QStringLiteral("track")].toString(), QStringLiteral("11"));
            EXPECT_EQ(r[QStringLiteral("year")].toString(), QStringLiteral("2010"));
            EXPECT_EQ(r[QStringLiteral("genre")].toString(), QStringLiteral("Electronic"));
        }
        EXPECT_TRUE(r[QStringLiteral("v1")].toBool());
        // The ID3v1 tag cannot hold the title: its field stays empty rather than filled with question marks.
        EXPECT_EQ(r[QStringLiteral("v1title")].toString(), QString());
        // Track 11 and genre 52 are read from the last two bytes of the ID3v1 tag, offsets 126 and
        // 127.
        EXPECT_EQ(r[QStringLiteral("v1track")].toInt(), 11);
        EXPECT_EQ(r[QStringLiteral("v1genre")].toInt(), 52);
        // Our reader agrees.
        const Facts facts = runTool({path}).value(QFileInfo(path).fileName());
        EXPECT_EQ(facts.value(QStringLiteral("Title")), title);
        EXPECT_EQ(facts.value(QStringLiteral("Genre")), QStringLiteral("52"));
    }
}

// WMA files as real encoders describe them: tnaudioinfo's facts agree with ffprobe's (the frequency to the
// kHz a plain description states), a variable rate is the stream's average, its text too (the description's
// "192 kbps" of a 38.4 kbit/s file is its target), and the texts keep the description's words where it states
// them plainly.
TEST(CrossCheck, WmaFactsFromEveryDescriptionShape) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    const QString dir = home.file("wma");
    QProcess gen;
    // The shapes script writes the WMA files and prints a JSON object keyed by file name, holding
    // each file's sample_rate, bit_rate and channels for the comparisons below.
    gen.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TN_WMA_SHAPES_SCRIPT), dir});
    ASSERT_TRUE(gen.waitForFinished(300000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().constData();
    const QJsonObject reference = QJsonDocument::fromJson(gen.readAllStandardOutput()).object();
    // Each case fixes the exact texts expected, whether the file is VBR, and whether the frequency
    // comes from the description's kHz figure instead of the stream's rate.
    const struct {
        const char* name;
        const char* bitrateText;
        const char* frequencyText;
        bool vbr;
        bool kHzFromDescription;
    } cases[] = {
        {"plain_cbr.wma", "128 kbps", "44 kHz", false, true},
        {"quality_vbr.wma", "128 kbps", "44.1 kHz", true, false},
        {"two_pass_vbr.wma", "38 kbps", "44 kHz", true, true},
        {"mono_cbr.wma", "32 kbps", "22 kHz", false, true},
        {"no_description.wma", "64 kbps", "44.1 kHz", false, false},
    };
    QStringList files;
    for (const auto& c : cases)
        files << QDir(dir).filePath(QString::fromLatin1(c.name));
    const QHash<QString, Facts> ours = runTool(files);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject ff = reference[QString::fromLatin1(c.name)].toObject();
        ASSERT_FALSE(ff.isEmpty());
        const Facts f = ours.value(QString::fromLatin1(c.name));
        ASSERT_EQ(f.value(QStringLiteral("Loaded")), QStringLiteral("1"));
        // For a 44100 Hz stream, a case that takes kHz from the description expects round(44.1) *
        // 1000 = 44000; the other cases expect 44100.
        const double rate = ff[u"sample_rate"].toDouble();
        // A plain "44 kHz" is read as 44000, as the description says; otherwise the stream's rate.
        EXPECT_EQ(f.value(QStringLiteral("Frequency")).toDouble(),
                  c.kHzFromDescription ? std::round(rate / 1000) * 1000 : rate);
        // Bitrate must equal ffprobe's exactly, VBR files included, because the tool reports the
        // stream's average.
        EXPECT_EQ(f.value(QStringLiteral("Bitrate")).toDouble(), ff[u"bit_rate"].toDouble());
        EXPECT_EQ(f.value(QStringLiteral("ChannelMode")),
                  ff[u"channels"].toInt() == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo"));
        EXPECT_EQ(f.value(QStringLiteral("IsVBR")), c.vbr ? QStringLiteral("1") : QStringLiteral("0"));
        // The text must match the case and the rounded Bitrate alike: 38400 bit/s gives
        // qRound(38.4) = 38, hence "38 kbps" for two_pass_vbr.
        EXPECT_EQ(f.value(QStringLiteral("BitRateDesc")), QString::fromUtf8(c.bitrateText));
        // Both say the same rate.
        EXPECT_EQ(f.value(QStringLiteral("BitRateDesc")),
                  QString::number(qRound(f.value(QStringLiteral("Bitrate")).toDouble() / 1000)) + QStringLiteral(" kbps"));
        EXPECT_EQ(f.value(QStringLiteral("FrequencyDesc")), QString::fromUtf8(c.frequencyText));
    }
}

namespace {

// Mono 16-bit PCM at 44.1 kHz in parts of changing loudness and colour (tone, noise, near silence), so a
// variable-rate encoder's frames change size through the file.
QByteArray varyingPcm(double seconds, quint32 seed) {
    // The buffer is sized at two bytes per sample. The seed fixes the whole signal, so each run
    // encodes the same input.
    QByteArray pcm;
    pcm.reserve(qsizetype(seconds * 44100 * 2));
    quint32 state = seed;
    const auto next = [&] {
        // A 32-bit multiply-and-add step that wraps on overflow; the low 8 bits are dropped and
        // the top 24 returned.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // total counts samples: 620 s gives 27342000.
    const qint64 total = qint64(seconds * 44100);
    qint64 written = 0;
    while (written < total) {
        const int kind = int(next() % 4);
        // Each part picks one of four kinds and lasts half a second plus up to three seconds,
        // 22050 to 154349 samples, cut short at the end of the total.
        const qint64 length = std::min<qint64>(total - written, 44100 / 2 + qint64(next() % (44100 * 3)));
        for (qint64 i = 0; i < length; ++i, ++written) {
            double v = 0;
            // Kind 0 is a half-scale 440 Hz tone, 1 is noise at 0.6 of full scale, 2 is noise at
            // 0.002, and 3 is a 3 kHz tone with light noise. The tones use the overall sample
            // index, so their phase runs on across parts.
            if (kind == 0)
                v = 0.5 * std::sin(2 * M_PI * 440 * double(written) / 44100);
            else if (kind == 1)
                v = (double(next() % 65536) / 32768.0 - 1.0) * 0.6;
            else if (kind == 2)
                v = (double(next() % 65536) / 32768.0 - 1.0) * 0.002;
            else
                v = 0.3 * std::sin(2 * M_PI * 3000 * double(written) / 44100) +
                    (double(next() % 65536) / 32768.0 - 1.0) * 0.1;
            // The value never exceeds 0.6 in either direction, so the scaled sample stays well
            // inside qint16.
            const qint16 s = qint16(std::lround(v * 32767));
            // Low byte first, matching the little-endian signed samples the lame command is told
            // to expect.
            pcm.append(char(s & 0xFF)).append(char((s >> 8) & 0xFF));
        }
    }
    return pcm;
}

} // namespace

// A variable-rate stream without a Xing, Info or VBRI frame (lame -t) lasts what its frames say: counted in a
// short file, sampled across a long one.
TEST(CrossCheck, VbrWithoutHeaderLastsWhatItsFramesSay) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    const struct {
        const char* name;
        double seconds;
    } cases[] = {{"short.mp3", 7.3}, {"long.mp3", 620}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QString::fromLatin1(c.name));
        QProcess lame;
        // Raw input comes on stdin as signed 16-bit little-endian mono at 44.1 kHz, encoded at VBR
        // quality 2. With -t, the reader has to work out the length from the frames themselves.
        lame.start(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-r"), QStringLiteral("-s"),
                                            QStringLiteral("44.1"), QStringLiteral("--bitwidth"), QStringLiteral("16"),
                                            QStringLiteral("--signed"), QStringLiteral("--little-endian"),
                                            QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-V"),
                                            QStringLiteral("2"), QStringLiteral("-t"), QStringLiteral("-"), path});
        ASSERT_TRUE(lame.waitForStarted());
        // All of the input is written at once; for the 620 s case that is 54684000 bytes.
        lame.write(varyingPcm(c.seconds, 12345));
        // Closing stdin is what ends lame's input; without it, waitForFinished would run out its
        // time.
        lame.closeWriteChannel();
        ASSERT_TRUE(lame.waitForFinished(300000));
        ASSERT_EQ(lame.exitCode(), 0);

        QProcess probe;
        // ffprobe counts the packets by reading the whole stream. Each one is taken as a frame of
        // 1152 samples, which gives the true length below.
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                     QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
                     QStringLiteral("csv=p=0"), path});
        ASSERT_TRUE(probe.waitForFinished(120000));
        const double frames = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toDouble();
        ASSERT_GT(frames, 100);
        // For example, 23750 frames come to 27360000 / 44100 ≈ 620.41 s.
        const double truth = frames * 1152 / 44100;

        const Facts f = runTool({path}).value(QString::fromLatin1(c.name));
        ASSERT_EQ(f.value(QStringLiteral("Loaded")), QStringLiteral("1"));
        EXPECT_EQ(f.value(QStringLiteral("VBR")), QStringLiteral("1"));
        // Whole seconds: half a second of rounding on top of the 2%.
        EXPECT_NEAR(f.value(QStringLiteral("Seconds")).toDouble(), truth, 0.02 * truth + 0.5);
        // The expected average is the file's bits over the true length: 7500000 bytes over 620 s
        // comes to about 96.8 kbit/s, allowed within 3% plus 500 bit/s.
        const double averageBits = double(QFileInfo(path).size()) * 8 / truth;
        EXPECT_NEAR(f.value(QStringLiteral("Bitrate")).toDouble(), averageBits, 0.03 * averageBits + 500);
    }
}

// An edit of one field leaves every other frame, as mutagen reads it, and every other ID3v1 byte as they were.
TEST(CrossCheck, AnEditKeepsEverythingItDidNotChange) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    // In make mode the script writes an ID3v2 tag of the given version, with text frames in three
    // encodings, a comment, a picture, user text, lyrics and a private frame. It adds an ID3v1 tag
    // and writes a comment into its bytes 97 to 110. In dump mode it prints each frame's text form
    // without its encoding, the ID3v2 minor version and the last 128 bytes in hex.
    const QString script = QStringLiteral(R"(
import json, re, sys
from mutagen.id3 import ID3, APIC, COMM, PRIV, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TXXX, USLT
mode, path = sys.argv[1], sys.argv[2]
if mode == "make":
    t = ID3()
    t.add(TIT2(encoding=3, text="Old title"))
    t.add(TPE1(encoding=1, text="Old artist"))
    t.add(TALB(encoding=0, text="Old album"))
    t.add(TRCK(encoding=3, text="3/12"))
    t.add(TDRC(encoding=3, text="2001-05-03"))
    t.add(TCON(encoding=3, text="Шугейз"))
    t.add(COMM(encoding=3, lang="eng", desc="", text="a comment"))
    t.add(APIC(encoding=3, mime="image/png", type=3, desc="cover", data=b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8))
    t.add(TXXX(encoding=3, desc="MOOD", text="calm"))
    t.add(USLT(encoding=3, lang="eng", desc="", text="la la\nla"))
    t.add(PRIV(owner="example.org", data=b"\x00\x01private"))
    t.save(path, v1=2, v2_version=int(sys.argv[3]))
    data = bytearray(open(path, "rb").read())
    data[-128 + 97:-128 + 111] = b"the v1 comment"
    open(path, "wb").write(bytes(data))
else:
    t = ID3(path)
    tail = open(path, "rb").read()[-128:]
    # A text kept in another encoding is kept: the encoding is left out of the comparison.
    frames = {k: re.sub(r"encoding=<[^>]*>, ", "", repr(f)) for k, f in t.items()}
    print(json.dumps({"frames": frames, "version": t.version[1], "v1": tail.hex()}))
)");
    // Runs the script with the given mode and arguments. Failures are recorded but do not stop the
    // test, and an empty object comes back if the script printed no JSON.
    const auto python = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    };
    // A two-second stereo 440 Hz tone, encoded once by lame, is the base audio; each edit starts
    // from a fresh copy of it.
    const QString wav = home.file("tone.wav");
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                      QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                      QStringLiteral("16"), wav, QStringLiteral("synth"), QStringLiteral("2"),
                                      QStringLiteral("sine"), QStringLiteral("440")});
    ASSERT_TRUE(sox.waitForFinished(60000));
    const QString plain = home.file("plain.mp3");
    QProcess lame;
    lame.start(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, plain});
    ASSERT_TRUE(lame.waitForFinished(60000));

    // v1From and v1To bound, half-open, the ID3v1 bytes each edit may change: 3–32 for the title,
    // 93–96 for the year, 125–126 for the track and 127 for the genre.
    const struct {
        const char* name;
        void (*edit)(audio::ovID3InfoClass&);
        const char* frame; // the frame the edit changes
        const char* now;   // what mutagen shows in it afterwards
        int v1From, v1To;  // the ID3v1 bytes it changes
    } edits[] = {
        {"title", [](audio::ovID3InfoClass& t) { t.setTitle(QStringLiteral("New title")); }, "TIT2", "New title",
         3, 33},
        {"genre", [](audio::ovID3InfoClass& t) { t.setGenre(17); }, "TCON", "Rock", 127, 128},
        {"year", [](audio::ovID3InfoClass& t) { t.setYear(QStringLiteral("1999")); }, "TDRC", "1999", 93, 97},
        {"track", [](audio::ovID3InfoClass& t) { t.setTrack(QStringLiteral("7")); }, "TRCK", "7", 125, 127},
    };
    // Both ID3v2.3 and 2.4 tags get four edits each, eight runs in all, each on a fresh edit.mp3.
    for (const char* version : {"3", "4"}) {
        for (const auto& e : edits) {
            SCOPED_TRACE(std::string("ID3v2.") + version + " " + e.name);
            const QString path = home.file(QStringLiteral("edit.mp3"));
            // QFile::copy does not overwrite, so the previous run's file is removed first.
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(plain, path));
            python({QStringLiteral("make"), path, QString::fromLatin1(version)});
            const QJsonObject before = python({QStringLiteral("dump"), path});
            // Checks that mutagen really wrote the requested version before the edit is judged.
            ASSERT_EQ(before[QStringLiteral("version")].toInt(), QString::fromLatin1(version).toInt());

            audio::ovMP3Info info;
            info.setMp3File(path);
            ASSERT_TRUE(info.Loaded());
            e.edit(*info.ID3Info());
            ASSERT_TRUE(updateID3(info));

            const QJsonObject after = python({QStringLiteral("dump"), path});
            // The edit must keep the tag's version: 2.3 stays 2.3.
            EXPECT_EQ(after[QStringLiteral("version")], before[QStringLiteral("version")]);
            const QJsonObject was = before[QStringLiteral("frames")].toObject();
            const QJsonObject is = after[QStringLiteral("frames")].toObject();
            // The frame set must be the same before and after, with no frame dropped, added or
            // renamed.
            EXPECT_EQ(was.keys().join(u' ').toStdString(), is.keys().join(u' ').toStdString());
            for (const QString& key : was.keys()) {
                // Only the edited frame may change, and its text must now hold exactly the new
                // value. Every other frame's text form, encoding aside, must be identical.
                if (key == QLatin1String(e.frame))
                    EXPECT_TRUE(is[key].toString().contains(QStringLiteral("text=['%1']").arg(QLatin1String(e.now))))
                        << is[key].toString().toStdString();
                else
                    EXPECT_EQ(is[key].toString().toStdString(), was[key].toString().toStdString());
            }
            const QByteArray v1Was = QByteArray::fromHex(before[QStringLiteral("v1")].toString().toLatin1());
            const QByteArray v1Is = QByteArray::fromHex(after[QStringLiteral("v1")].toString().toLatin1());
            ASSERT_EQ(v1Is.size(), 128);
            for (int i = 0; i < 128; ++i) {
                // Every ID3v1 byte outside the edited field must stay as it was, including the
                // comment bytes 97–110 that the make step wrote by hand.
                if (i < e.v1From || i >= e.v1To)
                    EXPECT_EQ(v1Is[i], v1Was[i]) << "ID3v1 byte " << i;
            }
        }
    }
}
