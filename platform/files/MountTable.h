#pragma once
// The mount table as this process sees it (/proc/self/mountinfo): which folders are mount points now. It
// names bind mounts too, which share the device of the folder that holds them, so no stat can tell them.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>

#include <optional>

namespace tn::files {

// The mount points of mountinfo text (the fifth field of each line), with the kernel's octal escapes
// ("\040" for a blank, "\011", "\012", "\134") turned back into their bytes. Lines too short are passed over.
QList<QByteArray> mountPointsIn(QByteArrayView mountinfo);

// The mount points of this process's mount table now, as file-system bytes without a trailing "/" (the
// root is "/"); nullopt when the table cannot be read (no /proc).
std::optional<QSet<QByteArray>> currentMountPoints();

} // namespace tn::files
