#pragma once
// The utility library's registry class and the key procedures it adds to the registry module.
#include "shared/registry/RegistryModule.h"

#include <QString>

namespace tn::utility {

using tn::shared::RegKeys;

// The names of the key's direct subkeys, each followed by CR LF; "" when the machine cannot be reached or the
// key cannot be opened.
QString EnumSubKeys(qint32 root, const QString& keyPath, const QString& machine = QString());
// Deletes the key with all its subkeys and values. An empty or blank path (the whole hive) is refused. True
// when the key is gone afterwards.
bool DeleteRegKeyTree(qint32 root, const QString& keyPath, const QString& machine = QString());
bool DeleteRegKey(qint32 root, const QString& keyPath, const QString& machine = QString());

// Registry access for the component's clients: keys, string values and application settings under
// "Software\<application>", on this machine or on the machine named by RemoteAddr.
class ovkRegistry {
public:
    // Text of the last failed value write.
    QString Errors() const { return error_; }

    bool CreateRegistryKey(qint32 mainKey, const QString& keyPath);
    // True when the key is gone afterwards; an empty or blank path is refused.
    bool DeleteRegistryKey(qint32 mainKey, const QString& keyPath);

    QString strValue(qint32 mainKey, const QString& keyPath, const QString& keySetting);
    // An empty value removes the value. True when the value was stored (or removed).
    bool setStrValue(qint32 mainKey, const QString& keyPath, const QString& keySetting, const QString& value);

    // `appConfigKeyPath` is "Section\...\Name"; the value lies under "Software\<appName>\Section\...", in the
    // local machine's hive when `publicSetting` is set, else in the current user's. An empty path throws
    // std::out_of_range.
    QString AppConfig(const QString& appName, const QString& appConfigKeyPath, bool publicSetting = false);
    // True when the value was stored.
    bool setAppConfig(const QString& appName, const QString& appConfigKeyPath, bool publicSetting,
                      const QString& value);
    bool setAppConfig(const QString& appName, const QString& appConfigKeyPath, const QString& value) {
        return setAppConfig(appName, appConfigKeyPath, false, value);
    }

    QString RemoteAddr() const { return remoteAddr_; }
    void setRemoteAddr(const QString& machine) { remoteAddr_ = machine; }

private:
    QString error_;
    QString remoteAddr_;
};

} // namespace tn::utility
