/*
 * Creates and upgrades the library's optional tables and indexes when a library is opened.
 * ensureFolderIndex checks for MMFINDEX, checks again inside a transaction, then creates it and
 * seeds it from the folders of the MMFOLDERS and FILES paths. ensureFolderMounts creates MMFMOUNTS
 * when it is absent, and forgetFolderDates resets the stored folder dates to the zero date.
 * IndexBuild takes a non-blocking flock on a "-indexes" file beside the database, and only the
 * process holding it drops the FILES indexes or builds missing ones. upgradeLibrary runs all three
 * steps even after a failure and returns the first error.
 */
#include "medialib/library/FolderIndex.h"

#include "platform/files/Files.h"
#include "platform/vbrt/OleDate.h"
#include "shared/textpath/TextPath.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tn::medialib {

namespace {

// Adds the folder of each path read by `sql` (the text before its last "/") to `folders`, once each.
db::Error collectFolders(db::Database& db, const QString& sql, QStringList& folders, QSet<QString>& seen) {
    auto st = db.query(sql);
    if (!st)
        return st.error();
    while (st->next()) {
        const QString path = st->text(0);
        const qsizetype slash = path.lastIndexOf(u'/');
        // lastIndexOf gives -1 for a path without "/" and 0 for a path such as "/x", and both are
        // skipped; e.g. "/m/a.mp3" yields the folder "/m".
        if (slash <= 0)
            continue; // relative, or the file-system root
        QString folder = path.left(slash);
        // `seen` is passed across both calls, so a folder named by both MMFOLDERS and FILES is
        // added once, in the order it was first met.
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(std::move(folder));
        }
    }
    // An error while stepping is returned after the loop; the caller then discards the partial
    // list.
    return st->error();
}

db::Result<bool> tableExists(db::Database& db, const QString& name) {
    auto st = db.query(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"), name);
    if (!st)
        return st.error();
    if (st->next())
        return true;
    // When no row comes back, a stepping error is reported as that error rather than as an absent
    // table.
    if (st->error().isError())
        return st->error();
    return false;
}

db::Result<bool> folderIndexExists(db::Database& db) {
    return tableExists(db, QStringLiteral("MMFINDEX"));
}

} // namespace

db::Error ensureFolderIndex(db::Database& db) {
    // The usual case, the table exists, costs one read and no write lock.
    if (auto exists = folderIndexExists(db); !exists || exists.value())
        return exists.error();
    auto tx = db.begin();
    if (!tx)
        return tx.error();
    // Another program may have created it while this one waited for the lock.
    if (auto exists = folderIndexExists(db); !exists || exists.value())
        return exists.error();
    // The table is created inside the transaction, so its creation and its seed rows commit
    // together.
    if (auto e = db.run(QString::fromLatin1(folderIndexCreateStatement)); e.isError())
        return e;

    QStringList folders;
    QSet<QString> seen;
    if (auto e = collectFolders(db, QStringLiteral("SELECT PATH FROM MMFOLDERS"), folders, seen); e.isError())
        return e;
    if (auto e = collectFolders(db, QStringLiteral("SELECT FULLPATH FROM FILES"), folders, seen); e.isError())
        return e;

    auto insert = db.prepare(QStringLiteral("INSERT OR IGNORE INTO MMFINDEX (FPATH, FDATE) VALUES (?, ?)"));
    if (!insert)
        return insert.error();
    const QString zero = vb::dateTimeText(vb::zeroDate());
    for (const QString& folder : folders) {
        // A folder is skipped when ShortPath gives an empty path or "/", when it is not a
        // directory, or when it has no valid modification time, so the index holds only existing
        // folders.
        const QString canonical = textpath::ShortPath(folder);
        if (canonical.isEmpty() || canonical == u"/" || !files::isDirectory(canonical) ||
            !files::modifiedTime(canonical).isValid())
            continue;
        // reset() lets the prepared statement run again with new bindings. INSERT OR IGNORE keeps
        // the first row when two folders give the same path, instead of failing on the primary
        // key.
        insert->reset();
        if (auto e = insert->bind(1, canonical).bind(2, zero).exec(); e.isError())
            return e;
    }
    // The commit's error is the result; the table and its rows stay invisible to other connections
    // until then.
    return tx->commit();
}

