#pragma once
// Numbers in display texts: the "C" form, with only the decimals the value needs.
#include <QString>

namespace tn::audio {

// `value` rounded half to even to at most `decimals` places, trailing zeros and a bare point left out
// (44.1, 22.05, 48).
QString compactNumber(double value, int decimals);

} // namespace tn::audio
