// A refresh run over generated folder trees: its events, what it writes, what it keeps.
#include "medialib/refresh/RefreshRun.h"

#include "audio/id3/Id3Tags.h"
#include "medialib/library/RowsBehind.h"
#include "medialib/refresh/tests/RefreshFixture.h"
#include "platform/files/Files.h"
#include "platform/vbrt/OleDate.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>

using tn::medialib::RefreshCounts;
using tn::medialib::RefreshHooks;
using tn::medialib::RefreshRun;

namespace {

// Every event as a short text: S<status>, P<progress>, C<scanned,added,updated,removed>.
struct Recorder : RefreshHooks {
    QStringList events;
    std::function<void(float)> onProgress;
    std::function<void(int)> onStatus;
    int rows = 500;

    void statusUpdate(int status, const QString& description) override {
        events << QStringLiteral("S%1%2").arg(status).arg(description);
        if (onStatus)
            onStatus(status);
    }
    void refreshProgress(float value) override {
        events << QStringLiteral("P%1").arg(double(value), 0, 'f', 3);
        if (onProgress)
            onProgress(value);
    }
    void refreshComplete(const RefreshCounts& c) override {
        events << QStringLiteral("C%1,%2,%3,%4").arg(c.scanned).arg(c.added).arg(c.updated).arg(c.removed);
    }
    int rowsPerTransaction() const override { return rows; }
    QString joined() const { return events.join(u' '); }
};

tn::db::Database& library() {
    return tn::medialib::LibraryConnection::current().database();
}

RefreshCounts refresh(Recorder& r, const QString& folder = {}, bool force = false) {
    RefreshRun run(library(), r);
    return run.run(folder, force);
}

RefreshCounts counts(qint32 s, qint32 a, qint32 u, qint32 r) {
    return {s, a, u, r};
}

// WAV files at the given places below the watched folders "one" and "two".
void twoWatchedFolders(tn::test::AudioTree& t, const QStringList& files) {
    for (const QString& f : files)
        t.wav(f);
    t.watch(QStringLiteral("one"));
    t.watch(QStringLiteral("two"));
}

} // namespace

TEST(RefreshRun, NoWatchedFolders) {
    tn::test::AudioTree t;
    t.row(t.path(QStringLiteral("gone.mp3"))); // its folder can be read: the file is gone
    Recorder r;
    EXPECT_EQ(refresh(r), counts(0, 0, 0, 1));
    EXPECT_EQ(r.joined(), QStringLiteral("S1$142 S0$145 P100.000 C0,0,0,1"));
}

