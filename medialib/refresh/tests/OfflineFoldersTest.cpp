// Disks that are not mounted, or linked and missing: their files are offline, not gone. The mounts are tmpfs
// disks and bind mounts in a mount namespace of the test process's own (each test runs in a process of its own).
#include "medialib/refresh/RefreshRun.h"

#include "medialib/refresh/tests/RefreshFixture.h"

#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sys/mount.h>

using tn::medialib::RefreshCounts;
using tn::medialib::RefreshHooks;
using tn::medialib::RefreshRun;

namespace {

RefreshCounts refresh() {
    RefreshHooks quiet;
    RefreshRun run(tn::medialib::LibraryConnection::current().database(), quiet);
    return run.run();
}

RefreshCounts counts(qint32 s, qint32 a, qint32 u, qint32 r) {
    return {s, a, u, r};
}

void mountDisk(const QString& at) {
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=8m"), 0)
        << std::strerror(errno);
}

void unmountDisk(const QString& at) {
    ASSERT_EQ(::umount2(QFile::encodeName(at).constData(), 0), 0) << std::strerror(errno);
}

// The user's data in the library: ratings, play counts and a virtual folder with every file.
void rateAndList(tn::test::AudioTree& t) {
    t.sql(QStringLiteral("UPDATE FILES SET RATING = 4, PLAYCOUNT = 10 + ID; "
                         "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('best'); "
                         "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, ID FROM FILES;"));
}

} // namespace

