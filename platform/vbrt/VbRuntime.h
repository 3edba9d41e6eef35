#pragma once
// The VB runtime semantics the suite relies on: rounding, Val, IsNumeric and number parsing.
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/vbrt/NumberFormat.h"
#include "platform/vbrt/OleDate.h"

namespace tn::vb {

// Rounds to the nearest whole number, halves to the even neighbour (VB's CInt/CLng/Round rule).
double roundHalfEven(double value);
// Rounds to `decimals` places, halves to even.
double roundHalfEven(double value, int decimals);
// Rounds to a whole number, halves to even, clamped into the 64-bit range (NaN gives 0).
int64_t roundToInt64(double value);
// a / b for integers, the quotient rounded half to even (b > 0).
int64_t divRoundHalfEven(int64_t a, int64_t b);

// The number a text begins with, as VB's Val reads it: leading blanks, tabs and line feeds are skipped, blanks
// inside the number are ignored, "&H" and "&O" prefixes read hexadecimal and octal (16-bit signed when short
// enough, else 32-bit signed), and reading stops at the first character that cannot continue the number.
double val(const QString& text);

// Whether the text reads as a number as a whole: optional blanks around, a sign, digits with optional grouping
// commas, a decimal point, an exponent, or "&H"/"&O" forms.
bool isNumeric(const QString& text);

// A text in decimal or "&H" hexadecimal (as VB's CLng accepts) to a 32-bit number; nullopt when it is not one
// or does not fit. Decimal values are rounded half to even.
std::optional<int32_t> toInt32(const QString& text);

// The text before its first NUL character, the whole text when it holds none: what a fixed-length buffer
// filled by a platform call holds.
QString beforeNul(const QString& text);

// VB's Trim, LTrim and RTrim: blanks (U+0020) only are taken off; tabs and other spaces stay.
QString trim(const QString& text);
QString ltrim(const QString& text);
QString rtrim(const QString& text);

} // namespace tn::vb
