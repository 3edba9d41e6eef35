// Library search: field prefixes, the exact/pattern/any-word cascade checked against the same queries written
// by hand in the stock sqlite3 tool, paging, the suggested word, and one index shared by several threads.
#include "medialib/library/LibraryConnection.h"
#include "platform/db/tests/SqliteCli.h"
#include "scripting/PageBudget.h"
#include "scripting/SearchIndex.h"
#include "scripting/tests/ScriptFixture.h"

#include <QSet>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <thread>

using namespace tn::scripting;
using namespace tn::scripting::test;

namespace {

class Search : public ::testing::Test {
protected:
    LibraryFixture lib;
    void SetUp() override {
        lib.add({.artist = "Queen", .album = "A Night at the Opera", .title = "Bohemian Rhapsody", .year = "1975",
                 .genre = "Rock", .playCount = 5});
        lib.add({.artist = "Sparks", .album = "Propaganda", .title = "Killer Queen", .year = "1974",
                 .genre = "Rock", .playCount = 9});
        lib.add({.artist = "Queen", .album = "News of the World", .title = "We Will Rock You", .year = "1977",
                 .genre = "Hard Rock", .playCount = 1});
        lib.add({.artist = "The Beatles", .album = "Abbey Road", .title = "Come Together", .year = "1969"});
        lib.add({.artist = "Road Crew", .album = "Abbey", .title = "Road to Abbey", .year = "77"});
        lib.add({.artist = "Misc", .album = "Pure", .title = "100% pure", .year = "2077"});
        lib.add({.artist = "Misc", .album = "Pure", .title = "100x pure", .year = "1978"});
        lib.add({.artist = "Misc", .album = "Pure", .title = "it's \"quoted\"", .genre = "Pop"});
        lib.add({.artist = "Misc", .album = "Intros", .title = "", .fileTitle = "Intro"});
        lib.add({.artist = "Misc", .album = "Intros", .title = "Intro (Live)", .playCount = 2});
        lib.add({.artist = "Night Owls", .album = "Opera Nights", .title = "Queen of the Night"});
    }

    // The IDs SearchFor returns for `words` with every row asked for.
    QString searchIds(const QString& words) {
        ScriptRun r = lib.run(QStringLiteral("Set rs = Data.SearchFor(\"%1\")\nDo While Not rs.EOF\n"
                                             " s = s & \" \" & rs(\"ID\")\n rs.MoveNext\nLoop\nOut.Line Mid(s, 2)\n")
                                  .arg(QString(words).replace(u'"', QLatin1String("\"\""))));
        EXPECT_TRUE(r.ok) << words.toStdString() << " " << r.error.description.toStdString();
        return r.out.trimmed();
    }

    // The cascade by hand: each query in sqlite3, rows kept once in the order of the first query listing them.
    QString cascadeIds(const QStringList& queries) {
        QStringList ids;
        QSet<QString> seen;
        for (const QString& where : queries) {
            const QString out = tn::test::sqliteOut(
                lib.databasePath(),
                QStringLiteral("SELECT ID FROM FILES WHERE %1 ORDER BY PLAYCOUNT DESC, MD_TITLE, FILETITLE;").arg(where));
            for (const QString& id : out.split(u'\n', Qt::SkipEmptyParts))
                if (!seen.contains(id)) {
                    seen.insert(id);
                    ids << id;
                }
        }
        return ids.join(u' ');
    }
};

QString any4(const QString& op, const QString& value) {
    return QStringLiteral("(MD_TITLE %1 %2 OR MD_ARTIST %1 %2 OR MD_ALBUM %1 %2 OR FILETITLE %1 %2)").arg(op, value);
}

} // namespace