db::Error forgetFolderDates(db::Database& db) {
    const QString zero = vb::dateTimeText(vb::zeroDate());
    auto exists = folderIndexExists(db);
    if (!exists)
        return exists.error();
    // MMFINDEX is optional, so it is updated only when present; MMFOLDERS is always updated.
    if (exists.value())
        if (auto e = db.run(QStringLiteral("UPDATE MMFINDEX SET FDATE = ?"), zero); e.isError())
            return e;
    return db.run(QStringLiteral("UPDATE MMFOLDERS SET DATETIME = ?"), zero);
}

db::Error ensureFolderMounts(db::Database& db) {
    // Checked first, so an open takes no write lock once the table exists.
    if (auto exists = tableExists(db, QStringLiteral("MMFMOUNTS")); !exists || exists.value())
        return exists.error();
    // IF NOT EXISTS prevents an error when another program creates the table between the check and
    // this statement.
    return db.run(QString::fromLatin1(folderMountsCreateStatement));
}

namespace {

// The library's indexes that are missing.
db::Result<std::vector<const LibraryIndex*>> missingIndexes(db::Database& db) {
    QSet<QString> present;
    auto st = db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"));
    if (!st)
        return st.error();
    while (st->next())
        present.insert(st->text(0));
    if (st->error().isError())
        return st->error();
    std::vector<const LibraryIndex*> missing;
    // The pointers refer to the static libraryIndexes array, so they stay valid after the function
    // returns.
    for (const LibraryIndex& index : libraryIndexes)
        if (!present.contains(QLatin1String(index.name)))
            missing.push_back(&index);
    return missing;
}

} // namespace

IndexBuild::IndexBuild(db::Database& db) : db_(db) {
    // A database without a file is no other program's.
    const QString path = db.path();
    // An in-memory or unnamed database gets the right at once, without a lock file.
    if (path.isEmpty() || path == u":memory:") {
        mine_ = true;
        return;
    }
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral("-indexes"));
    fd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes flock fail at once when another process holds the lock. A failed open also
    // leaves mine_ false.
    mine_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

IndexBuild::~IndexBuild() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0)
        ::close(fd_);
}

db::Error IndexBuild::dropFilesIndexesWhileEmpty() {
    if (!mine())
        return {};
    // An immediate transaction takes the write lock before the emptiness check, so no other writer
    // can add rows between the check and the drops.
    auto tx = db_.begin(db::Transaction::Kind::Immediate);
    if (!tx)
        return tx.error();
    {
        auto any = db_.query(QStringLiteral("SELECT EXISTS (SELECT 1 FROM FILES)"));
        if (!any)
            return any.error();
        // No row here means the step failed, and that error is returned.
        if (!any->next())
            return any->error();
        // When FILES holds a row, the function returns without committing and nothing is dropped.
        if (any->int64(0) != 0)
            return {};
    }
    // Only entries flagged filesIndex are dropped; VFFILES_LIST stays.
    for (const LibraryIndex& index : libraryIndexes)
        if (index.filesIndex)
            if (auto e = db_.run(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(index.name))); e.isError())
                return e;
    return tx->commit();
}

db::Error IndexBuild::restore() {
    if (!mine())
        return {};
    // Looked for again now that the right is this one's: whoever held it before may have built them.
    auto missing = missingIndexes(db_);
    if (!missing)
        return missing.error();
    // Each statement runs on its own with no transaction; at the first failure the function stops,
    // and indexes already built stay.
    for (const LibraryIndex* index : missing.value())
        if (auto e = db_.run(QString::fromLatin1(index->create)); e.isError())
            return e;
    return {};
}

db::Error restoreLibraryIndexes(db::Database& db) {
    auto missing = missingIndexes(db);
    if (!missing || missing.value().empty())
        return missing.error();
    // When another process holds the right, restore() returns no error and builds nothing.
    return IndexBuild(db).restore();
}

db::Error upgradeLibrary(db::Database& db) {
    db::Error index = ensureFolderIndex(db);
    db::Error mounts = ensureFolderMounts(db);
    db::Error lists = restoreLibraryIndexes(db);
    // The first error in order index, mounts, lists is returned; e.g. a failed mounts step after a
    // working index step returns the mounts error.
    return index.isError() ? index : mounts.isError() ? mounts : lists;
}

} // namespace tn::medialib
