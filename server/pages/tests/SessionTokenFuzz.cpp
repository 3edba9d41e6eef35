// The session cookie read from a request head: whatever the head holds, the token is the trimmed value of a
// TNS_SESSIONID piece of a Cookie line of the head (never of the body), holding no separator that could
// carry it into another header or cookie.
#include "server/pages/PageEngine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QByteArray request(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString token = tn::server::pages::sessionTokenOf(request);
    if (token.isEmpty())
        return 0;
    const QByteArray bytes = token.toLatin1();
    if (bytes.contains(';') || bytes.contains('\n') || bytes.contains('\r') || bytes != bytes.trimmed())
        __builtin_trap();
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? request : request.first(headEnd + 2);
    if (!head.contains(bytes))
        __builtin_trap();
    return 0;
}
