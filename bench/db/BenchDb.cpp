// Benchmark: the database layer against the SQLite C API doing the same work in the same run.
// Usage: tn_bench_db [rows (100000)] [rows per transaction (1000)] [rounds (5)]
// Each round copies the blank library template twice, inserts the rows into FILES in batched immediate
// transactions, then looks every row up by FULLPATH in a shuffled order and reads five columns. The layer
// reads columns by name, the C API by index. The two sides take turns batch by batch. Prints the median of
// the rounds. Build without sanitizers.
#include "platform/db/Database.h"
#include "medialib/library/LibraryConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Values for one FILES row in Qt types, as the layer binds them. The C API side converts the texts
// to UTF-8 for every insert.
struct Row {
    QString fullPath, fileName, fileTitle, type, album, artist, title, genreDesc, year, track;
    qint64 size;
    QDateTime dateTime;
    int frequency, bitrate, genreId;
    double duration;
};

// Deterministic rows: 12 a album and 10 albums an artist. Row 130 gives Artist 1, Album 10, file
// title "11 Song number 130". FULLPATH is unique because it holds i.
std::vector<Row> makeRows(int count) {
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    const QDateTime base(QDate(2005, 6, 1), QTime(12, 0));
    for (int i = 0; i < count; ++i) {
        Row r;
        const QString artist = QStringLiteral("Artist %1").arg(i / 120);
        const QString album = QStringLiteral("Album %1").arg(i / 12);
        // The track number is zero-padded to two digits, so row 0 gives "01 Song number 0".
        r.fileTitle = QStringLiteral("%1 Song number %2").arg(i % 12 + 1, 2, 10, QLatin1Char('0')).arg(i);
        r.fileName = r.fileTitle + QStringLiteral(".mp3");
        r.fullPath = QStringLiteral("/home/user/Music/") + artist + u'/' + album + u'/' + r.fileName;
        r.type = QStringLiteral("MP3");
        r.album = album;
        r.artist = artist;
        r.title = QStringLiteral("Song number %1").arg(i);
        // Genre ids cycle through 0..147.
        r.genreId = i % 148;
        r.genreDesc = QStringLiteral("Genre %1").arg(r.genreId);
        r.year = QString::number(1970 + i % 50);
        r.track = QString::number(i % 12 + 1);
        r.size = 3000000 + i;
        // Dates are one second apart from the base.
        r.dateTime = base.addSecs(i);
        r.frequency = 44100;
        r.bitrate = 192000;
        // Durations cycle through 180..299 s.
        r.duration = 180 + i % 120;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Both sides prepare this same SQL with 17 numbered parameters.
const char* kInsert =
    "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, DATETIME, TYPE, FREQUENCY, BITRATE, "
    "DURATION, MD_ALBUM, MD_ARTIST, MD_TITLE, MD_GENREID, MD_GENREDESC, MD_YEAR, MD_TRACK, "
    "LAST_REVIEW) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";
// Column order ID, SIZE, MD_ARTIST, MD_TITLE, DURATION gives the indices 0..4 that RawSide reads.
const char* kLookup = "SELECT ID, SIZE, MD_ARTIST, MD_TITLE, DURATION FROM FILES WHERE FULLPATH = ?1";

// Every error goes through here, so no figures are printed after a failure.
[[noreturn]] void die(const QString& what) {
    std::fprintf(stderr, "tn_bench_db: %s\n", qPrintable(what));
    std::exit(EXIT_FAILURE);
}

// Checksum of what the lookups read, so neither side can skip work.
struct Sink {
    // ids sums ID plus SIZE, chars sums the UTF-16 lengths of artist and title, and seconds sums
    // durations. main compares the two sides' totals exactly.
    qint64 ids = 0;
    qint64 chars = 0;
    double seconds = 0;
};

class LayerSide {
public:
    // Both statements are prepared once here and reused for every batch of the round.
    explicit LayerSide(const QString& path) {
        auto db = tn::db::Database::open(path);
        if (!db)
            die(db.error().text());
        db_ = std::move(db).value();
        insert_ = prepare(kInsert);
        lookup_ = prepare(kLookup);
    }

    // One transaction per batch: every row resets the statement, binds all 17 parameters and
    // executes, then the batch is committed. Any error exits.
    void insert(const std::vector<Row>& rows, size_t begin, size_t end) {
        auto tx = db_.begin();
        if (!tx)
            die(tx.error().text());
        for (size_t i = begin; i < end; ++i) {
            const Row& r = rows[i];
            // Reset lets the statement executed for the previous row run again.
            insert_.reset();
            insert_.bind(1, r.fullPath).bind(2, r.fileName).bind(3, r.fileTitle).bind(4, r.size);
            insert_.bind(5, r.dateTime).bind(6, r.type).bind(7, r.frequency).bind(8, r.bitrate);
            insert_.bind(9, r.duration).bind(10, r.album).bind(11, r.artist).bind(12, r.title);
            insert_.bind(13, r.genreId).bind(14, r.genreDesc).bind(15, r.year).bind(16, r.track);
            // now_ is fixed at construction, so every row of this side gets the same LAST_REVIEW.
            insert_.bind(17, now_);
            if (auto e = insert_.exec(); e.isError())
                die(e.text());
        }
        if (auto e = tx->commit(); e.isError())
            die(e.text());
    }

    // order maps positions to row indices, so the range [begin, end) of order visits rows in
    // shuffled order. Columns are read by name.
    void lookup(const std::vector<Row>& rows, const std::vector<int>& order, size_t begin, size_t end,
                Sink& sink) {
        for (size_t i = begin; i < end; ++i) {
            const Row& r = rows[static_cast<size_t>(order[i])];
            lookup_.reset();
            lookup_.bind(1, r.fullPath);
            // A row that is not found ends the program.
            if (!lookup_.next())
                die(QStringLiteral("row not found: ") + r.fullPath);
            sink.ids += lookup_.int64("ID") + lookup_.int64("SIZE");
            sink.chars += lookup_.text("MD_ARTIST").size() + lookup_.text("MD_TITLE").size();
            sink.seconds += lookup_.real("DURATION");
        }
    }

private:
    tn::db::Statement prepare(const char* sql) {
        auto st = db_.prepare(QString::fromLatin1(sql));
        if (!st)
            die(st.error().text());
        return std::move(st).value();
    }

    tn::db::Database db_;
    tn::db::Statement insert_;
    tn::db::Statement lookup_;
    // Set once per side object; each round builds new sides.
    const QDateTime now_ = QDateTime::currentDateTime();
};

// Compares rc with the expected code: SQLITE_OK by default, SQLITE_DONE for a finished step. A
// mismatch exits with SQLite's last error message.
void check(sqlite3* db, int rc, int want = SQLITE_OK) {
    if (rc != want)
        die(QString::fromUtf8(sqlite3_errmsg(db)));
}

// SQLITE_STATIC makes SQLite use the bytes without copying them. The QByteArray must stay alive
// until the statement is stepped and reset or rebound.
void bindText(sqlite3_stmt* st, int i, const QByteArray& utf8) {
    sqlite3_bind_text(st, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
}

// The same work as a careful caller writes it on the C API: texts converted from the rows' QStrings, bound
// without copies, columns read by index.
class RawSide {
public:
    // Opens the existing copy read-write without creating it.
    explicit RawSide(const QString& path) {
        const QByteArray name = path.toUtf8();
        if (sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            die(QStringLiteral("cannot open ") + path);
        // Waits up to 5000 ms on a locked database instead of failing at once.
        sqlite3_busy_timeout(db_, 5000);
        check(db_, sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
        check(db_, sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr));
        check(db_, sqlite3_prepare_v2(db_, kLookup, -1, &lookup_, nullptr));
    }
    // The statements are finalized before the connection is closed.
    ~RawSide() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(lookup_);
        sqlite3_close_v2(db_);
    }
    // A copy would finalize and close the same handles a second time.
    RawSide(const RawSide&) = delete;
    RawSide& operator=(const RawSide&) = delete;

    void insert(const std::vector<Row>& rows, size_t begin, size_t end) {
        // BEGIN IMMEDIATE takes the write lock at the start of each batch.
        check(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
        for (size_t i = begin; i < end; ++i) {
            const Row& r = rows[i];
            // These UTF-8 buffers live until after the step, as the static binds need. texts[3] is
            // the date text bound to parameter 5.
            const QByteArray texts[] = {r.fullPath.toUtf8(),  r.fileName.toUtf8(), r.fileTitle.toUtf8(),
                                        dateText(r.dateTime), r.type.toUtf8(),     r.album.toUtf8(),
                                        r.artist.toUtf8(),    r.title.toUtf8(),    r.genreDesc.toUtf8(),
                                        r.year.toUtf8(),      r.track.toUtf8()};
            bindText(insert_, 1, texts[0]);
            bindText(insert_, 2, texts[1]);
            bindText(insert_, 3, texts[2]);
            sqlite3_bind_int64(insert_, 4, r.size);
            bindText(insert_, 5, texts[3]);
            bindText(insert_, 6, texts[4]);
            sqlite3_bind_int64(insert_, 7, r.frequency);
            sqlite3_bind_int64(insert_, 8, r.bitrate);
            sqlite3_bind_double(insert_, 9, r.duration);
            bindText(insert_, 10, texts[5]);
            bindText(insert_, 11, texts[6]);
            bindText(insert_, 12, texts[7]);
            sqlite3_bind_int64(insert_, 13, r.genreId);
            bindText(insert_, 14, texts[8]);
            bindText(insert_, 15, texts[9]);
            bindText(insert_, 16, texts[10]);
            // Kept in a local variable so the buffer outlives the step below.
            const QByteArray now = dateText(now_);
            bindText(insert_, 17, now);
            check(db_, sqlite3_step(insert_), SQLITE_DONE);
            // Reset lets the next row bind and step the same statement.
            sqlite3_reset(insert_);
        }
        check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
    }

    void lookup(const std::vector<Row>& rows, const std::vector<int>& order, size_t begin, size_t end,
                Sink& sink) {
        for (size_t i = begin; i < end; ++i) {
            // The key lives until the reset at the end of this iteration, as its static bind
            // needs.
            const QByteArray key = rows[static_cast<size_t>(order[i])].fullPath.toUtf8();
            bindText(lookup_, 1, key);
            // Any result other than a row, including an error, is treated as not found.
            if (sqlite3_step(lookup_) != SQLITE_ROW)
                die(QStringLiteral("row not found"));
            sink.ids += sqlite3_column_int64(lookup_, 0) + sqlite3_column_int64(lookup_, 1);
            for (int c : {2, 3}) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(lookup_, c));
                // The text is read before its byte count, so the length matches that text.
                // Counting QString units matches the layer's text().size().
                sink.chars += QString::fromUtf8(p, sqlite3_column_bytes(lookup_, c)).size();
            }
            sink.seconds += sqlite3_column_double(lookup_, 4);
            // Only one row is read per key; the reset readies the statement for the next bind.
            sqlite3_reset(lookup_);
        }
    }

private:
    // Dates go in as local-time text, as the layer stores them.
    static QByteArray dateText(const QDateTime& dt) {
        // A base date read as local time gives "2005-06-01 12:00:00".
        return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    }

    sqlite3* db_ = nullptr;
    const QDateTime now_ = QDateTime::currentDateTime();
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* lookup_ = nullptr;
};

// Per-round totals in milliseconds, summed over batches.
struct Timing {
    double rawInsertMs = 0, layerInsertMs = 0, rawLookupMs = 0, layerLookupMs = 0;
};

double elapsedMs(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Both sides work side by side on their own copies, one batch each in turn (alternating who goes first), so a
// change in machine load hits both alike.
Timing runRound(const QString& rawPath, const QString& layerPath, const std::vector<Row>& rows,
                const std::vector<int>& order, size_t batch, Sink& rawSink, Sink& layerSink) {
    // Both sides open here and close when they are destroyed on return, before main removes the
    // files.
    Timing t;
    RawSide raw(rawPath);
    LayerSide layer(layerPath);
    QElapsedTimer clock;
    bool rawFirst = true;
    // The last batch can be short: 2500 rows in batches of 1000 run as 1000, 1000 and 500.
    // rawFirst flips after each batch.
    for (size_t begin = 0; begin < rows.size(); begin += batch, rawFirst = !rawFirst) {
        const size_t end = std::min(rows.size(), begin + batch);
        for (int side = 0; side < 2; ++side) {
            clock.start();
            // When rawFirst is true, side 0 is the C API and side 1 the layer; otherwise the other
            // way round. Each batch runs once on each side.
            if ((side == 0) == rawFirst) {
                raw.insert(rows, begin, end);
                t.rawInsertMs += elapsedMs(clock);
            } else {
                layer.insert(rows, begin, end);
                t.layerInsertMs += elapsedMs(clock);
            }
        }
    }
    // rawFirst carries on from the insert loop rather than starting over.
    for (size_t begin = 0; begin < order.size(); begin += batch, rawFirst = !rawFirst) {
        const size_t end = std::min(order.size(), begin + batch);
        for (int side = 0; side < 2; ++side) {
            clock.start();
            if ((side == 0) == rawFirst) {
                raw.lookup(rows, order, begin, end, rawSink);
                t.rawLookupMs += elapsedMs(clock);
            } else {
                layer.lookup(rows, order, begin, end, layerSink);
                t.layerLookupMs += elapsedMs(clock);
            }
        }
    }
    return t;
}

// For an even count this takes the upper of the two middle values: {3,1,4,2} gives 3. main always
// passes at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-number argument gives 0, which the check below rejects.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int batch = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (count < 1 || batch < 1 || rounds < 1)
        die(QStringLiteral("usage: tn_bench_db [rows] [rows per transaction] [rounds]"));
    const QString blank = tn::medialib::libraryTemplatePath();
    if (!QFile::exists(blank))
        die(QStringLiteral("no template at ") + blank);

    const std::vector<Row> rows = makeRows(count);
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    // The fixed seed gives the same shuffled order in every run and round, and both sides follow
    // it.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));

    QTemporaryDir dir;
    std::vector<double> rawInsert, rawLookup, layerInsert, layerLookup;
    Sink rawSink, layerSink;
    for (int round = 0; round < rounds; ++round) {
        // Each round gets its own fresh copies of the template under its own names.
        const QString rawPath = dir.filePath(QStringLiteral("raw%1.tnd").arg(round));
        const QString layerPath = dir.filePath(QStringLiteral("layer%1.tnd").arg(round));
        if (!QFile::copy(blank, rawPath) || !QFile::copy(blank, layerPath))
            die(QStringLiteral("cannot copy the template"));
        const Timing t =
            runRound(rawPath, layerPath, rows, order, static_cast<size_t>(batch), rawSink, layerSink);
        rawInsert.push_back(t.rawInsertMs);
        rawLookup.push_back(t.rawLookupMs);
        layerInsert.push_back(t.layerInsertMs);
        layerLookup.push_back(t.layerLookupMs);
        std::printf("round %d: insert C API %.1f ms, layer %.1f ms; lookup C API %.1f ms, layer %.1f ms\n",
                    round + 1, t.rawInsertMs, t.layerInsertMs, t.rawLookupMs, t.layerLookupMs);
        // The copies are removed after each round; only the timings and sinks carry over.
        for (const QString& p : {rawPath, layerPath})
            QFile::remove(p);
    }
    // The sinks add up over all rounds. Both sides add the same values in the same order, so equal
    // reads give exactly equal sums.
    if (rawSink.ids != layerSink.ids || rawSink.chars != layerSink.chars ||
        rawSink.seconds != layerSink.seconds)
        die(QStringLiteral("the two sides read different values"));

    const double ri = median(rawInsert), li = median(layerInsert), rl = median(rawLookup),
                 ll = median(layerLookup);
    std::printf("\n%d FILES rows, %d per transaction, median of %d rounds\n", count, batch, rounds);
    std::printf("%-28s %12s %12s %10s\n", "work", "C API ms", "layer ms", "overhead");
    // Overhead is layer over C API minus one: 200 ms against 230 ms prints 15.0%.
    std::printf("%-28s %12.1f %12.1f %9.1f%%\n", "insert (batched)", ri, li, (li / ri - 1) * 100);
    std::printf("%-28s %12.1f %12.1f %9.1f%%\n", "lookup by FULLPATH", rl, ll, (ll / rl - 1) * 100);
    std::printf("%-28s %12.1f %12.1f %9.1f%%\n", "total", ri + rl, li + ll,
                ((li + ll) / (ri + rl) - 1) * 100);
    return 0;
}