TEST_F(Search, CascadeMatchesTheQueriesWrittenByHand) {
    const QString esc = QStringLiteral(" ESCAPE '\\'");
    struct Case {
        const char* words;
        QStringList queries;
    };
    const Case cases[] = {
        {"queen", {any4("=", "'queen'"), any4("LIKE", "'%queen%'" + esc), any4("LIKE", "'%queen%'" + esc)}},
        {"abbey road",
         {any4("=", "'abbey road'"), any4("LIKE", "'%abbey%road%'" + esc),
          any4("LIKE", "'%abbey%'" + esc) + " OR " + any4("LIKE", "'%road%'" + esc)}},
        {"  night    opera ",
         {any4("=", "'night  opera'"), any4("LIKE", "'%night%opera%'" + esc),
          any4("LIKE", "'%night%'" + esc) + " OR " + any4("LIKE", "'%opera%'" + esc)}},
        {"art:Queen", {"MD_ARTIST = 'Queen'", "MD_ARTIST LIKE '%Queen%'" + esc}},
        {"Artist: queen", {"MD_ARTIST = 'queen'", "MD_ARTIST LIKE '%queen%'" + esc}},
        {"album:abbey", {"MD_ALBUM = 'abbey'", "MD_ALBUM LIKE '%abbey%'" + esc}},
        {"title:Intro",
         {"MD_TITLE = 'Intro' OR (MD_TITLE = '' AND FILETITLE = 'Intro')",
          "MD_TITLE LIKE '%Intro%'" + esc + " OR (MD_TITLE = '' AND FILETITLE LIKE '%Intro%'" + esc + ")"}},
        {"year:1977", {"MD_YEAR = '1977'", "substr(MD_YEAR, -2) = '77'"}},
        {"gen:rock", {"MD_GENREDESC = 'rock'", "MD_GENREDESC LIKE '%rock%'" + esc}},
        {"band:Queen", {any4("=", "'band:Queen'"), any4("LIKE", "'%band:Queen%'" + esc), any4("LIKE", "'%band:Queen%'" + esc)}},
        {"100%", {any4("=", "'100%'"), any4("LIKE", "'%100\\%%'" + esc), any4("LIKE", "'%100\\%%'" + esc)}},
        {"it's \"quoted\"",
         {any4("=", "'it''s \"quoted\"'"), any4("LIKE", "'%it''s%\"quoted\"%'" + esc),
          any4("LIKE", "'%it''s%'" + esc) + " OR " + any4("LIKE", "'%\"quoted\"%'" + esc)}},
        {"a b", {any4("=", "'a b'")}},
    };
    for (const Case& c : cases) {
        const QString expected = cascadeIds(c.queries);
        EXPECT_EQ(searchIds(QString::fromUtf8(c.words)), expected) << c.words;
    }
    // The telling orders, spelled out: the exact artist match first, then the pattern matches.
    EXPECT_EQ(searchIds(QStringLiteral("queen")), QStringLiteral("1 3 2 11"));
    EXPECT_EQ(searchIds(QStringLiteral("year:1977")), QStringLiteral("3 6 5"));
    EXPECT_EQ(searchIds(QStringLiteral("title:Intro")), QStringLiteral("9 10"));
    EXPECT_EQ(searchIds(QStringLiteral("100%")), QStringLiteral("6"));
}

TEST_F(Search, ShortTextsLeaveTheArgumentsAlone) {
    const char* texts[] = {"a", " a ", "artist:", "artist: x", ""};
    for (const char* t : texts) {
        ScriptRun r = lib.run(QStringLiteral("e = \"keep\"\ns = \"keep\"\nSet rs = Data.SearchFor(\"%1\", 1, 10, e, s)\n"
                                             "Out.Line rs.RecordCount, rs.EOF, e, s\n")
                                  .arg(QString::fromLatin1(t)));
        ASSERT_TRUE(r.ok) << t << " " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("0 True keep keep\n")) << t;
    }
}

TEST_F(Search, ResultColumns) {
    ScriptRun r = lib.run(QStringLiteral(
        "Set rs = Data.SearchFor(\"Bohemian Rhapsody\")\n"
        "For Each f In rs.Fields\n n = n & f.Name & \",\"\nNext\nOut.Line n\n"
        "Out.Line rs(\"ID\"), rs(\"TITLE\"), rs(\"ARTIST\"), rs(\"ALBUM\"), rs(\"GENRE\"), rs(\"YEAR\"), rs(\"TYPE\"), "
        "rs(\"DURATION\"), rs(\"SIZE\"), rs(\"DATETIME\"), rs(\"FILENAME\")\n"
        "Set rs = Data.SearchFor(\"title:intro\")\nOut.Line \"[\" & rs(\"TITLE\") & \"]\", rs(\"FILENAME\")\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("ID,FILENAME,TITLE,ARTIST,ALBUM,GENRE,YEAR,TRACK,TYPE,DURATION,SIZE,DATETIME,\n"
                                    "1 Bohemian Rhapsody Queen A Night at the Opera Rock 1975 MP3 60.0 23 bytes "
                                    "2024-05-03 06:07:08 Bohemian Rhapsody.mp3\n"
                                    "[] Intro.mp3\n"));
}

