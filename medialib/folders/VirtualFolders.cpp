/*
 * Maintains the user's virtual folders in tables VFOLDERS and VFFILES, using the library
 * connection of the calling thread. refresh() caches every folder as a name and id, while
 * openByName() and openByID() set openId_ and openName_ and let loadFiles() cache the open
 * folder's entries. Each method that changes the tables reloads the caches it affects. The
 * accessors count positions from 1. While the library is not open, methods return 0, false or
 * nothing and leave the tables alone.
 */
#include "medialib/folders/VirtualFolders.h"

#include "medialib/library/LibraryConnection.h"

namespace tn::medialib {
namespace {

// Null while the calling thread's library is not open; every caller checks it before touching the
// database.
db::Database* library() {
    LibraryConnection& lib = LibraryConnection::current();
    return lib.isOpen() ? &lib.database() : nullptr;
}

// The first column of the first row; `fallback` when there is none or the query fails.
template <class... Args>
qint64 scalar(db::Database& db, qint64 fallback, const QString& sql, const Args&... args) {
    // A failed query, no row, or NULL (MIN or MAX over no rows) all give `fallback`, so a missing
    // folder or entry reads as 0.
    auto st = db.query(sql, args...);
    if (!st || !st->next() || st->isNull(0))
        return fallback;
    return st->int64(0);
}

} // namespace

QString VirtualFolders::folderName(int index) const {
    // Positions count from 1: index 1 reads folders_[0], while 0 and folderCount() + 1 give "".
    return index >= 1 && index <= folders_.size() ? folders_.at(index - 1).name : QString();
}

qint64 VirtualFolders::folderID(int index) const {
    return index >= 1 && index <= folders_.size() ? folders_.at(index - 1).id : 0;
}

QString VirtualFolders::fileName(int index) const {
    return index >= 1 && index <= files_.size() ? files_.at(index - 1).name : QString();
}

QString VirtualFolders::filePath(int index) const {
    return index >= 1 && index <= files_.size() ? files_.at(index - 1).path : QString();
}

qint64 VirtualFolders::fileLibID(int index) const {
    return index >= 1 && index <= files_.size() ? files_.at(index - 1).id : 0;
}

void VirtualFolders::refresh() {
    // Cleared first, so a closed library or a failed query leaves an empty list.
    folders_.clear();
    db::Database* db = library();
    if (!db)
        return;
    // Sorted by name, then id; the test expects "blues" before "Rock", an order that depends on
    // the column's collation.
    auto st = db->query(QStringLiteral("SELECT DESCRIPT, ID FROM VFOLDERS ORDER BY DESCRIPT, ID"));
    if (!st)
        return;
    while (st->next())
        folders_.append({st->text(0), st->int64(1)});
}

void VirtualFolders::loadFiles() {
    files_.clear();
    // With no folder open, the entry list and the name are both empty.
    if (openId_ == 0) {
        openName_.clear();
        return;
    }
    db::Database* db = library();
    if (!db)
        return;
    // Entries whose library row is gone (a refresh removed it) are left out by the join.
    auto st = db->query(QStringLiteral("SELECT F.FILENAME, F.FULLPATH, F.ID FROM VFFILES V JOIN FILES F "
                                       "ON F.ID = V.FL_ID WHERE V.VF_ID = ? ORDER BY V.FINDEX, V.ROWID"),
                        openId_);
    if (!st)
        return;
    while (st->next())
        files_.append({st->text(0), st->text(1), st->int64(2)});
}

qint64 VirtualFolders::openByName(const QString& vFolderName, bool createNonExisting) {
    // A blank name returns 0 before openId_ is touched, so the open folder stays open.
    const QString name = vFolderName.trimmed();
    db::Database* db = library();
    if (name.isEmpty() || !db)
        return 0;
    const QString find = QStringLiteral("SELECT ID FROM VFOLDERS WHERE DESCRIPT = ?");
    qint64 id = scalar(*db, 0, find, name);
    bool created = false;
    if (id == 0 && createNonExisting) {
        // OR IGNORE: another program may have created it meanwhile; the lookup below finds either row.
        created =
            db->run(QStringLiteral("INSERT OR IGNORE INTO VFOLDERS (DESCRIPT) VALUES (?)"), name).ok() &&
            db->changes() > 0;
        id = scalar(*db, 0, find, name);
    }
    // A name that is not found and not created leaves no folder open.
    openId_ = id;
    if (created)
        refresh();
    if (openId_ > 0)
        openByID(openId_);
    return openId_;
}

bool VirtualFolders::openByID(qint64 vFolderID) {
    db::Database* db = library();
    if (!db) {
        openId_ = 0;
        return false;
    }
    auto st = db->query(QStringLiteral("SELECT ID, DESCRIPT FROM VFOLDERS WHERE ID = ?"), vFolderID);
    // An unknown id leaves no folder open and returns false.
    if (!st || !st->next()) {
        openId_ = 0;
        return false;
    }
    openId_ = st->int64(0);
    openName_ = st->text(1);
    loadFiles();
    return true;
}

bool VirtualFolders::renameTo(const QString& newFolderName) {
    const QString name = newFolderName.trimmed();
    db::Database* db = library();
    if (openId_ == 0 || name.isEmpty() || !db)
        return false;
    // Only another folder's row counts, so a folder can take its own name in other letters.
    if (scalar(*db, 0, QStringLiteral("SELECT ID FROM VFOLDERS WHERE DESCRIPT = ? AND ID <> ?"), name,
               openId_))
        return false;
    // The UNIQUE index refuses a name another program gave to a folder meanwhile.
    if (db->run(QStringLiteral("UPDATE VFOLDERS SET DESCRIPT = ? WHERE ID = ?"), name, openId_).isError() ||
        db->changes() == 0)
        return false;
    openName_ = name;
    refresh();
    return true;
}

void VirtualFolders::deleteFolder() {
    db::Database* db = library();
    if (openId_ == 0 || !db)
        return;
    // Both deletes run in one transaction, which is committed only when both succeed.
    if (auto tx = db->begin()) {
        if (db->run(QStringLiteral("DELETE FROM VFOLDERS WHERE ID = ?"), openId_).ok() &&
            db->run(QStringLiteral("DELETE FROM VFFILES WHERE VF_ID = ?"), openId_).ok())
            (void)tx->commit();
    }
    // Whether or not the delete succeeded, no folder is open afterwards, and both caches are
    // reloaded.
    openId_ = 0;
    refresh();
    loadFiles();
}

bool VirtualFolders::addFile(qint64 libFileID, qint64 vFolderID) {
    db::Database* db = library();
    const qint64 folder = target(vFolderID);
    // The target is vFolderID when 1 or more, otherwise the open folder; an id with no VFOLDERS
    // row fails.
    if (!db || scalar(*db, 0, QStringLiteral("SELECT ID FROM VFOLDERS WHERE ID = ?"), folder) == 0)
        return false;
    // One statement, so two programs adding at once cannot take the same position.
    const db::Error e =
        db->run(QStringLiteral("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) "
                               "SELECT ?1, ?2, COALESCE(MAX(FINDEX), 0) + 1 FROM VFFILES WHERE VF_ID = ?1 "
                               "ON CONFLICT (VF_ID, FL_ID) DO NOTHING"),
                folder, libFileID);
    // Reloads the open folder even when the file went to another one.
    loadFiles();
    return e.ok();
}

bool VirtualFolders::deleteFiles(qint64 singleFileID, qint64 vFolderID) {
    db::Database* db = library();
    if (!db)
        return false;
    const qint64 folder = target(vFolderID);
    // No check that the folder exists, so deleting from an unknown or empty folder still succeeds.
    // Positions left behind keep their gaps.
    const db::Error e = singleFileID > 0
                            ? db->run(QStringLiteral("DELETE FROM VFFILES WHERE VF_ID = ? AND FL_ID = ?"),
                                      folder, singleFileID)
                            : db->run(QStringLiteral("DELETE FROM VFFILES WHERE VF_ID = ?"), folder);
    loadFiles();
    return e.ok();
}

bool VirtualFolders::setFileIndex(qint64 libFileID, qint64 newIndex) {
    db::Database* db = library();
    if (!db || openId_ == 0)
        return false;
    // Checks and updates share one transaction; each early return leaves it uncommitted.
    auto tx = db->begin();
    if (!tx)
        return false;
    if (scalar(*db, 0, QStringLiteral("SELECT ID FROM VFOLDERS WHERE ID = ?"), openId_) == 0)
        return false;
    const qint64 p =
        scalar(*db, 0, QStringLiteral("SELECT FINDEX FROM VFFILES WHERE VF_ID = ? AND FL_ID = ?"), openId_,
               libFileID);
    // p is 0 when the file is not in the folder.
    if (p == 0 || p == newIndex)
        return false;
    const qint64 low =
        scalar(*db, 0, QStringLiteral("SELECT MIN(FINDEX) FROM VFFILES WHERE VF_ID = ?"), openId_);
    const qint64 high =
        scalar(*db, 0, QStringLiteral("SELECT MAX(FINDEX) FROM VFFILES WHERE VF_ID = ?"), openId_);
    // newIndex must lie between the smallest and largest positions in use, but it may fall in a
    // gap.
    if (newIndex < low || newIndex > high)
        return false;
    // The entry at newIndex takes p first; if the file moved first, this update would match both
    // rows. For example, with c at 3 moving to 1, a goes from 1 to 3, and then c takes 1. In a gap
    // the first update changes no row.
    if (db->run(QStringLiteral("UPDATE VFFILES SET FINDEX = ? WHERE VF_ID = ? AND FINDEX = ?"), p, openId_,
                newIndex)
            .isError() ||
        db->run(QStringLiteral("UPDATE VFFILES SET FINDEX = ? WHERE VF_ID = ? AND FL_ID = ?"), newIndex,
                openId_, libFileID)
            .isError() ||
        tx->commit().isError())
        return false;
    loadFiles();
    return true;
}

} // namespace tn::medialib
