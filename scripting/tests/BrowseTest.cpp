// Browsing lists and their files, through page scripts run by the engine on a generated library.
#include "platform/db/tests/SqliteCli.h"
#include "scripting/tests/ScriptFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <thread>

using namespace tn::scripting;
using namespace tn::scripting::test;

namespace {

// Writes every row of the recordset in `rs`: the named columns, blank-separated.
QString dumpRows(const QString& setup, const QString& columns) {
    QString line;
    for (const QString& c : columns.split(u','))
        line += (line.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("rs(\"%1\")").arg(c.trimmed());
    return setup + QStringLiteral("\nIf rs Is Nothing Then\n Out.Line \"Nothing\"\nElse\n Do While Not rs.EOF\n"
                                  "  Out.Line %1\n  rs.MoveNext\n Loop\nEnd If\n")
                       .arg(line);
}

// Saved filters of those names whose counts never end, each its own statement (counts are kept by statement).
void addEndlessFilters(LibraryFixture& lib, std::initializer_list<const char*> names) {
    for (const char* name : names)
        lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('%1', 'WITH RECURSIVE c(x) AS (SELECT 1 "
                                "UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS FULLPATH FROM c WHERE x <> ''%1''');")
                     .arg(QLatin1String(name)));
}

// The saved filters as the filter list shows them, "name:count" ("counting" while a count is not known).
QStringList filterCounts(Core& core) {
    ScriptRun r = runPage(core, QStringLiteral(
        "Set rs = Data.GetFilters()\nrs.MoveNext\nDo While Not rs.EOF\n"
        " If IsNull(rs(\"Cnt\").Value) Then c = \"counting\" Else c = rs(\"Cnt\")\n"
        " Out.Line rs(\"Key\") & \":\" & c\n rs.MoveNext\nLoop\n"));
    EXPECT_TRUE(r.ok) << r.error.description.toStdString();
    return r.out.split(u'\n', Qt::SkipEmptyParts);
}

class Browse : public ::testing::Test {
protected:
    LibraryFixture lib;
    void SetUp() override {
        lib.add({.artist = "Queen", .album = "Opera", .title = "Love of My Life", .track = "11", .rating = 5});
        lib.add({.artist = "Queen", .album = "Opera", .title = "Death on Two Legs", .track = "1", .rating = 4});
        lib.add({.artist = "Queen", .album = "Opera", .title = "Lazing", .track = "2/12", .rating = 4});
        lib.add({.artist = "queen", .album = "News", .title = "We Will Rock You", .track = " 7", .rating = 3});
        lib.add({.artist = "", .album = "Demos", .title = "Take 1", .rating = 0});
        lib.add({.artist = "  ", .album = "", .fileTitle = "untagged", .rating = 0});
        lib.add({.artist = "O'Brien %_\"", .album = "100% \"Live\"", .title = "Quote", .track = "x", .rating = 1});
        lib.add({.artist = "Zed", .album = "", .title = "", .fileTitle = "Intro", .rating = 2});
    }
};

} // namespace

TEST_F(Browse, ArtistsGroupWithoutCaseAndBlanksAreUnknown) {
    ScriptRun r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetArtists()"), QStringLiteral("Key, Cnt")));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("{Unknown} 2"));
    EXPECT_EQ(lines[1], QStringLiteral("O'Brien %_\" 1"));
    EXPECT_TRUE(lines[2] == u"Queen 4" || lines[2] == u"queen 4") << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("Zed 1"));
}

// Lists are kept between pages, but a change by another connection or by the pages' own one shows at once.
TEST_F(Browse, ArtistAndAlbumListsFollowChanges) {
    const QString page = dumpRows(QStringLiteral("Set rs = Data.GetArtists()"), QStringLiteral("Key, Cnt")) +
                         dumpRows(QStringLiteral("Set rs = Data.GetAlbums(\"Zed\")"), QStringLiteral("Key, Cnt"));
    auto lines = [&] {
        ScriptRun r = lib.run(page);
        EXPECT_TRUE(r.ok) << r.error.description.toStdString();
        return r.out.split(u'\n', Qt::SkipEmptyParts);
    };
    EXPECT_EQ(lines().filter(QStringLiteral("Zed")), QStringList{QStringLiteral("Zed 1")});
    EXPECT_EQ(lines().last(), QStringLiteral("{Unknown} 1"));
    lib.exec(QStringLiteral("UPDATE FILES SET MD_ARTIST = 'Zed', MD_ALBUM = 'Late' WHERE MD_TITLE = 'Quote';"));
    QStringList now = lines();
    EXPECT_EQ(now.filter(QStringLiteral("Zed")), QStringList{QStringLiteral("Zed 2")});
    EXPECT_FALSE(now.join(u'|').contains(QStringLiteral("O'Brien")));
    EXPECT_EQ(now.last(), QStringLiteral("Late 1"));
    // The same connection pages use: its own change moves no other connection's counter.
    ASSERT_FALSE(lib.core().data().library()->database()
                     .run(QStringLiteral("UPDATE FILES SET MD_ARTIST = 'Zed' WHERE MD_TITLE = 'We Will Rock You'"))
                     .isError());
    now = lines();
    EXPECT_EQ(now.filter(QStringLiteral("Zed")), QStringList{QStringLiteral("Zed 3")});
    EXPECT_EQ(now.mid(now.indexOf(QStringLiteral("Zed 3")) + 1),
              (QStringList{QStringLiteral("{Unknown} 1"), QStringLiteral("Late 1"), QStringLiteral("News 1")}));
}

// Artists and albums in the reader's order: accented letters beside their base letters, case ignored.
TEST(BrowseOrder, ArtistsAndAlbumsSortAsReadersExpect) {
    LibraryFixture lib;
    for (const char* artist : {"Zed", "Émile", "abba", "Beatles", "Ärzte", "eagles", "Ólafur", "oasis", "Ángel"})
        lib.add({.artist = QString::fromUtf8(artist), .album = QStringLiteral("One"), .title = QStringLiteral("t")});
    for (const char* album : {"zoo", "Étoile", "Ete", "apple", "Ålborg", "Bravo"})
        lib.add({.artist = QStringLiteral("Zed"), .album = QString::fromUtf8(album), .title = QStringLiteral("t")});
    ScriptRun r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetArtists()"), QStringLiteral("Key")) +
                          dumpRows(QStringLiteral("Set rs = Data.GetAlbums(\"Zed\")"), QStringLiteral("Key")));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QString::fromUtf8("abba\nÁngel\nÄrzte\nBeatles\neagles\nÉmile\noasis\nÓlafur\nZed\n"
                                       "Ålborg\napple\nBravo\nEte\nÉtoile\nOne\nzoo\n"));
}

