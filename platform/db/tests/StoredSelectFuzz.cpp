// Fuzz target: whatever text a saved filter holds, prepareSelect lets it run only as one read-only SELECT, so
// running it never changes the database.
#include "platform/db/Database.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

tn::db::Database& database() {
    static QTemporaryDir dir;
    static tn::db::Database db = [] {
        auto created = tn::db::Database::create(dir.filePath(QStringLiteral("fuzz.db")));
        if (!created || created
                            ->execScript(QStringLiteral(
                                "CREATE TABLE files (id INTEGER PRIMARY KEY, fullpath TEXT, md_artist TEXT "
                                "COLLATE NOCASE, rating INTEGER);"
                                "INSERT INTO files VALUES (1, '/a.mp3', 'A', 1), (2, '/b.mp3', 'B', 5), "
                                "(3, '/c.wav', '', 0);"))
                            .isError())
            std::abort();
        return std::move(created).value();
    }();
    return db;
}

// Everything stored: the schema, the rows and their values.
QString fingerprint(tn::db::Database& db) {
    auto st = db.query(
        QStringLiteral("SELECT (SELECT group_concat(sql, ';') FROM sqlite_master) || '|' || "
                       "(SELECT group_concat(id || fullpath || md_artist || rating, ',') FROM files)"));
    if (!st || !st->next())
        std::abort();
    return st->text(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000)
        return 0;
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Statements that run or allocate without end by design are not what this target looks for.
    for (const char* unbounded : {"recursive", "blob", "printf", "format"}) {
        if (sql.contains(QLatin1String(unbounded), Qt::CaseInsensitive))
            return 0;
    }
    tn::db::Database& db = database();
    static const QString before = fingerprint(db);
    {
        // Tight bounds keep cross joins from slowing the search; the bounds themselves are under test too.
        auto st = db.prepareSelect(sql, tn::db::RunLimits{500, 20'000'000});
        if (st) {
            for (int rows = 0; rows < 100 && st->next(); ++rows) {
            }
        }
    }
    if (fingerprint(db) != before)
        std::abort();
    return 0;
}
