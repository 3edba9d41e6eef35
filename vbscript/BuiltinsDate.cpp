// Date and time functions. Dates are OLE serials in local wall-clock time.
#include "vbscript/BuiltinSupport.h"
#include "vbscript/Builtins.h"
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"
#include "vbscript/EngineLocale.h"

#include <QDate>
#include <QDateTime>
#include <cmath>

namespace tn::vbs {

namespace {

using locale::DateParts;

double nowSerial() {
    // Builds the serial from local date and time fields down to whole seconds, so milliseconds are
    // dropped.
    QDateTime now = QDateTime::currentDateTime();
    QDate d = now.date();
    QTime t = now.time();
    return locale::toSerial(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

Value fnNow(Runtime&, const Args&) {
    return Value::date(nowSerial());
}
Value fnDate(Runtime&, const Args&) {
    // The whole part of the serial is the date. Time below keeps only the fraction.
    return Value::date(std::trunc(nowSerial()));
}
Value fnTime(Runtime&, const Args&) {
    double n = nowSerial();
    return Value::date(n - std::trunc(n));
}
Value fnTimer(Runtime&, const Args&) {
    // Seconds since local midnight, milliseconds included, returned as Single.
    QTime t = QTime::currentTime();
    return Value::single(static_cast<float>(t.msecsSinceStartOfDay() / 1000.0));
}

// A date argument; nullopt for Null.
std::optional<double> dateArg(const Args& a, int i) {
    // Reads the argument through scalar(), so an object argument is resolved once before the Null
    // test.
    Value v = a.scalar(i);
    if (v.isNull())
        return std::nullopt;
    return toDateSerial(v);
}

// The member pointer selects which DateParts field is returned as an Integer, so one body serves
// Year through Second; a Null date gives Null.
template <int DateParts::*Field> Value part(Runtime&, const Args& a) {
    auto d = dateArg(a, 0);
    if (!d)
        return Value::null();
    return Value::integer(locale::fromSerial(*d).*Field);
}

int weekdayOf(double serial) {
    DateParts p = locale::fromSerial(serial);
    // QDate numbers Monday 1 through Sunday 7. Applying %7+1 maps Sunday 7 to 1, Monday 1 to 2 and
    // Saturday 6 to 7.
    return QDate(p.year, p.month, p.day).dayOfWeek() % 7 + 1; // 1 = Sunday
}

// Accepts 0 through 7, with 0 treated like the default 1 (Sunday); anything else is an invalid
// call.
int firstDayArg(const Args& a, int i) {
    int64_t f = a.has(i) ? toLong(a[i]) : 1;
    if (f < 0 || f > 7)
        raise(err::InvalidCall);
    return f == 0 ? 1 : static_cast<int>(f);
}

Value fnWeekday(Runtime&, const Args& a) {
    // The first day is checked even when the date is Null.
    int first = firstDayArg(a, 1);
    auto d = dateArg(a, 0);
    if (!d)
        return Value::null();
    // Renumbers from the chosen first day. For a Wednesday (4) with Monday (2) first, (4 - 2 + 7)
    // % 7 + 1 = 3.
    return Value::integer((weekdayOf(*d) - first + 7) % 7 + 1);
}

Value fnWeekdayName(Runtime&, const Args& a) {
    int64_t n = toLong(a[0]);
    bool abbr = a.has(1) ? toBool(a[1]) : false;
    int first = firstDayArg(a, 2);
    if (n < 1 || n > 7)
        raise(err::InvalidCall);
    // Maps position n in a week starting at first back to Sunday-based numbering. For n = 1 and
    // first = 2, (0 + 1) % 7 + 1 = 2.
    int wd = static_cast<int>((n - 1 + first - 1) % 7 + 1);
    return Value(locale::weekdayName(wd, abbr));
}

Value fnMonthName(Runtime&, const Args& a) {
    int64_t n = toLong(a[0]);
    if (n < 1 || n > 12)
        raise(err::InvalidCall);
    bool abbr = a.has(1) ? toBool(a[1]) : false;
    return Value(locale::monthName(static_cast<int>(n), abbr));
}

int fullYear(int64_t y) {
    // Two-digit years split at 30: 29 becomes 2029 and 30 becomes 1930. Other values, including
    // negatives and 100 and above, are used as given.
    if (y >= 0 && y < 30)
        return static_cast<int>(2000 + y);
    if (y >= 30 && y < 100)
        return static_cast<int>(1900 + y);
    return static_cast<int>(y);
}

Value checkedDate(double serial) {
    if (!locale::validSerial(serial))
        raise(err::InvalidCall);
    return Value::date(serial);
}

Value fnDateSerial(Runtime&, const Args& a) {
    if (a.scalar(0).isNull() || a.scalar(1).isNull() || a.scalar(2).isNull())
        raise(err::InvalidNull);
    int64_t y = toLong(a[0]), m = toLong(a[1]), d = toLong(a[2]);
    // Bounds month and day before they are narrowed to int.
    if (m < -100000 || m > 100000 || d < -10000000 || d > 10000000)
        raise(err::InvalidCall);
    double s = locale::daySerial(fullYear(y), static_cast<int>(m), static_cast<int>(d));
    if (std::isnan(s))
        raise(err::InvalidCall);
    return checkedDate(s);
}

Value fnTimeSerial(Runtime&, const Args& a) {
    if (a.scalar(0).isNull() || a.scalar(1).isNull() || a.scalar(2).isNull())
        raise(err::InvalidNull);
    double secs = toLong(a[0]) * 3600.0 + toLong(a[1]) * 60.0 + toLong(a[2]);
    double days = secs / 86400.0;
    // A negative total counts back from midnight, written the OLE way (whole part negative, fraction
    // positive).
    if (days < 0) {
        // Example: TimeSerial(0, 0, -21600) is -0.25 days. The floor is -1 and the fraction 0.75,
        // giving -1.75: the day before the zero date at 18:00. A whole negative number of days
        // stays as it is.
        double whole = std::floor(days);
        double frac = days - whole;
        days = whole == 0 ? frac : whole - frac;
        if (frac == 0)
            days = whole;
    }
    return checkedDate(days);
}

Value fnDateValue(Runtime&, const Args& a) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    double d = toDateSerial(v);
    return Value::date(std::trunc(d));
}

Value fnTimeValue(Runtime&, const Args& a) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    double d = toDateSerial(v);
    // Uses the magnitude because the fraction of a negative serial is negative: -1.75 gives -0.75
    // after trunc, reported as 0.75.
    return Value::date(std::fabs(d - std::trunc(d)));
}

enum class Unit { Year, Quarter, Month, DayOfYear, Day, Weekday, Week, Hour, Minute, Second };

Unit unitArg(const Args& a, int i) {
    static const struct {
        const char* name;
        Unit unit;
    } kUnits[] = {{"yyyy", Unit::Year}, {"q", Unit::Quarter}, {"m", Unit::Month}, {"y", Unit::DayOfYear},
                  {"d", Unit::Day},     {"w", Unit::Weekday}, {"ww", Unit::Week}, {"h", Unit::Hour},
                  {"n", Unit::Minute},  {"s", Unit::Second}};
    // Non-text arguments are converted to text first. The code is trimmed and must equal one of
    // the codes exactly, ignoring case, so "w" and "ww" stay distinct; an unknown code raises
    // Invalid procedure call.
    const Value& v = a[i];
    const QString text = v.isString() ? v.rawString() : toText(v);
    const QStringView s = QStringView(text).trimmed();
    for (const auto& u : kUnits)
        if (s.compare(QLatin1String(u.name), Qt::CaseInsensitive) == 0)
            return u.unit;
    raise(err::InvalidCall);
}

// Whole seconds since the zero date, for the time units.
int64_t totalSeconds(double serial) {
    // The day count is rebuilt from the date fields and the time added as positive seconds, so
    // serials before the zero date (negative whole part, positive time) count correctly.
    DateParts p = locale::fromSerial(serial);
    int64_t days = static_cast<int64_t>(locale::daySerial(p.year, p.month, p.day));
    return days * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
}

int64_t floorDiv(int64_t a, int64_t b) {
    // Rounds toward negative infinity: floorDiv(-1, 86400) is -1, while plain C++ division gives
    // 0.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

double fromSeconds(int64_t secs) {
    int64_t days = floorDiv(secs, 86400);
    // Example: secs = -21600 gives days = -1 and t = 0.75, returning -1.75, the form fnTimeSerial
    // also produces.
    double t = static_cast<double>(secs - days * 86400) / 86400.0;
    // Before the zero date the whole part is the day and the fraction still the time of day.
    return days >= 0 ? static_cast<double>(days) + t : static_cast<double>(days) - t;
}

double addMonths(double serial, int64_t months) {
    DateParts p = locale::fromSerial(serial);
    // Works on a single month index. The year is floor-divided by 12, so January 2024 minus one
    // month gives 24287, which is year 2023 and month 12.
    int64_t m0 = static_cast<int64_t>(p.year) * 12 + (p.month - 1) + months;
    int y = static_cast<int>(m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
    int m = static_cast<int>(m0 - static_cast<int64_t>(y) * 12) + 1;
    if (y < 100 || y > 9999)
        raise(err::InvalidCall);
    // The day is clamped to the target month's length, so January 31 plus one month lands on the
    // last day of February.
    int day = std::min(p.day, QDate(y, m, 1).daysInMonth());
    return locale::toSerial(y, m, day, p.hour, p.minute, p.second);
}

Value fnDateAdd(Runtime&, const Args& a) {
    Unit u = unitArg(a, 0);
    // A Null count is refused; a Null date gives Null.
    double n = std::trunc(toDouble(a.scalar(1)));
    // The count is truncated, and counts beyond 1e10 are refused before the int64 multiplications
    // below.
    if (std::fabs(n) > 1e10)
        raise(err::InvalidCall);
    auto d = dateArg(a, 2);
    if (!d)
        return Value::null();
    int64_t k = static_cast<int64_t>(n);
    switch (u) {
    case Unit::Year:
        return checkedDate(addMonths(*d, k * 12));
    case Unit::Quarter:
        return checkedDate(addMonths(*d, k * 3));
    case Unit::Month:
        return checkedDate(addMonths(*d, k));
    case Unit::Week:
        // A week adds 7 days. The "y", "d" and "w" units all add whole days.
        k *= 7;
        [[fallthrough]];
    case Unit::DayOfYear:
    case Unit::Day:
    case Unit::Weekday:
        // Adds in whole seconds from totalSeconds, then rebuilds a serial, so any sub-second part
        // of the date is dropped.
        return checkedDate(fromSeconds(totalSeconds(*d) + k * 86400));
    case Unit::Hour:
        return checkedDate(fromSeconds(totalSeconds(*d) + k * 3600));
    case Unit::Minute:
        return checkedDate(fromSeconds(totalSeconds(*d) + k * 60));
    case Unit::Second:
        return checkedDate(fromSeconds(totalSeconds(*d) + k));
    }
    return Value();
}

Value fnDateDiff(Runtime&, const Args& a) {
    Unit u = unitArg(a, 0);
    auto d1 = dateArg(a, 1);
    auto d2 = dateArg(a, 2);
    // A Null date gives Null before the first-day argument is checked, unlike fnWeekday.
    if (!d1 || !d2)
        return Value::null();
    int first = firstDayArg(a, 3);
    DateParts p1 = locale::fromSerial(*d1), p2 = locale::fromSerial(*d2);
    int64_t s1 = totalSeconds(*d1), s2 = totalSeconds(*d2);
    int64_t day1 = floorDiv(s1, 86400), day2 = floorDiv(s2, 86400);
    int64_t r = 0;
    switch (u) {
    case Unit::Year:
        // Year, quarter and month count calendar boundaries crossed, so December 31 to January 1
        // gives 1 year.
        r = p2.year - p1.year;
        break;
    case Unit::Quarter:
        r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3);
        break;
    case Unit::Month:
        r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month);
        break;
    case Unit::DayOfYear:
    case Unit::Day:
        r = day2 - day1;
        break;
    case Unit::Weekday:
        // Counts full seven-day spans, truncating toward zero.
        r = (day2 - day1) / 7;
        break;
    case Unit::Week: {
        // Counts the first days of the week crossed. Day 0 (1899-12-30) is a Saturday (7).
        auto weekStart = [&](int64_t day) {
            // C++ % can give -6..0 for negative days, and adding 7+6 keeps it non-negative. Day 0
            // gives 7 (Saturday) and day 1 gives 1 (Sunday).
            int64_t wd = ((day % 7) + 7 + 6) % 7 + 1; // weekday of `day`, 1 = Sunday
            int64_t back = (wd - first + 7) % 7;
            return day - back;
        };
        // With Sunday first, from day 0 (Saturday) to day 1 (Sunday) the starts are -6 and 1,
        // giving (1 - (-6)) / 7 = 1 week.
        r = (weekStart(day2) - weekStart(day1)) / 7;
        break;
    }
    case Unit::Hour:
        r = floorDiv(s2, 3600) - floorDiv(s1, 3600);
        break;
    case Unit::Minute:
        r = floorDiv(s2, 60) - floorDiv(s1, 60);
        break;
    case Unit::Second:
        r = s2 - s1;
        break;
    }
    // Returns Long when the count fits in 32 bits, and Double otherwise.
    if (r >= INT32_MIN && r <= INT32_MAX)
        return Value(static_cast<int>(r));
    return Value(static_cast<double>(r));
}

Value fnDatePart(Runtime&, const Args& a) {
    Unit u = unitArg(a, 0);
    auto d = dateArg(a, 1);
    if (!d)
        return Value::null();
    int first = firstDayArg(a, 2);
    DateParts p = locale::fromSerial(*d);
    QDate qd(p.year, p.month, p.day);
    switch (u) {
    case Unit::Year:
        return Value::integer(p.year);
    case Unit::Quarter:
        return Value::integer((p.month - 1) / 3 + 1);
    case Unit::Month:
        return Value::integer(p.month);
    case Unit::DayOfYear:
        return Value::integer(qd.dayOfYear());
    case Unit::Day:
        return Value::integer(p.day);
    case Unit::Weekday:
        return Value::integer((weekdayOf(*d) - first + 7) % 7 + 1);
    case Unit::Week: {
        // Week 1 holds January 1.
        QDate jan1(p.year, 1, 1);
        int wdJan1 = jan1.dayOfWeek() % 7 + 1;
        // Offset is the number of days of week 1 that fall before January 1. With January 1 a
        // Wednesday and Sunday first, the offset is 3; January 4 is then in week (3 + 3) / 7 + 1 =
        // 1 and January 5 in week 2.
        int offset = (wdJan1 - first + 7) % 7;
        return Value::integer((qd.dayOfYear() - 1 + offset) / 7 + 1);
    }
    case Unit::Hour:
        return Value::integer(p.hour);
    case Unit::Minute:
        return Value::integer(p.minute);
    case Unit::Second:
        return Value::integer(p.second);
    }
    return Value();
}

Value fnFormatDateTime(Runtime&, const Args& a) {
    // Fetched once: an object's default property runs once per call.
    const Value format = a.has(1) ? a.scalar(1) : Value();
    if (format.isNull())
        raise(err::InvalidNull);
    // Unlike the other date functions, a Null date raises Type mismatch instead of returning Null.
    auto d = dateArg(a, 0);
    if (!d)
        raise(err::TypeMismatch);
    // A missing format means 0. Formats 0 to 4 pick the locale's general, long date, short date,
    // long time and short time texts; any other value is an invalid call.
    int64_t f = a.has(1) ? toLong(format) : 0;
    switch (f) {
    case 0:
        return Value(locale::generalDate(*d));
    case 1:
        return Value(locale::longDate(*d));
    case 2:
        return Value(locale::shortDate(*d));
    case 3:
        return Value(locale::longTime(*d));
    case 4:
        return Value(locale::shortTime(*d));
    default:
        raise(err::InvalidCall);
    }
}

} // namespace

// Appends this family's entries; Year through Second share the part template.
void addDateBuiltins(std::vector<Builtin>& out) {
    const Builtin table[] = {
        {"Now", 0, 0, fnNow},
        {"Date", 0, 0, fnDate},
        {"Time", 0, 0, fnTime},
        {"Timer", 0, 0, fnTimer},
        {"Year", 1, 1, part<&DateParts::year>},
        {"Month", 1, 1, part<&DateParts::month>},
        {"Day", 1, 1, part<&DateParts::day>},
        {"Hour", 1, 1, part<&DateParts::hour>},
        {"Minute", 1, 1, part<&DateParts::minute>},
        {"Second", 1, 1, part<&DateParts::second>},
        {"Weekday", 1, 2, fnWeekday},
        {"WeekdayName", 1, 3, fnWeekdayName},
        {"MonthName", 1, 2, fnMonthName},
        {"DateAdd", 3, 3, fnDateAdd},
        {"DateDiff", 3, 5, fnDateDiff},
        {"DatePart", 2, 4, fnDatePart},
        {"DateSerial", 3, 3, fnDateSerial},
        {"TimeSerial", 3, 3, fnTimeSerial},
        {"DateValue", 1, 1, fnDateValue},
        {"TimeValue", 1, 1, fnTimeValue},
        {"FormatDateTime", 1, 2, fnFormatDateTime},
    };
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
