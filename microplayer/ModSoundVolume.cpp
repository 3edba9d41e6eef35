/*
 * Converts between the player's 0 to 100 percent and the layer's packed level word, which holds
 * one 16-bit level in each half.
 */
#include "microplayer/ModSoundVolume.h"

#include "microplayer/MpMod.h"
#include "platform/vbrt/VbRuntime.h"

#include <algorithm>
#include <cmath>

namespace tn::microplayer {

void SetWaveVolume(float percent) {
    double p = std::isnan(percent) ? 0 : std::clamp(double(percent), 0.0, 100.0);
    // 50 percent gives 32767.5, which rounds to 32768 (0x8000), so the word written is 0x80008000.
    const auto level = uint32_t(vb::roundToInt64(p * 65535 / 100));
    CommandLayer().setVolume(level | (level << 16));
}

float GetWaveVolume() {
    uint32_t levels = 0;
    if (!CommandLayer().getVolume(&levels))
        levels = 0;
    const uint32_t louder = std::max(levels & 0xFFFF, levels >> 16);
    return float(std::clamp(double(louder) * 100 / 65535, 0.0, 100.0));
}

} // namespace tn::microplayer
