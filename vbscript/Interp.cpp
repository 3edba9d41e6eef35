#include "vbscript/Interp.h"

#include "vbscript/Host.h"
#include "vbscript/Nodes.h"

#include <QDateTime>
#include <cstdlib>
#include <utility>
#include <pthread.h>

namespace tn::vbs {

namespace {

constexpr int kMaxDepth = 3000;
// Script recursion stops with "Out of stack space" before it uses this much of the thread's stack (or half of
// a smaller stack).
constexpr ptrdiff_t kMaxStackBytes = 2 * 1024 * 1024;

} // namespace

void StackRoom::start(const char* here) {
    base_ = here;
    limit_ = kMaxStackBytes;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0)
            limit_ = std::min<ptrdiff_t>(limit_, static_cast<ptrdiff_t>(size / 2));
        pthread_attr_destroy(&attr);
    }
}

namespace {

// The Err object: its state lives in the interpreter (Runtime).
class ErrObject : public HostObject {
public:
    explicit ErrObject(Runtime& rt) : HostObject(describe()), rt_(rt) {}
    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<ErrObject>("ErrObject")
                .get("Number", [](ErrObject& e) { return Value(e.rt_.errNumber); })
                .let("Number",
                     [](ErrObject& e, const Value& v) {
                         e.rt_.errNumber = toLong(v);
                         if (e.rt_.errDescription.isEmpty())
                             e.rt_.errDescription = errorText(e.rt_.errNumber);
                     })
                .get("Description", [](ErrObject& e) { return Value(e.rt_.errDescription); })
                .let("Description", [](ErrObject& e, const Value& v) { e.rt_.errDescription = toText(v); })
                .get("Source", [](ErrObject& e) { return Value(e.rt_.errSource); })
                .let("Source", [](ErrObject& e, const Value& v) { e.rt_.errSource = toText(v); })
                .get("HelpFile", [](ErrObject& e) { return Value(e.rt_.errHelpFile); })
                .let("HelpFile", [](ErrObject& e, const Value& v) { e.rt_.errHelpFile = toText(v); })
                .get("HelpContext", [](ErrObject& e) { return Value(e.rt_.errHelpContext); })
                .let("HelpContext", [](ErrObject& e, const Value& v) { e.rt_.errHelpContext = toLong(v); })
                .method("Clear", [](ErrObject& e) { e.rt_.clearErr(); })
                .method("Raise", [](ErrObject& e, const Args& a) { e.raiseError(a); })
                .defaultMember("Number")
                .build();
        return d;
    }

private:
    // Raise: what is left out keeps what the Err object holds (until cleared), and what is still empty then
    // gets the number's own text. The language's own numbers are 16 bits; larger ones are an invalid call,
    // while negative ones are result codes.
    void raiseError(const Args& a) {
        if (a.size() == 0 || a.size() > 5)
            raise(err::WrongArgCount);
        if (!a.has(0))
            raise(err::ArgNotOptional);
        const int32_t code = toLong(a[0]);
        if (code == 0 || code > 0xFFFF)
            raise(err::InvalidCall);
        const int n = errorNumberOf(code);
        if (n == 0)
            raise(err::InvalidCall);
        QString source = a.has(1) ? toText(a[1]) : rt_.errSource;
        ScriptError e(n, a.has(2) ? toText(a[2]) : rt_.errDescription, std::move(source));
        e.helpFile = a.has(3) ? toText(a[3]) : rt_.errHelpFile;
        e.helpContext = a.has(4) ? toLong(a[4]) : rt_.errHelpContext;
        if (e.description.isEmpty())
            e.description = errorText(n);
        if (e.source.isEmpty())
            e.source = QStringLiteral("VBScript runtime error");
        throw e;
    }
    Runtime& rt_;
};

} // namespace

// ---- Interpreter ----

// The value stack is zeroed memory: all-zero bytes are an Empty value, and the pages stay untouched (and cost
// nothing) until a deep call uses them.
static_assert(static_cast<int>(VT::Empty) == 0);

