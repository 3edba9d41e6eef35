#include "medialib/refresh/OfflineFolders.h"

#include "medialib/folders/FolderPaths.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/MountTable.h"
#include "shared/textpath/TextPath.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace tn::medialib {

namespace {

enum class Mount { Online, Offline };

// A recorded mount point is online while it is one: the mount table names it (by its real path), or it sits on
// another device than the folder that holds it (mounted anew: file systems without a fixed device number,
// network shares and tmpfs, get another one). Once unmounted it is an empty folder of the file system beneath,
// which for a bind mount of that same file system has the very device recorded. Without a table to read,
// the recorded device alone tells.
Mount lookAt(const QString& folder, quint64 recorded, const std::optional<QSet<QByteArray>>& table) {
    const QByteArray local = filenames::encodeName(folder);
    struct stat st;
    if (::stat(local.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Mount::Offline;
    if (table) {
        if (char* real = ::realpath(local.constData(), nullptr)) {
            const bool listed = table->contains(QByteArray(real));
            std::free(real);
            if (listed)
                return Mount::Online;
        }
    } else if (quint64(st.st_dev) == recorded) {
        return Mount::Online;
    }
    struct stat up;
    if (::stat(QByteArray(local + "/..").constData(), &up) == 0 && up.st_dev != st.st_dev)
        return Mount::Online;
    return Mount::Offline;
}

} // namespace

OfflineFolders OfflineFolders::load(db::Database& db) {
    OfflineFolders o;
    auto st = db.query(QStringLiteral("SELECT FPATH, FDEVICE FROM MMFMOUNTS"));
    if (!st)
        return o;
    std::optional<QSet<QByteArray>> table;
    bool tableRead = false;
    while (st->next()) {
        if (!tableRead) {
            table = files::currentMountPoints();
            tableRead = true;
        }
        QString folder = st->text(0);
        if (!folder.endsWith(u'/'))
            folder += u'/';
        if (lookAt(folder, quint64(st->int64(1)), table) == Mount::Online)
            continue;
        QString real = textpath::ShortPath(folder);
        if (!real.isEmpty() && !real.endsWith(u'/'))
            real += u'/';
        if (!real.isEmpty() && real != folder)
            o.folders_ << real;
        o.folders_ << std::move(folder);
    }
    return o;
}

bool OfflineFolders::holds(const QString& path) const {
    return std::any_of(folders_.begin(), folders_.end(), [&path](const QString& folder) {
        return liesInFolder(path, folder) || path == QStringView(folder).chopped(1);
    });
}

bool OfflineFolders::behindMissingLink(const QString& path, const QString& top) {
    qsizetype slash = path.lastIndexOf(u'/');
    while (slash > 0 && slash >= top.size()) {
        const QString folder = path.left(slash);
        const auto known = missingLink_.constFind(folder);
        if (known != missingLink_.cend())
            return *known;
        const QByteArray local = filenames::encodeName(folder);
        struct stat st;
        if (::lstat(local.constData(), &st) == 0) {
            const bool missing = S_ISLNK(st.st_mode) && ::stat(local.constData(), &st) != 0;
            missingLink_.insert(folder, missing);
            return missing;
        }
        slash = path.lastIndexOf(u'/', slash - 1);
    }
    return false;
}

db::Error recordMountPoints(db::Database& db, const QList<MountPoint>& mounts) {
    if (mounts.isEmpty())
        return {};
    auto tx = db.begin();
    if (!tx)
        return tx.error();
    auto upsert = db.prepare(QStringLiteral("INSERT INTO MMFMOUNTS (FPATH, FDEVICE) VALUES (?, ?) "
                                            "ON CONFLICT (FPATH) DO UPDATE SET FDEVICE = excluded.FDEVICE "
                                            "WHERE FDEVICE IS NOT excluded.FDEVICE"));
    if (!upsert)
        return upsert.error();
    for (const auto& [folder, device] : mounts) {
        upsert->reset();
        if (db::Error e = upsert->bind(1, folder).bind(2, qint64(device)).exec(); e.isError())
            return e;
    }
    return tx->commit();
}

} // namespace tn::medialib
