/*
 * Turns script source text into a flat list of tokens in one pass. Each token records its line and
 * whether blanks came just before it. tokenize picks a branch by the current character: blanks,
 * line breaks, comments, continuations, strings, dates, hex or octal numbers, decimal numbers,
 * names and operators. Names are matched against the keyword table, and isReservedWord tells which
 * keywords may still serve as names. The list always ends with a Newline and an Eof token.
 */
#include "vbscript/Lexer.h"

#include "vbscript/EngineLocale.h"
#include "vbscript/Errors.h"

#include <QHash>
#include <cctype>
#include <cmath>

namespace tn::vbs {

namespace {

// Built once on first use and keyed by lower-case spelling, so tokenize lower-cases a word before
// lookup: "DIM" and "Dim" both find Kw::Dim. "rem" is absent because tokenize treats it as a
// comment.
const QHash<QString, Kw>& keywords() {
    static const QHash<QString, Kw> map = {
        {QStringLiteral("and"), Kw::And},
        {QStringLiteral("byref"), Kw::ByRef},
        {QStringLiteral("byval"), Kw::ByVal},
        {QStringLiteral("call"), Kw::Call},
        {QStringLiteral("case"), Kw::Case},
        {QStringLiteral("class"), Kw::Class},
        {QStringLiteral("const"), Kw::Const},
        {QStringLiteral("default"), Kw::Default},
        {QStringLiteral("dim"), Kw::Dim},
        {QStringLiteral("do"), Kw::Do},
        {QStringLiteral("each"), Kw::Each},
        {QStringLiteral("else"), Kw::Else},
        {QStringLiteral("elseif"), Kw::ElseIf},
        {QStringLiteral("empty"), Kw::Empty},
        {QStringLiteral("end"), Kw::End},
        {QStringLiteral("eqv"), Kw::Eqv},
        {QStringLiteral("error"), Kw::Error},
        {QStringLiteral("exit"), Kw::Exit},
        {QStringLiteral("explicit"), Kw::Explicit},
        {QStringLiteral("false"), Kw::False},
        {QStringLiteral("for"), Kw::For},
        {QStringLiteral("function"), Kw::Function},
        {QStringLiteral("get"), Kw::Get},
        {QStringLiteral("goto"), Kw::GoTo},
        {QStringLiteral("if"), Kw::If},
        {QStringLiteral("imp"), Kw::Imp},
        {QStringLiteral("in"), Kw::In},
        {QStringLiteral("is"), Kw::Is},
        {QStringLiteral("let"), Kw::Let},
        {QStringLiteral("loop"), Kw::Loop},
        {QStringLiteral("me"), Kw::Me},
        {QStringLiteral("mod"), Kw::Mod},
        {QStringLiteral("new"), Kw::New},
        {QStringLiteral("next"), Kw::Next},
        {QStringLiteral("not"), Kw::Not},
        {QStringLiteral("nothing"), Kw::Nothing},
        {QStringLiteral("null"), Kw::Null},
        {QStringLiteral("on"), Kw::On},
        {QStringLiteral("option"), Kw::Option},
        {QStringLiteral("or"), Kw::Or},
        {QStringLiteral("preserve"), Kw::Preserve},
        {QStringLiteral("private"), Kw::Private},
        {QStringLiteral("property"), Kw::Property},
        {QStringLiteral("public"), Kw::Public},
        {QStringLiteral("redim"), Kw::ReDim},
        {QStringLiteral("resume"), Kw::Resume},
        {QStringLiteral("select"), Kw::Select},
        {QStringLiteral("set"), Kw::Set},
        {QStringLiteral("step"), Kw::Step},
        {QStringLiteral("sub"), Kw::Sub},
        {QStringLiteral("then"), Kw::Then},
        {QStringLiteral("to"), Kw::To},
        {QStringLiteral("true"), Kw::True},
        {QStringLiteral("until"), Kw::Until},
        {QStringLiteral("wend"), Kw::Wend},
        {QStringLiteral("while"), Kw::While},
        {QStringLiteral("with"), Kw::With},
        {QStringLiteral("xor"), Kw::Xor},
    };
    return map;
}

// Only a letter starts a name. Digits and "_" may follow, so a leading "_" goes to the
// line-continuation branch instead.
bool isIdentStart(QChar c) {
    return c.isLetter();
}
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}
// The no-break space and U+FEFF count as blanks, so a byte-order mark at the start of the text is
// skipped like a space. Line breaks are not blanks; they become Newline tokens.
bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QChar(0xA0) || c == QChar(0xFEFF);
}

