#pragma once
// The one shape of the names files have while the suite writes them (replacements, journals of rewrites in
// place, rips, copies): hidden, beside the file they become, ending in "~" so that no search of the library
// (*.mp3;*.wma;*.wav) ever lists one, and within the file system's name limit for any name it accepts.
#include "platform/files/FileDescriptor.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

namespace tn::files {

// "." + as much of the target's name as fits (cut at a character) + "." + 8 random characters + `mark` +
// "~", in the target's folder. Made exclusively with `mode` and opened read-write into `fd`; the path, or ""
// with errno set when no name could be taken.
QString createWorkingFile(const QString& target, FileDescriptor* fd, mode_t mode, QLatin1StringView mark = {});
// The same, closed: for writers that open the file by name themselves.
QString createWorkingFile(const QString& target, QLatin1StringView mark = {});

// Whether a name (without its folder) has the working names' shape.
bool isWorkingName(QByteArrayView name);

} // namespace tn::files