// Every group GetArtists lists opens with all its files, whatever the case or characters of its name.
TEST_F(Browse, EveryListedGroupOpensWithAllItsFiles) {
    ScriptRun r = lib.run(QStringLiteral(
        "Set a = Data.GetArtists()\n"
        "Do While Not a.EOF\n"
        "  Set f = Data.GetFiles(Array(a(\"Key\").Value), 0, 1, 0, eof, total)\n"
        "  Set al = Data.GetAlbums(a(\"Key\"))\n"
        "  n = 0\n"
        "  Do While Not al.EOF\n"
        "    Set g = Data.GetFiles(Array(a(\"Key\").Value, al(\"Key\").Value))\n"
        "    n = n + g.RecordCount\n"
        "    If g.RecordCount <> al(\"Cnt\") Then Out.Line \"album\", a(\"Key\"), al(\"Key\"), g.RecordCount, al(\"Cnt\")\n"
        "    al.MoveNext\n"
        "  Loop\n"
        "  Out.Line a(\"Cnt\") = f.RecordCount, f.RecordCount = total, n = total, eof\n"
        "  a.MoveNext\n"
        "Loop\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString() << " line " << r.error.line;
    EXPECT_EQ(r.out, QStringLiteral("True True True True\n").repeated(4));
}

TEST_F(Browse, AlbumsOfAnArtist) {
    struct Case {
        const char* artist;
        const char* expected;
    };
    const Case cases[] = {
        {"Queen", "News 1\nOpera 3\n"},
        {"QUEEN", "News 1\nOpera 3\n"},
        {"{Unknown}", "{Unknown} 1\nDemos 1\n"},
        {"{unknown}", "{Unknown} 1\nDemos 1\n"},
        {"O'Brien %_\"\"", "100% \"Live\" 1\n"},
        {"O'Brien __\"\"", ""},
        {"Nobody", ""},
    };
    for (const Case& c : cases) {
        ScriptRun r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetAlbums(\"%1\")").arg(QString::fromUtf8(c.artist)),
                                       QStringLiteral("Key, Cnt")));
        ASSERT_TRUE(r.ok) << c.artist << " " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.expected)) << c.artist;
    }
}

TEST_F(Browse, FilesOfALibraryLocation) {
    struct Case {
        const char* location;
        const char* expected; // Track|Title per row
    };
    const Case cases[] = {
        // Ordered by the number the track text begins with; non-numbers show no track.
        {"Array(\"Queen\", \"Opera\")", "01|Death on Two Legs |Lazing 11|Love of My Life"},
        {"Array(\"queen\")", "01|Death on Two Legs |Lazing 07|We Will Rock You 11|Love of My Life"},
        {"Array(\"Queen\", \"{Unknown}\")", ""},
        {"Array(\"{Unknown}\", \"{Unknown}\")", "|untagged"},
        {"Array(\"\")", "|untagged |Take 1"},
        {"\"Queen\"", "|untagged"}, // not an array: empty artist and empty album
        {"Empty", "|untagged"},
        {"Array(\"Zed\")", "|Intro"},       // no title tag: the file title
        {"Array(\"O'Brien %_\"\"\", \"100% \"\"Live\"\"\")", "|Quote"},
    };
    for (const Case& c : cases) {
        ScriptRun r = lib.run(QStringLiteral("Set rs = Data.GetFiles(%1)\nDo While Not rs.EOF\n"
                                             " s = s & \" \" & rs(\"Track\") & \"|\" & rs(\"Title\")\n"
                                             " rs.MoveNext\nLoop\nOut.Line Mid(s, 2)\n")
                                  .arg(QString::fromUtf8(c.location)));
        ASSERT_TRUE(r.ok) << c.location << " " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.expected) + u'\n') << c.location;
    }
}

TEST_F(Browse, RatingsAlwaysSixRowsFromHighest) {
    ScriptRun r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetRatings()"), QStringLiteral("ID, Key, Cnt")));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("5 Very High 1\n4 High 2\n3 Average 1\n2 Low 1\n1 Very Low 1\n0 Not Rated 2\n"));
    r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetFiles(4, 2)"), QStringLiteral("Title")));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, QStringLiteral("Death on Two Legs\nLazing\n"));
}

