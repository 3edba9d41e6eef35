/*
 * Carries out the scripting language's conversions, arithmetic, logical operators and comparisons
 * over `Value`. Operands are first resolved by `deref`, which swaps an object for its default
 * member's value. They are then read by `toNum` into a `Num` tagged with a `Kind`. `widen` picks
 * the result kind of + − *, and `fitInt`, `makeSingle`, `makeDouble`, `makeDate` and
 * `makeCurrency` build the result, widening it or raising Overflow when it does not fit. Most
 * operators pass Null through as Null, while the `to*` conversions raise InvalidNull.
 * `compareValues` yields −1, 0, 1 or 2 (Null), and `opCompare` maps that code to a Boolean or
 * Null.
 */
#include "vbscript/Convert.h"

#include "vbscript/EngineLocale.h"
#include "vbscript/Errors.h"

#include <cmath>
#include <limits>

namespace tn::vbs {

// Unwraps only one level: a default member that itself returns an object raises NoSuchMember
// rather than being unwrapped again. The member is called with no arguments.
Value deref(const Value& v) {
    if (v.type() != VT::Object)
        return v;
    Object* o = v.rawObject();
    if (!o)
        raise(err::ObjectNotSet);
    int id = o->defaultMember();
    if (id < 0)
        raise(err::NoSuchMember);
    Value r = o->call(id, Args());
    if (r.type() == VT::Object)
        raise(err::NoSuchMember);
    return r;
}

namespace {

// Numeric kinds in the order arithmetic widens them.
enum Kind { KByte, KInteger, KLong, KLongLong, KSingle, KDouble, KCurrency, KDate };

// `k` decides which field is meaningful: `i` for integer kinds and Currency, `d` for Single,
// Double and Date. Currency keeps units of 1/10000, so `i` = 12345 reads as 1.2345 in `asDouble`.
struct Num {
    Kind k;
    int64_t i; // integer kinds; Currency units
    double d;  // Single, Double, Date
    double asDouble() const {
        switch (k) {
        case KSingle:
        case KDouble:
        case KDate:
            return d;
        case KCurrency:
            return static_cast<double>(i) / 10000.0;
        default:
            return static_cast<double>(i);
        }
    }
};

// Parsing goes through the engine locale. Any text it rejects, such as "abc", raises TypeMismatch.
double parseTextNumber(const QString& s) {
    double d;
    if (!locale::parseNumber(s, d))
        raise(err::TypeMismatch);
    return d;
}

// A non-Null operand as a number; texts become Double.
Num toNum(const Value& v) {
    // Empty reads as Integer 0 and Boolean as Integer −1 or 0. Null, Array and Missing fall to the
    // default case and raise TypeMismatch, so callers must filter Null out first.
    switch (v.type()) {
    case VT::Empty:
        return {KInteger, 0, 0};
    case VT::Boolean:
        return {KInteger, v.rawBool() ? -1 : 0, 0};
    case VT::Byte:
        return {KByte, v.rawInt(), 0};
    case VT::Integer:
        return {KInteger, v.rawInt(), 0};
    case VT::Long:
        return {KLong, v.rawInt(), 0};
    case VT::LongLong:
        return {KLongLong, v.rawInt(), 0};
    case VT::Single:
        return {KSingle, 0, v.rawDouble()};
    case VT::Double:
        return {KDouble, 0, v.rawDouble()};
    case VT::Date:
        return {KDate, 0, v.rawDouble()};
    case VT::Currency:
        return {KCurrency, v.rawInt(), 0};
    case VT::String:
        return {KDouble, 0, parseTextNumber(v.rawString())};
    case VT::Object:
        return toNum(deref(v));
    default:
        raise(err::TypeMismatch);
    }
}

// Depends on the enum order: Byte, Integer, Long and LongLong are the first four kinds.
bool isIntKind(Kind k) {
    return k <= KLongLong;
}

// An integer result of kind k, widened when it does not fit.
Value fitInt(int64_t v, Kind k) {
    // Each test admits kinds up to its own, so a Byte result that overflows becomes Integer. For
    // example, Byte 200 + Byte 100 = 300 gives Integer 300.
    if (k == KByte && v >= 0 && v <= 255)
        return Value::byte(static_cast<int>(v));
    if (k <= KInteger && v >= -32768 && v <= 32767)
        return Value::integer(static_cast<int>(v));
    if (k <= KLong && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Value(static_cast<int>(v));
    // Only LongLong keeps a 64-bit result. A Long result outside 32 bits, such as 2147483647 + 1,
    // falls through to Double.
    if (k == KLongLong)
        return Value(v);
    return Value(static_cast<double>(v));
}

Value makeDouble(double d) {
    if (!std::isfinite(d))
        raise(err::Overflow);
    return Value(d);
}

Value makeSingle(double d) {
    // A value beyond float range is not an error here. It goes to `makeDouble`, which raises
    // Overflow only for infinities or NaN.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        return makeDouble(d);
    return Value::single(static_cast<float>(d));
}

Value makeDate(double d) {
    if (!locale::validSerial(d))
        raise(err::Overflow);
    return Value::date(d);
}

Value makeCurrency(long double units) {
    // The negated form also sends NaN to Overflow, because every comparison with NaN is false.
    if (!(units >= -9.2233720368547758e18L && units <= 9.2233720368547758e18L))
        raise(err::Overflow);
    return Value::currencyUnits(static_cast<int64_t>(units));
}

// The kind of a result of + - * on two numeric kinds (dates handled by the caller).
Kind widen(Kind a, Kind b) {
    // Double wins outright. Currency with Single gives Double, and Single with Long or LongLong
    // gives Double. Integer with Single gives Single. Otherwise the wider integer kind or Currency
    // wins, for example Byte with Currency gives Currency.
    if (a == KDouble || b == KDouble)
        return KDouble;
    if (a == KCurrency || b == KCurrency)
        return (a == KSingle || b == KSingle) ? KDouble : KCurrency;
    if (a == KSingle || b == KSingle) {
        Kind o = a == KSingle ? b : a;
        return (o == KLong || o == KLongLong) ? KDouble : KSingle;
    }
    return a > b ? a : b;
}

enum class Arith { Add, Sub, Mul };

Value arith(Arith op, const Value& a, const Value& b) {
    if (a.isNull() || b.isNull())
        return Value::null();
    Num x = toNum(a), y = toNum(b);
    // Date + anything gives a Date, and only Date − Date gives a Double day count. A number minus
    // a Date still gives a Date. Multiplying gives a Double.
    if (x.k == KDate || y.k == KDate) {
        double p = x.asDouble(), q = y.asDouble();
        switch (op) {
        case Arith::Add:
            return makeDate(p + q);
        case Arith::Sub:
            if (x.k == KDate && y.k == KDate)
                return makeDouble(p - q);
            return makeDate(p - q);
        case Arith::Mul:
            return makeDouble(p * q);
        }
    }
    Kind k = widen(x.k, y.k);
    if (isIntKind(k)) {
        int64_t r;
        bool over = false;
        switch (op) {
        case Arith::Add:
            // The sums are checked in 64 bits, so only operands near the LongLong limits can
            // overflow here. Smaller kinds are widened later by `fitInt`, for example Integer
            // 32767 + 1 becomes Long 32768.
            over = __builtin_add_overflow(x.i, y.i, &r);
            break;
        case Arith::Sub:
            over = __builtin_sub_overflow(x.i, y.i, &r);
            break;
        case Arith::Mul:
            over = __builtin_mul_overflow(x.i, y.i, &r);
            break;
        }
        if (over) {
            // On 64-bit overflow the operation is redone in double precision and returns a Double.
            double p = static_cast<double>(x.i), q = static_cast<double>(y.i);
            return makeDouble(op == Arith::Add ? p + q : op == Arith::Sub ? p - q : p * q);
        }
        return fitInt(r, k);
    }
    if (k == KCurrency) {
        // The other operand is always an integer kind here, since `widen` turns Single and Double
        // into Double. It is scaled to units: Currency 1.5 (15000 units) × 2 gives p·q/10000 =
        // 15000·20000/10000 = 30000 units, which is 3.
        long double p = x.k == KCurrency ? x.i : static_cast<long double>(x.i) * 10000;
        long double q = y.k == KCurrency ? y.i : static_cast<long double>(y.i) * 10000;
        switch (op) {
        case Arith::Add:
            return makeCurrency(p + q);
        case Arith::Sub:
            return makeCurrency(p - q);
        case Arith::Mul:
            return makeCurrency(std::nearbyint(p * q / 10000));
        }
    }
    // This step is reached only for Single and Double results.
    double p = x.asDouble(), q = y.asDouble();
    double r = op == Arith::Add ? p + q : op == Arith::Sub ? p - q : p * q;
    return k == KSingle ? makeSingle(r) : makeDouble(r);
}

// An operand of \ and Mod: integer kinds stay, everything else rounds to Long.
Num toIntNum(const Value& v) {
    Num n = toNum(v);
    if (isIntKind(n.k))
        return n;
    double d = n.asDouble();
    // Under the default rounding mode, halves go to the even neighbour: 2.5 becomes 2 and 3.5
    // becomes 4.
    d = std::nearbyint(d);
    // The negated range test also catches NaN. Every non-integral operand, Currency and Date
    // included, becomes a Long.
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        raise(err::Overflow);
    return {KLong, static_cast<int64_t>(d), 0};
}

// Trimmed "True" and "False" texts, in any case, count as Integer −1 and 0 before number parsing.
// `k` reports the kind so the caller can size the result.
int64_t logicalInt(const Value& v, Kind& k) {
    if (v.isString()) {
        const QString t = v.rawString().trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
            k = KInteger;
            return -1;
        }
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
            k = KInteger;
            return 0;
        }
    }
    Num n = toIntNum(v);
    k = n.k;
    return n.i;
}

enum class Logic { And, Or, Xor, Eqv, Imp };

// Works bit by bit, so with booleans as −1 and 0 the bits give the logical answer. For example,
// True Imp False is (~−1) | 0 = 0, which is False.
int64_t applyLogic(Logic op, int64_t a, int64_t b) {
    switch (op) {
    case Logic::And:
        return a & b;
    case Logic::Or:
        return a | b;
    case Logic::Xor:
        return a ^ b;
    case Logic::Eqv:
        return ~(a ^ b);
    case Logic::Imp:
        return (~a) | b;
    }
    return 0;
}

Value logic(Logic op, const Value& a0, const Value& b0) {
    Value a = a0.isObject() ? deref(a0) : a0;
    Value b = b0.isObject() ? deref(b0) : b0;
    // And is False (or 0 of the known kind) when the known side is 0. Or is True only for a
    // Boolean True. Null Imp x is True only for a Boolean True x, and x Imp Null is True when x is
    // 0. Xor and Eqv with any Null give Null.
    if (a.isNull() || b.isNull()) {
        // Three-valued logic: the known side decides where it can.
        bool aNull = a.isNull(), bNull = b.isNull();
        const Value& known = aNull ? b : a;
        if (aNull && bNull)
            return Value::null();
        Kind k;
        int64_t v = logicalInt(known, k);
        switch (op) {
        case Logic::And:
            if (v == 0)
                return known.type() == VT::Boolean ? Value(false) : fitInt(0, k);
            return Value::null();
        case Logic::Or:
            if (v == -1 && known.type() == VT::Boolean)
                return Value(true);
            return Value::null();
        case Logic::Imp:
            if (aNull)
                return (v == -1 && known.type() == VT::Boolean) ? Value(true) : Value::null();
            return v == 0 ? Value(true) : Value::null();
        default:
            return Value::null();
        }
    }
    // Two Booleans give a Boolean. Mixed operands give a number: True And 5 is −1 & 5 = Integer 5.
    if (a.type() == VT::Boolean && b.type() == VT::Boolean)
        return Value(applyLogic(op, a.rawBool() ? -1 : 0, b.rawBool() ? -1 : 0) != 0);
    Kind ka, kb;
    int64_t x = logicalInt(a, ka), y = logicalInt(b, kb);
    // `logicalInt` only yields integer kinds, so the result is cut to the wider kind's width. A
    // Byte keeps its low 8 bits, Integer and Long are narrowed, and LongLong is kept whole.
    Kind k = ka > kb ? ka : kb;
    int64_t r = applyLogic(op, x, y);
    if (k == KByte)
        return Value::byte(static_cast<int>(r & 0xFF));
    if (k == KInteger)
        return Value::integer(static_cast<int16_t>(r));
    if (k == KLongLong)
        return Value(r);
    return Value(static_cast<int>(static_cast<int32_t>(r)));
}

} // namespace

