// The command interpreter on the null output: generated WAV, MP3 and WMA files and a generated BIN/CUE image,
// their lengths held against ffprobe and cd-info, and where playing starts and ends held against the sound
// that reaches the output.
#include "platform/playback/Errors.h"
#include "platform/playback/Interpreter.h"
#include "utility/cdaudio/tests/CdImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace tn::playback;

namespace {

// The rate of every generated WAV, and the rate used to turn recorded frames into seconds; CD
// frames are at 44.1 kHz too.
constexpr int kRate = 44100;

// Silence up to `toneAt` seconds, then a loud tone up to `seconds`.
QString writeWav(const QString& path, double seconds, double toneAt) {
    // 3.0 s gives 132300 frames of 4 bytes each, two 16-bit channels. The bytes start as zero,
    // which is silence.
    const int frames = int(seconds * kRate);
    QByteArray pcm(frames * 4, '\0');
    auto* p = reinterpret_cast<uchar*>(pcm.data());
    // The tone starts at frame toneAt * kRate (88200 for 2.0 s). It is a 1 kHz sine of amplitude
    // 16000, the same on both channels, well above the 4000 that onset() looks for.
    for (int i = int(toneAt * kRate); i < frames; ++i) {
        const auto v = qint16(16000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
        qToLittleEndian<qint16>(v, p + 4 * i);
        qToLittleEndian<qint16>(v, p + 4 * i + 2);
    }
    QByteArray h("RIFF");
    auto le = [&h](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            h += char((v >> (8 * i)) & 255);
    };
    // The RIFF size counts the 36 header bytes after this field plus the PCM data.
    le(36 + pcm.size(), 4);
    h += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(kRate, 4), le(kRate * 4, 4), le(4, 2), le(16, 2);
    h += "data";
    le(pcm.size(), 4);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h + pcm);
    return path;
}

// Waits up to two minutes and expects exit code 0. The failures are EXPECTs, so the test goes on
// with whatever output there was.
QByteArray runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The sound files of a test: one tone file in each format, tone from 2 s to 3 s.
struct Media {
    QTemporaryDir dir;
    QString wav, mp3, wma;
    // The MP3 and WMA are encoded from the WAV, so all three hold the tone from 2 s to 3 s, apart
    // from any padding the encoders add.
    Media() {
        wav = writeWav(dir.filePath(QStringLiteral("tone.wav")), 3.0, 2.0);
        mp3 = dir.filePath(QStringLiteral("tone.mp3"));
        wma = dir.filePath(QStringLiteral("tone.wma"));
        runTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav, mp3});
        runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                                           QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"),
                                           QStringLiteral("128k"), wma});
    }
    QStringList all() const { return {wav, mp3, wma}; }
};

double ffprobeSeconds(const QString& path) {
    const QByteArray out = runTool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("format=duration"), QStringLiteral("-of"),
                                    QStringLiteral("csv=p=0"), path});
    // An unreadable duration turns into 0, which then fails the length check.
    return out.trimmed().toDouble();
}

QString quoted(const QString& path) {
    // Doubles each quote inside the name, as the interpreter expects: my "best" song.wav becomes
    // "my ""best"" song.wav".
    return QLatin1Char('"') + QString(path).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

// An output that keeps what reaches it, at the pace of a clock 50 times faster than real time.
struct Recorder {
    std::mutex m;
    std::vector<int16_t> samples;
    OutputFactory factory() {
        return [this] {
            // Forwards every call to a null output, so pacing and playedFrames come from it; the
            // recording is only a copy on the side.
            struct Out : AudioOutput {
                Recorder* r;
                std::unique_ptr<AudioOutput> null = makeNullOutput(Clock(50));
                bool start(int rate, int ch, QString* e) override {
                    std::lock_guard lock(r->m);
                    // Clearing on start makes onset() and frames() measure only the latest play.
                    r->samples.clear();
                    return null->start(rate, ch, e);
                }
                void write(const int16_t* s, int frames) override {
                    {
                        std::lock_guard lock(r->m);
                        // Recorded under the lock but before null->write, which may block for
                        // pacing while the lock is not held.
                        r->samples.insert(r->samples.end(), s, s + 2 * frames);
                    }
                    null->write(s, frames);
                }
                void drain() override { null->drain(); }
                void stop() override { null->stop(); }
                int64_t playedFrames() const override { return null->playedFrames(); }
            };
            auto o = std::make_unique<Out>();
            o->r = this;
            return std::unique_ptr<AudioOutput>(std::move(o));
        };
    }
    // Seconds of sound before the first loud sample; -1 when none.
    double onset(int rate) {
        std::lock_guard lock(m);
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i]) > 4000)
                return double(i / 2) / rate;
        return -1;
    }
    size_t frames() {
        std::lock_guard lock(m);
        return samples.size() / 2;
    }
};

