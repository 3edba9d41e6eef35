// Language files come from outside: any bytes must read as a language text or as nothing, within the caps.
#include "shared/lang/LangFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = tn::lang::decodeLangBytes(bytes);
    if (text.size() > tn::lang::kMaxTextSize)
        __builtin_trap();
    const tn::lang::LangText parsed = tn::lang::parseLangText(text);
    if (!text.isEmpty() && parsed.valid != text.startsWith(QLatin1String(tn::lang::kTextMarker)))
        __builtin_trap();
    // The text reader on its own takes the raw bytes as well.
    tn::lang::parseLangText(QString::fromUtf8(bytes));
    return 0;
}
