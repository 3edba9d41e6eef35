#pragma once
// Colour values as the suite stores them: 32-bit signed, 0x00BBGGRR (red in the low byte) for an RGB value, a
// negative value (high bit set, the low byte an index) for a system colour that follows the desktop theme.
// Every conversion between such a value and a QColor goes through here.
#include <QColor>
#include <cstdint>

namespace tn::color {

// An RGB value from its channels (each taken modulo 256).
constexpr int32_t rgb(int r, int g, int b) {
    return int32_t((uint32_t(r) & 0xFF) | ((uint32_t(g) & 0xFF) << 8) | ((uint32_t(b) & 0xFF) << 16));
}
constexpr int red(int32_t c) { return int(uint32_t(c) & 0xFF); }
constexpr int green(int32_t c) { return int((uint32_t(c) >> 8) & 0xFF); }
constexpr int blue(int32_t c) { return int((uint32_t(c) >> 16) & 0xFF); }

// The RGB value of a colour value: 0 or more is copied, a system colour is looked up in the application's
// palette (a fixed light palette without a GUI application). An unknown system colour gives black (0).
int32_t translateColor(int32_t value);

// A colour value as a QColor (system colours translated first).
QColor toQColor(int32_t value);
// A QColor as an RGB value; alpha is dropped.
int32_t fromQColor(const QColor& color);

} // namespace tn::color
