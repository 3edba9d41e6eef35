// Header lines a page hands the server: the cleaned block must be lines joined by CR LF, none empty (an
// empty line would end the head and start a body), none holding a control character of its own (CR, LF and
// the others), and every other byte of the input kept in order.
#include "server/AnswerHead.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

bool isControl(char c) {
    return uchar(c) < 0x20 || uchar(c) == 0x7f;
}

} // namespace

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
        if (block.size() > 0 && l.isEmpty())
            __builtin_trap();
        for (char c : l)
            if (isControl(c))
                __builtin_trap();
        kept += l;
    }
    QByteArray expected;
    for (char c : text)
        if (!isControl(c))
            expected += c;
    if (kept != expected)
        __builtin_trap();
    // Cleaning what is clean changes nothing.
    if (tn::server::cleanHeaderBlock(block) != block)
        __builtin_trap();
    return 0;
}
