#include "vbscript/Engine.h"

#include "vbscript/Interp.h"

#include <QHash>

#include <typeinfo>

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

struct ScriptCache::Entries {
    // By script text and the objects' names and kinds, which name lookups were resolved against.
    QHash<QString, std::shared_ptr<const Program>> programs;
    // Pages are few; a host running ever new texts starts again past this many.
    static constexpr qsizetype kMaxPrograms = 128;
    // The last program found, with its script held: a page run again and again passes that very text (one
    // shared block, which nobody can change while it is shared), known without reading it.
    QString lastScript;
    QString lastObjects;
    std::shared_ptr<const Program> lastProgram;
    void forgetLast() {
        lastScript.clear();
        lastObjects.clear();
        lastProgram.reset();
    }
};

ScriptCache::ScriptCache() : entries_(std::make_unique<Entries>()) {}
ScriptCache::~ScriptCache() = default;
void ScriptCache::clear() {
    entries_->programs.clear();
    entries_->forgetLast();
}
qsizetype ScriptCache::size() const { return entries_->programs.size(); }

std::shared_ptr<const Program> Engine::compiled(const QString& script, const CompileOptions& opt) {
    if (!cache_)
        return compile(script, opt);
    QString objects;
    objects.reserve(64 * qsizetype(objects_->size()));
    for (const NamedObject& o : *objects_) {
        const Object* object = o.object.isObject() ? o.object.rawObject() : nullptr;
        objects += o.name.toLower();
        objects += QChar(o.globalMembers ? u'+' : u'-');
        objects += QString::number(reinterpret_cast<quintptr>(object ? object->classKey() : nullptr), 16);
        objects += QLatin1String(object ? typeid(*object).name() : "");
        objects += QChar(0);
    }
    ScriptCache::Entries& e = *cache_->entries_;
    if (e.lastProgram && script.isSharedWith(e.lastScript) && script.constData() == e.lastScript.constData() &&
        script.size() == e.lastScript.size() && objects == e.lastObjects)
        return e.lastProgram;
    const QString key = objects + script;
    auto& programs = e.programs;
    std::shared_ptr<const Program> program;
    if (auto found = programs.constFind(key); found != programs.cend()) {
        program = *found;
    } else {
        program = compile(script, opt);
        if (programs.size() >= ScriptCache::Entries::kMaxPrograms)
            programs.clear();
        programs.insert(key, program);
    }
    e.lastScript = script;
    e.lastObjects = objects;
    e.lastProgram = program;
    return program;
}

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
    std::shared_ptr<const Program> program;
    try {
        CompileOptions opt;
        opt.objects = objects_;
        opt.deadline = deadline_;
        program = compiled(script, opt);
    } catch (const ScriptError& e) {
        error_ = infoOf(e, !e.fatal); // running out of budget while compiling is no syntax error
        return false;
    } catch (const std::bad_alloc&) {
        error_ = infoOf(ScriptError(err::CompileOutOfMemory), true);
        error_.shortOfMemory = true;
        return false;
    }
    try {
        Interp ip(*program, *objects_);
        ip.setStepLimit(stepLimit_);
        ip.setStopFlag(stop_);
        ip.setDeadline(deadline_);
        try {
            ip.run();
        } catch (const ScriptError& e) {
            error_ = infoOf(e, false);
        } catch (const std::bad_alloc&) {
            error_ = infoOf(ScriptError(err::OutOfMemory), false);
            error_.shortOfMemory = true;
        }
    } catch (const ScriptError& e) {
        // Raised while the run's state was released (a Class_Terminate that ran out of budget).
        if (!error_.number)
            error_ = infoOf(e, false);
    }
    return error_.number == 0;
}

} // namespace tn::vbs
