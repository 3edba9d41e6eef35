/*
 * Feeds any bytes, as one server reply, to both CD-database reply parsers; only a crash or fault
 * fails.
 */
#include "desktop/cdrip/CddbReply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
    tn::desktop::ParseQueryReply(reply);
    tn::desktop::CDI_DISCINFO disc;
    tn::desktop::ParseReadReply(reply, disc);
    return 0;
}
