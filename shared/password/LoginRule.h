#pragma once
// Who must log in to the server's pages: the defaults of the two login settings in the library's CONFIG
// table, and which login a typed one names. The scripting engine (the pages) and the server utility both use
// these, so a fresh library means the same to both (a login is required) and both find the same login.
#include <QString>

#include <optional>

namespace tn::password {

inline constexpr char kServerLoginKey[] = "SERVERLOGIN";
inline constexpr char kExternalOnlyKey[] = "LOGIN_EXTONLY";

// The value a login setting reads as while its row is missing: "1" for SERVERLOGIN (defaults are closed),
// "0" for LOGIN_EXTONLY; an empty text for any other key.
QString loginSettingDefault(const QString& key);

// Whether the pages ask for a login, by the SERVERLOGIN row's value (nullopt: no row). Only "0" turns it off.
bool loginRequired(const std::optional<QString>& value);

// What makes two typed logins the same login, the one rule for every part that tells logins apart: RUSERS
// compares LOGIN with SQLite's NOCASE, which folds the ASCII letters only, so the login is trimmed and those
// letters lowered. A lookup of RUSERS by login binds this.
QString loginKey(const QString& login);

} // namespace tn::password
