/*
 * Turns numbers and OLE date serials into en-US text and reads such text back, with one fixed
 * locale. Integers are written backwards into stack buffers by a digit helper that shortDate
 * shares, while doubles go through printf's %G. Every date formatter first splits its serial into
 * DateParts through fromSerial, which counts days from 1970. daySerial and toSerial go the other
 * way, and parseDate ends in daySerial. parseNumber and formatNumber keep their cost linear in the
 * text and round in integers where the value fits.
 */
#include "vbscript/EngineLocale.h"

#include "vbscript/Value.h"

#include <QByteArray>
#include <QDate>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <string>

namespace tn::vbs::locale {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// printf's %g with `digits` significant digits, written the way VB writes exponents: "1E+20", "1.5E-07".
QString formatG(double v, int digits) {
    // Also catches negative zero, which %G would write as "-0".
    if (v == 0)
        return QStringLiteral("0");
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    // %G picks fixed or exponent form by magnitude and drops trailing zeros; its exponent has at
    // least two digits, hence "E-07".
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    return QString::fromLatin1(buf);
}

} // namespace

namespace {

// Writes the decimal digits of u so they end just before `end`; returns where they begin.
char16_t* digitsBefore(char16_t* end, uint64_t u) {
    // A do-while, so that zero still writes a single "0".
    do {
        *--end = static_cast<char16_t>(u'0' + u % 10);
        u /= 10;
    } while (u);
    return end;
}

} // namespace

