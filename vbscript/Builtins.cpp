#include "vbscript/Builtins.h"

#include "vbscript/Convert.h"
#include "vbscript/Errors.h"

namespace tn::vbs {

namespace {
thread_local Runtime* tCurrent = nullptr;
} // namespace

Runtime* currentRuntime() {
    return tCurrent;
}

Runtime* setCurrentRuntime(Runtime* rt) {
    return std::exchange(tCurrent, rt);
}

void noteLongWork(qsizetype units) {
    if (Runtime* rt = tCurrent)
        rt->noteWork(units);
}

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

void addCoreBuiltins(std::vector<Builtin>& out) {
    out.push_back({"Err", 0, 0, [](Runtime& rt, const Args&) { return rt.errObject(); }});
}

} // namespace tn::vbs
