// The built-in constants.
#include "vbscript/Builtins.h"

namespace tn::vbs {

// Appends the built-in constants after whatever `out` already holds. Nothing is cleared or checked
// for duplicates, so calling it twice lists every name twice.
void addConstants(std::vector<BuiltinConstant>& out) {
    // `i` builds values through `Value::integer`. `l` builds them through the plain `int`
    // constructor, which `fitInt` in Convert.cpp uses for Long results. `vbObjectError` needs `l`
    // because its value is outside the −32768..32767 range that `fitInt` gives to Integer.
    auto i = [](int v) { return Value::integer(v); };
    auto l = [](int v) { return Value(v); };
    // Holds name and value pairs. Several names share a value, for example `vbEmpty`, `vbFalse`
    // and `vbBinaryCompare` are all Integer 0.
    const BuiltinConstant table[] = {
        {"vbCrLf", Value("\r\n")},
        {"vbCr", Value("\r")},
        {"vbLf", Value("\n")},
        {"vbNewLine", Value("\r\n")},
        {"vbTab", Value("\t")},
        {"vbFormFeed", Value("\f")},
        {"vbVerticalTab", Value("\v")},
        {"vbNullString", Value(QString())},
        {"vbNullChar", Value(QString(QChar(0)))},
        {"vbBinaryCompare", i(0)},
        {"vbTextCompare", i(1)},
        {"vbDatabaseCompare", i(2)},
        {"vbEmpty", i(0)},
        {"vbNull", i(1)},
        {"vbInteger", i(2)},
        {"vbLong", i(3)},
        {"vbSingle", i(4)},
        {"vbDouble", i(5)},
        {"vbCurrency", i(6)},
        {"vbDate", i(7)},
        {"vbString", i(8)},
        {"vbObject", i(9)},
        {"vbError", i(10)},
        {"vbBoolean", i(11)},
        {"vbVariant", i(12)},
        {"vbDataObject", i(13)},
        {"vbDecimal", i(14)},
        {"vbByte", i(17)},
        {"vbArray", i(8192)},
        {"vbGeneralDate", i(0)},
        {"vbLongDate", i(1)},
        {"vbShortDate", i(2)},
        {"vbLongTime", i(3)},
        {"vbShortTime", i(4)},
        {"vbUseDefault", i(-2)},
        {"vbTrue", i(-1)},
        {"vbFalse", i(0)},
        {"vbUseSystemDayOfWeek", i(0)},
        {"vbSunday", i(1)},
        {"vbMonday", i(2)},
        {"vbTuesday", i(3)},
        {"vbWednesday", i(4)},
        {"vbThursday", i(5)},
        {"vbFriday", i(6)},
        {"vbSaturday", i(7)},
        {"vbUseSystem", i(0)},
        {"vbFirstJan1", i(1)},
        {"vbFirstFourDays", i(2)},
        {"vbFirstFullWeek", i(3)},
        {"vbObjectError", l(-2147221504)},
        {"vbBlack", l(0)},
        {"vbRed", l(0xFF)},
        {"vbGreen", l(0xFF00)},
        {"vbYellow", l(0xFFFF)},
        {"vbBlue", l(0xFF0000)},
        {"vbMagenta", l(0xFF00FF)},
        {"vbCyan", l(0xFFFF00)},
        {"vbWhite", l(0xFFFFFF)},
    };
    // New entries go to the end, in table order, after any entries `out` held before.
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
