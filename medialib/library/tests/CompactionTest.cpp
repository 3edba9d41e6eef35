// Opening the library's shared connection and compacting the database in place.
#include "medialib/library/Compaction.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/library/tests/LibraryFixture.h"
#include "platform/db/tests/SqliteCli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <thread>

using tn::medialib::Compaction;
using tn::medialib::LibraryConnection;
using tn::test::sqliteOut;

namespace {

// A library with rows in every table and free pages left by deleted rows.
QString fillLibrary(const tn::test::TempHome& home) {
    // The copy is named data.tnd, the one name that leftovers() expects to find in the home
    // folder.
    const QString db = tn::test::copyTemplate(home);
    // The script inserts 3000 rows, each with a 500-character MD_TITLE so the rows fill many
    // pages, then deletes every ID not divisible by 3. That leaves 1000 rows (IDs 3, 6, …, 3000)
    // and the pages of the other 2000 on the free list. IDs 3 and 6 survive, so the VFFILES rows
    // point at real files.
    sqliteOut(
        db,
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_TITLE) "
            "SELECT '/m/' || i || '.mp3', i || '.mp3', i, 'MP3', 'Artist ' || (i % 40), "
            "printf('%.500c', 'x') FROM n;"
            "DELETE FROM FILES WHERE ID % 3 <> 0;"
            "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Party');"
            "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 3, 1), (1, 6, 2);"
            "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Top', 'select * from files where RATING > 3');"
            "INSERT INTO MMFOLDERS (PATH) VALUES ('/m/');"
            "INSERT INTO SOUNDEX VALUES ('Artist', 'A623');"
            "INSERT INTO CONFIG VALUES ('SERVERLOGIN', '1');"));
    return db;
}

// Counts pages on the database's free list. A finished compaction brings this to 0.
qint64 freePages(const QString& db) {
    return sqliteOut(db, QStringLiteral("PRAGMA freelist_count;")).toLongLong();
}

// Lists every file in the home folder except the database and its WAL and shared-memory side
// files. Any temporary copy or journal that compaction leaves behind shows up here, hidden ones
// included.
QStringList leftovers(const tn::test::TempHome& home) {
    QStringList names = QDir(home.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("data.tnd"));
    names.removeAll(QStringLiteral("data.tnd-wal"));
    names.removeAll(QStringLiteral("data.tnd-shm"));
    return names;
}

class CompactionTest : public ::testing::Test {
protected:
    // Every test on the main thread gets the same per-thread connection object. Without this step,
    // the next test could start with it open or with the refreshing flag still set.
    void TearDown() override {
        LibraryConnection::current().close();
        LibraryConnection::current().setRefreshing(false);
    }
    tn::test::TempHome home;
    Compaction compaction;
    // Counts databaseDamaged signals. Call watchDamage() before defragDatabase(), or a signal can
    // pass uncounted.
    int damaged = 0;
    void watchDamage() {
        QObject::connect(&compaction, &Compaction::databaseDamaged,
                         [this](const QString& m, const QString& t) {
                             EXPECT_EQ(m, QStringLiteral("The database has been damaged."));
                             EXPECT_EQ(t, QStringLiteral("Fatal error"));
                             ++damaged;
                         });
    }
};

} // namespace

TEST_F(CompactionTest, OpenOfAMissingFileFailsAndCreatesNothing) {
    LibraryConnection& lib = LibraryConnection::current();
    const QString db = tn::test::copyTemplate(home);
    ASSERT_TRUE(lib.open(db));
    EXPECT_EQ(lib.path(), QFileInfo(db).absoluteFilePath());
    // Both a missing file and a file in a missing folder are tried. Neither may be created, and
    // neither may the folder.
    for (const QString& missing :
         {home.file(QStringLiteral("missing.tnd")), home.file(QStringLiteral("no/data.tnd"))}) {
        EXPECT_FALSE(lib.open(missing));
        EXPECT_FALSE(lib.isOpen()); // the previous connection is closed in any case
        EXPECT_TRUE(lib.path().isEmpty());
        EXPECT_TRUE(lib.openError().isCantOpen()) << qPrintable(lib.openError().text());
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("no"))));
    // A successful open after the failures clears openError() again.
    ASSERT_TRUE(lib.open(db));
    EXPECT_TRUE(lib.openError().ok());
}

