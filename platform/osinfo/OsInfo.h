#pragma once
// Facts about the running system in the shape the Windows design asks of its version query. Linux counts as
// the NT family; tests reach the Windows 9x branches through one override.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tn::osinfo {

enum Platform : int { Win32s = 0, Windows9x = 1, WindowsNT = 2 };

struct Facts {
    int platformId = WindowsNT;
    int major = 0;
    int minor = 0;
    int build = 0;
    QString servicePack;
    // Set for the real host ("LINUX" and the distribution's name); empty for a Windows version given by
    // override.
    QString systemId;
    QString systemName;
};

// The override when one is set, else the host: platform NT, version from the kernel release (uname), name
// from /etc/os-release.
Facts current();
// Replaces the host's facts for this process (tests of the Windows 9x branches); nullopt restores the host.
void setOverride(const std::optional<Facts>& facts);

// The KEY=value lines of an os-release file; quoted values are unquoted and unescaped.
QMap<QString, QString> parseOsRelease(const QByteArray& text);

} // namespace tn::osinfo
