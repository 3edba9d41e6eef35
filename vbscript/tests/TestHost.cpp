/*
 * Runs test scripts in an engine whose Response and Test host objects append to the caller's
 * output string, and splits corpus files into named cases. runScript sets the statement budget and
 * lets the caller's setup adjust it or add objects. It then registers the two host objects, runs
 * the script, and records success and the engine's error. readCorpus walks the file line by line,
 * switching from script text to expected output at the first "-->" line of each case.
 */
#include "vbscript/tests/TestHost.h"

#include "tests/support/TestHome.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace tn::vbs::test {

namespace {

// Both method names append the text of their first argument to the referenced string, with no
// separator or line end.
class Writer : public HostObject {
public:
    explicit Writer(QString& out) : HostObject(describe()), out_(out) {}
    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<Writer>("Response")
                .method("Write", [](Writer& w, const Args& a) { w.out_ += a.text(0); })
                .method("xwrite", [](Writer& w, const Args& a) { w.out_ += a.text(0); })
                .build();
        return d;
    }

private:
    QString& out_;
};

class Printer : public HostObject {
public:
    explicit Printer(QString& out) : HostObject(describe()), out_(out) {}
    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<Printer>("Printer")
                .method("Print",
                        [](Printer& p, const Args& a) {
                            QString line;
                            // Arguments are joined by one space and followed by a line feed: Print
                            // 1, "a" appends "1 a\n".
                            for (int i = 0; i < a.size(); ++i)
                                line += (i ? QStringLiteral(" ") : QString()) + toTextOrEmpty(a[i]);
                            p.out_ += line + QLatin1Char('\n');
                        })
                .method("CreateObject",
                        [](Printer&, const Args& a) {
                            // Only the dictionary class can be created, with the name matched
                            // without regard to case; every other name raises CantCreateObject.
                            if (a.text(0).compare(QLatin1String("Scripting.Dictionary"),
                                                  Qt::CaseInsensitive) == 0)
                                return createDictionary();
                            raise(err::CantCreateObject);
                        })
                .build();
        return d;
    }

private:
    QString& out_;
};

} // namespace

RunResult runScript(const QString& script, const std::function<void(Engine&)>& setup) {
    RunResult r;
    Engine engine;
    engine.setStepLimit(50'000'000);
    // Runs before the host objects are added, so a setup that sets the step limit overrides the 50
    // million default.
    if (setup)
        setup(engine);
    engine.addObject(QStringLiteral("Response"), Value(new Writer(r.output)), false);
    // Added with true, unlike Response, matching the header's description of Print as a global.
    engine.addObject(QStringLiteral("Test"), Value(new Printer(r.output)), true);
    r.ok = engine.run(script);
    r.error = engine.error();
    return r;
}

std::vector<CorpusCase> readCorpus(const QString& fileName) {
    std::vector<CorpusCase> cases;
    QFile f(tn::test::sourceDir() + QStringLiteral("/vbscript/tests/corpus/") + fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read corpus " << fileName.toStdString();
        return cases;
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    static const QRegularExpression errRe(QStringLiteral("^--> error (\\d+) line (\\d+)\\s*$"));
    // Lines before the first "### " header belong to no case and are skipped.
    CorpusCase* cur = nullptr;
    bool inExpected = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("### "))) {
            cases.emplace_back();
            cur = &cases.back();
            cur->file = fileName;
            cur->name = line.mid(4).trimmed();
            cur->firstLine = i + 2;
            inExpected = false;
            continue;
        }
        if (!cur)
            continue;
        // Only the first "-->" line of a case switches modes; later ones are taken as expected
        // output text.
        if (!inExpected && line.startsWith(QLatin1String("-->"))) {
            inExpected = true;
            auto m = errRe.match(line);
            if (m.hasMatch()) {
                cur->expectError = true;
                cur->errorNumber = m.captured(1).toInt();
                cur->errorLine = m.captured(2).toInt();
            } else if (line.trimmed() != QLatin1String("--> output")) {
                ADD_FAILURE() << fileName.toStdString() << ": bad expectation line " << i + 1;
            }
            continue;
        }
        if (inExpected) {
            // When an error is expected, the remaining lines of the case are ignored.
            if (!cur->expectError)
                cur->output += line + QLatin1Char('\n');
        } else {
            // Script lines are rejoined with CRLF whatever the file used, since any CR was chopped
            // above.
            cur->script += line + QStringLiteral("\r\n");
        }
    }
    // Blank lines between cases are not part of the expected output.
    for (CorpusCase& c : cases) {
        // Collapses trailing blank lines to one line feed: "ab\n\n\n" becomes "ab\n", and an
        // output made only of blank lines becomes empty.
        while (c.output.endsWith(QStringLiteral("\n\n")))
            c.output.chop(1);
        if (c.output == QLatin1String("\n"))
            c.output.clear();
    }
    return cases;
}

} // namespace tn::vbs::test
