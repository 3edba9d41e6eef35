#pragma once
// Small helpers several programs of the suite share: file tests, the OS record, the administrator question
// and the settings under the product key.
#include <QString>

namespace tn::shared {

struct OSINFO_TYPE {
    QString osID;
    QString osName;
    QString osPlatform; // "WinNT" here, so callers take their NT-family branches
    QString osVersion;
    QString osServicePack;
};

// True when anything exists at the path (a file or a folder).
bool FileExists(const QString& path);
// True when a live process runs this program file, or another process holds the file open or locked.
bool IsFileInUse(const QString& path);
void GetOSInfo(OSINFO_TYPE& info);
// On the NT family: whether this user may manage the suite's services and machine-wide settings (they live in
// the local-machine hive, so: whether that hive can be written). Elsewhere the caller's default.
bool IsAdministrator(bool defaultAnswer);

// A setting "Section\...\Name" under Software\Ovadel\Tunaro, in the local machine's hive when machine-wide,
// else the current user's. A missing or empty value with a non-empty default stores and returns the default.
QString ReadAppSetting(const QString& settingPath, const QString& defaultValue, bool machineWide);
// Creates the key path and stores the value; true when it was stored.
bool WriteAppSetting(const QString& settingPath, const QString& value, bool machineWide);

} // namespace tn::shared
