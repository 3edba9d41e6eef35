/*
 * Maps the suite's root numbers and handles onto the tn::reg store and keeps no state of its own.
 * The public procedures resolve the root through RootOnMachine, which refuses other machines and
 * numbers outside 0 to 3. They then hand off to the building blocks, which join the handle's path
 * with the key path and make one call to the store. Reads turn each typed value into text in
 * QueryRegValue.
 */
#include "shared/registry/RegistryModule.h"

#include "platform/vbrt/VbRuntime.h"

namespace tn::shared {

namespace {

using tn::reg::Status;
using tn::reg::ValueType;

// The class text new keys carry.
const QString newKeyClass = QStringLiteral("REG_DWORD");
// Expand-strings are read through a buffer of this many characters.
constexpr int expandBufferChars = 254;

// Skips the separator when a piece is empty, so a root handle's empty path joined with
// "Software\\X" gives "Software\\X" with no leading backslash.
QString joined(const QString& base, const QString& sub) {
    if (base.isEmpty())
        return sub;
    if (sub.isEmpty())
        return base;
    return base + u'\\' + sub;
}

} // namespace

RegHandle RootKeyHandle(qint32 root) {
    // The cast assumes Hive numbers its roots 0 to 3 in the same order as RegKeys; the tests check
    // classes root this way.
    if (root < HKEY_CURRENT_USER || root > HKEY_CLASSES_ROOT)
        return {};
    return RegHandle{static_cast<tn::reg::Hive>(root), QString()};
}

QString QueryRegValue(const RegHandle& key, const QString& valueName) {
    if (key.isNull())
        return {};
    tn::reg::Value v;
    // Any status but Ok, such as a missing value or an unreadable hive, gives "".
    if (tn::reg::readValue(*key.hive, key.path, valueName, &v) != Status::Ok)
        return {};
    switch (v.type) {
    case ValueType::String:
        // The bytes are read as UTF-8, and a stored NUL and everything after it are cut: "ab\0cd"
        // gives "ab".
        return TrimAtNul(QString::fromUtf8(v.data));
    case ValueType::ExpandString:
        // Returned as stored, without expanding references; a longer text gives its first part.
        return TrimAtNul(QString::fromUtf8(v.data)).left(expandBufferChars);
    case ValueType::Binary: {
        // The first two bytes, little-endian, as a signed 16-bit number; later bytes do not count.
        quint16 low = 0;
        if (v.data.size() > 0)
            low = static_cast<quint8>(v.data[0]);
        if (v.data.size() > 1)
            low |= static_cast<quint16>(static_cast<quint8>(v.data[1])) << 8;
        return QString::number(static_cast<qint16>(low));
    }
    // DWORD, multi-string and every other type read as "".
    default:
        return {};
    }
}

QString ReadRegValue(const RegHandle& root, const QString& keyPath, const QString& valueName) {
    if (root.isNull())
        return {};
    const RegHandle key{root.hive, joined(root.path, keyPath)};
    // A missing key gives "" here, before any value is read.
    if (tn::reg::keyExists(*key.hive, key.path) != Status::Ok)
        return {};
    return QueryRegValue(key, valueName);
}

bool WriteRegString(const RegHandle& root, const QString& keyPath, const QString& valueName,
                    const QString& value) {
    if (root.isNull())
        return false;
    // The store's write does not create the key, so a missing key gives false.
    return tn::reg::writeValue(*root.hive, joined(root.path, keyPath), valueName,
                               tn::reg::Value::string(value)) == Status::Ok;
}

bool RemoveRegValue(const RegHandle& root, const QString& keyPath, const QString& valueName) {
    if (root.isNull())
        return false;
    const Status s = tn::reg::deleteValue(*root.hive, joined(root.path, keyPath), valueName);
    // NotFound also covers a missing key: either way the value is gone. A read-only store gives
    // another status and so false.
    return s == Status::Ok || s == Status::NotFound;
}

bool CreateRegKey(qint32 root, const QString& keyPath, const QString& machine) {
    const auto r = RootOnMachine(root, machine);
    if (!r)
        return false;
    // Creates every missing level, each with the REG_DWORD class text. An existing key, even in
    // other letter case, also gives Ok.
    return tn::reg::createKey(*r->hive, joined(r->path, keyPath), newKeyClass) == Status::Ok;
}

bool SetRegValue(qint32 root, const QString& keyPath, const QString& valueName, const QString& value,
                 const QString& machine) {
    const auto r = RootOnMachine(root, machine);
    if (!r)
        return false;
    return WriteRegString(*r, keyPath, valueName, value);
}

QString GetRegValue(qint32 root, const QString& keyPath, const QString& valueName, const QString& machine) {
    const auto r = RootOnMachine(root, machine);
    if (!r)
        return {};
    return ReadRegValue(*r, keyPath, valueName);
}

bool DeleteRegValue(qint32 root, const QString& keyPath, const QString& valueName, const QString& machine) {
    const auto r = RootOnMachine(root, machine);
    if (!r)
        return false;
    return RemoveRegValue(*r, keyPath, valueName);
}

std::optional<RegHandle> RootOnMachine(qint32 root, const QString& machine) {
    // Any non-empty name, even " ", fails before the root number is looked at.
    if (!machine.isEmpty())
        return std::nullopt; // another machine's registry cannot be reached
    const RegHandle r = RootKeyHandle(root);
    if (r.isNull())
        return std::nullopt;
    return r;
}

QString TrimAtNul(const QString& text) {
    return tn::vb::beforeNul(text);
}

} // namespace tn::shared
