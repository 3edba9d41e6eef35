// Text functions.
#include "vbscript/BuiltinSupport.h"
#include "vbscript/Builtins.h"
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"

#include "platform/vbrt/VbRuntime.h"

namespace tn::vbs {

namespace {

// A text argument; Null arguments are handled by the callers that pass Null through.
QString str(const Args& a, int i) {
    return toText(a[i]);
}

// The text of an argument without a copy when it is a text already; `storage` holds a converted one.
const QString& textRef(const Args& a, int i, QString& storage) {
    const Value& v = a[i];
    // The returned reference points either into the argument's own string or into `storage`, so it
    // is valid only while both live; callers declare `storage` in the same scope as the reference.
    if (v.isString())
        return v.rawString();
    storage = toText(v);
    return storage;
}

int64_t num(const Args& a, int i) {
    return toLong(a[i]);
}

// Character codes of Chr, Asc and String go through the ANSI code page, Windows-1252: it differs from
// Latin-1 in 0x80-0x9F, where five bytes stay the C1 controls of the same number.
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only bytes 0x80-0x9F go through the table, at index b - 0x80 (0 to 31); every other byte is the
// code point of the same number, so 0x41 gives U+0041 and 0xE9 gives U+00E9.
char16_t fromAnsi(uint8_t b) {
    return b >= 0x80 && b < 0xA0 ? kAnsiHigh[b - 0x80] : char16_t(b);
}

// The code of a character in the code page; "?" for one it lacks.
int toAnsi(char16_t c) {
    // The inverse of fromAnsi: ASCII and 0xA0-0xFF map to themselves, and anything else is looked
    // up among the 32 table entries, giving 0x80 plus its index. A character in 0x80-0x9F comes
    // back as itself only when the table holds it at its own index; otherwise it becomes '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kAnsiHigh[i] == c)
            return 0x80 + i;
    return '?';
}

Value fnLen(Runtime&, const Args& a) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    // The length is counted in UTF-16 code units, so a character outside the BMP counts as 2.
    return Value(static_cast<int>(toText(v).size()));
}

// Left and Right: a Null text passes through (the length is checked first), a negative length is an invalid
// call.
Value leftOrRight(Runtime& rt, const Args& a, bool fromLeft) {
    // The length is converted and checked before the text is looked at, so Left(Null, -1) raises
    // rather than returning Null.
    int64_t n = num(a, 1);
    if (n < 0)
        raise(err::InvalidCall);
    if (a.scalar(0).isNull())
        return Value::null();
    const QString s = str(a, 0);
    // The work charged is what is actually copied: min(n, length), so Left("abc", 10) charges 3.
    // QString::left and right return the whole text when n exceeds its size.
    rt.noteWork(std::min<int64_t>(n, s.size()));
    return Value(fromLeft ? s.left(static_cast<qsizetype>(n)) : s.right(static_cast<qsizetype>(n)));
}

Value fnLeft(Runtime& rt, const Args& a) {
    return leftOrRight(rt, a, true);
}
Value fnRight(Runtime& rt, const Args& a) {
    return leftOrRight(rt, a, false);
}

// Mid: a Null text passes through once the start and length are checked (a Null one is error 94).
Value fnMid(Runtime& rt, const Args& a) {
    // Fetched once: an object's default property runs once per call.
    const Value length = a.has(2) ? a.scalar(2) : Value();
    if (length.isNull())
        raise(err::InvalidNull);
    int64_t start = num(a, 1);
    if (start < 1)
        raise(err::InvalidCall);
    // -1 stands for an omitted length; QString::mid treats a negative length as "to the end".
    int64_t len = -1;
    if (a.has(2)) {
        len = toLong(length);
        if (len < 0)
            raise(err::InvalidCall);
    }
    if (a.scalar(0).isNull())
        return Value::null();
    const QString s = str(a, 0);
    // Start is 1-based; a start past the end gives an empty text, not an error: Mid("abc", 5) is
    // "".
    if (start > s.size())
        return Value(QString());
    rt.noteWork(len < 0 ? s.size() - start : std::min<int64_t>(len, s.size()));
    // start - 1 converts to QString's 0-based index: Mid("abcdef", 2, 3) is mid(1, 3), "bcd".
    return Value(s.mid(static_cast<qsizetype>(start - 1), static_cast<qsizetype>(len)));
}

Value fnInStr(Runtime& rt, const Args& a) {
    int base = 0;
    int64_t start = 1;
    // With three or more arguments the first is the start position and every later index shifts by
    // base = 1; with two, start stays 1 and the text and pattern are arguments 0 and 1.
    if (a.size() >= 3) {
        // A Null start raises, while a Null text or pattern, checked below, gives Null.
        if (a.scalar(0).isNull())
            raise(err::InvalidNull);
        start = num(a, 0);
        if (start < 1)
            raise(err::InvalidCall);
        base = 1;
    }
    if (a.size() < 2 + base)
        raise(err::WrongArgCount);
    // compareMode reads the argument after the pattern, which exists only in the four-argument
    // form.
    Qt::CaseSensitivity cs = compareMode(a, base + 2);
    if (anyNull(a, base, base + 1))
        return Value::null();
    const QString s = str(a, base), f = str(a, base + 1);
    rt.noteWork(s.size());
    // A start past the end returns 0 even for an empty pattern: InStr(5, "abc", "") is 0, while
    // InStr(2, "abc", "") is 2.
    if (start > s.size())
        return Value(0);
    if (f.isEmpty())
        return Value(static_cast<int>(start));
    // indexOf gives -1 when absent, so +1 maps no match to 0 and a 0-based hit to its 1-based
    // position: InStr("abcabc", "c") is 2 + 1 = 3.
    return Value(static_cast<int>(s.indexOf(f, static_cast<qsizetype>(start - 1), cs) + 1));
}

Value fnInStrRev(Runtime& rt, const Args& a) {
    // Unlike InStr, Null text or pattern is checked before the start, so InStrRev(Null, "a", 0)
    // returns Null without raising.
    if (anyNull(a, 0, 1))
        return Value::null();
    const QString s = str(a, 0), f = str(a, 1);
    rt.noteWork(s.size());
    // -1, the default, means "from the end"; 0 and anything below -1 are invalid calls.
    int64_t start = a.has(2) ? num(a, 2) : -1;
    if (start == 0 || start < -1)
        raise(err::InvalidCall);
    Qt::CaseSensitivity cs = compareMode(a, 3);
    if (start == -1)
        start = s.size();
    if (start > s.size())
        return Value(0);
    if (f.isEmpty())
        return Value(static_cast<int>(start));
    // The match must end at or before `start`.
    qsizetype from = static_cast<qsizetype>(start) - f.size();
    if (from < 0)
        return Value(0);
    // lastIndexOf searches backwards from index `from`. With s = "abcabc", f = "bc" and start 4:
    // from = 4 - 2 = 2, the last match at or before index 2 is at 1, and the result is 2.
    return Value(static_cast<int>(s.lastIndexOf(f, from, cs) + 1));
}

Value fnReplace(Runtime& rt, const Args& a) {
    // A Null among the text, find and replacement arguments raises instead of passing Null
    // through, unlike most functions here.
    if (anyNull(a, 0, 2))
        raise(err::InvalidNull);
    QString ts, tf, tr;
    const QString& s = textRef(a, 0, ts);
    const QString& f = textRef(a, 1, tf);
    const QString& r = textRef(a, 2, tr);
    rt.noteWork(s.size());
    // Start defaults to 1; a count of -1, the default, means every match is replaced.
    int64_t start = a.has(3) ? num(a, 3) : 1;
    int64_t count = a.has(4) ? num(a, 4) : -1;
    if (start < 1 || count < -1)
        raise(err::InvalidCall);
    Qt::CaseSensitivity cs = compareMode(a, 5);
    // A start past the end yields "" rather than the text.
    if (start > s.size())
        return Value(QString());
    // The result begins at `start`: the text before it is dropped.
    const QStringView src = QStringView(s).mid(static_cast<qsizetype>(start - 1));
    // An empty find text or a count of 0 returns the text from `start` on, with nothing replaced.
    if (f.isEmpty() || count == 0)
        return Value(src.toString());
    // Most calls find nothing (a page escaping plain text): they cost no new text.
    qsizetype at = src.indexOf(f, 0, cs);
    // With no match and start 1 the argument itself is returned when it is text, otherwise its
    // converted form; with a later start only the tail `src` becomes the result.
    if (at < 0)
        return start == 1 ? (a[0].isString() ? a[0] : Value(s)) : Value(src.toString());
    QString out;
    // The result is usually about the size of the source, so one reservation covers most calls.
    out.reserve(src.size());
    qsizetype pos = 0;
    int64_t done = 0;
    while (count < 0 || done < count) {
        // The first match was found before the loop; later searches begin at `pos`, just past the
        // previous match, so inserted text is never searched again: Replace("aaa", "a", "aa")
        // gives "aaaaaa".
        if (done > 0)
            at = src.indexOf(f, pos, cs);
        if (at < 0)
            break;
        out += src.mid(pos, at - pos);
        out += r;
        // The length is checked after each replacement, so a result that keeps growing fails while
        // it is built rather than at the end.
        checkTextLength(out.size());
        rt.noteWork(at - pos + r.size());
        pos = at + f.size();
        ++done;
    }
    // The text after the last replaced match is appended unchanged.
    out += src.mid(pos);
    return Value(out);
}

Value nullOr(Runtime& rt, const Args& a, QString (*fn)(const QString&)) {
    // Shared by the Trim family: Null passes through, any other value is converted to text,
    // charged by its length and handed to `fn`.
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    QString s = toText(v);
    rt.noteWork(s.size());
    return Value(fn(s));
}

// Pieces of long texts, so the budget is checked as the work goes.
constexpr qsizetype kPiece = 1 << 16;

// Case mapping letter by letter (each character's simple mapping), so the length never changes: "ß" stays,
// "ﬁ" stays; scripts that index with Mid and Len rely on it.
QString mapCase(const QString& s, bool upper) {
    // `out` has exactly as many units as `s` and each index is written once, which keeps the
    // length unchanged.
    QString out(s.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    const QChar* src = s.constData();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        // A valid surrogate pair is mapped as one code point; an unpaired surrogate falls through
        // to the single-unit path below.
        if (src[i].isHighSurrogate() && i + 1 < n && src[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(src[i], src[i + 1]);
            char32_t m = upper ? QChar::toUpper(c) : QChar::toLower(c);
            // A supplementary character whose mapping would fall in the BMP would need one unit
            // instead of two, so it is kept unchanged.
            if (!QChar::requiresSurrogates(m))
                m = c;
            dst[i] = QChar(QChar::highSurrogate(m));
            dst[i + 1] = QChar(QChar::lowSurrogate(m));
            i += 2;
            continue;
        }
        const char32_t c = src[i].unicode();
        const char32_t m = upper ? QChar::toUpper(c) : QChar::toLower(c);
        // Likewise a BMP character whose mapping needs a surrogate pair keeps its original unit.
        dst[i] = QChar::requiresSurrogates(m) ? src[i] : QChar(char16_t(m));
        ++i;
    }
    return out;
}

Value changeCase(Runtime& rt, const Args& a, bool upper) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    QString storage;
    // A text argument is read in place; any other is converted into `storage`, which outlives `s`.
    const QString& s = v.isString() ? v.rawString() : (storage = toText(v));
    rt.noteWork(s.size());
    return Value(mapCase(s, upper));
}

Value fnUCase(Runtime& rt, const Args& a) {
    return changeCase(rt, a, true);
}
Value fnLCase(Runtime& rt, const Args& a) {
    return changeCase(rt, a, false);
}

Value fnTrim(Runtime& rt, const Args& a) {
    return nullOr(rt, a, vb::trim);
}
Value fnLTrim(Runtime& rt, const Args& a) {
    return nullOr(rt, a, vb::ltrim);
}
Value fnRTrim(Runtime& rt, const Args& a) {
    return nullOr(rt, a, vb::rtrim);
}

constexpr int64_t kMaxText = kMaxTextLength;

Value fnSpace(Runtime& rt, const Args& a) {
    int64_t n = num(a, 0);
    rt.noteWork(static_cast<qsizetype>(std::min<int64_t>(n, kMaxText)));
    if (n < 0)
        raise(err::InvalidCall);
    if (n > kMaxText)
        raise(14);
    return Value(QString(static_cast<qsizetype>(n), QLatin1Char(' ')));
}

Value fnString(Runtime& rt, const Args& a) {
    // A Null count or character gives Null before any other check, so String(Null, "") is Null,
    // not an error.
    if (anyNull(a, 0, 1))
        return Value::null();
    int64_t n = num(a, 0);
    rt.noteWork(static_cast<qsizetype>(std::min<int64_t>(n, kMaxText)));
    if (n < 0)
        raise(err::InvalidCall);
    if (n > kMaxText)
        raise(14);
    Value c = a.scalar(1);
    QChar ch;
    // A text gives its first unit only: String(3, "xyz") is "xxx"; an empty text is an invalid
    // call.
    if (c.isString()) {
        if (c.rawString().isEmpty())
            raise(err::InvalidCall);
        ch = c.rawString()[0];
    } else {
        // A number is cut to its low byte and mapped through the code page: String(2, 321) uses
        // 321 & 0xFF = 65 and gives "AA".
        ch = QChar(fromAnsi(static_cast<uint8_t>(toLong(c) & 0xFF)));
    }
    return Value(QString(static_cast<qsizetype>(n), ch));
}

Value fnStrReverse(Runtime& rt, const Args& a) {
    Value v = a.scalar(0);
    // Unlike Len and the case functions, Null raises here.
    if (v.isNull())
        raise(err::InvalidNull);
    QString s = toText(v);
    rt.noteWork(s.size());
    // std::reverse works on UTF-16 code units, one at a time.
    std::reverse(s.begin(), s.end());
    return Value(s);
}

Value fnChr(Runtime&, const Args& a) {
    int64_t n = num(a, 0);
    // Codes 0-255 only; 0x80-0x9F go through the code page, the rest map to the same code point.
    if (n < 0 || n > 255)
        raise(err::InvalidCall);
    return Value(QString(QChar(fromAnsi(static_cast<uint8_t>(n)))));
}

Value fnChrW(Runtime&, const Args& a) {
    int64_t n = num(a, 0);
    // The signed 16-bit range is accepted too; n & 0xFFFF turns a negative code into its unsigned
    // unit, so ChrW(-1) is U+FFFF.
    if (n < -32768 || n > 65535)
        raise(err::InvalidCall);
    return Value(QString(QChar(static_cast<char16_t>(n & 0xFFFF))));
}

Value fnAsc(Runtime&, const Args& a) {
    QString s = str(a, 0);
    // An empty text has no first character and is an invalid call.
    if (s.isEmpty())
        raise(err::InvalidCall);
    return Value::integer(toAnsi(s[0].unicode()));
}

Value fnAscW(Runtime&, const Args& a) {
    QString s = str(a, 0);
    if (s.isEmpty())
        raise(err::InvalidCall);
    // The unit is returned as a signed 16-bit integer, so units above 0x7FFF come back negative:
    // U+FFFF gives -1.
    return Value::integer(static_cast<int16_t>(s[0].unicode()));
}

Value radix(const Args& a, int base) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    // Empty prints as "0" without conversion.
    if (v.isEmpty())
        return Value(QStringLiteral("0"));
    int64_t n = toInt64(v);
    // Only values in the signed 32-bit range are printed; others overflow.
    if (n < INT32_MIN || n > INT32_MAX)
        raise(err::Overflow);
    // Negative values print in two's complement: Integer, Byte and Boolean values down to -32768
    // use 16 bits, all others 32. Hex of Integer -1 is "FFFF"; of a Double -1 it is "FFFFFFFF".
    bool small = v.type() == VT::Integer || v.type() == VT::Byte || v.type() == VT::Boolean;
    uint64_t u;
    if (n < 0) {
        if (small && n >= -32768)
            u = static_cast<uint16_t>(n);
        else
            u = static_cast<uint32_t>(n);
    } else {
        u = static_cast<uint64_t>(n);
    }
    // QString::number writes lowercase digits; toUpper gives "FF" rather than "ff".
    return Value(QString::number(u, base).toUpper());
}

