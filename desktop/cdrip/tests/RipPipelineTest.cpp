// What a search of the library sees of a rip while it runs: only finished tracks, never a file being made; the
// rip's working folder is in the user's own temporary folder.
#include "desktop/cdrip/RipPipeline.h"
#include "medialib/search/MediaSearch.h"
#include "platform/places/Places.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"

#include "tests/support/TestHome.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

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
        job.rows = {{1, out + QStringLiteral("/01 - One") + ext, QStringLiteral("One"), QStringLiteral("1")},
                    {2, out + QStringLiteral("/02 - Two") + ext, QStringLiteral("Two"), QStringLiteral("2")}};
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