// Empty is False and Null raises InvalidNull. Texts match "True" or "False" in any case, or
// "#TRUE#" or "#FALSE#" exactly. Any other text must parse as a number, whose non-zero value
// decides.
bool toBool(const Value& v) {
    switch (v.type()) {
    case VT::Empty:
        return false;
    case VT::Null:
        raise(err::InvalidNull);
    case VT::Boolean:
        return v.rawBool();
    case VT::String: {
        const QString t = v.rawString().trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || t == QLatin1String("#TRUE#"))
            return true;
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || t == QLatin1String("#FALSE#"))
            return false;
        return parseTextNumber(t) != 0;
    }
    case VT::Object:
        return toBool(deref(v));
    default:
        return toNum(v).asDouble() != 0;
    }
}

// Unlike `toBool`, Null and Empty give False without an error. Texts and floating kinds still go
// through `toBool`, so an unparsable text raises.
bool isTrue(const Value& v) {
    switch (v.type()) {
    case VT::Boolean:
        return v.rawBool();
    case VT::Null:
    case VT::Empty:
        return false;
    case VT::Byte:
    case VT::Integer:
    case VT::Long:
    case VT::LongLong:
    case VT::Currency:
        return v.rawInt() != 0;
    case VT::Object:
        // If obj Then: the default value decides as any value would (a Null one is false).
        return isTrue(deref(v));
    default:
        return toBool(v);
    }
}

