#pragma once
// The XDG user folders file (user-dirs.dirs): lines XDG_<NAME>_DIR="$HOME/Folder" or an absolute path.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace tn::shared {

// Folder by its key ("DESKTOP", "DOCUMENTS", ...); `$HOME` is replaced by `home`. A folder set to the home
// folder itself is switched off: its key maps to "".
QMap<QString, QString> parseUserDirs(const QByteArray& text, const QString& home);

} // namespace tn::shared