TEST(RefreshRun, EventsOfARunOverThreeFiles) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("a.wav"));
    t.wav(QStringLiteral("b.wav"));
    t.wav(QStringLiteral("c.wav"));
    t.watch(QString());
    Recorder r;
    EXPECT_EQ(refresh(r), counts(3, 3, 0, 0));
    // The one leaf folder reaches 99.9 of the first half, then 100 of it; 50 again at the update phase.
    EXPECT_EQ(r.joined(),
              QStringLiteral("S1$142 S2$143 P49.950 P50.000 P50.000 S3$144 P66.667 P83.333 P100.000 "
                             "S0$145 C3,3,0,0"));
    EXPECT_NE(t.sql(QStringLiteral("SELECT LASTSCAN FROM MMFOLDERS;")),
              QStringLiteral("1899-12-30 00:00:00"));

    // Nothing changed on disk: nothing is written.
    const QString before = t.sql(QStringLiteral("SELECT * FROM FILES;"));
    Recorder again;
    EXPECT_EQ(refresh(again), counts(3, 0, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT * FROM FILES;")), before);

    // A forced run rewrites every row found.
    Recorder forced;
    EXPECT_EQ(refresh(forced, {}, true), counts(3, 0, 3, 0));
}

// A first refresh writes its rows into FILES without its indexes and builds them once the rows are in; the
// library ends with every index as the template has it. A later refresh keeps them.
TEST(RefreshRun, AFirstRefreshBuildsTheIndexesOnceItsRowsAreIn) {
    tn::test::AudioTree t;
    for (int i = 0; i < 6; ++i)
        t.wav(QStringLiteral("f%1.wav").arg(i));
    t.watch(QString());
    const QString indexes = QStringLiteral("SELECT name || ':' || sql FROM sqlite_master WHERE type = 'index' AND "
                                           "tbl_name = 'FILES' AND sql IS NOT NULL ORDER BY name;");
    const QString listIndex =
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('FILES_RATING_LIST', 'FILES_ALBUM_LIST');");
    const QString templateIndexes = t.sql(indexes);
    ASSERT_TRUE(templateIndexes.contains(QStringLiteral("FILES_ALBUM_LIST:CREATE INDEX"))) << qPrintable(templateIndexes);
    for (const bool first : {true, false}) {
        Recorder r;
        r.rows = 2;
        QStringList during;
        r.onProgress = [&](float v) {
            if (v > 50 && v < 100)
                during << t.sql(listIndex);
        };
        if (!first)
            t.wav(QStringLiteral("g.wav"));
        EXPECT_EQ(refresh(r).added, first ? 6 : 1);
        ASSERT_FALSE(during.isEmpty());
        EXPECT_EQ(during.first(), first ? QStringLiteral("0") : QStringLiteral("2")) << first;
        EXPECT_EQ(t.sql(indexes), templateIndexes);
    }
    EXPECT_EQ(t.sql(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

TEST(RefreshRun, ProgressOfTwoWatchedFolders) {
    tn::test::AudioTree t;
    twoWatchedFolders(
        t, {QStringLiteral("one/x/a.wav"), QStringLiteral("one/y/b.wav"), QStringLiteral("two/c.wav")});
    Recorder r;
    EXPECT_EQ(refresh(r), counts(3, 3, 0, 0));
    // First folder within 0 to 25; the second starts at 25 + 99.9 / 4 because the search keeps its progress.
    EXPECT_EQ(r.joined(),
              QStringLiteral("S1$142 S2$143 P12.500 P24.975 P25.000 P49.975 P50.000 P50.000 S3$144 P66.667 "
                             "P83.333 P100.000 S0$145 C3,3,0,0"));
}

TEST(RefreshRun, CancelInEachPhase) {
    struct Case {
        const char* name;
        std::function<bool(Recorder&, float)> cancelAt; // on a progress event
        RefreshCounts counts;
        const char* events;
    };
    const Case cases[] = {
        // The search stops, and what it returned is not taken.
        {"search", [](Recorder&, float v) { return v > 0 && v < 50; }, counts(0, 0, 0, 0),
         "S1$142 S2$143 P12.500 P25.000 P50.000 S3$144 S0$145 P100.000 C0,0,0,0"},
        {"update", [](Recorder&, float v) { return v > 50 && v < 100; }, counts(4, 1, 0, 0),
         "S1$142 S2$143 P12.500 P24.975 P25.000 P49.975 P50.000 P50.000 S3$144 P62.500 S0$145 P100.000 "
         "C4,1,0,0"},
    };
    for (const Case& c : cases) {
        tn::test::AudioTree t;
        twoWatchedFolders(t, {QStringLiteral("one/x/a.wav"), QStringLiteral("one/y/b.wav"),
                              QStringLiteral("two/p/c.wav"), QStringLiteral("two/q/d.wav")});
        Recorder r;
        RefreshRun run(library(), r);
        r.onProgress = [&](float v) {
            if (c.cancelAt(r, v))
                run.cancel();
        };
        EXPECT_EQ(run.run(), c.counts) << c.name;
        EXPECT_EQ(r.joined(), QString::fromUtf8(c.events)) << c.name;
        EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QString::number(c.counts.added));
    }
}

TEST(RefreshRun, UnchangedFilesAmongChangedOnesKeepTheirTurn) {
    // a and b unchanged, c and d changed: every file still has its progress event in its turn, and a cancel
    // at a file's event leaves the files after it unwritten.
    struct Case {
        float cancelAt; // 0: no cancel
        RefreshCounts counts;
        const char* updateEvents;
    };
    const Case cases[] = {
        {0, counts(4, 0, 2, 0), "P62.500 P75.000 P87.500 P100.000 S0$145 C4,0,2,0"},
        {75, counts(4, 0, 0, 0), "P62.500 P75.000 S0$145 P100.000 C4,0,0,0"},
        {87.5f, counts(4, 0, 1, 0), "P62.500 P75.000 P87.500 S0$145 P100.000 C4,0,1,0"},
    };
    // Plain ASCII names, and names beyond it (unchanged b, changed d), which the run settles another way.
    const std::array<std::array<const char*, 4>, 2> nameSets = {
        {{"a.wav", "b.wav", "c.wav", "d.wav"}, {"a.wav", "bé.wav", "c.wav", "dé.wav"}}};
    for (const auto& names : nameSets) {
        for (const Case& c : cases) {
            tn::test::AudioTree t;
            for (const char* name : names)
                t.wav(QString::fromUtf8(name));
            t.watch(QString());
            Recorder first;
            ASSERT_EQ(refresh(first), counts(4, 4, 0, 0));
            t.touch(t.path(QString::fromUtf8(names[2])), 1600000000);
            t.touch(t.path(QString::fromUtf8(names[3])), 1600000000);

            Recorder r;
            RefreshRun run(library(), r);
            r.onProgress = [&](float v) {
                if (v == c.cancelAt)
                    run.cancel();
            };
            EXPECT_EQ(run.run(), c.counts) << c.cancelAt << names[1];
            EXPECT_EQ(r.joined(), QStringLiteral("S1$142 S2$143 P49.950 P50.000 P50.000 S3$144 ") +
                                      QString::fromLatin1(c.updateEvents))
                << c.cancelAt << names[1];
            EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES WHERE DATETIME < '2021';")),
                      QString::number(c.counts.updated))
                << c.cancelAt << names[1];
        }
    }
}

TEST(RefreshRun, OneFolderOnly) {
    tn::test::AudioTree t;
    twoWatchedFolders(t, {QStringLiteral("one/a.wav"), QStringLiteral("two/b.wav")});
    t.row(t.path(QStringLiteral("two/gone.wav"))); // the whole table is checked
    Recorder r;
    EXPECT_EQ(refresh(r, t.path(QStringLiteral("two"))), counts(1, 1, 0, 1));
    EXPECT_EQ(t.rows(), QStringLiteral("two/b.wav"));
    EXPECT_EQ(t.sql(QStringLiteral(
                        "SELECT substr(PATH, %1) || ':' || (LASTSCAN > '1900') FROM MMFOLDERS ORDER BY PATH;")
                        .arg(t.root.size() + 2)),
              QStringLiteral("one/:0|two/:1"));
}

TEST(RefreshRun, VanishedFilesGoOnlyWhereTheirFolderCanBeRead) {
    // How a watched folder becomes unreachable, and whether its rows may go.
    struct Case {
        const char* name;
        std::function<void(tn::test::AudioTree&)> hide, show;
    };
    const QString away = QStringLiteral("../away");
    const Case cases[] = {
        {"unmounted",
         [&](tn::test::AudioTree& t) {
             ASSERT_TRUE(QDir().rename(t.path(QStringLiteral("music")), t.path(away)));
         },
         [&](tn::test::AudioTree& t) {
             ASSERT_TRUE(QDir().rename(t.path(away), t.path(QStringLiteral("music"))));
         }},
        {"no permission",
         [](tn::test::AudioTree& t) {
             ASSERT_TRUE(QFile::setPermissions(t.path(QStringLiteral("music")), QFileDevice::WriteOwner));
         },
         [](tn::test::AudioTree& t) {
             ASSERT_TRUE(QFile::setPermissions(t.path(QStringLiteral("music")), QFileDevice::ReadOwner |
                                                                                    QFileDevice::WriteOwner |
                                                                                    QFileDevice::ExeOwner));
         }},
        {"link to a missing disk",
         [&](tn::test::AudioTree& t) {
             ASSERT_TRUE(QDir().rename(t.path(QStringLiteral("disk")), t.path(away)));
         },
         [&](tn::test::AudioTree& t) {
             ASSERT_TRUE(QDir().rename(t.path(away), t.path(QStringLiteral("disk"))));
         }},
    };
    for (const Case& c : cases) {
        if (geteuid() == 0 && QString::fromUtf8(c.name) == u"no permission")
            continue;
        tn::test::AudioTree t;
        const bool linked = QString::fromUtf8(c.name).startsWith(u"link");
        const QString base = linked ? QStringLiteral("disk") : QStringLiteral("music");
        t.wav(base + QStringLiteral("/a.wav"));
        t.wav(base + QStringLiteral("/sub/b.wav"));
        if (linked) {
            ASSERT_TRUE(QFile::link(t.path(QStringLiteral("disk")), t.path(QStringLiteral("music"))));
        }
        t.watch(QStringLiteral("music"));
        Recorder first;
        ASSERT_EQ(refresh(first), counts(2, 2, 0, 0)) << c.name;
        t.sql(QStringLiteral("UPDATE FILES SET RATING = 5; INSERT INTO VFOLDERS (DESCRIPT) VALUES ('v'); "
                             "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, ID FROM FILES;"));
        const QString before = t.sql(QStringLiteral("SELECT * FROM FILES;"));

        c.hide(t);
        Recorder hidden;
        EXPECT_EQ(refresh(hidden), counts(0, 0, 0, 0)) << c.name;
        c.show(t);
        EXPECT_EQ(t.sql(QStringLiteral("SELECT * FROM FILES;")), before) << c.name;
        EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM MMFOLDERS;")), QStringLiteral("1")) << c.name;
        EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM VFFILES;")), QStringLiteral("2")) << c.name;

        // Reachable again, one file deleted: only its row goes; its list entry stays until the row is gone.
        ASSERT_TRUE(QFile::remove(t.path(base + QStringLiteral("/sub/b.wav"))));
        Recorder back;
        EXPECT_EQ(refresh(back), counts(1, 0, 0, 1)) << c.name;
        EXPECT_EQ(t.rows(), QStringLiteral("music/a.wav")) << c.name;
        EXPECT_EQ(t.sql(QStringLiteral("SELECT RATING FROM FILES;")), QStringLiteral("5"));
        EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM VFFILES;")), QStringLiteral("2"));
    }
}

TEST(RefreshRun, FilesAddedOneByOneOutsideWatchedFolders) {
    tn::test::AudioTree t;
    t.row(t.path(QStringLiteral("loose/gone.wav")));     // folder readable, file gone: removed
    t.row(t.path(QStringLiteral("missing disk/x.wav"))); // folder missing: kept
    t.dir(QStringLiteral("loose"));
    t.dir(QStringLiteral("loose/now a folder.wav"));
    t.row(t.path(QStringLiteral("loose/now a folder.wav"))); // no longer a file: removed
    Recorder r;
    EXPECT_EQ(refresh(r), counts(0, 0, 0, 2));
    EXPECT_EQ(t.rows(), QStringLiteral("missing disk/x.wav"));
}

TEST(RefreshRun, ChangedFilesAreRewrittenKeepingTheUsersData) {
    tn::test::AudioTree t;
    const QString a = t.mp3(QStringLiteral("a.mp3"), {QStringLiteral("Before"), {}, {}, {}, {}, {}});
    t.wav(QStringLiteral("b.wav"));
    t.watch(QString());
    Recorder r;
    ASSERT_EQ(refresh(r), counts(2, 2, 0, 0));
    t.sql(QStringLiteral("UPDATE FILES SET RATING = 3, PLAYCOUNT = 7;"));
    const QString ids =
        t.sql(QStringLiteral("SELECT ID, RATING, PLAYCOUNT, DATE_ADDED FROM FILES ORDER BY ID;"));

    t.mp3(QStringLiteral("new.mp3"), {QStringLiteral("After"), {}, {}, {}, {}, {}});
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::rename(t.path(QStringLiteral("new.mp3")), a));
    t.touch(a, 1700000000);
    Recorder again;
    EXPECT_EQ(refresh(again), counts(2, 0, 1, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT MD_TITLE FROM FILES WHERE FILENAME = 'a.mp3';")),
              QStringLiteral("After"));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT ID, RATING, PLAYCOUNT, DATE_ADDED FROM FILES ORDER BY ID;")), ids);
}

// A rename by pattern killed after it renamed files and before its rows were stored leaves a note of each
// move: the next refresh moves the row after its file, with its rating and plays, rather than drop it and add
// the file anew. A file that went back keeps its row; a note of a disk that is away waits for it.
TEST(RefreshRun, RowsFollowFilesARenameKilledBeforeItsCommitMoved) {
    tn::test::AudioTree t;
    const QString a = t.wav(QStringLiteral("music/a.wav")), b = t.wav(QStringLiteral("music/b.wav"));
    t.wav(QStringLiteral("music/c.wav"));
    t.watch(QStringLiteral("music"));
    Recorder first;
    ASSERT_EQ(refresh(first), counts(3, 3, 0, 0));
    t.sql(QStringLiteral("UPDATE FILES SET RATING = 5, PLAYCOUNT = 7;"));
    const auto idOf = [&](const char* name) {
        return t.sql(QStringLiteral("SELECT ID FROM FILES WHERE FILENAME = '%1';").arg(QLatin1String(name))).toLongLong();
    };
    const QString moved = t.path(QStringLiteral("music/01 - Moved.wav"));
    const tn::medialib::RowMove renamed{idOf("a.wav"), a, moved}, back{idOf("b.wav"), b, t.path(QStringLiteral("music/b2.wav"))};
    ASSERT_TRUE(tn::medialib::noteRowsMoved(t.db, {renamed, back}));
    ASSERT_TRUE(QFile::rename(a, moved));
    // b went back to its old name, as a file whose row could not follow; c's note names a disk that is away.
    const QString away = QStringLiteral("/nonexistent-disk/c.wav");
    ASSERT_TRUE(tn::medialib::noteRowsMoved(t.db, {{idOf("c.wav"), away, QStringLiteral("/nonexistent-disk/c2.wav")}}));
    const qint64 ids[] = {idOf("a.wav"), idOf("b.wav"), idOf("c.wav")};

    Recorder again;
    EXPECT_EQ(refresh(again).removed, 0);
    const QString rows[] = {QStringLiteral("music/01 - Moved.wav|01 - Moved.wav|01 - Moved|5|7"),
                            QStringLiteral("music/b.wav|b.wav|b|5|7"), QStringLiteral("music/c.wav|c.wav|c|5|7")};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.sql(QStringLiteral("SELECT substr(FULLPATH, %1), FILENAME, FILETITLE, RATING, PLAYCOUNT FROM "
                                       "FILES WHERE ID = %2;")
                            .arg(t.root.size() + 2)
                            .arg(ids[i])),
                  rows[i]);
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("3"));
    const QList<tn::medialib::MovedRows> left = tn::medialib::rowsMoved(t.db);
    ASSERT_EQ(left.size(), 1);
    ASSERT_EQ(left[0].moves.size(), 1);
    EXPECT_EQ(left[0].moves[0].from, away);
}

