// Benchmark: NFMediaLibrary.Item by id and by path, and LibData reads, over a generated library, against the
// same lookups on the SQLite C API (one statement prepared once, bound, stepped and reset per call), in the
// same run, taking turns batch by batch.
// Usage: tn_bench_library [rows (100000)] [rounds (200)] [calls per batch (500)]
// Prints the median and 99th percentile per call of each side and their ratio. Build without sanitizers.
#include "medialib/root/NFMediaLibrary.h"
#include "platform/db/Database.h"
#include "platform/places/Places.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a distinct path for row i, since the path ends in i itself. Every 12 rows share an album
// number and every 200 rows share an artist number. For example, i = 2413 gives artist 12, album
// 201 and track 2413 % 12 + 1 = 2, shown as "02", so the path is "/music/Artist 12/Album 201/02
// Song number 2413.mp3".
QString pathOf(int i) {
    return QStringLiteral("/music/Artist %1/Album %2/%3 Song number %4.mp3")
        .arg(i / 200)
        .arg(i / 12)
        .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
        .arg(i);
}

void build(const QString& path, int rows) {
    auto db = tn::db::Database::open(path);
    // A transaction is begun only on an open database. Otherwise tx holds an error, so the single
    // check below covers both failures.
    auto tx =
        db.ok() ? db->begin() : tn::db::Result<tn::db::Transaction>(tn::db::Error(1, QStringLiteral("open")));
    auto st = db->prepare(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, DATETIME, "
                                         "TYPE, FREQUENCY, BITRATE, DURATION, "
                                         "MD_ALBUM, MD_ARTIST, MD_TITLE, MD_GENREID, MD_GENREDESC, MD_YEAR, "
                                         "MD_TRACK, RATING, PLAYCOUNT, LASTPLAY, "
                                         "DATE_ADDED) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // Any failure to start ends the process with code 1 before a single row is written.
    if (!tx.ok() || !st.ok()) {
        std::fprintf(stderr, "cannot write the library\n");
        std::exit(1);
    }
    // The one prepared statement is reused for every row. Each row rebinds all 20 placeholders
    // before exec, so no value carries over from the row before.
    for (int i = 0; i < rows; ++i) {
        const QString p = pathOf(i), name = p.section(u'/', -1);
        // The name is the last path segment, and chopped(4) drops ".mp3" from it for FILETITLE.
        // SIZE is 3000000 + i, so every size differs.
        st->bind(1, p).bind(2, name).bind(3, name.chopped(4)).bind(4, qint64(3000000 + i));
        // Dates as a library has them: every file its own date, rows added in batches, most never played.
        const QDateTime base(QDate(2020, 1, 2), QTime(3, 4, 5));
        // DATETIME moves 977 s per row. Row 1000, for example, is 977000 s after base.
        st->bind(5, base.addSecs(qint64(i) * 977))
            .bind(6, "MP3")
            .bind(7, 44100)
            .bind(8, 128000)
            .bind(9, 180.0 + i % 120);
        st->bind(10, QStringLiteral("Album %1").arg(i / 12))
            .bind(11, QStringLiteral("Artist %1").arg(i / 200));
        st->bind(12, QStringLiteral("Song number %1").arg(i)).bind(13, i % 148).bind(14, "Rock");
        st->bind(15, QString::number(1960 + i % 60)).bind(16, QString::number(i % 12 + 1)).bind(17, i % 6);
        // Four rows in five get the same fixed 1899 date. Every fifth row (i % 5 == 0) gets base
        // plus 61 s times i, computed as a long.
        st->bind(18, i % 50)
            .bind(19, i % 5 ? QDateTime(QDate(1899, 12, 30), QTime(0, 0)) : base.addSecs(i * 61L));
        // DATE_ADDED moves one day per 500 rows: rows 0 to 499 share base, and rows 500 to 999
        // share base plus one day.
        st->bind(20, base.addDays(i / 500));
        if (st->exec().isError()) {
            std::fprintf(stderr, "insert failed\n");
            std::exit(1);
        }
    }
    (void)tx->commit();
}

// The bare side: statements prepared once on the C API, columns read by index into plain C++ values.
struct Bare {
    // One read-write connection to the same file the library opens. All five statements below are
    // prepared on it once, in the constructor.
    sqlite3* db = nullptr;
    sqlite3_stmt* byId = nullptr;
    sqlite3_stmt* byPath = nullptr;
    sqlite3_stmt* rating = nullptr;
    sqlite3_stmt* title = nullptr;
    sqlite3_stmt* lastPlay = nullptr;
    // Takes the byte counts read, so the compiler must keep the column reads.
    volatile size_t sink = 0;

    // Lists 22 columns and ends in "WHERE ", so each caller appends its own condition. readRow
    // reads exactly 22 columns, so adding a column here means changing that count too.
    static constexpr const char* columns =
        "SELECT FULLPATH, FILETITLE, FILENAME, TYPE, SIZE, DATETIME, MD_ALBUM, MD_ARTIST, MD_YEAR, MD_TRACK, "
        "MD_GENREID, MD_GENREDESC, MD_TITLE, BITRATE, DURATION, FREQUENCY, DATE_ADDED, LAST_REVIEW, ID, "
        "RATING, "
        "PLAYCOUNT, LASTPLAY FROM FILES WHERE ";
    // Exits with SQLite's message on any prepare error. The statement it returns is finalized by
    // the destructor.
    sqlite3_stmt* prepare(const QByteArray& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bare statement failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        return st;
    }
    // The connection must be open before prepare runs, so it is opened first. If opening fails,
    // the process exits with code 1 and prints nothing.
    explicit Bare(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            std::exit(1);
        byId = prepare(QByteArray(columns) + "ID = ?");
        byPath = prepare(QByteArray(columns) + "FULLPATH = ?");
        rating = prepare("SELECT RATING FROM FILES WHERE ID = ?");
        title = prepare("SELECT MD_TITLE FROM FILES WHERE ID = ?");
        lastPlay = prepare("SELECT LASTPLAY FROM FILES WHERE ID = ?");
    }
    // Every statement is finalized before the connection is closed; sqlite3_close returns
    // SQLITE_BUSY while unfinalized statements remain.
    ~Bare() {
        for (sqlite3_stmt* st : {byId, byPath, rating, title, lastPlay})
            sqlite3_finalize(st);
        sqlite3_close(db);
    }
    // Steps once, because each key matches at most one row. sqlite3_column_text turns numbers and
    // dates into text, so every column is read as a value. The reset lets the statement be bound
    // again; the old binding stays in place until the next bind replaces it.
    void readRow(sqlite3_stmt* st) {
        if (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < 22; ++c)
                sink = sink + size_t(sqlite3_column_bytes(st, c)) + (sqlite3_column_text(st, c) ? 1 : 0);
        sqlite3_reset(st);
    }
    void item(sqlite3_int64 id) {
        sqlite3_bind_int64(byId, 1, id);
        readRow(byId);
    }
    void item(const QByteArray& path) {
        // SQLITE_STATIC means SQLite does not copy the text, so the QByteArray must outlive the
        // step. main keeps it alive in pathBytes for the whole batch.
        sqlite3_bind_text(byPath, 1, path.constData(), int(path.size()), SQLITE_STATIC);
        readRow(byPath);
    }
    // The same step, read and reset as readRow, for a statement with a single column.
    void one(sqlite3_stmt* st, sqlite3_int64 id) {
        sqlite3_bind_int64(st, 1, id);
        if (sqlite3_step(st) == SQLITE_ROW)
            sink = sink + size_t(sqlite3_column_bytes(st, 0)) + (sqlite3_column_text(st, 0) ? 1 : 0);
        sqlite3_reset(st);
    }
};

struct Stats {
    std::vector<double> us;
    // Sorts in place and picks the index floor(q * n), clamped to n - 1. With n = 200, q = 0.5
    // picks index 100 and q = 0.99 picks index 198. The vector needs at least one sample.
    double at(double q) {
        std::sort(us.begin(), us.end());
        return us[std::min(us.size() - 1, size_t(q * double(us.size())))];
    }
};

// Microseconds per call of one batch.
double perCallUs(int calls, const std::function<void(int)>& f) {
    // Times the whole batch and divides by the number of calls, so 1 ms over 500 calls gives 2 µs
    // per call. Clock overhead is spread across the batch instead of being paid on each call.
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i)
        f(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
}

void report(const char* what, Stats& ours, Stats& bare) {
    // A ratio above 1 means the library took longer than the bare C API.
    const double m = ours.at(0.5), p = ours.at(0.99), bm = bare.at(0.5), bp = bare.at(0.99);
    std::printf("%-22s ours median %7.2f us  p99 %7.2f us | sqlite3 C API median %7.2f us  p99 %7.2f us | "
                "ratio median %.2f  p99 %.2f\n",
                what, m, p, bm, bp, m / bm, p / bp);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 500;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.tnd"));
    // The database schema comes from the template file. The copy is built on and measured, and it
    // is removed with the temporary directory.
    if (!QFile::copy(tn::places::resourceDir() + QStringLiteral("/data.blk"), path)) {
        std::fprintf(stderr, "no library template under %s\n", qPrintable(tn::places::resourceDir()));
        return 1;
    }
    // Makes the copy writable by its owner, whatever permissions the template had.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    std::printf("building a library of %d rows...\n", rows);
    // Runs to completion before either side opens the file, so both sides see every row.
    build(path, rows);

    tn::medialib::NFMediaLibrary lib;
    lib.setDatabase(path);
    if (!lib.Ready()) {
        std::fprintf(stderr, "the library did not open\n");
        return 1;
    }
    Bare bare(path);

    // The same random keys for both sides of a batch.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, rows - 1);
    // Refilled by turn before each batch. Both sides of a batch read the same entries, so they
    // look up the same rows in the same order.
    std::vector<int> keys(static_cast<size_t>(calls), 0);
    std::vector<QString> paths(static_cast<size_t>(calls));
    std::vector<QByteArray> pathBytes(static_cast<size_t>(calls));
    // Takes the IDs the library returns, so those calls cannot be dropped.
    volatile qint64 sink = 0;

    Stats itemId, itemIdBare, itemPath, itemPathBare, data, dataBare;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first.
        const bool oursFirst = r % 2 == 0;
        const auto turn = [&](Stats& ours, Stats& peer, const std::function<void(int)>& o,
                              const std::function<void(int)>& b) {
            // Fresh keys for every kind of lookup, so none finds rows another one just read.
            for (int i = 0; i < calls; ++i) {
                // Keys run from 0 to rows - 1, and the row with key k is looked up by ID k + 1.
                keys[size_t(i)] = pick(rng);
                paths[size_t(i)] = pathOf(keys[size_t(i)]);
                // Kept alongside the QString because the bare side binds these bytes without a
                // copy.
                pathBytes[size_t(i)] = paths[size_t(i)].toUtf8();
            }
            if (oursFirst) {
                ours.us.push_back(perCallUs(calls, o));
                peer.us.push_back(perCallUs(calls, b));
            } else {
                peer.us.push_back(perCallUs(calls, b));
                ours.us.push_back(perCallUs(calls, o));
            }
        };
        // The IDs of the returned items go into sink.
        turn(
            itemId, itemIdBare, [&](int i) { sink = sink + lib.Item(qint64(keys[size_t(i)] + 1)).Lib_.ID; },
            [&](int i) { bare.item(sqlite3_int64(keys[size_t(i)] + 1)); });
        turn(
            itemPath, itemPathBare, [&](int i) { sink = sink + lib.Item(paths[size_t(i)]).Lib_.ID; },
            [&](int i) { bare.item(pathBytes[size_t(i)]); });
        // Three fields of three kinds per call: a number, a text and a date.
        turn(
            data, dataBare,
            [&](int i) {
                const qint64 id = keys[size_t(i)] + 1;
                // LIB_LASTPLAY is converted to a date and only its day is summed, so the date is
                // read as a date and not left as text.
                sink = sink + lib.LibData(id, tn::medialib::LIB_RATING).toLongLong() +
                       lib.LibData(id, tn::medialib::LIB_TITLE).toString().size() +
                       lib.LibData(id, tn::medialib::LIB_LASTPLAY).toDateTime().date().day();
            },
            [&](int i) {
                const sqlite3_int64 id = keys[size_t(i)] + 1;
                // Three statements are stepped, one per field, to match the three LibData calls.
                bare.one(bare.rating, id);
                bare.one(bare.title, id);
                bare.one(bare.lastPlay, id);
            });
    }
    std::printf("%d rows, %d rounds of %d calls per side\n", rows, rounds, calls);
    report("Item by id", itemId, itemIdBare);
    report("Item by path", itemPath, itemPathBare);
    report("LibData x3", data, dataBare);
    return 0;
}
