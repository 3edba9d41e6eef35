// Limits a page cannot break: long runs of operators, nesting, the execution budget (inside long built-in
// work, while compiling and in Class_Terminate too), the text length cap and the script size cap.
#include "vbscript/Interp.h"
#include "vbscript/Lexer.h"
#include "vbscript/tests/TestHost.h"

#include "tests/support/TestHome.h"

#include <QDeadlineTimer>

#include <pthread.h>

#include <gtest/gtest.h>

using namespace tn::vbs;
using namespace tn::vbs::test;

namespace {

QString operator*(const QString& s, int n) {
    return s.repeated(n);
}

QString q(const char* s) {
    return QString::fromUtf8(s);
}

RunResult runWithBudget(const QString& script, int64_t steps, int64_t ms) {
    return runScript(script, [&](Engine& e) {
        e.setStepLimit(steps);
        if (ms > 0)
            e.setDeadline(QDeadlineTimer(ms, Qt::PreciseTimer));
    });
}

struct Expect {
    QString script;
    QString output; // when error is 0
    int error = 0;  // expected error number
    int line = -1;  // expected error line (-1: any)
};

void check(const Expect& c, const RunResult& r) {
    const std::string head = c.script.left(120).toStdString();
    if (c.error == 0) {
        EXPECT_TRUE(r.ok) << head << "\nerror " << r.error.number << " at line " << r.error.line << ": "
                          << r.error.description.toStdString();
        EXPECT_EQ(r.output.toStdString(), c.output.toStdString()) << head;
        return;
    }
    EXPECT_FALSE(r.ok) << head;
    EXPECT_EQ(r.error.number, c.error) << head << "\n" << r.error.description.toStdString();
    if (c.line >= 0) {
        EXPECT_EQ(r.error.line, c.line) << head;
    }
    EXPECT_EQ(r.output.toStdString(), c.output.toStdString()) << head;
}

} // namespace

TEST(VbsLimits, LongRunsOfOneOperatorEvaluate) {
    // 50,000 operands of one operator: evaluated left to right, as a loop rather than one call per operand.
    constexpr int n = 50000;
    struct Case {
        const char* op;
        const char* result;
    };
    const Case cases[] = {
        {"+", "50000"}, {"-", "-49998"}, {"*", "1"},   {"/", "1"},   {"\\", "1"},    {"Mod", "0"},
        {"^", "1"},     {"Or", "1"},     {"And", "1"}, {"Xor", "0"}, {"=", "False"}, {"<", "True"},
    };
    for (const Case& c : cases) {
        const QString script = QStringLiteral("x = 1") +
                               (QStringLiteral(" %1 1").arg(QLatin1String(c.op)) * (n - 1)) + u"\nPrint x\n";
        check({script, QLatin1String(c.result) + u'\n'}, runScript(script));
    }
    const QString text =
        QStringLiteral("x = \"a\"") + (QStringLiteral(" & \"a\"") * (n - 1)) + u"\nPrint Len(x)\n";
    check({text, QStringLiteral("50000\n")}, runScript(text));
}

TEST(VbsLimits, OperatorRunsKeepPrecedenceAndOrder) {
    const Expect cases[] = {
        {q("Print 10 - 2 - 3, 2 ^ 3 ^ 2, 100 / 10 / 5, 7 Mod 4 Mod 2, 20 \\ 3 \\ 2\n"), q("5 64 2 1 3\n")},
        {q("Print 1 + 2 * 3 - 4 / 2 + 7 Mod 4 * 2, -2 ^ 2, 2 ^ -1 ^ 2\n"), q("12 4 0.25\n")},
        {q("Print 1 = 1 = True, 1 < 2 < 3 < 0, \"a\" & 1 + 2 & \"b\" & 3 * 2\n"), q("True True a3b6\n")},
        {q("Print 1 Or 2 Or 4 And 6, True Xor False Xor True, 3 And 5 And 7 Or 8\n"), q("7 False 9\n")},
        // Literal operands compare as numbers against texts, wherever they stand in the run.
        {q("s = \"10\"\nPrint s > 9, 1 + 1 + 1 = s, s = 9 + 1 = True, 10 = s = True, 1 = 1 = \"True\"\n"),
         q("True False False True True\n")},
        // An error in the middle of a run stops it at once.
        {q("x = 1 + 2 + 3 / 0 + 4\n"), QString(), 11, 1},
    };
    for (const Expect& c : cases)
        check(c, runScript(c.script));
}