QString ask(Interpreter& mci, const QString& command) {
    QString reply;
    // A failing code is recorded, but the reply is still returned.
    EXPECT_EQ(mci.sendString(command, &reply), 0) << command.toStdString();
    return reply;
}

// Waits (on events, not a fixed time) until the alias no longer plays.
void waitStopped(Interpreter& mci, const QString& alias) {
    QElapsedTimer t;
    t.start();
    while (ask(mci, QStringLiteral("status %1 mode wait").arg(alias)) == QLatin1String("playing")) {
        // An ASSERT here only leaves this helper, so a caller goes on after a timeout.
        ASSERT_LT(t.elapsed(), 60000) << "still playing";
        QThread::msleep(5);
    }
}

} // namespace

TEST(Interpreter, FileLengthsAndEndsMatchFfprobe) {
    Media media;
    for (const QString& path : media.all()) {
        SCOPED_TRACE(path.toStdString());
        // A fresh interpreter for each file, paced by a clock 50 times faster than real time.
        Interpreter mci([] { return makeNullOutput(Clock(50)); });
        ASSERT_EQ(mci.sendString(QStringLiteral("open %1 alias mplayer wait shareable").arg(quoted(path)), nullptr), 0);
        EXPECT_EQ(ask(mci, QStringLiteral("capability mplayer device type wait")),
                  path.endsWith(QLatin1String(".wav")) ? QStringLiteral("waveaudio") : QStringLiteral("mpegvideo"));
        // tmsf needs tracks on a disc, so a file refuses it.
        EXPECT_EQ(mci.sendString(QStringLiteral("set mplayer time format tmsf wait"), nullptr), BadTimeFormat);
        ASSERT_EQ(mci.sendString(QStringLiteral("set mplayer time format milliseconds wait"), nullptr), 0);
        const double length = ask(mci, QStringLiteral("status mplayer length wait")).toDouble();
        // Within 30 ms of what ffprobe reports.
        EXPECT_NEAR(length, ffprobeSeconds(path) * 1000, 30);
        EXPECT_EQ(ask(mci, QStringLiteral("status mplayer position wait")), QStringLiteral("0"));
        EXPECT_EQ(ask(mci, QStringLiteral("status mplayer mode wait")), QStringLiteral("stopped"));

        ASSERT_EQ(mci.sendString(QStringLiteral("play mplayer notify"), nullptr), 0);
        waitStopped(mci, QStringLiteral("mplayer"));
        // Ended by itself: stopped, and the position stays at the end.
        EXPECT_NEAR(ask(mci, QStringLiteral("status mplayer position wait")).toDouble(), length, 60);
        // A file is one track: it starts at 0 and spans the whole length, wherever the file stands.
        EXPECT_EQ(ask(mci, QStringLiteral("status mplayer position track 1")), QStringLiteral("0"));
        // Compared exactly: the length of track 1 must be the same figure as the length of the
        // file.
        EXPECT_EQ(ask(mci, QStringLiteral("status mplayer length track 1")).toDouble(), length);
        EXPECT_TRUE(mci.playFailure(QStringLiteral("mplayer")).isEmpty());
        EXPECT_EQ(mci.sendString(QStringLiteral("close mplayer wait"), nullptr), 0);
        // After close the alias is gone, so a question about it fails.
        EXPECT_EQ(mci.sendString(QStringLiteral("status mplayer mode wait"), nullptr), DeviceNotOpen);
    }
}

