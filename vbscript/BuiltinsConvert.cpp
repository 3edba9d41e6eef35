// Conversion, math and type-test functions.
#include "vbscript/Builtins.h"
#include "vbscript/Convert.h"
#include "vbscript/EngineLocale.h"
#include "vbscript/Errors.h"

#include <QDateTime>
#include <cmath>
#include <cstring>
#include <limits>

namespace tn::vbs {

namespace {

Value fnCStr(Runtime&, const Args& a) {
    return Value(toText(a.scalar(0)));
}
Value fnCInt(Runtime&, const Args& a) {
    return Value::integer(toInteger(a.scalar(0)));
}
Value fnCLng(Runtime&, const Args& a) {
    return Value(static_cast<int>(toLong(a.scalar(0))));
}
// Raises Overflow when the magnitude exceeds the largest finite float, e.g. 1e39, rather than
// letting the cast produce infinity.
Value fnCSng(Runtime&, const Args& a) {
    double d = toDouble(a.scalar(0));
    if (std::fabs(d) > std::numeric_limits<float>::max())
        raise(err::Overflow);
    return Value::single(static_cast<float>(d));
}
Value fnCDbl(Runtime&, const Args& a) {
    return Value(toDouble(a.scalar(0)));
}
Value fnCBool(Runtime&, const Args& a) {
    return Value(toBool(a.scalar(0)));
}
Value fnCByte(Runtime&, const Args& a) {
    // Boolean is handled before toByte so that True maps to 255 instead of going through the
    // general conversion.
    Value v = a.scalar(0);
    // True is all bits set: the byte 255.
    if (v.type() == VT::Boolean)
        return Value::byte(v.rawBool() ? 255 : 0);
    return Value::byte(toByte(v));
}
Value fnCCur(Runtime&, const Args& a) {
    return Value::currencyUnits(toCurrencyUnits(a.scalar(0)));
}
Value fnCDate(Runtime&, const Args& a) {
    Value v = a.scalar(0);
    // A text that is no date but a number ("1", "2.5") converts as that number does.
    double d;
    // A date parse is tried first, so texts that read as dates win. Only a text that fails as a
    // date but parses as a number is replaced by that number before the serial conversion.
    if (v.isString() && !locale::parseDate(v.rawString(), d) && locale::parseNumber(v.rawString(), d))
        v = Value(d);
    return Value::date(toDateSerial(v));
}

// Int and Fix keep the type of their argument; texts become Double.
Value roundTo(const Args& a, double (*fn)(double)) {
    Value v = toNumber(a.scalar(0));
    switch (v.type()) {
    case VT::Null:
    case VT::Byte:
    case VT::Integer:
    case VT::Long:
    case VT::LongLong:
        return v;
    case VT::Single:
        return Value::single(static_cast<float>(fn(v.rawDouble())));
    case VT::Date:
        return Value::date(fn(v.rawDouble()));
    case VT::Currency: {
        // Currency is held in units of 1/10000. A value of -1.5 is stored as -15000; it is scaled
        // to -1.5, floored by Int to -2, and stored back as -20000.
        double d = fn(static_cast<double>(v.rawInt()) / 10000.0);
        return Value::currencyUnits(static_cast<int64_t>(d) * 10000);
    }
    default:
        return Value(fn(toDouble(v)));
    }
}

// Floors toward negative infinity, whereas Fix truncates toward zero: -2.5 gives -3 with Int and
// -2 with Fix.
Value fnInt(Runtime&, const Args& a) {
    return roundTo(a, [](double d) { return std::floor(d); });
}
Value fnFix(Runtime&, const Args& a) {
    return roundTo(a, [](double d) { return std::trunc(d); });
}

Value fnAbs(Runtime&, const Args& a) {
    Value v = toNumber(a.scalar(0));
    switch (v.type()) {
    case VT::Null:
        return v;
    case VT::Byte:
        return v;
    case VT::Integer:
        // The Integer -32768 has no positive Integer counterpart, so 32768 is returned through the
        // int constructor rather than Value::integer. Likewise, the smallest Long becomes the
        // Double 2147483648.
        return v.rawInt() == -32768 ? Value(32768) : Value::integer(static_cast<int>(std::llabs(v.rawInt())));
    case VT::Long:
        return v.rawInt() == INT32_MIN ? Value(2147483648.0)
                                       : Value(static_cast<int>(std::llabs(v.rawInt())));
    case VT::LongLong:
        return Value(static_cast<int64_t>(std::llabs(v.rawInt())));
    case VT::Currency:
        return Value::currencyUnits(std::llabs(v.rawInt()));
    case VT::Single:
        return Value::single(static_cast<float>(std::fabs(v.rawDouble())));
    case VT::Date:
        return Value::date(std::fabs(v.rawDouble()));
    default:
        return Value(std::fabs(toDouble(v)));
    }
}

// Returns an Integer -1, 0 or 1 from the sign of the double value, and passes Null through.
Value fnSgn(Runtime&, const Args& a) {
    Value v = toNumber(a.scalar(0));
    if (v.isNull())
        return v;
    double d = toDouble(v);
    return Value::integer(d > 0 ? 1 : d < 0 ? -1 : 0);
}

// Halves go to the even neighbour; a value whose decimal text is a half counts as one.
double roundEven(double x, int decimals) {
    // Scales by 10^decimals and treats a fraction within a relative 1e-9 of 0.5 as an exact half,
    // taking the even neighbour of the floor. For example, 0.125 to 2 places scales to 12.5, whose
    // floor 12 is even, giving 0.12. Other fractions use nearbyint. A scaled value that is not
    // finite returns x unchanged.
    double scale = std::pow(10.0, decimals);
    double s = x * scale;
    if (!std::isfinite(s))
        return x;
    double fl = std::floor(s);
    double diff = s - fl;
    double r;
    if (std::fabs(diff - 0.5) < 1e-9 * std::max(1.0, std::fabs(s)))
        r = std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
    else
        r = std::nearbyint(s);
    return r / scale;
}

Value fnRound(Runtime&, const Args& a) {
    Value v = a.scalar(0);
    // Boolean is left as it is, since it is among the types returned unchanged below. Every other
    // argument is converted to a number first.
    if (v.type() != VT::Boolean)
        v = toNumber(v);
    if (v.isNull())
        return v;
    int64_t n = a.has(1) ? toLong(a[1]) : 0;
    // Negative decimal counts are invalid; counts above 22 are clamped to 22.
    if (n < 0)
        raise(err::InvalidCall);
    if (n > 22)
        n = 22;
    switch (v.type()) {
    case VT::Boolean:
    case VT::Byte:
    case VT::Integer:
    case VT::Long:
    case VT::LongLong:
        return v;
    case VT::Single:
        return Value::single(static_cast<float>(roundEven(v.rawDouble(), static_cast<int>(n))));
    case VT::Currency:
        return Value::currencyUnits(
            toCurrencyUnits(Value(roundEven(toDouble(v), static_cast<int>(std::min<int64_t>(n, 4))))));
    case VT::Date:
        return Value::date(roundEven(v.rawDouble(), static_cast<int>(n)));
    default:
        return Value(roundEven(toDouble(v), static_cast<int>(n)));
    }
}

// Null passes through. A NaN result raises Invalid procedure call, and an infinite one raises
// Overflow; Exp(1000), for example, overflows.
Value mathOf(const Args& a, double (*fn)(double)) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    double r = fn(toDouble(v));
    if (std::isnan(r))
        raise(err::InvalidCall);
    if (std::isinf(r))
        raise(err::Overflow);
    return Value(r);
}

Value fnSqr(Runtime&, const Args& a) {
    // The domain is checked before computing, so a negative argument raises Invalid procedure
    // call.
    if (!a.scalar(0).isNull() && toDouble(a.scalar(0)) < 0)
        raise(err::InvalidCall);
    return mathOf(a, [](double d) { return std::sqrt(d); });
}
Value fnExp(Runtime&, const Args& a) {
    return mathOf(a, [](double d) { return std::exp(d); });
}
Value fnLog(Runtime&, const Args& a) {
    // Zero and negative arguments are refused before std::log is called.
    if (!a.scalar(0).isNull() && toDouble(a.scalar(0)) <= 0)
        raise(err::InvalidCall);
    return mathOf(a, [](double d) { return std::log(d); });
}
Value fnSin(Runtime&, const Args& a) {
    return mathOf(a, [](double d) { return std::sin(d); });
}
Value fnCos(Runtime&, const Args& a) {
    return mathOf(a, [](double d) { return std::cos(d); });
}
Value fnTan(Runtime&, const Args& a) {
    return mathOf(a, [](double d) { return std::tan(d); });
}
Value fnAtn(Runtime&, const Args& a) {
    return mathOf(a, [](double d) { return std::atan(d); });
}

// The classic 24-bit linear congruential generator.
float nextRnd(Runtime& rt) {
    // The state stays within 24 bits. Dividing it by 2^24 gives a value in [0, 1), which is also
    // saved for Rnd(0).
    rt.rndState = (rt.rndState * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    rt.lastRnd = static_cast<float>(rt.rndState) / 16777216.0f;
    return rt.lastRnd;
}

Value fnRnd(Runtime& rt, const Args& a) {
    // A zero argument repeats the last number without advancing. A negative one reseeds from its
    // float bit pattern, so the same negative value always starts the same sequence. Positive or
    // absent arguments just advance the generator.
    if (a.has(0)) {
        float n = static_cast<float>(toDouble(a.scalar(0)));
        if (n == 0)
            return Value::single(rt.lastRnd);
        if (n < 0) {
            uint32_t bits;
            std::memcpy(&bits, &n, sizeof bits);
            rt.rndState = (bits + (bits >> 24)) & 0xFFFFFFu;
        }
    }
    return Value::single(nextRnd(rt));
}

Value fnRandomize(Runtime& rt, const Args& a) {
    double seed = a.has(0) ? toDouble(a.scalar(0))
                           : static_cast<double>(QDateTime::currentMSecsSinceEpoch() % 86400000) / 1000.0;
    uint64_t bits;
    std::memcpy(&bits, &seed, sizeof bits);
    uint32_t hi = static_cast<uint32_t>(bits >> 32);
    // The seed's upper 32 bits are folded to 16 bits and placed in bits 8–23 of the state, while
    // the state's low byte is kept.
    uint32_t mixed = ((hi & 0xFFFF) ^ (hi >> 16)) << 8;
    rt.rndState = (rt.rndState & 0xFFu) | (mixed & 0xFFFF00u);
    return Value();
}

Value fnIsNumeric(Runtime&, const Args& a) {
    Value v = a[0];
    // An object is replaced by its dereferenced value. A non-fatal script error while doing so
    // just yields False, and fatal errors propagate.
    if (v.isObject()) {
        try {
            v = deref(v);
        } catch (const ScriptError& e) {
            if (e.fatal)
                throw;
            return Value(false);
        }
    }
    switch (v.type()) {
    // Empty and Boolean count as numeric. Date is not listed and falls to False. Texts count when
    // locale::parseNumber accepts them.
    case VT::Empty:
    case VT::Boolean:
    case VT::Byte:
    case VT::Integer:
    case VT::Long:
    case VT::LongLong:
    case VT::Single:
    case VT::Double:
    case VT::Currency:
        return Value(true);
    case VT::String: {
        double d;
        return Value(locale::parseNumber(v.rawString(), d));
    }
    default:
        return Value(false);
    }
}

Value fnIsEmpty(Runtime&, const Args& a) {
    return Value(a[0].isEmpty());
}
Value fnIsNull(Runtime&, const Args& a) {
    return Value(a[0].isNull());
}
Value fnIsObject(Runtime&, const Args& a) {
    return Value(a[0].isObject());
}
Value fnIsArray(Runtime&, const Args& a) {
    return Value(a[0].isArray());
}
Value fnIsDate(Runtime&, const Args& a) {
    // Only a Date value or a text that locale::parseDate accepts counts; numbers give False.
    Value v = a[0];
    if (v.type() == VT::Date)
        return Value(true);
    if (v.isString()) {
        double d;
        return Value(locale::parseDate(v.rawString(), d));
    }
    return Value(false);
}
Value fnTypeName(Runtime&, const Args& a) {
    return Value(typeName(a[0]));
}
Value fnVarType(Runtime&, const Args& a) {
    const Value& v = a[0];
    // A missing optional argument reports the fixed code 10 instead of its own type code.
    // Otherwise the result is the numeric value of the VT enumerator.
    if (v.isMissing())
        return Value::integer(10);
    return Value::integer(static_cast<int>(v.type()));
}

} // namespace

// Appends this family's entries; each Int, Fix and conversion takes exactly one argument.
void addConversionBuiltins(std::vector<Builtin>& out) {
    const Builtin table[] = {
        {"CStr", 1, 1, fnCStr},
        {"CInt", 1, 1, fnCInt},
        {"CLng", 1, 1, fnCLng},
        {"CSng", 1, 1, fnCSng},
        {"CDbl", 1, 1, fnCDbl},
        {"CBool", 1, 1, fnCBool},
        {"CByte", 1, 1, fnCByte},
        {"CCur", 1, 1, fnCCur},
        {"CDate", 1, 1, fnCDate},
        {"Int", 1, 1, fnInt},
        {"Fix", 1, 1, fnFix},
        {"Abs", 1, 1, fnAbs},
        {"Sgn", 1, 1, fnSgn},
        {"Round", 1, 2, fnRound},
        {"Sqr", 1, 1, fnSqr},
        {"Exp", 1, 1, fnExp},
        {"Log", 1, 1, fnLog},
        {"Sin", 1, 1, fnSin},
        {"Cos", 1, 1, fnCos},
        {"Tan", 1, 1, fnTan},
        {"Atn", 1, 1, fnAtn},
        {"Rnd", 0, 1, fnRnd},
        {"Randomize", 0, 1, fnRandomize},
        {"IsNumeric", 1, 1, fnIsNumeric},
        {"IsEmpty", 1, 1, fnIsEmpty},
        {"IsNull", 1, 1, fnIsNull},
        {"IsObject", 1, 1, fnIsObject},
        {"IsArray", 1, 1, fnIsArray},
        {"IsDate", 1, 1, fnIsDate},
        {"TypeName", 1, 1, fnTypeName},
        {"VarType", 1, 1, fnVarType},
    };
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