TEST_F(Search, PagingAndSuggestion) {
    for (int i = 1; i <= 25; ++i)
        lib.add({.artist = "Pagers", .title = QStringLiteral("Page %1").arg(i, 2, 10, QLatin1Char('0')), .playCount = 100 - i});
    lib.exec(QStringLiteral("INSERT INTO SOUNDEX VALUES ('Pagers', 'P262');"));
    struct Case {
        int startAt, count;
        const char* expected; // first title, rows, gotEOF, suggestion
    };
    const Case cases[] = {
        {21, 10, "Page 21 5 True [Pagers]"}, {1, 10, "Page 01 10 False [none]"}, {30, 10, "- 0 True [Pagers]"},
        {0, 0, "Page 01 25 True [none]"},    {16, 10, "Page 16 10 True [none]"},
    };
    // A misspelt artist matches nothing and gets the stored word as its suggestion.
    ScriptRun miss = lib.run(QStringLiteral("s = \"none\"\nSet rs = Data.SearchFor(\"artist:pagrs\", 1, 10, e, s)\n"
                                            "Out.Line rs.RecordCount, e, \"[\" & s & \"]\"\n"));
    ASSERT_TRUE(miss.ok) << miss.error.description.toStdString();
    EXPECT_EQ(miss.out, QStringLiteral("0 True [Pagers]\n"));
    for (const Case& c : cases) {
        ScriptRun r = lib.run(QStringLiteral("s = \"none\"\nSet rs = Data.SearchFor(\"artist:Pagers\", %1, %2, e, s)\n"
                                             "If rs.EOF Then t = \"-\" Else t = rs(\"TITLE\")\n"
                                             "Out.Line t, rs.RecordCount, e, \"[\" & s & \"]\"\n")
                                  .arg(c.startAt)
                                  .arg(c.count));
        ASSERT_TRUE(r.ok) << r.error.description.toStdString();
        QString expected = QString::fromLatin1(c.expected);
        // The suggestion equals the search text: it is stored empty.
        expected.replace(QLatin1String("[Pagers]"), QLatin1String("[]"));
        EXPECT_EQ(r.out, expected + u'\n') << c.startAt << "," << c.count;
    }
}

// The next page of a search goes on after the rows the page before showed, and the page before ends where it
// began: rows of the shown page deleted (its last one among them) and rows put ahead of it meanwhile move no row
// past either link.
TEST_F(Search, PagesGoOnFromTheRowsShown) {
    std::vector<qint64> ids;
    for (int i = 1; i <= 12; ++i)
        ids.push_back(lib.add({.artist = "Pagers", .title = QStringLiteral("Page %1").arg(i, 2, 10, QLatin1Char('0')),
                               .playCount = 100 - i}));
    const QString titles = QStringLiteral("Function Titles(rs)\n Titles = \"\"\n Do While Not rs.EOF\n"
                                          "  Titles = Titles & rs(\"TITLE\") & \",\"\n  rs.MoveNext\n Loop\nEnd Function\n");
    ScriptRun first = lib.run(titles + QStringLiteral("Set rs = Data.SearchFor(\"artist:Pagers\", 1, 4, e, s, k, b)\n"
                                                      "Out.Line Titles(rs)\nOut.Line k\nOut.Line b\n"));
    ASSERT_TRUE(first.ok) << first.error.description.toStdString();
    const QStringList lines = first.out.split(u'\n');
    ASSERT_EQ(lines.size(), 4) << first.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Page 01,Page 02,Page 03,Page 04,"));
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].isEmpty()) << "nothing precedes the first page";
    lib.exec(QStringLiteral("DELETE FROM FILES WHERE ID IN (%1, %2)").arg(ids[0]).arg(ids[3]));
    for (int i = 1; i <= 3; ++i)
        lib.add({.artist = "Pagers", .title = QStringLiteral("Ahead %1").arg(i), .playCount = 200 - i});
    ScriptRun next = lib.run(titles + QStringLiteral("k = \"%1\"\nSet rs = Data.SearchFor(\"artist:Pagers\", 5, 4, e, s, k, b)\n"
                                                     "Out.Line Titles(rs)\nk = \"\"\n"
                                                     "Out.Line Titles(Data.SearchFor(\"artist:Pagers\", 1, 4, e, s, k, b))\n")
                                          .arg(lines[1]));
    ASSERT_TRUE(next.ok) << next.error.description.toStdString();
    const QStringList pages = next.out.split(u'\n');
    ASSERT_EQ(pages.size(), 3) << next.out.toStdString();
    EXPECT_EQ(pages[0], QStringLiteral("Page 05,Page 06,Page 07,Page 08,"));
    // Whether the reading searched holds the rows put ahead yet or not, the page before ends with those shown.
    EXPECT_TRUE(pages[1].endsWith(QStringLiteral("Page 02,Page 03,"))) << pages[1].toStdString();
}

