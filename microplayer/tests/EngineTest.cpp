// The player engine's command sequences against a recording layer, its status arithmetic, the volume in
// percent and the player object's events.
#include "microplayer/ClsMPlayer.h"
#include "microplayer/MainMod.h"
#include "microplayer/ModSoundVolume.h"
#include "microplayer/MpMod.h"
#include "microplayer/tests/FakeLayer.h"
#include "utility/cdaudio/DriveSource.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tn::microplayer;
using tn::test::FakeLayer;

namespace {

// These are the pair MciStopClose sends; they open every play sequence and are all the destructor
// sends.
const QString kStop = QStringLiteral("stop mplayer wait");
const QString kClose = QStringLiteral("close mplayer wait");

// Writes one byte so the path exists and PathExists lets the play go on.
QString makeFile(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
}

// A drive source whose one drive is a name of the test's choosing.
struct FakeDrives : tn::utility::CdDriveSource {
    QStringList list;
    // drives returns the list as set, and watching does nothing, so the list never changes during
    // a test.
    QStringList drives() override { return list; }
    void startWatching() override {}
    void stopWatching() override {}
};

// Installs the fake source for the scope and clears it by passing nullptr on leaving.
struct DriveScope {
    std::shared_ptr<FakeDrives> source = std::make_shared<FakeDrives>();
    explicit DriveScope(const QStringList& drives) {
        source->list = drives;
        tn::utility::setCdDriveSource(source);
    }
    ~DriveScope() { tn::utility::setCdDriveSource(nullptr); }
};

// Answers the three probe queries so IsAudioCd sees media, the given track count and a first track
// of type firstType.
void answerAudioDisc(FakeLayer& layer, const QString& tracks, const QString& firstType = QStringLiteral("audio")) {
    layer.answer(QStringLiteral("status audiocd_test media present wait"), QStringLiteral("true"));
    layer.answer(QStringLiteral("status audiocd_test number of tracks wait"), tracks);
    layer.answer(QStringLiteral("status audiocd_test type track 1 wait"), firstType);
}

} // namespace