TEST(VbsLimits, LongRunsInProceduresNeverCalledAreFreed) {
    const QString sum = q("Sub S\nx = 1") + (q(" + 1") * 200000) + q("\nEnd Sub\nPrint \"done\"\n");
    check({sum, q("done\n")}, runScript(sum));
    const QString logic =
        q("Function F\nF = True") + (q(" Or False") * 200000) + q("\nEnd Function\nPrint 1\n");
    check({logic, q("1\n")}, runScript(logic));
}

TEST(VbsLimits, NestingHoldsAtItsDepthWithTheNestingError) {
    auto nested = [](const QString& open, const QString& inner, const QString& close, int n) -> QString {
        return q("x = ") + open * n + inner + close * n + q("\nPrint x\n");
    };
    const Expect cases[] = {
        {nested(q("("), q("1"), q(")"), 200), q("1\n")},
        {nested(q("("), q("1"), q(")"), 201), QString(), err::CompileOutOfMemory, 1},
        {nested(q("Abs("), q("1"), q(")"), 200), q("1\n")},
        {nested(q("Abs("), q("1"), q(")"), 201), QString(), err::CompileOutOfMemory, 1},
        // A sign is a level of its own.
        {nested(q("Abs("), q("-1"), q(")"), 199), q("1\n")},
        {nested(q("Abs("), q("-1"), q(")"), 200), QString(), err::CompileOutOfMemory, 1},
        {nested(q("Abs(("), q("1"), q("))"), 100), q("1\n")},
        {nested(q("Abs(("), q("1"), q("))"), 101), QString(), err::CompileOutOfMemory, 1},
        {nested(q("- "), q("1"), QString(), 200), q("1\n")},
        {nested(q("- "), q("1"), QString(), 201), QString(), err::CompileOutOfMemory, 1},
        {nested(q("Not "), q("0"), QString(), 200), q("0\n")},
        {nested(q("Not "), q("0"), QString(), 201), QString(), err::CompileOutOfMemory, 1},
        {q("Const c = ") + q("(") * 200 + q("5") + q(")") * 200 + q("\nPrint c\n"), q("5\n")},
        {q("Const c = ") + q("(") * 201 + q("5") + q(")") * 201 + q("\n"), QString(), err::CompileOutOfMemory,
         1},
        {q("If True Then\n") * 200 + q("Print 1\n") + q("End If\n") * 200, q("1\n")},
        {q("If True Then\n") * 201 + q("Print 1\n") + q("End If\n") * 201, QString(), err::CompileOutOfMemory,
         201},
        // A chain of member accesses or indexes is as deep as it is long.
        {q("Set o = Nothing\nx = o") + q(".a") * 200 + q("\n"), QString(), err::ObjectNotSet, 2},
        {q("Set o = Nothing\nx = o") + q(".a") * 201 + q("\n"), QString(), err::CompileOutOfMemory, 2},
        {q("x = a") + q("(1)") * 201 + q("\n"), QString(), err::CompileOutOfMemory, 1},
        {q("Sub S\nx = a") + q(".b") * 100000 + q("\nEnd Sub\n"), QString(), err::CompileOutOfMemory, 2},
    };
    for (const Expect& c : cases)
        check(c, runScript(c.script));
}