// The same for moves that hang together: a chain, each file taking the name the one before it left (03 to 04,
// 02 to 03, 01 to 02), and a swap (a to b, b to a), whose renames find the other name taken and leave both
// files where they are. Whole or cut after any move, every row ends on its own song (as mutagen reads the
// file), with its rating, plays and virtual folder, and the note goes.
TEST(RefreshRun, RowsFollowChainsAndSwapsOfARenameKilledBeforeItsCommit) {
    for (int cut : {5, 3, 2, 1, 0}) {
        SCOPED_TRACE(cut);
        tn::test::AudioTree t;
        const QStringList names{QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("a"),
                                QStringLiteral("b")};
        for (const QString& n : names)
            t.mp3(QStringLiteral("music/%1.mp3").arg(n), {QStringLiteral("Song ") + n, {}, {}, {}, {}, {}});
        t.watch(QStringLiteral("music"));
        Recorder first;
        ASSERT_EQ(refresh(first), counts(5, 5, 0, 0));
        t.sql(QStringLiteral("UPDATE FILES SET RATING = ID % 5 + 1, PLAYCOUNT = ID * 10;"
                             "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Kept');"
                             "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, ID FROM FILES;"));
        const auto at = [&](const QString& n) { return t.path(QStringLiteral("music/%1.mp3").arg(n)); };
        const auto idOf = [&](const QString& n) {
            return t.sql(QStringLiteral("SELECT ID FROM FILES WHERE FULLPATH = '%1';").arg(at(n))).toLongLong();
        };
        // Each row's title, rating, plays and folder place, by id.
        const QString rowsBefore = t.sql(QStringLiteral(
            "SELECT group_concat(ID || ':' || MD_TITLE || '/' || RATING || '/' || PLAYCOUNT || '/' || "
            "(SELECT FINDEX FROM VFFILES WHERE FL_ID = ID), ',') FROM (SELECT * FROM FILES ORDER BY ID);"));
        const QList<tn::medialib::RowMove> moves{
            {idOf(QStringLiteral("03")), at(QStringLiteral("03")), at(QStringLiteral("04"))},
            {idOf(QStringLiteral("02")), at(QStringLiteral("02")), at(QStringLiteral("03"))},
            {idOf(QStringLiteral("01")), at(QStringLiteral("01")), at(QStringLiteral("02"))},
            {idOf(QStringLiteral("a")), at(QStringLiteral("a")), at(QStringLiteral("b"))},
            {idOf(QStringLiteral("b")), at(QStringLiteral("b")), at(QStringLiteral("a"))}};
        ASSERT_TRUE(tn::medialib::noteRowsMoved(t.db, moves));
        // The renamer killed after `cut` moves, as it renames: never over another file.
        for (int i = 0; i < cut; ++i)
            ASSERT_EQ(tn::files::renameNoReplace(moves[i].from, moves[i].to), i < 3) << i;

        Recorder again;
        const tn::medialib::RefreshCounts c = refresh(again);
        EXPECT_EQ(c.removed, 0);
        EXPECT_EQ(c.added, 0);
        EXPECT_EQ(t.sql(QStringLiteral(
                      "SELECT group_concat(ID || ':' || MD_TITLE || '/' || RATING || '/' || PLAYCOUNT || '/' || "
                      "(SELECT FINDEX FROM VFFILES WHERE FL_ID = ID), ',') FROM (SELECT * FROM FILES ORDER BY ID);")),
                  rowsBefore);
        // What each file holds, by an outside reader, against the row that names it.
        const QString files = QString::fromUtf8(tn::test::python(QStringLiteral(R"(
import sys, os
from mutagen.id3 import ID3
d = sys.argv[1]
print(','.join(n + '=' + str(ID3(os.path.join(d, n))['TIT2']) for n in sorted(os.listdir(d))))
)"),
                                                                 {t.path(QStringLiteral("music"))}))
                                  .trimmed();
        const QString rows = t.sql(QStringLiteral("SELECT group_concat(FILENAME || '=' || MD_TITLE, ',') FROM "
                                                  "(SELECT * FROM FILES ORDER BY FILENAME);"));
        EXPECT_EQ(rows.toStdString(), files.toStdString());
        EXPECT_TRUE(tn::medialib::rowsMoved(t.db).isEmpty());
    }
}

