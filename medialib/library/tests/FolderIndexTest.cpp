// Creating and seeding the folder-date table on first open.
#include "medialib/library/FolderIndex.h"
#include "platform/db/Database.h"
#include "medialib/library/tests/LibraryFixture.h"
#include "platform/db/tests/SqliteCli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <thread>

using tn::test::sqliteOut;

namespace {

// Each Library gets its own temporary home and template copy. root is the canonical form of the
// home folder, so expected index paths match folders the seeding reaches through a link.
struct Library {
    tn::test::TempHome home;
    QString db = tn::test::copyTemplate(home);
    QString root = QFileInfo(home.path()).canonicalFilePath();

    void mkdir(const QString& rel) { ASSERT_TRUE(QDir(root).mkpath(rel)); }
    void addFolder(const QString& path) {
        // The path is pasted between single quotes, so it must hold no quote of its own.
        sqliteOut(db, QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('%1');").arg(path));
    }
    void addFile(const QString& path) {
        sqliteOut(db, QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) "
                                     "VALUES ('%1', 'f.mp3', 'f', 'MP3');")
                          .arg(path));
    }
    // Returns one "FPATH|FDATE" line per index row, sorted by path.
    QString index() {
        return sqliteOut(db, QStringLiteral("SELECT FPATH || '|' || FDATE FROM MMFINDEX ORDER BY FPATH;"));
    }
    // Each call opens a new connection, so each thread in the concurrency test has its own. A
    // failed open returns the open's error.
    tn::db::Error ensure() {
        auto conn = tn::db::Database::open(db);
        EXPECT_TRUE(conn.ok()) << qPrintable(conn.error().text());
        return conn.ok() ? tn::medialib::ensureFolderIndex(*conn) : conn.error();
    }
};

} // namespace

// Seeding takes folders from both watched folders and files. music/b has a file but isn't watched;
// "only folder" is watched but holds no file. A folder gets a row only if it exists: the removed
// gone, the misspelled MUSIC/B and the root "/" get none. The link resolves to music/a, so that
// folder appears once.
TEST(FolderIndex, SeedsOneRowPerExistingFolderWithTheZeroDate) {
    Library lib;
    lib.mkdir(QStringLiteral("music/a"));
    lib.mkdir(QStringLiteral("music/b"));
    lib.mkdir(QStringLiteral("music/only folder"));
    lib.mkdir(QStringLiteral("gone"));
    ASSERT_TRUE(QFile::link(lib.root + QStringLiteral("/music/a"), lib.root + QStringLiteral("/link")));
    const QString r = lib.root;
    lib.addFolder(r + QStringLiteral("/music/a/"));
    lib.addFolder(r + QStringLiteral("/music/only folder/"));
    lib.addFolder(r + QStringLiteral("/gone/"));
    lib.addFolder(QStringLiteral("/"));
    lib.addFile(r + QStringLiteral("/music/a/x.mp3"));
    lib.addFile(r + QStringLiteral("/music/a/y.mp3"));
    lib.addFile(r + QStringLiteral("/music/b/z.mp3"));
    lib.addFile(r + QStringLiteral("/link/q.mp3"));    // the same folder as music/a
    lib.addFile(r + QStringLiteral("/MUSIC/B/v.mp3")); // another spelling is another, missing folder
    lib.addFile(r + QStringLiteral("/gone/w.mp3"));
    lib.addFile(QStringLiteral("/song.mp3")); // the file-system root
    ASSERT_TRUE(QDir(r + QStringLiteral("/gone")).removeRecursively());

    ASSERT_TRUE(lib.ensure().ok());
    // The same zero date the schema uses as its default.
    const QString zero = QStringLiteral("1899-12-30 00:00:00");
    EXPECT_EQ(lib.index(),
              QStringList({r + QStringLiteral("/music/a|") + zero, r + QStringLiteral("/music/b|") + zero,
                           r + QStringLiteral("/music/only folder|") + zero})
                  .join(u'\n'));
    // The stored CREATE statement plus ';' must equal folderIndexCreateStatement.
    EXPECT_EQ(sqliteOut(lib.db, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'MMFINDEX';")) +
                  u';',
              QLatin1String(tn::medialib::folderIndexCreateStatement));

    // Once the table exists it is left alone, also when new folders appear.
    lib.mkdir(QStringLiteral("music/c"));
    lib.addFile(r + QStringLiteral("/music/c/n.mp3"));
    // All dates are changed and a new folder with a file is added. A second ensure that kept 3
    // rows and the changed dates proves it did not reseed.
    sqliteOut(lib.db, QStringLiteral("UPDATE MMFINDEX SET FDATE = '2020-01-01 00:00:00';"));
    ASSERT_TRUE(lib.ensure().ok());
    EXPECT_EQ(sqliteOut(lib.db, QStringLiteral("SELECT count(*) || '|' || min(FDATE) FROM MMFINDEX;")),
              QStringLiteral("3|2020-01-01 00:00:00"));
}

TEST(FolderIndex, EmptyLibraryGetsAnEmptyTable) {
    Library lib;
    ASSERT_TRUE(lib.ensure().ok());
    EXPECT_EQ(sqliteOut(lib.db, QStringLiteral("SELECT count(*) FROM MMFINDEX;")), QStringLiteral("0"));

    // Once it exists, opening the library needs no write lock: a writer elsewhere does not get in the way.
    auto writer = tn::db::Database::open(lib.db);
    ASSERT_TRUE(writer.ok());
    // The other connection holds an open transaction with a pending insert. ensure() still
    // succeeds, because once the table exists it needs no write.
    auto tx = writer->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(writer->run(QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES ('X', '1')")).ok());
    EXPECT_TRUE(lib.ensure().ok());
    EXPECT_TRUE(tx->commit().ok());
}

TEST(FolderIndex, TwoProgramsOpeningAtOnceSeedItOnce) {
    Library lib;
    for (int i = 0; i < 50; ++i) {
        lib.mkdir(QStringLiteral("m/%1").arg(i));
        lib.addFile(lib.root + QStringLiteral("/m/%1/f.mp3").arg(i));
    }
    // Both threads race to create and seed the same table. Both must succeed, and the 50 folders
    // must get exactly 50 rows, none doubled.
    tn::db::Error errors[2];
    std::thread first([&] { errors[0] = lib.ensure(); });
    std::thread second([&] { errors[1] = lib.ensure(); });
    first.join();
    second.join();
    EXPECT_TRUE(errors[0].ok()) << qPrintable(errors[0].text());
    EXPECT_TRUE(errors[1].ok()) << qPrintable(errors[1].text());
    EXPECT_EQ(sqliteOut(lib.db, QStringLiteral("SELECT count(*) FROM MMFINDEX;")), QStringLiteral("50"));
}
