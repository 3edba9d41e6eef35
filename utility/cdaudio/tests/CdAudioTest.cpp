/*
 * Tests the CD classes against generated CUE/BIN images served through a fake drive source. Disc
 * facts are checked against cd-paranoia, cd-info and an independent Python computation, and ripped
 * samples against the BIN bytes. Cancel and destroy cleanup, watcher signals and unreadable-image
 * reports are covered too. CdFixture installs FakeDrives before each test and restores the system
 * source after, so drive numbers in CdRipper and CdDevice come from drives->list. The
 * CdSystemDrives tests use the real system source and the image environment variable.
 */
#include "platform/cdio/Device.h"
#include "utility/cdaudio/CdDevice.h"
#include "utility/cdaudio/CdRipper.h"
#include "utility/cdaudio/CdWatcher.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"

#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

using namespace tn::utility;
using tn::test::ImageTrack;

namespace {

// Image files stand in for drives; the test says when the media changed.
class FakeDrives : public CdDriveSource {
public:
    QStringList list;
    int starts = 0, stops = 0;
    // The list is returned as it stands; tests edit it and then call change.
    QStringList drives() override { return list; }
    // Calls are counted so tests can check that the watcher starts and stops the source once.
    void startWatching() override { ++starts; }
    void stopWatching() override { ++stops; }
    // The watcher lives on the same thread, so its look has finished by the time change returns.
    void change() { Q_EMIT mediaChanged(); }
};

struct CdFixture : ::testing::Test {
    tn::test::TempHome home;
    std::shared_ptr<FakeDrives> drives = std::make_shared<FakeDrives>();
    void SetUp() override { setCdDriveSource(drives); }
    // Passing nullptr makes the next cdDriveSource call build the system source again.
    void TearDown() override { setCdDriveSource(nullptr); }
    QString image(const QString& name, const QVector<ImageTrack>& tracks) {
        // All images are written under the temporary home's img folder.
        return tn::test::writeCdImage(home.file(QStringLiteral("img")), name, tracks);
    }
};

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    // Both output streams are returned together; a timeout fails the test but still returns
    // whatever was read.
    return p.readAllStandardOutput() + p.readAllStandardError();
}

// Audio track lengths in sectors from cd-paranoia's table of contents.
QVector<int> paranoiaLengths(const QString& cue) {
    const QString out = QString::fromLocal8Bit(
        run(QStringLiteral("cd-paranoia"), {QStringLiteral("-Q"), QStringLiteral("-d"), cue}));
    QVector<int> lengths;
    // Matches table lines such as " 1.   225 [" and captures the sector count after the track
    // number.
    static const QRegularExpression line(QStringLiteral("^\\s*\\d+\\.\\s+(\\d+)\\s+\\["),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();)
        lengths << it.next().captured(1).toInt();
    return lengths;
}