TEST(RefreshRun, LinkLoopsAndFoldersNamedLikeMediaFiles) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("music/a.wav"));
    t.wav(QStringLiteral("music/x.mp3/inside.wav"));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("music")), t.path(QStringLiteral("music/loop"))));
    t.dir(QStringLiteral("other"));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("music/x.mp3")), t.path(QStringLiteral("other/again"))));
    t.watch(QStringLiteral("music"));
    t.watch(QStringLiteral("other")); // a second way to the same folder
    Recorder r;
    EXPECT_EQ(refresh(r), counts(2, 2, 0, 0));
    EXPECT_EQ(t.rows(), QStringLiteral("music/a.wav|music/x.mp3/inside.wav"));
}

TEST(RefreshRun, WordsAreStoredWithTheRows) {
    tn::test::AudioTree t;
    for (int i = 0; i < 3; ++i)
        t.mp3(QStringLiteral("Greatest Hits/%1.mp3").arg(i), {QStringLiteral("Bohemian Rhapsody"),
                                                              QStringLiteral("Queen"),
                                                              QStringLiteral("Greatest Hits"),
                                                              {},
                                                              {},
                                                              {}});
    t.watch(QString());
    Recorder r;
    EXPECT_EQ(refresh(r), counts(3, 3, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT TNKEY || '=' || TNVAL FROM SOUNDEX ORDER BY TNKEY;")),
              QStringLiteral("Bohemian=B550|Greatest=G632|Hits=H320|Queen=Q500|Rhapsody=R123"));
}

// Files are read several at once, a few in a row per thread, and stored in their order: every row gets
// its own file's facts, across folders and batches of every length.
TEST(RefreshRun, EveryRowHoldsItsOwnFilesFacts) {
    tn::test::AudioTree t;
    const QByteArray song = tn::test::readFile(t.mp3(QStringLiteral("source/song.mp3")));
    QFile::remove(t.path(QStringLiteral("source/song.mp3")));
    // Folders of 1 to 16 files, 150 in all; each file a few bytes longer than the one before.
    int n = 0;
    for (int folder = 0; n < 150; ++folder) {
        for (int i = 0; i <= folder % 16 && n < 150; ++i, ++n)
            t.bytes(QStringLiteral("f%1/%2.mp3").arg(folder, 2, 10, QLatin1Char('0')).arg(n),
                    song + QByteArray(n, '\0'));
    }
    t.watch(QString());
    Recorder r;
    EXPECT_EQ(refresh(r), counts(150, 150, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*), sum(SIZE = %1 + CAST(FILETITLE AS INTEGER)), "
                                   "sum(FREQUENCY > 0), sum(FULLPATH LIKE '%/' || FILENAME) FROM FILES;")
                        .arg(song.size())),
              QStringLiteral("150|150|150|150"));
}

