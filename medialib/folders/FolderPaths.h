#pragma once
// Paths of watched folders: exact text ending in "/", compared by whole components.
#include <QString>

namespace tn::medialib {

// `path` lies in `folder` (which ends in "/") or below it, comparing whole components and exact text.
inline bool liesInFolder(const QString& path, const QString& folder) {
    return folder.endsWith(u'/') && path.startsWith(folder);
}

// The first text after every text that begins with `folder` (which ends in "/"): the texts that lie in the
// folder are exactly those in [folder, folderRangeEnd(folder)) in byte order, so a query can use the index on
// the column instead of LIKE, which would take "%" and "_" in names for wildcards.
inline QString folderRangeEnd(const QString& folder) {
    QString end = folder;
    end.back() = u'0'; // the character after "/"
    return end;
}

} // namespace tn::medialib