double toDouble(const Value& v) {
    if (v.isNull())
        raise(err::InvalidNull);
    return toNum(v).asDouble();
}

int64_t toInt64(const Value& v) {
    if (v.isNull())
        raise(err::InvalidNull);
    Num n = toNum(v);
    if (isIntKind(n.k))
        return n.i;
    if (n.k == KCurrency) {
        // Rounds half to even on units, with quotient and remainder truncated toward zero. 2.5
        // (25000 units) stays 2 because q is even, 3.5 becomes 4, and −2.5 stays −2.
        int64_t q = n.i / 10000, r = n.i % 10000;
        if (r > 5000 || (r == 5000 && (q & 1)))
            ++q;
        else if (r < -5000 || (r == -5000 && (q & 1)))
            --q;
        return q;
    }
    double d = std::nearbyint(n.d);
    // The lower bound is inclusive and the upper exclusive, matching int64's uneven range. NaN
    // also fails the test.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
        raise(err::Overflow);
    return static_cast<int64_t>(d);
}

int32_t toLong(const Value& v) {
    // Rounding comes first and the range check second: CLng(2147483647.4) succeeds, while
    // 2147483647.5 rounds up and overflows.
    int64_t i = toInt64(v);
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        raise(err::Overflow);
    return static_cast<int32_t>(i);
}