TEST(Interpreter, PlayFromAndToLandWhereAsked) {
    Media media;
    for (const QString& path : media.all()) {
        SCOPED_TRACE(path.toStdString());
        Recorder rec;
        Interpreter mci(rec.factory());
        ASSERT_EQ(mci.sendString(QStringLiteral("open %1 alias m").arg(quoted(path)), nullptr), 0);
        struct Case {
            int from, to;
            double onset; // seconds into the sound where the tone starts
        } cases[] = {{1900, 2500, 0.100}, {1500, -1, 0.500}, {2300, 2800, 0.0}, {0, 2100, 2.0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.from);
            QString cmd = QStringLiteral("play m from %1").arg(c.from);
            if (c.to >= 0)
                cmd += QStringLiteral(" to %1").arg(c.to);
            ASSERT_EQ(mci.sendString(cmd, nullptr), 0);
            waitStopped(mci, QStringLiteral("m"));
            EXPECT_NEAR(rec.onset(kRate), c.onset, 0.050);
            // To the end: the stated length may count an encoder's padding (up to 40 ms) that holds no sound.
            const int to = c.to >= 0 ? c.to : ask(mci, QStringLiteral("status m length")).toInt();
            // 5 ms of slack for an explicit end; 40 ms when playing to the stated length.
            const double slack = c.to >= 0 ? 0.005 : 0.040;
            // From 1900 to 2500 should record 0.6 s, that is 26460 frames.
            EXPECT_NEAR(double(rec.frames()) / kRate, (to - c.from) / 1000.0, slack);
            EXPECT_NEAR(ask(mci, QStringLiteral("status m position")).toInt(), to, slack * 1000);
        }
        // Stop keeps the position; a play without "from" goes on from there.
        ASSERT_EQ(mci.sendString(QStringLiteral("play m from 0 to 1000"), nullptr), 0);
        waitStopped(mci, QStringLiteral("m"));
        ASSERT_EQ(mci.sendString(QStringLiteral("stop m"), nullptr), 0);
        EXPECT_NEAR(ask(mci, QStringLiteral("status m position")).toInt(), 1000, 30);
        // With no "from", play starts at 1000 where stop left it, so the tone at 2000 is heard
        // after 1.0 s.
        ASSERT_EQ(mci.sendString(QStringLiteral("play m to 2200"), nullptr), 0);
        waitStopped(mci, QStringLiteral("m"));
        EXPECT_NEAR(rec.onset(kRate), 1.0, 0.050);
    }
}