namespace {

// A finished run's stacks, all Empty again, for the thread's next run: a page is a run, and a fresh value
// stack is zeroed on every allocation once the allocator keeps blocks of its size.
struct SpareStacks {
    Value* values = nullptr;
    Value** refs = nullptr;
    ~SpareStacks() {
        std::free(values);
        delete[] refs;
    }
};
thread_local SpareStacks spareStacks;

Value* takeValueStack() {
    if (Value* p = std::exchange(spareStacks.values, nullptr))
        return p;
    return static_cast<Value*>(std::calloc(Interp::kStackValues, sizeof(Value)));
}

Value** takeRefStack() {
    if (Value** p = std::exchange(spareStacks.refs, nullptr))
        return p;
    return new Value*[Interp::kStackRefs];
}

} // namespace

void Interp::FreeValues::operator()(Value* p) const {
    if (!spareStacks.values)
        spareStacks.values = p;
    else
        std::free(p);
}

void Interp::FreeRefs::operator()(Value** p) const {
    if (!spareStacks.refs)
        spareStacks.refs = p;
    else
        delete[] p;
}

Interp::Interp(const Program& p, const std::vector<NamedObject>& objects)
    : program(p), objects_(objects), stack_(takeValueStack()), refStack_(takeRefStack()) {
    if (!stack_)
        throw std::bad_alloc();
    globals.resize(static_cast<size_t>(p.nGlobals));
    errObj_ = Value(new ErrObject(*this));
    outerRuntime_ = setCurrentRuntime(this);
}

Interp::~Interp() {
    globals.clear();
    // Every value the run ever pushed, so the stack goes back all Empty for the next run.
    for (int i = 0; i < highWater_; ++i)
        stack_.get()[i].clear();
    // Instances still alive here hold each other in cycles (or are held by host objects): they lose their
    // link to this run and their fields, which frees the cycles.
    std::vector<Ref<ClassInstance>> live;
    for (ClassInstance* c : instances)
        live.emplace_back(c);
    instances.clear();
    for (auto& c : live) {
        c->ip = nullptr;
        std::vector<Value> drop;
        drop.swap(c->fields);
    }
    live.clear();
    errObj_.clear();
    setCurrentRuntime(outerRuntime_);
}

void Interp::run() {
    char base = 0;
    stackRoom_.start(&base);
    checkBudget();
    if (stepLimit_ > 0 && stepLimit_ < nextCheck_)
        nextCheck_ = stepLimit_;
    for (const ArrayDecl& d : program.globalArrays)
        globals[static_cast<size_t>(d.slot)] = Value::array(new ArrayData(d.bounds, !d.bounds.empty()));
    const int n = program.nMainLocals;
    Value* vars = pushValues(n);
    Frame f{this, vars, nullptr, nullptr, nullptr, false};
    try {
        execBlock(program.main, f);
    } catch (...) {
        popValues(n);
        throw;
    }
    popValues(n);
    // Globals go before the run ends, so Class_Terminate runs while the script can still run.
    for (auto& g : globals)
        g.clear();
    if (budgetSpent_) {
        ScriptError e(err::BudgetExceeded);
        e.fatal = true;
        e.line = droppedFatalLine_;
        throw e;
    }
}

void Interp::checkBudget() {
    nextCheck_ = steps_ + 1024;
    bool over = budgetSpent_ || (stepLimit_ > 0 && steps_ >= stepLimit_) ||
                (stop_ && stop_->load(std::memory_order_relaxed));
    if (!over && deadline_.hasExpired())
        over = true;
    if (over) {
        budgetSpent_ = true;
        nextCheck_ = steps_; // every later statement checks again
        ScriptError e(err::BudgetExceeded);
        e.fatal = true;
        throw e;
    }
    if (stepLimit_ > 0 && nextCheck_ > stepLimit_)
        nextCheck_ = stepLimit_;
}

void Interp::recordError(const ScriptError& e) {
    errNumber = e.number;
    errDescription = e.description;
    errSource = e.source.isEmpty() ? QStringLiteral("VBScript runtime error") : e.source;
    errHelpFile = e.helpFile;
    errHelpContext = e.helpContext;
}

