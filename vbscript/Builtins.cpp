/*
 * Keeps the runtime current on each thread and builds the builtin function and constant tables
 * once, from each family's add function, in a fixed order. It also holds the core family: Err, RGB
 * and the script engine's name and version.
 */
#include "vbscript/Builtins.h"

#include "vbscript/Convert.h"
#include "vbscript/Errors.h"

#include <algorithm>

namespace tn::vbs {

namespace {
// Each thread has its own current runtime, null until one is set.
thread_local Runtime* tCurrent = nullptr;
} // namespace

Runtime* currentRuntime() {
    return tCurrent;
}

// Returns the previous runtime so the caller can put it back when done.
Runtime* setCurrentRuntime(Runtime* rt) {
    return std::exchange(tCurrent, rt);
}

// Does nothing when no runtime is current on this thread.
void noteLongWork(qsizetype units) {
    if (Runtime* rt = tCurrent)
        rt->noteWork(units);
}

// Built on the first call; the families are appended in this order, so their entries keep it.
const std::vector<Builtin>& allBuiltins() {
    static const std::vector<Builtin> all = [] {
        std::vector<Builtin> v;
        addCoreBuiltins(v);
        addStringBuiltins(v);
        addConversionBuiltins(v);
        addArrayBuiltins(v);
        addDateBuiltins(v);
        addFormatBuiltins(v);
        return v;
    }();
    return all;
}

const std::vector<BuiltinConstant>& allConstants() {
    static const std::vector<BuiltinConstant> all = [] {
        std::vector<BuiltinConstant> v;
        addConstants(v);
        return v;
    }();
    return all;
}

namespace {

// RGB: each part above 255 counts as 255; the colour is 0x00BBGGRR.
Value fnRGB(Runtime&, const Args& a) {
    int64_t colour = 0;
    for (int i = 0; i < 3; ++i) {
        const Value v = a.scalar(i);
        if (v.isNull())
            raise(err::InvalidNull);
        const int64_t part = toLong(v);
        if (part < 0)
            raise(err::InvalidCall);
        // RGB(300, 16, 1) gives 255 | 16 << 8 | 1 << 16 = 69887 (0x0110FF).
        colour |= std::min<int64_t>(part, 255) << (8 * i);
    }
    return Value(static_cast<int>(colour));
}

} // namespace

void addCoreBuiltins(std::vector<Builtin>& out) {
    const Builtin table[] = {
        {"Err", 0, 0, [](Runtime& rt, const Args&) { return rt.errObject(); }},
        {"RGB", 3, 3, fnRGB},
        // The language and version the pages were written for.
        {"ScriptEngine", 0, 0, [](Runtime&, const Args&) { return Value(QStringLiteral("VBScript")); }},
        {"ScriptEngineMajorVersion", 0, 0, [](Runtime&, const Args&) { return Value(5); }},
        {"ScriptEngineMinorVersion", 0, 0, [](Runtime&, const Args&) { return Value(8); }},
        {"ScriptEngineBuildVersion", 0, 0, [](Runtime&, const Args&) { return Value(16384); }},
    };
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