TEST(Interpreter, RefusesWhatItCannotDo) {
    Media media;
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("folder.mp3"));
    QFile junk(dir.filePath(QStringLiteral("junk.mp3")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(5000, 'x'));
    junk.close();
    Interpreter mci([] { return makeNullOutput(Clock(50)); });
    ASSERT_EQ(mci.sendString(QStringLiteral("open %1 alias a").arg(quoted(media.wav)), nullptr), 0);
    struct Case {
        QString command;
        int code;
    } cases[] = {
        {QStringLiteral("fly a"), UnknownCommand},
        {QStringLiteral(""), UnknownCommand},
        {QStringLiteral("play"), MissingDevice},
        {QStringLiteral("status b mode"), DeviceNotOpen},
        {QStringLiteral("open %1 alias b").arg(quoted(dir.filePath(QStringLiteral("gone.mp3")))), FileNotFound},
        {QStringLiteral("open %1 alias b").arg(quoted(dir.filePath(QStringLiteral("folder.mp3")))), NotPlayable},
        {QStringLiteral("open %1 alias b").arg(quoted(junk.fileName())), NotPlayable},
        {QStringLiteral("open \"%1 alias b").arg(media.wav), UnclosedQuote},
        {QStringLiteral("open %1 alias A").arg(quoted(media.mp3)), AliasInUse},
        {QStringLiteral("open %1 type cdaudio alias c").arg(quoted(media.mp3)), NoDisc},
        {QStringLiteral("open %1 alias").arg(quoted(media.mp3)), MissingParameter},
        {QStringLiteral("set a time format hours"), BadTimeFormat},
        {QStringLiteral("set a door open"), MissingParameter},
        {QStringLiteral("play a from 99999"), OutOfRange},
        {QStringLiteral("play a from 2000 to 1000"), OutOfRange},
        {QStringLiteral("play a from x"), BadParameter},
        {QStringLiteral("play a from 99999999999999999"), BadParameter},
        {QStringLiteral("play a to -5"), BadParameter},
        {QStringLiteral("play a from"), MissingParameter},
        {QStringLiteral("status a colour"), UnknownItem},
        {QStringLiteral("status a type track 1"), BadTrack},
        {QStringLiteral("status a length track 2"), BadTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        // Preset so the check shows that every refused command leaves the reply empty.
        QString reply = QStringLiteral("stale");
        // "alias A" is refused as in use because aliases ignore letter case and "a" is open. "from
        // 99999" lies past the 3000 ms file, and "from 2000 to 1000" runs backwards.
        EXPECT_EQ(mci.sendString(c.command, &reply), c.code);
        EXPECT_TRUE(reply.isEmpty());
        EXPECT_FALSE(mci.errorString(c.code).isEmpty());
    }
    // Code 0 is success and has no message.
    EXPECT_TRUE(mci.errorString(0).isEmpty());
    // Nothing of that disturbed the open device; a name with blanks and quotes opens when quoted.
    EXPECT_EQ(ask(mci, QStringLiteral("status A mode")), QStringLiteral("stopped"));
    const QString odd = dir.filePath(QStringLiteral("my \"best\" song.wav"));
    ASSERT_TRUE(QFile::copy(media.wav, odd));
    // The quote doubling of quoted() lets a name holding blanks and quotes open.
    EXPECT_EQ(mci.sendString(QStringLiteral("open %1 alias odd wait").arg(quoted(odd)), nullptr), 0);
    // Closes both "a" and "odd".
    EXPECT_EQ(mci.sendString(QStringLiteral("close all"), nullptr), 0);
    EXPECT_EQ(mci.sendString(QStringLiteral("status a mode"), nullptr), DeviceNotOpen);
}

TEST(Interpreter, DamagedFilesEndPlayingWithoutHanging) {
    Media media;
    QTemporaryDir dir;
    QFile in(media.mp3);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray whole = in.readAll();
    QByteArray scrambled = whole;
    // From one third of the file on, every seventh byte has bits flipped by a fixed mask.
    for (qsizetype i = scrambled.size() / 3; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5A);
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"cut short", whole.left(whole.size() / 2)}, {"scrambled tail", scrambled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".mp3"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        Interpreter mci([] { return makeNullOutput(Clock(50)); });
        ASSERT_EQ(mci.sendString(QStringLiteral("open %1 alias d").arg(quoted(path)), nullptr), 0);
        const int length = ask(mci, QStringLiteral("status d length")).toInt();
        ASSERT_EQ(mci.sendString(QStringLiteral("play d"), nullptr), 0);
        waitStopped(mci, QStringLiteral("d"));
        // Playing ends within 40 ms past the stated length, however the decoding failed.
        EXPECT_LE(ask(mci, QStringLiteral("status d position")).toInt(), length + 40);
        // The device stays usable.
        ASSERT_EQ(mci.sendString(QStringLiteral("play d from 0 to 200"), nullptr), 0);
        waitStopped(mci, QStringLiteral("d"));
        // A short play from the start still ends within 5 ms of 200.
        EXPECT_NEAR(ask(mci, QStringLiteral("status d position")).toInt(), 200, 5);
    }
}