TEST(BrowseNoLibrary, GuardedMembersGiveNothingAndRatingsStillSix) {
    LibraryFixture lib(false);
    tn::vbs::Ref<Core> core(new Core(lib.home().file(QStringLiteral("missing.tnd"))));
    ScriptRun r = runPage(*core, QStringLiteral(
        "Out.Line Lib Is Nothing, Data.GetArtists() Is Nothing, Data.GetAlbums(\"x\") Is Nothing, "
        "Data.GetFilters() Is Nothing, Data.GetVFolders() Is Nothing, Data.GetFiles(Array(\"x\")) Is Nothing, "
        "Data.SearchFor(\"queen\") Is Nothing, IsEmpty(StreamFile(1))\n"
        "Set rs = Data.GetRatings()\nOut.Line rs.RecordCount, rs(\"Cnt\")\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("True True True True True True True True\n6 0\n"));
}

TEST_F(Browse, FiltersAndTheirFiles) {
    lib.exec(QStringLiteral(
        "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Loved', 'select * from files where rating >= 4');"
        "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Broken', 'delete from files');"
        "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Alone', 'select * from nosuch');"
        "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('No files', 'with logins(login) as (select ''admin'') "
        "select * from logins');"
        "UPDATE FILES SET PLAYCOUNT = 3, LASTPLAY = '2024-01-01 10:00:00' WHERE MD_TITLE = 'Lazing';"
        "UPDATE FILES SET PLAYCOUNT = 9, LASTPLAY = '2023-01-01 10:00:00' WHERE MD_TITLE = 'Quote';"));
    ScriptRun r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetFilters()"), QStringLiteral("ID, Key, Cnt")));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // The list counts as each filter's page does: one that cannot be run says so (-2), rows that name no file
    // are none.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("0 PlayCount Top-20 2"));
    EXPECT_TRUE(lines[1].endsWith(u" Alone -2")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u" Broken -2")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(u" Loved 3"));
    EXPECT_TRUE(lines[4].endsWith(u" No files 0")) << lines[4].toStdString();

    r = lib.run(QStringLiteral(
        "Set t = Data.GetFiles(0, 1)\nOut.Line t(\"Title\"), t.RecordCount\n"
        "Set t = Data.GetFiles(-3, 1)\nOut.Line t(\"Title\"), t.RecordCount\n"
        "total = 7\nSet x = Data.GetFiles(\"abc\", 1, 1, 0, eof, total)\nOut.Line x Is Nothing, total\n"
        "total = 7\nSet x = Data.GetFiles(999, 1, 1, 0, eof, total)\nOut.Line x Is Nothing, total\n"
        "Set x = Data.GetFiles(Array(1), 1)\nOut.Line x Is Nothing\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Quote 2\nQuote 2\nTrue 0\nTrue 0\nTrue\n"));

    // A stored statement that would change data, or that names a table that is not there, is refused before it
    // runs: its page has no rows and is told it cannot be run (not a script error); the rows are still there.
    r = lib.run(QStringLiteral("total = 7\nSet x = Data.GetFiles(2, 1, 1, 25, eof, total)\nOut.Line x.RecordCount, total, eof\n"
                               "total = 7\nSet x = Data.GetFiles(3, 1, 1, 25, eof, total)\nOut.Line x.RecordCount, total, eof\n"
                               "total = 7\nSet x = Data.GetFiles(4, 1, 1, 25, eof, total)\nOut.Line x.RecordCount, total, eof\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("0 -2 True\n0 -2 True\n0 0 True\n"));
    EXPECT_EQ(tn::test::sqliteOut(lib.databasePath(), QStringLiteral("select count(*) from files;")), u"8");
}

TEST_F(Browse, TopTwentyKeepsTiesWithTheTwentieth) {
    // 22 played files: the 19 latest plays, then three tied for the twentieth place.
    for (int i = 0; i < 22; ++i) {
        const QString when = i < 19 ? QStringLiteral("2024-02-%1 12:00:00").arg(i + 1, 2, 10, QLatin1Char('0'))
                                    : QStringLiteral("2024-01-01 12:00:00");
        lib.add({.artist = "Top", .title = QStringLiteral("T%1").arg(i), .playCount = i + 1, .lastPlay = when});
    }
    lib.add({.artist = "Top", .title = "Older", .playCount = 100, .lastPlay = "2023-01-01 00:00:00"});
    ScriptRun r = lib.run(QStringLiteral("Set t = Data.GetFiles(0, 1, 1, 0, eof, total)\n"
                                         "Out.Line t.RecordCount, total, t(\"Title\")\n"
                                         "Set f = Data.GetFilters()\nOut.Line f(\"Cnt\")\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("22 22 T21\n20\n"));
}

TEST_F(Browse, PagingCountsAndEndFlag) {
    for (int i = 1; i <= 25; ++i)
        lib.add({.artist = "Pager", .title = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')),
                 .track = QString::number(i)});
    struct Case {
        int startAt, count;
        const char* expected; // first title, rows, eof, total
    };
    const Case cases[] = {
        {21, 10, "P21 5 True 25"}, {1, 10, "P01 10 False 25"}, {0, 0, "P01 25 True 25"},
        {-4, 25, "P01 25 True 25"}, {16, 10, "P16 10 True 25"}, {26, 5, "- 0 True 25"},
    };
    for (const Case& c : cases) {
        ScriptRun r = lib.run(QStringLiteral("Set rs = Data.GetFiles(Array(\"Pager\"), 0, %1, %2, eof, total)\n"
                                             "If rs.EOF Then t = \"-\" Else t = rs(\"Title\")\n"
                                             "Out.Line t, rs.RecordCount, eof, total\n")
                                  .arg(c.startAt)
                                  .arg(c.count));
        ASSERT_TRUE(r.ok) << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.expected) + u'\n') << c.startAt << "," << c.count;
    }
}

// A page goes on from the key its last row gave back, and back from that of its first: walked a page at a time
// either way, every list gives each of its rows once, in its order, whatever its keys hold (missing values,
// ties, texts that look like the key's own marks, a descending order). A text that is no key leaves the page
// to start at its number.
TEST_F(Browse, PagesGoOnFromTheKeysTheyGaveBack) {
    const struct {
        const char* title;
        const char* track;
        int plays;
    } rows[] = {{"b;t2:x", "3", 1}, {"a", "", 4}, {"a", "", 4}, {"i5;", "10", 0}, {"Z:z", "3", 2},
                {"n;", "x;t1:", 7}, {"a", "2", 1}};
    for (const auto& row : rows)
        lib.add({.artist = "Keys", .title = QString::fromUtf8(row.title), .track = QString::fromUtf8(row.track),
                 .playCount = row.plays, .rating = 2, .lastPlay = QStringLiteral("2024-01-01 10:00:00")});
    lib.exec(QStringLiteral("UPDATE FILES SET MD_TRACK = NULL WHERE MD_TRACK = ''; "
                            "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Mix'); "
                            "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, 7 - ID % 3 FROM FILES; "
                            "INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (7, 'Keys', "
                            "'select * from files where MD_ARTIST = ''Keys'' order by MD_TITLE desc');"));
    // A saved statement's order is its own: its places are row numbers ("i2;": after the second row).
    const char* savedFilter = "7, 1";
    const char* lists[] = {"Array(\"Keys\"), 0", "2, 2", "0, 1", "1, 3", savedFilter};
    for (const char* list : lists) {
        ScriptRun r = lib.run(QStringLiteral(
            "Function Ids(rs)\n Ids = \"\"\n Do While Not rs.EOF\n  Ids = Ids & rs(\"ID\") & \" \"\n  rs.MoveNext\n"
            " Loop\nEnd Function\n"
            "Out.Line Ids(Data.GetFiles(%1))\n"
            "k = \"\"\nb = \"\"\ngot = \"\"\n"
            "Do\n Set rs = Data.GetFiles(%1, 1, 2, eof, total, k, b)\n last = Ids(rs)\n got = got & last\n"
            " If k = \"\" Then Exit Do\nLoop\nOut.Line got\n"
            "back = last\n"
            "Do While b <> \"\"\n k = \"\"\n back = Ids(Data.GetFiles(%1, 1, 2, eof, total, k, b)) & back\nLoop\n"
            "Out.Line back\n"
            "For Each bad In Array(\"i;\", \"t9:ab\", \"x3:abc\", \"n\", \"i1;i2;i3;i4;i5;i6;\", \"i2;\", String(9000, \"n\"))\n"
            " k = bad\n b = \"\"\n Out.Line Ids(Data.GetFiles(%1, 2, 2, eof, total, k, b))\nNext\n")
                                  .arg(QLatin1String(list)));
        ASSERT_TRUE(r.ok) << list << ": " << r.error.description.toStdString();
        const QStringList lines = r.out.split(u'\n');
        ASSERT_EQ(lines.size(), 11) << list << "\n" << r.out.toStdString();
        const QString all = lines[0];
        EXPECT_GE(all.count(u' '), 5) << list;
        EXPECT_EQ(lines[1], all) << list << " forwards";
        EXPECT_EQ(lines[2], all) << list << " backwards";
        const QString second = all.section(u' ', 1, 2) + u' ';
        for (int i = 3; i < 10; ++i)
            EXPECT_EQ(lines[i], list == savedFilter && i == 8 ? all.section(u' ', 2, 3) + u' ' : second)
                << list << " bad key " << i - 3;
    }
}

// A page placed by a key is numbered by the key, not by a row number beside it: a saved filter's key counts the
// rows before the page, a fixed list's key carries the number of the row it names. A count past what a row
// count holds reads as any count past the end.
TEST_F(Browse, AKeyWinsOverTheRowNumberBesideIt) {
    for (int i = 1; i <= 7; ++i)
        lib.add({.artist = "Keys", .title = QStringLiteral("K%1").arg(i), .rating = 2});
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (7, 'Keys', "
                            "'select * from files where MD_ARTIST = ''Keys'' order by MD_TITLE');"));
    const struct {
        const char* list;
        const char* expected; // the second page's number, its rows and the total; then the rows after the keys
    } cases[] = {
        {"7, 1", "3 2 7 | 0 0"},
        {"Array(\"Keys\"), 0", "3 2 7 | 2 2"},
        {"2, 2", "3 2 8 | 2 2"}, // Zed's row has the rating too
    };
    for (const auto& c : cases) {
        ScriptRun r = lib.run(QStringLiteral(
            "k = \"\"\nb = \"\"\nSet rs = Data.GetFiles(%1, 1, 2, eof, total, k, b)\n"
            "p = 99999999\nb = \"\"\nSet rs = Data.GetFiles(%1, p, 2, eof, total, k, b)\n"
            "Out.Line p, rs.RecordCount, total, \"|\"\n"
            "For Each far In Array(\"i2147483648;\", \"i9223372036854775808;\")\n"
            " k = far\n b = \"\"\n Out.Line Data.GetFiles(%1, 1, 2, eof, total, k, b).RecordCount\nNext\n")
                                  .arg(QLatin1String(c.list)));
        ASSERT_TRUE(r.ok) << c.list << ": " << r.error.description.toStdString();
        EXPECT_EQ(r.out.simplified(), QLatin1String(c.expected)) << c.list;
    }
}

// Where a page starts elsewhere than its row number asked, the number becomes its first row's: a key numbers its
// page by its place, whatever number came beside it; a number past the end gives the last page's on the calling
// form that goes on from keys, also where a row counted in the total names no file. A page that starts where it
// was asked leaves the number as the page gave it, of its own type.
TEST_F(Browse, APageIsNumberedWhereItStarts) {
    for (int i = 1; i <= 9; ++i)
        lib.add({.artist = "Num", .album = "Num", .title = QStringLiteral("Num %1").arg(i), .track = QString::number(i)});
    lib.exec(QStringLiteral("UPDATE FILES SET FULLPATH = '' WHERE MD_TITLE = 'Num 9';"
                            "INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (7, 'Num', "
                            "'select * from files where MD_ARTIST = ''Num'' order by MD_TITLE');"));
    const struct {
        const char *list, *call; // the call up to its keys
        // The number, its type and the page's rows: at 0, at "2", at 99, at 99 without keys, at 9, Next with 99
        // beside its key, Previous with 99 beside its key.
        const char* expected;
    } cases[] = {
        {"search", "Data.SearchFor(\"artist:Num\", s, 3, e, sg",
         "Integer 0 3|String 2 3|Long 7 3|Integer 99 0|Integer 9 1|Long 4 3|Long 1 3"},
        {"artists", "Data.GetArtists(s, 3, e, t", "Integer 0 3|String 2 3|Long 4 2|Integer 99 0|Long 4 2|Long 4 2|Long 1 3"},
        {"fixed list", "Data.GetFiles(Array(\"Num\", \"Num\"), 0, s, 3, e, t",
         "Integer 0 3|String 2 3|Long 7 2|Integer 99 0|Long 7 2|Long 4 3|Long 1 3"},
        {"saved filter", "Data.GetFiles(7, 1, s, 3, e, t",
         "Integer 0 3|String 2 3|Long 7 2|Integer 99 0|Long 7 2|Long 4 3|Long 1 3"},
    };
    for (const auto& c : cases) {
        ScriptRun r = lib.run(
            QStringLiteral("Sub Show(s, rs)\n Out.Line TypeName(s) & \" \" & s & \" \" & rs.RecordCount\nEnd Sub\n"
                           "For Each start In Array(0, \"2\", 99)\n"
                           " s = start\n k = \"\"\n b = \"\"\n Set rs = %1, k, b)\n Show s, rs\nNext\n"
                           "s = 99\nSet rs = %1)\nShow s, rs\n"
                           "s = 9\nk = \"\"\nb = \"\"\nSet rs = %1, k, b)\nShow s, rs\n"
                           "s = 1\nk = \"\"\nb = \"\"\nSet rs = %1, k, b)\n"
                           "s = 99\nb = \"\"\nSet rs = %1, k, b)\nShow s, rs\n"
                           "s = 4\nk = \"\"\nb = \"\"\nSet rs = %1, k, b)\n"
                           "s = 99\nk = \"\"\nSet rs = %1, k, b)\nShow s, rs\n")
                .arg(QLatin1String(c.call)));
        ASSERT_TRUE(r.ok) << c.list << ": " << r.error.description.toStdString();
        EXPECT_EQ(r.out.split(u'\n', Qt::SkipEmptyParts).join(u'|'), QLatin1String(c.expected)) << c.list;
    }
}

namespace {

// Rows saved statements have read: a function every connection opened meanwhile knows, called once a row.
std::atomic<int> rowsRead{0};
int addRowCounter(sqlite3* db, char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "counted", 0, SQLITE_UTF8, nullptr,
                                   [](sqlite3_context* c, int, sqlite3_value**) {
                                       ++rowsRead;
                                       sqlite3_result_int(c, 1);
                                   },
                                   nullptr, nullptr);
}

} // namespace

// A saved filter's statement runs once for a page, whatever place it is asked for: a Next key naming rows the
// filter does not list (the page goes on from the rows the key counts), a row number past its end (its last
// page), a Previous key, a plain page. Walked by Next a page at a time, a filter that lists rows twice gives
// every row as often as it lists it, in its order.
TEST(BrowseFilter, ASavedStatementRunsOncePerPage) {
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(addRowCounter)), SQLITE_OK);
    struct Unregister {
        ~Unregister() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(addRowCounter)); }
    } unregister;
    LibraryFixture lib(false);
    for (int i = 1; i <= 30; ++i)
        lib.add({.artist = "Pager", .title = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')),
                 .track = QString::number(i)});
    lib.exec(QStringLiteral(
        "INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (1, 'Counted', "
        "'select * from files where counted() > 0 order by MD_TITLE');"
        "INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (2, 'Twice', "
        "'select * from (select * from files order by MD_TITLE) union all "
        "select * from (select * from files where MD_TRACK % 4 = 0 order by MD_TITLE desc)');"));
    lib.openCore();
    const QString titles = QStringLiteral(
        "Function Titles(rs)\n Titles = \"\"\n Do While Not rs.EOF\n  Titles = Titles & rs(\"Title\") & \" \"\n"
        "  rs.MoveNext\n Loop\nEnd Function\n");
    struct Case {
        const char* what;
        int startAt;
        const char *after, *before;
        const char* expected; // titles, first row number, total
    };
    const Case cases[] = {
        {"a plain page", 11, "", "", "P11 P12 P13 P14 P15 P16 P17 P18 P19 P20 |11|30"},
        {"Next naming rows not listed", 11, "i10;i1;i999999;", "", "P11 P12 P13 P14 P15 P16 P17 P18 P19 P20 |11|30"},
        {"Next naming rows not listed, nor after", 11, "i10;i1;i999999;i2;i999998;i999997;", "",
         "P11 P12 P13 P14 P15 P16 P17 P18 P19 P20 |11|30"},
        {"a row number past the end", 100, "", "", "P21 P22 P23 P24 P25 P26 P27 P28 P29 P30 |21|30"},
        // The key numbers the page, whatever row number comes beside it.
        {"Previous", 21, "", "i20;", "P11 P12 P13 P14 P15 P16 P17 P18 P19 P20 |11|30"},
    };
    for (const Case& c : cases) {
        rowsRead = 0;
        ScriptRun r = lib.run(titles + QStringLiteral("s = %1\nk = \"%2\"\nb = \"%3\"\n"
                                                      "Set rs = Data.GetFiles(1, 1, s, 10, eof, total, k, b)\n"
                                                      "Out.Line Titles(rs) & \"|\" & s & \"|\" & total\n")
                                           .arg(c.startAt)
                                           .arg(QLatin1String(c.after), QLatin1String(c.before)));
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.expected) + u'\n') << c.what;
        EXPECT_EQ(rowsRead.load(), 30) << c.what << ": the statement's rows were read more than once";
    }

    // Rows listed twice: every one of them, as often and in the order the filter lists them.
    ScriptRun r = lib.run(titles + QStringLiteral(
        "Out.Line Titles(Data.GetFiles(2, 1))\n"
        "k = \"\"\nb = \"\"\ns = 1\ngot = \"\"\n"
        "Do\n Set rs = Data.GetFiles(2, 1, s, 10, eof, total, k, b)\n got = got & Titles(rs)\n"
        " s = s + 10\n If k = \"\" Then Exit Do\nLoop\nOut.Line got\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    const QStringList lines = r.out.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(lines[0].count(u' '), 37);
    EXPECT_EQ(lines[1], lines[0]);
}

// Artists a page at a time, from the keys pages gave back: every group once forwards and once backwards, in the
// whole list's order, also groups the reader's order cannot tell apart (a full-width name, an accent composed
// or not, an invisible character), whatever the page size. A text that is no key leaves the page at its number.
TEST(BrowseOrder, ArtistPagesReachEveryGroupOnceEitherWay) {
    LibraryFixture lib;
    for (const char* artist : {"ABBA", "abba", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA2\xEF\xBC\xA1", "ABBA\xE2\x80\x8B",
                               "Beyonc\xC3\xA9", "Beyonce\xCC\x81", "Zed", "", "  ", "\xC3\x89mile", "Emile"})
        lib.add({.artist = QString::fromUtf8(artist), .title = QStringLiteral("t")});
    const QString walk = QStringLiteral(
        "Function Names(rs)\n Names = \"\"\n Do While Not rs.EOF\n  Names = Names & rs(\"Key\") & \"|\"\n  rs.MoveNext\n"
        " Loop\nEnd Function\n"
        "Out.Line Names(Data.GetArtists())\n"
        "For size = 1 To 3\n"
        " k = \"\"\n b = \"\"\n got = \"\"\n"
        " Do\n  Set rs = Data.GetArtists(1, size, eof, total, k, b)\n  last = Names(rs)\n  got = got & last\n"
        "  If k = \"\" Then Exit Do\n Loop\n Out.Line got, eof, total\n"
        " back = last\n"
        " Do While b <> \"\"\n  k = \"\"\n  back = Names(Data.GetArtists(1, size, eof, total, k, b)) & back\n Loop\n"
        " Out.Line back\n"
        "Next\n"
        "For Each bad In Array(\"i;\", \"t9:ab\", \"i1;\", \"n;n;\", \"x2:00\", String(9000, \"n\"))\n"
        " k = bad\n b = \"\"\n Out.Line Names(Data.GetArtists(2, 2, eof, total, k, b))\nNext\n");
    ScriptRun r = lib.run(walk);
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    const QStringList lines = r.out.split(u'\n');
    ASSERT_EQ(lines.size(), 14) << r.out.toStdString();
    const QString all = lines[0];
    EXPECT_EQ(all.count(u'|'), 9) << all.toStdString();
    for (int size = 1; size <= 3; ++size) {
        EXPECT_EQ(lines[2 * size - 1], all + QStringLiteral(" True 9")) << "forwards by " << size;
        EXPECT_EQ(lines[2 * size], all) << "backwards by " << size;
    }
    for (int i = 7; i < 13; ++i)
        EXPECT_EQ(lines[i], all.section(u'|', 1, 2) + u'|') << "bad key " << i - 7;
}

// A list read through an index in its order from the page's place costs what its page does; one that has to
// sort the list (blank names are many values, the Top-20 has no such index), or pass over the rows before a
// page's number, costs what the list does: it asks for the place pages of saved statements take, as they do.
TEST_F(Browse, ListsThatSortOrPassOverRowsAskForAHeavyPlace) {
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (7, 'All', 'select * from files');"
                            "UPDATE FILES SET PLAYCOUNT = 2 WHERE MD_ARTIST = 'Queen';"));
    lib.add({.artist = "Queen", .album = "", .title = "Demo", .track = "1"});
    int asked = 0;
    lib.core().data().setSavedStatementGate([&asked] {
        ++asked;
        return true;
    });
    ScriptRun first = lib.run(QStringLiteral("k = \"\"\nb = \"\"\nSet rs = Data.GetFiles(Array(\"Queen\"), 0, 1, 1, e, t, k, b)\n"
                                             "Out.Line k\n"));
    ASSERT_TRUE(first.ok) << first.error.description.toStdString();
    const QString key = first.out.trimmed().replace(u'"', QStringLiteral("\"\""));
    ASSERT_FALSE(key.isEmpty());
    const struct {
        const char* call;
        int asks;
    } cases[] = {
        {"Array(\"Queen\", \"Opera\"), 0, 1, 2", 0},
        {"Array(\"Queen\"), 0, 1, 2", 0},
        {"3, 2, 1, 2", 0},
        {"Array(\"Queen\"), 0, 2, 2", 1},
        {"Array(\"\"), 0, 1, 2", 1},
        {"Array(\"Queen\", \"\"), 0, 1, 2", 1},
        {"0, 1, 1, 2", 1},
        {"7, 1, 1, 2", 1},
    };
    for (const auto& c : cases) {
        asked = 0;
        ScriptRun r = lib.run(QStringLiteral("Set rs = Data.GetFiles(%1)\n").arg(QLatin1String(c.call)));
        ASSERT_TRUE(r.ok) << c.call << ": " << r.error.description.toStdString();
        EXPECT_EQ(asked, c.asks) << c.call;
    }
    // From a key, a page far down the list reads what one at its start does.
    asked = 0;
    ScriptRun next = lib.run(QStringLiteral("k = \"%1\"\nb = \"\"\nSet rs = Data.GetFiles(Array(\"Queen\"), 0, 40, 1, e, t, k, b)\n"
                                            "Out.Line rs.RecordCount\n").arg(key));
    ASSERT_TRUE(next.ok) << next.error.description.toStdString();
    EXPECT_EQ(next.out, QStringLiteral("1\n"));
    EXPECT_EQ(asked, 0);
}

