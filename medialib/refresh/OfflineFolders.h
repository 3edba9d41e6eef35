#pragma once
// Folders whose files are offline rather than gone: a disk that is not mounted leaves an empty folder of the
// file system beneath, and a link to a missing disk points nowhere. Their rows stay until the folder can be
// read again and the file is really gone.
#include "platform/db/Database.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tn::medialib {

// A folder that a walk found on a file system of its own (ends in "/"), with that file system's device.
using MountPoint = std::pair<QString, quint64>;

class OfflineFolders {
public:
    // Looks at every mount point recorded in MMFMOUNTS now: one is offline when it is missing, or when it is
    // no longer a mount point (the mount table does not name it and it sits on the file system that holds
    // it; a bind mount of that file system keeps its device when unmounted). One that was mounted anew
    // (another device number, still a mount point) is online. Without the MMFMOUNTS table nothing is offline.
    static OfflineFolders load(db::Database& db);

    // `path` (a file, or a folder ending in "/") lies in an offline folder or is one.
    bool holds(const QString& path) const;
    // A folder between `top` (ends in "/"; empty for the root) and the file at `path` is a link whose target
    // is missing.
    bool behindMissingLink(const QString& path, const QString& top);

    const QStringList& folders() const { return folders_; }

private:
    QStringList folders_; // each as recorded and, where it differs, in its canonical form
    QHash<QString, bool> missingLink_;
};

// Stores the mount points a walk found; rows of the same folder take the new device. Other rows stay: a
// mount point the walk did not see as one is offline, and its record is what tells.
db::Error recordMountPoints(db::Database& db, const QList<MountPoint>& mounts);

} // namespace tn::medialib
