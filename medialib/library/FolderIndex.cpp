#include "medialib/library/FolderIndex.h"

#include "platform/files/Files.h"
#include "platform/vbrt/OleDate.h"
#include "shared/textpath/TextPath.h"

#include <QSet>
#include <QStringList>

#include <iterator>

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
        if (slash <= 0)
            continue; // relative, or the file-system root
        QString folder = path.left(slash);
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(std::move(folder));
        }
    }
    return st->error();
}

db::Result<bool> tableExists(db::Database& db, const QString& name) {
    auto st = db.query(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"), name);
    if (!st)
        return st.error();
    if (st->next())
        return true;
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
        const QString canonical = textpath::ShortPath(folder);
        if (canonical.isEmpty() || canonical == u"/" || !files::isDirectory(canonical) ||
            !files::modifiedTime(canonical).isValid())
            continue;
        insert->reset();
        if (auto e = insert->bind(1, canonical).bind(2, zero).exec(); e.isError())
            return e;
    }
    return tx->commit();
}

db::Error forgetFolderDates(db::Database& db) {
    const QString zero = vb::dateTimeText(vb::zeroDate());
    auto exists = folderIndexExists(db);
    if (!exists)
        return exists.error();
    if (exists.value())
        if (auto e = db.run(QStringLiteral("UPDATE MMFINDEX SET FDATE = ?"), zero); e.isError())
            return e;
    return db.run(QStringLiteral("UPDATE MMFOLDERS SET DATETIME = ?"), zero);
}

db::Error ensureFolderMounts(db::Database& db) {
    // Checked first, so an open takes no write lock once the table exists.
    if (auto exists = tableExists(db, QStringLiteral("MMFMOUNTS")); !exists || exists.value())
        return exists.error();
    return db.run(QString::fromLatin1(folderMountsCreateStatement));
}

db::Error ensureLibraryIndexes(db::Database& db) {
    // Looked for first, so an open takes no write lock once they exist.
    QSet<QString> present;
    {
        auto st = db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"));
        if (!st)
            return st.error();
        while (st->next())
            present.insert(st->text(0));
        if (st->error().isError())
            return st->error();
    }
    for (const LibraryIndex& index : libraryIndexes)
        if (!present.contains(QLatin1String(index.name)))
            if (auto e = db.run(QString::fromLatin1(index.create)); e.isError())
                return e;
    return {};
}

db::Error dropFilesIndexesWhileEmpty(db::Database& db) {
    auto tx = db.begin(db::Transaction::Kind::Immediate);
    if (!tx)
        return tx.error();
    {
        auto any = db.query(QStringLiteral("SELECT EXISTS (SELECT 1 FROM FILES)"));
        if (!any)
            return any.error();
        if (!any->next())
            return any->error();
        if (any->int64(0) != 0)
            return {};
    }
    for (const LibraryIndex& index : libraryIndexes)
        if (index.filesIndex)
            if (auto e = db.run(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(index.name))); e.isError())
                return e;
    return tx->commit();
}

db::Error upgradeLibrary(db::Database& db) {
    db::Error index = ensureFolderIndex(db);
    db::Error mounts = ensureFolderMounts(db);
    db::Error lists = ensureLibraryIndexes(db);
    return index.isError() ? index : mounts.isError() ? mounts : lists;
}

} // namespace tn::medialib