TEST(VbsLimits, DeepestNestingOnHostThreadStacks) {
    // A host thread of 8 MiB compiles and runs the deepest nesting allowed; on one of 256 KiB compiling stops
    // with the nesting error where the stack would not hold more, and nothing crashes.
    struct Ctx {
        QString script;
        RunResult result;
    };
    const std::pair<QString, QString> scripts[] = {
        {q("x = ") + q("(") * 200 + q("1") + q(")") * 200 + q("\nPrint x\n"), q("1\n")},
        {q("x = ") + q("Abs(") * 200 + q("1") + q(")") * 200 + q("\nPrint x\n"), q("1\n")},
        {q("x = 0") + (q(" + (1") * 200) + q(")") * 200 + q("\nPrint x\n"), q("200\n")},
        {q("Function F(n)\nF = ") + q("(") * 199 + q("n") + q(")") * 199 + q("\nEnd Function\nPrint F(") +
             q("Abs(") * 199 + q("1") + q(")") * 199 + q(")\n"),
         q("1\n")},
        {q("If True Then\n") * 200 + q("Print 1\n") + q("End If\n") * 200, q("1\n")},
    };
    for (size_t stack : {size_t(8) << 20, size_t(256) << 10}) {
        for (const auto& [script, output] : scripts) {
            Ctx ctx{script, {}};
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, stack);
            pthread_t th;
            auto body = [](void* p) -> void* {
                auto* c = static_cast<Ctx*>(p);
                c->result = runScript(c->script);
                return nullptr;
            };
            ASSERT_EQ(pthread_create(&th, &attr, body, &ctx), 0);
            pthread_join(th, nullptr);
            pthread_attr_destroy(&attr);
            if (stack > (size_t(1) << 20) || ctx.result.ok)
                check({script, output}, ctx.result);
            else
                check({script, QString(), err::CompileOutOfMemory}, ctx.result);
        }
    }
}

TEST(VbsLimits, BudgetErrorEndsTheRunWhereverItIsRaised) {
    const QString slowTerminate = q("Class Slow\n"
                                    "  Private Sub Class_Terminate()\n"
                                    "    Do\n"
                                    "    Loop\n"
                                    "  End Sub\n"
                                    "End Class\n");
    const QString slowDefault = q("Class Slow\n"
                                  "  Public Default Property Get Value\n"
                                  "    Do\n"
                                  "    Loop\n"
                                  "  End Property\n"
                                  "End Class\n");
    const Expect cases[] = {
        // The object goes in the last statement: nothing is left to notice the error later.
        {slowTerminate + q("Set s = New Slow\nSet s = Nothing\n"), QString(), err::BudgetExceeded, 3},
        // Released when the run ends.
        {slowTerminate + q("Set s = New Slow\n"), QString(), err::BudgetExceeded, 3},
        {q("On Error Resume Next\n") + slowTerminate +
             q("Set s = New Slow\nSet s = Nothing\nPrint \"went on\"\n"),
         QString(), err::BudgetExceeded},
        // Many objects, each looping when it goes: the first that runs out ends the run.
        {slowTerminate +
             q("Dim a(2000)\nFor i = 0 To 2000\n  Set a(i) = New Slow\nNext\nErase a\nPrint \"went on\"\n"),
         QString(), err::BudgetExceeded},
        {slowDefault + q("Set s = New Slow\nPrint IsNumeric(s)\nPrint \"went on\"\n"), QString(),
         err::BudgetExceeded, 3},
        {q("On Error Resume Next\n") + slowDefault +
             q("Set s = New Slow\nPrint IsNumeric(s)\nPrint \"went on\"\n"),
         QString(), err::BudgetExceeded},
    };
    for (const Expect& c : cases) {
        check(c, runWithBudget(c.script, 100000, 0));
        check(c, runWithBudget(c.script, 0, 100));
    }
}

TEST(VbsLimits, LongBuiltinWorkChecksTheTimeBudgetAsItGoes) {
    // Each loop would take seconds; the budget of 100 ms ends it. Statement counts alone (checked every 1024
    // statements) would let every loop finish.
    const char* const loops[] = {
        "s = Space(20000000)\nFor i = 1 To 40\n  t = UCase(s)\nNext\n",
        "s = Space(20000000)\nFor i = 1 To 40\n  t = LCase(s)\nNext\n",
        "a = String(20000000, \"a\")\nb = String(20000000, \"A\")\nFor i = 1 To 40\n  c = StrComp(a, b, "
        "1)\nNext\n",
        "s = Space(10000000)\nFor i = 1 To 40\n  t = Escape(s)\nNext\n",
        "s = Space(10000000)\nx = Array(s, s, s)\nFor i = 1 To 40\n  t = Join(x, \",\")\nNext\n",
        "s = Space(10000000)\nFor i = 1 To 40\n  t = Replace(s, \" \", \"ab\")\nNext\n",
        "s = String(20000000, \"0\")\nFor i = 1 To 40\n  x = CDbl(s)\nNext\n",
        "s = String(20000000, \"0\")\nFor i = 1 To 40\n  x = IsNumeric(s & \"x\")\nNext\n",
        "s = Space(20000000)\nFor i = 1 To 40\n  t = s & s & i\nNext\n",
        "s = Space(20000000)\nFor i = 1 To 40\n  t = s & i\nNext\n",
        // Found by fuzzing: a text that grows threefold and is made a number each time.
        "Do\n  i = i & i & -i / +1\nLoop\n",
    };
    for (const char* loop : loops) {
        const QString script = q(loop) + q("Print \"finished\"\n");
        check({script, QString(), err::BudgetExceeded}, runWithBudget(script, 0, 100));
    }
}

