// Fuzz target: the filter editor's stored control state (FDATA) as a library may hold it. Splitting takes
// whatever text it gets, and what it reads comes back the same when written and read again.
#include "desktop/filters/FilterStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QString fdata = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<tn::desktop::FdataLine> lines = tn::desktop::SplitFdata(fdata);
    for (const tn::desktop::FdataLine& l : lines) {
        if (l.index < -1 || l.name.contains(QChar(u'\0')) || l.value.contains(QChar(u'\0')) ||
            (l.index >= 0 && l.name.contains(u'*')))
            std::abort();
    }
    if (tn::desktop::SplitFdata(tn::desktop::JoinFdata(lines)) != lines)
        std::abort();
    return 0;
}
