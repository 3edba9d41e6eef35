#pragma once
// The compiled form of a script (a tree of nodes that evaluate themselves) and the interpreter running it.
#include "vbscript/Builtins.h"
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"
#include "vbscript/Value.h"

#include <QDeadlineTimer>
#include <QHash>
#include <atomic>
#include <memory>
#include <vector>

namespace tn::vbs {

class Interp;
struct Proc;
struct ClassDef;
class ClassInstance;

struct Frame {
    Interp* ip;
    Value* vars;
    Value** refs;
    ClassInstance* me;
    const Proc* proc;
    bool resumeNext;
};

enum class Flow { Normal, ExitDo, ExitFor, ExitProc };

// How far compiling or running may go into this thread's stack from a starting point (`here`, a local of the
// starting frame): 2 MiB, or half of a smaller stack.
class StackRoom {
public:
    void start(const char* here);
    bool started() const { return base_ != nullptr; }
    bool exhausted() const {
        char now;
        if (!base_)
            return false;
        ptrdiff_t used = base_ - &now;
        return used > limit_ || used < -limit_;
    }

private:
    const char* base_ = nullptr;
    ptrdiff_t limit_ = 0;
};

// How an expression's value can be reached without evaluating it (set once names are resolved). Element: an
// element of an array variable (a(1), a(1)(2)), which a call passes by reference.
enum class Access : uint8_t { None, Local, LocalRef, Global, Field, Literal, Element };

struct Expr {
    int line = 0;
    Access access = Access::None;
    int accessSlot = 0;
    virtual ~Expr() = default;
    virtual Value eval(Frame& f) = 0;
    // The storage of a plain variable, passed by reference; null for anything else.
    virtual Value* ref(Frame&) { return nullptr; }
    // The value without a copy when it is stored somewhere (a variable, a literal); null otherwise.
    virtual const Value* peek(Frame&) { return nullptr; }
    // For Access::Element: the element's storage, its array locked until the call's arguments go; when the
    // variable turns out to hold no array, the value is computed into `temp` and that is returned.
    virtual Value* elementRef(Frame& f, Value& temp) {
        temp = eval(f);
        return &temp;
    }
    // An assignment to this expression (Let, or Set for an object reference).
    virtual void assign(Frame&, const Value&, bool) { raise(err::IllegalAssignment); }
    virtual bool isLiteral() const { return false; }
    virtual bool assignable() const { return false; }
};
using ExprP = std::unique_ptr<Expr>;

struct Stmt {
    int line = 0;
    virtual ~Stmt() = default;
    virtual Flow exec(Frame& f) = 0;
};
using StmtP = std::unique_ptr<Stmt>;
using Block = std::vector<StmtP>;

struct Param {
    QString name;
    bool byRef = true;
};

// Arrays declared with bounds (Dim a(3)) exist from the start of their procedure or of the run.
struct ArrayDecl {
    int slot;
    std::vector<int64_t> bounds; // empty for a dynamic array (Dim a())
};

enum class ProcKind { Sub, Function, PropGet, PropLet, PropSet };

struct Proc {
    QString name;
    ProcKind kind = ProcKind::Sub;
    std::vector<Param> params;
    std::vector<int> byValParams; // indexes of the ByVal parameters
    int nLocals = 0;              // params first, then locals
    int retSlot = -1;             // Function and Property Get
    bool isPublic = true;
    ClassDef* cls = nullptr;
    std::vector<ArrayDecl> arrays;
    Block body;
    int line = 0;
};

// A member of a script class: a field or a set of procedures under one name.
struct ClassMember {
    QString name;
    int field = -1;
    Proc* get = nullptr; // Function, Sub or Property Get
    Proc* let = nullptr;
    Proc* set = nullptr;
    bool isPublic = true;
};

struct ClassDef {
    QString name;
    std::vector<ClassMember> members;
    QHash<QString, int> memberIndex; // lower-case name
    int nFields = 0;
    std::vector<ArrayDecl> arrays;
    int defaultMember = -1;
    Proc* init = nullptr;
    Proc* term = nullptr;
    std::vector<std::unique_ptr<Proc>> procs;
};

class ClassInstance : public Object {
public:
    ClassInstance(Interp* ip, const ClassDef* cls);
    ~ClassInstance() override;
    QString typeName() const override;
    int findMember(const QString& lowerName) const override;
    const void* classKey() const override { return ip ? static_cast<const void*>(cls_) : this; }
    int defaultMember() const override;
    Value call(int id, const Args& args) override;
    void assign(int id, const Args& args, const Value& value, bool isSet) override;

    std::vector<Value> fields;
    // Null once the run that made it has ended: the compiled class is gone then and the object is inert.
    Interp* ip;
    size_t liveIndex = 0; // position in Interp::instances

protected:
    void lastRelease() override;

private:
    const ClassDef* cls_;
    QString name_;
    bool terminating_ = false;
};

// A compiled script: everything the parser and the name resolution made.
struct Program {
    Block main;
    std::vector<std::unique_ptr<Proc>> procs; // global procedures (and class procedures, owned by classes)
    std::vector<std::unique_ptr<ClassDef>> classes;
    int nGlobals = 0;
    int nMainLocals = 0; // hidden slots of the top level (With objects)
    std::vector<ArrayDecl> globalArrays;
};

// A named object the host added.
struct NamedObject {
    QString name;
    Value object;
    bool globalMembers;
};

struct CompileOptions {
    const std::vector<NamedObject>* objects = nullptr;
    // When the run's time runs out, which compiling uses up too.
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

// The longest script the compiler takes (8 Mi characters); a longer one is compile error 1001.
constexpr qsizetype kMaxScriptLength = qsizetype(1) << 23;

// Compiles a whole script; throws ScriptError (with its line) for a syntax error.
std::unique_ptr<Program> compile(const QString& source, const CompileOptions& options);

class Interp : public Runtime {
public:
    Interp(const Program& program, const std::vector<NamedObject>& objects);
    ~Interp() override;

