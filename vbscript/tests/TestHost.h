#pragma once
// A small host for the tests: a writer object, a Print helper, and the corpus file reader.
#include "vbscript/Engine.h"

#include <QString>
#include <functional>
#include <vector>

namespace tn::vbs::test {

struct RunResult {
    bool ok = false;
    QString output;
    ErrorInfo error;
};

// Runs a script with "Response" (Write, xwrite) and a global Print (writes its text and a line feed) under a
// budget of 50 million statements; `setup` may add more objects first, or change the budget.
RunResult runScript(const QString& script, const std::function<void(Engine&)>& setup = {});

// One corpus case: a script and either its whole output or its error number and line.
struct CorpusCase {
    QString file;
    QString name;
    int firstLine = 0;
    QString script;
    bool expectError = false;
    QString output;
    int errorNumber = 0;
    int errorLine = 0;
};

// Reads tests/corpus/<name>. Cases start with "### title"; "--> output" or "--> error N line L" ends the
// script.
std::vector<CorpusCase> readCorpus(const QString& fileName);

} // namespace tn::vbs::test
