#pragma once
// The suite's one way of reading and writing its settings: free procedures without state over the registry
// store. Every call opens what it needs, does one thing and lets go again.
#include "platform/registry/Registry.h"

#include <QString>

#include <optional>

namespace tn::shared {

// Root numbering used by every caller.
enum RegKeys : qint32 {
    HKEY_CURRENT_USER = 0,
    HKEY_LOCAL_MACHINE = 1,
    HKEY_USERS = 2,
    HKEY_CLASSES_ROOT = 3
};

// A root or an opened key: a hive and the key path below its root. A null handle (no hive) makes every call
// on it fail quietly.
struct RegHandle {
    std::optional<tn::reg::Hive> hive;
    QString path;
    bool isNull() const { return !hive.has_value(); }
};

// The root for a number 0 to 3; a null handle for any other number.
RegHandle RootKeyHandle(qint32 root);
// The value of an opened key as text: strings as stored (cut at the first NUL), a binary value as the signed
// 16-bit number of its first two bytes; "" for other types, a missing value or a null handle.
QString QueryRegValue(const RegHandle& key, const QString& valueName);
// Opens `keyPath` below the root and reads the value; "" when the key cannot be opened.
QString ReadRegValue(const RegHandle& root, const QString& keyPath, const QString& valueName);
// Stores a string value in an existing key; never creates the key. True when the value was stored.
bool WriteRegString(const RegHandle& root, const QString& keyPath, const QString& valueName,
                    const QString& value);
// Removes a value; True when it is gone afterwards (also when it was never there).
bool RemoveRegValue(const RegHandle& root, const QString& keyPath, const QString& valueName);

// The procedures the programs call. A non-empty machine name is another machine's registry, which cannot be
// reached: they fail at once and touch nothing here.
bool CreateRegKey(qint32 root, const QString& keyPath, const QString& machine = QString());
// True when the value was stored (the key must exist; writing never creates it).
bool SetRegValue(qint32 root, const QString& keyPath, const QString& valueName, const QString& value,
                 const QString& machine = QString());
QString GetRegValue(qint32 root, const QString& keyPath, const QString& valueName,
                    const QString& machine = QString());
// True when the value is gone afterwards.
bool DeleteRegValue(qint32 root, const QString& keyPath, const QString& valueName,
                    const QString& machine = QString());

// The root for a call that may name another machine; nullopt when that machine cannot be reached or the
// number names no root.
std::optional<RegHandle> RootOnMachine(qint32 root, const QString& machine);

// The text before its first NUL character; the whole text when it holds none.
QString TrimAtNul(const QString& text);

} // namespace tn::shared
