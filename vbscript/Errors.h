#pragma once
// Script errors: the language's numbers and English texts, thrown as ScriptError.
#include <QString>
#include <cstdint>

namespace tn::vbs {

// Run-time error numbers the engine raises.
namespace err {
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int SubscriptOutOfRange = 9;
constexpr int ArrayFixed = 10;
constexpr int DivisionByZero = 11;
constexpr int TypeMismatch = 13;
constexpr int OutOfStack = 28;
constexpr int SubNotDefined = 35;
constexpr int ObjectNotSet = 91;
constexpr int InvalidNull = 94;
constexpr int ObjectRequired = 424;
constexpr int CantCreateObject = 429;
constexpr int NoSuchMember = 438;
constexpr int ArgNotOptional = 449;
constexpr int WrongArgCount = 450;
constexpr int NotACollection = 451;
constexpr int KeyExists = 457;
constexpr int VariableUndefined = 500;
constexpr int IllegalAssignment = 501;
constexpr int ClassNotDefined = 506;
constexpr int ElementNotFound = 32811;
// The host's execution budget ran out; no error handler of the script can catch it.
constexpr int BudgetExceeded = 6010;

// Compile errors.
// The compiler's "Out of memory": also for nesting deeper than allowed and for a script longer than allowed.
constexpr int CompileOutOfMemory = 1001;
constexpr int SyntaxError = 1002;
constexpr int ExpectedColon = 1003;
constexpr int ExpectedLParen = 1005;
constexpr int ExpectedRParen = 1006;
constexpr int ExpectedIdentifier = 1010;
constexpr int ExpectedEquals = 1011;
constexpr int ExpectedIf = 1012;
constexpr int ExpectedTo = 1013;
constexpr int ExpectedEnd = 1014;
constexpr int ExpectedFunction = 1015;
constexpr int ExpectedSub = 1016;
constexpr int ExpectedThen = 1017;
constexpr int ExpectedWend = 1018;
constexpr int ExpectedLoop = 1019;
constexpr int ExpectedNext = 1020;
constexpr int ExpectedCase = 1021;
constexpr int ExpectedSelect = 1022;
constexpr int ExpectedExpression = 1023;
constexpr int ExpectedStatement = 1024;
constexpr int ExpectedEndOfStatement = 1025;
constexpr int ExpectedInteger = 1026;
constexpr int ExpectedWhileUntil = 1027;
constexpr int ExpectedWhileUntilEnd = 1028;
constexpr int ExpectedWith = 1029;
constexpr int InvalidNumber = 1031;
constexpr int InvalidCharacter = 1032;
constexpr int UnterminatedString = 1033;
constexpr int InvalidMe = 1037;
constexpr int LoopWithoutDo = 1038;
constexpr int InvalidExit = 1039;
constexpr int InvalidForVariable = 1040;
constexpr int NameRedefined = 1041;
constexpr int MustBeFirst = 1042;
constexpr int ParensOnSubCall = 1044;
constexpr int ExpectedLiteral = 1045;
constexpr int ExpectedIn = 1046;
constexpr int ExpectedClass = 1047;
constexpr int MustBeInClass = 1048;
constexpr int ExpectedLetSetGet = 1049;
constexpr int ExpectedProperty = 1050;
constexpr int InconsistentPropertyArgs = 1051;
constexpr int MultipleDefault = 1052;
constexpr int InitTerminateArgs = 1053;
constexpr int PropertyNeedsArg = 1054;
constexpr int UnexpectedNext = 1055;
constexpr int DefaultNeedsPublic = 1057;
constexpr int DefaultOnlyGet = 1058;
} // namespace err

// The English text of an error number; "Unknown runtime error" for numbers the engine does not know.
QString errorText(int number);

// The error number a result code raises as: codes of the language's own facility and the common system
// codes become the language's numbers (0x8007000E is 7, Out of memory); others stay as they are.
int errorNumberOf(int32_t hresult);

// A script error in flight. `line` is 0 until the statement that failed is known.
struct ScriptError {
    int number = 0;
    QString description;
    QString source;
    QString helpFile; // what Err.Raise gave
    int helpContext = 0;
    int line = 0;
    bool fatal = false; // not catchable by On Error Resume Next (the execution budget)

    explicit ScriptError(int n) : number(n), description(errorText(n)) {}
    ScriptError(int n, QString desc, QString src = {})
        : number(n), description(std::move(desc)), source(src) {}
};

// Throws ScriptError(number) with the standard text.
[[noreturn]] void raise(int number);
[[noreturn]] void raise(int number, const QString& description);

} // namespace tn::vbs
