// Benchmark: TnS.Data.SearchFor and GetFiles with 25-row pages over a generated library, against the same
// statements run on the SQLite C API alone, in the same run and taking turns call by call. Then SearchFor
// while another connection commits every 50 ms, against the same searches on a quiet index (goal: p99 at
// most twice the quiet one's, every page full).
// Usage: tn_bench_pages [rows (100000)] [calls per query (200)] [copy of the library to keep]
// Prints the median and 99th percentile per call for each side and their ratio. Build without sanitizers.
#include "medialib/library/LibraryConnection.h"
#include "medialib/words/Soundex.h"
#include "platform/db/Database.h"
#include "platform/places/Places.h"
#include "scripting/Core.h"
#include "scripting/Helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Draws 2 to 4 of the 20 syllables per word, joins them and capitalizes the first letter; "ka",
// "ten" and "vo" give "Katenvo". Different draws can spell the same word, so contains rejects
// repeats and the loop runs until count distinct words exist. Each check is a linear scan of the
// list.
QStringList vocabulary(std::mt19937& rng, int count) {
    static const char* syllables[] = {"ka", "lo", "mi", "ra", "ten", "vo", "sel", "dur", "an", "bre",
                                      "qui", "no", "zan", "fel", "tor", "pi", "gau", "wen", "ish", "mor"};
    QStringList words;
    std::uniform_int_distribution<int> pick(0, 19), parts(2, 4);
    while (words.size() < count) {
        QString w;
        for (int n = parts(rng); n > 0; --n)
            w += QLatin1String(syllables[pick(rng)]);
        w[0] = w[0].toUpper();
        if (!words.contains(w))
            words << w;
    }
    return words;
}

// Keeps the generated vocabulary and artist names, which main uses to build queries that match the
// rows.
struct Library {
    QStringList words;
    QStringList artists;
};