TEST_F(Search, SuggestedWord) {
    lib.exec(QStringLiteral("INSERT INTO SOUNDEX VALUES ('Beatles', 'B342');"
                            "INSERT INTO SOUNDEX VALUES ('Beetles', 'B342');"
                            "INSERT INTO SOUNDEX VALUES ('Battles', 'B342');"
                            "INSERT INTO SOUNDEX VALUES ('Abcdaaaaaaaaaa', 'A123');"
                            "INSERT INTO SOUNDEX VALUES ('Abcdoooooooooooo', 'A123');"));
    struct Case {
        const char* words;
        const char* expected;
    };
    const Case cases[] = {
        {"Beatels", "[Beatles] String"},     // closest of three by common beginning
        {"beatles", "[] String"},            // the suggestion is the text itself
        {"Bxxx", "[none] String"},           // no stored word with its code
        {"Abcdefgh", "[] Empty"},            // every candidate scores below zero: no word
        {"queen", "[none] String"},          // no stored word with the code Q500
    };
    for (const Case& c : cases) {
        ScriptRun r = lib.run(QStringLiteral("s = \"none\"\nSet rs = Data.SearchFor(\"%1\", 1, 10, e, s)\n"
                                             "Out.Line \"[\" & s & \"]\", TypeName(s)\n")
                                  .arg(QString::fromLatin1(c.words)));
        ASSERT_TRUE(r.ok) << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.expected) + u'\n') << c.words;
    }
}

// The in-memory search follows the database's own rules for case, missing values and order, and sees
// changes other connections commit.
TEST_F(Search, CaseBlindForEveryLetterAndFreshAfterChanges) {
    const char* titles[] = {"Mix _under", "Mix zz", "mix Zed", "MIX abc", "Mix [x]", "Über mix", "über mix", "mix",
                            "Mix", "MIX"};
    for (const char* t : titles)
        lib.add({.artist = "Mixer", .album = "Mixes", .title = QString::fromUtf8(t), .playCount = 3});
    lib.exec(QStringLiteral("UPDATE FILES SET PLAYCOUNT = NULL WHERE MD_TITLE = 'mix Zed';"
                            "UPDATE FILES SET MD_TITLE = NULL WHERE MD_TITLE = 'MIX abc';"
                            "UPDATE FILES SET MD_ARTIST = NULL WHERE MD_TITLE = 'Mix [x]';"));
    const QString esc = QStringLiteral(" ESCAPE '\\'");
    auto check = [&](const QString& words, const QStringList& queries) {
        EXPECT_EQ(searchIds(words), cascadeIds(queries)) << words.toStdString();
    };
    check(QStringLiteral("mix"), {any4("=", "'mix'"), any4("LIKE", "'%mix%'" + esc), any4("LIKE", "'%mix%'" + esc)});
    // Letters beyond ASCII fold too: the database's own rules leave them apart, so both spellings are asked.
    const QString uberLike = any4("LIKE", "'%über%'" + esc) + " OR " + any4("LIKE", "'%Über%'" + esc);
    check(QStringLiteral("über"), {any4("IN", "('über', 'Über')"), uberLike, uberLike});
    check(QStringLiteral("ÜBER MIX"),
          {any4("IN", "('über mix', 'Über mix')"),
           any4("LIKE", "'%über%mix%'" + esc) + " OR " + any4("LIKE", "'%Über%mix%'" + esc),
           uberLike + " OR " + any4("LIKE", "'%MIX%'" + esc)});
    check(QStringLiteral("title:mix"), {"MD_TITLE = 'mix' OR (ifnull(MD_TITLE, '') = '' AND FILETITLE = 'mix')",
                                       "MD_TITLE LIKE '%mix%'" + esc + " OR (ifnull(MD_TITLE, '') = '' AND FILETITLE LIKE '%mix%'" + esc + ")"});
    // Another connection adds, changes and removes rows: searches soon see it, as the search after the change
    // has the index read the rows anew. Meanwhile a row gone is not listed, though the older reading has it.
    lib.add({.artist = "Late", .title = "Mix late", .playCount = 50});
    lib.exec(QStringLiteral("DELETE FROM FILES WHERE MD_TITLE = 'mix';"
                            "UPDATE FILES SET MD_TITLE = 'Renamed' WHERE MD_TITLE = 'Mix _under';"));
    const QString mixNow = cascadeIds({any4("=", "'mix'"), any4("LIKE", "'%mix%'" + esc), any4("LIKE", "'%mix%'" + esc)});
    const QString renamedNow = cascadeIds({any4("=", "'renamed'"), any4("LIKE", "'%renamed%'" + esc)});
    ASSERT_FALSE(renamedNow.isEmpty());
    QString mix, renamed;
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < giveUp; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        mix = searchIds(QStringLiteral("mix"));
        renamed = searchIds(QStringLiteral("renamed"));
        for (const QString& id : mix.split(u' '))
            EXPECT_TRUE(mixNow.split(u' ').contains(id) || renamedNow == id) << id.toStdString() << " gone, yet listed";
        if (mix == mixNow && renamed == renamedNow)
            break;
    }
    EXPECT_EQ(mix, mixNow);
    EXPECT_EQ(renamed, renamedNow);
}