TEST(RefreshRun, SmallTransactionsWriteEveryRow) {
    tn::test::AudioTree t;
    for (int i = 0; i < 7; ++i)
        t.wav(QStringLiteral("f%1.wav").arg(i));
    t.watch(QString());
    Recorder r;
    r.rows = 2; // several commits in one run
    EXPECT_EQ(refresh(r), counts(7, 7, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("7"));
}

TEST(RefreshRun, TwoRefreshesAtOnceMakeNoDuplicates) {
    tn::test::AudioTree t;
    for (int i = 0; i < 30; ++i)
        t.wav(QStringLiteral("d%1/f%2.wav").arg(i % 5).arg(i));
    t.watch(QString());

    // One run reads the table, then another program's run does the whole work before the first writes.
    Recorder first;
    first.onStatus = [&](int status) {
        if (status != tn::medialib::RS_UPDATING)
            return;
        std::thread other([&] {
            auto conn = tn::db::Database::open(t.db);
            ASSERT_TRUE(conn.ok());
            Recorder r;
            RefreshRun run(*conn, r);
            EXPECT_EQ(run.run(), counts(30, 30, 0, 0));
        });
        other.join();
    };
    RefreshCounts c = refresh(first);
    EXPECT_EQ(c.scanned, 30);
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*), count(DISTINCT FULLPATH) FROM FILES;")),
              QStringLiteral("30|30"));
    // The rows the other run inserted were rewritten in place.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT min(ID), max(ID) FROM FILES;")), QStringLiteral("1|30"));

    // And two runs on two threads at the same time.
    t.sql(QStringLiteral("DELETE FROM FILES;"));
    std::vector<std::thread> runs;
    for (int k = 0; k < 2; ++k)
        runs.emplace_back([&] {
            auto conn = tn::db::Database::open(t.db);
            ASSERT_TRUE(conn.ok());
            Recorder r;
            r.rows = 3;
            RefreshRun run(*conn, r);
            const RefreshCounts got = run.run();
            EXPECT_EQ(got.scanned, 30);
            EXPECT_TRUE(run.error().ok()) << qPrintable(run.error().text());
        });
    for (std::thread& th : runs)
        th.join();
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*), count(DISTINCT FULLPATH) FROM FILES;")),
              QStringLiteral("30|30"));
}