Library build(const QString& path, int rows) {
    // A fixed seed makes the library the same on every run for a given row count.
    std::mt19937 rng(1234);
    Library lib;
    lib.words = vocabulary(rng, 3000);
    std::uniform_int_distribution<int> word(0, static_cast<int>(lib.words.size()) - 1);
    // Creates rows / 20 artists, each named with two vocabulary words. Row i uses artist i / 20,
    // so each artist owns 20 consecutive rows.
    for (int i = 0; i < rows / 20; ++i)
        lib.artists << lib.words[word(rng)] + u' ' + lib.words[word(rng)];
    auto db = tn::db::Database::open(path);
    if (!db.ok()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    auto tx = db->begin();
    auto st = db->prepare(QStringLiteral(
        "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, TYPE, DURATION, MD_ALBUM, MD_ARTIST, MD_TITLE, "
        "MD_GENREDESC, MD_YEAR, MD_TRACK, PLAYCOUNT, RATING) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    if (!tx.ok() || !st.ok()) {
        std::fprintf(stderr, "cannot write the library: %s\n", qPrintable((tx.ok() ? st.error() : tx.error()).text()));
        std::exit(1);
    }
    std::uniform_int_distribution<int> plays(0, 50), rating(0, 5);
    for (int i = 0; i < rows; ++i) {
        const QString& artist = lib.artists[i / 20];
        // Album names are the artist's first word plus word (i / 10) modulo the vocabulary size.
        // Each album therefore holds 10 rows, and each artist has two albums.
        const QString album = artist.section(u' ', 0, 0) + u' ' + lib.words[(i / 10) % lib.words.size()];
        const QString title = lib.words[word(rng)] + u' ' + lib.words[word(rng)] + u' ' + lib.words[word(rng)];
        // The file name is a two-digit track from 01 to 20 plus the three-word title, so row 6
        // gets "07 <title>.mp3".
        const QString name = QStringLiteral("%1 %2.mp3").arg(i % 20 + 1, 2, 10, QLatin1Char('0')).arg(title);
        st->bind(1, QStringLiteral("/music/%1/%2/%3").arg(artist, album, name)).bind(2, name).bind(3, name.chopped(4));
        st->bind(4, qint64(3000000 + i)).bind(5, "MP3").bind(6, 180.0 + i % 120).bind(7, album).bind(8, artist);
        st->bind(9, title).bind(10, QStringLiteral("Genre %1").arg(i % 40)).bind(11, QString::number(1960 + i % 60));
        // Play counts are random from 0 to 50 and ratings from 0 to 5. main's search order sorts
        // on PLAYCOUNT.
        st->bind(12, QString::number(i % 20 + 1)).bind(13, plays(rng)).bind(14, rating(rng));
        if (st->exec().isError()) {
            std::fprintf(stderr, "insert failed\n");
            std::exit(1);
        }
    }
    // Pairs each vocabulary word of four or more characters with the code Soundex(w, 4) gives.
    // INSERT OR IGNORE skips duplicates, and the exec results are discarded. The rows go into the
    // same transaction as the files.
    auto sx = db->prepare(QStringLiteral("INSERT OR IGNORE INTO SOUNDEX (TNKEY, TNVAL) VALUES (?, ?)"));
    for (const QString& w : lib.words)
        if (w.size() >= 4) {
            sx->bind(1, w).bind(2, tn::medialib::Soundex(w, 4));
            (void)sx->exec();
        }
    (void)tx->commit();
    return lib;
}

// The bare side: one statement prepared, bound and stepped through on the C API, columns read by index.
struct Bare {
    sqlite3* db = nullptr;
    explicit Bare(const QString& path) {
        // Any open error ends the process.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            std::exit(1);
        }
    }
    ~Bare() { sqlite3_close(db); }
    // Steps every row; reads the first `readRows` rows' columns; returns the row count.
    long run(const QByteArray& sql, const std::vector<QByteArray>& texts, const std::vector<sqlite3_int64>& ints,
             long readRows) {
        sqlite3_stmt* st = nullptr;
        // The statement is prepared and finalized on every call, so its preparation is counted in
        // the timed work.
        if (sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bare statement failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        // Texts are bound first, from ?1 upward, and the integers follow. With searchSql(1) there
        // are three texts at ?1 to ?3, and the integers {26, offset} land on ?4 and ?5, its LIMIT
        // and OFFSET.
        int i = 1;
        for (const QByteArray& t : texts)
            sqlite3_bind_text(st, i++, t.constData(), static_cast<int>(t.size()), SQLITE_STATIC);
        for (sqlite3_int64 v : ints)
            sqlite3_bind_int64(st, i++, v);
        long n = 0;
        volatile size_t sink = 0;
        // Steps every row but reads columns only for the first readRows rows, which is how a page
        // cut from a longer result is measured.
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (n < readRows)
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    sink = sink + static_cast<size_t>(sqlite3_column_bytes(st, c)) +
                           (sqlite3_column_text(st, c) ? 1 : 0);
            ++n;
        }
        sqlite3_finalize(st);
        return n;
    }
};

struct Stats {
    std::vector<double> ms;
    double at(double q) {
        // Sorts in place and picks the index floor(q * n), clamped to n - 1, exactly as in the id
        // benchmark. It needs at least one sample.
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
    }
};

double timeMs(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The combined search statement the scripting objects run, for a search over all four text fields.
QByteArray searchSql(int words) {
    // ESCAPE '\' lets the bound patterns carry literal % and _ characters escaped with a
    // backslash.
    auto like = [](const char* c, int p) -> QString { return QStringLiteral("%1 LIKE ?%2 ESCAPE '\\'").arg(QLatin1String(c)).arg(p); };
    auto four = [&](int p) -> QString {
        return like("MD_TITLE", p) + u" OR " + like("MD_ARTIST", p) + u" OR " + like("MD_ALBUM", p) + u" OR " +
               like("FILETITLE", p);
    };
    QStringList any;
    for (int w = 0; w < words; ++w)
        any << four(3 + w);
    const QString exact = QStringLiteral("MD_TITLE = ?1 OR MD_ARTIST = ?1 OR MD_ALBUM = ?1 OR FILETITLE = ?1");
    const int lim = 3 + words;
    // ID comes last in the ORDER BY so that ties are settled and pages at successive offsets
    // neither overlap nor skip rows.
    return QStringLiteral("SELECT ID, FILENAME, MD_TITLE, MD_ARTIST, MD_ALBUM, MD_GENREDESC, MD_YEAR, MD_TRACK, TYPE, "
                          "DURATION, SIZE, DATETIME, CASE WHEN %1 THEN 1 WHEN %2 THEN 2 ELSE 3 END AS RANK FROM FILES "
                          "WHERE (%1) OR (%2) OR (%3) ORDER BY RANK, PLAYCOUNT DESC, MD_TITLE, FILETITLE, ID "
                          "LIMIT ?%4 OFFSET ?%5")
        .arg(exact, four(2), any.join(QLatin1String(" OR ")))
        .arg(lim)
        .arg(lim + 1)
        .toUtf8();
}

void report(const char* what, Stats& ours, Stats& bare) {
    const double m = ours.at(0.5), p = ours.at(0.99), bm = bare.at(0.5), bp = bare.at(0.99);
    std::printf("%-34s median %7.3f ms  p99 %7.3f ms | sqlite3 C API median %7.3f ms  p99 %7.3f ms | ratio median "
                "%.2f  p99 %.2f\n",
                what, m, p, bm, bp, m / bm, p / bp);
}

// The same searches on a quiet library, then while another connection commits a change every 50 ms (the search
// index reads the rows anew after each, in the background), taking turns round by round; a full page is
// counted whenever at least 25 rows match.
void searchUnderCommits(const QString& path, tn::scripting::Data& data, const std::vector<QString>& texts) {
    // Each search is timed once per round and goes into one list or the other: quiet when no
    // writes are made, busy while the writer commits.
    Stats quiet, busy;
    long shortPages = 0;
    auto searchAll = [&](Stats& into) {
        for (const QString& text : texts) {
            long rows = 0, matching = 0;
            into.ms.push_back(timeMs([&] {
                tn::scripting::Data::SearchExtras extras;
                auto rs = data.searchFor(text, 1, 25, &extras);
                // A null result set counts as zero rows.
                rows = rs ? rs->rowCount() : 0;
                // If gotEof is unset or true, matching equals rows. If gotEof is false, more rows
                // exist and matching is set to 26. A page is therefore counted short only when the
                // search reports more rows and still returns fewer than 25.
                matching = extras.gotEof.value_or(true) ? rows : 26;
            }));
            if (matching >= 25 && rows < 25)
                ++shortPages;
        }
    };
    // Shared with the writer thread. main turns writing on and off between passes and sets ending
    // once to stop the thread.
    std::atomic<bool> writing{false}, ending{false};
    std::atomic<long> commits{0};
    // The writer uses its own connection, opened once. While writing is set, each pass adds 1 to
    // PLAYCOUNT of a random ID from 1 to 1000. It sleeps 50 ms either way, so it makes at most
    // about 20 changes a second.
    std::thread writer([&] {
        auto db = tn::db::Database::open(path);
        std::mt19937 rng(7);
        while (!ending) {
            if (writing && db.ok()) {
                (void)db->run(QStringLiteral("UPDATE FILES SET PLAYCOUNT = PLAYCOUNT + 1 WHERE ID = ?"),
                              qint64(rng() % 1000 + 1));
                // Counts only updates that were actually issued; it stays at 0 if the connection
                // did not open.
                ++commits;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Four rounds, each running every text quiet and then busy. Because the writer wakes only
    // every 50 ms, the first busy searches of a round may run before its first commit.
    for (int round = 0; round < 4; ++round) {
        writing = false;
        searchAll(quiet);
        writing = true;
        searchAll(busy);
    }
    // The thread captures locals by reference, so it must be joined before they go out of scope.
    ending = true;
    writer.join();
    // The goal compares the p99 values only: busy p99 divided by quiet p99 should be at most 2.
    const double q = quiet.at(0.99), b = busy.at(0.99);
    std::printf("SearchFor under a commit every 50 ms: median %7.3f ms  p99 %7.3f ms | quiet index median %7.3f ms  "
                "p99 %7.3f ms | ratio p99 %.2f (goal at most 2.00) | %ld commits, %ld pages short of 25 rows\n",
                busy.at(0.5), b, quiet.at(0.5), q, b / q, commits.load(), shortPages);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.tnd"));
    if (!QFile::copy(tn::places::resourceDir() + QStringLiteral("/data.blk"), path)) {
        std::fprintf(stderr, "no library template under %s\n", qPrintable(tn::places::resourceDir()));
        return 1;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    std::printf("building a library of %d rows...\n", rows);
    // Builds the file before Core or Bare opens it, and returns the words and artists the queries
    // are drawn from.
    const Library lib = build(path, rows);
    if (argc > 3)
        QFile::copy(path, QString::fromLocal8Bit(argv[3])); // keep the library for a look with sqlite3
    // Both sides then read the same file: Core through data, and Bare through its read-only
    // connection.
    tn::vbs::Ref<tn::scripting::Core> core(new tn::scripting::Core(path));
    tn::scripting::Data& data = core->data();
    Bare bare(path);
    // A fixed seed keeps the query mix the same across runs.
    std::mt19937 rng(99);

    // Searches: one word anywhere (a common and a rare word), two words, an artist prefix, and a miss that
    // scans everything and looks up a suggestion.
    struct Query {
        QString text;
        int page;
    };
    std::vector<Query> searches;
    std::uniform_int_distribution<int> word(0, static_cast<int>(lib.words.size()) - 1);
    std::uniform_int_distribution<int> artist(0, static_cast<int>(lib.artists.size()) - 1);
    // Kinds take turns by i % 4. The one-word searches cycle through pages 1, 2 and 3 as i / 4
    // grows: i = 0 asks for page 1, i = 4 for page 2 and i = 8 for page 3.
    for (int i = 0; i < calls; ++i) {
        switch (i % 4) {
        case 0: searches.push_back({lib.words[word(rng)], 1 + (i / 4) % 3}); break;
        case 1: searches.push_back({lib.words[word(rng)] + u' ' + lib.words[word(rng)], 1}); break;
        case 2: searches.push_back({lib.artists[artist(rng)], 1}); break;
        // No generated word contains "qv", because the only syllable with a q is "qui", so this
        // text is expected to match no row.
        default: searches.push_back({QStringLiteral("Zzqvx"), 1}); break;
        }
    }
    Stats ours, base;
    // Indexed by k % 4, the same order as the switch above and kindNames.
    Stats byKind[4];
    const char* kindNames[4] = {"  one word (pages 1-3)", "  two words", "  an artist's name", "  a miss (suggestion)"};
    // Summed over every call and printed at the end, so the result sets are used.
    long rowsSeen = 0;
    // The first search of a library waits for the first reading of the searchable texts; timed on its own.
    const double firstMs = timeMs([&] { (void)data.searchFor(QStringLiteral("warm up"), 1, 25); });
    // A change by another connection has the texts read anew in the background: the next search does not wait.
    Stats reload;
    // Each pass opens a fresh connection, changes a CONFIG row through it, and then times a search
    // for one of the first five vocabulary words.
    for (int i = 0; i < 5; ++i) {
        bare.run("SELECT 1", {}, {}, 0);
        auto writer = tn::db::Database::open(path);
        (void)writer->run(QStringLiteral("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('BENCH', ?)"), i);
        reload.ms.push_back(timeMs([&] { (void)data.searchFor(lib.words[i], 1, 25); }));
    }
    std::printf("first search (waits for the first reading): %.3f ms; first search after another connection's change: "
                "median %.3f ms\n",
                firstMs, reload.at(0.5));
    for (size_t k = 0; k < searches.size(); ++k) {
        const Query& q = searches[k];
        // Converts a page to its first row: page 3 starts at 51, and the offset bound below is 50.
        const int startAt = (q.page - 1) * 25 + 1;
        ours.ms.push_back(timeMs([&] {
            tn::scripting::Data::SearchExtras extras;
            auto rs = data.searchFor(q.text, startAt, 25, &extras);
            rowsSeen += rs ? rs->rowCount() : 0;
        }));
        // Records the time of the search just timed under its kind as well.
        byKind[k % 4].ms.push_back(ours.ms.back());
        // Builds the same bindings the combined statement expects: the whole text,
        // LikePattern(text, 2), and one %word% pattern per space-separated part. The part count
        // sets how many word clauses searchSql writes.
        base.ms.push_back(timeMs([&] {
            const QStringList parts = q.text.split(u' ');
            std::vector<QByteArray> texts{q.text.toUtf8(), tn::scripting::LikePattern(q.text, 2).toUtf8()};
            for (const QString& p : parts)
                texts.push_back((u'%' + tn::scripting::LikeEscape(p) + u'%').toUtf8());
            // Asks for 26 rows, one more than the page, and reads the columns of 25.
            const long n = bare.run(searchSql(static_cast<int>(parts.size())), texts, {26, startAt - 1}, 25);
            // When fewer than 10 rows come back, it also reads up to 1000 SOUNDEX keys that share
            // the text's code. An empty code skips that lookup.
            if (n < 10) {
                const QByteArray code = tn::medialib::Soundex(q.text, 4).toUtf8();
                if (!code.isEmpty())
                    bare.run("SELECT TNKEY FROM SOUNDEX WHERE TNVAL = ? ORDER BY rowid", {code}, {}, 1000);
            }
        }));
    }
    report("SearchFor, 25-row pages", ours, base);
    for (int k = 0; k < 4; ++k)
        std::printf("%-34s median %7.3f ms  p99 %7.3f ms\n", kindNames[k], byKind[k].at(0.5), byKind[k].at(0.99));

    Stats oursFiles, baseFiles;
    for (int i = 0; i < calls; ++i) {
        const QString a = lib.artists[artist(rng)];
        // Even calls ask for the first page and odd calls for the second page, which starts at row
        // 26.
        const int startAt = i % 2 == 0 ? 1 : 26;
        oursFiles.ms.push_back(timeMs([&] {
            // The location is a one-element array holding the artist's name.
            auto* arr = new tn::vbs::ArrayData({0});
            tn::vbs::Value location = tn::vbs::Value::array(arr);
            arr->data()[0] = tn::vbs::Value(a);
            bool eof = false;
            qint64 total = 0;
            auto rs = data.getFiles(location, tn::scripting::Section::Library, startAt, 25, &eof, &total);
            rowsSeen += rs ? rs->rowCount() : 0;
        }));
        baseFiles.ms.push_back(timeMs([&] {
            // There is no LIMIT, so every row of the artist is stepped and the columns of the
            // first 25 or 50 are read.
            const QByteArray sql = "SELECT * FROM FILES WHERE MD_ARTIST = ?1 ORDER BY CAST(MD_TRACK AS INTEGER), "
                                   "MD_TITLE, FILETITLE, ID";
            bare.run(sql, {a.toUtf8()}, {}, startAt + 24);
        }));
    }
    report("GetFiles (artist), 25-row pages", oursFiles, baseFiles);
    {
        std::vector<QString> texts;
        for (const Query& q : searches)
            texts.push_back(q.text);
        searchUnderCommits(path, data, texts);
    }
    std::printf("(%d rows, %d calls per query, %ld result rows)\n", rows, calls, rowsSeen);
    return 0;
}
