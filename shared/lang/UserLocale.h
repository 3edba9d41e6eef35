#pragma once
// The user's default language as a Windows locale identifier (LCID), from the POSIX locale settings.
#include <QString>
#include <cstdint>

namespace tn::lang {

constexpr int32_t kEnglishUS = 1033;

// The LCID of a POSIX locale name such as "pt_BR.UTF-8" or "de_DE@euro"; "C" and "POSIX" are US English;
// a known language with an unknown territory gives the language's first LCID; 0 when the language is unknown.
int32_t lcidForLocale(const QString& locale);
// The POSIX locale name ("en_US") of an LCID; "" when the LCID is unknown.
QString localeForLcid(int32_t lcid);
// From LC_ALL, else LC_MESSAGES, else LANG (the first one set); US English when none is set or it is unknown.
int32_t userDefaultLcid();

} // namespace tn::lang
