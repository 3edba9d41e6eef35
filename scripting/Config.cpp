/*
 * Backs the script class TnSConfig. value and setValue trim and upper-case the key, then read or
 * upsert its CONFIG row through the attached library's database, raising a script database error
 * when a statement fails. Until a ready library is set, both do nothing, and value returns an
 * empty text rather than a default.
 */
#include "scripting/Config.h"

#include "scripting/Support.h"
#include "shared/password/LoginRule.h"
#include "vbscript/Convert.h"

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

Config::Config(std::shared_ptr<Library> lib) : HostObject(describe()), lib_(std::move(lib)) {}

QString Config::value(const QString& key, const std::optional<QString>& defaultValue) {
    const QString k = key.trimmed().toUpper();
    if (!lib_ || !lib_->ready() || k.isEmpty())
        return {};
    auto st = lib_->database().query(QStringLiteral("SELECT VALUE FROM CONFIG WHERE KEY = ?"), k);
    if (!st.ok())
        raiseDatabase(st.error());
    if (st->next())
        return st->text(0);
    if (st->error().isError())
        raiseDatabase(st->error());
    // The step's error is checked before falling back, so a failed read is not taken for a missing
    // row; the fallback is the caller's default, otherwise the login settings' default for the
    // key.
    return defaultValue ? *defaultValue : password::loginSettingDefault(k);
}

void Config::setValue(const QString& key, const QString& value) {
    const QString k = key.trimmed().toUpper();
    if (!lib_ || !lib_->ready() || k.isEmpty())
        return;
    // ?2 is bound once and used by both the insert and the update, so an existing key is
    // overwritten in place.
    const db::Error e = lib_->database().run(
        QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES (?1, ?2) ON CONFLICT (KEY) DO UPDATE SET VALUE = ?2"), k,
        value);
    if (e.isError())
        raiseDatabase(e);
}

// iLib reads as true while a ready library is attached and as Nothing otherwise.
const ClassDesc& Config::describe() {
    static const ClassDesc d =
        ClassBuilder<Config>("TnSConfig")
            .get("iLib", [](Config& c) -> Value { return c.lib_ && c.lib_->ready() ? Value(true) : Value::nothing(); })
            .get("Value",
                 [](Config& c, const Args& a) {
                     checkArgs(a, 1, 2);
                     // With Value as the default member, scripts can write Config("KEY") through
                     // Core's objectOrDefault.
                     return c.value(a.text(0), a.has(1) ? std::optional<QString>(a.text(1)) : std::nullopt);
                 })
            .let("Value",
                 [](Config& c, const Args& a, const Value& v) {
                     checkArgs(a, 1, 2);
                     c.setValue(a.text(0), vbs::toText(v));
                 })
            .defaultMember("Value")
            .build();
    return d;
}

} // namespace tn::scripting
