// The ASF header reader over arbitrary bytes.
#include "audio/wma/AsfHeader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tn::audio;
    MemorySource source(reinterpret_cast<const char*>(data), qint64(size));
    asf::Facts facts;
    asf::readHeader(source, facts);
    return 0;
}
