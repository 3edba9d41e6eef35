/*
 * Feeds each fuzzer input to parseUserDirs as file text with a fixed home, ignoring the result.
 */
#include "shared/sysfolders/UserDirs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tn::shared::parseUserDirs(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        QStringLiteral("/home/u"));
    return 0;
}