// The disc id and query command computed by Python from cd-info's track list (MSF includes the lead-in).
QStringList cdInfoCddb(const QString& cue) {
    const QByteArray info =
        run(QStringLiteral("cd-info"), {QStringLiteral("--no-header"), QStringLiteral("--no-device-info"),
                                        QStringLiteral("--no-disc-mode"), QStringLiteral("--cue-file"), cue});
    // MSF times from cd-info become frames and the leadout line gives the end; the script prints
    // the id in decimal, then the query line.
    const QString code = QStringLiteral(R"(
import re, sys
text = sys.stdin.read() if False else open(sys.argv[1]).read()
starts = []
lead = None
for m in re.finditer(r'^\s*(\d+): (\d\d):(\d\d):(\d\d)\s+\d+\s+(\w+)', text, re.M):
    f = (int(m.group(2)) * 60 + int(m.group(3))) * 75 + int(m.group(4))
    if m.group(5) == 'leadout': lead = f
    else: starts.append(f)
def ds(n): return sum(int(c) for c in str(n))
n = sum(ds(s // 75) for s in starts)
t = lead // 75 - starts[0] // 75
did = ((n % 255) << 24) | (t << 8) | len(starts)
print(did)
print('cddb query %08x %d %s %d' % (did, len(starts), ' '.join(str(s) for s in starts), lead // 75))
)");
    // The cd-info output goes to a temporary file whose name is passed to the script.
    QTemporaryFile f;
    EXPECT_TRUE(f.open());
    f.write(info);
    f.flush();
    return QString::fromUtf8(tn::test::python(code, {f.fileName()})).trimmed().split(u'\n');
}

// One data track of 300 sectors, then audio tracks of 225, 188 and 1315 sectors.
const QVector<ImageTrack> kMixed = {{false, 300}, {true, 225, 440}, {true, 188, 660}, {true, 1315, 880}};

} // namespace

TEST_F(CdFixture, DiscFactsAgreeWithTheCdTools) {
    struct Case {
        const char* name;
        QVector<ImageTrack> tracks;
    };
    // 75 * 61 + 74 sectors is 61 seconds and 74 frames, which must show as 1:01 with the leftover
    // frames dropped; "enhanced" ends with a data track.
    const Case cases[] = {
        {"mixed", kMixed},
        {"audio", {{true, 4500, 440}, {true, 13, 550}, {true, 7777, 330}, {true, 75 * 61 + 74, 990}}},
        {"enhanced", {{true, 900, 440}, {true, 1200, 500}, {false, 600}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cue = image(QString::fromLatin1(c.name), c.tracks);
        drives->list = {cue};
        CdRipper r;
        // OpenDrive numbers drives from 1, unlike AudioCdName's 0-based index.
        ASSERT_TRUE(r.OpenDrive(1));
        const QVector<int> lengths = paranoiaLengths(cue);
        ASSERT_EQ(r.TrackCount(), lengths.size());
        int total = 0;
        for (int t = 1; t <= lengths.size(); ++t) {
            // Lengths truncate to whole seconds: 225 sectors / 75 gives 3, shown as 0:03.
            const int secs = lengths[t - 1] / 75;
            total += lengths[t - 1];
            EXPECT_EQ(r.TrackLength(t),
                      QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0')));
        }
        // The total is summed in sectors before dividing, so the frames that each track length
        // drops can add up to whole seconds.
        EXPECT_EQ(r.TotalLength(),
                  QStringLiteral("%1:%2").arg(total / 75 / 60).arg(total / 75 % 60, 2, 10, QLatin1Char('0')));
        const QStringList cddb = cdInfoCddb(cue);
        ASSERT_EQ(cddb.size(), 2);
        // DiscId is compared with the decimal text the script prints.
        EXPECT_EQ(r.DiscId(), cddb[0]);
        EXPECT_EQ(r.CddbQueryText(), cddb[1]);
        EXPECT_FALSE(r.Version().isEmpty());
    }
}

TEST_F(CdFixture, IndexesOutsideTheListGiveNothing) {
    drives->list = {image(QStringLiteral("mixed"), kMixed)};
    CdRipper r;
    // Drive 0, one past the single drive, and a negative number are all outside the list.
    for (int drive : {0, 2, -1}) {
        EXPECT_FALSE(r.OpenDrive(drive));
        EXPECT_EQ(r.TrackCount(), 0);
        EXPECT_EQ(r.TotalLength(), QString());
        EXPECT_EQ(r.DiscId(), QString());
        EXPECT_EQ(r.CddbQueryText(), QString());
        EXPECT_EQ(CdDevice().DrivePath(drive), QString());
    }
    ASSERT_TRUE(r.OpenDrive(1));
    // Track 0, one past the three audio tracks, and a negative number are all rejected.
    for (int track : {0, 4, -3})
        EXPECT_EQ(r.TrackLength(track), QString());
    EXPECT_EQ(CdDevice().DrivePath(1), drives->list[0]);

    // A track outside the disc completes at once as failed, exactly once.
    QSignalSpy complete(&r, &CdRipper::TrackComplete);
    QSignalSpy start(&r, &CdRipper::TrackStart);
    EXPECT_FALSE(r.RipTrack(4, home.file(QStringLiteral("x.wav"))));
    ASSERT_TRUE(complete.wait(30000));
    EXPECT_EQ(complete.size(), 1);
    // The second argument of TrackComplete is true for a failed or cancelled rip.
    EXPECT_EQ(complete[0][1].toBool(), true);
    EXPECT_EQ(start.size(), 0);
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("x.wav"))));
}

TEST_F(CdFixture, RippedSamplesEqualTheImageBytes) {
    const QString cue = image(QStringLiteral("mixed"), kMixed);
    drives->list = {cue};
    QByteArray bin;
    {
        // The BIN beside the sheet holds the raw 2352-byte sectors, read whole for comparison.
        QFile f(QString(cue).replace(QStringLiteral(".cue"), QStringLiteral(".bin")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bin = f.readAll();
    }
    CdRipper r;
    ASSERT_TRUE(r.OpenDrive(1));
    // Audio track 1 is the disc's second track (after the data track).
    const struct {
        int track, firstSector, sectors;
    } cases[] = {{1, 300, 225}, {3, 713, 1315}, {2, 525, 188}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        const QString wav = home.file(QStringLiteral("t%1.wav").arg(c.track));
        QSignalSpy start(&r, &CdRipper::TrackStart), progress(&r, &CdRipper::TrackProgress),
            complete(&r, &CdRipper::TrackComplete);
        ASSERT_TRUE(r.RipTrack(c.track, wav));
        ASSERT_TRUE(complete.wait(60000));
        ASSERT_EQ(complete.size(), 1);
        EXPECT_EQ(complete[0][0].toInt(), c.track);
        EXPECT_FALSE(complete[0][1].toBool());
        ASSERT_EQ(start.size(), 1);
        ASSERT_FALSE(progress.isEmpty());
        // Progress must rise strictly and end at exactly 100.
        float last = -1;
        for (const auto& p : progress) {
            EXPECT_EQ(p[0].toInt(), c.track);
            EXPECT_GT(p[1].toFloat(), last);
            last = p[1].toFloat();
        }
        EXPECT_EQ(last, 100.0f);

        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray out = f.readAll();
        // A 44-byte WAV header followed by the sectors unchanged.
        ASSERT_EQ(out.size(), 44 + c.sectors * 2352);
        EXPECT_TRUE(out.mid(44) == bin.mid(qsizetype(c.firstSector) * 2352, qsizetype(c.sectors) * 2352));
        // The header as Python's wave module reads it.
        const QByteArray facts =
            tn::test::python(QStringLiteral("import "
                                            "wave,sys\nw=wave.open(sys.argv[1])\nprint(w.getnchannels(),w."
                                            "getsampwidth(),w.getframerate(),w.getnframes())"),
                             {wav});
        // Each 2352-byte sector holds 588 stereo 16-bit frames (2352 / 4) at 44100 Hz.
        EXPECT_EQ(facts.trimmed(), QByteArray("2 2 44100 ") + QByteArray::number(c.sectors * 588));
    }
    // Nothing but the finished files was left in the folder.
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*.wav*")}, QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(CdFixture, CancelEndsOnceAsFailedAndLeavesNoPartialFile) {
    // An 80-minute silent track: long enough that a cancel always lands inside it.
    const QString cue = image(QStringLiteral("long"), {{true, 75 * 60 * 80, 0}});
    drives->list = {cue};
    const struct {
        const char* name;
        bool atFirstProgress; // else at once after the start
        bool targetExists;
    } cases[] = {{"midway", true, false}, {"at once", false, false}, {"over an existing file", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = home.file(QString::fromLatin1(c.name));
        QDir().mkpath(dir);
        const QString wav = dir + QStringLiteral("/track.wav");
        if (c.targetExists)
            tn::test::writeFile(wav, "keep me");
        CdRipper r;
        ASSERT_TRUE(r.OpenDrive(1));
        QSignalSpy progress(&r, &CdRipper::TrackProgress), complete(&r, &CdRipper::TrackComplete);
        if (c.atFirstProgress)
            QObject::connect(&r, &CdRipper::TrackProgress, &r, [&r] { r.CancelRip(); });
        ASSERT_TRUE(r.RipTrack(1, wav));
        EXPECT_TRUE(r.isRipping());
        EXPECT_FALSE(r.RipTrack(1, wav)); // one rip at a time
        if (!c.atFirstProgress)
            r.CancelRip();
        ASSERT_TRUE(complete.wait(120000));
        // Pending events run before isRipping and the completion count are checked, so late
        // signals would be counted.
        QCoreApplication::processEvents();
        ASSERT_EQ(complete.size(), 1);
        EXPECT_TRUE(complete[0][1].toBool());
        EXPECT_FALSE(r.isRipping());
        if (c.atFirstProgress) {
            ASSERT_FALSE(progress.isEmpty());
            // The cancel landed before the track's end.
            EXPECT_LT(progress.last()[1].toFloat(), 100.0f);
        }
        const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        if (c.targetExists) {
            // An existing target is left with its original contents.
            EXPECT_EQ(left, QStringList{QStringLiteral("track.wav")});
            EXPECT_EQ(tn::test::readFile(wav), QByteArray("keep me"));
        } else {
            EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
        }
    }
}

TEST_F(CdFixture, DestroyingARipperMidwayLeavesNoFile) {
    drives->list = {image(QStringLiteral("long"), {{true, 75 * 60 * 80, 0}})};
    const QString dir = home.file(QStringLiteral("out"));
    QDir().mkpath(dir);
    {
        // The ripper leaves scope while the 80-minute track is still being ripped.
        CdRipper r;
        ASSERT_TRUE(r.OpenDrive(1));
        ASSERT_TRUE(r.RipTrack(1, dir + QStringLiteral("/a.wav")));
    }
    // Pending events run before the folder is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CdFixture, WatcherReportsArrivalsAndRemovals) {
    const QString a = image(QStringLiteral("a"), kMixed);
    const QString data = image(QStringLiteral("data"), {{false, 400}});
    const QString b = image(QStringLiteral("b"), {{true, 500, 300}});
    // A path that was never written, so it cannot be opened.
    const QString missing = home.file(QStringLiteral("img/none.cue"));
    drives->list = {a, data, missing};

    CdWatcher w;
    QSignalSpy in(&w, &CdWatcher::AudioCdIN), out(&w, &CdWatcher::AudioCdOUT);
    // Only a counts: data has no audio track and missing cannot be opened.
    EXPECT_EQ(w.AudioCdCount(), 1);
    EXPECT_TRUE(w.AudioCdName(0).contains(a));
    EXPECT_EQ(w.AudioCdName(1), QString());
    EXPECT_EQ(w.AudioCdName(-1), QString());
    drives->change(); // not watching yet
    EXPECT_EQ(in.size() + out.size(), 0);

    ASSERT_TRUE(w.StartWatching());
    EXPECT_EQ(drives->starts, 1);

    struct Step {
        const char* what;
        std::function<void()> act;
        int in, out, count;
    };
    // in and out are running totals of signals; count is the number of audio CDs after the step.
    const Step steps[] = {
        {"nothing changed", [] {}, 0, 0, 1},
        {"second audio CD",
         [&] {
             drives->list = {a, data, b};
         },
         1, 0, 2},
        {"first one ejected",
         [&] {
             drives->list = {data, b};
         },
         1, 1, 1},
        {"another disc in the same drive",
         [&] {
             // Rewriting b with other tracks gives the same drive a new disc id, so it reads as
             // one removal and one arrival.
             tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("b"),
                                    {{true, 800, 300}, {true, 90, 200}});
         },
         2, 2, 1},
        {"data disc becomes audio",
         [&] { tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("data"), kMixed); }, 3,
         2, 2},
        {"all gone", [&] { drives->list.clear(); }, 3, 4, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        drives->change();
        EXPECT_EQ(in.size(), s.in);
        EXPECT_EQ(out.size(), s.out);
        EXPECT_EQ(w.AudioCdCount(), s.count);
    }

    w.StopWatching();
    w.StopWatching();
    // The second StopWatching returns early, so the source is stopped only once.
    EXPECT_EQ(drives->stops, 1);
    drives->list = {a};
    // After stopping, a change gives no signal.
    drives->change();
    EXPECT_EQ(in.size(), 3);
    CdWatcher never;
    never.StopWatching(); // harmless without a start
}

// Images that hold no audio CD that can be read are named once each, with why: a BIN file that is gone (also
// one whose sheet names another data file, which is named beside it), a sheet whose second track starts where
// its BIN has ended, data tracks only; an image named again when it breaks again.
TEST_F(CdFixture, WatcherNamesImagesThatCannotBeRead) {
    const QString good = image(QStringLiteral("good"), {{true, 150, 440}});
    const QString noBin = image(QStringLiteral("nobin"), {{true, 150, 440}});
    const QString bin = home.file(QStringLiteral("img/nobin.bin"));
    // Removing the BIN leaves the sheet's data file missing.
    ASSERT_TRUE(QFile::remove(bin));
    // libcdio reads "other.bin" whatever the sheet's FILE line says.
    const QString other = image(QStringLiteral("other"), {{true, 150, 440}});
    const QString otherBin = home.file(QStringLiteral("img/other.bin"));
    const QString raw = home.file(QStringLiteral("img/data/t1.raw"));
    QDir().mkpath(home.file(QStringLiteral("img/data")));
    ASSERT_TRUE(QFile::rename(otherBin, raw));
    QByteArray sheet = tn::test::readFile(other);
    // The sheet now names data/t1.raw, and other.bin is the file read, so the report carries both.
    sheet.replace("FILE \"other.bin\"", "  FILE \"data/t1.raw\"");
    tn::test::writeFile(other, sheet);
    const QString past = image(QStringLiteral("past"), {{true, 150, 440}, {true, 150, 550}});
    // Cutting the BIN to the first track's 150 sectors leaves track 2 starting where the data has
    // ended.
    ASSERT_TRUE(QFile::resize(home.file(QStringLiteral("img/past.bin")), 150 * 2352));
    const QString data = image(QStringLiteral("data"), {{false, 300}});
    drives->list = {good, noBin, other, past, data};

    CdWatcher w;
    QVector<UnreadableImage> named;
    QObject::connect(&w, &CdWatcher::ImageUnreadable, [&](const UnreadableImage& u) { named << u; });
    ASSERT_TRUE(w.StartWatching());
    EXPECT_EQ(w.AudioCdCount(), 1);
    // Reports come in drive order and good is not among them; ENOENT is the system error for a
    // missing file.
    const QVector<UnreadableImage> expected = {
        {noBin, UnreadableImage::DataMissing, bin, 0, ENOENT},
        {other, UnreadableImage::DataMissing, otherBin, 0, ENOENT, raw},
        {past, UnreadableImage::TrackPastEnd, QString(), 2, 0},
        {data, UnreadableImage::NoAudio, QString(), 0, 0},
    };
    ASSERT_EQ(named.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(named[i].image, expected[i].image);
        EXPECT_EQ(named[i].fault, expected[i].fault);
        EXPECT_EQ(named[i].file, expected[i].file);
        EXPECT_EQ(named[i].named, expected[i].named);
        EXPECT_EQ(named[i].track, expected[i].track);
        EXPECT_EQ(named[i].systemError, expected[i].systemError);
    }
    EXPECT_EQ(w.UnreadableImages(), expected);
    // The same failures again give no new reports.
    drives->change();
    EXPECT_EQ(named.size(), 4); // named once

    // Writing nobin again restores its BIN, so it now holds a readable audio CD.
    image(QStringLiteral("nobin"), {{true, 150, 440}});
    drives->change();
    EXPECT_EQ(w.AudioCdCount(), 2);
    EXPECT_EQ(named.size(), 4);
    // The image breaks again after having left the unreadable list, so it is reported once more.
    ASSERT_TRUE(QFile::remove(bin));
    drives->change();
    ASSERT_EQ(named.size(), 5);
    EXPECT_EQ(named[4], expected[0]);
}

TEST(CdSystemDrives, WatchingWithoutDrivesIsQuiet) {
    tn::test::TempHome home;
    // nullptr selects the system source, whatever drives the machine has.
    setCdDriveSource(nullptr);
    CdWatcher w;
    EXPECT_TRUE(w.StartWatching());
    // Every drive libcdio lists that holds an audio CD is counted; a drive path is recognised as one.
    const QStringList found = audioCdDrives();
    EXPECT_EQ(w.AudioCdCount(), found.size());
    for (const auto& d : found)
        EXPECT_TRUE(tn::cdio::Device::isDrive(d));
    // A folder is not a drive.
    EXPECT_FALSE(tn::cdio::Device::isDrive(home.path()));
    w.StopWatching();
}

// Disc images named in the environment are listed after the machine's drives; a name that is no file is not.
TEST(CdSystemDrives, ImagesOfTheEnvironmentJoinTheDrives) {
    tn::test::TempHome home;
    setCdDriveSource(nullptr);
    const QString a = tn::test::writeCdImage(home.file(QStringLiteral("a")), QStringLiteral("a"), {{true, 75, 440.0}});
    const QString b = tn::test::writeCdImage(home.file(QStringLiteral("b")), QStringLiteral("b"), {{true, 150, 550.0}});
    const QByteArray old = qgetenv(kCdImagesVariable);
    // The empty piece between the two colons and the file that does not exist are both dropped.
    qputenv(kCdImagesVariable, (a + QStringLiteral("::") + home.file(QStringLiteral("none.cue")) + u':' + b).toLocal8Bit());
    const QStringList drives = cdDriveSource()->drives();
    ASSERT_GE(drives.size(), 2);
    EXPECT_EQ(drives.mid(drives.size() - 2), (QStringList{a, b}));
    EXPECT_FALSE(drives.contains(home.file(QStringLiteral("none.cue"))));
    // Both images hold audio, so they also end the audio CD list.
    EXPECT_EQ(audioCdDrives().mid(audioCdDrives().size() - 2), (QStringList{a, b}));
    EXPECT_TRUE(isCdDriveName(b));
    qputenv(kCdImagesVariable, old);
    // The source reads the variable on each call, so restoring it drops the images.
    EXPECT_FALSE(cdDriveSource()->drives().contains(a));
}