TEST(Interpreter, VolumeScalesWhatIsPlayed) {
    Media media;
    Recorder rec;
    Interpreter mci(rec.factory());
    uint32_t levels = 0;
    ASSERT_TRUE(mci.getVolume(&levels));
    // The volume starts at 0xFFFFFFFF, which applyVolume leaves untouched.
    EXPECT_EQ(levels, 0xFFFFFFFFu);
    ASSERT_EQ(mci.sendString(QStringLiteral("open %1 alias v").arg(quoted(media.wav)), nullptr), 0);
    // The low 16 bits set the left level and the high 16 bits the right level.
    ASSERT_TRUE(mci.setVolume(0x0000FFFFu)); // left full, right silent
    // 2000 to 2100 lies inside the tone, so the left peak comes near its amplitude of 16000 and
    // the right stays 0.
    ASSERT_EQ(mci.sendString(QStringLiteral("play v from 2000 to 2100"), nullptr), 0);
    waitStopped(mci, QStringLiteral("v"));
    int16_t left = 0, right = 0;
    for (size_t i = 0; i < rec.samples.size(); i += 2) {
        left = std::max(left, rec.samples[i]);
        right = std::max(right, rec.samples[i + 1]);
    }
    EXPECT_GT(left, 15000);
    EXPECT_EQ(right, 0);
    ASSERT_TRUE(mci.getVolume(&levels));
    EXPECT_EQ(levels, 0x0000FFFFu);
    // The volume is shared by the whole process, so it is set back for the tests that follow.
    mci.setVolume(0xFFFFFFFFu);
}

namespace {

struct CdInfoTrack {
    int number;
    int lsn;
    QString type;
};

// Tracks and lead-out (number 170) as cd-info lists them for a cue sheet.
QVector<CdInfoTrack> cdInfo(const QString& cue) {
    const QString out = QString::fromUtf8(runTool(
        QStringLiteral("cd-info"), {QStringLiteral("--no-cddb"), QStringLiteral("--no-device-info"),
                                    QStringLiteral("--no-disc-mode"), QStringLiteral("--cue-file"), cue}));
    QVector<CdInfoTrack> tracks;
    // Captures the track number, the second column (its start sector) and the type word of each
    // line.
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+): \\S+\\s+(\\d+) (\\w+)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        tracks.push_back({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3)});
    }
    return tracks;
}

QString msf(int sectors) {
    // 4500 sectors a minute (75 × 60), then seconds and frames: 200 sectors give 00:02:50.
    return QStringLiteral("%1:%2:%3")
        .arg(sectors / 4500, 2, 10, QLatin1Char('0'))
        .arg(sectors / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sectors % 75, 2, 10, QLatin1Char('0'));
}

} // namespace