// The child half of the test below: runs a refresh and stops for good in the middle of its writing.
TEST(RefreshRun, KilledChild) {
    const QByteArray db = qgetenv("TN_REFRESH_CHILD_DB");
    if (db.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledMidwayLeavesASoundDatabase";
    auto conn = tn::db::Database::open(QString::fromUtf8(db));
    ASSERT_TRUE(conn.ok());
    Recorder r;
    r.rows = 10;
    int written = 0;
    r.onProgress = [&](float v) {
        // Past a few committed batches, inside an open one.
        if (v > 50 && ++written == 35) {
            std::fputs("midway\n", stdout);
            std::fflush(stdout);
            for (;;)
                pause();
        }
    };
    RefreshRun run(*conn, r);
    run.run();
}

TEST(RefreshRun, KilledMidwayLeavesASoundDatabase) {
    tn::test::AudioTree t;
    for (int i = 0; i < 60; ++i)
        t.wav(QStringLiteral("d%1/f%2.wav").arg(i % 6).arg(i));
    t.watch(QString());
    tn::medialib::LibraryConnection::current().close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TN_REFRESH_CHILD_DB"), t.db);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RefreshRun.KilledChild")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("midway\n") && child.state() == QProcess::Running)
        if (child.waitForReadyRead(60000))
            out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("midway\n")) << out.constData();
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();

    EXPECT_EQ(tn::test::sqliteOut(t.db, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    const int committed = tn::test::sqliteOut(t.db, QStringLiteral("SELECT count(*) FROM FILES;")).toInt();
    EXPECT_GE(committed, 30);
    EXPECT_LT(committed, 60);

    ASSERT_TRUE(tn::medialib::LibraryConnection::current().open(t.db));
    Recorder r;
    EXPECT_EQ(refresh(r), counts(60, 60 - committed, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*), count(DISTINCT FULLPATH) FROM FILES;")),
              QStringLiteral("60|60"));
    EXPECT_EQ(tn::test::sqliteOut(t.db, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

// Another program changes the library while a run goes on: what it did stands.
TEST(RefreshRun, ChangesMadeByOthersDuringARunStand) {
    // A row renamed with its file (the library's rename: the file is moved, then its row's path is set)
    // between the run's look at the files and its deletions keeps its row, rating and list entry.
    {
        tn::test::AudioTree t;
        const QString a = t.wav(QStringLiteral("music/a.wav"));
        t.watch(QStringLiteral("music"));
        Recorder first;
        ASSERT_EQ(refresh(first), counts(1, 1, 0, 0));
        t.sql(QStringLiteral("UPDATE FILES SET RATING = 5;"));
        const QString renamed = t.path(QStringLiteral("music/renamed.wav"));
        ASSERT_TRUE(QFile::rename(a, renamed));
        struct Rename : Recorder {
            std::function<void()> step;
            void beforeRemovals(tn::db::Database&) override { step(); }
        } r;
        r.step = [&] {
            t.sql(QStringLiteral("UPDATE FILES SET FULLPATH = '%1', FILENAME = 'renamed.wav';").arg(renamed));
        };
        EXPECT_EQ(refresh(r).removed, 0);
        EXPECT_EQ(
            t.sql(
                QStringLiteral("SELECT ID, substr(FULLPATH, %1), RATING FROM FILES;").arg(t.root.size() + 2)),
            QStringLiteral("1|music/renamed.wav|5"));
    }
    // A watched folder removed with its rows after the search gets none of them back, whichever write
    // transaction comes first after the removal.
    for (const int removeAt : {0, 2}) {
        SCOPED_TRACE(removeAt);
        tn::test::AudioTree t;
        for (int i = 0; i < 6; ++i)
            t.wav(QStringLiteral("one/f%1.wav").arg(i));
        t.wav(QStringLiteral("two/kept.wav"));
        t.watch(QStringLiteral("one"));
        t.watch(QStringLiteral("two"));
        struct Remove : Recorder {
            std::function<void()> step;
            int at = 0;
            int seen = 0;
            void beforeUpdates(tn::db::Database&, const QStringList&) override {
                if (at == 0)
                    step();
            }
            void refreshProgress(float value) override {
                Recorder::refreshProgress(value);
                // Between two transactions of two rows each.
                if (value > 50 && at > 0 && ++seen == at)
                    step();
            }
        } r;
        r.rows = 2;
        r.at = removeAt;
        r.step = [&] {
            // From another connection, as the desktop removes a folder with its files.
            auto other = tn::db::Database::open(t.db);
            ASSERT_TRUE(other.ok());
            const QString folder = t.path(QStringLiteral("one/"));
            ASSERT_TRUE(other->run(QStringLiteral("DELETE FROM MMFOLDERS WHERE PATH = ?"), folder).ok());
            ASSERT_TRUE(other
                            ->run(QStringLiteral("DELETE FROM FILES WHERE substr(FULLPATH, 1, ?) = ?"),
                                  folder.size(), folder)
                            .ok());
        };
        refresh(r);
        EXPECT_EQ(t.rows(), QStringLiteral("two/kept.wav"));
    }
}

TEST(RefreshRun, NamesThatAreNotUtf8AreKeptByteForByte) {
    tn::test::AudioTree t;
    const QByteArray root = QFile::encodeName(t.root);
    // Latin-1 names, as copied from an old disk: a folder and a file in it, and a file beside.
    const QByteArray folder = root + "/Ni\xf1os", song = folder + "/Caf\xe9.wav",
                     other = root + "/\xc9t\xe9.wav";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& path : {song, other}) {
        QFile out;
        ASSERT_TRUE(out.open(::open(path.constData(), O_CREAT | O_WRONLY, 0644), QIODevice::WriteOnly,
                             QFileDevice::AutoCloseHandle));
        out.write(tn::test::readFile(t.tone));
    }
    t.watch(QString());
    Recorder r;
    EXPECT_EQ(refresh(r), counts(2, 2, 0, 0));
    // The stock tool reads the bytes of the names; each row's path opens its file, whose stream was read.
    const QStringList rows =
        tn::test::sqliteOut(t.db, QStringLiteral("SELECT hex(FULLPATH) || ' ' || hex(FILENAME) "
                                                 "|| ' ' || FREQUENCY FROM FILES ORDER BY ID;"))
            .split(u'\n');
    ASSERT_EQ(rows.size(), 2);
    QList<QByteArray> paths;
    for (const QString& row : rows) {
        const QStringList f = row.split(u' ');
        paths << QByteArray::fromHex(f[0].toLatin1());
        EXPECT_EQ(::access(paths.last().constData(), R_OK), 0) << paths.last().constData();
        EXPECT_TRUE(paths.last().endsWith(QByteArray::fromHex(f[1].toLatin1())));
        EXPECT_EQ(f[2], QStringLiteral("22050"));
    }
    std::sort(paths.begin(), paths.end());
    QList<QByteArray> want{song, other};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths, want);
    // The next run finds the same rows.
    Recorder again;
    EXPECT_EQ(refresh(again), counts(2, 0, 0, 0));
    // And a vanished one goes by its own name.
    ASSERT_EQ(::unlink(other.constData()), 0);
    Recorder gone;
    EXPECT_EQ(refresh(gone), counts(1, 0, 0, 1));
}

TEST(RefreshRun, AFileThatCouldNotBeReadIsReadAgainLater) {
    tn::test::AudioTree t;
    const QByteArray tone = tn::test::readFile(t.tone);
    // Still being copied when first seen; copied with its date kept (cp -p) later.
    const QString late = t.bytes(QStringLiteral("late.wav"), tone.left(10));
    t.touch(late, 1600000000);
    // Not audio at all: read each run, stored once.
    t.bytes(QStringLiteral("junk.mp3"), QByteArray(600, 'x'));
    t.watch(QString());
    Recorder first;
    ASSERT_EQ(refresh(first), counts(2, 2, 0, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT FREQUENCY FROM FILES WHERE FILENAME = 'late.wav';")),
              QStringLiteral("0"));

    tn::test::writeFile(late, tone);
    t.touch(late, 1600000000);
    Recorder second;
    EXPECT_EQ(refresh(second), counts(2, 0, 1, 0));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT FREQUENCY, DATETIME = '1899-12-30 00:00:00' FROM FILES "
                                   "WHERE FILENAME = 'late.wav';")),
              QStringLiteral("22050|0"));
    Recorder third;
    EXPECT_EQ(refresh(third), counts(2, 0, 0, 0));
}