char16_t* writeIntBefore(char16_t* end, int64_t v) {
    // Negating in unsigned arithmetic keeps INT64_MIN defined, where -v would overflow.
    char16_t* p = digitsBefore(end, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    if (v < 0)
        *--p = u'-';
    return p;
}

QString intText(int64_t v) {
    // Twenty characters suffice: nineteen digits of INT64_MIN and its sign.
    char16_t buf[24];
    char16_t* end = buf + 24;
    char16_t* p = writeIntBefore(end, v);
    return QString(reinterpret_cast<const QChar*>(p), end - p);
}

QString formatDouble(double v) {
    return formatG(v, 15);
}

QString formatSingle(float v) {
    return formatG(static_cast<double>(v), 7);
}

QString formatCurrency(int64_t units) {
    const bool neg = units < 0;
    // Units are ten-thousandths; for example, -12500 gives a=12500, integer part "1" and fraction
    // 2500, written "2500" then chopped to "25", so "-1.25".
    const uint64_t a = neg ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    QString s = QString::number(a / 10000);
    uint64_t frac = a % 10000;
    // A whole amount has no point at all: 30000 units give "3".
    if (frac) {
        QString f = QString::number(frac).rightJustified(4, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        s += QLatin1Char('.') + f;
    }
    return neg ? QLatin1Char('-') + s : s;
}

bool parseNumber(const QString& text, double& out) {
    const QStringView t = QStringView(text).trimmed();
    if (t.isEmpty())
        return false;
    noteWork(t.size());
    if (t.size() > 2 && t[0] == QLatin1Char('&')) {
        const QChar k = t[1].toUpper();
        int base = k == QLatin1Char('H') ? 16 : k == QLatin1Char('O') ? 8 : 0;
        if (!base)
            return false;
        bool ok = false;
        // A signed 32-bit pattern is the widest form; longer or larger texts are no number.
        qulonglong v = t.mid(2).toULongLong(&ok, base);
        // Examples: "&HFFFF" has four digits and reads as int16 -1; "&H0FFFF" has five, so it
        // reads as 65535; "&HFFFFFFFF" reads as int32 -1.
        if (!ok || v > 0xFFFFFFFFull)
            return false;
        // Short forms are 16-bit, longer ones 32-bit, both signed.
        if (v <= 0xFFFF && t.size() - 2 <= (base == 16 ? 4 : 6))
            out = static_cast<int16_t>(v);
        else
            out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    // The digits are read into at most 40 significant ones and a power of ten, so that a long text (a page
    // may hand over millions of zeros) costs linear time.
    std::string mantissa;
    // `dropped` counts integer digits past the 40 kept, and `fracShift` counts digits after the
    // point, including leading zeros. The value is then mantissa × 10^(e + dropped − fracShift).
    int64_t dropped = 0, fracShift = 0, e = 0;
    bool digits = false, point = false, exp = false, negative = false, expNegative = false;
    qsizetype i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.isDigit() && c.unicode() < 128) {
            const char d = static_cast<char>(c.unicode());
            if (exp) {
                // The exponent stops growing once it reaches 100000; the range checks below reject
                // or zero anything that large.
                if (e < 100000)
                    e = e * 10 + (d - '0');
                continue;
            }
            digits = true;
            // Leading zeros are never stored, but after the point they still shift the value. For
            // "0.00123", fracShift reaches 5 and mantissa is "123", giving 123e-5.
            if (mantissa.empty() && d == '0') {
                if (point)
                    ++fracShift;
            } else if (mantissa.size() < 40) {
                mantissa.push_back(d);
                if (point)
                    ++fracShift;
            } else if (!point) {
                // Fraction digits beyond the 40 kept are dropped without count, since they only
                // add precision.
                ++dropped;
            }
        } else if (c == QLatin1Char(',') && !point && !exp && digits) {
            // Grouping commas are skipped only after a digit and before the point or exponent:
            // "1,000" reads 1000, while ",1" and "1.0,0" fail.
            continue;
        } else if (c == QLatin1Char('.') && !point && !exp) {
            point = true;
        } else if ((c == QLatin1Char('e') || c == QLatin1Char('E') || c == QLatin1Char('d') ||
                    c == QLatin1Char('D')) &&
                   digits && !exp) {
            exp = true;
            // 'D' marks an exponent as 'E' does; an optional sign follows, which is consumed here.
            if (i + 1 < t.size() && (t[i + 1] == QLatin1Char('+') || t[i + 1] == QLatin1Char('-')))
                expNegative = t[++i] == QLatin1Char('-');
            // An exponent needs at least one digit, so "1E" and "1E+" are no numbers.
            if (i + 1 >= t.size() || !t[i + 1].isDigit())
                return false;
        } else {
            return false;
        }
    }
    if (!digits)
        return false;
    // Only zeros were seen, such as "000" or "0.0".
    if (mantissa.empty()) {
        out = 0;
        return true;
    }
    const int64_t power = (expNegative ? -e : e) + dropped - fracShift;
    // Far past the largest double; rejected here before a huge exponent string is built.
    if (power > 400)
        return false;
    // Underflows to zero in any case.
    if (power < -400) {
        out = 0;
        return true;
    }
    bool ok = false;
    const std::string compact = (negative ? "-" : "") + mantissa + "e" + std::to_string(power);
    out = QByteArray::fromStdString(compact).toDouble(&ok);
    // An overflow to infinity, such as "1e309", is no number.
    return ok && std::isfinite(out);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so February's leap day falls at its end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

constexpr int64_t kZeroDays = -25569; // 1899-12-30 counted from 1970-01-01

} // namespace

DateParts fromSerial(double serial) {
    DateParts p;
    // Far outside the dates the language has; clamped so the arithmetic below stays defined.
    if (!(serial > -1e8 && serial < 1e8))
        serial = serial > 0 ? 1e8 : -1e8;
    // The whole part, truncated toward zero, is the day, and the absolute fraction is the time.
    // For example, -1.25 is day -1 at 6:00, that is, 1899-12-29 06:00.
    double whole = std::trunc(serial);
    double frac = std::fabs(serial - whole);
    // Times are kept to the second, rounded; a time that rounds to a whole day moves to the next day.
    int64_t secs = std::llround(frac * 86400.0);
    // For example, 0.9999999 rounds to 86400 seconds and becomes midnight of day 1.
    if (secs >= 86400) {
        secs -= 86400;
        whole += serial < 0 ? -1 : 1;
    }
    civilFromDays(static_cast<int64_t>(whole) + kZeroDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

double daySerial(int year, int month, int day) {
    // Months carry into years, then days count from the first of the month.
    int64_t m0 = static_cast<int64_t>(year) * 12 + (month - 1);
    // Floor division, so negative month counts borrow from the year. Year 2024 with month 13 gives
    // 2025/1, and month 0 gives 2023/12.
    int64_t y = m0 >= 0 ? m0 / 12 : (m0 - 11) / 12;
    int m = static_cast<int>(m0 - y * 12) + 1;
    // Past this, the day count could overflow the int conversions in civilFromDays.
    if (y < -1000000 || y > 1000000)
        return NAN;
    // Days carry freely: day 0 is the last day of the previous month, and day 32 of January is
    // February 1.
    return static_cast<double>(daysFromCivil(y, m, 1) - kZeroDays + (day - 1));
}

double toSerial(int year, int month, int day, int hour, int minute, int second) {
    double d = daySerial(year, month, day);
    double t = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before day 0, the time is subtracted so that its absolute fraction is the time of day:
    // 1899-12-29 06:00 gives -1 - 0.25 = -1.25, which fromSerial reads back.
    return d < 0 ? d - t : d + t;
}

bool validSerial(double serial) {
    // 1/1/100 to 12/31/9999.
    return std::isfinite(serial) && serial >= -657434.0 && serial < 2958466.0;
}

QString shortDate(double serial) {
    DateParts p = fromSerial(serial);
    // Built backwards in one buffer: year, day, month.
    char16_t buf[40];
    char16_t* end = buf + 40;
    // The year goes in last-written-first; its absolute value avoids negating a negative in
    // unsigned.
    char16_t* q = digitsBefore(end, static_cast<uint64_t>(std::abs(p.year)));
    if (p.year < 0)
        *--q = u'-';
    *--q = u'/';
    q = digitsBefore(q, static_cast<uint64_t>(p.day));
    *--q = u'/';
    q = digitsBefore(q, static_cast<uint64_t>(p.month));
    return QString(reinterpret_cast<const QChar*>(q), end - q);
}

QString longTime(double serial) {
    DateParts p = fromSerial(serial);
    // Hour 0 shows as 12 AM and hour 12 as 12 PM.
    int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    return QStringLiteral("%1:%2:%3 %4")
        .arg(h12)
        .arg(p.minute, 2, 10, QLatin1Char('0'))
        .arg(p.second, 2, 10, QLatin1Char('0'))
        .arg(p.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString generalDate(double serial) {
    DateParts p = fromSerial(serial);
    bool hasTime = p.hour || p.minute || p.second;
    // Serial 0 shows "12/30/1899", and 0.5 shows "12:00:00 PM" alone.
    bool hasDate = std::trunc(serial) != 0 || !hasTime;
    if (!hasTime)
        return shortDate(serial);
    if (!hasDate)
        return longTime(serial);
    return shortDate(serial) + QLatin1Char(' ') + longTime(serial);
}

QString longDate(double serial) {
    DateParts p = fromSerial(serial);
    // QDate counts Monday as 1 and Sunday as 7; mod 7 plus 1 maps Sunday to 1 and Monday to 2, the
    // numbering weekdayName takes.
    int wd = QDate(p.year, p.month, p.day).dayOfWeek() % 7 + 1;
    return QStringLiteral("%1, %2 %3, %4")
        .arg(weekdayName(wd, false), monthName(p.month, false))
        .arg(p.day)
        .arg(p.year);
}

QString shortTime(double serial) {
    DateParts p = fromSerial(serial);
    return QStringLiteral("%1:%2")
        .arg(p.hour, 2, 10, QLatin1Char('0'))
        .arg(p.minute, 2, 10, QLatin1Char('0'));
}

QString monthName(int month, bool abbreviate) {
    if (month < 1 || month > 12)
        return {};
    QString n = QString::fromLatin1(kMonths[month - 1]);
    return abbreviate ? n.left(3) : n;
}

QString weekdayName(int weekday, bool abbreviate) {
    if (weekday < 1 || weekday > 7)
        return {};
    QString n = QString::fromLatin1(kDays[weekday - 1]);
    return abbreviate ? n.left(3) : n;
}

namespace {

int monthFromWord(const QString& w) {
    if (w.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        QString m = QString::fromLatin1(kMonths[i]);
        // The first month whose name begins with the word wins: "mar" is March, and "ju" is too
        // short to tell June from July.
        if (m.startsWith(w, Qt::CaseInsensitive))
            return i + 1;
    }
    if (w.compare(QLatin1String("sept"), Qt::CaseInsensitive) == 0)
        return 9;
    return 0;
}

bool isWeekdayWord(const QString& w) {
    if (w.size() < 3)
        return false;
    for (const char* d : kDays)
        if (QString::fromLatin1(d).startsWith(w, Qt::CaseInsensitive))
            return true;
    return false;
}

int fullYear(int y, int digits) {
    // A one- or two-digit year takes a century: 29 gives 2029 and 30 gives 1930.
    if (digits <= 2)
        return y < 30 ? 2000 + y : 1900 + y;
    return y;
}

} // namespace

bool parseDate(const QString& text, double& serial) {
    QString t = text.trimmed();
    // The length cap bounds the regex and token work.
    if (t.isEmpty() || t.size() > 100)
        return false;
    int hour = 0, minute = 0, second = 0;
    bool hasTime = false;
    static const QRegularExpression timeRe(
        QStringLiteral("(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?(?:\\.\\d+)?\\s*([AaPp][Mm]?)?(?![\\w])|"
                       "(\\d{1,2})\\s*([AaPp][Mm])(?![\\w])"));
    // The time is found anywhere in the text and then cut out, so "1/2/2024 3:04 PM" and "3:04 PM
    // 1/2/2024" read alike.
    QRegularExpressionMatch m = timeRe.match(t);
    if (m.hasMatch()) {
        hasTime = true;
        QString ampm;
        if (m.capturedLength(1)) {
            hour = m.captured(1).toInt();
            minute = m.captured(2).toInt();
            second = m.capturedLength(3) ? m.captured(3).toInt() : 0;
            ampm = m.captured(4);
        } else {
            hour = m.captured(5).toInt();
            ampm = m.captured(6);
        }
        if (!ampm.isEmpty()) {
            if (hour < 1 || hour > 12)
                return false;
            bool pm = ampm[0].toUpper() == QLatin1Char('P');
            // 12 AM becomes 0 and 12 PM stays 12; other PM hours gain 12.
            hour = hour % 12 + (pm ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        // The gap is replaced by a space so that the numbers on both sides stay separate tokens.
        t = QString(t.left(m.capturedStart()) + QLatin1Char(' ') + t.mid(m.capturedEnd())).trimmed();
    }
    double timePart = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // A time alone gives a serial below 1, on day 0.
    if (t.isEmpty()) {
        if (!hasTime)
            return false;
        serial = timePart;
        return true;
    }
    // Date tokens: numbers (with their digit counts) and at most one month word; weekday words are ignored.
    struct Num {
        int v;
        int digits;
    };
    std::vector<Num> nums;
    int month = 0;
    bool monthFirst = false;
    bool isoLike = false;
    int i = 0;
    while (i < t.size()) {
        QChar c = t[i];
        if (c.isDigit()) {
            int j = i;
            while (j < t.size() && t[j].isDigit())
                ++j;
            if (j - i > 4)
                return false;
            nums.push_back({t.mid(i, j - i).toInt(), j - i});
            i = j;
        } else if (c.isLetter()) {
            int j = i;
            while (j < t.size() && t[j].isLetter())
                ++j;
            QString w = t.mid(i, j - i);
            int mo = monthFromWord(w);
            // A second month word is no weekday, so it fails the text.
            if (mo && !month) {
                month = mo;
                monthFirst = nums.empty();
            } else if (!isWeekdayWord(w)) {
                return false;
            }
            i = j;
            // A period after a word is skipped, as in "Dec. 14".
            if (i < t.size() && t[i] == QLatin1Char('.'))
                ++i;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char(',') || c.isSpace() ||
                   c == QLatin1Char('.')) {
            // A dash after exactly one four-digit number marks year-month-day order.
            if (c == QLatin1Char('-') && nums.size() == 1 && nums[0].digits == 4)
                isoLike = true;
            ++i;
        } else {
            return false;
        }
    }
    int y = 0, mo = 0, d = 0;
    const int currentYear = QDate::currentDate().year();
    if (month) {
        mo = month;
        if (nums.size() == 2) {
            // With one of two numbers, "December 14 2026" and "14 December 26" read day then year.
            if (nums[0].digits >= 3) { // 2026 December 14
                y = nums[0].v;
                d = nums[1].v;
            } else {
                d = nums[0].v;
                y = fullYear(nums[1].v, nums[1].digits);
            }
        } else if (nums.size() == 1) {
            // "December 2026" names the first of the month, while "December 14" takes the current
            // year.
            if (nums[0].digits >= 3 || nums[0].v > 31) {
                y = fullYear(nums[0].v, nums[0].digits);
                d = 1;
            } else {
                d = nums[0].v;
                y = currentYear;
            }
        } else {
            return false;
        }
        (void)monthFirst;
    } else if (nums.size() == 3) {
        if (nums[0].digits >= 3 || isoLike) { // yyyy-mm-dd
            y = nums[0].v;
            mo = nums[1].v;
            d = nums[2].v;
        } else {
            mo = nums[0].v;
            d = nums[1].v;
            y = fullYear(nums[2].v, nums[2].digits);
            // Month first unless the first number cannot be a month: "25/12/2024" reads as
            // December 25.
            if (mo > 12 && d <= 12)
                std::swap(mo, d);
        }
    } else if (nums.size() == 2) {
        // Here the first number counts as the month; "3/2024" is March 1, 2024.
        if (nums[1].digits >= 3) { // m/yyyy
            mo = nums[0].v;
            d = 1;
            y = nums[1].v;
        } else {
            mo = nums[0].v;
            d = nums[1].v;
            y = currentYear;
            if (mo > 12 && d <= 12)
                std::swap(mo, d);
        }
    } else {
        return false;
    }
    // Two-digit years were expanded above, so y < 100 only comes from a written year such as
    // "0099", which is rejected.
    if (y < 100 || y > 9999 || !QDate(y, mo, d).isValid())
        return false;
    serial = daySerial(y, mo, d) + timePart;
    return true;
}

QString formatNumber(double v, int decimals, int leadingZero, int parens, int grouping) {
    // Any negative count, including the -1 callers pass for a default, means two decimals.
    if (decimals < 0)
        decimals = 2;
    if (decimals > 255)
        decimals = 255;
    const bool negative = v < 0;
    const double a = std::fabs(v);
    // The digits before and after the point. Halves round away from zero here, as the formatting functions
    // do; values that fit 53 bits are done in integers, the rest through the C formatter.
    QString intDigits, fracDigits;
    static const double kScales[] = {1,   10,  100,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool done = false;
    if (decimals <= 15) {
        // Halves round up on the absolute value, which is rounding away from zero. For example,
        // 1234.5678 with two decimals gives r=123457, then "1234" and "57".
        const double r = std::floor(a * kScales[decimals] + 0.5);
        // Below 2^53 a double holds the integer exactly, so division and remainder give true
        // digits.
        if (r < 9007199254740992.0) {
            const uint64_t ri = static_cast<uint64_t>(r);
            const uint64_t si = static_cast<uint64_t>(kScales[decimals]);
            intDigits = intText(static_cast<int64_t>(ri / si));
            if (decimals > 0)
                fracDigits =
                    intText(static_cast<int64_t>(ri % si)).rightJustified(decimals, QLatin1Char('0'));
            done = true;
        }
    }
    if (!done) {
        // Larger values, or more than 15 decimals, use Qt's fixed-point formatting, with at most
        // 100 fraction digits.
        const QString digits = QString::number(a, 'f', std::min(decimals, 100));
        const qsizetype dot = digits.indexOf(QLatin1Char('.'));
        intDigits = dot < 0 ? digits : digits.left(dot);
        fracDigits = decimals > 0 && dot >= 0 ? digits.mid(dot + 1) : QString();
    }
    bool zero = true;
    for (QChar c : intDigits)
        zero = zero && c == QLatin1Char('0');
    for (QChar c : fracDigits)
        zero = zero && c == QLatin1Char('0');
    // A negative value that rounds to all zeros, such as -0.001 with two decimals, gets no sign.
    const bool neg = negative && !zero;

    QString out(intDigits.size() * 4 / 3 + fracDigits.size() + 4, Qt::Uninitialized);
    QChar* o = out.data();
    QChar* const begin = o;
    if (neg)
        *o++ = parens == -1 ? QLatin1Char('(') : QLatin1Char('-');
    // Only leadingZero 0 drops the zero, and only when a fraction follows: 0.5 gives ".50".
    if (!(intDigits == QLatin1String("0") && leadingZero == 0 && decimals > 0)) {
        const qsizetype n = intDigits.size();
        const QChar* d = intDigits.constData();
        for (qsizetype i = 0; i < n; ++i) {
            // Every grouping value but 0 groups. A comma goes before each digit with a multiple of
            // three digits after it, so 1234567 becomes "1,234,567".
            if (grouping != 0 && i > 0 && (n - i) % 3 == 0)
                *o++ = QLatin1Char(',');
            *o++ = d[i];
        }
    }
    if (decimals > 0) {
        *o++ = QLatin1Char('.');
        for (QChar c : fracDigits)
            *o++ = c;
    }
    if (neg && parens == -1)
        *o++ = QLatin1Char(')');
    out.truncate(o - begin);
    return out;
}

} // namespace tn::vbs::locale
