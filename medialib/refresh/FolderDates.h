#pragma once
// Change detection by folder dates: the dates of the watched folders and every folder below them, kept in
// MMFINDEX, against the dates on disk. A folder's date moves when entries directly in it are added, removed
// or renamed.
#include "medialib/refresh/OfflineFolders.h"
#include "platform/db/Database.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace tn::medialib {

struct FolderDate {
    QString key;  // canonical path without a trailing "/"
    QString date; // "yyyy-MM-dd HH:mm:ss" local time; the zero date when it cannot be read
    bool operator==(const FolderDate&) const = default;
};

// The MMFINDEX key of a folder: its canonical form without a trailing "/".
QString folderKey(const QString& folder);

// Gathers folder dates as walks find the folders, each folder once: collectFolderDates() and a refresh's own
// search both fill one.
class FolderDateCollector {
public:
    explicit FolderDateCollector(OfflineFolders offline = {}) : offline_(std::move(offline)) {}
    // A watched folder, whose walk starts at `walkedAs` (ends in "/"; its own path, or its key), with its date
    // in seconds since the epoch (-1: read here). False when it is left out (no key, offline): its walk adds
    // nothing then.
    bool beginFolder(const QString& folder, const QString& walkedAs, qint64 modified = -1);
    // A folder the walk of the current watched folder entered, by the walk's path, with its date.
    void entered(const QString& path, qint64 modified);
    QList<FolderDate> take() { return std::exchange(dates_, {}); }

private:
    void add(QString key, qint64 modified);

    OfflineFolders offline_;
    QList<FolderDate> dates_;
    QSet<QString> keys_;
    QString walkedAs_, key_; // the current walk's root and its key; key_ empty when it is left out
};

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

// True when a check should start a run: a file an edit wrote has a row the edit could not store
// (RowsBehind.h), MMFINDEX is empty, a folder's date on disk is later than its row,
// or a watched folder that exists has no row. When MMFINDEX cannot be read, the watched folders' dates in
// MMFOLDERS are compared instead (an empty MMFOLDERS is no change). Dates that cannot be read never count,
// nor do folders that are offline or the folders of `ignored` (canonical, without a trailing "/"), whose
// own changes are the suite's.
bool foldersChanged(db::Database& db, const QStringList& ignored = {});

} // namespace tn::medialib