Value Interp::callProc(const Proc& p, ClassInstance* me, const Args& a) {
    const int np = static_cast<int>(p.params.size());
    if (a.size() != np)
        raise(err::WrongArgCount);
    if (depth_ >= kMaxDepth || stackRoom_.exhausted())
        raise(err::OutOfStack);
    Value* vars = pushValues(p.nLocals);
    struct Cleanup {
        Interp* ip;
        int nv;
        ~Cleanup() {
            ip->popValues(nv);
            --ip->depth_;
        }
    } cleanup{this, p.nLocals};
    ++depth_;
    // By-reference parameters use the caller's argument pointers as they are; by-value ones get a copy.
    Value** refs = const_cast<Value**>(a.data());
    for (int i : p.byValParams)
        vars[i] = *refs[i];
    if (!p.arrays.empty()) {
        for (const ArrayDecl& d : p.arrays)
            vars[d.slot] = Value::array(new ArrayData(d.bounds, !d.bounds.empty()));
    }
    Frame f{this, vars, refs, me, &p, false};
    execBlock(p.body, f);
    if (p.retSlot >= 0)
        return std::move(vars[p.retSlot]);
    return Value();
}

Flow execBlock(const Block& b, Frame& f) {
    for (const StmtP& s : b) {
        f.ip->tick();
        try {
            Flow fl = s->exec(f);
            if (fl != Flow::Normal)
                return fl;
        } catch (ScriptError& e) {
            if (!e.line)
                e.line = s->line;
            if (!f.resumeNext || e.fatal)
                throw;
            f.ip->recordError(e);
        }
    }
    return Flow::Normal;
}

// ---- Arguments ----

ArgPack::ArgPack(Frame& f, const std::vector<ExprP>& exprs, bool elements)
    : ip_(f.ip), n_(static_cast<int>(exprs.size())), elements_(elements) {
    if (elements_)
        lockMark_ = ip_->lockMark();
    ptrs_ = ip_->pushRefs(n_);
    try {
        temps_ = ip_->pushValues(n_);
    } catch (...) {
        ip_->popRefs(n_);
        throw;
    }
    try {
        for (int i = 0; i < n_; ++i) {
            Expr* e = exprs[static_cast<size_t>(i)].get();
            if (Value* r = fastRef(e, f)) {
                ptrs_[i] = r;
            } else if (elements_ && e->access == Access::Element) {
                usedTemps_ = true;
                ptrs_[i] = e->elementRef(f, temps_[i]);
            } else {
                // The slot is Empty (the stack's resting state) and owns nothing: the result is built in it,
                // with no move and no temporary to destroy.
                ::new (static_cast<void*>(&temps_[i])) Value(e->eval(f));
                ptrs_[i] = &temps_[i];
                usedTemps_ = true;
            }
        }
    } catch (...) {
        if (elements_)
            ip_->unlockTo(lockMark_);
        ip_->popValues(n_);
        ip_->popRefs(n_);
        throw;
    }
}

ArgPack::~ArgPack() {
    if (elements_)
        ip_->unlockTo(lockMark_);
    // Slots never written are still Empty and need no clearing.
    if (usedTemps_)
        ip_->popValues(n_);
    else
        ip_->dropValues(n_);
    ip_->popRefs(n_);
}

// ---- Values in assignments and indexing ----

Value letValue(const Value& v) {
    if (v.isObject())
        return deref(v);
    if (v.isMissing())
        raise(err::InvalidCall);
    return v;
}

Value setValue(const Value& v) {
    if (!v.isObject())
        raise(err::ObjectRequired);
    return v;
}

namespace {

int64_t indexOf(const Value& v) {
    return toLong(v);
}

int64_t elementOffset(const ArrayData* a, const Args& args) {
    int64_t idx[64];
    int n = args.size();
    if (n > 64 || n == 0)
        raise(err::SubscriptOutOfRange);
    for (int i = 0; i < n; ++i)
        idx[i] = indexOf(args[i]);
    return a->offset(idx, n);
}

} // namespace

Value indexValue(const Value& base, const Args& args) {
    if (base.isArray()) {
        const ArrayData* a = base.rawArray();
        return a->data()[static_cast<size_t>(elementOffset(a, args))];
    }
    if (base.isObject()) {
        Object* o = base.rawObject();
        if (!o)
            raise(err::ObjectNotSet);
        int id = o->defaultMember();
        if (id < 0)
            raise(err::NoSuchMember);
        return o->call(id, args);
    }
    if (args.size() == 0)
        return base;
    raise(err::TypeMismatch);
}

