#pragma once
// The one locale of the engine (en-US): every text made from a number or a date, and every such text read.
#include <QString>
#include <cstdint>

namespace tn::vbs::locale {

// An integer in decimal; faster than QString::number, which goes through the locale machinery.
QString intText(int64_t v);
// Writes v in decimal so that it ends just before `end` (which has room for 20 characters); returns its
// start.
char16_t* writeIntBefore(char16_t* end, int64_t v);

// Numbers as CStr writes them: up to 15 significant digits for Double, 7 for Single, "E+nn" exponents.
QString formatDouble(double v);
QString formatSingle(float v);
QString formatCurrency(int64_t units);

// Reads a whole text as a number the way the conversion functions do: blanks around, a sign, grouping commas,
// decimals, an exponent, "&H"/"&O" forms. False when the text is not a number.
bool parseNumber(const QString& text, double& out);

// A calendar date and time of day, independent of any time zone.
struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};
// OLE date serial <-> parts. A serial's whole part is the day, the absolute fraction the time of day.
DateParts fromSerial(double serial);
double toSerial(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
double daySerial(int year, int month, int day); // month and day may lie outside their ranges and carry over
bool validSerial(double serial);                // years 100 to 9999

// en-US date texts: "M/d/yyyy", "h:mm:ss AM", the general form (date, time or both), "dddd, MMMM d, yyyy",
// "HH:mm".
QString shortDate(double serial);
QString longTime(double serial);
QString generalDate(double serial);
QString longDate(double serial);
QString shortTime(double serial);

QString monthName(int month, bool abbreviate);
QString weekdayName(int weekday, bool abbreviate); // 1 = Sunday

// Reads a date and/or time text in the forms an en-US user writes; false when it is none.
bool parseDate(const QString& text, double& serial);

// FormatNumber and friends: `decimals` digits after the point, the leading zero, negatives in parentheses,
// grouping; the tristate arguments are -1 true, 0 false, -2 default.
QString formatNumber(double v, int decimals, int leadingZero, int parens, int grouping);

} // namespace tn::vbs::locale
