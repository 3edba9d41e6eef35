#pragma once
// Number texts in the "C" form and in the user's number format, which tests can pin.
#include <QChar>
#include <QString>

namespace tn::vb {

struct NumberFormat {
    QChar decimalSeparator = QLatin1Char('.');
    QChar groupSeparator = QLatin1Char(',');
    int groupSize = 3; // 0 means no grouping

    // The fixed "C" form: "." and "," in groups of three.
    static NumberFormat c();
    // The user's number format: the system locale's, unless a test or the program set one.
    static NumberFormat user();
    static void setUser(const NumberFormat& format);
    static void resetUser();
};

// `value` with exactly `decimals` decimals (rounded half to even on the decimal value); grouped when asked.
QString formatNumber(double value, int decimals, bool grouping, const NumberFormat& format = NumberFormat::c());
// An integer with optional grouping.
QString formatInteger(long long value, bool grouping, const NumberFormat& format = NumberFormat::c());
// Inserts the group separators into a run of digits (no sign, no decimals).
QString groupDigits(const QString& digits, const NumberFormat& format);

} // namespace tn::vb
