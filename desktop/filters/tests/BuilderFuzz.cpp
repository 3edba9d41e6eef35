// Fuzz target: the filter editor's statement builder on any choice of operators and any typed values. Whatever
// the rows hold, the statement is one SELECT of the file table that the saved-filter guard takes and runs, with
// every typed text inside a literal: it never fails to compile, never holds a NUL and never changes the library.
#include "desktop/filters/FilterSql.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

tn::db::Database& library() {
    static QTemporaryDir dir;
    static tn::db::Database db = [] {
        QFile schema(QStringLiteral(TN_LIBRARY_SCHEMA));
        auto created = tn::db::Database::create(dir.filePath(QStringLiteral("data.tnd")));
        if (!schema.open(QIODevice::ReadOnly) || !created ||
            created->execScript(QString::fromUtf8(schema.readAll())).isError() ||
            created
                ->execScript(QStringLiteral(
                    "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, TYPE, BITRATE, DURATION, MD_ALBUM, "
                    "MD_ARTIST, MD_TITLE, MD_YEAR) VALUES ('/m/a.mp3', 'a.mp3', 'a', 1536, 'MP3', 128000, 200, "
                    "'Love Songs', 'Ann', 'One', '1990'), ('/m/b.wav', 'b.wav', 'b', 99, 'WAV', 1411000, 20, "
                    "'O''Neil', 'Bob', '50%_off', '2001 remaster');"))
                .isError())
            std::abort();
        created->setStoredSelectTables({QStringLiteral("FILES")});
        return std::move(created).value();
    }();
    return db;
}

QString fingerprint(tn::db::Database& db) {
    auto st = db.query(QStringLiteral("SELECT (SELECT group_concat(sql, ';') FROM sqlite_master) || '|' || "
                                      "(SELECT group_concat(ID || FULLPATH || MD_ALBUM || MD_ARTIST, ',') FROM FILES)"));
    if (!st || !st->next())
        std::abort();
    return st->text(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The rows: one byte per operator list, the negations and the joining word, the genre, the size unit,
    // two date pairs; the rest are the typed texts, one per line.
    constexpr size_t head = tn::desktop::kFilterRows + 2 + 2 + 1 + 8;
    if (size < head || size > 4096)
        return 0;
    tn::desktop::FilterRows rows;
    for (int i = 0; i < tn::desktop::kFilterRows; ++i)
        rows.condition[i] = data[i] % 7; // one past the last entry of the longest list, too
    size_t at = tn::desktop::kFilterRows;
    const unsigned flags = data[at] | (unsigned(data[at + 1]) << 8);
    at += 2;
    for (int i = 0; i < tn::desktop::kFilterRows; ++i)
        rows.negated[i] = (flags >> i) & 1;
    rows.useOr = (flags >> 11) & 1;
    rows.genreEntry = data[at] % 3;
    rows.genreId = data[at + 1];
    at += 2;
    const uint8_t unit = data[at++];
    rows.sizeUnit = unit == 255 ? -1 : unit % 5;
    for (int p = 0; p < 2; ++p) {
        const int from = data[at] | (data[at + 1] << 8), to = data[at + 2] | (data[at + 3] << 8);
        at += 4;
        // 0 stands for a date picker left empty.
        rows.dateFrom[p] = from == 0 ? QDate() : QDate(1970, 1, 1).addDays(from);
        rows.dateTo[p] = to == 0 ? QDate() : QDate(1970, 1, 1).addDays(to);
    }
    const QStringList texts =
        QString::fromUtf8(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(size - at)).split(u'\n');
    QString* const fields[] = {&rows.text[0], &rows.text[1], &rows.text[2], &rows.text[3], &rows.genreName,
                               &rows.days[0], &rows.days[1], &rows.sizeText, &rows.bitRate, &rows.duration};
    for (qsizetype i = 0; i < texts.size() && i < qsizetype(std::size(fields)); ++i)
        *fields[i] = texts[i];

    QStringList incomplete;
    const QString statement = tn::desktop::BuildSQL(rows, &incomplete);
    if (!statement.startsWith(QLatin1String("select * from files")) || statement.contains(QChar(u'\0')))
        std::abort();
    tn::db::Database& db = library();
    static const QString before = fingerprint(db);
    const tn::db::Error e = tn::desktop::ValidateStatement(db, statement);
    // Typed text stays inside its literals, so the guard never refuses the statement and SQLite always
    // compiles it; only the run may end on its bounds.
    if (e.isError() && e.code() != 18 /* SQLITE_TOOBIG */ && (e.code() & 0xff) != 9 /* SQLITE_INTERRUPT */)
        std::abort();
    if (fingerprint(db) != before)
        std::abort();
    return 0;
}
