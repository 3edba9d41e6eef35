#pragma once
// Change detection by folder dates: the dates of the watched folders and every folder below them, kept in
// MMFINDEX, against the dates on disk. A folder's date moves when entries directly in it are added, removed
// or renamed.
#include "medialib/refresh/OfflineFolders.h"
#include "platform/db/Database.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tn::medialib {

struct FolderDate {
    QString key;  // canonical path without a trailing "/"
    QString date; // "yyyy-MM-dd HH:mm:ss" local time; the zero date when it cannot be read
    bool operator==(const FolderDate&) const = default;
};

// The MMFINDEX key of a folder: its canonical form without a trailing "/".
QString folderKey(const QString& folder);

// Every folder of `folders` and every folder below each, at any depth, with their dates: each folder, then
// its subfolders by name, then what lies below each of them in the same way. Links to folders are followed,
// each folder listed once; a watched folder reached before through another one still gets its own row.
// Folders of `offline` are left out: their last dates stay until they are back.
QList<FolderDate> collectFolderDates(const QStringList& folders, const OfflineFolders& offline = {});

// Writes the dates: new rows added, changed dates updated, equal rows left alone, in one transaction. The
// error when the table cannot be written.
db::Error storeFolderDates(db::Database& db, const QList<FolderDate>& dates);

// True when a folder whose date on disk is `onDisk` (seconds since the epoch) changed after the local date
// text `stored` was taken. Instants are compared, so a change in the hour repeated when clocks go back
// counts, though its text sorts before the stored one.
bool changedSince(qint64 onDisk, const QString& stored);

// True when a check should start a run: MMFINDEX is empty, a folder's date on disk is later than its row,
// or a watched folder that exists has no row. When MMFINDEX cannot be read, the watched folders' dates in
// MMFOLDERS are compared instead (an empty MMFOLDERS is no change). Dates that cannot be read never count,
// nor do folders that are offline or the folders of `ignored` (canonical, without a trailing "/"), whose
// own changes are the suite's.
bool foldersChanged(db::Database& db, const QStringList& ignored = {});

} // namespace tn::medialib