// A missing file stops after stop and close, and a failed open sends no play. Tracks 0 and 100
// both become 1, giving from 1 to 2, while track 99 asks for from 99 to 100.
TEST(MpMod, PlayCommandsAsSent) {
    QTemporaryDir dir;
    // The quotes in the name check QuoteName: each inner quote must appear doubled in the expected
    // open command.
    const QString song = makeFile(dir, QStringLiteral("my song \"live\".mp3"));
    const QString quotedSong = QStringLiteral("\"") + dir.filePath(QStringLiteral("my song \"\"live\"\".mp3")) +
                               QStringLiteral("\"");
    struct Case {
        const char* name;
        std::function<bool()> call;
        QStringList failing; // commands that fail
        bool result;
        QStringList sent;
    } cases[] = {
        {"file", [&] { return MciPlayFile(song); }, {}, true,
         {kStop, kClose, QStringLiteral("open ") + quotedSong + QStringLiteral(" alias mplayer wait shareable"),
          QStringLiteral("play mplayer notify")}},
        {"missing file", [&] { return MciPlayFile(dir.filePath(QStringLiteral("gone.mp3"))); }, {}, false,
         {kStop, kClose}},
        {"file that does not open",
         [&] { return MciPlayFile(song); },
         {QStringLiteral("open ") + quotedSong + QStringLiteral(" alias mplayer wait shareable")}, false,
         {kStop, kClose, QStringLiteral("open ") + quotedSong + QStringLiteral(" alias mplayer wait shareable")}},
        {"track 3", [] { return MciPlayCdTrack(QStringLiteral("/dev/sr0"), 3); }, {}, true,
         {kStop, kClose, QStringLiteral("open \"/dev/sr0\" type cdaudio alias mplayer wait shareable"),
          QStringLiteral("set mplayer time format tmsf wait"), QStringLiteral("play mplayer from 3 to 4")}},
        {"track 0", [] { return MciPlayCdTrack(QStringLiteral("/dev/sr0"), 0); }, {}, true,
         {kStop, kClose, QStringLiteral("open \"/dev/sr0\" type cdaudio alias mplayer wait shareable"),
          QStringLiteral("set mplayer time format tmsf wait"), QStringLiteral("play mplayer from 1 to 2")}},
        {"track 100", [] { return MciPlayCdTrack(QStringLiteral("/dev/sr0"), 100); }, {}, true,
         {kStop, kClose, QStringLiteral("open \"/dev/sr0\" type cdaudio alias mplayer wait shareable"),
          QStringLiteral("set mplayer time format tmsf wait"), QStringLiteral("play mplayer from 1 to 2")}},
        {"track 99", [] { return MciPlayCdTrack(QStringLiteral("/dev/sr0"), 99); }, {QStringLiteral("play mplayer from 99 to 100")},
         false,
         {kStop, kClose, QStringLiteral("open \"/dev/sr0\" type cdaudio alias mplayer wait shareable"),
          QStringLiteral("set mplayer time format tmsf wait"), QStringLiteral("play mplayer from 99 to 100")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLayer layer;
        // Failing commands get code 270. The error is checked after the call, so it comes from the
        // last command sent, which in each failing case is the failing one.
        for (const QString& f : c.failing)
            layer.answer(f, QString(), 270);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(layer.sent, c.sent);
        // The empty text in the successful cases shows that each successful command clears the
        // text left by earlier ones.
        EXPECT_EQ(LastMciError(), c.failing.isEmpty() ? QString() : QStringLiteral("error 270"));
    }
}

// For a file, 7450800 ms is 7450.8 s, which rounds to 7451, 02:04:11, and 3725400 ms gives
// 01:02:05 at 50 percent. For disc track 2, 400000 less its 300000 start is 00:01:40 of 00:03:20.
// A track reply of ? is no number, so length and track stay 0, the raw 5000 ms shows as 00:00:05
// and percent stays 0. At its end, the started track 2 is asked for instead of 3, and its 200000
// ms is capped at the length, giving 100 percent.
TEST(MpMod, PlayStatusFromTheReplies) {
    struct Case {
        const char* name;
        QMap<QString, QString> replies;
        bool isCd;
        qint32 track;
        QString length, position;
        float percent;
        qint32 started = 0; // the disc track the player started
    } cases[] = {
        {"file",
         {{QStringLiteral("capability mplayer device type wait"), QStringLiteral("mpegvideo")},
          {QStringLiteral("status mplayer length wait"), QStringLiteral("7450800")},
          {QStringLiteral("status mplayer position wait"), QStringLiteral("3725400")}},
         false, 0, QStringLiteral("02:04:11"), QStringLiteral("01:02:05"), 50},
        {"cd track 2",
         {{QStringLiteral("capability mplayer device type wait"), QStringLiteral("cdaudio")},
          {QStringLiteral("status mplayer current track wait"), QStringLiteral("2")},
          {QStringLiteral("status mplayer length track 2 wait"), QStringLiteral("200000")},
          {QStringLiteral("status mplayer position track 2 wait"), QStringLiteral("300000")},
          {QStringLiteral("status mplayer position wait"), QStringLiteral("400000")}},
         true, 2, QStringLiteral("00:03:20"), QStringLiteral("00:01:40"), 50},
        {"cd without a current track",
         {{QStringLiteral("capability mplayer device type wait"), QStringLiteral("cdaudio")},
          {QStringLiteral("status mplayer current track wait"), QStringLiteral("?")},
          {QStringLiteral("status mplayer position wait"), QStringLiteral("5000")}},
         true, 0, QStringLiteral("00:00:00"), QStringLiteral("00:00:05"), 0},
        // Played to its end: the device stands at the next track; the track started is what is shown.
        {"cd track 2 at its end",
         {{QStringLiteral("capability mplayer device type wait"), QStringLiteral("cdaudio")},
          {QStringLiteral("status mplayer current track wait"), QStringLiteral("3")},
          {QStringLiteral("status mplayer length track 2 wait"), QStringLiteral("200000")},
          {QStringLiteral("status mplayer position track 2 wait"), QStringLiteral("300000")},
          {QStringLiteral("status mplayer position wait"), QStringLiteral("500000")}},
         true, 2, QStringLiteral("00:03:20"), QStringLiteral("00:03:20"), 100, 2},
        {"nothing open", {}, false, 0, QStringLiteral("00:00:00"), QString(), 0},
        {"length not a number",
         {{QStringLiteral("status mplayer length wait"), QStringLiteral("long")},
          {QStringLiteral("status mplayer position wait"), QStringLiteral("1000")}},
         false, 0, QStringLiteral("00:00:00"), QStringLiteral("00:00:01"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no replies set, the device type is not cdaudio, the length reads 0 and the empty
        // position leaves Position empty. A length of "long" reads as 0 in the same way.
        FakeLayer layer;
        for (auto it = c.replies.begin(); it != c.replies.end(); ++it)
            layer.answer(it.key(), it.value());
        const PLAY_STATUS st = MciPlayStatus(c.started);
        EXPECT_EQ(st.IsCD, c.isCd);
        EXPECT_EQ(st.Track, c.track);
        EXPECT_EQ(st.Length, c.length);
        EXPECT_EQ(st.Position, c.position);
        EXPECT_FLOAT_EQ(st.Percent, c.percent);
        // In every case the first command sets milliseconds and the last restores tmsf, whichever
        // branch was taken.
        EXPECT_EQ(layer.sent.first(), QStringLiteral("set mplayer time format milliseconds wait"));
        EXPECT_EQ(layer.sent.last(), QStringLiteral("set mplayer time format tmsf wait"));
    }
}

// Each case calls all three probes on one drive. TRUE and Audio pass because replies are compared
// in lower case. A data first track fails IsAudioCd yet still counts 3 tracks. No media gives 0
// tracks, and its length n/a, lacking a colon, gives an empty text, since CdTrackLength does not
// check for media. Zero tracks fail IsAudioCd.
TEST(MpMod, CdProbesOpenShareableAndAlwaysClose) {
    const QString open = QStringLiteral("open \"/dev/sr1\" type cdaudio alias audiocd_test wait shareable");
    const QString close = QStringLiteral("close audiocd_test wait");
    const QString drive = QStringLiteral("/dev/sr1");
    struct Case {
        const char* name;
        QString present, tracks, type, length;
        bool openFails;
        bool audio;
        qint32 count;
        QString lengthText;
    } cases[] = {
        {"audio disc", QStringLiteral("TRUE"), QStringLiteral("12"), QStringLiteral("Audio"), QStringLiteral("04:05:06"),
         false, true, 12, QStringLiteral("04:05:06")},
        {"data first", QStringLiteral("true"), QStringLiteral("3"), QStringLiteral("other"), QStringLiteral("01:00:00"),
         false, false, 3, QStringLiteral("01:00:00")},
        {"no media", QStringLiteral("false"), QStringLiteral("3"), QStringLiteral("audio"), QStringLiteral("n/a"), false,
         false, 0, QString()},
        {"no tracks", QStringLiteral("true"), QStringLiteral("0"), QStringLiteral("audio"), QString(), false, false, 0,
         QString()},
        {"no drive", QString(), QString(), QString(), QString(), true, false, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLayer layer;
        // Code 300 on the probe open makes every probe return before sending any query.
        if (c.openFails)
            layer.answer(open, QString(), 300);
        layer.answer(QStringLiteral("status audiocd_test media present wait"), c.present);
        layer.answer(QStringLiteral("status audiocd_test number of tracks wait"), c.tracks);
        layer.answer(QStringLiteral("status audiocd_test type track 1 wait"), c.type);
        layer.answer(QStringLiteral("status audiocd_test length track 2 wait"), c.length);
        EXPECT_EQ(IsAudioCd(drive), c.audio);
        EXPECT_EQ(CdTrackCount(drive), c.count);
        EXPECT_EQ(CdTrackLength(drive, 2), c.lengthText);
        // One open per probe call, three in all.
        EXPECT_EQ(layer.count(open), 3);
        // Every probe that opened closed again; none that failed to open sent more.
        EXPECT_EQ(layer.count(close), c.openFails ? 0 : 3);
        if (c.openFails) {
            // Only the three opens were sent, so no probe queried or closed after a failed open.
            EXPECT_EQ(layer.sent.size(), 3);
        }
    }
}

// Setting: 150 clamps to 100 and -5 to 0. 100 gives 65535 in each half, 0xFFFFFFFF, and 50 gives
// 0x8000 in each half. NaN gives 0.
TEST(ModSoundVolume, PercentToLevelsAndBack) {
    struct SetCase {
        float percent;
        uint32_t levels;
    } sets[] = {{150, 0xFFFFFFFFu}, {100, 0xFFFFFFFFu}, {-5, 0}, {50, 0x80008000u}, {0, 0},
                {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.percent);
        FakeLayer layer;
        SetWaveVolume(c.percent);
        ASSERT_EQ(layer.volumeWrites.size(), 1);
        EXPECT_EQ(layer.volumeWrites[0], c.levels);
    }
    struct GetCase {
        uint32_t levels;
        bool readable;
        float percent;
    } gets[] = {{0x40008000u, true, 50.0008f}, {0x80004000u, true, 50.0008f}, {0xFFFF0000u, true, 100},
                {0, true, 0}, {0xFFFFFFFFu, false, 0}};
    // Reading: 0x40008000 and 0x80004000 both give the louder 0x8000, and 32768 * 100 / 65535 =
    // 50.0008. 0xFFFF0000 gives 100 from the upper half, and an unreadable volume gives 0 whatever
    // levels holds.
    for (const GetCase& c : gets) {
        SCOPED_TRACE(c.levels);
        FakeLayer layer;
        layer.levels = c.levels;
        layer.volumeReadable = c.readable;
        EXPECT_NEAR(GetWaveVolume(), c.percent, 1e-3);
        // Reading the volume writes nothing.
        EXPECT_TRUE(layer.volumeWrites.isEmpty());
    }
}

TEST(MainMod, TextHelpers) {
    struct Clock {
        double seconds;
        const char* text;
    } clocks[] = {{90000, "01:00:00"}, {3725.4, "01:02:05"}, {0.5, "00:00:00"}, {1.5, "00:00:02"},
                  {86399.4, "23:59:59"}, {0, "00:00:00"}};
    // 90000 s wraps to 01:00:00. Halves round to even, so 0.5 gives 00:00:00 and 1.5 gives
    // 00:00:02, while 86399.4 rounds to 86399, 23:59:59.
    for (const Clock& c : clocks)
        EXPECT_EQ(SecondsToClock(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    struct Name {
        const char* path;
        const char* name;
    } names[] = {{"/music/a b.mp3", "a b.mp3"}, {"C:\\x\\y.wma", "y.wma"}, {"plain", "plain"}, {"/dir/", ""}};
    // A path ending in a separator gives an empty name, and backslashes split like slashes.
    for (const Name& n : names)
        EXPECT_EQ(FileNameOf(QString::fromUtf8(n.path)), QString::fromUtf8(n.name)) << n.path;
    EXPECT_EQ(TrimAtNull(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")), QStringLiteral("ab"));
    EXPECT_EQ(TrimAtNull(QStringLiteral("abc")), QStringLiteral("abc"));
    QTemporaryDir dir;
    // A folder counts as existing.
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.filePath(QStringLiteral("none"))));
    EXPECT_FALSE(PathExists(QString()));
    EXPECT_TRUE(ShortPathOf(dir.filePath(QStringLiteral("none"))).isEmpty());
}

// The drive scope lists /dev/fakecd, so Play takes that text as a drive. Spaces around a file are
// trimmed before the start signal, and a failed open reports error 271. Track 0 starts as track 1,
// and a drive without disc answers gives only Stopped.
TEST(ClsMPlayer, PlayRaisesWhatHappened) {
    QTemporaryDir dir;
    const QString song = makeFile(dir, QStringLiteral("song.mp3"));
    const QString openSong = QStringLiteral("open \"%1\" alias mplayer wait shareable").arg(song);
    const QString drive = QStringLiteral("/dev/fakecd");
    DriveScope drives({drive});
    struct Case {
        const char* name;
        QString item;
        qint32 track;
        bool audioDisc;
        QString failing;
        QString fileStart, cdStart;
        qint32 cdTrack;
        QString error;
    } cases[] = {
        {"empty", QStringLiteral("  "), 1, false, {}, {}, {}, 0, {}},
        {"missing file", dir.filePath(QStringLiteral("gone.mp3")), 1, false, {}, {}, {}, 0, {}},
        {"file", QStringLiteral(" ") + song + QStringLiteral(" "), 1, false, {}, song, {}, 0, {}},
        {"file that fails", song, 1, false, openSong, {}, {}, 0, QStringLiteral("error 271")},
        {"disc track 0", drive, 0, true, {}, {}, drive, 1, {}},
        {"disc track 7", drive, 7, true, {}, {}, drive, 7, {}},
        {"no audio disc", drive, 2, false, {}, {}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLayer layer;
        // Without these answers the probe's media check does not read true, so Play returns after
        // Stopped.
        if (c.audioDisc)
            answerAudioDisc(layer, QStringLiteral("9"));
        if (!c.failing.isEmpty())
            layer.answer(c.failing, QString(), 271);
        clsMPlayer player;
        QSignalSpy stopped(&player, &clsMPlayer::Stopped), file(&player, &clsMPlayer::FilePlayStart),
            cd(&player, &clsMPlayer::CdPlayStart), error(&player, &clsMPlayer::MPError);
        player.Play(c.item, c.track);
        // Play always begins with Stop_, so each case sees exactly one Stopped, even for an empty
        // item.
        EXPECT_EQ(stopped.size(), 1);
        EXPECT_EQ(file.size(), c.fileStart.isEmpty() ? 0 : 1);
        if (!c.fileStart.isEmpty()) {
            EXPECT_EQ(file[0][0].toString(), c.fileStart);
        }
        EXPECT_EQ(cd.size(), c.cdStart.isEmpty() ? 0 : 1);
        if (!c.cdStart.isEmpty()) {
            EXPECT_EQ(cd[0][0].toString(), c.cdStart);
            EXPECT_EQ(cd[0][1].toInt(), c.cdTrack);
            // The disc cases send their play command with the clamped track exactly once.
            EXPECT_EQ(layer.count(QStringLiteral("play mplayer from %1 to %2").arg(c.cdTrack).arg(c.cdTrack + 1)), 1);
        }
        EXPECT_EQ(error.size(), c.error.isEmpty() ? 0 : 1);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error[0][0].toString(), c.error);
        }
    }
}

TEST(ClsMPlayer, StatusAtMostOnceASecondOnAMonotonicClock) {
    FakeLayer layer;
    qint64 now = 5000;
    // The injected clock reads the local now, so the test moves time by hand.
    auto player = std::make_unique<clsMPlayer>(nullptr, [&now] { return now; });
    // Each status exchange begins with this command, so counting it counts exchanges.
    const QString exchange = QStringLiteral("set mplayer time format milliseconds wait");
    // The clock starts at 5000 and nothing has been cached, so the first call exchanges at once;
    // with no position reply, PlayTime shows dashes.
    EXPECT_EQ(player->PlayTime(), QStringLiteral("--:--:--"));
    EXPECT_EQ(layer.count(exchange), 1);
    layer.answer(QStringLiteral("status mplayer position wait"), QStringLiteral("61000"));
    layer.answer(QStringLiteral("status mplayer length wait"), QStringLiteral("122000"));
    // Only 999 ms have passed, so the cached status is reused and the new replies are not seen
    // yet.
    now += 999;
    EXPECT_EQ(player->PlayTime(), QStringLiteral("--:--:--"));
    EXPECT_EQ(player->PlayTimePC(), 0);
    EXPECT_EQ(layer.count(exchange), 1);
    // At 1000 ms the status is renewed. The device type is not answered as cdaudio, so the file
    // branch reads the length: 61000 ms is 00:01:01, half of 122000.
    now += 1;
    EXPECT_EQ(player->PlayTime(), QStringLiteral("00:01:01"));
    EXPECT_FLOAT_EQ(player->PlayTimePC(), 50);
    EXPECT_EQ(layer.count(exchange), 2);
    // Each further second gives one more exchange.
    now += 1000;
    player->PlayTimePC();
    EXPECT_EQ(layer.count(exchange), 3);

    layer.answer(QStringLiteral("status mplayer mode wait"), QStringLiteral("Playing"));
    // Playing compares the mode reply in lower case, so "Playing" matches.
    EXPECT_TRUE(player->Playing());
    layer.sent.clear();
    QSignalSpy stopped(player.get(), &clsMPlayer::Stopped);
    // Destroying the player sends only stop and close, and emits no Stopped.
    player.reset();
    EXPECT_EQ(layer.sent, (QStringList{kStop, kClose}));
    EXPECT_EQ(stopped.size(), 0);
}

TEST(ClsMPlayer, AFileThatCannotBeDecodedGivesTheLayersError) {
    // The process's own interpreter, on the null output (this machine has no sound device).
    QTemporaryDir dir;
    // A folder named .mp3 passes PathExists, so Play reaches the open command and reports the
    // layer's error.
    QDir(dir.path()).mkdir(QStringLiteral("folder.mp3"));
    const QString junk = makeFile(dir, QStringLiteral("junk.mp3"));
    for (const QString& item : {dir.filePath(QStringLiteral("folder.mp3")), junk}) {
        SCOPED_TRACE(item.toStdString());
        clsMPlayer player;
        QSignalSpy error(&player, &clsMPlayer::MPError), file(&player, &clsMPlayer::FilePlayStart);
        player.Play(item, 1);
        // Each item gives one MPError and no FilePlayStart; afterwards nothing plays and PlayTime
        // falls back to dashes.
        ASSERT_EQ(error.size(), 1);
        EXPECT_EQ(error[0][0].toString(), QStringLiteral("The file holds no sound that can be played."));
        EXPECT_EQ(file.size(), 0);
        EXPECT_FALSE(player.Playing());
        EXPECT_EQ(player.PlayTime(), QStringLiteral("--:--:--"));
    }
}