TEST_F(Browse, VirtualFoldersCountEntriesWhoseFileIsGone) {
    lib.exec(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Mix');"
                            "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Empty');"
                            "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 3, 1);"
                            "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 999, 2);"
                            "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 1, 3);"));
    ScriptRun r = lib.run(dumpRows(QStringLiteral("Set rs = Data.GetVFolders()"), QStringLiteral("Key, ID, Cnt")) +
                          QStringLiteral("Set f = Data.GetFiles(1, 3, 0, 0, eof, total)\n"
                                         "Do While Not f.EOF\n Out.Line f(\"Title\"), f(\"ID\")\n f.MoveNext\nLoop\n"
                                         "Out.Line total, eof\n"
                                         "Out.Line Data.GetFiles(0, 3) Is Nothing, Data.GetFiles(\"x\", 3) Is Nothing\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Empty 2 0\nMix 1 3\nLazing 3\nLove of My Life 1\n3 True\nTrue True\n"));
}

TEST_F(Browse, FileRowColumns) {
    ScriptRun r = lib.run(QStringLiteral(
        "Set rs = Data.GetFiles(Array(\"Queen\", \"Opera\"), 0, 1, 1)\n"
        "Out.Line rs.Fields.Count, rs(0).Name, rs(\"Track\"), rs(\"Size\"), rs(\"DurationDesc\"), rs(\"Duration\"), "
        "rs(\"Filename\"), rs(\"Type\"), TypeName(rs(\"ID\").Value), Right(rs(\"Key\"), 22)\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("9 Key 01 23 bytes 00:01:00 60 Death on Two Legs.mp3 MP3 LongLong "
                                    "/Death on Two Legs.mp3\n"));
}