// Files with no audio to read (all tag, only an ID3v1 tag, no bytes at all) are read and their rows follow
// them: after a title edit the next refresh writes the row again with the file's size, date and new title.
TEST(RefreshRun, RowsOfFilesWithoutAudioFollowTheirFiles) {
    tn::test::AudioTree t;
    const QByteArray title("\3Old Title");
    const QByteArray frames =
        QByteArray("TIT2") + QByteArray(3, 0) + char(title.size()) + QByteArray(2, 0) + title;
    QByteArray v1(128, 0);
    v1.replace(0, 12, "TAGOld Title");
    const QStringList files{
        t.bytes(QStringLiteral("all tag.mp3"), QByteArray("ID3\4\0\0", 6) + QByteArray(3, 0) +
                                                   char(frames.size() + 100) + frames + QByteArray(100, 0)),
        t.bytes(QStringLiteral("v1 only.mp3"), v1),
        t.bytes(QStringLiteral("empty.mp3"), QByteArray()),
    };
    for (const QString& f : files)
        t.touch(f, 1600000000);
    t.watch(QString());
    Recorder first;
    ASSERT_EQ(refresh(first), counts(3, 3, 0, 0));

    for (const QString& f : files) {
        tn::audio::ID3_TAG_INFO edit;
        edit.title = QStringLiteral("New Title");
        ASSERT_TRUE(tn::audio::WriteID3Tags(f, edit, tn::audio::TagTitle, false));
    }
    Recorder second;
    EXPECT_EQ(refresh(second), counts(3, 0, 3, 0));
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const QByteArray mutagen = tn::test::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
try:
    print(ID3(sys.argv[1])['TIT2'].text[0])
except Exception:
    from mutagen.id3._id3v1 import ParseID3v1
    print(ParseID3v1(open(sys.argv[1], 'rb').read()[-128:])['TIT2'].text[0])
)"),
                                                    {f});
        EXPECT_EQ(mutagen.trimmed(), QByteArray("New Title"));
        EXPECT_EQ(
            t.sql(QStringLiteral("SELECT MD_TITLE, SIZE, DATETIME FROM FILES WHERE FULLPATH = '%1';").arg(f)),
            QStringLiteral("New Title|%1|%2")
                .arg(QFileInfo(f).size())
                .arg(tn::vb::dateTimeText(tn::files::modifiedTime(f))));
    }
    Recorder third;
    EXPECT_EQ(refresh(third), counts(3, 0, 0, 0));
}

