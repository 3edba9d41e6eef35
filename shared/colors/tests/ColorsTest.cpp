/*
 * Checks the colour value conversions: RGB values round-trip through QColor and the channel
 * helpers, system colour values follow the application palette or give black, and alpha is lost.
 */
#include "shared/colors/Colors.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace tn::color;

TEST(Colors, StoredValuesBecomeQColorsRedInTheLowByte) {
    // Each case pairs a stored value with its channels; for 0x873A00 the low byte 0x00 is red,
    // 0x3A (58) is green and 0x87 (135) is blue.
    struct Case {
        int32_t value;
        int r, g, b;
    } cases[] = {
        {0x000000, 0, 0, 0},          {0xFFFFFF, 255, 255, 255}, {0x0000FF, 255, 0, 0},
        {0x00FF00, 0, 255, 0},        {0xFF0000, 0, 0, 255},     {0x873A00, 0, 58, 135},
        {0x0080FF, 255, 128, 0},      {0xC9A08D, 141, 160, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QColor q = toQColor(c.value);
        EXPECT_EQ(q.red(), c.r);
        EXPECT_EQ(q.green(), c.g);
        EXPECT_EQ(q.blue(), c.b);
        EXPECT_EQ(fromQColor(q), c.value);
        EXPECT_EQ(rgb(c.r, c.g, c.b), c.value);
        EXPECT_EQ(red(c.value), c.r);
        EXPECT_EQ(green(c.value), c.g);
        EXPECT_EQ(blue(c.value), c.b);
    }
}

TEST(Colors, SystemColoursFollowThePaletteAndUnknownOnesAreBlack) {
    const QPalette p = QGuiApplication::palette();
    struct Case {
        uint32_t value;
        QColor expected;
    } cases[] = {
        {0x8000000Fu, p.color(QPalette::Active, QPalette::Button)},
        {0x80000005u, p.color(QPalette::Active, QPalette::Base)},
        {0x80000012u, p.color(QPalette::Active, QPalette::ButtonText)},
        {0x8000000Du, p.color(QPalette::Active, QPalette::Highlight)},
        {0x80000019u, QColor(0, 0, 0)},   // past the last system colour
        {0x80010005u, QColor(0, 0, 0)},   // stray bits beside the index
        {0xFFFFFFFFu, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The expected palette colour also goes through fromQColor, so both sides are compared as
        // RGB values.
        EXPECT_EQ(translateColor(int32_t(c.value)), fromQColor(c.expected));
        EXPECT_EQ(toQColor(int32_t(c.value)), QColor(c.expected.red(), c.expected.green(), c.expected.blue()));
    }
}

// Red 1 lands in the low byte and blue 3 in the third byte, giving 0x030201; the alpha of 10
// leaves no trace.
TEST(Colors, AlphaIsDropped) {
    EXPECT_EQ(fromQColor(QColor(1, 2, 3, 10)), 0x030201);
}
