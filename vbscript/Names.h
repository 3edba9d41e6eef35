#pragma once
// Name resolution: once the whole script is parsed, every name becomes a variable slot, a constant, a
// procedure, a member of the class or of a host object, or a built-in function.
#include "vbscript/Nodes.h"

#include <QHash>
#include <memory>
#include <vector>

namespace tn::vbs {

// The names the top level, a class body or a procedure declares.
struct Scope {
    Proc* proc = nullptr;
    ClassDef* cls = nullptr;
    QHash<QString, int> vars;
    QHash<QString, bool> refParams;
    QHash<QString, Value> consts;
};

// A name as the parser met it, with the scope it appeared in.
struct PendingName {
    NameExpr* n;
    Scope* scope;
};

// What the parser gathers for resolution.
struct Declarations {
    Scope global;
    std::vector<std::unique_ptr<Scope>> scopes; // procedure scopes
    std::vector<PendingName> pending;
    std::vector<NewExpr*> news;
    std::vector<AssignStmt*> assigns;
    std::vector<IndexExpr*> indexes; // in the order made: an inner one before the one around it
    QHash<QString, Proc*> procs; // global procedures by lower-case name
    QHash<QString, ClassDef*> classes;
    QHash<const ClassDef*, QHash<QString, Value>> classConsts;
    bool explicitNames = false; // Option Explicit
};

// The built-in constant of a lower-case name; null when there is none.
const Value* builtinConstant(const QString& lowerName);

// Resolves every pending name; names never declared become variables unless Option Explicit is on.
void resolveNames(Declarations& d, Program& program, const CompileOptions& options);

} // namespace tn::vbs
