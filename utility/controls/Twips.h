#pragma once
// Window and control sizes are kept in twips (1/1440 inch), as the stored settings and the designed layouts
// give them; the screen works in pixels at 15 twips a pixel.
namespace tn::controls {

constexpr int kTwipsPerPixel = 15;

constexpr int px(int twips) { return twips / kTwipsPerPixel; }
constexpr int twipsOf(int pixels) { return pixels * kTwipsPerPixel; }

} // namespace tn::controls
