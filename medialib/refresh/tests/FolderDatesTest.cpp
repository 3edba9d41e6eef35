// Change detection by folder dates: dates set by the stock touch, rows looked at with the stock sqlite3.
#include "medialib/refresh/FolderDates.h"

#include "medialib/library/FolderIndex.h"
#include "medialib/refresh/EngineLibrary.h"
#include "medialib/refresh/FileFacts.h"
#include "medialib/refresh/RefreshRun.h"
#include "medialib/refresh/tests/RefreshFixture.h"

#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

namespace tn::medialib {
namespace {

// The library of the test's home, made from the template, with `root` watched.
struct DatesLibrary {
    // Each DatesLibrary has its own temporary home with a copy of the template library, so every
    // case starts from the same tables.
    tn::test::TempHome home;
    QString db = tn::test::copyTemplate(home);

    QString library() const { return db; }
    // Runs the statement through the sqlite3 tool on the library file; rows come back separated by
    // newlines.
    QString sql(const QString& statement) { return tn::test::sqliteOut(db, statement); }
    void watch(const QString& folder) {
        // The folder is stored with a trailing slash appended.
        sql(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('%1/');").arg(folder));
    }
};

// `touch -d` with a local date text.
void touchDate(const QString& path, const QString& date) {
    // Runs the system touch so the folder's time comes from local date text. A run longer than 20
    // seconds or a nonzero exit fails the test.
    QProcess p;
    p.start(QStringLiteral("touch"), {QStringLiteral("-d"), date, path});
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Each case makes a fresh library, sets both folders to T with touch, empties MMFINDEX and runs
// its statements, then asks foldersChanged.
TEST(FolderDates, ChangeDetectionAgainstDatesSetByTouch) {
    struct Case {
        const char* name;
        QStringList statements; // run on the library after MMFINDEX has been emptied
        bool changed;
    };
    const QString T = QStringLiteral("2020-01-01 10:00:00");
    // Filled in per case: R is the watched folder, S its subfolder, G a folder that is gone.
    const Case cases[] = {
        {"dates on disk equal to the rows", {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', 'T')"}, false},
        {"a subfolder one second later on disk",
         {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', '2020-01-01 09:59:59')"},
         true},
        {"a folder earlier on disk than its row",
         {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', '2020-01-01 10:00:01')"},
         false},
        {"a folder that is gone never counts",
         {"INSERT INTO MMFINDEX VALUES ('R', 'T'), ('S', 'T'), ('G', '1899-12-30 00:00:00')"},
         false},
        {"a zero date in a row counts when the folder is there",
         {"INSERT INTO MMFINDEX VALUES ('R', '1899-12-30 00:00:00'), ('S', 'T')"},
         true},
        {"an empty table", {}, true},
        {"a watched folder without a row", {"INSERT INTO MMFINDEX VALUES ('S', 'T')"}, true},
        {"no table: the watched folder's own date, equal",
         {"DROP TABLE MMFINDEX", "UPDATE MMFOLDERS SET DATETIME = 'T'"},
         false},
        {"no table: the watched folder later on disk",
         {"DROP TABLE MMFINDEX", "UPDATE MMFOLDERS SET DATETIME = '2019-12-31 23:00:00'"},
         true},
        {"no table and no watched folders", {"DROP TABLE MMFINDEX", "DELETE FROM MMFOLDERS"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatesLibrary lib;
        // The home is made canonical so the keys written into MMFINDEX match the form the check
        // resolves folders to.
        const QString root = QFileInfo(lib.home.path()).canonicalFilePath() + QStringLiteral("/music");
        const QString sub = root + QStringLiteral("/sub");
        QDir().mkpath(sub);
        lib.watch(root);
        // Both folders now carry T on disk; each case sets its rows relative to that.
        touchDate(sub, T);
        touchDate(root, T);
        {
            auto db = db::Database::open(lib.library());
            ASSERT_TRUE(db.ok());
            ASSERT_TRUE(medialib::ensureFolderIndex(*db).ok());
        }
        // Only quoted tokens are replaced, so 'R', 'S', 'G' and 'T' change only where they stand
        // as SQL strings. G becomes root/gone, which is never created.
        QStringList script{QStringLiteral("DELETE FROM MMFINDEX")};
        for (QString s : c.statements)
            script << s.replace(QStringLiteral("'R'"), u'\'' + root + u'\'')
                          .replace(QStringLiteral("'S'"), u'\'' + sub + u'\'')
                          .replace(QStringLiteral("'G'"), u'\'' + root + QStringLiteral("/gone'"))
                          .replace(QStringLiteral("'T'"), u'\'' + T + u'\'');
        lib.sql(script.join(u';') + u';');
        // The check runs on a new connection, so it reads what the tool wrote.
        auto db = db::Database::open(lib.library());
        ASSERT_TRUE(db.ok());
        EXPECT_EQ(foldersChanged(*db), c.changed);
    }
}

// A tree with subfolders, a link back to the root, a second link to A2 and a dangling link. Each
// folder gets a distinct date, and the expected order is breadth-first: the root, its children,
// then the grandchildren.
TEST(FolderDates, EveryFolderBelowOnceInItsOrderWithItsDate) {
    DatesLibrary lib;
    const QString home = QFileInfo(lib.home.path()).canonicalFilePath();
    const QString r = home + QStringLiteral("/R");
    for (const char* d : {"/A/A1/X", "/A/A2", "/B"})
        QDir().mkpath(r + QString::fromLatin1(d));
    QFile::link(r, r + QStringLiteral("/B/loop")); // back to the root: not listed again
    QFile::link(r + QStringLiteral("/A/A2"), r + QStringLiteral("/B/a2")); // a folder listed once
    QFile::link(r + QStringLiteral("/nowhere"), r + QStringLiteral("/B/dangling"));
    tn::test::writeFile(r + QStringLiteral("/A/file.mp3"), "x");
    const QStringList order{"", "/A", "/B", "/A/A1", "/A/A2", "/A/A1/X"};
    const QString dates[] = {"2021-03-04 05:06:07", "2021-03-04 05:06:08", "2020-02-29 23:59:59",
                             "2019-07-01 00:00:00", "2018-01-01 12:00:00", "2017-06-15 08:30:00"};
    // Folder i gets dates[i]; for example /A/A2 gets 2018-01-01 12:00:00.
    for (qsizetype i = order.size() - 1; i >= 0; --i)
        touchDate(r + order[i], dates[i]);

    // The root is passed with a trailing slash and a missing folder beside it. The keys come back
    // without the slash, and the missing folder is absent.
    const QList<FolderDate> got = collectFolderDates({r + u'/', home + QStringLiteral("/missing")});
    QList<FolderDate> want;
    for (qsizetype i = 0; i < order.size(); ++i)
        want.append({r + order[i], dates[i]});
    // A watched folder that is not there has no canonical form and no row.
    EXPECT_EQ(got, want);

    // A watched folder inside another is not listed twice.
    EXPECT_EQ(collectFolderDates({r, r + QStringLiteral("/A")}).size(), order.size());
}

// Stores two rows, adds a trigger that logs each UPDATE on MMFINDEX into W, stores three rows,
// then checks both the table and the log.
TEST(FolderDates, StoringAddsAndChangesRowsAndLeavesEqualOnesAlone) {
    DatesLibrary lib;
    const auto sql = [&lib](const QString& statement) { return lib.sql(statement); };
    const auto library = [&lib] { return lib.library(); };
    {
        auto db = db::Database::open(library());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(medialib::ensureFolderIndex(*db).ok());
        ASSERT_TRUE(
            storeFolderDates(*db, {{"/m", "2020-01-01 00:00:00"}, {"/m/a", "2020-01-02 00:00:00"}}).ok());
    }
    // The trigger fires only on UPDATE, so W lists exactly the existing rows the second store
    // changed; the insert of /m/b leaves no entry.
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
    // Only /m/a appears: /m kept an equal date and was left alone, and /m/b was inserted.
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(FPATH) FROM W")), "/m/a");

    // Without the table the store fails and nothing is created.
    sql(QStringLiteral("DROP TABLE MMFINDEX;"));
    auto db = db::Database::open(library());
    ASSERT_TRUE(db.ok());
    EXPECT_TRUE(storeFolderDates(*db, {{"/m", "2020-01-01 00:00:00"}}).isError());
}

} // namespace
} // namespace tn::medialib

namespace tn::medialib {
namespace {

// POSIX TZ rules give the repeated hour without a zone database. changedSince is checked against
// the text stored for the first 01:30.
TEST(FolderDates, AChangeInTheHourRepeatedWhenClocksGoBackIsAChange) {
    // New York's rules, without the zone database: on 2021-11-07 the clocks go from 02:00 EDT back to 01:00
    // EST, so 01:00 to 01:59:59 is shown twice.
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
    const qint64 firstHalfPast = 1636263000; // 01:30:00 EDT (05:30 UTC)
    struct Case {
        const char* name;
        qint64 onDisk;
        const char* stored;
        bool changed;
    };
    // Worked example: +2400 is 02:10 EDT, shown as 01:10 EST, so its text is earlier than
    // '01:30:00' yet it counts as a change. +3600 shows '01:30:00' again and is not seen. -1200 is
    // 01:10 EDT, before the row. An empty row or the zero date counts as a change.
    const Case cases[] = {
        {"ten past one the second time, after half past the first", firstHalfPast + 2400,
         "2021-11-07 01:30:00", true},
        {"the same text an hour later cannot be told apart", firstHalfPast + 3600, "2021-11-07 01:30:00",
         false},
        {"unchanged", firstHalfPast, "2021-11-07 01:30:00", false},
        {"one second later", firstHalfPast + 1, "2021-11-07 01:30:00", true},
        {"earlier than the row", firstHalfPast - 60, "2021-11-07 01:30:00", false},
        {"after the repeated hour", firstHalfPast + 7200, "2021-11-07 01:30:00", true},
        {"ten past one the first time, before half past the second", firstHalfPast - 1200,
         "2021-11-07 01:30:00", false},
        {"a row without a date", firstHalfPast, "", true},
        {"the zero date", firstHalfPast, "1899-12-30 00:00:00", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(changedSince(c.onDisk, QString::fromLatin1(c.stored)), c.changed) << c.name;
    EXPECT_EQ(localDateText(firstHalfPast + 2400), QStringLiteral("2021-11-07 01:10:00"));

    // Through the check, with a folder's date on disk.
    DatesLibrary lib;
    const QString root = QFileInfo(lib.home.path()).canonicalFilePath() + QStringLiteral("/music");
    QDir().mkpath(root);
    lib.watch(root);
    {
        auto db = db::Database::open(lib.library());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(ensureFolderIndex(*db).ok());
    }
    lib.sql(
        QStringLiteral("INSERT OR REPLACE INTO MMFINDEX VALUES ('%1', '2021-11-07 01:30:00');").arg(root));
    // Access and modification times are both set to +2400 in whole seconds, so the folder on disk
    // shows 01:10:00 when foldersChanged runs.
    const timespec later[2] = {{firstHalfPast + 2400, 0}, {firstHalfPast + 2400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(root).constData(), later, 0), 0);
    auto db = db::Database::open(lib.library());
    ASSERT_TRUE(db.ok());
    EXPECT_TRUE(foldersChanged(*db));
}

// Folder two is also reached through one/linked. The walk lists it under the link first, and two
// still gets its own row, so the stored dates match the disk and no change is reported.
TEST(FolderDates, EveryWatchedFolderHasItsRowWhenALinkReachedItFirst) {
    DatesLibrary lib;
    const QString home = QFileInfo(lib.home.path()).canonicalFilePath();
    const QString one = home + QStringLiteral("/one"), two = home + QStringLiteral("/two");
    QDir().mkpath(one + QStringLiteral("/a"));
    QDir().mkpath(two + QStringLiteral("/b"));
    ASSERT_TRUE(QFile::link(two, one + QStringLiteral("/linked")));
    lib.watch(one);
    lib.watch(two);
    const QList<FolderDate> dates = collectFolderDates({one + u'/', two + u'/'});
    QStringList keys;
    for (const FolderDate& d : dates)
        keys << d.key;
    // Below the second folder, listed once, under the first that reached it.
    EXPECT_EQ(keys, (QStringList{one, one + "/a", one + "/linked", one + "/linked/b", two}));
    auto db = db::Database::open(lib.library());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(ensureFolderIndex(*db).ok());
    ASSERT_TRUE(db->run(QStringLiteral("DELETE FROM MMFINDEX")).ok());
    ASSERT_TRUE(storeFolderDates(*db, dates).ok());
    EXPECT_FALSE(foldersChanged(*db));
}

// A full refresh run with the engine's hooks must leave MMFINDEX holding exactly the folders and
// dates that a separate walk of both watched folders finds.
TEST(FolderDates, AnEngineRunStoresTheDatesOfTheFoldersItsSearchEntered) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("music/a/x.wav"));
    t.wav(QStringLiteral("music/a/deep/y.wav"));
    t.wav(QStringLiteral("two/b/z.wav"));
    t.dir(QStringLiteral("music/empty"));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("two")), t.path(QStringLiteral("music/linked"))));
    // Each folder's time is an hour after the previous one, starting at 1600003600.
    qint64 when = 1600000000;
    for (const char* folder : {"music", "music/a", "music/a/deep", "music/empty", "two", "two/b"})
        t.touch(t.path(QString::fromLatin1(folder)), when += 3600);
    t.watch(QStringLiteral("music"));
    t.watch(QStringLiteral("two"));
    db::Database& db = LibraryConnection::current().database();
    ASSERT_TRUE(upgradeLibrary(db).ok());
    EngineLibrary engine;
    RefreshRun run(db, engine.runHooks());
    EXPECT_EQ(run.run().added, 3);
    // What a walk of its own finds: every folder once, "two" below the link under "music" and with its own row.
    QList<FolderDate> walked =
        collectFolderDates({t.path(QStringLiteral("music/")), t.path(QStringLiteral("two/"))});
    std::sort(walked.begin(), walked.end(), [](const FolderDate& a, const FolderDate& b) { return a.key < b.key; });
    QStringList expected;
    for (const FolderDate& d : walked)
        expected << d.key + u'|' + d.date;
    // Seven keys: music, music/a, music/a/deep, music/empty, music/linked, music/linked/b and two.
    EXPECT_EQ(expected.size(), 7);
    EXPECT_EQ(t.sql(QStringLiteral("SELECT FPATH || '|' || FDATE FROM MMFINDEX ORDER BY FPATH;")),
              expected.join(u'|'));
    EXPECT_FALSE(engine.foldersChanged());
    // Touching only the deepest folder is enough for the next check to report a change.
    t.touch(t.path(QStringLiteral("music/a/deep")), when += 3600);
    EXPECT_TRUE(engine.foldersChanged());
}

// The engine's hooks are wrapped so a file lands in music right after the search lists that
// folder. The run adds only a.wav, the next check reports a change, and a plain second run adds
// late.wav.
TEST(FolderDates, AFileAddedAfterItsFolderWasSearchedIsAChangeAtTheNextCheck) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("music/a.wav"));
    t.touch(t.path(QStringLiteral("music")), 1600000000);
    t.watch(QStringLiteral("music"));
    db::Database& db = LibraryConnection::current().database();
    ASSERT_TRUE(upgradeLibrary(db).ok());

    // The engine's own steps, and a file that lands in the folder just after the search listed it.
    EngineLibrary engine;
    // Every hook forwards to the engine's. folderSearched then creates the late file, which
    // changes the folder's time after the engine has already seen it.
    struct Late : RefreshHooks {
        RefreshHooks* engine = nullptr;
        std::function<void()> addFile;
        void beforeSearch(db::Database& d, const QStringList& f) override { engine->beforeSearch(d, f); }
        void folderSearched(db::Database& d, const QString& f) override {
            engine->folderSearched(d, f);
            addFile();
        }
        void beforeUpdates(db::Database& d, const QStringList& f) override { engine->beforeUpdates(d, f); }
        void afterUpdates(db::Database& d, const QStringList& f, bool done) override {
            engine->afterUpdates(d, f, done);
        }
        void folderEntered(const QString& w, const QString& p, qint64 m) override { engine->folderEntered(w, p, m); }
    } hooks;
    hooks.engine = &engine.runHooks();
    hooks.addFile = [&t] { t.wav(QStringLiteral("music/late.wav")); };
    RefreshRun run(db, hooks);
    EXPECT_EQ(run.run().added, 1);
    EXPECT_TRUE(engine.foldersChanged());
    // A RefreshHooks with no overrides; the second run finds late.wav as new.
    RefreshHooks plain;
    RefreshRun next(db, plain);
    EXPECT_EQ(next.run().added, 1);
}

} // namespace
} // namespace tn::medialib
