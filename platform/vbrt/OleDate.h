#pragma once
// The runtime's names for the date module's conversions.
#include "platform/datetime/DateTime.h"

namespace tn::vb {

using tn::datetime::dateTimeText;
using tn::datetime::dayText;
using tn::datetime::fromOleDate;
using tn::datetime::parseDateTimeText;
using tn::datetime::toOleDate;
using tn::datetime::zeroDate;

} // namespace tn::vb