void assignIndexed(Value& target, const Args& args, const Value& v, bool isSet) {
    if (target.isArray()) {
        Value val = isSet ? setValue(v) : letValue(v);
        ArrayData* a = target.mutableArray();
        a->data()[static_cast<size_t>(elementOffset(a, args))] = std::move(val);
        return;
    }
    if (target.isObject()) {
        Object* o = target.rawObject();
        if (!o)
            raise(err::ObjectNotSet);
        int id = o->defaultMember();
        if (id < 0)
            raise(err::NoSuchMember);
        o->assign(id, args, v, isSet);
        return;
    }
    raise(err::TypeMismatch);
}

// ---- Script class instances ----

ClassInstance::ClassInstance(Interp* i, const ClassDef* cls) : ip(i), cls_(cls), name_(cls->name) {
    fields.resize(static_cast<size_t>(cls->nFields));
    for (const ArrayDecl& d : cls->arrays)
        fields[static_cast<size_t>(d.slot)] = Value::array(new ArrayData(d.bounds, !d.bounds.empty()));
    if (ip) {
        liveIndex = ip->instances.size();
        ip->instances.push_back(this);
    }
}

ClassInstance::~ClassInstance() {
    if (ip) {
        auto& v = ip->instances;
        ClassInstance* last = v.back();
        v[liveIndex] = last;
        last->liveIndex = liveIndex;
        v.pop_back();
    }
}

QString ClassInstance::typeName() const {
    return name_;
}

int ClassInstance::findMember(const QString& lowerName) const {
    if (!ip)
        return -1;
    int id = cls_->memberIndex.value(lowerName, -1);
    if (id >= 0 && !cls_->members[static_cast<size_t>(id)].isPublic)
        return -1;
    return id;
}

int ClassInstance::defaultMember() const {
    return ip ? cls_->defaultMember : -1;
}

Value ClassInstance::call(int id, const Args& args) {
    if (!ip)
        raise(err::ObjectRequired);
    const ClassMember& m = cls_->members[static_cast<size_t>(id)];
    if (m.field >= 0) {
        const Value& v = fields[static_cast<size_t>(m.field)];
        if (args.size() == 0)
            return v;
        return indexValue(v, args);
    }
    if (!m.get)
        raise(err::NoSuchMember);
    Ref<ClassInstance> keep(this);
    return ip->callProc(*m.get, this, args);
}

void ClassInstance::assign(int id, const Args& args, const Value& value, bool isSet) {
    if (!ip)
        raise(err::ObjectRequired);
    const ClassMember& m = cls_->members[static_cast<size_t>(id)];
    if (m.field >= 0) {
        Value& f = fields[static_cast<size_t>(m.field)];
        if (args.size() == 0)
            f = isSet ? setValue(value) : letValue(value);
        else
            assignIndexed(f, args, value, isSet);
        return;
    }
    Proc* p = isSet ? m.set : m.let;
    if (!p)
        raise(m.get ? err::IllegalAssignment : err::NoSuchMember);
    Ref<ClassInstance> keep(this);
    // The value goes last.
    int n = args.size();
    std::vector<Value*> ptrs(args.data(), args.data() + n);
    Value v = isSet ? setValue(value) : letValue(value);
    ptrs.push_back(&v);
    ip->callProc(*p, this, Args(ptrs.data(), n + 1));
}

void ClassInstance::lastRelease() {
    if (terminating_ || !ip || !cls_->term) {
        destroyDeferred(this, [](void* p) { delete static_cast<ClassInstance*>(p); });
        return;
    }
    terminating_ = true;
    addRef();
    // Errors of Class_Terminate are dropped: a release must not throw. The budget error is not lost: the
    // run fails at its next check.
    try {
        ip->callProc(*cls_->term, this, Args());
    } catch (const ScriptError& e) {
        if (e.fatal)
            ip->noteDroppedFatal(e.line);
    } catch (...) {
    }
    release();
}

} // namespace tn::vbs
