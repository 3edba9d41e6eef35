// Inflates arbitrary bytes in both forms under a small cap; the first byte picks the form.
#include "shared/zip/ZipString.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int form = (data[0] & 1) ? tn::zip::kGzipForm : tn::zip::kZlibForm;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    bool ok = false;
    const QByteArray out = tn::zip::inflateBytes(input, form, 1 << 20, &ok);
    if (ok && out.size() > (1 << 20))
        __builtin_trap();
    if (ok) {
        // What expands compresses and expands back to the same bytes.
        bool again = false;
        const QByteArray packed = tn::zip::deflateBytes(out, form, &again);
        if (again && tn::zip::inflateBytes(packed, form, 1 << 20, nullptr) != out)
            __builtin_trap();
    }
    return 0;
}
