#pragma once
// Two-colour linear gradients drawn line by line, so every device draws the same pixels.
#include <QPainter>
#include <cstdint>

namespace tn::controls {

enum GradientDirection : int16_t { LeftToRight = 0, TopToBottom = 1 };

// Fills from (left, top) to (right, bottom) with a gradient from `first` to `second` (RGB values 0x00BBGGRR).
// LeftToRight draws one vertical line per x from left to right inclusive, each from top to bottom - 1;
// TopToBottom one horizontal line per y from top to bottom inclusive, each from left to right - 1. Line k of n
// steps has each channel first + k * (second - first) / n rounded half to even (n = 1 for an empty span), so the
// first line has the first colour and the last line the second. Any other direction draws nothing.
void DrawGradientRect(QPainter& painter, int left, int top, int right, int bottom, int32_t first, int32_t second,
                      int direction);

} // namespace tn::controls
