/*
 * Helpers shared by the suite's programs: file presence and in-use checks, a description of the
 * operating system, an administrator test, and reading and writing one setting under the product
 * key. place() splits a setting path such as "Server\\Port" into a key below productKey and a
 * value name, in the current-user or local-machine hive. Reads and writes go through the registry
 * module's CreateRegKey, GetRegValue and SetRegValue, and the writing steps run inside a
 * reg::WriteBatch on the same hive. GetOSInfo maps the osinfo facts onto OSINFO_TYPE, with a small
 * table for Windows 9x sub-editions.
 */
#include "shared/programhelpers/ProgramHelpers.h"

#include "platform/files/Files.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "shared/registry/RegistryModule.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace tn::shared {

namespace {

const QString productKey = QStringLiteral("Software\\Ovadel\\Tunaro");

struct SettingPlace {
    qint32 root;
    QString key;
    QString valueName;
    bool hasLevels;
};

// Any root other than the local-machine one maps to the current user's hive.
tn::reg::Hive hiveOf(const SettingPlace& p) {
    return p.root == tn::shared::HKEY_LOCAL_MACHINE ? tn::reg::Hive::LocalMachine : tn::reg::Hive::CurrentUser;
}

// "Server\\Port" gives the value name "Port", the key productKey plus "\\Server", and hasLevels
// true. "Port" alone gives the key productKey itself and hasLevels false.
SettingPlace place(const QString& settingPath, bool machineWide) {
    QStringList parts = settingPath.split(u'\\');
    SettingPlace p;
    p.root = machineWide ? tn::shared::HKEY_LOCAL_MACHINE : tn::shared::HKEY_CURRENT_USER;
    p.valueName = parts.takeLast();
    p.hasLevels = !parts.isEmpty();
    p.key = productKey;
    for (const QString& level : parts)
        p.key += u'\\' + level;
    return p;
}

struct Edition {
    QString id, name;
};

// The Windows 9x sub-edition rows, chosen when the decimal text of the whole build field (blanks removed)
// equals the row's key; `family` ("WIN95", "WIN98") keeps each row to its own version.
std::optional<Edition> subEdition(int build, const QString& family) {
    // The family test keeps each row to its version. Build 1961 asked for under "WIN95" fails
    // startsWith, so the caller falls back to plain Windows 95.
    static const struct {
        const char *key, *id, *name;
    } rows[] = {{"950A", "WIN95_OEM", "Windows 95 OEM"},
                {"950B", "WIN95_OSR2", "Windows 95 OSR2"},
                {"950C", "WIN95_OSR2", "Windows 95 OSR2"},
                {"1961", "WIN98_BETA", "Windows 98 Beta"},
                {"2222A", "WIN98_SE", "Windows 98 SE"}};
    const QString key = QString::number(build).remove(u' ');
    for (const auto& r : rows)
        if (key == QLatin1String(r.key) && QLatin1String(r.id).startsWith(family))
            return Edition{QString::fromLatin1(r.id), QString::fromLatin1(r.name)};
    return std::nullopt;
}

} // namespace

// An empty path is false without calling files::exists.
bool FileExists(const QString& path) {
    return !path.isEmpty() && tn::files::exists(path);
}

// False for an empty path, a missing path or anything that is not a regular file, such as a
// folder. Otherwise it is true if a program runs from the path, if any process holds it, or if
// another process locks it, checked in that order.
bool IsFileInUse(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // Never opened here: closing a descriptor would drop every record lock this process holds on the file.
    return !tn::process::runningProgram(path).isEmpty() || !tn::process::holdersOf(path).isEmpty() ||
           tn::process::lockedByOthers(path);
}

