/*
 * Keeps the MMFOLDERS rows as a list that refresh() loads with normalised paths; its accessors
 * count from 0 and return 0, "" or the zero date outside. add() and remove() change the table in
 * one transaction on the calling thread's library connection, then reload the list. Paths are held
 * in the form ending in "/", so containment is a prefix test, and the SQL takes the folder's rows
 * as the range from the folder's text up to folderRangeEnd().
 */
#include "medialib/folders/WatchedFolders.h"

#include "medialib/folders/FolderPaths.h"
#include "medialib/library/LibraryConnection.h"
#include "platform/files/Files.h"
#include "platform/vbrt/OleDate.h"
#include "shared/textpath/TextPath.h"

#include <QDir>

namespace tn::medialib {

const WatchedFolders::Entry* WatchedFolders::at(int index) const {
    // Null outside 0 .. count() - 1; each item accessor turns that null into its default.
    return index >= 0 && index < entries_.size() ? &entries_.at(index) : nullptr;
}

qint64 WatchedFolders::itemID(int index) const {
    const Entry* e = at(index);
    return e ? e->id : 0;
}

QString WatchedFolders::itemPath(int index) const {
    const Entry* e = at(index);
    return e ? e->path : QString();
}

QDateTime WatchedFolders::itemDateTime(int index) const {
    const Entry* e = at(index);
    return e ? e->dateTime : vb::zeroDate();
}

QDateTime WatchedFolders::itemLastScan(int index) const {
    const Entry* e = at(index);
    return e ? e->lastScan : vb::zeroDate();
}

bool WatchedFolders::add(const QString& path) {
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return false;
    // The form ending in "/", which liesInFolder and the range queries need.
    const QString candidate = textpath::NormalizePath(path, true);
    // A relative path would name another folder in every program that reads the row.
    if (!QDir::isAbsolutePath(candidate) || !files::isDirectory(candidate))
        return false;

    db::Database& db = lib.database();
    auto tx = db.begin();
    if (!tx)
        return false;
    {
        // Every watched folder is checked, so a candidate equal to one or inside one returns true
        // without writing anything.
        auto st = db.query(QStringLiteral("SELECT PATH FROM MMFOLDERS"));
        if (!st)
            return false;
        while (st->next()) {
            // Stored paths are normalised again before comparing, so a row stored without its "/"
            // still matches.
            if (liesInFolder(candidate, textpath::NormalizePath(st->text(0), true)))
                return true; // watched already
        }
        if (st->error().isError())
            return false;
    }
    // The modification time is read through the bare form without the trailing "/"; when none can
    // be read, the current time is stored.
    QDateTime date = files::modifiedTime(textpath::NormalizePath(candidate, false));
    if (!date.isValid())
        date = QDateTime::currentDateTime();
    // Watched folders inside the candidate go. For "/m/" the range ends at "/m0", which holds
    // "/m/a/" but not "/m2/".
    if (db.run(QStringLiteral("DELETE FROM MMFOLDERS WHERE PATH >= ? AND PATH < ?"), candidate,
               folderRangeEnd(candidate))
            .isError())
        return false;
    // LASTSCAN starts at the zero date, which marks a folder that has not been scanned.
    if (db.run(QStringLiteral("INSERT INTO MMFOLDERS (PATH, DATETIME, LASTSCAN) VALUES (?, ?, ?)"), candidate,
               vb::dateTimeText(date), vb::dateTimeText(vb::zeroDate()))
            .isError())
        return false;
    if (tx->commit().isError())
        return false;
    refresh();
    return true;
}

void WatchedFolders::remove(const QString& path, bool removeFiles) {
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return;
    const QString folder = textpath::NormalizePath(path, true);
    db::Database& db = lib.database();
    if (auto tx = db.begin()) {
        // Only a row with exactly this normalised path is removed, not a watched folder that holds
        // it.
        bool ok = db.run(QStringLiteral("DELETE FROM MMFOLDERS WHERE PATH = ?"), folder).ok();
        // The files' virtual-folder entries go with them: a later row would otherwise never take their ids,
        // but a list would still count them.
        if (ok && removeFiles)
            ok = db.run(QStringLiteral("DELETE FROM VFFILES WHERE FL_ID IN (SELECT ID FROM FILES WHERE "
                                       "FULLPATH >= ? AND FULLPATH < ?)"),
                        folder, folderRangeEnd(folder))
                     .ok();
        if (ok && removeFiles)
            ok = db.run(QStringLiteral("DELETE FROM FILES WHERE FULLPATH >= ? AND FULLPATH < ?"), folder,
                        folderRangeEnd(folder))
                     .ok();
        // The transaction is committed only when every step succeeded.
        if (ok)
            (void)tx->commit();
    }
    refresh();
}

void WatchedFolders::refresh() {
    entries_.clear();
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return;
    auto st = lib.database().query(QStringLiteral("SELECT ID, PATH, DATETIME, LASTSCAN FROM MMFOLDERS"));
    if (!st)
        return;
    while (st->next()) {
        Entry e;
        e.id = st->int64(0);
        e.path = textpath::NormalizePath(st->text(1), true);
        e.dateTime = st->dateTime(2);
        e.lastScan = st->dateTime(3);
        // An unreadable LASTSCAN becomes the zero date, as a folder that has not been scanned.
        if (!e.lastScan.isValid())
            e.lastScan = vb::zeroDate();
        entries_.append(std::move(e));
    }
}

} // namespace tn::medialib
