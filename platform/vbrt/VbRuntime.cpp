#include "platform/vbrt/VbRuntime.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace tn::vb {

// Infinities and NaN come back unchanged.
double roundHalfEven(double value) {
    if (!std::isfinite(value))
        return value;
    // nearbyint honours the current rounding mode; the default (to nearest) is halves to even.
    const int saved = std::fegetround();
    // A non-default mode is switched only for the one call and then restored, so the caller's
    // floating-point environment is the same afterwards; with it 2.5 gives 2 and 3.5 gives 4.
    if (saved != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    if (saved != FE_TONEAREST)
        std::fesetround(saved);
    return r;
}

// Scales, rounds to a whole number and scales back: 0.125 at 2 decimals becomes 12.5, which goes
// to the even 12, giving 0.12. Zero or negative decimals round to a whole number.
double roundHalfEven(double value, int decimals) {
    if (decimals <= 0)
        return roundHalfEven(value);
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    // When the scaled value is not finite, because the value or the scale itself is too large, the
    // value comes back unrounded.
    if (!std::isfinite(scaled))
        return value;
    return roundHalfEven(scaled) / scale;
}

int64_t roundToInt64(double value) {
    if (std::isnan(value))
        return 0;
    const double r = roundHalfEven(value);
    // The literal is 2^63, one past INT64_MAX, so anything at or above it clamps, and below it the
    // cast is in range; -2^63 is exactly INT64_MIN.
    if (r >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// C++ division truncates toward zero, so the remainder takes a's sign. q then moves one step away
// from zero when the remainder's magnitude is over half of b, or exactly half with q odd. For 7/2,
// q is 3 and r is 1, a half with an odd q, so the result is 4. For -5/2, q is -2 and even, so it
// stays -2.
int64_t divRoundHalfEven(int64_t a, int64_t b) {
    int64_t q = a / b;
    int64_t r = a % b;
    if (r == 0)
        return q;
    const bool negative = (r < 0);
    // |r| < b, so 2|r| only overflows for b near the 64-bit limit; compare without doubling.
    const int64_t mag = negative ? -r : r;
    // rest is the distance to the next multiple of b, so mag > rest is the same test as 2*mag > b,
    // done without doubling.
    const int64_t rest = b - mag;
    if (mag > rest || (mag == rest && (q & 1)))
        q += negative ? -1 : 1;
    return q;
}

namespace {

// Blanks here are space, tab, line feed and carriage return; the trim functions below take off the
// space alone.
bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Reads "&H..." or "&O..." at text[i]; i points at '&'. Returns nullopt when no digit follows.
std::optional<double> readRadix(const QString& text, qsizetype i, bool stopAtBlank, qsizetype* end) {
    if (i + 1 >= text.size())
        return std::nullopt;
    const QChar kind = text[i + 1].toUpper();
    int base = 0;
    if (kind == u'H')
        base = 16;
    else if (kind == u'O')
        base = 8;
    else
        return std::nullopt;
    uint64_t v = 0;
    int digits = 0;
    qsizetype j = i + 2;
    for (; j < text.size(); ++j) {
        const QChar c = text[j];
        // In val's mode blanks between digits are skipped, so "&H F F" reads as &HFF; in
        // parseDecimal's mode a blank ends the digits.
        if (!stopAtBlank && isBlank(c))
            continue;
        const int d = c.isDigit() ? c.digitValue() : (base == 16 && c.toUpper() >= u'A' && c.toUpper() <= u'F')
                                                         ? c.toUpper().unicode() - u'A' + 10
                                                         : -1;
        // The first character that is no digit of this base ends the literal; for example, '8'
        // ends an octal one.
        if (d < 0 || d >= base)
            break;
        v = v * base + d;
        // Masking at each step keeps v within 32 bits, so high digits of a long literal fall away.
        if (v > 0xFFFFFFFFull)
            v &= 0xFFFFFFFFull; // VB keeps the low 32 bits of an over-long literal
        ++digits;
    }
    // end is set even when no digit was read, so the caller can see where reading stopped.
    if (end)
        *end = j;
    if (digits == 0)
        return std::nullopt;
    // Values up to 0xFFFF read as signed 16-bit, so &HFFFF is -1 while &H10000 is 65536; larger
    // values read as signed 32-bit, so &HFFFFFFFF is -1.
    if (v <= 0xFFFF)
        return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(v)));
    return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

} // namespace

double val(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // Only an '&' as the first non-blank character starts a radix literal; a failed one such as
    // "&Hxyz" gives 0 rather than falling back to decimal.
    if (i < text.size() && text[i] == u'&') {
        auto r = readRadix(text, i, false, nullptr);
        return r.value_or(0.0);
    }
    // Collect the characters of a decimal number, ignoring blanks inside it.
    QByteArray num;
    bool digitsSeen = false, pointSeen = false, expSeen = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isBlank(c))
            continue;
        if (c.isDigit() && c.unicode() < 128) {
            num += char(c.unicode());
            digitsSeen = true;
        } else if ((c == u'+' || c == u'-') && (num.isEmpty() || (expSeen && (num.endsWith('E'))))) {
            num += char(c.unicode());
        } else if (c == u'.' && !pointSeen && !expSeen) {
            num += '.';
            pointSeen = true;
        } else if ((c.toUpper() == u'E' || c.toUpper() == u'D') && digitsSeen && !expSeen) {
            num += 'E';
            expSeen = true;
        } else {
            break;
        }
    }
    // Drop a dangling exponent or sign so the rest still reads.
    while (!num.isEmpty() && (num.endsWith('E') || num.endsWith('+') || num.endsWith('-')))
        num.chop(1);
    // With no digit the text held no number, as in "abc" or a lone "-", and Val gives 0.
    if (!digitsSeen)
        return 0.0;
    bool ok = false;
    const double v = num.toDouble(&ok);
    return ok ? v : 0.0;
}

