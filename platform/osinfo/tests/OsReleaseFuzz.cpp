/*
 * Feeds arbitrary bytes to parseOsRelease and discards the map; only a crash or hang is a finding.
 */
#include "platform/osinfo/OsInfo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tn::osinfo::parseOsRelease(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
