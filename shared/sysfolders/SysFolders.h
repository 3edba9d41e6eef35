#pragma once
// System folders by number, the NT-family test and the service helpers the desktop uses to start the indexing
// engine's service. Folders map to the XDG user folders and the suite's own places; Linux counts as the NT
// family.
#include <QString>

namespace tn::shared {

enum SYS_FOLDERS : qint32 {
    SF_DESKTOP = 0,
    SF_ADMINTOOLS = 1,
    SF_ALTSTARTUP = 2,
    SF_PROGRAMFILES = 3,
    SF_FONTS = 4,
    SF_SYSTEM = 5,
    SF_WINDOWS = 6,
    SF_STARTMENU = 7,
    SF_FAVORITES = 8,
    SF_MYDOCUMENTS = 9,
    SF_INTERNETCACHE = 10,
    SF_TEMPLATES = 11,
    SF_RECENT = 12,
    SF_SENDTO = 13,
    SF_PROGRAMFILES_COMMONFILES = 14,
    SF_TEMP = 15,
    SF_COOKIES = 16,
    SF_HISTORY = 17,
    SF_STARTUP = 18,
    SF_APPDATA = 19,
    SF_PICTURES = 20,
    SF_NETHOOD = 21,
    SF_PRINTHOOD = 22,
    SF_PROFILE = 23,
    SF_STARTMENU_PROGRAMS = 24,
};

// The folder's path (the temporary folder with its trailing "/"), in canonical form when `shortName` is set;
// `defaultPath` when this system has no such folder (or, in canonical form, when it does not exist).
QString GetSpecialFolder(qint32 folder, bool allUsers, bool shortName, const QString& defaultPath);
// Where the system's programs live ("/usr/bin").
QString GetSystemDir();
// The system's own folder ("/usr").
QString GetWindowsDir();
// The temporary folder with a trailing "/".
QString GetTempDir();

// True on the NT family, which Linux counts as.
bool IsWinNT();
// Both flags False first; on the NT family they tell whether the service is installed and running. Names
// compare without regard to case.
void ServiceStatus(const QString& serviceName, bool& installed, bool& running);
// Starts an installed service that is not running and waits, without spinning and at most 5 seconds, to see
// it run. False when it was not installed, ran already, or was not seen running in time.
bool StartServiceAndWait(const QString& serviceName);

// The text before the first NUL; "" when the text holds no NUL or begins with one.
QString TrimNull(const QString& text);

} // namespace tn::shared