TEST_F(Search, FoldsTheCaseOfEveryLetter) {
    const qint64 bjork = lib.add({.artist = "Björk", .album = "Début", .title = "Human Behaviour"});
    const qint64 sigma = lib.add({.artist = "ΣΩΚΡΆΤΗΣ", .album = "Άλμπουμ", .title = "Ωδή"});
    const qint64 cyr = lib.add({.artist = "Кино", .album = "Группа крови", .title = "Звезда"});
    const std::pair<const char*, qint64> cases[] = {
        {"BJÖRK", bjork},      {"björk", bjork},      {"artist:BJÖRK", bjork}, {"DÉBUT", bjork},
        {"album:début", bjork}, {"σωκράτησ", sigma}, {"ωδή", sigma},         {"КИНО", cyr},
        {"группа КРОВИ", cyr},
    };
    for (const auto& [words, id] : cases)
        EXPECT_EQ(searchIds(QString::fromUtf8(words)), QString::number(id)) << words;
}

TEST_F(Search, OnlyTheFirstWordsOfALongSearchAreLookedFor) {
    // 15,000 words: the first kMaxSearchWords reach the query, the rest (which would match another row) do not.
    QStringList words;
    for (int i = 0; i < Data::kMaxSearchWords; ++i)
        words << QStringLiteral("Bohemian");
    const QString first = words.join(u' ');
    while (words.size() < 15000)
        words << QStringLiteral("Sparks");
    const QString kept = searchIds(first);
    EXPECT_EQ(kept, QStringLiteral("1"));
    EXPECT_EQ(searchIds(words.join(u' ')), kept);
    EXPECT_EQ(searchIds(first + QStringLiteral(" Sparks")), QStringLiteral("1"));
}

// The page threads of a server share one index: each thread searches on its own connection while another
// connection keeps adding rows, and every search sees a whole number of commits, never fewer than one seen
// before; once the writes end, every thread soon finds them all (its searches ask the reader for the newer
// reading, which it does not wait for).
TEST(SharedSearchIndex, EveryThreadFollowsTheCommitsOfOthers) {
    LibraryFixture lib;
    lib.add({.artist = "Someone", .album = "Else", .title = "Unrelated"});
    Core::Shared shared;
    shared.searchIndex = std::make_shared<SearchIndex>();
    constexpr int kWrites = 30;
    std::atomic<bool> done{false};
    const QString script = QStringLiteral("Set rs = Data.SearchFor(\"fresh\")\nn = 0\nDo While Not rs.EOF\n"
                                          " n = n + 1\n rs.MoveNext\nLoop\nOut.Line n\n");
    std::vector<std::thread> readers;
    std::vector<QString> failures(4);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            tn::vbs::Ref<Core> core(new Core(lib.databasePath(), shared));
            int last = 0;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (last < kWrites || !done) {
                const ScriptRun r = runPage(*core, script);
                const int seen = r.out.trimmed().toInt();
                if (!r.ok || seen < last || seen > kWrites || std::chrono::steady_clock::now() > giveUp) {
                    failures[size_t(t)] = QStringLiteral("saw %1 of %2 (earlier %3): %4")
                                              .arg(seen).arg(kWrites).arg(last).arg(r.error.description);
                    return;
                }
                last = seen;
                if (last == kWrites)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (int i = 1; i <= kWrites; ++i) {
        lib.add({.artist = "Writer", .album = "Stream", .title = QStringLiteral("Fresh %1").arg(i)});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.store(true);
    for (std::thread& r : readers)
        r.join();
    for (const QString& f : failures)
        EXPECT_TRUE(f.isEmpty()) << f.toStdString();
    EXPECT_EQ(shared.searchIndex->size(), kWrites + 1);
}

// Pages search while the reader reads a large library anew after a commit: they search the reading there is
// and are answered meanwhile, never waiting for the new one, and each answer comes from one whole reading
// (every commit adds a pair of rows, so a whole reading holds an even number of them).
TEST(SharedSearchIndex, PagesSearchTheNewestWholeReadingWithoutWaiting) {
    LibraryFixture lib;
    constexpr int kRows = 60000, kPages = 4;
    lib.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_TITLE, MD_ARTIST, MD_ALBUM) "
                            "SELECT '/m/' || i || '.mp3', i || '.mp3', 'file ' || i, 'MP3', 'Title ' || i, "
                            "'Artist ' || (i % 97), 'Album ' || (i % 501) FROM n;")
                 .arg(kRows));
    SearchIndex index;
    ASSERT_TRUE(index.refresh(lib.db()));
    ASSERT_EQ(index.size(), kRows);

    std::atomic<bool> writing{true}, writerFailed{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        auto db = tn::db::Database::open(lib.databasePath(), tn::db::Database::Mode::ReadWrite);
        for (int n = 1; writing && !writerFailed; ++n) {
            writerFailed = !db.ok() || db->execScript(QStringLiteral(
                                                          "BEGIN; INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, "
                                                          "TYPE) VALUES ('/w/%1a.mp3', '%1a.mp3', 'pair %1 a', 'MP3'),"
                                                          " ('/w/%1b.mp3', '%1b.mp3', 'pair %1 b', 'MP3'); COMMIT;")
                                                          .arg(n))
                                           .isError();
            ++commits;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const SearchIndex::Query pairs{{SearchIndex::Condition::Contains, SearchIndex::FileTitle, {}, {"pair"}, false}};
    std::vector<QString> failures(kPages);
    std::vector<int> meanwhile(kPages); // searches begun and answered within one reading
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p)
        pages.emplace_back([&, p] {
            auto db = tn::db::Database::open(lib.databasePath(), tn::db::Database::Mode::ReadWrite);
            size_t last = 0;
            // Until the reader has read the rows anew a few times.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (index.readings() < 4 && failures[size_t(p)].isEmpty() &&
                   std::chrono::steady_clock::now() < giveUp) {
                const quint64 readings = index.readings();
                const bool underWay = index.reading();
                if (!db.ok() || !index.refresh(*db)) {
                    failures[size_t(p)] = QStringLiteral("no reading");
                    break;
                }
                const auto ids = index.search({pairs}).ids;
                if (underWay && index.reading() && index.readings() == readings)
                    ++meanwhile[size_t(p)];
                if (ids->size() % 2 != 0 || ids->size() < last)
                    failures[size_t(p)] = QStringLiteral("%1 rows after %2").arg(ids->size()).arg(last);
                last = ids->size();
            }
        });
    for (std::thread& t : pages)
        t.join();
    writing = false;
    writer.join();
    EXPECT_FALSE(writerFailed);
    EXPECT_GE(index.readings(), 4u);
    for (const QString& f : failures)
        EXPECT_TRUE(f.isEmpty()) << f.toStdString();
    const int answeredMeanwhile = std::accumulate(meanwhile.begin(), meanwhile.end(), 0);
    EXPECT_GT(answeredMeanwhile, kPages) << "searches answered while a reading was under way, in "
                                         << index.readings() << " readings after " << commits << " commits";
}

