#pragma once
// The built-in functions and constants, as tables each family of functions contributes to.
#include "vbscript/Value.h"

#include <QString>
#include <vector>

namespace tn::vbs {

// What built-in functions may use of the running script.
class Runtime {
public:
    virtual ~Runtime() = default;

    // The Err object's state.
    int errNumber = 0;
    QString errDescription;
    QString errSource;
    QString errHelpFile;
    int errHelpContext = 0;
    void clearErr() {
        errNumber = 0;
        errDescription.clear();
        errSource.clear();
        errHelpFile.clear();
        errHelpContext = 0;
    }
    // The Err object itself (a built-in object).
    virtual Value errObject() = 0;

    // Called by functions about to work through a large text or array, so the host's time budget is checked
    // before long work rather than thousands of statements later.
    virtual void heavyStep() {}
    // Counts work (characters, elements); the budget is checked whenever enough has added up.
    void noteWork(qsizetype size) {
        work_ += size;
        if (work_ >= kWorkPerCheck) {
            work_ = 0;
            heavyStep();
        }
    }
    static constexpr qsizetype kWorkPerCheck = 65536;

    // Rnd's generator state; before the first number, Rnd(0) gives the seed's own value.
    uint32_t rndState = 0x50000;
    float lastRnd = 0x50000 / 16777216.0f;

private:
    qsizetype work_ = 0;
};

// The run in progress on this thread (null outside a run); a run sets itself for its lifetime.
Runtime* currentRuntime();
Runtime* setCurrentRuntime(Runtime* rt); // returns the one before

using BuiltinFn = Value (*)(Runtime& rt, const Args& args);

struct Builtin {
    const char* name;
    int minArgs;
    int maxArgs;
    BuiltinFn fn;
};

struct BuiltinConstant {
    const char* name;
    Value value;
};

// Every function and constant, gathered from the families below; names are unique without regard to case.
const std::vector<Builtin>& allBuiltins();
const std::vector<BuiltinConstant>& allConstants();

// The families, each in its own source file.
void addCoreBuiltins(std::vector<Builtin>& out);       // Err-free basics the language needs
void addStringBuiltins(std::vector<Builtin>& out);     // Len, Mid, InStr, Replace, ...
void addConversionBuiltins(std::vector<Builtin>& out); // CStr, CInt, Int, Round, math, type tests
void addArrayBuiltins(std::vector<Builtin>& out);      // Array, UBound, LBound, Erase, Split, Join, Filter
void addDateBuiltins(std::vector<Builtin>& out);       // Now, DateAdd, FormatDateTime, ...
void addFormatBuiltins(std::vector<Builtin>& out);     // FormatNumber, FormatCurrency, FormatPercent
void addConstants(std::vector<BuiltinConstant>& out);

} // namespace tn::vbs
