// The lexer on any bytes: a token list or a ScriptError, nothing else.
#include "vbscript/Errors.h"
#include "vbscript/Lexer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        tn::vbs::tokenize(text);
    } catch (const tn::vbs::ScriptError&) {
    }
    return 0;
}
