// FormatNumber, FormatCurrency and FormatPercent in the engine's one locale.
#include "vbscript/BuiltinSupport.h"
#include "vbscript/Builtins.h"
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"
#include "vbscript/EngineLocale.h"

namespace tn::vbs {

namespace {

struct FormatArgs {
    double value;
    int decimals, leadingZero, parens, grouping;
};

FormatArgs formatArgs(const Args& a) {
    // A Null option is refused before the value or any other option is looked at. Each option is fetched
    // once: an object's default property runs once per call.
    Value options[5];
    for (int i = 1; i <= 4; ++i) {
        if (a.has(i))
            options[i] = a.scalar(i);
        if (options[i].isNull())
            raise(err::InvalidNull);
    }
    Value v = a.scalar(0);
    if (v.isNull())
        raise(err::InvalidNull);
    FormatArgs f;
    f.value = toDouble(v);
    f.decimals = a.has(1) ? static_cast<int>(toLong(options[1])) : -1;
    if (f.decimals < -1)
        raise(err::InvalidCall);
    auto tri = [&](int i) {
        int64_t t = a.has(i) ? toLong(options[i]) : -2;
        if (t != -2 && t != -1 && t != 0)
            raise(err::InvalidCall);
        return static_cast<int>(t);
    };
    f.leadingZero = tri(2);
    f.parens = tri(3);
    f.grouping = tri(4);
    return f;
}

Value fnFormatNumber(Runtime&, const Args& a) {
    FormatArgs f = formatArgs(a);
    return Value(locale::formatNumber(f.value, f.decimals, f.leadingZero, f.parens, f.grouping));
}

Value fnFormatCurrency(Runtime&, const Args& a) {
    FormatArgs f = formatArgs(a);
    // en-US: "$1,234.50"; negative amounts in parentheses unless asked otherwise.
    int parens = f.parens == -2 ? -1 : f.parens;
    QString s = locale::formatNumber(std::fabs(f.value), f.decimals, f.leadingZero, 0, f.grouping);
    bool neg =
        f.value < 0 && locale::formatNumber(f.value, f.decimals, -1, 0, 0).startsWith(QLatin1Char('-'));
    s = QLatin1Char('$') + s;
    if (neg)
        s = parens == -1 ? QString(QLatin1Char('(') + s + QLatin1Char(')')) : QString(QLatin1Char('-') + s);
    return Value(s);
}

Value fnFormatPercent(Runtime&, const Args& a) {
    FormatArgs f = formatArgs(a);
    return Value(locale::formatNumber(f.value * 100, f.decimals, f.leadingZero, f.parens, f.grouping) +
                 QLatin1Char('%'));
}

} // namespace

void addFormatBuiltins(std::vector<Builtin>& out) {
    const Builtin table[] = {
        {"FormatNumber", 1, 5, fnFormatNumber},
        {"FormatCurrency", 1, 5, fnFormatCurrency},
        {"FormatPercent", 1, 5, fnFormatPercent},
    };
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