int16_t toInteger(const Value& v) {
    int64_t i = toInt64(v);
    if (i < -32768 || i > 32767)
        raise(err::Overflow);
    return static_cast<int16_t>(i);
}

uint8_t toByte(const Value& v) {
    // For example, CByte(254.5) rounds to 254, while 255.5 rounds to 256 and raises Overflow.
    int64_t i = toInt64(v);
    if (i < 0 || i > 255)
        raise(err::Overflow);
    return static_cast<uint8_t>(i);
}

int64_t toCurrencyUnits(const Value& v) {
    if (v.isNull())
        raise(err::InvalidNull);
    Num n = toNum(v);
    if (n.k == KCurrency)
        return n.i;
    // Integer kinds scale exactly. Floating values are scaled, then rounded in long double, so
    // 1.23456 becomes 12345.6 and then 12346 units. `makeCurrency` still checks the range.
    long double u =
        isIntKind(n.k) ? static_cast<long double>(n.i) * 10000 : std::nearbyint((long double)n.d * 10000);
    return makeCurrency(u).rawInt();
}

double toDateSerial(const Value& v) {
    switch (v.type()) {
    case VT::Date:
        return v.rawDouble();
    case VT::Null:
        raise(err::InvalidNull);
    case VT::String: {
        double d;
        // Whether a text is read as a date is left wholly to `locale::parseDate`. A rejected text
        // raises TypeMismatch, not Overflow.
        if (locale::parseDate(v.rawString(), d))
            return d;
        raise(err::TypeMismatch);
    }
    case VT::Object:
        return toDateSerial(deref(v));
    default: {
        // Numbers count as serials directly, and out-of-range serials raise Overflow.
        double d = toNum(v).asDouble();
        if (!locale::validSerial(d))
            raise(err::Overflow);
        return d;
    }
    }
}

