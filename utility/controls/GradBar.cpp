/*
 * Draws a two-colour gradient one line at a time, adding a fixed float step to each channel from
 * the first colour to the second.
 */
#include "utility/controls/GradBar.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/colors/Colors.h"

namespace tn::controls {

void DrawGradientRect(QPainter& painter, int left, int top, int right, int bottom, int32_t first, int32_t second,
                      int direction) {
    if (direction != LeftToRight && direction != TopToBottom)
        return;
    const int span = direction == LeftToRight ? right - left : bottom - top;
    // An empty span divides by 1 instead of 0, and the loop then draws a single line in the first
    // colour.
    const int n = span == 0 ? 1 : span;
    // Single precision and per-step increments, as the colours of each line have always been computed.
    float r = float(color::red(first)), g = float(color::green(first)), b = float(color::blue(first));
    const float dr = (float(color::red(second)) - r) / float(n);
    const float dg = (float(color::green(second)) - g) / float(n);
    const float db = (float(color::blue(second)) - b) / float(n);
    // Rounds half to even and clamps to 0..255, so float drift past either end colour never leaves
    // the channel range.
    const auto channel = [](float v) { return int(std::clamp(tn::vb::roundHalfEven(double(v)), 0.0, 255.0)); };
    const int from = direction == LeftToRight ? left : top;
    const int to = direction == LeftToRight ? right : bottom;
    // A step of -1 lets a reversed range, such as right below left, still reach `to`.
    const int step = from <= to ? 1 : -1;
    for (int i = from;; i += step) {
        const QColor c(channel(r), channel(g), channel(b));
        if (direction == LeftToRight) {
            // A line with no cross extent is skipped, but its colour step is still taken.
            if (bottom > top)
                painter.fillRect(QRect(i, top, 1, bottom - top), c);
        } else if (right > left) {
            painter.fillRect(QRect(left, i, right - left, 1), c);
        }
        // The break comes after the `to` line is drawn, so both ends are included; e.g. left 0 and
        // right 4 draw five lines, the last in the second colour.
        if (i == to)
            break;
        r += dr;
        g += dg;
        b += db;
    }
}

} // namespace tn::controls
