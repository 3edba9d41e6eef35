/*
 * Evaluates expressions and runs statements of the parsed tree against a Frame. Expressions yield
 * a Value, and statements return a Flow that tells the enclosing loop or procedure to go on, exit
 * a loop or leave. Names dispatch on the kind and slot set by name resolution. Binary operators
 * try fast paths for Integer, Long and Double before the general operator table. Concatenation,
 * and assignments of the form s = s & ..., size the text once or append to the variable in place.
 * Array elements handed out by reference are locked through the interpreter, and every loop pass
 * calls tick.
 */
#include "vbscript/Nodes.h"

#include <cmath>
#include <new>

namespace tn::vbs {

namespace {

bool isComparison(BinOp op) {
    return op == BinOp::Eq || op == BinOp::Ne || op == BinOp::Lt || op == BinOp::Gt || op == BinOp::Le ||
           op == BinOp::Ge;
}

// Whether comparison `op` holds for a three-way result c (-1, 0, 1).
bool compareHolds(BinOp op, int c) {
    // Operators that are not comparisons yield false.
    switch (op) {
    case BinOp::Eq:
        return c == 0;
    case BinOp::Ne:
        return c != 0;
    case BinOp::Lt:
        return c < 0;
    case BinOp::Gt:
        return c > 0;
    case BinOp::Le:
        return c <= 0;
    case BinOp::Ge:
        return c >= 0;
    default:
        return false;
    }
}

template <class T> int threeWay(T p, T q) {
    return p < q ? -1 : p > q ? 1 : 0;
}

} // namespace

Value UnaryExpr::eval(Frame& f) {
    Value v = e->eval(f);
    if (op == UnOp::Neg) {
        // INT32_MIN is left to opNeg because its negation, 2147483648, does not fit in an int;
        // Integer and all other types go there too.
        if (v.type() == VT::Long && v.rawInt() != INT32_MIN)
            return Value(static_cast<int>(-v.rawInt()));
        return opNeg(v);
    }
    return opNot(v);
}

namespace {

// The operators, indexed by BinOp; `litA`/`litB` tell whether an operand is a literal (for comparisons).
using BinaryFn = Value (*)(const Value&, const Value&, bool litA, bool litB);

template <Value (*F)(const Value&, const Value&)> Value plainOp(const Value& a, const Value& b, bool, bool) {
    return F(a, b);
}

template <CompareOp C> Value compareOp(const Value& a, const Value& b, bool litA, bool litB) {
    return opCompare(C, a, b, litA, litB);
}

Value concatOp(const Value& a, const Value& b, bool, bool) {
    if (a.isString() && b.isString()) {
        const qsizetype n = a.rawString().size() + b.rawString().size();
        checkTextLength(n);
        noteWork(n);
        return Value(a.rawString() + b.rawString());
    }
    return opConcat(a, b);
}

// Entries must follow the declaration order of BinOp, since the table is indexed by its value; the
// static_assert checks only the count.
constexpr BinaryFn kBinaryOps[] = {
    plainOp<opAdd>,
    plainOp<opSub>,
    plainOp<opMul>,
    plainOp<opDiv>,
    plainOp<opIntDiv>,
    plainOp<opMod>,
    plainOp<opPow>,
    concatOp,
    compareOp<CompareOp::Eq>,
    compareOp<CompareOp::Ne>,
    compareOp<CompareOp::Lt>,
    compareOp<CompareOp::Gt>,
    compareOp<CompareOp::Le>,
    compareOp<CompareOp::Ge>,
    plainOp<opIs>,
    plainOp<opAnd>,
    plainOp<opOr>,
    plainOp<opXor>,
    plainOp<opEqv>,
    plainOp<opImp>,
};
static_assert(std::size(kBinaryOps) == static_cast<size_t>(BinOp::Imp) + 1);

// One binary operation, with fast paths for the common number cases.
[[gnu::always_inline]] inline Value applyBinary(BinOp op, const Value& x, const Value& y, bool litA,
                                                bool litB) {
    const VT tx = x.type(), ty = y.type();
    if ((tx == VT::Long || tx == VT::Integer) && (ty == VT::Long || ty == VT::Integer)) {
        const int64_t p = x.rawInt(), q = y.rawInt();
        // Integer op Integer stays Integer within 16 bits, otherwise Long within 32 bits,
        // otherwise Double: Integer 30000 + 10000 gives Long 40000, and Long 2000000000 +
        // 2000000000 gives Double 4e9. The product of two 32-bit operands stays below 2^62, so p *
        // q cannot overflow int64.
        auto fit = [&](int64_t r) {
            if (tx == VT::Integer && ty == VT::Integer && r >= -32768 && r <= 32767)
                return Value::integer(static_cast<int>(r));
            if (r >= INT32_MIN && r <= INT32_MAX)
                return Value(static_cast<int>(r));
            return Value(static_cast<double>(r));
        };
        switch (op) {
        case BinOp::Add:
            return fit(p + q);
        case BinOp::Sub:
            return fit(p - q);
        case BinOp::Mul:
            return fit(p * q);
        // Division, Mod, Pow, the logical operators and others leave the switch and use the table
        // below.
        default:
            if (isComparison(op))
                return Value(compareHolds(op, threeWay(p, q)));
            break;
        }
    } else if ((tx == VT::Double || tx == VT::Long || tx == VT::Integer) &&
               (ty == VT::Double || ty == VT::Long || ty == VT::Integer)) {
        const double p = tx == VT::Double ? x.rawDouble() : static_cast<double>(x.rawInt());
        const double q = ty == VT::Double ? y.rawDouble() : static_cast<double>(y.rawInt());
        switch (op) {
        case BinOp::Add:
            // A non-finite sum, difference or product is not returned here; it goes to the table's
            // operator instead.
            if (std::isfinite(p + q))
                return Value(p + q);
            break;
        case BinOp::Sub:
            if (std::isfinite(p - q))
                return Value(p - q);
            break;
        case BinOp::Mul:
            if (std::isfinite(p * q))
                return Value(p * q);
            break;
        default:
            if (isComparison(op))
                return Value(compareHolds(op, threeWay(p, q)));
            break;
        }
    }
    return kBinaryOps[static_cast<size_t>(op)](x, y, litA, litB);
}

} // namespace

Value BinaryExpr::eval(Frame& f) {
    // Operands stored in variables or literals are read in place; a left operand is copied only when the
    // right one must be evaluated (which could change it).
    Value ta, tb;
    const Value* px = fastPeek(a.get(), f);
    const Value* py;
    if (px) {
        py = fastPeek(b.get(), f);
        if (!py) {
            // Example: in x + f(), the current x is copied before f runs, in case f assigns to x.
            ta = *px;
            px = &ta;
            tb = b->eval(f);
            py = &tb;
        }
    } else {
        ta = a->eval(f);
        px = &ta;
        // Once the left operand is a copy in ta, nothing else runs before use, so the right one
        // can be read in place.
        py = fastPeek(b.get(), f);
        if (!py) {
            tb = b->eval(f);
            py = &tb;
        }
    }
    return applyBinary(op, *px, *py, litA, litB);
}

Value ChainExpr::eval(Frame& f) {
    Value acc = head->eval(f);
    for (Link& l : rest) {
        Value t;
        const Value* y = fastPeek(l.e.get(), f);
        if (!y) {
            t = l.e->eval(f);
            y = &t;
        }
        // The running result is never a literal, hence false for the left operand.
        acc = applyBinary(l.op, acc, *y, false, l.lit);
    }
    return acc;
}

// Returns whether any part was not Null; eval uses that to make Null & Null Null while Null & ""
// is "". Parts before `from` are skipped, and the caller's existing text in `out` counts toward
// the length check.
bool ConcatExpr::appendParts(Frame& f, size_t from, QString& out) {
    // Every part is turned into a text value first, so the result is allocated once.
    constexpr size_t kInline = 16;
    const size_t n = parts.size() - from;
    // Only the slots in use are made and destroyed: most joins have a handful of parts, and sixteen empty
    // values made and destroyed on every join cost more than the join itself.
    struct InlineTexts {
        alignas(Value) unsigned char raw[kInline * sizeof(Value)];
        // Counts constructed inline slots so the destructor only destroys those; when the vector
        // is used, it destroys its own values.
        size_t built = 0;
        Value* slots() { return std::launder(reinterpret_cast<Value*>(raw)); }
        ~InlineTexts() {
            for (size_t i = 0; i < built; ++i)
                slots()[i].~Value();
        }
    } inlineTexts;
    std::vector<Value> more;
    Value* texts = inlineTexts.slots();
    if (n > kInline) {
        more.resize(n); // Empty values, which own nothing: built over in place below
        texts = more.data();
    }
    // Builds slot i (Empty or raw storage) in place.
    auto put = [&](size_t i, auto&& v) {
        ::new (static_cast<void*>(&texts[i])) Value(std::forward<decltype(v)>(v));
        if (n <= kInline)
            inlineTexts.built = i + 1;
    };
    bool any = false;
    // Starting from out.size() makes checkTextLength cover the final length, existing text
    // included.
    qsizetype total = out.size();
    for (size_t i = 0; i < n; ++i) {
        Expr* e = parts[from + i].get();
        const Value* v = fastPeek(e, f);
        if (v && v->isString()) {
            put(i, *v);
            any = true;
        } else {
            Value t = v ? *v : e->eval(f);
            if (!t.isNull())
                any = true;
            if (t.isString())
                put(i, std::move(t));
            else
                put(i, toTextOrEmpty(t));
        }
        // Each slot holds text by now: strings are kept as they are and every other value has been
        // converted.
        total += texts[i].rawString().size();
    }
    // The limit is checked and the work noted before anything is appended, so an oversized result
    // is refused before any allocation for it.
    checkTextLength(total);
    f.ip->noteWork(total);
    out.reserve(total);
    for (size_t i = 0; i < n; ++i)
        out.append(texts[i].rawString());
    return any;
}

Value ConcatExpr::eval(Frame& f) {
    QString out;
    if (!appendParts(f, 0, out))
        return Value::null();
    return Value(std::move(out));
}

// ---- Names ----

Value NameExpr::eval(Frame& f) {
    switch (kind) {
    case NameKind::Local:
    case NameKind::LocalRef:
    case NameKind::Global:
    case NameKind::Field: {
        Value* v = storage(f);
        if (!parens)
            return *v;
        ArgPack ap(f, args);
        if (!v->isArray() && !v->isObject())
            raise(err::TypeMismatch);
        return indexValue(*v, ap.args());
    }
    case NameKind::Const:
        if (parens)
            raise(err::TypeMismatch);
        return value;
    case NameKind::Proc: {
        ArgPack ap(f, args, true);
        return f.ip->callProc(*proc, nullptr, ap.args());
    }
    case NameKind::MeMember: {
        ArgPack ap(f, args, true);
        return f.me->call(slot, ap.args());
    }
    case NameKind::Builtin: {
        // The argument count is checked before ArgPack evaluates anything, so a wrong call raises
        // WrongArgCount without running its arguments.
        const int n = static_cast<int>(args.size());
        if (n < builtin->minArgs || n > builtin->maxArgs)
            raise(err::WrongArgCount);
        ArgPack ap(f, args);
        return builtin->fn(*f.ip, ap.args());
    }
    case NameKind::Host:
        if (!parens)
            return f.ip->hostObject(hostIndex);
        {
            ArgPack ap(f, args);
            return indexValue(f.ip->hostObject(hostIndex), ap.args());
        }
    case NameKind::HostMember: {
        ArgPack ap(f, args, true);
        return f.ip->hostObject(hostIndex).rawObject()->call(slot, ap.args());
    }
    case NameKind::Undefined:
    // Undefined comes from Option Explicit; both kinds end in VariableUndefined naming the
    // variable.
    case NameKind::Unresolved:
        break;
    }
    raise(err::VariableUndefined,
          errorText(err::VariableUndefined) + QStringLiteral(": '") + name + QLatin1Char('\''));
}

Value* NameExpr::ref(Frame& f) {
    // A parenthesized name is a call or element, not storage; callers such as ForStmt then fall
    // back to eval and assign.
    if (parens)
        return nullptr;
    return storage(f);
}

namespace {

// The element of `array` (a value holding an array) at `args`, made changeable and locked for the call.
Value* lockedElement(Frame& f, Value& array, const Args& args) {
    const int n = args.size();
    // Between 1 and 64 subscripts are accepted; none or more than 64 raise SubscriptOutOfRange
    // before any index is converted.
    if (n == 0 || n > 64)
        raise(err::SubscriptOutOfRange);
    int64_t ix[64];
    for (int i = 0; i < n; ++i)
        ix[i] = toLong(args[i]);
    ArrayData* a = array.mutableArray();
    Value* e = &a->data()[static_cast<size_t>(a->offset(ix, n))];
    f.ip->lockArray(a);
    return e;
}

} // namespace

Value* NameExpr::elementRef(Frame& f, Value& temp) {
    // Arguments are evaluated before the storage pointer is taken, so that pointer is fetched
    // after any code they run.
    ArgPack ap(f, args);
    Value* v = storage(f);
    if (v->isArray())
        return lockedElement(f, *v, ap.args());
    if (!v->isObject())
        raise(err::TypeMismatch);
    // For an object, the indexed value is copied into temp, so writes through the returned pointer
    // do not reach the object.
    temp = indexValue(*v, ap.args());
    return &temp;
}

void NameExpr::assign(Frame& f, const Value& v, bool isSet) {
    switch (kind) {
    case NameKind::Local:
    case NameKind::LocalRef:
    case NameKind::Global:
    case NameKind::Field: {
        Value* s = storage(f);
        if (!parens) {
            *s = isSet ? setValue(v) : letValue(v);
            return;
        }
        ArgPack ap(f, args);
        assignIndexed(*s, ap.args(), v, isSet);
        return;
    }
    case NameKind::MeMember: {
        ArgPack ap(f, args);
        f.me->assign(slot, ap.args(), v, isSet);
        return;
    }
    case NameKind::HostMember: {
        ArgPack ap(f, args);
        f.ip->hostObject(hostIndex).rawObject()->assign(slot, ap.args(), v, isSet);
        return;
    }
    case NameKind::Host: {
        // A host object itself cannot be replaced; only an indexed use of it can be assigned.
        if (!parens)
            raise(err::IllegalAssignment);
        ArgPack ap(f, args);
        Value object = f.ip->hostObject(hostIndex);
        assignIndexed(object, ap.args(), v, isSet);
        return;
    }
    case NameKind::Undefined:
    case NameKind::Unresolved:
        raise(err::VariableUndefined,
              errorText(err::VariableUndefined) + QStringLiteral(": '") + name + QLatin1Char('\''));
    default:
        // Constants, procedures and built-ins land here.
        raise(err::IllegalAssignment);
    }
}

// ---- Members ----

int MemberExpr::memberOf(Object* o) {
    const void* key = o->classKey();
    // A one-entry cache keyed by the class: repeated use on objects of the same class skips
    // findMember. A failed lookup is cached too, so NoSuchMember is raised again without
    // searching.
    if (key != cacheKey) {
        cacheId = o->findMember(lname);
        cacheKey = key;
    }
    if (cacheId < 0)
        raise(err::NoSuchMember,
              errorText(err::NoSuchMember) + QStringLiteral(": '") + name + QLatin1Char('\''));
    return cacheId;
}

namespace {

Object* objectOf(const Value& v) {
    if (!v.isObject())
        raise(err::ObjectRequired);
    Object* o = v.rawObject();
    if (!o)
        raise(err::ObjectNotSet);
    return o;
}

} // namespace

Value MemberExpr::eval(Frame& f) {
    Value base = obj->eval(f);
    Object* o = objectOf(base);
    int id = memberOf(o);
    ArgPack ap(f, args, true);
    return o->call(id, ap.args());
}

void MemberExpr::assign(Frame& f, const Value& v, bool isSet) {
    Value base = obj->eval(f);
    Object* o = objectOf(base);
    int id = memberOf(o);
    ArgPack ap(f, args);
    o->assign(id, ap.args(), v, isSet);
}

Value IndexExpr::eval(Frame& f) {
    Value b = base->eval(f);
    ArgPack ap(f, args);
    if (!b.isArray() && !b.isObject())
        raise(err::TypeMismatch);
    return indexValue(b, ap.args());
}

Value* IndexExpr::elementRef(Frame& f, Value& temp) {
    // The element of an element (a(1)(2)): the outer element is located (and locked) first.
    Value outer;
    Value* b = base->elementRef(f, outer);
    ArgPack ap(f, args);
    // If the base handed back its own temporary, that value is a copy taken from an object, so an
    // array there is indexed by value rather than located and locked.
    if (b != &outer && b->isArray())
        return lockedElement(f, *b, ap.args());
    if (!b->isArray() && !b->isObject())
        raise(err::TypeMismatch);
    temp = indexValue(*b, ap.args());
    return &temp;
}

void IndexExpr::assign(Frame& f, const Value& v, bool isSet) {
    // An element of an element (a(1)(2) = v) changes the inner array where it is stored.
    if (auto* n = dynamic_cast<NameExpr*>(base.get()); n && n->isVariable() && n->parens) {
        if (n->storage(f)->isArray()) {
            // Every index is evaluated before the element is located: an index expression may change the
            // array.
            ArgPack outer(f, n->args);
            ArgPack ap(f, args);
            int cnt = outer.args().size();
            if (cnt == 0 || cnt > 64)
                raise(err::SubscriptOutOfRange);
            int64_t ix[64];
            for (int i = 0; i < cnt; ++i)
                ix[i] = toLong(outer.args()[i]);
            // Storage is fetched and checked again because evaluating the indexes may have
            // reassigned the variable to something other than an array.
            Value* s = n->storage(f);
            if (!s->isArray())
                raise(err::TypeMismatch);
            ArrayData* a = s->mutableArray();
            Value& inner = a->data()[static_cast<size_t>(a->offset(ix, cnt))];
            assignIndexed(inner, ap.args(), v, isSet);
            return;
        }
    }
    Value b = base->eval(f);
    ArgPack ap(f, args);
    // On this path only objects are accepted; an array base raises TypeMismatch.
    if (!b.isObject())
        raise(err::TypeMismatch);
    assignIndexed(b, ap.args(), v, isSet);
}

Value NewExpr::eval(Frame& f) {
    if (!cls)
        raise(err::ClassNotDefined);
    Ref<ClassInstance> inst(new ClassInstance(f.ip, cls));
    // Class_Initialize runs with the new instance as Me before the value is returned.
    if (cls->init)
        f.ip->callProc(*cls->init, inst.get(), Args());
    return Value(inst);
}

// ---- Statements ----

Flow AssignStmt::exec(Frame& f) {
    // Resolution sets append only for a Concat BinaryExpr or a ConcatExpr, so a non-BinaryExpr
    // value here is the chain.
    if (append && !dynamic_cast<BinaryExpr*>(value.get())) {
        // s = s & x & y ...: the parts are evaluated first, then appended to the variable's own buffer.
        auto* n = static_cast<NameExpr*>(target.get());
        auto* chain = static_cast<ConcatExpr*>(value.get());
        if (n->storage(f)->isString()) {
            QString tail;
            chain->appendParts(f, 1, tail);
            // Parts may have reassigned the variable, so it is fetched and checked again; if it is
            // no longer text, it is concatenated by value.
            Value* s = n->storage(f);
            if (s->isString()) {
                checkTextLength(s->rawString().size() + tail.size());
                noteWork(tail.size());
                s->rawString().append(tail);
                return Flow::Normal;
            }
            *s = opConcat(*s, Value(tail));
            return Flow::Normal;
        }
    } else if (append) {
        // s = s & x: the right part is evaluated first, then appended to the variable's own buffer.
        auto* n = static_cast<NameExpr*>(target.get());
        auto* cat = static_cast<BinaryExpr*>(value.get());
        Value* s = n->storage(f);
        if (s->isString()) {
            // t != s keeps s = s & s off this path, since that would append a buffer to itself
            // while reading it; it is evaluated to a copy below.
            if (const Value* t = cat->b->peek(f); t && t->isString() && t != s) {
                checkTextLength(s->rawString().size() + t->rawString().size());
                noteWork(t->rawString().size());
                s->rawString().append(t->rawString());
                return Flow::Normal;
            }
            Value tail = cat->b->eval(f);
            s = n->storage(f);
            if (s->isString()) {
                s->appendText(tail.isString() ? tail.rawString() : toTextOrEmpty(tail));
                return Flow::Normal;
            }
            *s = opConcat(*s, tail);
            return Flow::Normal;
        }
    }
    Value v = value->eval(f);
    // Objects and Missing values go through target->assign, which applies the Set or Let rules;
    // anything else is moved straight into the variable.
    if (plainVar && !v.isObject() && !v.isMissing()) {
        *plainVar->storage(f) = std::move(v);
        return Flow::Normal;
    }
    target->assign(f, v, isSet);
    return Flow::Normal;
}

Flow IfStmt::exec(Frame& f) {
    for (auto& [cond, body] : branches) {
        if (isTrue(cond->eval(f)))
            return execBlock(body, f);
    }
    return execBlock(elseBlock, f);
}

Flow SelectStmt::exec(Frame& f) {
    Value t = test->eval(f);
    // An object test value is dereferenced once here, not again for each case.
    if (t.isObject())
        t = deref(t);
    const bool litT = test->isLiteral();
    for (CaseClause& c : clauses) {
        bool match = c.isElse;
        for (CaseItem& it : c.items) {
            if (match)
                break;
            Value a = it.a->eval(f);
            const bool litA = it.a->isLiteral();
            switch (it.kind) {
            case CaseItem::Equal:
                // compareValues can return 2; that never equals 0, so such an item does not match.
                match = compareValues(t, a, false, litT, litA) == 0;
                break;
            case CaseItem::Range: {
                Value b = it.b->eval(f);
                int lo = compareValues(t, a, false, litT, litA);
                int hi = compareValues(t, b, false, litT, it.b->isLiteral());
                // Bounds are inclusive: with Case 1 To 5 and a test value of 5, lo is 1 and hi is
                // 0, so the item matches.
                match = lo != 2 && hi != 2 && lo >= 0 && hi <= 0;
                break;
            }
            case CaseItem::Compare: {
                int c2 = compareValues(t, a, false, litT, litA);
                match = c2 != 2 && compareHolds(it.op, c2);
                break;
            }
            }
        }
        if (match)
            return execBlock(c.body, f);
    }
    return Flow::Normal;
}

namespace {

bool isSmallInt(const Value& v) {
    return v.type() == VT::Integer || v.type() == VT::Long;
}

// The widest of the loop's start, end and step decides the counter's type.
Value counterStart(const Value& from, const Value& to, const Value& step) {
    // Example: Integer 1 To Long 100000 gives a Long counter of 1; any Single or Double among the
    // three makes the counter a Double.
    if (isSmallInt(from) && isSmallInt(to) && isSmallInt(step)) {
        if (from.type() == VT::Long || to.type() == VT::Long || step.type() == VT::Long)
            return Value(static_cast<int>(from.rawInt()));
        return from;
    }
    if (from.type() == VT::Double || to.type() == VT::Double || step.type() == VT::Double ||
        from.type() == VT::Single || to.type() == VT::Single || step.type() == VT::Single)
        return Value(toDouble(from));
    return from;
}

} // namespace

Flow ForStmt::exec(Frame& f) {
    // Start, end and step are each evaluated once, in that order, before the first pass; the step
    // defaults to Integer 1.
    Value start = toNumber(letValue(from->eval(f)));
    Value end = toNumber(letValue(to->eval(f)));
    Value st = step ? toNumber(letValue(step->eval(f))) : Value::integer(1);
    if (start.isNull() || end.isNull() || st.isNull())
        raise(err::InvalidNull);
    // The direction is fixed from the sign of the step at the start.
    const bool down = compareValues(st, Value::integer(0), false) < 0;
    const Value first = counterStart(start, end, st);
    // The counter runs as a Double: the end is held to the same precision, or a Single end would compare with
    // it rounded to Single and the loop would run once more on a counter that only drifted past it.
    if (first.type() == VT::Double && end.type() == VT::Single)
        end = Value(toDouble(end));
    var->assign(f, first, false);
    // A plain variable as the counter keeps its storage for the whole loop.
    auto* plain = dynamic_cast<NameExpr*>(var.get());
    Value* fixed = plain && plain->isVariable() && !plain->parens ? plain->storage(f) : nullptr;
    for (;;) {
        // The counter is read again on every pass because the body may assign to it.
        Value* r = fixed ? fixed : var->ref(f);
        Value tmp;
        if (!r)
            tmp = var->eval(f);
        const Value& cur = r ? *r : tmp;
        int c;
        if (isSmallInt(cur) && isSmallInt(end))
            c = cur.rawInt() < end.rawInt() ? -1 : cur.rawInt() > end.rawInt() ? 1 : 0;
        else
            c = compareValues(cur, end, false);
        // Upward loops stop once the counter passes the end: For i = 1 To 3 runs 1, 2 and 3, then
        // stops at 4 with c = 1.
        if (down ? c < 0 : c > 0)
            break;
        f.ip->tick();
        Flow fl = execBlock(body, f);
        if (fl == Flow::ExitFor)
            break;
        if (fl != Flow::Normal)
            return fl;
        r = fixed ? fixed : var->ref(f);
        if (r && isSmallInt(*r) && isSmallInt(st)) {
            int64_t n = r->rawInt() + st.rawInt();
            // Increments in place keep the type while the sum fits: an Integer counter at 32767
            // plus 1 becomes a Long 32768, and a sum beyond 32 bits becomes a Double.
            if (r->type() == VT::Integer && n >= -32768 && n <= 32767)
                r->setRawInt(n);
            else if (n >= INT32_MIN && n <= INT32_MAX && r->type() == VT::Long)
                r->setRawInt(n);
            else if (n >= INT32_MIN && n <= INT32_MAX)
                *r = Value(static_cast<int>(n));
            else
                *r = Value(static_cast<double>(n));
        } else {
            Value next = opAdd(r ? *r : var->eval(f), st);
            var->assign(f, next, false);
        }
    }
    return Flow::Normal;
}

Flow ForEachStmt::exec(Frame& f) {
    Value c = coll->eval(f);
    // Returns 0 to continue, 1 for Exit For, 2 for Exit Do, and 3 for any other flow; finish maps
    // 3 to ExitProc.
    auto run = [&](const Value& item) -> int {
        // Object items are assigned with Set semantics and all others with Let.
        var->assign(f, item, item.isObject());
        f.ip->tick();
        Flow fl = execBlock(body, f);
        if (fl == Flow::ExitFor)
            return 1;
        if (fl != Flow::Normal)
            return fl == Flow::ExitDo ? 2 : 3;
        return 0;
    };
    auto finish = [](int r) { return r == 2 ? Flow::ExitDo : r == 3 ? Flow::ExitProc : Flow::Normal; };
    if (c.isArray()) {
        const ArrayData* a = c.rawArray();
        for (int64_t i = 0; i < a->size(); ++i) {
            int r = run(a->data()[static_cast<size_t>(i)]);
            if (r)
                return finish(r);
        }
        return Flow::Normal;
    }
    if (c.isObject() && c.rawObject()) {
        // The collection's items are gathered into a list first, and the loop runs over that list.
        std::vector<Value> items;
        if (!c.rawObject()->enumerate(items))
            raise(err::NotACollection);
        for (const Value& item : items) {
            int r = run(item);
            if (r)
                return finish(r);
        }
        return Flow::Normal;
    }
    if (c.isObject())
        raise(err::ObjectNotSet);
    raise(err::NotACollection);
}

Flow DoStmt::exec(Frame& f) {
    for (;;) {
        // The loop stops when the condition's truth equals the Until flag: Do While x stops once x
        // is false, and Do Until x stops once it is true.
        if (pre && isTrue(pre->eval(f)) == preUntil)
            break;
        f.ip->tick();
        Flow fl = execBlock(body, f);
        // A While...Wend loop does not consume Exit Do; it is passed on to the enclosing Do loop.
        if (fl == Flow::ExitDo && !whileLoop)
            break;
        if (fl != Flow::Normal)
            return fl;
        if (post && isTrue(post->eval(f)) == postUntil)
            break;
    }
    return Flow::Normal;
}

Flow WithStmt::exec(Frame& f) {
    Value o = obj->eval(f);
    if (!o.isObject())
        raise(err::ObjectRequired);
    // The With object is kept in a frame slot; the Clear guard empties it on normal return or when
    // an error propagates.
    f.vars[slot] = o;
    struct Clear {
        Frame& f;
        int s;
        ~Clear() { f.vars[s].clear(); }
    } clear{f, slot};
    return execBlock(body, f);
}

Flow ReDimStmt::exec(Frame& f) {
    for (Item& it : items) {
        std::vector<int64_t> bounds;
        for (ExprP& b : it.bounds)
            bounds.push_back(toLong(b->eval(f)));
        auto* n = static_cast<NameExpr*>(it.target.get());
        Value* s = n->storage(f);
        if (!s)
            raise(err::IllegalAssignment);
        if (s->isArray()) {
            s->mutableArray()->redim(std::move(bounds), preserve);
        } else {
            *s = Value::array(new ArrayData(std::move(bounds)));
        }
    }
    return Flow::Normal;
}

} // namespace tn::vbs
