/*
 * Turns each name the parser recorded into a resolved kind, with a slot, constant value,
 * procedure, host index or built-in attached. Resolver::run first resolves names met at the top
 * level and then those inside procedures. It then binds each New expression to its class and sets
 * each name's access mode. Last, it passes Element access from names to the index expressions
 * around them and marks assignments that can write or append to a variable directly. resolveName
 * tries the scopes in a fixed order and falls back to creating an implicit variable.
 */
#include "vbscript/Names.h"

namespace tn::vbs {

namespace {

// Built once, on first use, keyed by the lower-cased name; QHash::insert replaces, so if two
// entries share a lower-case name the later one wins.
const QHash<QString, const Builtin*>& builtinIndex() {
    static const QHash<QString, const Builtin*> index = [] {
        QHash<QString, const Builtin*> h;
        for (const Builtin& b : allBuiltins())
            h.insert(QString::fromLatin1(b.name).toLower(), &b);
        return h;
    }();
    return index;
}

const QHash<QString, Value>& constantIndex() {
    static const QHash<QString, Value> index = [] {
        QHash<QString, Value> h;
        for (const BuiltinConstant& c : allConstants())
            h.insert(QString::fromLatin1(c.name).toLower(), c.value);
        return h;
    }();
    return index;
}

class Resolver {
public:
    Resolver(Declarations& d, Program& prog, const CompileOptions& opt) : d_(d), prog_(prog), opt_(opt) {}

    // Because globals come first, a name used both at top level and in a procedure without a
    // declaration becomes one shared global rather than a new local.
    void run() {
        // Top-level names first, so the script's implicit globals exist before procedures look for them.
        for (const PendingName& p : d_.pending)
            if (p.scope == &d_.global)
                resolveName(p);
        for (const PendingName& p : d_.pending)
            if (p.scope != &d_.global)
                resolveName(p);
        // A class that is never defined leaves cls null; NewExpr::eval reports ClassNotDefined
        // only when the expression runs.
        for (NewExpr* n : d_.news)
            n->cls = d_.classes.value(n->className.toLower(), nullptr);
        for (const PendingName& p : d_.pending) {
            NameExpr* n = p.n;
            if (n->parens && n->isVariable())
                n->access = Access::Element;
            // Names with parentheses and non-variables such as procedures or built-ins keep their
            // access; any variable kind other than the three local and global ones maps to Field.
            if (n->parens || !n->isVariable())
                continue;
            n->accessSlot = n->slot;
            n->access = n->kind == NameKind::Local      ? Access::Local
                        : n->kind == NameKind::LocalRef ? Access::LocalRef
                        : n->kind == NameKind::Global   ? Access::Global
                                                        : Access::Field;
        }
        // This relies on the inner-first order: for a(1)(2)(3), the inner index whose base is the
        // name a gets Element first, and only then does the outer one see it.
        for (IndexExpr* ix : d_.indexes)
            if (ix->base->access == Access::Element)
                ix->access = Access::Element;
        for (AssignStmt* a : d_.assigns) {
            auto* t = dynamic_cast<NameExpr*>(a->target.get());
            auto* cat = dynamic_cast<BinaryExpr*>(a->value.get());
            if (!a->isSet && t && !t->parens && t->isVariable())
                a->plainVar = t;
            // For s = s & x, append is set because the left operand names the same kind and slot
            // as the target; for t = s & x it stays false.
            if (!a->isSet && t && !t->parens && t->isVariable() && cat && cat->op == BinOp::Concat) {
                auto* l = dynamic_cast<NameExpr*>(cat->a.get());
                a->append = l && !l->parens && l->kind == t->kind && l->slot == t->slot;
            }
            auto* chain = dynamic_cast<ConcatExpr*>(a->value.get());
            // A longer chain such as s = s & x & y is a ConcatExpr; only its first part must be
            // the target.
            if (!a->isSet && t && !t->parens && t->isVariable() && chain) {
                auto* l = dynamic_cast<NameExpr*>(chain->parts[0].get());
                a->append = l && !l->parens && l->kind == t->kind && l->slot == t->slot;
            }
        }
    }

