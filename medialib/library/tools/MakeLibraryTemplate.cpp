// Build tool: makes the blank library template (data.blk) from the schema script, with the genre rows of the
// genre table and the "admin" login.
// Usage: tn_make_library_template <schema.sql> <output file>
#include "platform/db/Database.h"
#include "audio/genres/Genres.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

int fail(const QString& what) {
    std::fprintf(stderr, "tn_make_library_template: %s\n", qPrintable(what));
    return EXIT_FAILURE;
}

void removeWithSidecars(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QString::fromLatin1(suffix));
}

tn::db::Error fill(tn::db::Database& db, const QString& schema) {
    if (auto e = db.execScript(schema); e.isError())
        return e;
    auto tx = db.begin();
    if (!tx)
        return tx.error();
    auto genre = db.prepare(QStringLiteral("INSERT INTO ID3_GENRES (ID, DESCRIPT) VALUES (?, ?)"));
    if (!genre)
        return genre.error();
    for (int n = 0; n < tn::audio::genreCount; ++n) {
        genre->reset();
        if (auto e = genre->bind(1, n).bind(2, tn::audio::genreName(n)).exec(); e.isError())
            return e;
    }
    // The password is set later by the server utility; an empty stored password matches no password at all.
    if (auto e =
            db.run(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW, NAME, ISADMIN) VALUES (?, ?, ?, 1)"),
                   QStringLiteral("admin"), QString(), QStringLiteral("Administrator"));
        e.isError())
        return e;
    return tx->commit();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return fail(QStringLiteral("usage: tn_make_library_template <schema.sql> <output file>"));
    const QString schemaPath = QString::fromLocal8Bit(argv[1]);
    const QString outPath = QString::fromLocal8Bit(argv[2]);
    QFile schemaFile(schemaPath);
    if (!schemaFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + schemaPath);
    const QString schema = QString::fromUtf8(schemaFile.readAll());

    // Built under a work name and renamed at the end, so a failed build never leaves a half-made template.
    const QString work = outPath + QStringLiteral(".part");
    removeWithSidecars(work);
    {
        auto db = tn::db::Database::create(work);
        if (!db)
            return fail(db.error().text());
        if (auto e = fill(*db, schema); e.isError()) {
            db->close();
            removeWithSidecars(work);
            return fail(e.text());
        }
        // Closing the last connection folds the WAL into the file, so the template is one self-contained
        // file.
    }
    if (std::rename(QFile::encodeName(work).constData(), QFile::encodeName(outPath).constData()) != 0) {
        removeWithSidecars(work);
        return fail(QStringLiteral("cannot write ") + outPath);
    }
    return EXIT_SUCCESS;
}
