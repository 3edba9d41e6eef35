/*
 * Tests DrawGradientRect by painting onto an RGB32 image first filled with the colour (1, 2, 3),
 * so any pixel still holding it was not drawn. The cases check end colours, one-way channel
 * movement, closeness to exact interpolation, the extent of each line, empty spans, unknown
 * directions and rounding of halves.
 */
#include "utility/controls/GradBar.h"

#include "shared/colors/Colors.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tn::controls;
using tn::color::rgb;

namespace {

// Each call gets a fresh image and painter, so cases cannot leak pixels into each other.
QImage draw(int w, int h, int left, int top, int right, int bottom, int32_t a, int32_t b, int dir) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(1, 2, 3));
    QPainter p(&img);
    DrawGradientRect(p, left, top, right, bottom, a, b, dir);
    return img;
}

int32_t at(const QImage& img, int x, int y) { return tn::color::fromQColor(img.pixelColor(x, y)); }

} // namespace

TEST(GradBar, EndLinesCarryTheEndColoursAndChannelsMoveOneWay) {
    struct Case {
        int32_t first, second;
        int direction;
        int span;
    } cases[] = {
        {0xFFFFFF, 0x000000, TopToBottom, 40}, {0x000000, 0xFFFFFF, LeftToRight, 40},
        {0x873A00, 0xFFFFFF, TopToBottom, 17}, {0x0080FF, 0xFF8000, LeftToRight, 255},
        {0x123456, 0x123456, TopToBottom, 9},  {0xDED9D8, 0xC9A08D, LeftToRight, 3},
        {0x0000FF, 0x00FF00, TopToBottom, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " " << c.second << " dir " << c.direction);
        const bool h = c.direction == LeftToRight;
        // One spare pixel past the far edge: the last line lands on right (or bottom) itself.
        const QImage img = h ? draw(c.span + 2, 6, 0, 0, c.span, 5, c.first, c.second, c.direction)
                             : draw(6, c.span + 2, 0, 0, 5, c.span, c.first, c.second, c.direction);
        // line(k) samples the k-th line along the gradient at the middle of the 6-pixel cross
        // direction.
        const auto line = [&](int k) { return h ? at(img, k, 2) : at(img, 2, k); };
        EXPECT_EQ(line(0), c.first);
        EXPECT_EQ(line(c.span), c.second);
        for (int ch = 0; ch < 3; ++ch) {
            const auto get = [ch](int32_t v) { return ch == 0 ? tn::color::red(v) : ch == 1 ? tn::color::green(v) : tn::color::blue(v); };
            // sign flips the check for falling channels; equal ends give 1, and then no step may
            // fall.
            const int sign = get(c.second) >= get(c.first) ? 1 : -1;
            for (int k = 1; k <= c.span; ++k)
                EXPECT_GE(sign * (get(line(k)) - get(line(k - 1))), 0) << "channel " << ch << " line " << k;
            // Every line is within one unit of the exact interpolation.
            for (int k = 0; k <= c.span; ++k) {
                const double exact = get(c.first) + double(k) * (get(c.second) - get(c.first)) / c.span;
                EXPECT_NEAR(get(line(k)), exact, 1.0) << "channel " << ch << " line " << k;
            }
        }
        // Each line spans its full length and nothing beyond it.
        if (h) {
            // Across the gradient the lines cover rows or columns 0 to 4 and stop before bottom or
            // right 5, while along it they include the far edge.
            EXPECT_EQ(at(img, 1, 0), at(img, 1, 4));
            EXPECT_EQ(img.pixelColor(1, 5), QColor(1, 2, 3));
        } else {
            EXPECT_EQ(at(img, 0, 1), at(img, 4, 1));
            EXPECT_EQ(img.pixelColor(5, 1), QColor(1, 2, 3));
        }
    }
}

TEST(GradBar, EmptySpanDrawsOneLineOfTheFirstColourAndOtherDirectionsNothing) {
    // left equals right: a single column at x 3 from row 1 to row 5 in the first colour, leaving
    // row 6 (bottom) and columns 2 and 4 untouched.
    const QImage one = draw(8, 8, 3, 1, 3, 6, 0x0000FF, 0xFF0000, LeftToRight);
    EXPECT_EQ(at(one, 3, 1), 0x0000FF);
    EXPECT_EQ(at(one, 3, 5), 0x0000FF);
    EXPECT_EQ(one.pixelColor(4, 3), QColor(1, 2, 3));
    EXPECT_EQ(one.pixelColor(2, 3), QColor(1, 2, 3));
    EXPECT_EQ(one.pixelColor(3, 6), QColor(1, 2, 3));

    // Directions -1, 2 and 7 must leave every pixel at the fill colour.
    for (int dir : {-1, 2, 7}) {
        const QImage none = draw(8, 8, 0, 0, 8, 8, 0x0000FF, 0xFF0000, dir);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(none.pixelColor(x, y), QColor(1, 2, 3));
    }
}

TEST(GradBar, HalvesRoundToTheEvenNeighbour) {
    // 0 to 5 over 2 steps: the middle line is 2.5, which rounds to 2; 0 to 3 over 2 steps: 1.5 gives 2.
    const QImage a = draw(4, 4, 0, 0, 2, 4, rgb(0, 0, 0), rgb(5, 3, 7), LeftToRight);
    // The third channel goes 0 to 7, so its middle is 3.5 and rounds to the even 4; column 1 is
    // the middle line of 0..2.
    EXPECT_EQ(at(a, 1, 0), rgb(2, 2, 4));
}