// A search looks at the page's stop flag and its deadline as it goes through the rows: a page whose client has
// gone, or whose time is up, gets no rows, and the same search of a page that may go on finds them all.
TEST(SharedSearchIndex, ASearchEndsWithThePage) {
    LibraryFixture lib;
    constexpr int kRows = 20000;
    lib.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_TITLE) "
                            "SELECT '/m/' || i || '.mp3', i || '.mp3', 'file ' || i, 'MP3', 'Title ' || i FROM n;")
                 .arg(kRows));
    SearchIndex index;
    ASSERT_TRUE(index.refresh(lib.db()));
    const SearchIndex::Query titles{{SearchIndex::Condition::Contains, SearchIndex::Title, {}, {"title"}, false}};
    const std::atomic<bool> gone{true}, here{false};
    const struct {
        const char* what;
        const std::atomic<bool>* stop;
        QDeadlineTimer deadline;
        bool stopped;
    } cases[] = {
        {"the client has gone", &gone, QDeadlineTimer(QDeadlineTimer::Forever), true},
        {"the time is up", &here, QDeadlineTimer(0), true},
        {"the page goes on", &here, QDeadlineTimer(60000), false},
        {"no page", nullptr, QDeadlineTimer(QDeadlineTimer::Forever), false},
    };
    for (const auto& c : cases) {
        const SearchIndex::Found found = index.search({titles}, true, c.stop, c.deadline);
        EXPECT_EQ(found.stopped, c.stopped) << c.what;
        EXPECT_EQ(found.ids->size(), c.stopped ? 0u : size_t(kRows)) << c.what;
    }
}