void GetOSInfo(OSINFO_TYPE& info) {
    const tn::osinfo::Facts f = tn::osinfo::current();
    // Every field starts empty, so a branch that sets nothing leaves osID and osName empty. An
    // example is a 9x minor other than 0, 10 or 90.
    info = OSINFO_TYPE{};
    // Major 5, minor 1 and build 2600 give "5.1.2600".
    info.osVersion = QStringLiteral("%1.%2.%3").arg(f.major).arg(f.minor).arg(f.build);
    const QString servicePack = tn::shared::TrimAtNul(f.servicePack);
    switch (f.platformId) {
    case tn::osinfo::Win32s:
        info.osID = QStringLiteral("WIN32");
        info.osName = QStringLiteral("Windows 32");
        info.osPlatform = QStringLiteral("Win32");
        break;
    case tn::osinfo::Windows9x: {
        info.osPlatform = QStringLiteral("Win9xME");
        info.osServicePack = servicePack;
        std::optional<Edition> e;
        // Minor 0 is the 95 family, 10 the 98 family and 90 Millennium Edition. A sub-edition row
        // wins over the family's plain name.
        if (f.minor == 0)
            e = subEdition(f.build, QStringLiteral("WIN95")).value_or(Edition{"WIN95", "Windows 95"});
        else if (f.minor == 10)
            e = subEdition(f.build, QStringLiteral("WIN98")).value_or(Edition{"WIN98", "Windows 98"});
        else if (f.minor == 90)
            e = Edition{QStringLiteral("WINME"), QStringLiteral("Windows Millenium Edition")};
        if (e) {
            info.osID = e->id;
            info.osName = e->name;
        }
        break;
    }
    case tn::osinfo::WindowsNT:
        info.osPlatform = QStringLiteral("WinNT");
        info.osServicePack = servicePack;
        // A non-empty system identifier wins over any version number.
        if (!f.systemId.isEmpty()) {
            // This host: its own identifier and name in place of a Windows version's.
            info.osID = f.systemId;
            info.osName = f.systemName;
        } else if (f.major < 5) {
            info.osID = QStringLiteral("WINNT");
            info.osName = QStringLiteral("Windows NT");
        } else if (f.major == 5) {
            if (f.minor == 0) {
                info.osID = QStringLiteral("WIN2000");
                info.osName = QStringLiteral("Windows 2000");
            } else if (f.minor == 1) {
                info.osID = QStringLiteral("WINXP");
                info.osName = QStringLiteral("Windows XP");
            } else if (f.minor == 2) {
                info.osID = QStringLiteral("WIN2003");
                info.osName = QStringLiteral("Windows 2003");
            }
        } else if (f.major == 6) {
            info.osID = QStringLiteral("WINVISTA");
            info.osName = QStringLiteral("Windows Vista");
        } else {
            info.osID = QStringLiteral("???");
            info.osName = QStringLiteral("???");
        }
        break;
    // Other platform ids leave everything but osVersion empty.
    default:
        break;
    }
}

// Off NT, the caller's default answer is returned. On NT, the answer is whether the local-machine
// hive can be written.
bool IsAdministrator(bool defaultAnswer) {
    if (tn::osinfo::current().platformId != tn::osinfo::WindowsNT)
        return defaultAnswer;
    return tn::reg::writable(tn::reg::Hive::LocalMachine);
}

// A stored empty value counts as missing. It returns at once when a value exists or there is no
// default; otherwise it creates the key, looks again inside the batch and stores the default.
QString ReadAppSetting(const QString& settingPath, const QString& defaultValue, bool machineWide) {
    const SettingPlace p = place(settingPath, machineWide);
    if (!p.hasLevels)
        tn::shared::CreateRegKey(p.root, productKey);
    QString value = tn::shared::GetRegValue(p.root, p.key, p.valueName);
    if (!value.isEmpty() || defaultValue.isEmpty())
        return value;
    // The key, the second look and the default in one commit.
    tn::reg::WriteBatch batch(hiveOf(p));
    tn::shared::CreateRegKey(p.root, p.key);
    value = tn::shared::GetRegValue(p.root, p.key, p.valueName);
    if (!value.isEmpty())
        return value;
    // Stored when the hive can be written; the default is the answer either way.
    tn::shared::SetRegValue(p.root, p.key, p.valueName, defaultValue);
    return defaultValue;
}

// commit() is evaluated first and so always runs, even when SetRegValue failed. The result is true
// only when both the store and the commit succeeded.
bool WriteAppSetting(const QString& settingPath, const QString& value, bool machineWide) {
    const SettingPlace p = place(settingPath, machineWide);
    // Key and value in one commit.
    tn::reg::WriteBatch batch(hiveOf(p));
    tn::shared::CreateRegKey(p.root, p.key);
    const bool stored = tn::shared::SetRegValue(p.root, p.key, p.valueName, value);
    return batch.commit() && stored;
}

} // namespace tn::shared
