// Module archives found in the web root.
#include "server/ModReader.h"

#include <cstddef>
#include <cstdint>

// Inputs over one mebibyte are skipped, so each run reads at most 1,048,576 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024 * 1024)
        return 0;
    tn::server::clsTNMod reader;
    reader.readArchiveBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // The lookup after loading exercises whatever entries the fuzzed bytes produced.
    reader.ModReadFile("/index.tns");
    return 0;
}