TEST(OfflineFolders, AnUnmountedDiskKeepsItsRowsInEveryShape) {
    struct Shape {
        const char* name;
        QString disk;          // where the disk is mounted
        QStringList onDisk;    // files on the disk, relative to the tree
        QStringList elsewhere; // files on the tree's own file system
        QString link;          // a link in the watched folder to the disk, when set
        QString boundFrom = {}; // when set, the "disk" is this folder of the tree, bound (same file system)
        QString linkTarget = {}; // what the link leads to, when not the disk itself
    };
    const Shape shapes[] = {
        {"the watched folder is the mount point", "music", {"music/a.wav", "music/sub/b.wav"}, {}, {}},
        {"a mount point below the watched folder",
         "music/disk2",
         {"music/disk2/a.wav", "music/disk2/sub/b.wav"},
         {"music/top.wav"},
         {}},
        {"a disk linked into the watched folder",
         "media/usb",
         {"media/usb/a.wav", "media/usb/sub/b.wav"},
         {"music/top.wav"},
         "music/usb"},
        // A bind mount keeps the device of the file system that holds it, mounted or not: only the mount
        // table tells that the folder was a mount point.
        {"the watched folder is a bind mount", "music", {"music/a.wav", "music/sub/b.wav"}, {}, {}, "store"},
        {"a bind mount below the watched folder",
         "music/sub dir/bound",
         {"music/sub dir/bound/a.wav", "music/sub dir/bound/deep/b.wav"},
         {"music/top.wav"},
         {},
         "store"},
        // Reached through a link: the mount table names the real path, not the one the walk took.
        {"a bind mount linked into the watched folder",
         "media/bound",
         {"media/bound/a.wav", "media/bound/sub/b.wav"},
         {"music/top.wav"},
         "music/usb",
         "store"},
        {"a bind mount reached through a link to a folder inside the watched folder",
         "music/sub/bound",
         {"music/sub/bound/a.wav", "music/sub/bound/deep/b.wav"},
         {"music/top.wav"},
         "music/link",
         "store",
         "music/sub"},
    };
    if (const QString why = tn::test::privateMounts(); !why.isEmpty())
        GTEST_SKIP() << "no mount namespace here: " << why.toStdString();
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        tn::test::AudioTree t;
        // A bound folder keeps its files while unmounted; a tmpfs disk mounted again is empty.
        const auto fill = [&] {
            for (const QString& f : s.onDisk)
                if (!QFile::exists(t.path(f)))
                    t.touch(t.wav(f), 1600000000);
        };
        const auto mount = [&] {
            if (s.boundFrom.isEmpty())
                return mountDisk(t.path(s.disk));
            ASSERT_EQ(::mount(QFile::encodeName(t.path(s.boundFrom)).constData(),
                              QFile::encodeName(t.path(s.disk)).constData(), nullptr, MS_BIND, nullptr),
                      0)
                << std::strerror(errno);
        };
        t.dir(s.disk);
        if (!s.boundFrom.isEmpty())
            t.dir(s.boundFrom);
        mount();
        // A failed step leaves no disk mounted over the test's home, which is then removed.
        const auto unmountAtEnd =
            qScopeGuard([&] { ::umount2(QFile::encodeName(t.path(s.disk)).constData(), MNT_DETACH); });
        fill();
        for (const QString& f : s.elsewhere)
            t.touch(t.wav(f), 1600000000);
        if (!s.link.isEmpty())
            ASSERT_TRUE(QFile::link(t.path(s.linkTarget.isEmpty() ? s.disk : s.linkTarget), t.path(s.link)));
        t.watch(QStringLiteral("music"));
        const qint32 n = qint32(s.onDisk.size() + s.elsewhere.size());
        ASSERT_EQ(refresh(), counts(n, n, 0, 0));
        rateAndList(t);
        const QString before = t.sql(QStringLiteral("SELECT * FROM FILES ORDER BY ID;"));
        const QString lists = t.sql(QStringLiteral("SELECT * FROM VFFILES ORDER BY FL_ID;"));

        // Unmounted: an empty folder of the tree's file system. Nothing of the disk's goes.
        unmountDisk(t.path(s.disk));
        EXPECT_EQ(refresh().removed, 0);
        EXPECT_EQ(t.sql(QStringLiteral("SELECT * FROM FILES ORDER BY ID;")), before);
        EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM MMFOLDERS;")), QStringLiteral("1"));

        // Mounted again (a new tmpfs has another device number, a bind mount the same), with the same
        // files: the same rows, untouched.
        mount();
        fill();
        EXPECT_EQ(refresh(), counts(n, 0, 0, 0));
        EXPECT_EQ(t.sql(QStringLiteral("SELECT * FROM FILES ORDER BY ID;")), before);
        EXPECT_EQ(t.sql(QStringLiteral("SELECT * FROM VFFILES ORDER BY FL_ID;")), lists);

        // Mounted, a file deleted from the disk is gone.
        ASSERT_TRUE(QFile::remove(t.path(s.onDisk.last())));
        EXPECT_EQ(refresh(), counts(n - 1, 0, 0, 1));
        EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES WHERE RATING = 4;")),
                  QString::number(n - 1));
        unmountDisk(t.path(s.disk));
    }
}

TEST(OfflineFolders, AFolderBehindALinkWhoseTargetIsMissingKeepsItsRows) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("archive/a.wav"));
    t.wav(QStringLiteral("archive/sub/b.wav"));
    t.wav(QStringLiteral("music/top.wav"));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("archive")), t.path(QStringLiteral("music/old"))));
    t.watch(QStringLiteral("music"));
    ASSERT_EQ(refresh(), counts(3, 3, 0, 0));
    rateAndList(t);
    const QString before = t.sql(QStringLiteral("SELECT * FROM FILES ORDER BY ID;"));

    ASSERT_TRUE(QDir().rename(t.path(QStringLiteral("archive")), t.path(QStringLiteral("away"))));
    EXPECT_EQ(refresh(), counts(1, 0, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT * FROM FILES ORDER BY ID;")), before);

    // A folder really deleted (no link on the way) is gone.
    ASSERT_TRUE(QDir().rename(t.path(QStringLiteral("away")), t.path(QStringLiteral("archive"))));
    ASSERT_TRUE(QDir(t.path(QStringLiteral("archive/sub"))).removeRecursively());
    EXPECT_EQ(refresh(), counts(2, 0, 0, 1));
    EXPECT_EQ(t.rows(), QStringLiteral("music/old/a.wav|music/top.wav"));
}
