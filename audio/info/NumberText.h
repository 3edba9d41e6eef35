#pragma once
// Numbers in display texts, with only the decimals the value needs.
#include "platform/vbrt/NumberFormat.h"

#include <QString>

namespace tn::audio {

// `value` rounded half to even to at most `decimals` places, trailing zeros and a bare decimal separator left
// out (44.1, 22.05, 48), in the given number form (texts shown to the user take the user's).
QString compactNumber(double value, int decimals, const vb::NumberFormat& format = vb::NumberFormat::c());

} // namespace tn::audio