// Another connection keeps replacing rows (a refresh that finds files changed deletes their rows and adds them
// anew) while page threads search: every 25-row page is full, however old the reading a page searched, as
// far more rows match than the pages reach.
TEST(SharedSearchIndex, EveryPageIsFullWhileRowsAreReplaced) {
    LibraryFixture lib;
    constexpr int kRows = 400, kReplaced = 20, kPages = 4, kSearches = 60;
    lib.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_TITLE, MD_ARTIST) "
                            "SELECT '/m/' || i || '.mp3', i || '.mp3', 'file ' || i, 'MP3', 'Fresh ' || i, "
                            "'Artist ' || (i % 7) FROM n;")
                 .arg(kRows));
    Core::Shared shared;
    shared.searchIndex = std::make_shared<SearchIndex>();
    std::atomic<bool> writing{true}, writerFailed{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        auto db = tn::db::Database::open(lib.databasePath(), tn::db::Database::Mode::ReadWrite);
        writerFailed = !db.ok();
        for (int n = 0; writing && !writerFailed; ++n) {
            // The oldest rows go and come back under new IDs: always kRows rows match.
            writerFailed = db->execScript(QStringLiteral(
                                              "BEGIN IMMEDIATE;"
                                              "CREATE TEMP TABLE IF NOT EXISTS gone AS SELECT * FROM FILES WHERE 0;"
                                              "DELETE FROM gone;"
                                              "INSERT INTO gone SELECT * FROM FILES ORDER BY ID LIMIT %1;"
                                              "DELETE FROM FILES WHERE ID IN (SELECT ID FROM gone);"
                                              "UPDATE gone SET ID = NULL;"
                                              "INSERT INTO FILES SELECT * FROM gone;"
                                              "COMMIT;")
                                              .arg(kReplaced))
                               .isError();
            ++commits;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    while (commits < 2 && !writerFailed)
        std::this_thread::yield();
    std::vector<QStringList> shortPages(kPages);
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p)
        pages.emplace_back([&, p] {
            tn::vbs::Ref<Core> core(new Core(lib.databasePath(), shared));
            for (int i = 0; i < kSearches; ++i) {
                const int startAt = 1 + (i * 37 + p * 11) % (kRows / 2);
                const ScriptRun r = runPage(*core, QStringLiteral("Set rs = Data.SearchFor(\"fresh\", %1, 25, e)\n"
                                                                  "n = 0\nDo While Not rs.EOF\n n = n + 1\n"
                                                                  " rs.MoveNext\nLoop\nOut.Line n, e\n")
                                                       .arg(startAt));
                if (!r.ok || r.out.trimmed() != QStringLiteral("25 False"))
                    shortPages[size_t(p)] << QStringLiteral("from %1: %2 %3")
                                                 .arg(startAt)
                                                 .arg(r.out.trimmed(), r.error.description);
            }
        });
    for (std::thread& t : pages)
        t.join();
    writing = false;
    writer.join();
    EXPECT_FALSE(writerFailed);
    EXPECT_GE(commits, 10);
    for (const QStringList& s : shortPages)
        EXPECT_TRUE(s.isEmpty()) << s.size() << " of " << kSearches << " pages not full, e.g. "
                                 << s.first().toStdString();
}

// Titles far longer than any page shows: a search finds and shows them as far as the lists show a text (the
// first kShownChars characters), so an index of such rows and a page of them cost what rows of that length
// would. Words past that point are not found, and a cut title equals no search text.
TEST_F(Search, LongTextsAreSearchedAndShownAsFarAsTheListsShowThem) {
    // Characters of two bytes, so the cut is made by characters, as the lists make it.
    lib.exec(QStringLiteral("UPDATE FILES SET MD_TITLE = 'needle ' || replace(hex(zeroblob(150000)), '00', 'éé') "
                            "|| ' hidden', MD_ALBUM = replace(hex(zeroblob(300)), '00', 'ab') WHERE ID = 4;"));
    const QString shown = QStringLiteral(
        "Set rs = Data.SearchFor(\"%1\", 1, 10)\nDo While Not rs.EOF\n"
        " Out.Line rs(\"ID\"), Len(rs(\"TITLE\")), Mid(rs(\"TITLE\"), 1020, 5), Len(rs(\"ALBUM\"))\n rs.MoveNext\nLoop\n");
    struct Case {
        QString words, out;
    };
    const Case cases[] = {
        {QStringLiteral("needle"), QStringLiteral("4 %1 ééééé 600\n").arg(kShownChars)},
        {QStringLiteral("hidden"), QString()},
        // The album is shorter than what is shown: found whole, and equal to itself.
        {QStringLiteral("album:") + QStringLiteral("ab").repeated(300), QStringLiteral("4 %1 ééééé 600\n").arg(kShownChars)},
        {QStringLiteral("title:needle ") + QStringLiteral("éé").repeated(150000) + QStringLiteral(" hidden"), QString()},
    };
    for (const Case& c : cases) {
        const ScriptRun r = lib.run(shown.arg(c.words));
        ASSERT_TRUE(r.ok) << r.error.description.toStdString();
        EXPECT_EQ(r.out, c.out) << c.words.left(40).toStdString();
    }
    // As the file lists show the same title.
    const ScriptRun list = lib.run(QStringLiteral("Set rs = Data.GetFiles(Array(\"The Beatles\"), 0)\nOut.Line Len(rs(\"Title\"))\n"));
    ASSERT_TRUE(list.ok) << list.error.description.toStdString();
    EXPECT_EQ(list.out.trimmed(), QString::number(kShownChars));
}