TEST_F(Browse, LanguageLabels) {
    ScriptRun r = lib.run(QStringLiteral(
        "Class Lang\n Public LCID\n Public Reads\n"
        " Function Text(n)\n  Reads = Reads + 1\n  Text = \"L\" & n\n End Function\nEnd Class\n"
        "Set l = New Lang\nl.LCID = 1036\nData.ApplyLanguage l\nData.ApplyLanguage l\n"
        "Set rs = Data.GetRatings()\nOut.Line rs(\"Key\"), l.Reads\n"
        "Set rs = Data.GetArtists()\nOut.Line rs(\"Key\")\n"
        "Set rs = Data.GetAlbums(\"L141\")\nOut.Line rs.RecordCount\n"
        "l.LCID = 0\nData.ApplyLanguage l\nSet rs = Data.GetRatings()\nOut.Line rs(\"Key\")\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("L9 8\nL141\n2\nVery High\n"));
}

// A stored filter that would never end is stopped by its bounds instead of holding the server, and says so:
// its count reads -1, not the 0 of an empty filter, and its files are an empty list of total -1, not an error.
// A filter that runs out after listing its first rows shows them, and the same total.
TEST_F(Browse, EndlessStoredFilterIsStopped) {
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Endless', "
                            "'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT count(*) AS FULLPATH FROM c');"
                            "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Empty', 'select * from files where id < 0');"
                            "INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Then endless', "
                            "'SELECT * FROM (SELECT * FROM files ORDER BY id LIMIT 2) UNION ALL SELECT files.* FROM files, "
                            "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c) WHERE x < 0');"));
    ScriptRun r = lib.run(QStringLiteral(
        "Set f = Data.GetFilters()\nf.MoveNext\n"
        "Do While Not f.EOF\n"
        " Out.Line f(\"Key\"), f(\"Cnt\")\n"
        " eof = False\n total = 7\n"
        " Set x = Data.GetFiles(f(\"ID\").Value, 1, 1, 25, eof, total)\n"
        " Out.Line x.RecordCount, eof, total\n"
        " f.MoveNext\n"
        "Loop\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Empty 0\n0 True 0\nEndless -1\n0 True -1\nThen endless -1\n2 True -1\n"));
}