QString toTextOrEmpty(const Value& v) {
    switch (v.type()) {
    case VT::String:
        return v.rawString();
    case VT::Empty:
    case VT::Null:
        return {};
    // Booleans always give the English words. Numbers and dates use the engine locale's formats.
    case VT::Boolean:
        return v.rawBool() ? QStringLiteral("True") : QStringLiteral("False");
    case VT::Byte:
    case VT::Integer:
    case VT::Long:
    case VT::LongLong:
        return locale::intText(v.rawInt());
    case VT::Single:
        return locale::formatSingle(static_cast<float>(v.rawDouble()));
    case VT::Double:
        return locale::formatDouble(v.rawDouble());
    case VT::Currency:
        return locale::formatCurrency(v.rawInt());
    case VT::Date:
        return locale::generalDate(v.rawDouble());
    case VT::Object:
        return toTextOrEmpty(deref(v));
    default:
        raise(err::TypeMismatch);
    }
}

QString toText(const Value& v) {
    if (v.isNull())
        raise(err::InvalidNull);
    return toTextOrEmpty(v);
}

// Dates and the other numeric kinds reach the default case and come back unchanged. Texts become
// Double, and Null stays Null.
Value toNumber(const Value& v) {
    switch (v.type()) {
    case VT::Null:
        return v;
    case VT::Empty:
        return Value::integer(0);
    case VT::Boolean:
        return Value::integer(v.rawBool() ? -1 : 0);
    case VT::String:
        return Value(parseTextNumber(v.rawString()));
    case VT::Object:
        return toNumber(deref(v));
    case VT::Array:
    case VT::Missing:
        raise(err::TypeMismatch);
    default:
        return v;
    }
}

Value opAdd(const Value& a, const Value& b) {
    // Only two texts concatenate. A text and a number go to `arith`, which parses the text, so "1"
    // + 2 gives 3 while "1" + "2" gives "12".
    if (a.isString() && b.isString()) {
        const qsizetype n = a.rawString().size() + b.rawString().size();
        checkTextLength(n);
        noteWork(n);
        return Value(a.rawString() + b.rawString());
    }
    if (a.isObject() || b.isObject())
        return opAdd(deref(a), deref(b));
    return arith(Arith::Add, a, b);
}

Value opSub(const Value& a, const Value& b) {
    return arith(Arith::Sub, a, b);
}

Value opMul(const Value& a, const Value& b) {
    return arith(Arith::Mul, a, b);
}

Value opDiv(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull())
        return Value::null();
    Num x = toNum(a), y = toNum(b);
    double q = y.asDouble();
    // 0/0 raises Overflow, while any other value divided by zero raises DivisionByZero.
    if (q == 0)
        raise(x.asDouble() == 0 ? err::Overflow : err::DivisionByZero);
    double r = x.asDouble() / q;
    // The result is Single only when both sides are Single, and Double otherwise, even for two
    // Integers.
    if (x.k == KSingle && y.k == KSingle)
        return makeSingle(r);
    return makeDouble(r);
}

Value opIntDiv(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull())
        return Value::null();
    Num x = toIntNum(a), y = toIntNum(b);
    if (y.i == 0)
        raise(err::DivisionByZero);
    Kind k = x.k > y.k ? x.k : y.k;
    if (x.i == std::numeric_limits<int64_t>::min() && y.i == -1)
        raise(err::Overflow);
    return fitInt(x.i / y.i, k);
}

Value opMod(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull())
        return Value::null();
    Num x = toIntNum(a), y = toIntNum(b);
    if (y.i == 0)
        raise(err::DivisionByZero);
    Kind k = x.k > y.k ? x.k : y.k;
    // Any value Mod −1 is 0. Answering early keeps `%` away from the int64 minimum divided by −1.
    // Otherwise the sign follows the dividend: −7 Mod 3 gives −1.
    if (y.i == -1)
        return fitInt(0, k);
    return fitInt(x.i % y.i, k);
}

Value opPow(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull())
        return Value::null();
    double x = toNum(a).asDouble(), y = toNum(b).asDouble();
    // The result is always Double. A negative base with a fractional exponent gives NaN and so
    // InvalidCall, and an infinite result raises Overflow in `makeDouble`.
    if (x == 0 && y < 0)
        raise(err::InvalidCall);
    double r = std::pow(x, y);
    if (std::isnan(r))
        raise(err::InvalidCall);
    return makeDouble(r);
}

