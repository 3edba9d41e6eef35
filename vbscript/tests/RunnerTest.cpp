// The command-line runner: output on standard output, errors as "Error N at line L: text" and exit status 1.
#include "tests/support/TestHome.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Exit status of the runner process, with its standard output and standard error decoded as UTF-8.
struct RunnerResult {
    int status;
    QString out;
    QString err;
};

// Each call gets its own temporary home, so scripts never share a file; options are passed before
// the script path.
RunnerResult runFile(const QByteArray& script, const QStringList& options = {}) {
    tn::test::TempHome home;
    const QString path = home.file(QStringLiteral("script.vbs"));
    tn::test::writeFile(path, script);
    QProcess p;
    p.start(tn::test::binaryDir() + QStringLiteral("/bin/tnvbs"), options + QStringList{path});
    // A failed wait is recorded as a test failure, but the function still returns whatever the
    // process produced.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(VbsRunner, WritesResponseOutputToStandardOutput) {
    // The lower-case "response.xwrite" expects member names to match regardless of case; the
    // expected "35" is 1 + 2 followed by the dictionary value under "k".
    RunnerResult r = runFile(
        "Response.Write \"h\xc3\xa9llo\" & vbLf\r\nresponse.xwrite 1 + 2\r\n"
        "Set d = CreateObject(\"Scripting.Dictionary\") : d.Add \"k\", 5 : Response.Write d(\"k\")\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QString::fromUtf8("h\xc3\xa9llo\n35"));
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(VbsRunner, RunsScriptsWrittenForTheLanguage) {
    // Traced: Inc raises a(0)(1) from 2 to 3 and a(1) from 3 to 4, giving "34"; -3^2 prints 9;
    // RGB(1, 0, 0) equals vbOK, so " rgb" is written; Stop does not halt the run.
    RunnerResult r =
        runFile("Sub Inc(ByRef v) : v = v + 1 : End Sub\r\n"
                "Class C\r\n  Public p\r\n  Private Sub Class_Initialize() p = 7 : End Sub\r\n"
                "End Class\r\n"
                "a = Array(Array(1, 2), 3) : Inc a(0)(1) : Inc a(1)\r\n"
                "hi = \"!\"\r\n"
                "Response.Write a(0)(1) & a(1) & \" \" & -3^2 & \" \" & (New C).p &hi\r\n"
                "Select Case RGB(1, 0, 0)\r\n  Case vbOK Response.Write \" rgb\"\r\nEnd Select\r\n"
                "Stop\r\n"
                "Err.Raise &h8007000E&\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, QStringLiteral("34 9 7! rgb"));
    EXPECT_EQ(r.err, QStringLiteral("Error 7 at line 13: Out of memory\n"));
}

TEST(VbsRunner, ReportsErrorsWithNumberAndLine) {
    struct Case {
        QByteArray script;
        QStringList options;
        QString expected;
    };
    // One runtime error after some output, one syntax error, and one endless loop stopped at its
    // Do line by the step budget.
    const Case cases[] = {
        {"Response.Write \"a\"\r\nx = 1 / 0\r\n",
         {},
         QStringLiteral("Error 11 at line 2: Division by zero\n")},
        {"x = (1\r\n", {}, QStringLiteral("Error 1006 at line 1: Expected ')'\n")},
        {"Do\r\nLoop\r\n",
         {QStringLiteral("--steps"), QStringLiteral("1000")},
         QStringLiteral("Error 6010 at line 1: Script ran longer than allowed\n")},
    };
    for (const Case& c : cases) {
        RunnerResult r = runFile(c.script, c.options);
        EXPECT_EQ(r.status, 1) << c.script.constData();
        EXPECT_EQ(r.err, c.expected);
    }
}
