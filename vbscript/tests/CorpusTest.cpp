// The conformance corpus: every case of every file under tests/corpus runs through the test host.
#include "vbscript/tests/TestHost.h"

#include <gtest/gtest.h>

using namespace tn::vbs;
using namespace tn::vbs::test;

namespace {

// Reads one corpus file and runs each of its cases through its own runScript call. Error cases are
// checked on error number and line. Other cases are checked on exact printed output. An empty case
// list fails the test, so a misnamed or unreadable file cannot pass by having nothing to check.
void runCorpus(const char* file) {
    const auto cases = readCorpus(QString::fromLatin1(file));
    EXPECT_FALSE(cases.empty());
    for (const CorpusCase& c : cases) {
        // Tags every failure below with the case's file, first line and name, so one bad case
        // among many in a file can be found.
        SCOPED_TRACE(QStringLiteral("%1:%2 %3").arg(c.file).arg(c.firstLine).arg(c.name).toStdString());
        RunResult r = runScript(c.script);
        // For an expected error, the printed output is only shown as a diagnostic and is never
        // compared.
        if (c.expectError) {
            EXPECT_FALSE(r.ok) << "output: " << r.output.toStdString();
            EXPECT_EQ(r.error.number, c.errorNumber) << r.error.description.toStdString();
            EXPECT_EQ(r.error.line, c.errorLine);
        } else {
            EXPECT_TRUE(r.ok) << "error " << r.error.number << " at line " << r.error.line << ": "
                              << r.error.description.toStdString();
            EXPECT_EQ(r.output.toStdString(), c.output.toStdString());
        }
    }
}

} // namespace

// Each corpus file is its own test, so failures in one file do not hide results from another.
TEST(VbsCorpus, Syntax) {
    runCorpus("syntax.vbt");
}
TEST(VbsCorpus, Variants) {
    runCorpus("variants.vbt");
}
TEST(VbsCorpus, Statements) {
    runCorpus("statements.vbt");
}
TEST(VbsCorpus, Procedures) {
    runCorpus("procedures.vbt");
}
TEST(VbsCorpus, Classes) {
    runCorpus("classes.vbt");
}
TEST(VbsCorpus, Errors) {
    runCorpus("errors.vbt");
}
TEST(VbsCorpus, Strings) {
    runCorpus("strings.vbt");
}
TEST(VbsCorpus, Conversions) {
    runCorpus("conversions.vbt");
}
TEST(VbsCorpus, Dates) {
    runCorpus("dates.vbt");
}
TEST(VbsCorpus, Formatting) {
    runCorpus("format.vbt");
}
TEST(VbsCorpus, Dictionary) {
    runCorpus("dictionary.vbt");
}
TEST(VbsCorpus, Limits) {
    runCorpus("limits.vbt");
}
TEST(VbsCorpus, Pages) {
    runCorpus("pages.vbt");
}
