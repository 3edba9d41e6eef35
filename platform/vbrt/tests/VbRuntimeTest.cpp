/*
 * Checks the VB runtime helpers with GoogleTest case tables, each case printing its input on
 * failure. The tables cover half-to-even rounding, rounded integer division, Val, IsNumeric, text
 * to Int32, number formatting with two separator sets, and trimming of spaces only.
 */
#include "platform/vbrt/VbRuntime.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace tn::vb;

TEST(VbRound, HalvesGoToEven) {
    struct Case { double in; double out; };
    // 1e15 + 0.5 is exact in a double, so it is a true half and goes to the even 1e15; -0.5 gives
    // negative zero, which compares equal to 0.
    const Case cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, -0}, {-1.5, -2}, {-2.5, -2},
                          {2.4999, 2}, {2.5001, 3}, {1e15 + 0.5, 1e15}};
    for (const auto& c : cases)
        EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
    // 0.125 × 100 is exactly 12.5 and goes to 12, and 0.375 × 100 is 37.5 and goes to 38: the
    // halves-to-even rule at two decimals.
    EXPECT_DOUBLE_EQ(roundHalfEven(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(roundHalfEven(0.375, 2), 0.38);
    // 1e300 lies beyond the 64-bit range and clamps to the maximum.
    EXPECT_EQ(roundToInt64(1e300), INT64_MAX);
    EXPECT_EQ(roundToInt64(NAN), 0);
}

TEST(VbRound, IntegerDivisionRoundsHalfToEven) {
    struct Case { int64_t a, b, q; };
    // Halves are checked on both sides of zero: 5/2 and -5/2 keep the even 2 and -2, while 7/2 and
    // -7/2 move to 4 and -4; 1536 × 10000 / 1024 divides exactly to 15000.
    const Case cases[] = {{5, 2, 2}, {7, 2, 4}, {-5, 2, -2}, {-7, 2, -4}, {10, 4, 2}, {11, 4, 3}, {9, 3, 3},
                          {1536 * 10000LL, 1024, 15000}};
    for (const auto& c : cases)
        EXPECT_EQ(divRoundHalfEven(c.a, c.b), c.q) << c.a << "/" << c.b;
}

TEST(VbVal, ReadsTheNumberATextBeginsWith) {
    struct Case { const char* in; double out; };
    // The cases cover where reading stops (a letter, a second point, a second sign), blanks inside
    // the number, the D exponent, and how a hex literal's size picks 16-bit or 32-bit signed
    // reading.
    const Case cases[] = {
        {"", 0},          {"abc", 0},         {"12abc", 12},       {"  42", 42},        {"\t\n7", 7},
        {"1 2 3", 123},   {"-3.5x", -3.5},    {"+4", 4},           {"1.5e3", 1500},     {"2D2", 200},
        {"1e", 1},        {"1.2.3", 1.2},     {".5", 0.5},         {"&HFF", 255},       {"&hff", 255},
        {"&HFFFF", -1},   {"&H10000", 65536}, {"&HFFFFFFFF", -1},  {"&O17", 15},        {"&Hxyz", 0},
        {"--1", 0},       {"7-1", 7},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(val(QString::fromLatin1(c.in)), c.out) << c.in;
}

TEST(VbNumeric, TellsNumbersFromText) {
    struct Case { const char* in; bool numeric; };
    // Unlike Val, a blank inside the number, trailing letters or a dangling exponent make a text
    // non-numeric, while grouping commas are allowed.
    const Case cases[] = {{"", false},    {" ", false},    {"12", true},     {" 12 ", true},   {"-1.5", true},
                          {"1,000", true}, {"1e5", true},   {"1e", false},    {"abc", false},   {"12a", false},
                          {"&H1F", true},  {"&H", false},   {".", false},     {"+.5", true},    {"1 2", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isNumeric(QString::fromLatin1(c.in)), c.numeric) << c.in;
}

TEST(VbNumeric, TextToInt32) {
    EXPECT_EQ(toInt32(QStringLiteral("7009")), 7009);
    EXPECT_EQ(toInt32(QStringLiteral(" -12 ")), -12);
    EXPECT_EQ(toInt32(QStringLiteral("&H1B59")), 7001);
    EXPECT_EQ(toInt32(QStringLiteral("&HFFFF")), -1);
    // 2.5 rounds to the even 2, and 2147483648, one past the 32-bit maximum, is refused.
    EXPECT_EQ(toInt32(QStringLiteral("2.5")), 2);
    EXPECT_EQ(toInt32(QStringLiteral("2147483647")), 2147483647);
    EXPECT_FALSE(toInt32(QStringLiteral("2147483648")));
    EXPECT_FALSE(toInt32(QStringLiteral("")));
    EXPECT_FALSE(toInt32(QStringLiteral("12x")));
}

TEST(VbNumberFormat, CAndUserForms) {
    // The third argument turns digit grouping on; -0.004 rounded to two places prints without a
    // minus sign.
    EXPECT_EQ(formatNumber(1234567.891, 2, true), QStringLiteral("1,234,567.89"));
    EXPECT_EQ(formatNumber(1234567.891, 0, false), QStringLiteral("1234568"));
    EXPECT_EQ(formatNumber(-0.004, 2, true), QStringLiteral("0.00"));
    EXPECT_EQ(formatNumber(-12.5, 1, true), QStringLiteral("-12.5"));
    NumberFormat de{QLatin1Char(','), QLatin1Char('.'), 3};
    EXPECT_EQ(formatNumber(1234.5, 2, true, de), QStringLiteral("1.234,50"));
    EXPECT_EQ(formatInteger(-1234567, true, de), QStringLiteral("-1.234.567"));
    EXPECT_EQ(formatInteger(INT64_MIN, false), QStringLiteral("-9223372036854775808"));
    NumberFormat none{QLatin1Char('.'), QLatin1Char(','), 0};
    EXPECT_EQ(formatInteger(1234567, true, none), QStringLiteral("1234567"));

    // setUser changes a format shared by later callers, so resetUser restores it before the test
    // ends.
    NumberFormat::setUser(de);
    EXPECT_EQ(NumberFormat::user().decimalSeparator, QLatin1Char(','));
    NumberFormat::resetUser();
}

// Only U+0020 is taken off: tabs and the no-break space U+00A0 stay, and a text of spaces alone
// becomes empty.
TEST(VbTrim, TakesOffBlanksOnly) {
    const struct {
        QString text, trim, ltrim, rtrim;
    } cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
        {QString::fromUtf8("\u00a0x "), QString::fromUtf8("\u00a0x"), QString::fromUtf8("\u00a0x "),
         QString::fromUtf8("\u00a0x")},
        {"   ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tn::vb::trim(c.text), c.trim) << c.text.toStdString();
        EXPECT_EQ(tn::vb::ltrim(c.text), c.ltrim) << c.text.toStdString();
        EXPECT_EQ(tn::vb::rtrim(c.text), c.rtrim) << c.text.toStdString();
    }
}