// The server's page threads share the filter counts, each root on a connection of its own: a root that lists
// the filters for the first time after another connection changed the data still counts them again.
TEST_F(Browse, FilterCountsSharedByRootsFollowChangesOfAnyConnection) {
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Loved', 'select * from files where rating >= 4');"));
    const Core::Shared shared{nullptr, nullptr, std::make_shared<FilterCounts>()};
    tn::vbs::Ref<Core> first(new Core(lib.databasePath(), shared));
    tn::vbs::Ref<Core> second(new Core(lib.databasePath(), shared));
    const QString page = dumpRows(QStringLiteral("Set rs = Data.GetFilters()"), QStringLiteral("Key, Cnt"));
    auto loved = [&](Core& core) {
        ScriptRun r = runPage(core, page);
        EXPECT_TRUE(r.ok) << r.error.description.toStdString();
        return r.out.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("Loved"));
    };
    EXPECT_EQ(loved(*first), QStringList{QStringLiteral("Loved 3")});
    lib.exec(QStringLiteral("UPDATE FILES SET RATING = 5 WHERE MD_TITLE = 'Quote';"));
    EXPECT_EQ(loved(*second), QStringList{QStringLiteral("Loved 4")});
    EXPECT_EQ(loved(*first), QStringList{QStringLiteral("Loved 4")});
    lib.exec(QStringLiteral("UPDATE FILES SET RATING = 0 WHERE MD_TITLE = 'Lazing';"));
    EXPECT_EQ(loved(*first), QStringList{QStringLiteral("Loved 3")});
    EXPECT_EQ(loved(*second), QStringList{QStringLiteral("Loved 3")});
}

