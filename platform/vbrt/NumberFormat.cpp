/*
 * Turns integers and doubles into text in a given NumberFormat, and keeps the program's user
 * format. user() returns a format set by setUser when there is one; otherwise it returns the
 * system locale's format, which is read once. formatNumber rounds with roundHalfEven, prints fixed
 * decimals through Qt, splits at '.', groups the integer part and puts in the format's decimal
 * separator. formatInteger groups the digits of the magnitude and adds the sign afterwards. A
 * mutex guards the format set by setUser, so setUser and resetUser can run while user() is being
 * called.
 */
#include "platform/vbrt/NumberFormat.h"

#include "platform/vbrt/VbRuntime.h"

#include <QLocale>
#include <cmath>
#include <mutex>
#include <optional>

namespace tn::vb {

namespace {
std::mutex userMutex;
std::optional<NumberFormat> userOverride;
} // namespace

NumberFormat NumberFormat::c() { return NumberFormat{}; }

NumberFormat NumberFormat::user() {
    // The system's format is read once: asking the locale costs more than most numbers it formats.
    static const NumberFormat system = [] {
        const QLocale sys = QLocale::system();
        NumberFormat f;
        const QString dec = sys.decimalPoint();
        const QString grp = sys.groupSeparator();
        // A separator longer than one character does not fit a QChar, so the default stays; an
        // empty group separator turns grouping off.
        if (dec.size() == 1)
            f.decimalSeparator = dec[0];
        if (grp.size() == 1)
            f.groupSeparator = grp[0];
        else if (grp.isEmpty())
            f.groupSize = 0;
        return f;
    }();
    // The static above is initialised once by the language's own rules; the mutex guards only the
    // set format.
    std::lock_guard lock(userMutex);
    return userOverride ? *userOverride : system;
}

void NumberFormat::setUser(const NumberFormat& format) {
    std::lock_guard lock(userMutex);
    userOverride = format;
}

void NumberFormat::resetUser() {
    std::lock_guard lock(userMutex);
    userOverride.reset();
}

QString groupDigits(const QString& digits, const NumberFormat& format) {
    // A group size of zero or less, or no more digits than one group, leaves the text unchanged.
    if (format.groupSize <= 0 || digits.size() <= format.groupSize)
        return digits;
    QString out;
    out.reserve(digits.size() + digits.size() / format.groupSize);
    // `lead` is the length of the first, short group: "1234567" with groups of 3 gives lead 1 and
    // separators before indexes 1 and 4, "1,234,567"; "123456" gives lead 0 and "123,456".
    const qsizetype lead = digits.size() % format.groupSize;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i - lead) % format.groupSize == 0)
            out += format.groupSeparator;
        out += digits[i];
    }
    return out;
}

QString formatInteger(long long value, bool grouping, const NumberFormat& format) {
    const bool negative = value < 0;
    // Through unsigned so the smallest value has a magnitude too.
    unsigned long long mag = negative ? 0ull - static_cast<unsigned long long>(value) : value;
    QString digits = QString::number(mag);
    if (grouping)
        digits = groupDigits(digits, format);
    return negative ? QLatin1Char('-') + digits : digits;
}

QString formatNumber(double value, int decimals, bool grouping, const NumberFormat& format) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // Decimals are clamped: -2 becomes 0 and 20 becomes 15.
    decimals = qBound(0, decimals, 15);
    const double rounded = roundHalfEven(value, decimals);
    // The text is built from the magnitude; the sign is added separately below.
    QString text = QString::number(std::fabs(rounded), 'f', decimals);
    QString intPart = text, frac;
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0) {
        intPart = text.left(dot);
        frac = text.mid(dot + 1);
    }
    if (grouping)
        intPart = groupDigits(intPart, format);
    QString out;
    // A value that rounds to zero gets no sign: -0.004 with 2 decimals gives "0.00".
    const bool negative = std::signbit(rounded) && rounded != 0.0;
    if (negative)
        out += u'-';
    out += intPart;
    // With no decimals there is no separator and no fraction.
    if (decimals > 0) {
        out += format.decimalSeparator;
        out += frac;
    }
    return out;
}

} // namespace tn::vb