// The first reading of a library waits no longer than the page may: its time, or its stop flag. The page's
// own connection holds the file locked, so the reader cannot open it until the lock goes.
TEST(SharedSearchIndex, TheFirstReadingWaitsNoLongerThanThePage) {
    LibraryFixture lib;
    lib.add({.artist = "Someone", .album = "Else", .title = "Locked Out"});
    // No other connection may hold the file while the page's takes it for itself.
    lib.db() = tn::db::Database();
    tn::db::Database& own = tn::medialib::LibraryConnection::current().database();
    enum class Bound { Time, Stop };
    for (const Bound bound : {Bound::Time, Bound::Stop}) {
        Core::Shared shared;
        shared.searchIndex = std::make_shared<SearchIndex>();
        tn::vbs::Ref<Core> core(new Core(lib.databasePath(), shared));
        const tn::db::Error locked = own.execScript(QStringLiteral(
            "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE FILES SET PLAYCOUNT = 1; COMMIT;"));
        ASSERT_FALSE(locked.isError()) << qPrintable(locked.text());
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (bound == Bound::Time) {
            core->setBudget(std::make_shared<PageBudget>(PageBudget::kDefaultMemoryBytes, 300));
        } else {
            core->stopWhen(&stop);
            stopper = std::thread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop = true;
            });
        }
        // A page that waited on, for a lock only it holds, would never end.
        std::atomic<bool> ended{false};
        std::thread watchdog([&ended] {
            for (int i = 0; i < 600 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!ended) {
                std::cerr << "the search still waits for the first reading after 30 s\n";
                std::_Exit(1);
            }
        });
        const auto began = std::chrono::steady_clock::now();
        const ScriptRun r = runPage(*core, QStringLiteral("Set rs = Data.SearchFor(\"locked\")\nOut.Line rs.RecordCount\n"));
        const auto took = std::chrono::steady_clock::now() - began;
        ended = true;
        watchdog.join();
        if (stopper.joinable())
            stopper.join();
        core->stopWhen(nullptr);
        EXPECT_FALSE(r.ok) << int(bound) << " " << r.out.toStdString();
        EXPECT_LT(took, std::chrono::milliseconds(3500)) << int(bound);
        const tn::db::Error unlocked =
            own.execScript(QStringLiteral("PRAGMA locking_mode = NORMAL; SELECT count(*) FROM FILES;"));
        ASSERT_FALSE(unlocked.isError()) << qPrintable(unlocked.text());
    }
}

// Rows go while pages of a search are read from the reading made before (the reader is reading the large
// library anew meanwhile): the next page goes on where the one before ended, never showing a row again.
TEST(SharedSearchIndex, TheNextPageGoesOnWhereTheOneBeforeEndedWhileRowsGo) {
    LibraryFixture lib;
    // Few rows match; many long ones that do not make a reading take far longer than a search.
    constexpr int kRows = 40, kOthers = 20000;
    lib.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_TITLE) "
                            "SELECT '/m/' || i || '.mp3', i || '.mp3', 'file ' || i, 'MP3', "
                            "CASE WHEN i <= %2 THEN 'Fresh ' || i "
                            "ELSE 'other ' || i || replace(hex(zeroblob(500)), '0', 'q') END FROM n;")
                 .arg(kRows + kOthers)
                 .arg(kRows));
    Core::Shared shared;
    shared.searchIndex = std::make_shared<SearchIndex>();
    tn::vbs::Ref<Core> core(new Core(lib.databasePath(), shared));
    auto page = [&](int startAt) {
        const ScriptRun r = runPage(*core, QStringLiteral("Set rs = Data.SearchFor(\"fresh\", %1, 10)\n"
                                                          "Do While Not rs.EOF\n Out.Line rs(\"ID\")\n rs.MoveNext\nLoop\n")
                                               .arg(startAt));
        EXPECT_TRUE(r.ok) << r.error.description.toStdString();
        return r.out.split(u'\n', Qt::SkipEmptyParts);
    };
    auto readingEnded = [&] {
        while (shared.searchIndex->reading())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    int oldReadings = 0;
    for (int round = 0; round < 3; ++round) {
        const QStringList before = page(1);
        ASSERT_EQ(before.size(), 10);
        // Three rows of the first page go; the next search asks the reader to read anew.
        lib.exec(QStringLiteral("DELETE FROM FILES WHERE ID IN (%1, %2, %3);").arg(before[0], before[4], before[9]));
        const quint64 readings = shared.searchIndex->readings();
        page(21);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shared.searchIndex->readings() == readings && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const QStringList first = page(1), second = page(11);
        oldReadings += shared.searchIndex->reading() && shared.searchIndex->readings() == readings + 1;
        ASSERT_EQ(first.size(), 10);
        ASSERT_EQ(second.size(), 10);
        QSet<QString> seen(first.cbegin(), first.cend());
        for (const QString& id : second)
            EXPECT_FALSE(seen.contains(id)) << "row " << id.toStdString() << " on both pages, round " << round;
        EXPECT_FALSE(seen.contains(before[0]) || seen.contains(before[4]) || seen.contains(before[9]));
        readingEnded();
    }
    std::cout << "pages read from the reading before in " << oldReadings << " of 3 rounds\n";
}
