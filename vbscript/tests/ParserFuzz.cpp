// The compiler on any text: a program or a syntax error, and a compiled program runs within a small budget.
#include "vbscript/Engine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tn::vbs::Engine engine;
    if (engine.check(text).number != 0)
        return 0;
    // Running too: the budgets keep loops short, and deep recursion stops with "Out of stack space".
    engine.setStepLimit(20000);
    engine.setDeadline(QDeadlineTimer(2000));
    engine.run(text);
    return 0;
}
