#pragma once
// Splits script text into tokens; keywords are identifiers with their keyword id.
#include "vbscript/Value.h"

#include <QString>
#include <functional>
#include <vector>

namespace tn::vbs {

enum class Tok : uint8_t {
    Ident,
    Literal, // number, string or date; the value is in Token::value
    Newline,
    Colon,
    Comma,
    LParen,
    RParen,
    Dot,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Plus,
    Minus,
    Star,
    Slash,
    Backslash,
    Caret,
    Amp,
    Eof,
};

enum class Kw : uint8_t {
    None,
    And,
    ByRef,
    ByVal,
    Call,
    Case,
    Class,
    Const,
    Default,
    Dim,
    Do,
    Each,
    Else,
    ElseIf,
    Empty,
    End,
    Eqv,
    Error,
    Exit,
    Explicit,
    False,
    For,
    Function,
    Get,
    GoTo,
    If,
    Imp,
    In,
    Is,
    Let,
    Loop,
    Me,
    Mod,
    New,
    Next,
    Not,
    Nothing,
    Null,
    On,
    Option,
    Or,
    Preserve,
    Private,
    Property,
    Public,
    ReDim,
    Resume,
    Select,
    Set,
    Step,
    Sub,
    Then,
    To,
    True,
    Until,
    Wend,
    While,
    With,
    Xor,
};

struct Token {
    Tok type = Tok::Eof;
    Kw kw = Kw::None;
    bool spaceBefore = false;
    int line = 1;
    QString text; // identifiers as written
    Value value;  // literals
};

// Tokenizes a whole script; throws ScriptError (with its line) for a lexical error. The token list always
// ends with Newline, Eof.
// At most this many tokens (1 Mi): a script with more is compile error 1001, like one too long.
constexpr size_t kMaxTokens = size_t(1) << 20;
[[noreturn]] void failScriptTooLong(int line);

// `progress` (when set) is called with the current line every few thousand tokens; it may throw.
std::vector<Token> tokenize(const QString& source, const std::function<void(int line)>& progress = {});

// Whether a keyword may not be used as a variable or procedure name.
bool isReservedWord(Kw kw);

} // namespace tn::vbs