    void resolveName(const PendingName& p) {
        NameExpr* n = p.n;
        Scope* s = p.scope;
        const QString& l = n->lname;
        if (s->proc) {
            Proc* pr = s->proc;
            // Only an unparenthesized use of a Function's own name is its return slot; with
            // parentheses the lookup goes on and normally reaches the procedure itself, so a call
            // inside the function is a recursive call.
            if (pr->retSlot >= 0 && !n->parens && l == pr->name.toLower()) {
                n->kind = NameKind::Local;
                n->slot = pr->retSlot;
                return;
            }
            auto v = s->vars.constFind(l);
            if (v != s->vars.constEnd()) {
                // Parameters flagged in refParams are ByRef and read through LocalRef.
                n->kind = s->refParams.value(l, false) ? NameKind::LocalRef : NameKind::Local;
                n->slot = *v;
                return;
            }
            if (s->consts.contains(l)) {
                n->kind = NameKind::Const;
                n->value = s->consts.value(l);
                return;
            }
        }
        if (s->cls) {
            int id = s->cls->memberIndex.value(l, -1);
            if (id >= 0) {
                const ClassMember& m = s->cls->members[static_cast<size_t>(id)];
                // A member with a field slot is stored data; any other member is called on Me by
                // its member index.
                if (m.field >= 0) {
                    n->kind = NameKind::Field;
                    n->slot = m.field;
                } else {
                    n->kind = NameKind::MeMember;
                    n->slot = id;
                }
                return;
            }
            auto cc = d_.classConsts.find(s->cls);
            if (cc != d_.classConsts.end() && cc->contains(l)) {
                n->kind = NameKind::Const;
                n->value = cc->value(l);
                return;
            }
        }
        if (auto v = d_.global.vars.constFind(l); v != d_.global.vars.constEnd()) {
            n->kind = NameKind::Global;
            n->slot = *v;
            return;
        }
        if (d_.global.consts.contains(l)) {
            n->kind = NameKind::Const;
            n->value = d_.global.consts.value(l);
            return;
        }
        if (Proc* pr = d_.procs.value(l, nullptr)) {
            n->kind = NameKind::Proc;
            n->proc = pr;
            return;
        }
        if (opt_.objects) {
            // The object itself is looked up by its place at run time, so a compiled script runs again with
            // new objects of the same kinds.
            const std::vector<NamedObject>& objects = *opt_.objects;
            for (size_t i = 0; i < objects.size(); ++i) {
                // Host object names are matched case-insensitively; the first object in list order
                // wins, and whole-object names beat members exposed as globals.
                if (objects[i].name.compare(n->name, Qt::CaseInsensitive) == 0) {
                    n->kind = NameKind::Host;
                    n->hostIndex = static_cast<int>(i);
                    return;
                }
            }
            for (size_t i = 0; i < objects.size(); ++i) {
                const NamedObject& o = objects[i];
                if (!o.globalMembers || !o.object.isObject() || !o.object.rawObject())
                    continue;
                int id = o.object.rawObject()->findMember(l);
                if (id >= 0) {
                    n->kind = NameKind::HostMember;
                    n->slot = id;
                    n->hostIndex = static_cast<int>(i);
                    return;
                }
            }
        }
        if (const Builtin* b = builtinIndex().value(l, nullptr)) {
            n->kind = NameKind::Builtin;
            n->builtin = b;
            return;
        }
        if (const Value* c = builtinConstant(l)) {
            n->kind = NameKind::Const;
            n->value = *c;
            return;
        }
        // Under Option Explicit the error is not raised here: NameExpr raises VariableUndefined
        // when the name is evaluated or assigned.
        if (d_.explicitNames) {
            n->kind = NameKind::Undefined;
            return;
        }
        // The new slot goes into the scope's vars, so later uses of the same name in that scope
        // find it there instead of making another.
        if (s->proc) {
            int slot = s->proc->nLocals++;
            s->vars.insert(l, slot);
            n->kind = NameKind::Local;
            n->slot = slot;
        } else {
            int slot = prog_.nGlobals++;
            d_.global.vars.insert(l, slot);
            n->kind = NameKind::Global;
            n->slot = slot;
        }
    }

private:
    Declarations& d_;
    Program& prog_;
    const CompileOptions& opt_;
};

} // namespace

// The pointer refers into a static table that is never changed after it is built.
const Value* builtinConstant(const QString& lowerName) {
    auto it = constantIndex().constFind(lowerName);
    return it == constantIndex().constEnd() ? nullptr : &*it;
}

void resolveNames(Declarations& d, Program& program, const CompileOptions& options) {
    Resolver(d, program, options).run();
}

} // namespace tn::vbs