Value opConcat(const Value& a, const Value& b) {
    // Null on one side only concatenates as "".
    if (a.isNull() && b.isNull())
        return Value::null();
    // A text and a number, the usual case, without a temporary for either side.
    if (a.isString() && (b.type() == VT::Integer || b.type() == VT::Long)) {
        // `writeIntBefore` writes the digits backward from `end` and returns where they start. The
        // 24 units exceed the longest 32-bit value with its sign.
        char16_t digits[24];
        char16_t* end = digits + 24;
        char16_t* p = locale::writeIntBefore(end, b.rawInt());
        const QString& left = a.rawString();
        checkTextLength(left.size() + (end - p));
        noteWork(left.size());
        // The buffer is left uninitialised because the two copies below fill all of it.
        QString r(left.size() + (end - p), Qt::Uninitialized);
        std::copy(left.constData(), left.constData() + left.size(), r.data());
        std::copy(p, end, reinterpret_cast<char16_t*>(r.data()) + left.size());
        return Value(std::move(r));
    }
    QString x = toTextOrEmpty(a), y = toTextOrEmpty(b);
    const qsizetype n = x.size() + y.size();
    checkTextLength(n);
    noteWork(n);
    return Value(x + y);
}

Value opNeg(const Value& a) {
    if (a.isNull())
        return a;
    Num x = toNum(a);
    switch (x.k) {
    case KByte:
    case KInteger:
    case KLong:
        // A negated Byte becomes an Integer, since Byte cannot hold negatives. `fitInt` widens
        // −(−32768) to Long 32768.
        return fitInt(-x.i, x.k == KByte ? KInteger : x.k);
    case KLongLong:
        if (x.i == std::numeric_limits<int64_t>::min())
            return makeDouble(-static_cast<double>(x.i));
        return Value(-x.i);
    case KCurrency:
        if (x.i == std::numeric_limits<int64_t>::min())
            raise(err::Overflow);
        return Value::currencyUnits(-x.i);
    case KSingle:
        // Single negation does no range check. Date negation must still be a valid serial.
        return Value::single(static_cast<float>(-x.d));
    case KDate:
        return makeDate(-x.d);
    default:
        return Value(-x.d);
    }
}

Value opNot(const Value& a0) {
    Value a = a0.isObject() ? deref(a0) : a0;
    if (a.isNull())
        return a;
    // Booleans flip logically. Other values flip every bit at their kind's width: Not 0 gives
    // Integer −1, and Not of Byte 0 gives 255.
    if (a.type() == VT::Boolean)
        return Value(!a.rawBool());
    Kind k;
    int64_t v = logicalInt(a, k);
    if (k == KByte)
        return Value::byte(static_cast<int>(~v & 0xFF));
    if (k == KInteger)
        return Value::integer(static_cast<int16_t>(~v));
    if (k == KLongLong)
        return Value(~v);
    return Value(static_cast<int>(~static_cast<int32_t>(v)));
}

Value opAnd(const Value& a, const Value& b) {
    return logic(Logic::And, a, b);
}
Value opOr(const Value& a, const Value& b) {
    return logic(Logic::Or, a, b);
}
Value opXor(const Value& a, const Value& b) {
    return logic(Logic::Xor, a, b);
}
Value opEqv(const Value& a, const Value& b) {
    return logic(Logic::Eqv, a, b);
}
Value opImp(const Value& a, const Value& b) {
    return logic(Logic::Imp, a, b);
}

Value opIs(const Value& a, const Value& b) {
    // Both sides must be objects. Comparing raw pointers makes Nothing Is Nothing True.
    if (!a.isObject() || !b.isObject())
        raise(err::ObjectRequired);
    return Value(a.rawObject() == b.rawObject());
}