TEST(Interpreter, CdImageTracksAsCdInfoListsThem) {
    QTemporaryDir dir;
    const QString cue = tn::test::writeCdImage(dir.path(), QStringLiteral("disc"),
                                               {{true, 150, 0}, {true, 200, 440}, {true, 113, 0}, {false, 300, 0}});
    const auto listed = cdInfo(cue);
    // Four tracks plus the lead-out.
    ASSERT_EQ(listed.size(), 5);
    Recorder rec;
    Interpreter mci(rec.factory());
    ASSERT_EQ(mci.sendString(QStringLiteral("open %1 type cdaudio alias cd wait shareable").arg(quoted(cue)), nullptr), 0);
    EXPECT_EQ(ask(mci, QStringLiteral("capability cd device type")), QStringLiteral("cdaudio"));
    // One fewer than listed, since the lead-out is not a track.
    EXPECT_EQ(ask(mci, QStringLiteral("status cd number of tracks")).toInt(), listed.size() - 1);
    EXPECT_EQ(ask(mci, QStringLiteral("status cd media present")), QStringLiteral("true"));
    ASSERT_EQ(mci.sendString(QStringLiteral("set cd time format msf"), nullptr), 0);
    for (int i = 0; i + 1 < listed.size(); ++i) {
        SCOPED_TRACE(i);
        const QString n = QString::number(listed[i].number);
        // A track's length runs from its start sector to the next entry's start, the lead-out for
        // the last track.
        EXPECT_EQ(ask(mci, QStringLiteral("status cd length track ") + n), msf(listed[i + 1].lsn - listed[i].lsn));
        EXPECT_EQ(ask(mci, QStringLiteral("status cd type track ") + n),
                  listed[i].type == QLatin1String("audio") ? QStringLiteral("audio") : QStringLiteral("other"));
    }
    ASSERT_EQ(mci.sendString(QStringLiteral("set cd time format milliseconds"), nullptr), 0);
    // Milliseconds from the disc's first sector: a track at sector 300 gives 4000 ms.
    EXPECT_EQ(ask(mci, QStringLiteral("status cd position track 2")).toInt(), listed[1].lsn * 1000 / 75);
    EXPECT_EQ(ask(mci, QStringLiteral("status cd length track 2")).toInt(), (listed[2].lsn - listed[1].lsn) * 1000 / 75);

    // A track plays up to the next one; the last audio track plays to the end of the audio, never into data.
    struct Case {
        QString command;
        int firstSector, endSector;
    } cases[] = {
        {QStringLiteral("play cd from 2 to 3"), listed[1].lsn, listed[2].lsn},
        {QStringLiteral("play cd from 3 to 4"), listed[2].lsn, listed[3].lsn},
        {QStringLiteral("play cd from 3 to 99"), listed[2].lsn, listed[3].lsn},
        {QStringLiteral("play cd from 1 to 2"), listed[0].lsn, listed[1].lsn},
    };
    ASSERT_EQ(mci.sendString(QStringLiteral("set cd time format tmsf"), nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        ASSERT_EQ(mci.sendString(c.command, nullptr), 0);
        EXPECT_EQ(ask(mci, QStringLiteral("status cd mode")), QStringLiteral("playing"));
        waitStopped(mci, QStringLiteral("cd"));
        // Each sector holds 588 frames, so the recorded frames must equal the range's sectors
        // times 588.
        EXPECT_EQ(rec.frames(), size_t(c.endSector - c.firstSector) * 588);
    }
    // Track 2 holds the tone from its first sample.
    ASSERT_EQ(mci.sendString(QStringLiteral("play cd from 2 to 3"), nullptr), 0);
    waitStopped(mci, QStringLiteral("cd"));
    EXPECT_NEAR(rec.onset(kRate), 0.0, 0.01);
    // Play ended at the start of track 3, so the position is track 3 at zero and track 3 is
    // current.
    EXPECT_EQ(ask(mci, QStringLiteral("status cd current track")), QStringLiteral("3"));
    EXPECT_EQ(ask(mci, QStringLiteral("status cd position")), QStringLiteral("03:00:00:00"));
    // The disc has four tracks, so track 9 is refused.
    EXPECT_EQ(mci.sendString(QStringLiteral("play cd from 9"), nullptr), BadTrack);
    // A second, shareable look at the same disc while it plays.
    ASSERT_EQ(mci.sendString(QStringLiteral("play cd from 1 to 4"), nullptr), 0);
    // A second alias on the same image opens while the first plays, and closing it leaves the
    // first open until its own close.
    ASSERT_EQ(mci.sendString(QStringLiteral("open %1 type cdaudio alias probe wait").arg(quoted(cue)), nullptr), 0);
    EXPECT_EQ(ask(mci, QStringLiteral("status probe number of tracks")).toInt(), 4);
    EXPECT_EQ(mci.sendString(QStringLiteral("close probe wait"), nullptr), 0);
    EXPECT_EQ(mci.sendString(QStringLiteral("close cd wait"), nullptr), 0);
}

TEST(Interpreter, TheLastTrackOfAnAudioDiscPlaysToTheEnd) {
    QTemporaryDir dir;
    const QString cue = tn::test::writeCdImage(dir.path(), QStringLiteral("audio"), {{true, 100, 0}, {true, 80, 0}});
    Recorder rec;
    Interpreter mci(rec.factory());
    ASSERT_EQ(mci.sendString(QStringLiteral("open %1 type cdaudio alias cd").arg(quoted(cue)), nullptr), 0);
    ASSERT_EQ(mci.sendString(QStringLiteral("set cd time format tmsf"), nullptr), 0);
    // What the player sends for the last track: "to" names the track after it.
    ASSERT_EQ(mci.sendString(QStringLiteral("play cd from 2 to 3"), nullptr), 0);
    waitStopped(mci, QStringLiteral("cd"));
    // All 80 × 588 frames of track 2 are played.
    EXPECT_EQ(rec.frames(), size_t(80 * 588));
    ASSERT_EQ(mci.sendString(QStringLiteral("set cd time format msf"), nullptr), 0);
    // The position is the end sector: 00:02:30 is 2 × 75 + 30 = 180 sectors from the disc's first
    // sector.
    EXPECT_EQ(ask(mci, QStringLiteral("status cd position")), QStringLiteral("00:02:30"));
}
