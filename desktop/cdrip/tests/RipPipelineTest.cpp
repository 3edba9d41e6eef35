// What a search of the library sees of a rip while it runs: only finished tracks, never a file being made; the
// rip's working folder is in the user's own temporary folder.
#include "desktop/cdrip/RipPipeline.h"
#include "medialib/search/MediaSearch.h"
#include "platform/filenames/FileNames.h"
#include "platform/places/Places.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"

#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn::desktop;

namespace {

class ImageDrive : public tn::utility::CdDriveSource {
public:
    QStringList list;
    QStringList drives() override { return list; }
    void startWatching() override {}
    void stopWatching() override {}
};

} // namespace

TEST(RipPipeline, ARefreshDuringTheRunListsOnlyFinishedTracks) {
    tn::test::TempHome home;
    auto drive = std::make_shared<ImageDrive>();
    drive->list = {tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("disc"),
                                          {{true, 150, 440}, {true, 150, 550}})};
    tn::utility::setCdDriveSource(drive);
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // The system's temporary folder, shared by every user, is not the user's own.
    const QString shared = home.file(QStringLiteral("shared-tmp")), own = tn::places::tempDir();
    QDir().mkpath(shared);
    qputenv("TMPDIR", shared.toLocal8Bit());
    for (const qint32 format : {qint32(OF_MP3), qint32(OF_WMA), qint32(OF_WAV)}) {
        SCOPED_TRACE(format);
        const QString out = home.file(QStringLiteral("out%1").arg(format));
        const QString ext = QStringList{QStringLiteral(".mp3"), QStringLiteral(".wma"), QStringLiteral(".wav")}[format];
        RipJob job;
        job.format = format;
        job.folder = out;
        job.rows = {{1, out + QStringLiteral("/01 - One") + ext, {.Title = QStringLiteral("One"), .Track = QStringLiteral("1")}},
                    {2, out + QStringLiteral("/02 - Two") + ext, {.Title = QStringLiteral("Two"), .Track = QStringLiteral("2")}}};
        // The library's search, as a refresh runs it, at every step of the run (on the run's own thread).
        std::mutex lock;
        QStringList seen, working, strays;
        int searches = 0;
        RipPipeline pipeline;
        QObject::connect(
            &pipeline, &RipPipeline::progress, &pipeline,
            [&](int, int) {
                tn::medialib::MediaSearch search;
                search.setPattern(QStringLiteral("*.mp3;*.wma;*.wav"));
                search.start(out);
                const QStringList inOwn = QDir(own).entryList({QStringLiteral("~RIP-*")}, QDir::Dirs);
                const QStringList inShared = QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
                std::lock_guard<std::mutex> hold(lock);
                for (const QString& name : inOwn)
                    if (!working.contains(name))
                        working << name;
                strays << inShared;
                ++searches;
                for (const QString& f : search.results())
                    if (!seen.contains(f))
                        seen << f;
            },
            Qt::DirectConnection);
        QSignalSpy finished(&pipeline, &RipPipeline::finished);
        ASSERT_TRUE(pipeline.start(job));
        ASSERT_TRUE(finished.wait(240000));
        EXPECT_FALSE(finished.value(0).value(0).toBool());
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_GT(searches, 2);
        for (const QString& f : seen)
            EXPECT_TRUE(f == job.rows[0].target || f == job.rows[1].target) << f.toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("01 - One") + ext, QStringLiteral("02 - Two") + ext}));
        // An encoded format rips into a working folder of the run's own, in the user's temporary folder.
        EXPECT_EQ(working.size(), format == OF_WAV ? 0 : 1) << working.join(u' ').toStdString();
        EXPECT_EQ(strays, QStringList());
        EXPECT_EQ(QDir(own).entryList({QStringLiteral("~RIP-*")}, QDir::Dirs), QStringList()); // gone after
    }
    qputenv("TMPDIR", oldTmp);
    tn::utility::setCdDriveSource(nullptr);
}

// A WAV rip into a folder whose name is not UTF-8 (Latin-1, from an old disk), cancelled part way, then run
// whole with one target's name taken meanwhile: the folder holds only finished tracks and the file that took
// the name, never a part of a track.
TEST(RipPipeline, ACancelledRipLeavesNothingInAFolderOfAnyName) {
    tn::test::TempHome home;
    auto drive = std::make_shared<ImageDrive>();
    drive->list = {tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("disc"),
                                          {{true, 12000, 440}, {true, 150, 550}})};
    tn::utility::setCdDriveSource(drive);
    const QByteArray folder = QByteArray(QFile::encodeName(home.path()) + "/Caf\xe9");
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString out = tn::filenames::decodeName(folder);
    // The names in the folder, by its own bytes.
    const auto names = [&folder] {
        QStringList list;
        if (DIR* d = ::opendir(folder.constData())) {
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    list << tn::filenames::decodeName(e->d_name);
            ::closedir(d);
        }
        list.sort();
        return list;
    };
    RipJob job;
    job.format = OF_WAV;
    job.folder = out;
    job.rows = {{1, out + QStringLiteral("/01 - Un.wav"), {.Title = QStringLiteral("Un"), .Track = QStringLiteral("1")}},
                {2, out + QStringLiteral("/02 - Deux.wav"), {.Title = QStringLiteral("Deux"), .Track = QStringLiteral("2")}}};
    {
        RipPipeline pipeline;
        // Cancelled as soon as the first track is under way: the long track is far from done then.
        QObject::connect(&pipeline, &RipPipeline::trackStart, &pipeline, [&](qint32) { pipeline.cancel(); },
                         Qt::DirectConnection);
        QSignalSpy finished(&pipeline, &RipPipeline::finished), cancelled(&pipeline, &RipPipeline::trackCancelled),
            saved(&pipeline, &RipPipeline::trackSaved);
        ASSERT_TRUE(pipeline.start(job));
        ASSERT_TRUE(finished.wait(240000));
        EXPECT_TRUE(finished.value(0).value(0).toBool());
        ASSERT_EQ(cancelled.size(), 1);
        EXPECT_EQ(cancelled[0][0].toInt(), 1);
        EXPECT_EQ(saved.size(), 0);
    }
    EXPECT_EQ(names(), QStringList());
    {
        RipPipeline pipeline;
        // The second track's name is taken while the first is ripped.
        QObject::connect(&pipeline, &RipPipeline::trackStart, &pipeline, [&](qint32 track) {
            if (track == 2) {
                const int fd = ::open(tn::filenames::encodeName(job.rows[1].target).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(::write(fd, "taken", 5), 5);
                ::close(fd);
            }
        }, Qt::DirectConnection);
        QSignalSpy finished(&pipeline, &RipPipeline::finished), failed(&pipeline, &RipPipeline::trackFailed),
            saved(&pipeline, &RipPipeline::trackSaved);
        ASSERT_TRUE(pipeline.start(job));
        ASSERT_TRUE(finished.wait(240000));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toInt(), 2);
        EXPECT_EQ(failed[0][1].value<RipFailure>(), RipFailure::NameTaken);
        ASSERT_EQ(saved.size(), 1);
        EXPECT_EQ(saved[0][0].toInt(), 1);
    }
    EXPECT_EQ(names(), (QStringList{QStringLiteral("01 - Un.wav"), QStringLiteral("02 - Deux.wav")}));
    ::system(QByteArray("rm -rf '" + folder + "'").constData());
    tn::utility::setCdDriveSource(nullptr);
}