// current() hands each thread its own connection. The one on the new thread is a different object
// and starts closed even though the main thread's is open.
TEST_F(CompactionTest, EachThreadHasItsOwnConnection) {
    ASSERT_TRUE(LibraryConnection::current().open(tn::test::copyTemplate(home)));
    bool otherOpen = true;
    LibraryConnection* other = nullptr;
    std::thread t([&] {
        other = &LibraryConnection::current();
        otherOpen = other->isOpen();
    });
    t.join();
    EXPECT_NE(other, &LibraryConnection::current());
    EXPECT_FALSE(otherOpen);
}

TEST_F(CompactionTest, KeepsEveryRowAndFreesTheSpace) {
    watchDamage();
    const QString db = fillLibrary(home);
    // The full dump taken before compaction is the yardstick: the dump after must match it
    // exactly, showing every row and schema entry was kept.
    const QString dumpBefore = sqliteOut(db, QStringLiteral(".dump\n"));
    ASSERT_GT(freePages(db), 100);
    const qint64 pagesBefore = sqliteOut(db, QStringLiteral("PRAGMA page_count;")).toLongLong();

    LibraryConnection& lib = LibraryConnection::current();
    ASSERT_TRUE(lib.open(db));
    // On success the shared connection stays open, its busy flag is cleared, and it can still
    // write, as the two updates show.
    EXPECT_TRUE(compaction.defragDatabase()) << qPrintable(compaction.lastError().text());
    EXPECT_FALSE(lib.busy());
    EXPECT_TRUE(lib.isOpen());
    // The connection goes on working.
    EXPECT_TRUE(lib.database().run(QStringLiteral("UPDATE FILES SET RATING = 1 WHERE ID = 3")).ok());
    EXPECT_TRUE(lib.database().run(QStringLiteral("UPDATE FILES SET RATING = 0 WHERE ID = 3")).ok());
    // The connection is closed before the sqlite3 tool reads the file for the checks that follow.
    lib.close();

    EXPECT_EQ(sqliteOut(db, QStringLiteral(".dump\n")), dumpBefore);
    EXPECT_EQ(freePages(db), 0);
    // With 2000 of 3000 rows deleted, the file must end with fewer pages than before, and with
    // none free.
    EXPECT_LT(sqliteOut(db, QStringLiteral("PRAGMA page_count;")).toLongLong(), pagesBefore);
    EXPECT_EQ(sqliteOut(db, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    EXPECT_TRUE(leftovers(home).isEmpty()) << qPrintable(leftovers(home).join(u' '));
    EXPECT_EQ(damaged, 0);
}

TEST_F(CompactionTest, RefusesWhileBusyOrClosed) {
    LibraryConnection& lib = LibraryConnection::current();
    // Compaction refuses in four cases: no connection open, refreshing set, compacting set by
    // someone else, or a statement still running.
    EXPECT_FALSE(compaction.defragDatabase()); // nothing open

    const QString db = fillLibrary(home);
    const qint64 free = freePages(db);
    ASSERT_TRUE(lib.open(db));
    lib.setRefreshing(true);
    EXPECT_FALSE(compaction.defragDatabase());
    lib.setRefreshing(false);
    lib.setCompacting(true);
    EXPECT_FALSE(compaction.defragDatabase());
    // A refused compaction leaves the compacting flag as it found it, rather than clearing it on
    // its way out.
    EXPECT_TRUE(lib.compacting()); // another compaction's flag stays its own
    lib.setCompacting(false);
    // A statement of the shared connection still running (a caller's unfinished read) makes it fail,
    // harmlessly.
    {
        watchDamage();
        // The statement is stepped once and left unfinished, so the shared connection has a read
        // in progress. Compaction then fails with an error but raises no damage signal and clears
        // its busy flag.
        auto st = lib.database().query(QStringLiteral("SELECT ID FROM FILES"));
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->next());
        EXPECT_FALSE(compaction.defragDatabase());
        EXPECT_TRUE(compaction.lastError().isError());
        EXPECT_EQ(damaged, 0);
        EXPECT_FALSE(lib.busy());
    }
    EXPECT_TRUE(lib.isOpen());
    // The unchanged free-page count shows nothing was compacted.
    EXPECT_EQ(freePages(db), free);
}

TEST_F(CompactionTest, AnotherWriterMakesItFailWithTheConnectionOpen) {
    watchDamage();
    const QString db = fillLibrary(home);
    const QString dumpBefore = sqliteOut(db, QStringLiteral(".dump\n"));
    LibraryConnection& lib = LibraryConnection::current();
    ASSERT_TRUE(lib.open(db));

    auto other = tn::db::Database::open(db);
    ASSERT_TRUE(other.ok());
    {
        // An immediate transaction with a pending update holds the write lock. Compaction waits
        // out the busy time-out, then fails with a busy error while keeping the connection open.
        auto tx = other->begin(tn::db::Transaction::Kind::Immediate);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(other->run(QStringLiteral("UPDATE FILES SET PLAYCOUNT = 1 WHERE ID = 3")).ok());
        EXPECT_FALSE(compaction.defragDatabase()); // waits out the busy time-out
        EXPECT_TRUE(compaction.lastError().isBusy()) << qPrintable(compaction.lastError().text());
        EXPECT_FALSE(lib.busy());
        EXPECT_TRUE(lib.isOpen());
        ASSERT_TRUE(tx->rollback().ok());
    }
    // After the rollback, the file's contents match the earlier dump, so the failed attempt
    // changed nothing.
    EXPECT_EQ(sqliteOut(db, QStringLiteral(".dump\n")), dumpBefore);
    EXPECT_EQ(damaged, 0);
    // Once the other writer is done, it works.
    EXPECT_TRUE(compaction.defragDatabase()) << qPrintable(compaction.lastError().text());
}

TEST_F(CompactionTest, AReaderKeepsReadingWhileItRuns) {
    const QString db = fillLibrary(home);
    LibraryConnection& lib = LibraryConnection::current();
    ASSERT_TRUE(lib.open(db));
    // A second, separate connection reads one row before compaction starts, then goes on reading
    // afterwards.
    auto reader = tn::db::Database::open(db, tn::db::Database::Mode::ReadWrite);
    ASSERT_TRUE(reader.ok());
    auto st = reader->query(QStringLiteral("SELECT ID FROM FILES ORDER BY ID"));
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->next());
    EXPECT_TRUE(compaction.defragDatabase()) << qPrintable(compaction.lastError().text());
    int rows = 1;
    while (st->next())
        ++rows;
    EXPECT_TRUE(st->error().ok()) << qPrintable(st->error().text());
    // 1000 is the number of rows fillLibrary() leaves after its delete. Reading every one with no
    // error shows the reader saw a whole, unbroken table.
    EXPECT_EQ(rows, 1000);
    // Resetting ends the read before this connection writes.
    st->reset();
    // And it can write afterwards.
    EXPECT_TRUE(reader->run(QStringLiteral("UPDATE FILES SET PLAYCOUNT = 2 WHERE ID = 6")).ok());
    EXPECT_EQ(sqliteOut(db, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

TEST_F(CompactionTest, DamagedFileIsReportedThroughTheSignal) {
    watchDamage();
    const QString db = fillLibrary(home);
    // The VACUUM packs the file first, so the five pages overwritten from the middle are pages in
    // use. With more than 20 pages, the first page and its header lie outside that stretch.
    sqliteOut(db, QStringLiteral("VACUUM;"));
    const qint64 pageSize = sqliteOut(db, QStringLiteral("PRAGMA page_size;")).toLongLong();
    const qint64 pages = sqliteOut(db, QStringLiteral("PRAGMA page_count;")).toLongLong();
    ASSERT_GT(pages, 20);
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        for (qint64 p = pages / 2; p < pages / 2 + 5; ++p) {
            f.seek(p * pageSize);
            f.write(QByteArray(static_cast<int>(pageSize), '\x5a'));
        }
    }
    // A byte-for-byte snapshot of the damaged file. The check at the end proves a failed
    // compaction rewrote nothing.
    const QByteArray damagedBytes = tn::test::readFile(db);
    LibraryConnection& lib = LibraryConnection::current();
    ASSERT_TRUE(lib.open(db));
    EXPECT_FALSE(compaction.defragDatabase());
    EXPECT_TRUE(compaction.lastError().isCorrupt()) << qPrintable(compaction.lastError().text());
    // A corrupt file fails with a corrupt error and raises the signal exactly once.
    EXPECT_EQ(damaged, 1);
    EXPECT_FALSE(lib.busy());
    lib.close();
    // The file is left as it was.
    EXPECT_EQ(tn::test::readFile(db), damagedBytes);
}