namespace {

// Parses a whole decimal number text (with optional grouping commas); nullopt when it is not one.
std::optional<double> parseDecimal(const QString& raw) {
    // trimmed removes the surrounding whitespace, so " 12 " passes, but "1 2" stops at the inner
    // blank and then fails the end check.
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (t.startsWith(u'&')) {
        qsizetype end = 0;
        auto r = readRadix(t, 0, true, &end);
        // The literal must fill the whole trimmed text: "&H" alone has no digits, and "&H1Fz"
        // stops before the end, so both fail.
        if (!r || end != t.size())
            return std::nullopt;
        return r;
    }
    QByteArray num;
    qsizetype i = 0;
    if (t[i] == u'+' || t[i] == u'-')
        num += char(t[i++].unicode());
    bool digits = false, point = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.unicode() < 128 && c.isDigit()) {
            num += char(c.unicode());
            digits = true;
        } else if (c == u',' && !point && digits) {
            continue; // grouping
        } else if (c == u'.' && !point) {
            num += '.';
            point = true;
        } else {
            break;
        }
    }
    // A sign or point with no digit, such as "." or "-", is not a number; "+.5" passes because of
    // the 5.
    if (!digits)
        return std::nullopt;
    if (i < t.size() && (t[i].toUpper() == u'E' || t[i].toUpper() == u'D')) {
        num += 'E';
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            num += char(t[i++].unicode());
        bool expDigits = false;
        for (; i < t.size() && t[i].unicode() < 128 && t[i].isDigit(); ++i) {
            num += char(t[i].unicode());
            expDigits = true;
        }
        // An exponent letter must have digits after it, so "1e" and "1e+" fail.
        if (!expDigits)
            return std::nullopt;
    }
    // Any character left after the number makes the whole text fail: "12a" stops here.
    if (i != t.size())
        return std::nullopt;
    bool ok = false;
    const double v = num.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

bool isNumeric(const QString& text) { return parseDecimal(text).has_value(); }

// The value is rounded before the range check, so "2.5" gives 2 and "2147483647.4" still fits,
// while "2147483648" does not.
std::optional<int32_t> toInt32(const QString& text) {
    auto v = parseDecimal(text);
    if (!v)
        return std::nullopt;
    const double r = roundHalfEven(*v);
    if (r < -2147483648.0 || r > 2147483647.0)
        return std::nullopt;
    return static_cast<int32_t>(r);
}

QString beforeNul(const QString& text) {
    const qsizetype p = text.indexOf(QChar(u'\0'));
    return p < 0 ? text : text.left(p);
}

// When nothing is removed, the same QString is returned, so its characters are not copied.
QString ltrim(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    return i == 0 ? text : text.mid(i);
}

QString rtrim(const QString& text) {
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == QLatin1Char(' '))
        --n;
    return n == text.size() ? text : text.left(n);
}

QString trim(const QString& text) {
    // One pass and at most one copy: tag and field texts go through here by the thousand.
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == QLatin1Char(' '))
        ++from;
    while (to > from && text[to - 1] == QLatin1Char(' '))
        --to;
    // A text of spaces alone ends with from equal to to and gives an empty text.
    return (from == 0 && to == text.size()) ? text : text.mid(from, to - from);
}

} // namespace tn::vb