int compareValues(const Value& a0, const Value& b0, bool textCompare, bool litA, bool litB) {
    const Value a = a0.isObject() ? deref(a0) : a0;
    const Value b = b0.isObject() ? deref(b0) : b0;
    if (a.isNull() || b.isNull())
        return 2;
    if (a.isArray() || b.isArray() || a.isMissing() || b.isMissing())
        raise(err::TypeMismatch);
    auto cmpText = [&](const QString& x, const QString& y) {
        int c = QString::compare(x, y, textCompare ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    auto cmpNum = [](const Value& x, const Value& y) {
        // Pairs that are both integral compare as int64, so LongLong values beyond double
        // precision still order exactly.
        if (x.isIntegral() && y.isIntegral()) {
            int64_t p = toNum(x).i, q = toNum(y).i;
            return p < q ? -1 : p > q ? 1 : 0;
        }
        double p = toNum(x).asDouble(), q = toNum(y).asDouble();
        // A Single against a Double compares at the Single's precision: CSng(0.1) = 0.1 holds.
        const VT tx = x.type(), ty = y.type();
        if ((tx == VT::Single && ty == VT::Double) || (tx == VT::Double && ty == VT::Single)) {
            auto single = [](double d) {
                return std::fabs(d) <= std::numeric_limits<float>::max() ? double(static_cast<float>(d)) : d;
            };
            p = single(p);
            q = single(q);
        }
        return p < q ? -1 : p > q ? 1 : 0;
    };
    const bool sa = a.isString(), sb = b.isString();
    if (sa && sb)
        return cmpText(a.rawString(), b.rawString());
    if (a.isEmpty() && b.isEmpty())
        return 0;
    // Empty acts as "" against a text and as Integer 0 against anything else.
    if (a.isEmpty())
        return sb ? cmpText(QString(), b.rawString()) : cmpNum(Value::integer(0), b);
    if (b.isEmpty())
        return sa ? cmpText(a.rawString(), QString()) : cmpNum(a, Value::integer(0));
    if (!sa && !sb)
        return cmpNum(a, b);
    // A number against a text: a literal on either side makes the comparison numeric (or textual when the
    // literal is the text); otherwise, and for a text that is no number, a number is less than any text.
    const Value& s = sa ? a : b;
    const Value& n = sa ? b : a;
    const bool litNum = sa ? litB : litA;
    const bool litText = sa ? litA : litB;
    if ((litNum || litText) && n.type() == VT::Date) {
        // A date against a date text compares as dates.
        double d;
        if (locale::parseDate(s.rawString(), d)) {
            int c = cmpNum(n, Value::date(d));
            return sa ? -c : c;
        }
    }
    if (litNum) {
        double d;
        if (locale::parseNumber(s.rawString(), d)) {
            int c = cmpNum(n, Value(d));
            return sa ? -c : c;
        }
    }
    if (litText) {
        int c = cmpText(toTextOrEmpty(n), s.rawString());
        return sa ? -c : c;
    }
    // With no literal, a number is less than any text, whatever the text contains.
    return sa ? 1 : -1;
}

Value opCompare(CompareOp op, const Value& a, const Value& b, bool litA, bool litB) {
    // Operators always compare texts by binary code units. Only `compareValues` callers can ask
    // for case-blind text comparison.
    int c = compareValues(a, b, false, litA, litB);
    if (c == 2)
        return Value::null();
    switch (op) {
    case CompareOp::Eq:
        return Value(c == 0);
    case CompareOp::Ne:
        return Value(c != 0);
    case CompareOp::Lt:
        return Value(c < 0);
    case CompareOp::Gt:
        return Value(c > 0);
    case CompareOp::Le:
        return Value(c <= 0);
    case CompareOp::Ge:
        return Value(c >= 0);
    }
    return Value();
}

QString typeName(const Value& v) {
    switch (v.type()) {
    case VT::Empty:
        return QStringLiteral("Empty");
    case VT::Null:
        return QStringLiteral("Null");
    case VT::Integer:
        return QStringLiteral("Integer");
    case VT::Long:
        return QStringLiteral("Long");
    case VT::Single:
        return QStringLiteral("Single");
    case VT::Double:
        return QStringLiteral("Double");
    case VT::Currency:
        return QStringLiteral("Currency");
    case VT::Date:
        return QStringLiteral("Date");
    case VT::String:
        return QStringLiteral("String");
    case VT::Object:
        // A null object pointer reads as "Nothing". Missing reads as "Error", and arrays read as
        // "Variant()".
        return v.rawObject() ? v.rawObject()->typeName() : QStringLiteral("Nothing");
    case VT::Missing:
        return QStringLiteral("Error");
    case VT::Boolean:
        return QStringLiteral("Boolean");
    case VT::Byte:
        return QStringLiteral("Byte");
    case VT::LongLong:
        return QStringLiteral("LongLong");
    case VT::Array:
        return QStringLiteral("Variant()");
    }
    return QStringLiteral("Unknown");
}

} // namespace tn::vbs