// Filters are counted by the store's own thread, a round at a time within the round's time: a page shows what is
// known then ("counting" for the rest), a filter that used its whole budget counts -1 and is not counted again
// while the data stay, and after a change the last counts show until new ones are made.
TEST_F(Browse, FilterCountsAreMadeInRoundsAndKept) {
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('A loved', 'select * from files where rating >= 4');"));
    addEndlessFilters(lib, {"B slow", "C slow", "D slow", "E slow"});
    auto shown = [](Core& core) { return filterCounts(core).join(u' '); };
    // A filter's budget is 300 ms, a round's 800 ms: a round counts the loved filter and two slow ones, and
    // the third slow one is cut short by the round's end (not its own doing: it is counted another time).
    // What a round does not reach goes on in the next one.
    auto counts = std::make_shared<FilterCounts>(800, 60000, 300);
    tn::vbs::Ref<Core> core(new Core(lib.databasePath(), Core::Shared{nullptr, nullptr, counts}));
    EXPECT_EQ(shown(*core), QStringLiteral("A loved:3 B slow:-1 C slow:-1 D slow:counting E slow:counting"));
    EXPECT_EQ(shown(*core), QStringLiteral("A loved:3 B slow:-1 C slow:-1 D slow:-1 E slow:-1"));
    const quint64 rounds = counts->rounds();
    EXPECT_EQ(shown(*core), QStringLiteral("A loved:3 B slow:-1 C slow:-1 D slow:-1 E slow:-1"));
    EXPECT_EQ(counts->rounds(), rounds); // nothing counted again

    // After a change the loved filter is counted again in the first round; the slow ones not reached in it
    // show their last counts meanwhile.
    lib.exec(QStringLiteral("UPDATE FILES SET RATING = 5 WHERE MD_TITLE = 'Quote';"));
    EXPECT_EQ(shown(*core), QStringLiteral("A loved:4 B slow:-1 C slow:-1 D slow:-1 E slow:-1"));

    // A page whose client leaves while it waits for a round shows what is known at once.
    auto fresh = std::make_shared<FilterCounts>(60000, 60000, 60000);
    tn::vbs::Ref<Core> other(new Core(lib.databasePath(), Core::Shared{nullptr, nullptr, fresh}));
    std::atomic<bool> gone{false};
    other->stopWhen(&gone);
    std::thread client([&] {
        while (fresh->rounds() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Long enough for the loved filter on a loaded machine, short of the first slow one's look of 500 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        gone = true;
    });
    EXPECT_EQ(shown(*other), QStringLiteral("A loved:4 B slow:counting C slow:counting D slow:counting E slow:counting"));
    client.join();
    other->endPage();
}

// Slow filters that sort first do not hold the others back: a round gives every filter a short look before it
// gives those that needed more their whole budget, and once the data change, those that used their whole
// budget before are counted after the others.
TEST_F(Browse, FilterCountsLookAtEveryFilterBeforeSlowOnesTakeTheirBudget) {
    addEndlessFilters(lib, {"A slow", "B slow", "C slow", "D slow"});
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('E loved', 'select * from files where rating >= 4');"));
    // A round of 2 s holds four looks of 50 ms and the loved filter, but not four slow filters of 800 ms ahead
    // of it.
    auto counts = std::make_shared<FilterCounts>(2000, 60000, 800, 50);
    tn::vbs::Ref<Core> core(new Core(lib.databasePath(), Core::Shared{nullptr, nullptr, counts}));
    EXPECT_EQ(filterCounts(*core).last(), QStringLiteral("E loved:3"));
    // Every slow one ends with its budget used and shows that it ran out, not "counting" for ever.
    QStringList all;
    for (int i = 0; i < 20 && (all.isEmpty() || all.join(u' ').contains(QLatin1String("counting"))); ++i)
        all = filterCounts(*core);
    EXPECT_EQ(all.join(u' '), QStringLiteral("A slow:-1 B slow:-1 C slow:-1 D slow:-1 E loved:3"));

    // After a change the slow ones, known to be slow now, get no look and come after the loved one, which the
    // first round counts although those ahead of it in the list would take more than the round.
    lib.exec(QStringLiteral("UPDATE FILES SET RATING = 5 WHERE MD_TITLE = 'Quote';"));
    EXPECT_EQ(filterCounts(*core).last(), QStringLiteral("E loved:4"));
}

// After a stop of the server the counts are forgotten and a round under way ends, on the same thread: the next
// page has the loved filter counted on the data as they are, though a slow filter held the round before.
TEST_F(Browse, FilterCountsForgottenAtAStopAreCountedAfresh) {
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('A loved', 'select * from files where rating >= 4');"));
    addEndlessFilters(lib, {"B slow"});
    // Pages wait 2 s for a round; the slow filter, after its look, may run for ten minutes.
    auto counts = std::make_shared<FilterCounts>(600000, 2000, 600000, 50);
    tn::vbs::Ref<Core> core(new Core(lib.databasePath(), Core::Shared{nullptr, nullptr, counts}));
    EXPECT_EQ(filterCounts(*core).join(u' '), QStringLiteral("A loved:3 B slow:counting"));
    counts->forget();
    lib.exec(QStringLiteral("UPDATE FILES SET RATING = 5 WHERE MD_TITLE = 'Quote';"));
    EXPECT_EQ(filterCounts(*core).join(u' '), QStringLiteral("A loved:4 B slow:counting"));

    // A page that asks after the stop, while the round under way has yet to end, has its filter counted in the
    // next round: not waiting for the round that dropped it, to show "counting" with nothing left to count it.
    // The round under way counts a slow filter with a minute of budget, and the stop comes while it does.
    const QStringList loved{QStringLiteral("select * from files where rating >= 4")};
    const QStringList slow{QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                          "SELECT count(*) AS FULLPATH FROM c WHERE x <> 'B slow'")};
    auto again = std::make_shared<FilterCounts>(60000, 60000, 60000, 50);
    std::thread first([&] { again->counts(lib.databasePath(), slow, nullptr); }); // the round that is stopped
    while (again->rounds() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Past the slow filter's look: into its whole budget.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    again->forget();
    const std::optional<qint64> asked = again->counts(lib.databasePath(), loved, nullptr).front();
    first.join();
    EXPECT_EQ(asked, std::optional<qint64>(4));
}

// The fixed lists read only the rows a page shows, and of them only what a page shows: 300 files whose titles
// hold 64 KB each list a page at a time within a page's budget of 2 MiB (their copies alone would take 6 MB a
// page), in the order of their titles, each title as far as a page shows it; the artist list shows the names of
// the same length as far.
// Album lists are kept within their bounds (2 MB, 512 lists) by last use: lists asked for once make room by
// those used longest ago, never keeping out one asked for again. A list kept is handed out as the same rows; one
// read anew, as new ones (the earlier recordset is still held, so its rows cannot be reused).
TEST_F(Browse, KeptListsMakeRoomByTheirLastUse) {
    // Three artists of 6,000 albums each (about 0.9 MB a list: two fit), and 601 of one album each.
    lib.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 18600) "
        "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING) "
        "SELECT '/many/' || i || '.mp3', i || '.mp3', 't', 'MP3', "
        "CASE WHEN i < 18000 THEN 'Big ' || (i / 6000) ELSE 'Small ' || i END, 'Album ' || printf('%05d', i), "
        "'t', 3 FROM n;"));
    Data& data = lib.core().data();
    std::map<QString, RecordsetRef> held;
    // Whether the artist's list was kept since it was last asked for.
    auto kept = [&](const QString& artist) {
        RecordsetRef now = data.getAlbums(artist);
        EXPECT_TRUE(now && now->rowCount() > 0) << artist.toStdString();
        RecordsetRef& before = held[artist];
        const bool same = before && &before->at(0, 0) == &now->at(0, 0);
        before = now;
        return same;
    };
    const QString big[] = {QStringLiteral("Big 0"), QStringLiteral("Big 1"), QStringLiteral("Big 2")};
    kept(big[0]);
    kept(big[1]);
    EXPECT_TRUE(kept(big[0]));
    EXPECT_TRUE(kept(big[1]));
    kept(big[2]); // kept in place of the one used longest ago
    EXPECT_TRUE(kept(big[2]));
    EXPECT_TRUE(kept(big[1]));
    EXPECT_FALSE(kept(big[0]));
    EXPECT_FALSE(kept(big[2])) << "the first big list made room in turn";
    // A small list asked for again and again stays kept while hundreds of others pass through the count's bound.
    const QString mine = QStringLiteral("Small 18000");
    kept(mine);
    for (int i = 1; i <= 600; ++i) {
        kept(QStringLiteral("Small %1").arg(18000 + i));
        if (i % 100 == 0)
            EXPECT_TRUE(kept(mine)) << "after " << i << " other lists";
    }
    EXPECT_FALSE(kept(QStringLiteral("Small 18001"))) << "the list used longest ago made room";
}

