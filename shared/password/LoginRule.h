#pragma once
// Who must log in to the server's pages: the defaults of the two login settings in the library's CONFIG
// table. The scripting engine (the pages) and the server
// utility both read these, so a fresh library means the same to both: a login is required.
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

} // namespace tn::password