// A tag edit that rewrote a hard-linked file in place was killed halfway, leaving new bytes over the start of
// the old file: the refresh that meets its journal puts the old file back before reading it; one killed
// after the new contents were complete keeps the new file.
TEST(RefreshRun, ARewriteKilledHalfwayIsSettledBeforeItsFileIsRead) {
    tn::test::AudioTree t;
    const QString before = t.work + QStringLiteral("/before.mp3"), after = t.work + QStringLiteral("/after.mp3");
    tn::test::tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                   QStringLiteral("-c"), QStringLiteral("1"), t.work + QStringLiteral("/long.wav"),
                                   QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"),
                                   QStringLiteral("300")});
    tn::test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--tt"), QStringLiteral("Before"),
                                    QStringLiteral("--add-id3v2"), t.work + QStringLiteral("/long.wav"), before});
    tn::test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--tt"), QStringLiteral("After"),
                                    QStringLiteral("--add-id3v2"), t.tone, after});
    ASSERT_GT(QFileInfo(before).size(), QFileInfo(after).size());
    const QString song = t.path(QStringLiteral("music/song.mp3"));
    t.watch(QStringLiteral("music"));
    const struct {
        const char* step;
        const char* title;
        QString bytes;
        const char* renamedTo; // the name the user gave the file after the kill, else none
    } cases[] = {{"writing-new", "Before", before, nullptr},
                 {"new-written", "After", after, nullptr},
                 {"writing-new", "Before", before, "tune.mp3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.renamedTo ? " renamed" : ""));
        QDir(t.path(QStringLiteral("music"))).removeRecursively();
        t.sql(QStringLiteral("DELETE FROM FILES;"));
        t.dir(QStringLiteral("music"));
        ASSERT_TRUE(QFile::copy(before, song));
        ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(t.path(QStringLiteral("music/b.mp3"))).constData()), 0);
        QProcess writer;
        writer.start(tn::test::binaryDir() + QStringLiteral("/tests/tn_edit_probe"),
                     {QStringLiteral("--from"), after, song, QLatin1String(c.step), QStringLiteral("1")});
        ASSERT_TRUE(writer.waitForFinished(60000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
        const QString now = c.renamedTo ? t.path(QStringLiteral("music/") + QLatin1String(c.renamedTo)) : song;
        if (c.renamedTo)
            ASSERT_TRUE(QFile::rename(song, now));

        Recorder r;
        refresh(r);
        EXPECT_EQ(t.rows(), QStringLiteral("music/b.mp3|music/") + QFileInfo(now).fileName());
        EXPECT_EQ(t.sql(QStringLiteral("SELECT DISTINCT MD_TITLE FROM FILES;")), QLatin1String(c.title));
        // Outside readers agree: the tag and the stream are whole.
        EXPECT_EQ(tn::test::python(QStringLiteral("import sys, subprocess\n"
                                                  "from mutagen.easyid3 import EasyID3\n"
                                                  "subprocess.check_call(['ffprobe', '-v', 'error', sys.argv[1]])\n"
                                                  "print(EasyID3(sys.argv[1])['title'][0])\n"),
                                   {now})
                      .trimmed(),
                  QByteArray(c.title));
        for (const QString& name : {now, t.path(QStringLiteral("music/b.mp3"))}) {
            QProcess cmp;
            cmp.start(QStringLiteral("cmp"), {name, c.bytes});
            ASSERT_TRUE(cmp.waitForFinished(30000));
            EXPECT_EQ(cmp.exitCode(), 0) << cmp.readAllStandardOutput().toStdString();
        }
        // The journal went, and so did the killed writer's working copy.
        EXPECT_EQ(QDir(t.path(QStringLiteral("music"))).entryList({QStringLiteral(".*~")}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}
