/*
 * Records and compares folder modification dates so the engine can tell whether the watched
 * folders changed since the dates last stored. collectFolderDates walks each watched folder and
 * every subfolder reachable from it, each directory once by device and inode, and returns key and
 * date pairs. storeFolderDates writes them into MMFINDEX in one transaction. foldersChanged reads
 * MMFINDEX, or MMFOLDERS when that query fails, and reports a change when a date on disk is later,
 * when the table is empty, or when a readable watched folder has no row. The zero-date text stands
 * for a date that cannot be read, both here and in the stored rows.
 */
#include "indexer/engine/FolderDates.h"

#include "medialib/refresh/FileFacts.h"
#include "platform/vbrt/OleDate.h"
#include "shared/textpath/TextPath.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace tn::indexer {

Q_LOGGING_CATEGORY(lcDates, "tunaro.engine.dates")

namespace {

// Built once on first use and compared by laterOnDisk, so it must match the text written for
// unreadable folders.
const QString& zeroText() {
    static const QString text = vb::dateTimeText(vb::zeroDate());
    return text;
}

// A lone "/" is kept: "/music//" becomes "/music", while "/" stays "/".
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

using Visited = QSet<std::pair<quint64, quint64>>;

// The folder's subfolders (by name, links to folders included), each once over the whole collection.
void collectBelow(const QString& folder, Visited& visited, QList<FolderDate>& out) {
    const QByteArray base = QFile::encodeName(folder);
    DIR* dir = ::opendir(base.constData());
    if (!dir)
        return;
    QList<QByteArray> names;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        // Skips "." and "..", which lead back to the folder itself or its parent.
        if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0))
            continue;
        // DT_UNKNOWN comes from file systems that do not fill d_type; those entries, like links,
        // are settled by the stat below.
        if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
            continue;
        names << QByteArray(n);
    }
    ::closedir(dir);
    // Byte order makes the listing order the same on every walk, whatever order readdir returns.
    std::sort(names.begin(), names.end());
    QStringList below;
    for (const QByteArray& name : std::as_const(names)) {
        const QByteArray path = base + '/' + name;
        struct stat st{};
        // stat follows links, so a link to a folder counts as that folder, and a broken link or a
        // file is dropped.
        if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Keyed by device and inode, so a link back to an ancestor, or a folder reached twice, is
        // listed once and the walk cannot loop.
        if (visited.contains({quint64(st.st_dev), quint64(st.st_ino)}))
            continue;
        visited.insert({quint64(st.st_dev), quint64(st.st_ino)});
        const QString p = QFile::decodeName(path);
        out.append({p, medialib::localDateText(qint64(st.st_mtim.tv_sec))});
        below << p;
    }
    // Every folder of this level is listed before any of them is descended into.
    for (const QString& p : std::as_const(below))
        collectBelow(p, visited, out);
}

} // namespace

QString folderKey(const QString& folder) {
    // Trailing slashes are removed both before and after ShortPath, so neither its input nor its
    // result ends in one.
    return withoutTrailingSlash(textpath::ShortPath(withoutTrailingSlash(folder)));
}

QString folderDateText(const QString& path) {
    struct stat st{};
    // A failed stat, or a date at or before the epoch, gives the zero text.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_mtim.tv_sec <= 0)
        return zeroText();
    return medialib::localDateText(qint64(st.st_mtim.tv_sec));
}

QList<FolderDate> collectFolderDates(const QStringList& folders) {
    QList<FolderDate> out;
    Visited visited;
    for (const QString& folder : folders) {
        const QString key = folderKey(folder);
        if (key.isEmpty())
            continue;
        struct stat st{};
        if (::stat(QFile::encodeName(key).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // A missing or non-folder watched path still gets a row, with the zero date.
            out.append({key, zeroText()});
            continue;
        }
        if (visited.contains({quint64(st.st_dev), quint64(st.st_ino)}))
            continue; // inside another watched folder, listed there
        visited.insert({quint64(st.st_dev), quint64(st.st_ino)});
        out.append({key, medialib::localDateText(qint64(st.st_mtim.tv_sec))});
        collectBelow(key, visited, out);
    }
    return out;
}

db::Error storeFolderDates(db::Database& db, const QList<FolderDate>& dates) {
    // All rows go into one transaction, and the first failing row returns its error before the
    // commit.
    auto tx = db.begin();
    if (!tx)
        return tx.error();
    // The WHERE clause leaves rows whose date is unchanged untouched.
    auto upsert = db.prepare(QStringLiteral("INSERT INTO MMFINDEX (FPATH, FDATE) VALUES (?, ?) "
                                            "ON CONFLICT (FPATH) DO UPDATE SET FDATE = excluded.FDATE "
                                            "WHERE FDATE IS NOT excluded.FDATE"));
    if (!upsert)
        return upsert.error();
    for (const FolderDate& d : dates) {
        // Reset so the same prepared statement can be bound and run again for the next row.
        upsert->reset();
        if (db::Error e = upsert->bind(1, d.key).bind(2, d.date).exec(); e.isError())
            return e;
    }
    return tx->commit();
}

namespace {

// A row's folder counts as changed when its date on disk can be read and is later than the stored one.
bool laterOnDisk(const QString& path, const QString& stored) {
    const QString onDisk = folderDateText(withoutTrailingSlash(path));
    // A plain text comparison, so a disk date that cannot be read never counts as a change.
    return onDisk != zeroText() && onDisk > stored;
}

} // namespace

bool foldersChanged(db::Database& db) {
    auto rows = db.query(QStringLiteral("SELECT FPATH, FDATE FROM MMFINDEX"));
    if (!rows) {
        // No folder-date table: the watched folders' own dates.
        auto folders = db.query(QStringLiteral("SELECT PATH, DATETIME FROM MMFOLDERS"));
        if (!folders)
            return false;
        while (folders->next()) {
            if (laterOnDisk(folders->text(0), folders->text(1)))
                return true;
        }
        return false;
    }
    QSet<QString> keys;
    bool any = false;
    while (rows->next()) {
        any = true;
        const QString path = rows->text(0);
        if (laterOnDisk(path, rows->text(1)))
            return true;
        keys.insert(withoutTrailingSlash(path));
    }
    // A read error ends the check with no change reported, even after earlier rows have passed.
    if (rows->error().isError()) {
        qCWarning(lcDates) << "folder dates not read:" << rows->error().text();
        return false;
    }
    // An empty table means no dates have been stored yet, so a change is reported.
    if (!any)
        return true;
    // A watched folder the table does not know yet (added since, or its run never finished).
    auto watched = db.query(QStringLiteral("SELECT PATH FROM MMFOLDERS"));
    if (!watched)
        return false;
    while (watched->next()) {
        const QString path = watched->text(0);
        // Stored paths are canonical already; the canonical form is only worked out for one not found.
        if (keys.contains(withoutTrailingSlash(path)))
            continue;
        const QString key = folderKey(path);
        // Only a readable folder counts, so a missing watched folder does not make every tick
        // report a change.
        if (!key.isEmpty() && !keys.contains(key) && medialib::folderReadable(key))
            return true;
    }
    return false;
}

} // namespace tn::indexer
