/*
 * Tests the folder-date functions against a fresh library made by the fixture helpers, with folder
 * dates on disk set by touchDate. foldersChanged compares the stored MMFINDEX rows with what is on
 * disk. collectFolderDates walks the folders below the watched ones. storeFolderDates writes rows
 * back, only where they differ.
 */
#include "indexer/engine/FolderDates.h"

#include "indexer/engine/tests/EngineFixture.h"
#include "medialib/library/FolderIndex.h"

#include <gtest/gtest.h>

namespace tn::indexer {
namespace {

using namespace tn::indexer::test;

TEST(FolderDates, ChangeDetectionAgainstDatesSetByTouch) {
    struct Case {
        const char* name;
        QStringList statements; // run on the library after MMFINDEX has been emptied
        bool changed;
    };
    // T is the one date put on disk and in rows; the cases shift rows a second either way from it.
    const QString T = QStringLiteral("2020-01-01 10:00:00");
    // Filled in per case: R is the watched folder, S its subfolder, G a folder that is gone.
    const Case cases[] = {
        {"dates on disk equal to the rows", {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', 'T')"}, false},
        {"a subfolder one second later on disk", {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', '2020-01-01 09:59:59')"}, true},
        {"a folder earlier on disk than its row", {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', '2020-01-01 10:00:01')"}, false},
        {"a folder that is gone never counts",
         {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', 'T'), ('G', '1899-12-30 00:00:00')"}, false},
        {"a zero date in a row counts when the folder is there", {"INSERT INTO MMFINDEX VALUES ('R', '1899-12-30 00:00:00'), ('S', 'T')"}, true},
        {"an empty table", {}, true},
        {"a watched folder without a row", {"INSERT INTO MMFINDEX VALUES ('S', 'T')"}, true},
        {"no table: the watched folder's own date, equal", {"DROP TABLE MMFINDEX", "UPDATE MMFOLDERS SET DATETIME = 'T'"}, false},
        {"no table: the watched folder later on disk", {"DROP TABLE MMFINDEX", "UPDATE MMFOLDERS SET DATETIME = '2019-12-31 23:00:00'"}, true},
        {"no table and no watched folders", {"DROP TABLE MMFINDEX", "DELETE FROM MMFOLDERS"}, false},
    };
    makeLibrary();
    const QString root = home() + QStringLiteral("/music");
    const QString sub = root + QStringLiteral("/sub");
    QDir().mkpath(sub);
    watch(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new library and resets both disk dates, so no case sees what an
        // earlier one stored or touched.
        QFile::remove(library());
        makeLibrary();
        watch(root);
        touchDate(sub, T);
        touchDate(root, T);
        {
            // Scoped so this connection is closed before the script runs through sql.
            auto db = db::Database::open(library());
            ASSERT_TRUE(db.ok());
            ASSERT_TRUE(medialib::ensureFolderIndex(*db).ok());
        }
        QStringList script{QStringLiteral("DELETE FROM MMFINDEX")};
        // Placeholders are matched with their quotes, so 'R' becomes the quoted full path of the
        // music folder and other text is left alone.
        for (QString s : c.statements)
            script << s.replace(QStringLiteral("'R'"), u'\'' + root + u'\'')
                          .replace(QStringLiteral("'S'"), u'\'' + sub + u'\'')
                          .replace(QStringLiteral("'G'"), u'\'' + root + QStringLiteral("/gone'"))
                          .replace(QStringLiteral("'T'"), u'\'' + T + u'\'');
        // The DELETE comes first, so the "an empty table" case, having no statements of its own,
        // runs only that.
        sql(script.join(u';') + u';');
        auto db = db::Database::open(library());
        ASSERT_TRUE(db.ok());
        // A row dated earlier than the folder on disk counts as a change; a row dated later does
        // not. With MMFINDEX dropped, the watched folder's DATETIME in MMFOLDERS is compared
        // instead.
        EXPECT_EQ(foldersChanged(*db), c.changed);
    }
}

TEST(FolderDates, EveryFolderBelowOnceInItsOrderWithItsDate) {
    const QString r = home() + QStringLiteral("/R");
    for (const char* d : {"/A/A1/X", "/A/A2", "/B"})
        QDir().mkpath(r + QString::fromLatin1(d));
    // Three links under B: a loop back to R, a second path to A/A2, and a dangling one. None of
    // them adds a folder to the expected list.
    QFile::link(r, r + QStringLiteral("/B/loop"));     // back to the root: not listed again
    QFile::link(r + QStringLiteral("/A/A2"), r + QStringLiteral("/B/a2")); // a folder listed once
    QFile::link(r + QStringLiteral("/nowhere"), r + QStringLiteral("/B/dangling"));
    // A file adds no entry; only folders are listed.
    tn::test::writeFile(r + QStringLiteral("/A/file.mp3"), "x");
    // Order of the walk: all folders of one depth before the next, each depth in name order.
    const QStringList order{"", "/A", "/B", "/A/A1", "/A/A2", "/A/A1/X"};
    const QString dates[] = {"2021-03-04 05:06:07", "2021-03-04 05:06:08", "2020-02-29 23:59:59",
                             "2019-07-01 00:00:00", "2018-01-01 12:00:00", "2017-06-15 08:30:00"};
    // Dates are set only after every link and file is made, because making an entry changes the
    // date of the folder that holds it.
    for (qsizetype i = order.size() - 1; i >= 0; --i)
        touchDate(r + order[i], dates[i]);

    // The trailing slash on r does not appear in the results, and the missing folder contributes
    // nothing.
    const QList<FolderDate> got = collectFolderDates({r + u'/', home() + QStringLiteral("/missing")});
    QList<FolderDate> want;
    for (qsizetype i = 0; i < order.size(); ++i)
        want.append({r + order[i], dates[i]});
    // A watched folder that is not there has no canonical form and no row.
    EXPECT_EQ(got, want);

    // A watched folder inside another is not listed twice.
    EXPECT_EQ(collectFolderDates({r, r + QStringLiteral("/A")}).size(), order.size());
}

TEST(FolderDates, StoringAddsAndChangesRowsAndLeavesEqualOnesAlone) {
    makeLibrary();
    {
        auto db = db::Database::open(library());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(medialib::ensureFolderIndex(*db).ok());
        ASSERT_TRUE(storeFolderDates(*db, {{"/m", "2020-01-01 00:00:00"}, {"/m/a", "2020-01-02 00:00:00"}}).ok());
    }
    // The trigger logs the path of each updated row into W, so W shows which rows the second store
    // rewrote.
    sql(QStringLiteral("CREATE TABLE W (FPATH TEXT); CREATE TRIGGER T AFTER UPDATE ON MMFINDEX BEGIN "
                       "INSERT INTO W VALUES (new.FPATH); END;"));
    {
        auto db = db::Database::open(library());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(storeFolderDates(*db, {{"/m", "2020-01-01 00:00:00"},
                                           {"/m/a", "2020-01-03 00:00:00"},
                                           {"/m/b", "2020-01-04 00:00:00"}})
                        .ok());
    }
    EXPECT_EQ(sql(QStringLiteral("SELECT FPATH || '=' || FDATE FROM MMFINDEX ORDER BY FPATH")),
              "/m=2020-01-01 00:00:00\n/m/a=2020-01-03 00:00:00\n/m/b=2020-01-04 00:00:00");
    // Only /m/a is updated: the equal /m row is left alone, and /m/b is an insert, which an AFTER
    // UPDATE trigger does not log.
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(FPATH) FROM W")), "/m/a");

    // Without the table the store fails and nothing is created.
    sql(QStringLiteral("DROP TABLE MMFINDEX;"));
    auto db = db::Database::open(library());
    ASSERT_TRUE(db.ok());
    // Once MMFINDEX is dropped, the store reports an error rather than recreating the table.
    EXPECT_TRUE(storeFolderDates(*db, {{"/m", "2020-01-01 00:00:00"}}).isError());
}

} // namespace
} // namespace tn::indexer