TEST_F(Browse, FixedListsReadOnlyWhatThePageShows) {
    lib.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK, RATING) "
        "SELECT '/big/' || i || '.mp3', i || '.mp3', printf('%03d', 301 - i) || printf('%.*c', 65536, 'f'), 'MP3', "
        "'Big ' || printf('%.*c', 65536, 'a'), 'Wide', printf('%03d', 301 - i) || printf('%.*c', 65536, 't'), '', 3 "
        "FROM n;"));
    const struct {
        const char* what;
        const char* location;
        int section, startAt;
        const char* expected; // rows, eof, total, first title's start and length, last title's start
    } cases[] = {
        {"artist, first page", "Array(\"Big \" & String(65536, \"a\"))", 0, 1, "25 False 300 001 1024 025"},
        {"artist and album, last page", "Array(\"Big \" & String(65536, \"a\"), \"Wide\")", 0, 276,
         "25 True 300 276 1024 300"},
        {"rating, before a file of the same rating and a track number", "3", 2, 101, "25 False 301 101 1024 125"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto budget = std::make_shared<PageBudget>(2 << 20, 60000);
        lib.core().setBudget(budget);
        ScriptRun r = lib.run(QStringLiteral("Set rs = Data.GetFiles(%1, %2, %3, 25, eof, total)\n"
                                             "t = rs(\"Title\")\nn = rs.RecordCount\n"
                                             "Do While Not rs.EOF\n last = rs(\"Title\")\n rs.MoveNext\nLoop\n"
                                             "Out.Line n, eof, total, Left(t, 3), Len(t), Left(last, 3)\n")
                                  .arg(QLatin1String(c.location))
                                  .arg(c.section)
                                  .arg(c.startAt));
        lib.core().endPage();
        ASSERT_TRUE(r.ok) << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.expected) + u'\n');
        EXPECT_EQ(budget->used(), 0);
    }
    auto budget = std::make_shared<PageBudget>(2 << 20, 60000);
    lib.core().setBudget(budget);
    ScriptRun r = lib.run(QStringLiteral("Set rs = Data.GetArtists()\nrs.MoveFirst\n"
                                         "Do While Not rs.EOF\n Out.Line Left(rs(\"Key\"), 4), Len(rs(\"Key\")), rs(\"Cnt\")\n"
                                         " rs.MoveNext\nLoop\n"));
    lib.core().endPage();
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Big  1024 300\n"))) << r.out.toStdString();
}

// A name longer than the lists show is named by what they show: the artist list's name of it opens its albums
// and files (of every artist whose name begins so), as the name written whole does; a name shorter than the
// shown part is whole, and names no longer one.
TEST_F(Browse, ALongNameIsNamedAsTheListShowsIt) {
    lib.exec(QStringLiteral(
        "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK) VALUES "
        "('/l/1.mp3', '1.mp3', '1', 'MP3', 'Long ' || printf('%.*c', 1500, 'x') || ' one', 'First', 'One', '1'), "
        "('/l/2.mp3', '2.mp3', '2', 'MP3', 'Long ' || printf('%.*c', 1500, 'x') || ' two', 'Second', 'Two', '1');"));
    ScriptRun r = lib.run(QStringLiteral(
        "Set rs = Data.GetArtists()\nrs.MoveFirst\n"
        "Do While Not rs.EOF\n If Left(rs(\"Key\"), 4) = \"Long\" Then k = rs(\"Key\")\n rs.MoveNext\nLoop\n"
        "Out.Line Len(k)\n"
        "Out.Line Data.GetAlbums(k).RecordCount\n"
        "Set f = Data.GetFiles(Array(k), 0, 1, 25, eof, total)\nOut.Line total\n"
        "Set f = Data.GetFiles(Array(k, \"Second\"), 0, 1, 25, eof, total)\nOut.Line total, f(\"Title\")\n"
        "Out.Line Data.GetAlbums(\"Long \" & String(1500, \"x\") & \" one\").RecordCount\n"
        "Out.Line Data.GetAlbums(Left(k, 1023)).RecordCount\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1024\n2\n2\n1 Two\n1\n0\n"));
}

// A page's copies of library rows count against its budget until the recordsets go; past it, or past the
// page's time, the page ends with an error that says which, and which no error handler of the page catches. A
// saved filter takes no more time and memory than the page has left: one that needs more memory has run out,
// and the page goes on.
TEST_F(Browse, PageBudgetEndsThePageThatCopiesTooMuchOrRunsTooLong) {
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('All', 'select * from files');"));
    // Endless in constant memory (the counter's queue holds one row), so only the time can stop it.
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Endless', "
                            "'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT files.* FROM files WHERE (SELECT max(x) FROM c) = -1');"));
    // One text of about 590 KB, well within a filter's own limits.
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Concat', "
                            "'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
                            "SELECT group_concat(x) AS FULLPATH FROM c');"));
    auto id = [&](const char* name) {
        auto q = lib.db().query(QStringLiteral("SELECT ID FROM MFILTERS WHERE DESCRIPT = ?"), QString::fromLatin1(name));
        return q.ok() && q->next() ? q->int64(0) : -1;
    };
    const struct {
        const char* what;
        qint64 memoryBytes, timeMs;
        const char* filter;
        const char* error; // empty: the page runs to its end, and writes `out`
        const char* out;
    } cases[] = {
        {"rows within the budget", 1 << 20, 60000, "All", "", "8 8"},
        {"rows past the budget", 2000, 60000, "All", "would take more than 2000 bytes of memory", ""},
        {"filter past the page's time", 1 << 20, 300, "Endless", "ran longer than 300 ms", ""},
        {"filter past the page's memory", 256 << 10, 60000, "Concat", "", "0 -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto budget = std::make_shared<PageBudget>(c.memoryBytes, c.timeMs);
        lib.core().setBudget(budget);
        ScriptRun r = lib.run(QStringLiteral("On Error Resume Next\nSet rs = Data.GetFiles(%1, 1, 1, 25, eof, total)\n"
                                             "Out.Line rs.RecordCount, total\n")
                                  .arg(id(c.filter)));
        lib.core().endPage();
        if (*c.error == 0) {
            EXPECT_TRUE(r.ok) << r.error.description.toStdString();
            EXPECT_EQ(r.out, QString::fromLatin1(c.out) + u'\n');
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.number, tn::vbs::err::BudgetExceeded);
            EXPECT_TRUE(r.error.description.contains(QLatin1String(c.error))) << r.error.description.toStdString();
        }
        EXPECT_EQ(budget->used(), 0); // given back as the recordsets went
    }
}
