#pragma once
// The utility's password switches, for scripts and terminals (no window):
//   tnsrvcfg /haspassword LOGIN   exit 0 when the login has a usable password, 1 when not, 2 on error
//   tnsrvcfg /setpassword LOGIN   reads the password from the first line of standard input and stores it in
//                                 the hashed form the users dialog writes; exit 0 when stored
#include <QStringList>

#include <cstdio>
#include <optional>

namespace tn::servercfg {

// Whether a command-line word is one of the password switches.
bool IsPasswordSwitch(const char* word);

// The exit status of a password switch in `arguments`; nothing when none is given. Messages go to `err`.
std::optional<int> RunPasswordSwitch(const QStringList& arguments, std::FILE* in, std::FILE* err);

} // namespace tn::servercfg