Value fnHex(Runtime&, const Args& a) {
    return radix(a, 16);
}
Value fnOct(Runtime&, const Args& a) {
    return radix(a, 8);
}

Value fnStrComp(Runtime& rt, const Args& a) {
    if (anyNull(a, 0, 1))
        return Value::null();
    Qt::CaseSensitivity cs = compareMode(a, 2);
    QString t0, t1;
    const QString& x = textRef(a, 0, t0);
    const QString& y = textRef(a, 1, t1);
    // Equal pieces are passed over one at a time; the first that differs decides.
    const qsizetype common = std::min(x.size(), y.size());
    qsizetype from = 0;
    // Work is charged piece by piece, so the budget is checked during a long comparison rather
    // than after it.
    while (common - from > kPiece) {
        qsizetype end = from + kPiece;
        // A piece must not end between the halves of a surrogate pair, so a cut after a high
        // surrogate in either text moves one unit further.
        if (x[end - 1].isHighSurrogate() || y[end - 1].isHighSurrogate())
            ++end;
        const int c = QStringView(x).mid(from, end - from).compare(QStringView(y).mid(from, end - from), cs);
        if (c != 0)
            return Value::integer(c < 0 ? -1 : 1);
        rt.noteWork(end - from);
        from = end;
    }
    rt.noteWork(common - from);
    // The tail compare includes the extra characters of the longer text, so "ab" against "abc"
    // gives -1.
    const int c = QStringView(x).mid(from).compare(QStringView(y).mid(from), cs);
    return Value::integer(c < 0 ? -1 : c > 0 ? 1 : 0);
}

