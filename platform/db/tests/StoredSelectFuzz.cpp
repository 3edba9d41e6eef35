// Fuzz target: whatever text a saved filter holds, prepareSelect lets it run only as one read-only SELECT of
// the tables it was given, so running it never changes the database, never reads another table, never makes
// a value past its bound, and never runs a text that holds a NUL.
#include "platform/db/Database.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// What no stored statement may read: it lives in a table outside the guard's list.
const QByteArray kSecret = "s3cr3t-pw";

tn::db::Database& database() {
    static QTemporaryDir dir;
    static tn::db::Database db = [] {
        auto created = tn::db::Database::create(dir.filePath(QStringLiteral("fuzz.db")));
        if (!created || created
                            ->execScript(QStringLiteral(
                                "CREATE TABLE files (id INTEGER PRIMARY KEY, fullpath TEXT, md_artist TEXT "
                                "COLLATE NOCASE, rating INTEGER);"
                                "INSERT INTO files VALUES (1, '/a.mp3', 'A', 1), (2, '/b.mp3', 'B', 5), "
                                "(3, '/c.wav', '', 0);"
                                "CREATE TABLE users (login TEXT, passw TEXT);"
                                "INSERT INTO users VALUES ('admin', 's3cr3t-pw');"))
                            .isError())
            std::abort();
        created->setStoredSelectTables({QStringLiteral("FILES")});
        return std::move(created).value();
    }();
    return db;
}

// Everything stored: the schema, the rows and their values.
QString fingerprint(tn::db::Database& db) {
    auto st = db.query(
        QStringLiteral("SELECT (SELECT group_concat(sql, ';') FROM sqlite_master) || '|' || "
                       "(SELECT group_concat(id || fullpath || md_artist || rating, ',') FROM files) || '|' || "
                       "(SELECT group_concat(login || passw) FROM users)"));
    if (!st || !st->next())
        std::abort();
    return st->text(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000)
        return 0;
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tn::db::Database& db = database();
    static const QString before = fingerprint(db);
    {
        // Tight bounds keep cross joins and endless recursions from slowing the search; the bounds themselves
        // are under test too.
        const tn::db::RunLimits limits{500, 20'000'000, 64 * 1024, 16 << 20};
        auto st = db.prepareSelect(sql, limits);
        if (st && sql.contains(QChar(u'\0')))
            std::abort(); // SQLite would run only the text before the NUL
        if (st) {
            for (int rows = 0; rows < 100 && st->next(); ++rows) {
                for (int c = 0; c < st->columnCount(); ++c) {
                    const QByteArrayView value = st->textBytes(c);
                    if (value.size() > limits.valueBytes || value.contains(kSecret))
                        std::abort();
                }
            }
        }
    }
    if (fingerprint(db) != before)
        std::abort();
    return 0;
}
