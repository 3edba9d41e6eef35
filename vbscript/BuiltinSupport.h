#pragma once
// Helpers the built-in function families share.
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"

namespace tn::vbs {

// A compare argument (vbBinaryCompare 0, vbTextCompare 1, vbDatabaseCompare 2); binary when omitted.
inline Qt::CaseSensitivity compareMode(const Args& a, int i) {
    if (!a.has(i))
        return Qt::CaseSensitive;
    int64_t m = toLong(a[i]);
    if (m < 0 || m > 2)
        raise(err::InvalidCall);
    return m == 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

} // namespace tn::vbs