Value fnEscape(Runtime& rt, const Args& a) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    QString storage;
    const QString& s = v.isString() ? v.rawString() : (storage = toText(v));
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        // Letters, digits and the seven symbols @ * _ + - . / pass unchanged.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '@' ||
            u == '*' || u == '_' || u == '+' || u == '-' || u == '.' || u == '/') {
            out += QChar(u);
        } else if (u < 256) {
            // Other units below 256 become %XX with uppercase hex: a space is %20.
            const char16_t code[3] = {u'%', char16_t(kHex[u >> 4]), char16_t(kHex[u & 15])};
            out.append(reinterpret_cast<const QChar*>(code), 3);
        } else {
            // Units of 256 and above become %u with four uppercase hex digits: U+20AC gives
            // %u20AC.
            const char16_t code[6] = {u'%',
                                      u'u',
                                      char16_t(kHex[u >> 12]),
                                      char16_t(kHex[(u >> 8) & 15]),
                                      char16_t(kHex[(u >> 4) & 15]),
                                      char16_t(kHex[u & 15])};
            out.append(reinterpret_cast<const QChar*>(code), 6);
        }
        // Every kPiece input units the output length and the work are checked; the mask works
        // because kPiece is a power of two.
        if ((i & (kPiece - 1)) == kPiece - 1) {
            checkTextLength(out.size());
            rt.noteWork(kPiece);
        }
    }
    checkTextLength(out.size());
    // The last charge covers the units after the final whole piece: s.size() mod kPiece.
    rt.noteWork(s.size() & (kPiece - 1));
    return Value(std::move(out));
}

