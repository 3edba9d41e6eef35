// Information service replies: any bytes must parse without a crash, and the parts taken stay within the reply.
#include "utility/net/InfoReply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const tn::net::InfoReply r = tn::net::parseInfoReply(text);
    if (r.text.size() > text.size() || (r.result && r.result->size() > text.size()))
        __builtin_trap();
    return 0;
}
