/*
 * Feeds arbitrary bytes to the version-resource parser and, for each parsed translation, looks up
 * one string by its hexadecimal key.
 */
#include "utility/fileinfo/PeVersion.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto v = tn::utility::parseVersionResource(data, size)) {
        for (const auto t : v->translations)
            (void)v->string(QString::number(t, 16), QStringLiteral("CompanyName"));
    }
    return 0;
}
