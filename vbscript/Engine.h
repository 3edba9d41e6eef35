#pragma once
// The script engine as hosts use it: add named objects, run a script, read the error.
#include "vbscript/Host.h"
#include "vbscript/Value.h"

#include <QDeadlineTimer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tn::vbs {

struct NamedObject;
struct Program;
struct CompileOptions;

// Compiled scripts kept for running the same text again: a host that runs the same pages over and over hands
// one to each of its engines. For one thread at a time.
class ScriptCache {
public:
    ScriptCache();
    ~ScriptCache();
    ScriptCache(const ScriptCache&) = delete;
    ScriptCache& operator=(const ScriptCache&) = delete;
    void clear();
    qsizetype size() const;

private:
    friend class Engine;
    struct Entries;
    std::unique_ptr<Entries> entries_;
};

struct ErrorInfo {
    int number = 0;
    QString description;
    QString source;
    int line = 0;         // 1-based line of the statement that failed
    bool compile = false; // a syntax error: nothing ran
    bool shortOfMemory = false; // the process could not allocate: no fault of the script's
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A named object; with `globalMembers` its members are also global names of the script. When names clash,
    // what was added first wins.
    void addObject(const QString& name, const Value& object, bool globalMembers);
    void clearObjects();

    // The execution budget of a run: a number of statements (0 = no limit), and its time as its host counts
    // it: the run ends once `deadline` has passed, also while it compiles, whenever its clock started. A run
    // that exceeds either ends with error 6010, which the script cannot catch.
    void setStepLimit(int64_t steps) { stepLimit_ = steps; }
    void setDeadline(const QDeadlineTimer& deadline) { deadline_ = deadline; }
    // Once `stop` is set (by another thread) the run ends as if its budget were spent.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // Scripts compiled before with objects of the same names and kinds are taken from `cache` (none: compile
    // every run).
    void setCache(ScriptCache* cache) { cache_ = cache; }

    // Compiles and runs a whole script with fresh global state. False on a compile or run-time error the
    // script did not handle; error() then tells which.
    bool run(const QString& script);
    const ErrorInfo& error() const { return error_; }

    // Compiles only; the error of a syntax error, number 0 when the script compiles.
    ErrorInfo check(const QString& script) const;

private:
    std::shared_ptr<const Program> compiled(const QString& script, const CompileOptions& opt);

    std::vector<NamedObject>* objects_;
    ScriptCache* cache_ = nullptr;
    int64_t stepLimit_ = 0;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
    const std::atomic<bool>* stop_ = nullptr;
    ErrorInfo error_;
};

// A new Scripting.Dictionary, for hosts that let pages create one.
Value createDictionary();

} // namespace tn::vbs
