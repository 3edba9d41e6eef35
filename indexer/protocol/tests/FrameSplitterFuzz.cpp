// Received bytes cut into frames in pieces of every size the input chooses.
#include "indexer/protocol/ControlProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tn::indexer::FrameSplitter splitter;
    size_t at = 0;
    qsizetype total = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is.
        const size_t piece = std::min<size_t>(size - at - 1, size_t(data[at]) * 8 + 1);
        splitter.append(QByteArray(reinterpret_cast<const char*>(data + at + 1), qsizetype(piece)));
        at += piece + 1;
        total += qsizetype(piece);
        QString message;
        while (splitter.next(message)) {
            if (message.size() > tn::indexer::kFrameSize || message.contains(QChar(0)))
                __builtin_trap();
        }
        if (splitter.buffered() >= tn::indexer::kFrameSize)
            __builtin_trap();
    }
    return total >= 0 ? 0 : 1;
}
