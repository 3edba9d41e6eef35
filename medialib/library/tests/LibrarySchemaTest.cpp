// The blank template as the build leaves it, checked through the stock sqlite3 tool.
#include "medialib/library/FolderIndex.h"
#include "audio/genres/Genres.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/library/tests/LibraryFixture.h"
#include "platform/db/tests/SqliteCli.h"

#include <QDateTime>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>

using tn::test::sqliteCli;
using tn::test::sqliteOut;

namespace {

QString schemaScript() {
    return tn::test::sourceDir() + QStringLiteral("/medialib/library/schema.sql");
}

// Runs a statement that must fail; returns the tool's error text.
QString refused(const QString& db, const QString& sql) {
    const auto r = sqliteCli(db, sql);
    EXPECT_NE(r.exitCode, 0) << qPrintable(sql);
    return r.err;
}

} // namespace

TEST(LibrarySchema, TemplateHoldsExactlyTheScriptsSchemaAndIsSound) {
    // The template is one self-contained file; it is read here through a copy so no side file lands beside
    // it.
    ASSERT_TRUE(QFileInfo(tn::test::builtTemplatePath()).isFile());
    EXPECT_FALSE(QFileInfo::exists(tn::test::builtTemplatePath() + QStringLiteral("-wal")));
    tn::test::TempHome home;
    const QString blk = tn::test::copyTemplate(home);
    const QString fromScript =
        sqliteOut(QStringLiteral(":memory:"),
                  QStringLiteral(".read ") + schemaScript() + QStringLiteral("\n.schema\n"));
    ASSERT_FALSE(fromScript.isEmpty());
    EXPECT_EQ(sqliteOut(blk, QStringLiteral(".schema\n")), fromScript);
    EXPECT_EQ(sqliteOut(blk, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    EXPECT_EQ(
        sqliteOut(blk, QStringLiteral("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                                      "WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name);")),
        QStringLiteral(
            "CONFIG FILES ID3_GENRES MFILTERS MMFMOUNTS MMFOLDERS RUSERS SOUNDEX VFFILES VFOLDERS"));
}

TEST(LibrarySchema, TablesHaveTheColumnsOtherProgramsRead) {
    tn::test::TempHome home;
    const QString db = tn::test::copyTemplate(home);
    const struct {
        const char* table;
        const char* columns;
    } tables[] = {
        {"FILES",
         "ID FULLPATH FILENAME FILETITLE SIZE DATETIME TYPE FREQUENCY BITRATE DURATION MD_ALBUM MD_ARTIST "
         "MD_TITLE MD_GENREID MD_GENREDESC MD_YEAR MD_TRACK RATING LAST_REVIEW DATE_ADDED PLAYCOUNT "
         "LASTPLAY"},
        {"MFILTERS", "ID DESCRIPT FDATA QSQL"},
        {"VFOLDERS", "ID DESCRIPT"},
        {"VFFILES", "VF_ID FL_ID FINDEX"},
        {"MMFOLDERS", "ID PATH DATETIME LASTSCAN"},
        {"ID3_GENRES", "ID DESCRIPT"},
        {"SOUNDEX", "TNKEY TNVAL"},
        {"CONFIG", "KEY VALUE"},
        {"RUSERS", "ID LOGIN PASSW NAME ISADMIN"},
    };
    for (const auto& t : tables) {
        EXPECT_EQ(sqliteOut(db, QStringLiteral("SELECT group_concat(name, ' ') FROM pragma_table_info('%1');")
                                    .arg(QLatin1String(t.table))),
                  QLatin1String(t.columns))
            << t.table;
    }
}

TEST(LibrarySchema, RowsFollowTheLibrarysRules) {
    tn::test::TempHome home;
    const QString db = tn::test::copyTemplate(home);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    sqliteOut(db, QStringLiteral(
                      "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM) VALUES "
                      "('/Music/ABBA/Gold.mp3', 'Gold.mp3', 'Gold', 'MP3', 'ABBA', 'Gold'),"
                      "('/music/abba/gold.mp3', 'gold.mp3', 'gold', 'MP3', 'abba', 'gold');"));
    // Defaults that every reader relies on.
    EXPECT_EQ(sqliteOut(db, QStringLiteral("SELECT SIZE, DATETIME, BITRATE, DURATION, MD_GENREID, RATING, "
                                           "PLAYCOUNT, LASTPLAY, MD_TITLE = '' FROM FILES WHERE ID = 1;")),
              QStringLiteral("0|1899-12-30 00:00:00|0|0.0|255|0|0|1899-12-30 00:00:00|1"));
    const QDateTime added =
        QDateTime::fromString(sqliteOut(db, QStringLiteral("SELECT DATE_ADDED FROM FILES WHERE ID = 2;")),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(added.isValid());
    EXPECT_GE(added, before);
    EXPECT_LE(added, QDateTime::currentDateTime().addSecs(2));

    // Paths compare exactly, tags without case.
    EXPECT_EQ(
        sqliteOut(db, QStringLiteral("SELECT count(*) FROM FILES WHERE FULLPATH = '/music/ABBA/Gold.mp3';")),
        QStringLiteral("0"));
    EXPECT_EQ(
        sqliteOut(db, QStringLiteral("SELECT count(*) FROM FILES WHERE FULLPATH = '/Music/ABBA/Gold.mp3';")),
        QStringLiteral("1"));
    EXPECT_EQ(sqliteOut(db, QStringLiteral("SELECT count(*) FROM FILES WHERE MD_ARTIST = 'Abba' AND "
                                           "MD_ALBUM = 'GOLD' AND FILENAME = 'GOLD.MP3' AND TYPE = 'mp3';")),
              QStringLiteral("2"));
    EXPECT_TRUE(refused(db, QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES "
                                           "('/Music/ABBA/Gold.mp3', 'x', 'x', 'MP3');"))
                    .contains(QStringLiteral("UNIQUE")));
    // Values every stored row must hold.
    EXPECT_TRUE(refused(db, QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES "
                                           "('/x.mp3', 'x.mp3', 'x', NULL);"))
                    .contains(QStringLiteral("NOT NULL")));

    // Ids are never reused, not even the highest one after it was deleted.
    sqliteOut(db, QStringLiteral(
                      "DELETE FROM FILES WHERE ID = 2; INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, "
                      "TYPE) VALUES ('/y.mp3', 'y.mp3', 'y', 'MP3');"));
    EXPECT_EQ(sqliteOut(db, QStringLiteral("SELECT max(ID) FROM FILES;")), QStringLiteral("3"));

    // "At most one" and "no two", without regard to case for names.
    const struct {
        const char* first;
        const char* second;
    } unique[] = {
        {"INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Rock', 'select * from files')",
         "INSERT INTO MFILTERS (DESCRIPT) VALUES ('ROCK')"},
        {"INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Party')",
         "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('party')"},
        {"INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 1, 1)",
         "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 1, 2)"},
        {"INSERT INTO SOUNDEX VALUES ('Gold', 'G430')", "INSERT INTO SOUNDEX VALUES ('GOLD', 'G430')"},
        {"INSERT INTO CONFIG VALUES ('SERVERLOGIN', '1')", "INSERT INTO CONFIG VALUES ('serverlogin', '0')"},
        {"INSERT INTO RUSERS (LOGIN) VALUES ('guest')", "INSERT INTO RUSERS (LOGIN) VALUES ('ADMIN')"},
        {"INSERT INTO MMFOLDERS (PATH) VALUES ('/music/')",
         "INSERT INTO MMFOLDERS (PATH) VALUES ('/music/')"},
    };
    for (const auto& u : unique) {
        sqliteOut(db, QLatin1String(u.first) + u';');
        EXPECT_TRUE(refused(db, QLatin1String(u.second) + u';').contains(QStringLiteral("UNIQUE")))
            << u.second;
    }
    // A watched folder in another spelling is another folder.
    sqliteOut(db, QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('/Music/');"));
    EXPECT_EQ(sqliteOut(db, QStringLiteral("SELECT LASTSCAN FROM MMFOLDERS WHERE PATH = '/Music/';")),
              QStringLiteral("1899-12-30 00:00:00"));
    EXPECT_EQ(sqliteOut(db, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

TEST(LibrarySchema, LookupsByArtistAlbumGenreAndRatingUseAnIndex) {
    tn::test::TempHome home;
    const QString blk = tn::test::copyTemplate(home);
    const char* lookups[] = {
        "SELECT * FROM FILES WHERE MD_ARTIST = 'x'",
        "SELECT * FROM FILES WHERE MD_ARTIST = 'x' AND MD_ALBUM = 'y'",
        "SELECT * FROM FILES WHERE MD_ALBUM = 'y'",
        "SELECT * FROM FILES WHERE MD_GENREID = 3",
        "SELECT * FROM FILES WHERE RATING = 5",
        "SELECT * FROM FILES WHERE FULLPATH = '/a.mp3'",
    };
    for (const char* sql : lookups) {
        const QString plan =
            sqliteOut(blk, QStringLiteral("EXPLAIN QUERY PLAN ") + QLatin1String(sql) + u';');
        EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX"))) << sql << "\n" << qPrintable(plan);
    }
}

// The pages' fixed lists of files (of a rating, an album, an artist, a virtual folder) are read through an index in their
// order, so no page sorts the rows before it. An older library without those indexes gets them, as the template
// has them, when a program opens it.
TEST(LibrarySchema, FixedListsAreReadInTheirOrderThroughAnIndex) {
    tn::test::TempHome home;
    const QString blk = tn::test::copyTemplate(home);
    const QString key = QStringLiteral("substr(%1, 1, 256) COLLATE NOCASE");
    const QString byTitle = key.arg(QLatin1String("MD_TITLE")) + u", " + key.arg(QLatin1String("FILETITLE")) + u", ID";
    const struct {
        QString sql;
        const char* index;
    } lists[] = {
        {u"SELECT ID FROM FILES WHERE RATING = 3 AND FULLPATH <> '' ORDER BY " + key.arg(QLatin1String("MD_TRACK")) +
             u", " + byTitle + u" LIMIT 26 OFFSET 100000",
         "FILES_RATING_LIST"},
        {u"SELECT ID FROM FILES WHERE MD_ARTIST = 'x' AND MD_ALBUM = 'y' AND FULLPATH <> '' ORDER BY "
         u"CAST(MD_TRACK AS INTEGER), " + byTitle + u" LIMIT 26 OFFSET 100000",
         "FILES_ALBUM_LIST"},
        {u"SELECT ID FROM FILES WHERE MD_ARTIST = 'x' AND FULLPATH <> '' ORDER BY CAST(MD_TRACK AS INTEGER), " +
             byTitle + u" LIMIT 26 OFFSET 100000",
         "FILES_ARTIST_LIST"},
        // A page past a key reads each stretch after it from where it starts, forwards or backwards.
        {u"SELECT ID FROM FILES WHERE MD_ARTIST = 'x' AND FULLPATH <> '' AND CAST(MD_TRACK AS INTEGER) = 3 AND " +
             key.arg(QLatin1String("MD_TITLE")) + u" < 'k' ORDER BY " + key.arg(QLatin1String("MD_TITLE")) +
             u" DESC, " + key.arg(QLatin1String("FILETITLE")) + u" DESC, ID DESC LIMIT 26",
         "FILES_ARTIST_LIST"},
        {u"SELECT ID FROM FILES WHERE MD_ARTIST = 'x' AND FULLPATH <> '' AND CAST(MD_TRACK AS INTEGER) > 3 ORDER BY "
         u"CAST(MD_TRACK AS INTEGER), " + byTitle + u" LIMIT 26",
         "FILES_ARTIST_LIST"},
        {QStringLiteral("SELECT VFFILES.rowid FROM VFFILES JOIN FILES ON FILES.ID = VFFILES.FL_ID WHERE VF_ID = 1 AND "
                        "FULLPATH <> '' ORDER BY FINDEX, VFFILES.rowid LIMIT 26 OFFSET 100000"),
         "VFFILES_LIST"},
    };
    for (const auto& list : lists) {
        const QString plan = sqliteOut(blk, u"EXPLAIN QUERY PLAN " + list.sql + u';');
        EXPECT_TRUE(plan.contains(QLatin1String(list.index))) << list.index << "\n" << qPrintable(plan);
        EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << list.index << "\n" << qPrintable(plan);
    }

    // The folder-date table, which the template lacks, comes on open too.
    const QString statements =
        QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name <> 'MMFINDEX' ORDER BY name;");
    const QString schema = sqliteOut(blk, statements);
    // A first refresh cut short leaves FILES without any of its indexes.
    sqliteOut(blk, QStringLiteral("DROP INDEX FILES_RATING_LIST; DROP INDEX FILES_ALBUM_LIST; DROP INDEX VFFILES_LIST; "
                                  "DROP INDEX FILES_ARTIST_LIST; "
                                  "DROP INDEX FILES_ARTIST; DROP INDEX FILES_ALBUM; DROP INDEX FILES_GENRE; "
                                  "DROP INDEX FILES_RATING;"));
    ASSERT_NE(sqliteOut(blk, statements), schema);
    {
        auto db = tn::db::Database::open(blk);
        ASSERT_TRUE(db.ok());
        EXPECT_TRUE(tn::medialib::upgradeLibrary(*db).ok());
        EXPECT_TRUE(tn::medialib::upgradeLibrary(*db).ok());
    }
    EXPECT_EQ(sqliteOut(blk, statements), schema);
    EXPECT_EQ(sqliteOut(blk, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

// While a first refresh builds the FILES indexes, an open leaves them to it: it neither waits for the refresh's
// write lock nor builds them between its batches over the rows so far. Once no refresh holds them (it ended, or
// was killed), an open builds what is missing.
TEST(LibrarySchema, AnOpenLeavesTheIndexesToTheRefreshThatDroppedThem) {
    tn::test::TempHome home;
    const QString blk = tn::test::copyTemplate(home);
    const QString indexes = QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;");
    const QString all = sqliteOut(blk, indexes);
    auto refresh = tn::db::Database::open(blk);
    ASSERT_TRUE(refresh.ok());
    // The refreshing program opened the library as every program does.
    ASSERT_TRUE(tn::medialib::upgradeLibrary(*refresh).ok());
    auto build = std::make_unique<tn::medialib::IndexBuild>(*refresh);
    ASSERT_TRUE(build->mine());
    ASSERT_TRUE(build->dropFilesIndexesWhileEmpty().ok());
    const QString dropped = sqliteOut(blk, indexes);
    ASSERT_NE(dropped, all);
    ASSERT_TRUE(refresh->run(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES "
                                            "('/m/a.mp3', 'a.mp3', 'a', 'mp3')")).ok());
    // An open that tried to write would fail at once: it may not wait for the lock at all.
    auto open = tn::db::Database::open(blk, tn::db::Database::Mode::ReadWrite, 0);
    ASSERT_TRUE(open.ok());
    {
        auto batch = refresh->begin();
        ASSERT_TRUE(batch.ok());
        EXPECT_TRUE(tn::medialib::upgradeLibrary(*open).ok()) << "the open waited for the refresh's batch";
    }
    EXPECT_TRUE(tn::medialib::upgradeLibrary(*open).ok());
    EXPECT_EQ(sqliteOut(blk, indexes), dropped) << "an open between batches built the indexes";
    EXPECT_FALSE(tn::medialib::IndexBuild(*open).mine());
    // The refresh that dropped them builds them.
    ASSERT_TRUE(build->restore().ok());
    EXPECT_EQ(sqliteOut(blk, indexes), all);

    // A refresh that never built them (killed: its lock went with it) leaves them to the next open.
    ASSERT_TRUE(refresh->run(QStringLiteral("DELETE FROM FILES")).ok());
    ASSERT_TRUE(build->dropFilesIndexesWhileEmpty().ok());
    build.reset();
    EXPECT_EQ(sqliteOut(blk, indexes), dropped);
    EXPECT_TRUE(tn::medialib::upgradeLibrary(*open).ok());
    EXPECT_EQ(sqliteOut(blk, indexes), all);
    EXPECT_EQ(sqliteOut(blk, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

TEST(LibrarySchema, TemplateHoldsTheGenresAndTheAdminLoginOnly) {
    tn::test::TempHome home;
    const QString blk = tn::test::copyTemplate(home);
    const QStringList rows =
        sqliteOut(blk, QStringLiteral("SELECT ID || '|' || DESCRIPT FROM ID3_GENRES ORDER BY ID;"))
            .split(u'\n');
    ASSERT_EQ(rows.size(), tn::audio::genreCount);
    for (int n = 0; n < tn::audio::genreCount; ++n)
        EXPECT_EQ(rows[n], QString::number(n) + u'|' + tn::audio::genreName(n));

    // The stored password is empty, which never validates: the server utility sets a real one later.
    EXPECT_EQ(
        sqliteOut(blk, QStringLiteral("SELECT LOGIN || '|' || quote(PASSW) || '|' || ISADMIN FROM RUSERS;")),
        QStringLiteral("admin|''|1"));
    EXPECT_EQ(sqliteOut(blk, QStringLiteral(
                                 "SELECT (SELECT count(*) FROM FILES) + (SELECT count(*) FROM MFILTERS) + "
                                 "(SELECT count(*) FROM VFOLDERS) + (SELECT count(*) FROM VFFILES) + "
                                 "(SELECT count(*) FROM MMFOLDERS) + (SELECT count(*) FROM SOUNDEX) + "
                                 "(SELECT count(*) FROM CONFIG);")),
              QStringLiteral("0"));
    EXPECT_EQ(sqliteOut(blk, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
}

TEST(LibrarySchema, ProgramsFindTheLibraryInTheDataFolderAndTheTemplateBesideThem) {
    tn::test::TempHome home;
    EXPECT_EQ(tn::medialib::libraryDatabasePath(), home.path() + QStringLiteral("/data/data.tnd"));
    EXPECT_EQ(QFileInfo(tn::medialib::libraryTemplatePath()).canonicalFilePath(),
              QFileInfo(tn::test::builtTemplatePath()).canonicalFilePath());
}
