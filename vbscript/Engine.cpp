#include "vbscript/Engine.h"

#include "vbscript/Interp.h"

namespace tn::vbs {

namespace {

ErrorInfo infoOf(const ScriptError& e, bool compile) {
    ErrorInfo i;
    i.number = e.number;
    i.description = e.description;
    i.source = !e.source.isEmpty() ? e.source
               : compile           ? QStringLiteral("VBScript compilation error")
                                   : QStringLiteral("VBScript runtime error");
    i.line = e.line;
    i.compile = compile;
    return i;
}

} // namespace

Engine::Engine() : objects_(new std::vector<NamedObject>) {}

Engine::~Engine() {
    delete objects_;
}

void Engine::addObject(const QString& name, const Value& object, bool globalMembers) {
    objects_->push_back({name, object, globalMembers});
}

void Engine::clearObjects() {
    objects_->clear();
}

ErrorInfo Engine::check(const QString& script) const {
    try {
        CompileOptions opt;
        opt.objects = objects_;
        compile(script, opt);
    } catch (const ScriptError& e) {
        return infoOf(e, true);
    }
    return {};
}

bool Engine::run(const QString& script) {
    error_ = {};
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Program> program;
    try {
        CompileOptions opt;
        opt.objects = objects_;
        opt.clock = &clock;
        opt.timeLimitMs = timeLimitMs_;
        program = compile(script, opt);
    } catch (const ScriptError& e) {
        error_ = infoOf(e, !e.fatal); // running out of budget while compiling is no syntax error
        return false;
    } catch (const std::bad_alloc&) {
        error_ = infoOf(ScriptError(err::CompileOutOfMemory), true);
        return false;
    }
    try {
        Interp ip(*program, *objects_);
        ip.setStepLimit(stepLimit_);
        ip.setTimeLimitMs(timeLimitMs_);
        ip.setClock(clock);
        try {
            ip.run();
        } catch (const ScriptError& e) {
            error_ = infoOf(e, false);
        } catch (const std::bad_alloc&) {
            error_ = infoOf(ScriptError(err::OutOfMemory), false);
        }
    } catch (const ScriptError& e) {
        // Raised while the run's state was released (a Class_Terminate that ran out of budget).
        if (!error_.number)
            error_ = infoOf(e, false);
    }
    return error_.number == 0;
}

} // namespace tn::vbs
