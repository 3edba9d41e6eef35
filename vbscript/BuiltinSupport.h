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

// Null test of an argument without copying it: only an object's default value has to be fetched.
inline bool isNullAt(const Args& a, int i) {
    if (i >= a.size())
        return false;
    const Value& v = a[i];
    return v.isObject() ? a.scalar(i).isNull() : v.isNull();
}

inline bool anyNull(const Args& a, int first, int last) {
    for (int i = first; i <= last && i < a.size(); ++i)
        if (isNullAt(a, i))
            return true;
    return false;
}

} // namespace tn::vbs
