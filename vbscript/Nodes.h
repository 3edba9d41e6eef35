#pragma once
// The node kinds of the compiled tree (shared by the compiler, which builds them, and nothing else).
#include "vbscript/Interp.h"

namespace tn::vbs {

struct LiteralExpr : Expr {
    Value v;
    explicit LiteralExpr(Value val) : v(std::move(val)) { access = Access::Literal; }
    Value eval(Frame&) override { return v; }
    const Value* peek(Frame&) override { return &v; }
    bool isLiteral() const override { return v.isNumeric() || v.isString(); }
};

struct ParenExpr : Expr {
    ExprP e;
    explicit ParenExpr(ExprP x) : e(std::move(x)) {}
    Value eval(Frame& f) override { return e->eval(f); }
    bool isLiteral() const override { return e->isLiteral(); }
};

struct MissingExpr : Expr {
    Value eval(Frame&) override { return Value::missing(); }
};

struct MeExpr : Expr {
    Value eval(Frame& f) override { return Value(static_cast<Object*>(f.me)); }
};

enum class UnOp { Neg, Not };
struct UnaryExpr : Expr {
    UnOp op;
    ExprP e;
    UnaryExpr(UnOp o, ExprP x) : op(o), e(std::move(x)) {}
    Value eval(Frame& f) override;
};

enum class BinOp {
    Add,
    Sub,
    Mul,
    Div,
    IntDiv,
    Mod,
    Pow,
    Concat,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Is,
    And,
    Or,
    Xor,
    Eqv,
    Imp
};
struct BinaryExpr : Expr {
    BinOp op;
    ExprP a, b;
    bool litA = false, litB = false;
    BinaryExpr(BinOp o, ExprP x, ExprP y) : op(o), a(std::move(x)), b(std::move(y)) {
        litA = a->isLiteral();
        litB = b->isLiteral();
    }
    Value eval(Frame& f) override;
};

// a + b - c ...: three or more operands of one precedence level, applied left to right in a loop, so a long
// run of operators evaluates (and is freed) without deep recursion.
struct ChainExpr : Expr {
    struct Link {
        BinOp op;
        bool lit; // the operand is a literal
        ExprP e;
    };
    ExprP head; // the first two operands (a BinaryExpr)
    std::vector<Link> rest;
    Value eval(Frame& f) override;
};

// a & b & c ...: every part converted once, the text built in one allocation.
struct ConcatExpr : Expr {
    std::vector<ExprP> parts;
    Value eval(Frame& f) override;
    // Appends parts [from, end) to `out`; true when any of them was not Null.
    bool appendParts(Frame& f, size_t from, QString& out);
};

// A name, resolved after the whole script is read.
enum class NameKind {
    Unresolved,
    Local,
    LocalRef,
    Global,
    Field,
    Const,
    Proc,
    MeMember,
    Builtin,
    Host,
    HostMember,
    Undefined
};

struct NameExpr : Expr {
    QString name;
    QString lname;
    std::vector<ExprP> args;
    bool parens = false;
    NameKind kind = NameKind::Unresolved;
    int slot = -1; // variable slot or member id
    int hostIndex = -1; // Host, HostMember: the named object's place among the run's objects
    const Proc* proc = nullptr;
    const Builtin* builtin = nullptr;
    Value value; // constant
    Value eval(Frame& f) override;
    Value* ref(Frame& f) override;
    Value* elementRef(Frame& f, Value& temp) override;
    const Value* peek(Frame& f) override { return parens ? nullptr : storage(f); }
    void assign(Frame& f, const Value& v, bool isSet) override;
    bool assignable() const override { return true; }
    bool isVariable() const {
        return kind == NameKind::Local || kind == NameKind::LocalRef || kind == NameKind::Global ||
               kind == NameKind::Field;
    }
    Value* storage(Frame& f) const {
        switch (kind) {
        case NameKind::Local:
            return &f.vars[slot];
        case NameKind::LocalRef:
            return f.refs[slot];
        case NameKind::Global:
            return &f.ip->globals[static_cast<size_t>(slot)];
        case NameKind::Field:
            return &f.me->fields[static_cast<size_t>(slot)];
        default:
            return nullptr;
        }
    }
};

// The object of the innermost With (a hidden local slot).
struct WithObjExpr : Expr {
    int slot;
    explicit WithObjExpr(int s) : slot(s) {}
    Value eval(Frame& f) override { return f.vars[slot]; }
};

struct MemberExpr : Expr {
    ExprP obj;
    QString name;
    QString lname;
    std::vector<ExprP> args;
    bool parens = false;
    const void* cacheKey = nullptr;
    int cacheId = -1;
    Value eval(Frame& f) override;
    void assign(Frame& f, const Value& v, bool isSet) override;
    bool assignable() const override { return true; }
    int memberOf(Object* o);
};

struct IndexExpr : Expr {
    ExprP base;
    std::vector<ExprP> args;
    Value eval(Frame& f) override;
    Value* elementRef(Frame& f, Value& temp) override;
    void assign(Frame& f, const Value& v, bool isSet) override;
    bool assignable() const override { return true; }
};

struct NewExpr : Expr {
    QString className;
    const ClassDef* cls = nullptr;
    Value eval(Frame& f) override;
};

// Statements.
struct ExprStmt : Stmt {
    ExprP e;
    Flow exec(Frame& f) override {
        e->eval(f);
        return Flow::Normal;
    }
};

struct AssignStmt : Stmt {
    ExprP target;
    ExprP value;
    bool isSet = false;
    bool append = false;          // s = s & x on a variable: appended in place
    NameExpr* plainVar = nullptr; // a Let to a plain variable
    Flow exec(Frame& f) override;
};

struct IfStmt : Stmt {
    std::vector<std::pair<ExprP, Block>> branches;
    Block elseBlock;
    Flow exec(Frame& f) override;
};

struct CaseItem {
    enum Kind { Equal, Range, Compare } kind = Equal;
    BinOp op = BinOp::Eq;
    ExprP a, b;
};
struct CaseClause {
    std::vector<CaseItem> items;
    bool isElse = false;
    Block body;
    int line = 0;
};
struct SelectStmt : Stmt {
    ExprP test;
    std::vector<CaseClause> clauses;
    Flow exec(Frame& f) override;
};

struct ForStmt : Stmt {
    ExprP var, from, to, step;
    Block body;
    Flow exec(Frame& f) override;
};

struct ForEachStmt : Stmt {
    ExprP var, coll;
    Block body;
    Flow exec(Frame& f) override;
};

struct DoStmt : Stmt {
    ExprP pre, post;
    bool preUntil = false, postUntil = false;
    bool whileLoop = false; // While ... Wend: Exit Do leaves the enclosing Do instead
    Block body;
    Flow exec(Frame& f) override;
};

struct ExitStmt : Stmt {
    Flow flow;
    explicit ExitStmt(Flow fl) : flow(fl) {}
    Flow exec(Frame&) override { return flow; }
};

struct OnErrorStmt : Stmt {
    bool resume;
    explicit OnErrorStmt(bool r) : resume(r) {}
    Flow exec(Frame& f) override {
        f.resumeNext = resume;
        f.ip->clearErr();
        return Flow::Normal;
    }
};

struct WithStmt : Stmt {
    int slot;
    ExprP obj;
    Block body;
    Flow exec(Frame& f) override;
};

struct ReDimStmt : Stmt {
    struct Item {
        ExprP target;
        std::vector<ExprP> bounds;
    };
    std::vector<Item> items;
    bool preserve = false;
    Flow exec(Frame& f) override;
};

// The storage of a variable operand without a virtual call; null for other expressions.
inline Value* variableSlot(Expr* e, Frame& f) {
    switch (e->access) {
    case Access::Local:
        return &f.vars[e->accessSlot];
    case Access::LocalRef:
        return f.refs[e->accessSlot];
    case Access::Global:
        return &f.ip->globals[static_cast<size_t>(e->accessSlot)];
    case Access::Field:
        return &f.me->fields[static_cast<size_t>(e->accessSlot)];
    default:
        return nullptr;
    }
}

// A variable's or literal's value in place; the virtual peek otherwise.
inline const Value* fastPeek(Expr* e, Frame& f) {
    if (Value* v = variableSlot(e, f))
        return v;
    if (e->access == Access::Literal)
        return &static_cast<LiteralExpr*>(e)->v;
    return e->peek(f);
}

// A variable's storage for passing by reference; the virtual ref otherwise.
inline Value* fastRef(Expr* e, Frame& f) {
    if (Value* v = variableSlot(e, f))
        return v;
    return e->access == Access::Literal ? nullptr : e->ref(f);
}

} // namespace tn::vbs
