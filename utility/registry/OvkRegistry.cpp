/*
 * Adds subkey listing and whole-tree deletion to the shared registry module, and builds the
 * ovkRegistry class on top of its key and value procedures. Every ovkRegistry call passes
 * remoteAddr_ as the machine name, so an empty address means this machine. Value writes leave a
 * readable message in error_ when they fail, and each call that clears error_ does so before it
 * starts. Application settings are placed by appPlace(), which splits a "Section\...\Name" path
 * into a key under "Software\<app>" and a value name.
 */
#include "utility/registry/OvkRegistry.h"

#include <stdexcept>

namespace tn::utility {

namespace {

using tn::reg::Status;
using namespace tn::shared;

// A path whose every level is empty or blank names the hive's root.
bool isBlankPath(const QString& keyPath) {
    const QStringList parts = keyPath.split(u'\\');
    for (const QString& p : parts)
        if (!p.trimmed().isEmpty())
            return false;
    return true;
}

// A root value not listed here gives an empty name in error messages.
QString rootName(qint32 root) {
    switch (root) {
    case HKEY_CURRENT_USER:
        return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY_USERS:
        return QStringLiteral("HKEY_USERS");
    case HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    default:
        return {};
    }
}

QString setFailure(const QString& value, const QString& where) {
    return QStringLiteral("Unable to set registry value '") + value + QStringLiteral(" on ") + where;
}

struct AppPlace {
    qint32 root;
    QString appKey;     // "Software\" & appName
    QString subKeyPath; // "" or "\" & part1 & "\" & part2 ...
    QString valueName;
};

// Splitting a non-empty path always gives at least one part, so takeLast() is safe once the empty
// case has thrown. For example, "Options\\Colors\\Back" gives the value name "Back" and the subkey
// path "\\Options\\Colors", while "Top" gives "Top" and an empty subkey path.
AppPlace appPlace(const QString& appName, const QString& appConfigKeyPath, bool publicSetting) {
    if (appConfigKeyPath.isEmpty())
        throw std::out_of_range("Subscript out of range");
    QStringList parts = appConfigKeyPath.split(u'\\');
    AppPlace p;
    p.root = publicSetting ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    p.appKey = QStringLiteral("Software\\") + appName;
    p.valueName = parts.takeLast();
    for (const QString& part : parts)
        p.subKeyPath += u'\\' + part;
    return p;
}

} // namespace

QString EnumSubKeys(qint32 root, const QString& keyPath, const QString& machine) {
    const auto r = RootOnMachine(root, machine);
    if (!r)
        return {};
    QStringList names;
    // Any status other than Ok, including a missing key, gives an empty string.
    if (tn::reg::subKeys(*r->hive, keyPath, &names) != Status::Ok)
        return {};
    QString out;
    for (const QString& n : names)
        out += n + QStringLiteral("\r\n");
    return out;
}

bool DeleteRegKeyTree(qint32 root, const QString& keyPath, const QString& machine) {
    const auto r = RootOnMachine(root, machine);
    if (!r || isBlankPath(keyPath))
        return false;
    // The whole subtree goes in one transaction, so no other program sees it half deleted.
    const Status s = tn::reg::deleteKeyTree(*r->hive, keyPath);
    // NotFound counts as success, because the key is gone afterwards either way.
    return s == Status::Ok || s == Status::NotFound;
}

bool DeleteRegKey(qint32 root, const QString& keyPath, const QString& machine) {
    return DeleteRegKeyTree(root, keyPath, machine);
}

bool ovkRegistry::CreateRegistryKey(qint32 mainKey, const QString& keyPath) {
    return CreateRegKey(mainKey, keyPath, remoteAddr_);
}

bool ovkRegistry::DeleteRegistryKey(qint32 mainKey, const QString& keyPath) {
    return DeleteRegKey(mainKey, keyPath, remoteAddr_);
}

QString ovkRegistry::strValue(qint32 mainKey, const QString& keyPath, const QString& keySetting) {
    error_.clear();
    return GetRegValue(mainKey, keyPath, keySetting, remoteAddr_);
}

bool ovkRegistry::setStrValue(qint32 mainKey, const QString& keyPath, const QString& keySetting,
                              const QString& value) {
    error_.clear();
    // If the delete fails, the code falls through and stores the empty string instead.
    if (value.isEmpty() && DeleteRegValue(mainKey, keyPath, keySetting, remoteAddr_))
        return true;
    if (SetRegValue(mainKey, keyPath, keySetting, value, remoteAddr_))
        return true;
    // The error text names the root, the key and the value.
    error_ = setFailure(value, rootName(mainKey) + u'\\' + keyPath + u'\\' + keySetting);
    return false;
}

QString ovkRegistry::AppConfig(const QString& appName, const QString& appConfigKeyPath, bool publicSetting) {
    error_.clear();
    const AppPlace p = appPlace(appName, appConfigKeyPath, publicSetting);
    const QString key = p.appKey + p.subKeyPath;
    // Here the full key is Software\<app> itself, and it is created before the first read.
    if (p.subKeyPath.isEmpty())
        CreateRegKey(p.root, p.appKey, remoteAddr_);
    const QString value = GetRegValue(p.root, key, p.valueName, remoteAddr_);
    if (!value.isEmpty())
        return value;
    // A missing or empty value leads to creating the whole key path, then a second read. So a read
    // of an absent setting leaves its key behind.
    CreateRegKey(p.root, key, remoteAddr_);
    return GetRegValue(p.root, key, p.valueName, remoteAddr_);
}

bool ovkRegistry::setAppConfig(const QString& appName, const QString& appConfigKeyPath, bool publicSetting,
                               const QString& value) {
    error_.clear();
    const AppPlace p = appPlace(appName, appConfigKeyPath, publicSetting);
    const QString key = p.appKey + p.subKeyPath;
    // The result of creating the key is not checked. A failure to create it shows up as the failed
    // write below.
    CreateRegKey(p.root, key, remoteAddr_);
    if (SetRegValue(p.root, key, p.valueName, value, remoteAddr_))
        return true;
    error_ = setFailure(value, rootName(p.root) + u'\\' + appName + p.subKeyPath);
    return false;
}

} // namespace tn::utility
