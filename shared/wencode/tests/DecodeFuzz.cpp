// Request paths, query strings and page texts reach the decoders from outside.
#include "shared/wencode/WEncode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tn::wencode::clsWEncode w;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString url = w.ovDecodeURL(text);
    const QString html = w.ovHTML2Text(text);
    if (url.size() > text.size() || html.size() > text.size())
        __builtin_trap();
    // Encoding then decoding gives back any text.
    if (w.ovDecodeURL(w.ovEncodeURL(url)) != url)
        __builtin_trap();
    return 0;
}