int hexValue(QChar c) {
    char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // -1 marks a character that is not a hex digit; callers test every digit for it.
    return -1;
}

Value fnUnescape(Runtime& rt, const Args& a) {
    Value v = a.scalar(0);
    if (v.isNull())
        return v;
    const QString s = toText(v);
    rt.noteWork(s.size());
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('%')) {
            // "%u" needs five characters after the %, so i + 5 must lie inside the text; four
            // valid hex digits then form one UTF-16 unit.
            if (i + 5 < s.size() + 0 && (s[i + 1] == QLatin1Char('u') || s[i + 1] == QLatin1Char('U'))) {
                int h[4] = {hexValue(s[i + 2]), hexValue(s[i + 3]), hexValue(s[i + 4]), hexValue(s[i + 5])};
                if (h[0] >= 0 && h[1] >= 0 && h[2] >= 0 && h[3] >= 0) {
                    out += QChar(static_cast<char16_t>(h[0] << 12 | h[1] << 8 | h[2] << 4 | h[3]));
                    // Skips the five characters consumed; the loop's ++i passes the % itself.
                    i += 5;
                    continue;
                }
            }
            // Otherwise "%XX" with two hex digits gives the unit of that value, not through the
            // code page: %41 is "A".
            if (i + 2 < s.size()) {
                int h1 = hexValue(s[i + 1]), h2 = hexValue(s[i + 2]);
                if (h1 >= 0 && h2 >= 0) {
                    out += QChar(static_cast<char16_t>(h1 << 4 | h2));
                    i += 2;
                    continue;
                }
            }
        }
        // A % without a valid escape after it, like any other character, is copied as it is.
        out += s[i];
    }
    return Value(out);
}

} // namespace

