// Watched media folders: adding, nesting, removing with their files.
#include "medialib/folders/WatchedFolders.h"

#include "medialib/folders/tests/FoldersFixture.h"
#include "platform/files/Files.h"
#include "platform/vbrt/OleDate.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using tn::medialib::WatchedFolders;

namespace {

// Cuts the tree's root off each watched path and sorts the result, so a case compares short names
// whatever order the rows come in; e.g. root "/tmp/x" with item "/tmp/x/music/" gives "/music/".
QStringList paths(const WatchedFolders& f, const QString& root) {
    QStringList out;
    for (int i = 0; i < f.count(); ++i)
        out << f.itemPath(i).mid(root.size());
    out.sort();
    return out;
}

} // namespace

// Each case builds the same folder tree, seeds MMFOLDERS with `before`, adds one path and compares
// the reread list with `after`. The mixed-case, "_" and "%" names check that folders match only as
// exact, whole path components.
TEST(WatchedFolders, AddKeepsOneRowPerTreeOfFolders) {
    struct Case {
        QStringList before; // watched folders, relative to the tree
        const char* add;    // "" for the tree itself
        bool result;
        QStringList after;
    };
    // In the "/a_/x/" and "/100%/x/" cases the folder inside the added one gives way, while the
    // sibling that would match only as a pattern ("/abc/", "/1000/") stays. The last three cases
    // fail and leave the list empty.
    const Case cases[] = {
        {{"/music/"}, "/music", true, {"/music/"}},                     // watched already
        {{"/music/"}, "//music//", true, {"/music/"}},                  // the same after normalising
        {{"/music/"}, "/music/rock", true, {"/music/"}},                // inside a watched folder
        {{"/music/rock/", "/music/pop/"}, "/music", true, {"/music/"}}, // folders inside give way
        {{"/music/"}, "/musical", true, {"/music/", "/musical/"}},      // whole components only
        {{"/music/"}, "/MUSIC", true, {"/MUSIC/", "/music/"}},          // paths are exact: another folder
        {{"/a_c/", "/abc/"}, "/a_", true, {"/a_/", "/a_c/", "/abc/"}},  // no wildcard in names
        {{"/a_/x/", "/abc/"}, "/a_", true, {"/a_/", "/abc/"}},
        {{"/100%/x/", "/1000/"}, "/100%", true, {"/100%/", "/1000/"}},
        {{}, "/missing", false, {}},
        {{}, "/file.mp3", false, {}}, // a file is no folder
        {{}, "relative/music", false, {}},
    };
    for (const Case& c : cases) {
        tn::test::OpenLibrary lib;
        for (const char* d :
             {"music/rock", "music/pop", "MUSIC", "musical", "a_c", "abc", "a_/x", "100%/x", "1000"})
            lib.dir(QString::fromUtf8(d));
        // A regular file at the root, so that adding "/file.mp3" exercises the refusal of a path
        // that is no folder.
        tn::test::writeFile(lib.root + QStringLiteral("/file.mp3"), "x");
        for (const QString& b : c.before)
            lib.sql(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('%1');").arg(lib.root + b));
        WatchedFolders f;
        // The relative case is passed as written, because prefixing the root would make it
        // absolute and hide what it tests.
        const QString arg = QString::fromUtf8(c.add).startsWith(u"relative")
                                ? QString::fromUtf8(c.add)
                                : lib.root + QString::fromUtf8(c.add);
        EXPECT_EQ(f.add(arg), c.result) << c.add;
        // The list is read back through refresh(), so `after` is checked against what the table
        // holds once add() has run.
        f.refresh();
        EXPECT_EQ(paths(f, lib.root), c.after) << c.add << ": " << qPrintable(paths(f, lib.root).join(u' '));
    }
}

TEST(WatchedFolders, NewFolderHasItsDateAndNoScan) {
    tn::test::OpenLibrary lib;
    const QString music = lib.dir(QStringLiteral("music"));
    const QDateTime date = QDateTime::currentDateTime().addDays(-3);
    // Both access and modification times are set to three days ago in whole seconds, so
    // itemDateTime must report the folder's file-system time rather than the moment it was added.
    // The two values are compared as text.
    const timespec times[2] = {{date.toSecsSinceEpoch(), 0}, {date.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(music).constData(), times, 0), 0);
    WatchedFolders f;
    ASSERT_TRUE(f.add(music));
    ASSERT_EQ(f.count(), 1);
    EXPECT_GT(f.itemID(0), 0);
    EXPECT_EQ(f.itemPath(0), music + u'/');
    EXPECT_EQ(tn::vb::dateTimeText(f.itemDateTime(0)), tn::vb::dateTimeText(date));
    EXPECT_EQ(f.itemLastScan(0), tn::vb::zeroDate());
    // Outside the list: nothing.
    EXPECT_EQ(f.itemPath(1), QString());
    EXPECT_EQ(f.itemID(-1), 0);
    EXPECT_EQ(f.itemLastScan(1), tn::vb::zeroDate());
    // A folder that was never scanned carries the zero date, which the table stores as "1899-12-30
    // 00:00:00".
    EXPECT_EQ(lib.sql(QStringLiteral("SELECT LASTSCAN FROM MMFOLDERS;")),
              QStringLiteral("1899-12-30 00:00:00"));
}

// Only "/music/a.mp3" and "/music/sub/b.mp3" lie inside "/music/". The rows under "/MUSIC/",
// "/music0/" and "/musical/", and the bare "/music" row, must all survive the removal.
TEST(WatchedFolders, RemoveWithFilesTakesOnlyRowsInsideTheFolder) {
    tn::test::OpenLibrary lib;
    const QString r = lib.root;
    WatchedFolders f;
    ASSERT_TRUE(f.add(lib.dir(QStringLiteral("music"))));
    ASSERT_TRUE(f.add(lib.dir(QStringLiteral("musical"))));
    const qint64 a = lib.row(r + QStringLiteral("/music/a.mp3"));
    lib.row(r + QStringLiteral("/music/sub/b.mp3"));
    lib.row(r + QStringLiteral("/musical/c.mp3"));
    lib.row(r + QStringLiteral("/MUSIC/d.mp3"));
    lib.row(r + QStringLiteral("/music0/e.mp3"));
    lib.row(r + QStringLiteral("/music"));
    const qint64 kept = lib.row(r + QStringLiteral("/musical/d.mp3"));
    // The list with VFOLDERS id 1 holds one file that goes and one that stays, to check that list
    // entries follow their files.
    lib.sql(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('list'); "
                           "INSERT INTO VFFILES (VF_ID, FL_ID) VALUES (1, %1), (1, %2);")
                .arg(a)
                .arg(kept));

    f.remove(r + QStringLiteral("/music"), true);
    EXPECT_EQ(paths(f, r), QStringList{QStringLiteral("/musical/")});
    // SQLite's substr is 1-based, so starting at the root's length plus one cuts the root off. The
    // rows come back joined with "|".
    EXPECT_EQ(
        lib.sql(
            QStringLiteral("SELECT substr(FULLPATH, %1) FROM FILES ORDER BY FULLPATH;").arg(r.size() + 1)),
        QStringLiteral("/MUSIC/d.mp3|/music|/music0/e.mp3|/musical/c.mp3|/musical/d.mp3"));
    // The removed file's list entry goes with it; the other file's stays.
    EXPECT_EQ(lib.sql(QStringLiteral("SELECT FL_ID FROM VFFILES;")), QString::number(kept));

    // Without the flag only the watched folder goes.
    f.remove(r + QStringLiteral("/musical/"));
    EXPECT_EQ(f.count(), 0);
    // The five FILES rows and the one VFFILES row left by the first removal are unchanged by the
    // removal without the flag.
    EXPECT_EQ(lib.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("5"));
    EXPECT_EQ(lib.sql(QStringLiteral("SELECT count(*) FROM VFFILES;")), QStringLiteral("1"));
}

// With the thread's connection closed, add() reports false, while remove() and refresh() leave the
// list empty and raise no error.
TEST(WatchedFolders, NothingWhileTheLibraryIsClosed) {
    tn::test::OpenLibrary lib;
    const QString music = lib.dir(QStringLiteral("music"));
    tn::medialib::LibraryConnection::current().close();
    WatchedFolders f;
    EXPECT_FALSE(f.add(music));
    f.remove(music, true);
    f.refresh();
    EXPECT_EQ(f.count(), 0);
}
