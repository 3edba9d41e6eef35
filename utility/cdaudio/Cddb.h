#pragma once
// What the public CD database needs of a disc: its 32-bit disc id and the "cddb query" command. Both are
// computed over every track of the disc, data tracks included, as the database indexes discs.
#include "platform/cdio/Toc.h"

#include <QString>
#include <cstdint>

namespace tn::utility {

uint32_t cddbDiscId(const cdio::Toc& toc);
// "cddb query <id in 8 hex digits> <tracks> <start frame of each track> <total seconds>".
QString cddbQueryText(const cdio::Toc& toc);
// A length in whole seconds as "m:ss" (minutes may exceed 59).
QString lengthText(int64_t seconds);

} // namespace tn::utility