void addStringBuiltins(std::vector<Builtin>& out) {
    const Builtin table[] = {
        {"Len", 1, 1, fnLen},         {"Left", 2, 2, fnLeft},     {"Right", 2, 2, fnRight},
        {"Mid", 2, 3, fnMid},         {"InStr", 2, 4, fnInStr},   {"InStrRev", 2, 4, fnInStrRev},
        {"Replace", 3, 6, fnReplace}, {"UCase", 1, 1, fnUCase},   {"LCase", 1, 1, fnLCase},
        {"Trim", 1, 1, fnTrim},       {"LTrim", 1, 1, fnLTrim},   {"RTrim", 1, 1, fnRTrim},
        {"Space", 1, 1, fnSpace},     {"String", 2, 2, fnString}, {"StrReverse", 1, 1, fnStrReverse},
        {"Chr", 1, 1, fnChr},         {"ChrW", 1, 1, fnChrW},     {"Asc", 1, 1, fnAsc},
        {"AscW", 1, 1, fnAscW},       {"Hex", 1, 1, fnHex},       {"Oct", 1, 1, fnOct},
        {"StrComp", 2, 3, fnStrComp}, {"Escape", 1, 1, fnEscape}, {"Unescape", 1, 1, fnUnescape},
    };
    // Appends to `out`, so the other registration functions can fill the same vector.
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