// Throws a ScriptError carrying only the number and the line the lexer was on.
[[noreturn]] void fail(int number, int line) {
    ScriptError e(number);
    e.line = line;
    throw e;
}

} // namespace

// Unlike fail, this adds a message that extends the standard text of the compile out-of-memory
// error.
void failScriptTooLong(int line) {
    ScriptError e(err::CompileOutOfMemory,
                  errorText(err::CompileOutOfMemory) + QStringLiteral(": the script is too long"));
    e.line = line;
    throw e;
}

// Keywords returning false here may still be used as names, as may an ordinary word (Kw::None).
// Every other keyword is reserved.
bool isReservedWord(Kw kw) {
    switch (kw) {
    case Kw::None:
    case Kw::Default:
    case Kw::Error:
    case Kw::Explicit:
    case Kw::Get:
    case Kw::Property:
    case Kw::Preserve:
    case Kw::Resume:
    case Kw::Step:
        return false;
    default:
        return true;
    }
}

// `progress`, when set, is called with the current line each time the token count reaches 4095,
// 8191 and so on, one less than a multiple of 4096.
std::vector<Token> tokenize(const QString& src, const std::function<void(int line)>& progress) {
    std::vector<Token> out;
    const qsizetype n = src.size();
    qsizetype i = 0;
    int line = 1;
    bool space = false;
    // The limit is checked before push_back, so the list never holds more than kMaxTokens tokens.
    // Clearing `space` afterwards makes spaceBefore reflect only the blanks directly before each
    // token.
    auto push = [&](Tok t) -> Token& {
        if (out.size() >= kMaxTokens)
            failScriptTooLong(line);
        if (progress && (out.size() & 4095) == 4095)
            progress(line);
        Token tok;
        tok.type = t;
        tok.line = line;
        tok.spaceBefore = space;
        out.push_back(std::move(tok));
        space = false;
        return out.back();
    };
    // True when the previous token closes an operand with no blank in between. Then in "x.5" the
    // "." becomes a Dot, while in "x .5" it starts the number .5.
    auto lastIsOperand = [&]() {
        if (out.empty())
            return false;
        const Token& t = out.back();
        return (t.type == Tok::Ident || t.type == Tok::RParen || t.type == Tok::Literal) && !space;
    };
    while (i < n) {
        const QChar c = src[i];
        if (isBlank(c)) {
            space = true;
            ++i;
            continue;
        }
        // CR LF counts as one line break, and so does a lone CR or a lone LF.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            push(Tok::Newline);
            if (c == QLatin1Char('\r') && i + 1 < n && src[i + 1] == QLatin1Char('\n'))
                ++i;
            ++i;
            ++line;
            continue;
        }
        // The comment is skipped up to the line break but not past it, so the statement still ends
        // with a Newline token.
        if (c == QLatin1Char('\'')) {
            while (i < n && src[i] != QLatin1Char('\r') && src[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        // Blanks may follow "_" before the break. The line count advances but no Newline token is
        // made, so the statement continues. A "_" at the very end of the text is accepted too.
        if (c == QLatin1Char('_')) {
            // A line continuation: "_" then only blanks up to the line break.
            qsizetype j = i + 1;
            while (j < n && isBlank(src[j]))
                ++j;
            if (j >= n || src[j] == QLatin1Char('\r') || src[j] == QLatin1Char('\n')) {
                if (j < n) {
                    if (src[j] == QLatin1Char('\r') && j + 1 < n && src[j + 1] == QLatin1Char('\n'))
                        ++j;
                    ++j;
                    ++line;
                }
                i = j;
                space = true;
                continue;
            }
            fail(err::InvalidCharacter, line);
        }
        // A doubled quote inside a string stands for one quote: "a""b" gives a"b. A string cannot
        // span a line break.
        if (c == QLatin1Char('"')) {
            QString s;
            ++i;
            for (;;) {
                if (i >= n || src[i] == QLatin1Char('\r') || src[i] == QLatin1Char('\n'))
                    fail(err::UnterminatedString, line);
                if (src[i] == QLatin1Char('"')) {
                    if (i + 1 < n && src[i + 1] == QLatin1Char('"')) {
                        s += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += src[i++];
            }
            push(Tok::Literal).value = Value(std::move(s));
            continue;
        }
        // A date literal must close with "#" on the same line. The text between the two "#" signs
        // is converted to a serial number by locale::parseDate, and a failure is a syntax error.
        if (c == QLatin1Char('#')) {
            qsizetype j = i + 1;
            while (j < n && src[j] != QLatin1Char('#') && src[j] != QLatin1Char('\r') &&
                   src[j] != QLatin1Char('\n'))
                ++j;
            if (j >= n || src[j] != QLatin1Char('#'))
                fail(err::SyntaxError, line);
            double serial;
            if (!locale::parseDate(src.mid(i + 1, j - i - 1), serial))
                fail(err::SyntaxError, line);
            push(Tok::Literal).value = Value::date(serial);
            i = j + 1;
            continue;
        }
        // &H is hex and &O is octal, with only ASCII digits accepted. Values above 0xFFFFFFFF are
        // rejected.
        if (c == QLatin1Char('&') && i + 1 < n &&
            (src[i + 1] == QLatin1Char('H') || src[i + 1] == QLatin1Char('h') ||
             src[i + 1] == QLatin1Char('O') || src[i + 1] == QLatin1Char('o'))) {
            int base = 8;
            qsizetype j = i + 1;
            if (src[j] == QLatin1Char('H') || src[j] == QLatin1Char('h')) {
                base = 16;
                ++j;
            } else if (src[j] == QLatin1Char('O') || src[j] == QLatin1Char('o')) {
                ++j;
            }
            qsizetype start = j;
            while (j < n && src[j].unicode() < 128 &&
                   (base == 16 ? isxdigit(src[j].unicode())
                               : (src[j] >= QLatin1Char('0') && src[j] <= QLatin1Char('7'))))
                ++j;
            if (j == start) {
                // "x" &hi: without a digit after it, "&h" is the & operator and a name.
                ++i;
                push(Tok::Amp);
                continue;
            }
            bool ok = false;
            qulonglong v = src.mid(start, j - start).toULongLong(&ok, base);
            if (!ok || v > 0xFFFFFFFFull)
                fail(err::InvalidNumber, line);
            bool longSuffix = j < n && src[j] == QLatin1Char('&');
            if (longSuffix)
                ++j;
            // Up to 0xFFFF without a trailing "&", the value becomes a 16-bit Integer
            // reinterpreted as signed: &H8000 gives -32768 and &HFFFF gives -1. Otherwise it
            // becomes a 32-bit signed value: &HFFFF& gives 65535 and &HFFFFFFFF gives -1.
            push(Tok::Literal).value =
                v <= 0xFFFF && !longSuffix
                    ? Value::integer(static_cast<int16_t>(v))
                    : Value(static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v))));
            i = j;
            continue;
        }
        if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && src[i + 1].isDigit() && !lastIsOperand())) {
            qsizetype j = i;
            bool real = false;
            while (j < n && src[j].isDigit() && src[j].unicode() < 128)
                ++j;
            if (j < n && src[j] == QLatin1Char('.')) {
                real = true;
                ++j;
                while (j < n && src[j].isDigit() && src[j].unicode() < 128)
                    ++j;
            }
            // An exponent counts only when a digit follows "e", after an optional sign. Otherwise
            // the "e" is left in place and the next check rejects it.
            if (j < n && (src[j] == QLatin1Char('e') || src[j] == QLatin1Char('E'))) {
                qsizetype k = j + 1;
                if (k < n && (src[k] == QLatin1Char('+') || src[k] == QLatin1Char('-')))
                    ++k;
                if (k < n && src[k].isDigit()) {
                    real = true;
                    j = k;
                    while (j < n && src[j].isDigit() && src[j].unicode() < 128)
                        ++j;
                }
            }
            // A number directly followed by a letter, digit or "_", such as "12abc" or "1e", is an
            // error.
            if (j < n && isIdentChar(src[j]))
                fail(err::ExpectedEndOfStatement, line);
            const QString text = src.mid(i, j - i);
            bool ok = false;
            Value lit;
            // A whole number of at most 32767 becomes an Integer, one of at most 2147483647 a
            // Long, and a larger one such as 3000000000 falls through to a Double. A minus sign is
            // a separate token, so the literal here is never negative.
            if (!real) {
                qulonglong v = text.toULongLong(&ok);
                if (ok && v <= 32767)
                    lit = Value::integer(static_cast<int>(v));
                else if (ok && v <= 2147483647ull)
                    lit = Value(static_cast<int>(v));
                else
                    ok = false;
            }
            if (!ok) {
                double d = text.toDouble(&ok);
                // A number too small to represent (1e-999) reads 0; one too large stays an error.
                if (!ok && text.contains(QLatin1Char('-')))
                    ok = true, d = 0;
                // An overflow such as 1e999 fails to parse and contains no "-", so it reaches this
                // error. The same happens to any non-finite result.
                if (!ok || !std::isfinite(d))
                    fail(err::InvalidNumber, line);
                lit = Value(d);
            }
            push(Tok::Literal).value = lit;
            i = j;
            continue;
        }
        if (isIdentStart(c) || c == QLatin1Char('[')) {
            QString word;
            Kw kw = Kw::None;
            // A bracketed name may hold any characters except "]" and line breaks. It skips
            // keyword lookup, so [End] is a name; a missing "]" fails with 1007.
            if (c == QLatin1Char('[')) {
                qsizetype j = i + 1;
                while (j < n && src[j] != QLatin1Char(']') && src[j] != QLatin1Char('\r') &&
                       src[j] != QLatin1Char('\n'))
                    ++j;
                if (j >= n || src[j] != QLatin1Char(']'))
                    fail(1007, line);
                word = src.mid(i + 1, j - i - 1);
                i = j + 1;
            } else {
                qsizetype j = i + 1;
                while (j < n && isIdentChar(src[j]))
                    ++j;
                word = src.mid(i, j - i);
                i = j;
                kw = keywords().value(word.toLower(), Kw::None);
            }
            // Names longer than 255 characters fail with 1030, whether bracketed or not.
            if (word.size() > 255)
                fail(1030, line);
            // "Rem" in any letter case, as a whole word, skips the rest of the line like an
            // apostrophe. The line break is left for the Newline token.
            if (kw == Kw::None && word.compare(QLatin1String("rem"), Qt::CaseInsensitive) == 0 &&
                (i >= n || !isIdentChar(src[i]))) {
                while (i < n && src[i] != QLatin1Char('\r') && src[i] != QLatin1Char('\n'))
                    ++i;
                continue;
            }
            Token& t = push(Tok::Ident);
            t.kw = kw;
            t.text = std::move(word);
            continue;
        }
        // `i` is advanced before the switch, so src[i] in the cases below is the character after
        // c. "<=" and "=<" both give Le, ">=" and "=>" give Ge, and "<>" gives Ne.
        Tok t;
        ++i;
        switch (c.unicode()) {
        case ':':
            t = Tok::Colon;
            break;
        case ',':
            t = Tok::Comma;
            break;
        case '(':
            t = Tok::LParen;
            break;
        case ')':
            t = Tok::RParen;
            break;
        case '.':
            t = Tok::Dot;
            break;
        case '+':
            t = Tok::Plus;
            break;
        case '-':
            t = Tok::Minus;
            break;
        case '*':
            t = Tok::Star;
            break;
        case '/':
            t = Tok::Slash;
            break;
        case '\\':
            t = Tok::Backslash;
            break;
        case '^':
            t = Tok::Caret;
            break;
        case '&':
            t = Tok::Amp;
            break;
        case '=':
            t = Tok::Eq;
            if (i < n && src[i] == QLatin1Char('<')) {
                t = Tok::Le;
                ++i;
            } else if (i < n && src[i] == QLatin1Char('>')) {
                t = Tok::Ge;
                ++i;
            }
            break;
        case '<':
            t = Tok::Lt;
            if (i < n && src[i] == QLatin1Char('=')) {
                t = Tok::Le;
                ++i;
            } else if (i < n && src[i] == QLatin1Char('>')) {
                t = Tok::Ne;
                ++i;
            }
            break;
        case '>':
            t = Tok::Gt;
            if (i < n && src[i] == QLatin1Char('=')) {
                t = Tok::Ge;
                ++i;
            } else if (i < n && src[i] == QLatin1Char('<')) {
                t = Tok::Ne; // "><" reads as "<>"
                ++i;
            }
            break;
        // Any other character, such as "$" or "@", is an invalid character.
        default:
            fail(err::InvalidCharacter, line);
        }
        push(t);
    }
    // A final Newline ends the last statement even when the text has no trailing line break; Eof
    // follows it.
    push(Tok::Newline);
    push(Tok::Eof);
    return out;
}

} // namespace tn::vbs