    // Runs the top level; throws ScriptError for an error the script did not handle.
    void run();
    void setStepLimit(int64_t steps) { stepLimit_ = steps; }
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // When the run's time runs out (compiling counted too).
    void setDeadline(const QDeadlineTimer& deadline) { deadline_ = deadline; }

    Value callProc(const Proc& p, ClassInstance* me, const Args& args);
    Value errObject() override { return errObj_; }
    // The named object the host added at this place.
    const Value& hostObject(int index) const { return objects_[static_cast<size_t>(index)].object; }
    void heavyStep() override { checkBudget(); }
    void recordError(const ScriptError& e);
    // A budget error that could not be thrown (in Class_Terminate); the run ends with it.
    void noteDroppedFatal(int line) { droppedFatalLine_ = line; }

    // Counts a statement against the budget.
    void tick() {
        if (++steps_ >= nextCheck_)
            checkBudget();
    }

    // Stack of values for locals and argument temporaries; pointers into it stay valid while in use.
    Value* pushValues(int n) {
        if (sp_ + n > kStackValues)
            raise(err::OutOfStack);
        Value* p = stack_.get() + sp_;
        sp_ += n;
        if (sp_ > highWater_)
            highWater_ = sp_;
        return p;
    }
    void popValues(int n) {
        Value* base = stack_.get();
        for (int i = sp_ - n; i < sp_; ++i)
            base[i].clear();
        sp_ -= n;
    }
    Value** pushRefs(int n) {
        if (rsp_ + n > kStackRefs)
            raise(err::OutOfStack);
        Value** p = &refStack_[rsp_];
        rsp_ += n;
        return p;
    }
    void popRefs(int n) { rsp_ -= n; }
    // Arrays locked for the elements passed by reference to the calls in progress.
    void lockArray(ArrayData* a) {
        a->lock();
        lockedArrays_.push_back(a);
    }
    size_t lockMark() const { return lockedArrays_.size(); }
    void unlockTo(size_t mark) {
        while (lockedArrays_.size() > mark) {
            ArrayData* a = lockedArrays_.back();
            lockedArrays_.pop_back();
            a->unlock();
        }
    }
    // Pops values that are known to be Empty.
    void dropValues(int n) { sp_ -= n; }

    static constexpr int kStackValues = 1 << 15;
    static constexpr int kStackRefs = 1 << 15;

    std::vector<Value> globals;
    const Program& program;
    std::vector<ClassInstance*> instances; // live script class instances, for the end of the run

private:
    void checkBudget();

    struct FreeValues {
        void operator()(Value* p) const;
    };
    struct FreeRefs {
        void operator()(Value** p) const;
    };
    const std::vector<NamedObject>& objects_;
    std::unique_ptr<Value, FreeValues> stack_;
    int sp_ = 0;
    int highWater_ = 0;
    std::unique_ptr<Value*[], FreeRefs> refStack_;
    int rsp_ = 0;
    std::vector<ArrayData*> lockedArrays_;
    int depth_ = 0;
    int64_t steps_ = 0;
    int64_t nextCheck_ = 4096;
    int64_t stepLimit_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
    StackRoom stackRoom_;
    Value errObj_;
    // Once the budget has run out every later check fails too, even when the first error was dropped (as
    // errors of Class_Terminate are).
    bool budgetSpent_ = false;
    int droppedFatalLine_ = 0;
    Runtime* outerRuntime_ = nullptr;
};

// Runs a block, applying the frame's error handling to each statement.
Flow execBlock(const Block& b, Frame& f);

// Evaluated arguments of a call: pointers to variables (by reference) or to temporaries on the value stack.
class ArgPack {
public:
    // `elements`: array elements are passed by reference (the arguments of a procedure or method call), not
    // by value (indexes, built-in functions).
    ArgPack(Frame& f, const std::vector<ExprP>& exprs, bool elements = false);
    ~ArgPack();
    ArgPack(const ArgPack&) = delete;
    ArgPack& operator=(const ArgPack&) = delete;
    Args args() const { return Args(ptrs_, n_); }

private:
    Interp* ip_;
    int n_;
    bool usedTemps_ = false;
    bool elements_;
    size_t lockMark_ = 0;
    Value** ptrs_;
    Value* temps_;
};

// Reads an element of an array value or calls an object's default member.
Value indexValue(const Value& base, const Args& args);
// Stores into an element of the array held by `target`, or assigns an object's default member.
void assignIndexed(Value& target, const Args& args, const Value& v, bool isSet);
// Assignment rules: Let takes an object's default value; Set needs an object.
Value letValue(const Value& v);
Value setValue(const Value& v);

} // namespace tn::vbs