TEST(VbsLimits, CompilingCountsAgainstTheTimeBudget) {
    const QString script = q("Sub S\n") + q("x = 1 + 2\n") * 100000 + q("End Sub\nPrint \"ran\"\n");
    check({script, q("ran\n")}, runScript(script));
    const RunResult r = runWithBudget(script, 0, 1);
    check({script, QString(), err::BudgetExceeded}, r);
    EXPECT_FALSE(r.error.compile);
}

// A host that bounds a page's whole time hands the run its deadline: the run has what is left of it when it
// starts, none once it has passed, whenever the run's own clock would have started.
TEST(VbsLimits, AHostsDeadlineIsTheRunsTime) {
    const QString script = q("Print \"ran\"\n");
    const struct {
        const char* what;
        QDeadlineTimer deadline;
        Expect expect;
    } cases[] = {
        {"passed", QDeadlineTimer(0), {script, QString(), err::BudgetExceeded}},
        {"ahead", QDeadlineTimer(60000), {script, q("ran\n")}},
        {"forever", QDeadlineTimer(QDeadlineTimer::Forever), {script, q("ran\n")}},
        {"passed, while an endless loop runs", QDeadlineTimer(200), {q("Do\nLoop\n"), QString(), err::BudgetExceeded}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check(c.expect, runScript(c.expect.script, [&](Engine& e) {
                  e.setDeadline(c.deadline);
              }));
    }
}

TEST(VbsLimits, OversizedScriptsAreACompileError) {
    const Expect cases[] = {
        // Longer than the script cap, even when all of it is a comment.
        {q("Print 1\n' ") + q("x") * int(kMaxScriptLength), QString(), err::CompileOutOfMemory, 2},
        // More tokens than the compiler takes.
        {q("Print 1\nx = 0") + q(" + 1") * int(kMaxTokens / 2 + 1) + q("\n"), QString(),
         err::CompileOutOfMemory, 2},
    };
    for (const Expect& c : cases) {
        const RunResult r = runScript(c.script);
        check(c, r);
        EXPECT_TRUE(r.error.compile);
        EXPECT_TRUE(r.error.description.contains(q("too long"))) << r.error.description.toStdString();
    }
}

// Each script would build a text longer than 64 Mi characters.
void expectOutOfStringSpace(std::initializer_list<const char*> scripts) {
    for (const char* s : scripts) {
        const QString script = q(s) + q("Print \"built\"\n");
        check({script, QString(), 14}, runScript(script));
    }
}

TEST(VbsLimits, TextFunctionsHoldTheTextLengthCap) {
    expectOutOfStringSpace({
        "s = Space(17000000)\nx = Join(Array(s, s, s, s))\n",
        "s = Space(30000000)\nx = Join(Array(s, s), Space(10000000))\n",
        "x = Replace(Space(1000), \" \", Space(70000))\n",
        "x = String(70000000, \"a\")\n",
    });
}

TEST(VbsLimits, EscapeHoldsTheTextLengthCap) {
    expectOutOfStringSpace({
        "x = Escape(Space(23000000))\n",
        "x = Escape(String(12000000, ChrW(8364)))\n",
    });
}

TEST(VbsLimits, OperatorsHoldTheTextLengthCap) {
    expectOutOfStringSpace({
        "s = Space(34000000)\nx = s & s\n",
        "s = Space(34000000)\nx = s + s\n",
        "s = Space(34000000)\ns = s & s\n",
        "s = Space(30000000)\nx = s & s & s\n",
    });
}

TEST(VbsLimits, ChrAndAscUseTheAnsiCodePage) {
    // Python's cp1252 codec; the five bytes it leaves undefined are the C1 controls of the same number.
    const QByteArray table = tn::test::python(q("for b in range(256):\n"
                                                "    try: print(ord(bytes([b]).decode('cp1252')))\n"
                                                "    except UnicodeDecodeError: print(b)\n"));
    const QStringList codes = QString::fromLatin1(table).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(codes.size(), 256);
    const RunResult r = runScript(q("For i = 0 To 255\n  Print AscW(Chr(i)) & \" \" & Asc(Chr(i))\nNext\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    const QStringList lines = r.output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(lines[b].toStdString(), QString(codes[b] + u' ' + QString::number(b)).toStdString()) << b;

    const Expect cases[] = {
        {q("Print Chr(128), AscW(Chr(146)), Asc(\"\xe2\x80\x99\"), Asc(\"\xe2\x82\xac\"), "
           "Asc(\"\xc5\xb8\")\n"),
         q("\xe2\x82\xac 8217 146 128 159\n")},
        {q("Print AscW(Chr(129)), AscW(Chr(141)), AscW(Chr(143)), AscW(Chr(144)), AscW(Chr(157))\n"),
         q("129 141 143 144 157\n")},
        // Characters the code page lacks are "?".
        {q("Print Asc(ChrW(128)), Asc(ChrW(937)), Asc(\"\xc3\xa9\"), Asc(ChrW(255)), Asc(ChrW(256))\n"),
         q("63 63 233 255 63\n")},
        {q("Print String(3, 128), String(2, 384) = String(2, 128)\n"),
         q("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac True\n")},
        {q("x = Chr(256)\n"), QString(), err::InvalidCall, 1},
    };
    for (const Expect& c : cases)
        check(c, runScript(c.script));
}

TEST(VbsLimits, CaseMappingKeepsTheLength) {
    const Expect cases[] = {
        // Letter by letter: the sharp s and the ligature have no single-letter capital and stay.
        {q("s = \"stra\xc3\x9f" "e\"\nPrint UCase(s), Len(UCase(s)), Mid(UCase(s), 5, 1) = Mid(s, 5, 1), "
           "LCase(\"STRASSE\")\n"),
         q("STRA\xc3\x9f" "E 6 True strasse\n")},
        {q("Print UCase(\"\xef\xac\x81n\"), Len(LCase(\"\xc4\xb0\")), UCase(\"\xc3\xa9t\xc3\xa9\"), "
           "LCase(\"\xc3\x89T\xc3\x89 \xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\")\n"),
         q("\xef\xac\x81N 1 \xc3\x89T\xc3\x89 \xc3\xa9t\xc3\xa9 \xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1\n")},
        {q("s = String(70000, \"\xc3\x9f\")\nu = UCase(s)\nPrint Len(u), u = s\n"), q("70000 True\n")},
        // Letters outside the first plane map too, and keep their two halves.
        {q("s = String(65535, \"a\") & ChrW(&HD801) & ChrW(&HDC28) & \"b\"\nu = UCase(s)\n"
           "Print Len(u), Mid(u, 65536) = ChrW(&HD801) & ChrW(&HDC00) & \"B\", LCase(u) = s\n"),
         q("65538 True True\n")},
        {q("Print UCase(Null) = Null, IsNull(LCase(Null)), UCase(12.5), LCase(True)\n"),
         q(" True 12.5 true\n")},
    };
    for (const Expect& c : cases)
        check(c, runScript(c.script));
}

TEST(VbsLimits, StrCompOverLongTexts) {
    const Expect cases[] = {
        {q("a = String(100000, \"a\") & \"b\"\nb = String(100000, \"A\") & \"c\"\n"
           "Print StrComp(a, b, 1), StrComp(a, b, 0), StrComp(a, UCase(a), 1), StrComp(a & \"x\", a, 1)\n"),
         q("-1 1 0 1\n")},
        {q("a = String(65535, \"a\") & ChrW(&HD801) & ChrW(&HDC28)\nb = UCase(a)\n"
           "Print StrComp(a, b, 1), StrComp(a, b), StrComp(b, a)\n"),
         q("0 1 -1\n")},
        {q("a = String(200000, \"x\")\nPrint StrComp(a, a), StrComp(a, a & \"\", 1), StrComp(a, Left(a, "
           "199999))\n"),
         q("0 0 1\n")},
    };
    for (const Expect& c : cases)
        check(c, runScript(c.script));
}
