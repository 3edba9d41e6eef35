// A journal of an edit cut short waits for its file through refreshes that do not meet it: the file may be on
// a disk that is away or outside the watched folders for a while.
#include "medialib/refresh/RefreshRun.h"
#include "medialib/refresh/tests/RefreshFixture.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace tn;

namespace {

// Overrides no hook, so the base behaviour stands. The test checks files, journals and rows, never
// events.
struct Quiet : medialib::RefreshHooks {};

// Runs one full refresh on this process's current library connection and drops its counts.
void refreshAll() {
    Quiet hooks;
    medialib::RefreshRun run(medialib::LibraryConnection::current().database(), hooks);
    run.run();
}

// True only when cmp finishes within 30 seconds, exits normally and reports the files equal. A
// timeout, a crash, a difference or a missing file each give false.
bool sameBytes(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {a, b});
    return cmp.waitForFinished(30000) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

} // namespace

TEST(JournalWait, AKilledRewriteAwayForOneRefreshIsSettledOnceBack) {
    test::AudioTree t;
    // before comes from a 3-second tone tagged Before, and after from the fixture's 0.3-second
    // tone tagged After. The title and the bytes therefore tell which contents a file holds.
    const QString before = t.work + QStringLiteral("/before.mp3"), after = t.work + QStringLiteral("/after.mp3");
    test::tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                       QStringLiteral("-c"), QStringLiteral("1"), t.work + QStringLiteral("/long.wav"),
                                       QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"),
                                       QStringLiteral("300")});
    test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--tt"), QStringLiteral("Before"),
                                        QStringLiteral("--add-id3v2"), t.work + QStringLiteral("/long.wav"), before});
    test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--tt"), QStringLiteral("After"),
                                        QStringLiteral("--add-id3v2"), t.tone, after});
    t.watch(QStringLiteral("music"));
    const QString disk = t.work + QStringLiteral("/disk"), unplugged = t.work + QStringLiteral("/unplugged");
    // The song is reached only through the link music/disk, so making disk or the file unreachable
    // hides it from the refresh.
    const QString song = t.path(QStringLiteral("music/disk/song.mp3"));
    // The edit journals are kept here. The test counts the files in it before and after the file
    // comes back.
    const QString journals = t.home.file(QStringLiteral("data/journals"));
    // Each away step makes the file unreachable to a refresh, and its back step undoes exactly
    // that.
    const struct {
        const char* what;
        std::function<void()> away, back;
    } cases[] = {
        {"its disk, reached through a link in the watched folder, is away",
         [&] { ASSERT_TRUE(QDir().rename(disk, unplugged)); }, [&] { ASSERT_TRUE(QDir().rename(unplugged, disk)); }},
        {"it is moved out of the watched folders and back",
         [&] { ASSERT_TRUE(QFile::rename(disk + QStringLiteral("/song.mp3"), t.work + QStringLiteral("/out.mp3"))); },
         [&] { ASSERT_TRUE(QFile::rename(t.work + QStringLiteral("/out.mp3"), disk + QStringLiteral("/song.mp3"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from nothing. It removes the tree, the disk, the journals and the rows
        // left by the previous case.
        QDir(t.path(QStringLiteral("music"))).removeRecursively();
        QDir(disk).removeRecursively();
        QDir(journals).removeRecursively();
        t.sql(QStringLiteral("DELETE FROM FILES;"));
        t.dir(QStringLiteral("music"));
        QDir().mkpath(disk);
        ASSERT_EQ(::symlink(QFile::encodeName(disk).constData(),
                            QFile::encodeName(t.path(QStringLiteral("music/disk"))).constData()),
                  0);
        ASSERT_TRUE(QFile::copy(before, disk + QStringLiteral("/song.mp3")));
        // The probe writes after's bytes over the song and must die at the writing-new step. It
        // leaves a half-written file that no longer matches before, together with its journal.
        QProcess writer;
        writer.start(test::binaryDir() + QStringLiteral("/tests/tn_edit_probe"),
                     {QStringLiteral("--from"), after, song, QStringLiteral("writing-new"), QStringLiteral("1")});
        ASSERT_TRUE(writer.waitForFinished(60000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
        ASSERT_FALSE(sameBytes(disk + QStringLiteral("/song.mp3"), before));

        // While the file is away, the refresh must keep the journal: exactly one file stays in the
        // journals folder.
        c.away();
        refreshAll();
        EXPECT_EQ(QDir(journals).entryList(QDir::Files).size(), 1);
        // Once back, the next refresh settles the journal and puts the old bytes back before the
        // file is read.
        c.back();
        refreshAll();
        EXPECT_TRUE(sameBytes(song, before));
        // DISTINCT must yield the single title Before across every row.
        EXPECT_EQ(t.sql(QStringLiteral("SELECT DISTINCT MD_TITLE FROM FILES;")), QStringLiteral("Before"));
        // ffprobe must parse the stream without error, and mutagen must read the title Before.
        EXPECT_EQ(test::python(QStringLiteral("import sys, subprocess\n"
                                              "from mutagen.easyid3 import EasyID3\n"
                                              "subprocess.check_call(['ffprobe', '-v', 'error', sys.argv[1]])\n"
                                              "print(EasyID3(sys.argv[1])['title'][0])\n"),
                               {song})
                      .trimmed(),
                  QByteArray("Before"));
        // A settled journal is removed.
        EXPECT_EQ(QDir(journals).entryList(QDir::Files), QStringList());
    }
}
