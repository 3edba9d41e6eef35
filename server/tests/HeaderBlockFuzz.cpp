// Header lines a page hands the server: the cleaned block must be lines joined by CR LF, none empty (an
// empty line would end the head and start a body), none holding a CR or LF of its own, and every byte of
// the input other than CR and LF kept in order.
#include "server/HttpText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray block = tn::server::cleanHeaderBlock(text);
    if (block.startsWith("\r\n") || block.endsWith("\r\n") || block.contains("\r\n\r\n"))
        __builtin_trap();
    QByteArray kept;
    for (const QByteArray& line : block.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if ((block.size() > 0 && l.isEmpty()) || l.contains('\r') || l.contains('\n'))
            __builtin_trap();
        kept += l;
    }
    QByteArray expected = text;
    expected.replace('\r', "").replace('\n', "");
    if (kept != expected)
        __builtin_trap();
    // Cleaning what is clean changes nothing.
    if (tn::server::cleanHeaderBlock(block) != block)
        __builtin_trap();
    return 0;
}
