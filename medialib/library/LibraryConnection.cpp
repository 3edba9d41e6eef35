/*
 * Locates the library database and its blank template, makes a missing library by copying the
 * template, and words refusals for reports. It also gives each thread its own connection state.
 * open() always closes first, so after a failed open the thread has no connection and openError()
 * says why.
 */
#include "medialib/library/LibraryConnection.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/NewFile.h"
#include "platform/places/Places.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tn::medialib {

QString libraryDatabasePath() {
    return places::dataDir() + QStringLiteral("/data.tnd");
}

QString libraryTemplatePath() {
    return places::resourceDir() + QStringLiteral("/data.blk");
}

bool makeLibraryDatabase(const QString& path, bool* made) {
    if (made)
        *made = false;
    // An existing file is kept untouched, and `made` stays false.
    if (files::exists(path))
        return true;
    const files::FileDescriptor blank = files::openFile(libraryTemplatePath(), O_RDONLY);
    struct stat st {};
    files::NewFile out(path, 0600);
    // The chain stops at the first failure: with an invalid template or a failed fstat, nothing is
    // copied and `out` is never committed.
    const bool ok = blank.valid() && ::fstat(blank.get(), &st) == 0 && out.append(blank.get(), 0, st.st_size) &&
                    out.commit(files::NewFile::Existing::Keep);
    if (made)
        *made = ok;
    // A failed copy still succeeds when another program made the file meanwhile; `made` then stays
    // false.
    return ok || files::exists(path);
}

const QString& libraryHeldReason() {
    static const QString reason = QStringLiteral("another program holds the library (it is locked)");
    return reason;
}

QString refusalReason(const db::Error& e) {
    return e.isBusy() ? libraryHeldReason() : e.message();
}

LibraryConnection& LibraryConnection::current() {
    // Being thread_local, each thread gets its own instance, created on that thread's first call.
    thread_local LibraryConnection state;
    return state;
}

bool LibraryConnection::open(const QString& path) {
    close();
    auto db = db::Database::open(path);
    if (!db.ok()) {
        openError_ = db.error();
        return false;
    }
    openError_ = db::Error();
    db_ = std::move(db).value();
    // Saved filters list files: their statements read the file tables, never the logins or settings.
    db_.setStoredSelectTables({QStringLiteral("FILES"), QStringLiteral("VFFILES"), QStringLiteral("VFOLDERS"),
                               QStringLiteral("ID3_GENRES")});
    return true;
}

void LibraryConnection::close() {
    db_.close();
}

} // namespace tn::medialib
