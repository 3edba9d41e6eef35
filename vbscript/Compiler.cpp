// The parser: script text to the node tree of Nodes.h (names are resolved afterwards, in Names.cpp).
#include "vbscript/Lexer.h"
#include "vbscript/Names.h"

#include <QHash>
#include <algorithm>
#include <utility>

namespace tn::vbs {

namespace {

// Brackets, argument lists and unary operators nest at most this deep in one expression, and blocks in one
// another.
constexpr int kMaxNesting = 200;

// The binary operators as written (a symbol, or a keyword with tok Ident) and their precedence levels, the
// loosest first. Every level is left-associative; Not applies to what binds tighter than And, a sign to its
// operand alone (-3^2 is 9).
struct OpWord {
    Tok tok;
    Kw kw;
    BinOp op;
    int level;
};
// Not's operand is parsed from kNotLevel + 1, the comparison level, up, so Not a = b is Not (a =
// b).
constexpr int kNotLevel = 5;
constexpr int kCompareLevel = 6;
constexpr int kConcatLevel = 7;
// The tightest binary level; a sign's operand is parsed above it.
constexpr int kPowLevel = 13;
// binaryOp scans this table in order and takes the first entry whose token type, and keyword for
// word operators, match.
constexpr OpWord kBinaryOps[] = {
    {Tok::Ident, Kw::Imp, BinOp::Imp, 0},
    {Tok::Ident, Kw::Eqv, BinOp::Eqv, 1},
    {Tok::Ident, Kw::Xor, BinOp::Xor, 2},
    {Tok::Ident, Kw::Or, BinOp::Or, 3},
    {Tok::Ident, Kw::And, BinOp::And, 4},
    {Tok::Eq, Kw::None, BinOp::Eq, kCompareLevel},
    {Tok::Ne, Kw::None, BinOp::Ne, kCompareLevel},
    {Tok::Lt, Kw::None, BinOp::Lt, kCompareLevel},
    {Tok::Gt, Kw::None, BinOp::Gt, kCompareLevel},
    {Tok::Le, Kw::None, BinOp::Le, kCompareLevel},
    {Tok::Ge, Kw::None, BinOp::Ge, kCompareLevel},
    {Tok::Ident, Kw::Is, BinOp::Is, kCompareLevel},
    {Tok::Amp, Kw::None, BinOp::Concat, kConcatLevel},
    {Tok::Plus, Kw::None, BinOp::Add, 8},
    {Tok::Minus, Kw::None, BinOp::Sub, 8},
    {Tok::Ident, Kw::Mod, BinOp::Mod, 9},
    {Tok::Backslash, Kw::None, BinOp::IntDiv, 10},
    {Tok::Star, Kw::None, BinOp::Mul, 11},
    {Tok::Slash, Kw::None, BinOp::Div, 11},
    {Tok::Caret, Kw::None, BinOp::Pow, kPowLevel},
};

// Compiling uses up the run's time budget too.
void checkCompileTime(const CompileOptions& opt, int line) {
    if (!opt.deadline.hasExpired())
        return;
    // The error is marked fatal and carries the line reached when the time ran out.
    ScriptError e(err::BudgetExceeded);
    e.fatal = true;
    e.line = line;
    throw e;
}

// A recursive-descent parser: parse() reads statements into the Program, records declarations and
// pending names in `d_`, and hands both to resolveNames at the end. `scope_` tracks the global,
// class or procedure scope in which names are declared, while several depth counters and flags
// carry context, such as open loops, With blocks and single-line Ifs, down to the nested parse
// calls.
class Parser {
public:
    Parser(std::vector<Token> toks, const CompileOptions& opt) : t_(std::move(toks)), opt_(opt) {}

    std::unique_ptr<Program> parse() {
        char here = 0;
        // parse's own frame is the reference point from which StackRoom measures stack use in
        // stackExhausted.
        stackBase_ = &here;
        prog_ = std::make_unique<Program>();
        // The global scope has no procedure, which is what inProc tests.
        d_.global.proc = nullptr;
        scope_ = &d_.global;
        parseStatements(prog_->main, {});
        if (peek().type != Tok::Eof)
            fail(err::ExpectedStatement);
        // Names queued in d_.pending while parsing are resolved in one pass after the whole text
        // has been read.
        resolveNames(d_, *prog_, opt_);
        return std::move(prog_);
    }

private:
    // ---- tokens ----
    const Token& peek(int k = 0) const {
        size_t i = pos_ + static_cast<size_t>(k);
        // Looking past the end yields the last token instead of reading out of range.
        return i < t_.size() ? t_[i] : t_.back();
    }
    const Token& next() {
        const Token& t = peek();
        // pos_ never moves past the last token; every 4096th step checks the compile deadline,
        // keeping the clock off the common path.
        if (pos_ < t_.size() - 1 && (++pos_ & 4095) == 0)
            checkCompileTime(opt_, t.line);
        return t;
    }
    bool is(Tok t) const { return peek().type == t; }
    // Keywords come from the lexer as Ident tokens with `kw` set, so both must match.
    bool isKw(Kw k, int ahead = 0) const { return peek(ahead).type == Tok::Ident && peek(ahead).kw == k; }
    bool accept(Tok t) {
        if (!is(t))
            return false;
        next();
        return true;
    }
    bool acceptKw(Kw k) {
        if (!isKw(k))
            return false;
        next();
        return true;
    }
    [[noreturn]] void fail(int number) const {
        ScriptError e(number);
        // The error carries the line of the current token, where parsing stopped, not that of the
        // statement's start.
        e.line = peek().line;
        throw e;
    }
    void expect(Tok t, int number) {
        if (!accept(t))
            fail(number);
    }
    void expectKw(Kw k, int number) {
        if (!acceptKw(k))
            fail(number);
    }
    QString expectName() {
        const Token& t = peek();
        // Reserved words cannot be names; other keywords can.
        if (t.type != Tok::Ident || isReservedWord(t.kw))
            fail(err::ExpectedIdentifier);
        return next().text;
    }
    // A member name after "." may be any word, keywords included.
    QString expectMemberName() {
        if (!is(Tok::Ident))
            fail(err::ExpectedIdentifier);
        return next().text;
    }
    // How far ahead the token after the parenthesised group at the current token is; -1 when the statement
    // ends first.
    int afterParens() const {
        // Counts bracket depth from the current token, which is expected to be "(", and returns
        // the offset just past the matching ")": for "a (1) = 2" at "(" it returns 3.
        int depth = 0;
        for (int k = 0;; ++k) {
            const Token& t = peek(k);
            if (t.type == Tok::Newline || t.type == Tok::Eof || t.type == Tok::Colon)
                return -1;
            if (t.type == Tok::LParen)
                ++depth;
            else if (t.type == Tok::RParen && --depth == 0)
                return k + 1;
        }
    }
    // Whether the parenthesised group at the current token is followed by "=" on the same line.
    bool equalsAfterParens() const {
        const int k = afterParens();
        return k >= 0 && peek(k).type == Tok::Eq;
    }
    // Whether the parenthesised group at the current token is followed directly by "." and a member name.
    bool memberAfterParens() const {
        const int k = afterParens();
        // A blank before the dot means it does not start a member access, matching parsePostfix.
        return k >= 0 && peek(k).type == Tok::Dot && !peek(k).spaceBefore;
    }
    // Whether the parenthesised group at the current token holds a comma of its own and ends the statement.
    bool commaListInParens() const {
        // Only a comma at depth 1 counts: "S (f(1, 2))" has none of its own, "S (1, 2)" does.
        int depth = 0;
        bool comma = false;
        for (int k = 0;; ++k) {
            const Token& t = peek(k);
            if (t.type == Tok::Newline || t.type == Tok::Eof || t.type == Tok::Colon)
                return false;
            if (t.type == Tok::LParen) {
                ++depth;
            } else if (t.type == Tok::Comma && depth == 1) {
                comma = true;
            } else if (t.type == Tok::RParen && --depth == 0) {
                const Tok after = peek(k + 1).type;
                return comma && (after == Tok::Newline || after == Tok::Eof || after == Tok::Colon);
            }
        }
    }
    bool isEndOfStatementAt(int ahead) const {
        Tok t = peek(ahead).type;
        // Inside a single-line If, Else ends the statement before it; in the last statement of a
        // procedure body, End does too.
        return t == Tok::Newline || t == Tok::Colon || t == Tok::Eof ||
               (singleLineIf_ > 0 && isKw(Kw::Else, ahead)) || (endClosesStatement_ && isKw(Kw::End, ahead));
    }
    bool atEndOfStatement() const { return isEndOfStatementAt(0); }
    void endStatement() {
        if (!atEndOfStatement())
            fail(err::ExpectedEndOfStatement);
    }
    void skipSeparators() {
        while (is(Tok::Newline) || is(Tok::Colon))
            next();
    }
    void expectNewline() {
        if (!is(Tok::Newline) && !is(Tok::Colon) && !is(Tok::Eof))
            fail(err::ExpectedEndOfStatement);
    }

    // One level of nesting; too many are a compile error (the parser and the evaluation recurse per level).
    // The stack is measured only once nesting gets deep (asking its size reads /proc on the main thread).
    struct Nest {
        Parser& p;
        int& depth;
        Nest(Parser& pp, int& d) : p(pp), depth(d) {
            // The depth is counted before the check and the destructor undoes it even when fail
            // throws, so counts stay balanced as errors unwind. Past depth 16 each new level asks
            // for the stack room.
            if (++depth > kMaxNesting || (depth > 16 && p.stackExhausted()))
                p.fail(err::CompileOutOfMemory);
        }
        ~Nest() { --depth; }
    };

    // ---- blocks and statements ----
    // `procBody`: the statements of a procedure, whose last one may run straight into its End ("Sub S() x = 1
    // End Sub" on one line).
    void parseBlock(Block& out, std::initializer_list<Kw> stops, bool procBody = false) {
        Nest nest(*this, blockNesting_);
        // The enclosing setting is saved and restored around the nested statements so the outer
        // level keeps its own.
        const bool outer = std::exchange(endClosesStatement_, false);
        parseStatements(out, stops, procBody);
        endClosesStatement_ = outer;
    }
    void parseStatements(Block& out, std::initializer_list<Kw> stops, bool procBody = false) {
        for (;;) {
            endClosesStatement_ = false;
            skipSeparators();
            if (is(Tok::Eof))
                return;
            // A stop word ends the block without being consumed; the caller expects it and reads
            // it (Loop, Next, End, Case and so on).
            if (is(Tok::Ident))
                for (Kw k : stops)
                    if (peek().kw == k)
                        return;
            endClosesStatement_ = procBody;
            parseStatement(out);
            endClosesStatement_ = procBody; // a nested block has had its own say meanwhile
            // "End Sub" may be followed by the next statement directly.
            if (!std::exchange(procEnded_, false))
                endStatement();
        }
    }

    // The returned raw pointer stays valid after the move, since moving the unique_ptr into the
    // block does not move the statement itself.
    template <class S> S* add(Block& out, std::unique_ptr<S> s, int line) {
        s->line = line;
        S* raw = s.get();
        out.push_back(std::move(s));
        return raw;
    }

    bool inProc() const { return scope_->proc != nullptr; }

    void parseStatement(Block& out) {
        const Token& t = peek();
        const int line = t.line;
        if (t.type == Tok::Dot) {
            parseCallOrAssign(out, false);
            return;
        }
        if (t.type != Tok::Ident)
            fail(err::ExpectedStatement);
        switch (t.kw) {
        case Kw::None:
            // Stop (a breakpoint for a debugger) does nothing here.
            if (t.text.compare(QLatin1String("stop"), Qt::CaseInsensitive) == 0 && isEndOfStatementAt(1)) {
                next();
                return;
            }
            parseCallOrAssign(out, false);
            return;
        case Kw::Me:
            parseCallOrAssign(out, false);
            return;
        case Kw::Dim:
            next();
            parseDim();
            return;
        case Kw::ReDim:
            next();
            parseReDim(out, line);
            return;
        case Kw::Const:
            next();
            parseConst();
            return;
        case Kw::Public:
        case Kw::Private: {
            bool pub = t.kw == Kw::Public;
            next();
            // Public and Private are refused inside a procedure; at class level they declare
            // members, at global level variables, constants or procedures.
            if (inProc())
                fail(err::SyntaxError);
            bool isDefault = false;
            if (acceptKw(Kw::Default)) {
                if (!pub)
                    fail(err::DefaultNeedsPublic);
                isDefault = true;
            }
            // "Public Property" outside a class declares a variable of that name.
            const bool propertyHeading = isKw(Kw::Property) && (scope_->cls || isKw(Kw::Get, 1) ||
                                                                isKw(Kw::Let, 1) || isKw(Kw::Set, 1));
            if (isKw(Kw::Sub) || isKw(Kw::Function) || propertyHeading) {
                parseProcedure(pub, isDefault);
                return;
            }
            // Default applies only to procedures, so "Public Default x" as a variable is an error.
            if (isDefault)
                fail(err::ExpectedFunction);
            if (acceptKw(Kw::Const)) {
                parseConst();
                return;
            }
            parseDim(pub);
            return;
        }
        case Kw::Sub:
        // Sub and Function without Public or Private are public.
        case Kw::Function:
            if (inProc())
                fail(err::SyntaxError);
            parseProcedure(true, false);
            return;
        case Kw::Property:
            // Outside a class body "Property" is an ordinary name.
            if (scope_->cls && !inProc()) {
                parseProcedure(true, false);
                return;
            }
            // Inside a class procedure, Property followed by Get, Let or Set also fails here.
            if (isKw(Kw::Get, 1) || isKw(Kw::Let, 1) || isKw(Kw::Set, 1))
                fail(err::MustBeInClass);
            parseCallOrAssign(out, false);
            return;
        case Kw::Class:
            // A class may be declared only at top level, not in a procedure or another class body,
            // whose scopes differ from d_.global.
            if (scope_ != &d_.global)
                fail(err::SyntaxError);
            parseClass();
            return;
        case Kw::Set: {
            next();
            parseAssignment(out, true, line);
            return;
        }
        case Kw::Let:
            next();
            parseAssignment(out, false, line);
            return;
        case Kw::Call:
            next();
            parseCallOrAssign(out, true);
            return;
        case Kw::If:
            parseIf(out);
            return;
        case Kw::Select:
            parseSelect(out);
            return;
        case Kw::For:
            parseFor(out);
            return;
        case Kw::Do:
            parseDo(out);
            return;
        case Kw::While:
            parseWhile(out);
            return;
        case Kw::Exit:
            parseExit(out);
            return;
        case Kw::On:
            parseOnError(out);
            return;
        case Kw::With:
            parseWith(out);
            return;
        case Kw::Option:
            next();
            expectKw(Kw::Explicit, err::SyntaxError);
            // Sets one flag for the whole program, wherever the statement appears.
            d_.explicitNames = true;
            return;
        case Kw::Loop:
            // A Loop or Next reaches here only without an open loop, since the loop parsers stop
            // on them first.
            fail(err::LoopWithoutDo);
        case Kw::Next:
            fail(err::UnexpectedNext);
        case Kw::Error:
        // These keywords go the call-or-assignment path, where parseChain decides whether they can
        // stand as names.
        case Kw::Explicit:
        case Kw::Get:
        case Kw::Step:
        case Kw::Preserve:
        case Kw::Resume:
        case Kw::Default:
            parseCallOrAssign(out, false);
            return;
        default:
            fail(err::ExpectedStatement);
        }
    }

    // Declares a variable in the current scope; class bodies declare fields.
    int declare(const QString& name, bool isPublic, const std::vector<int64_t>* bounds) {
        const QString l = name.toLower();
        // At class level outside procedures a declaration is a field: it gets the next field
        // number and a member entry, so it clashes with any member declared before it, procedures
        // included.
        if (scope_->cls && !scope_->proc) {
            ClassDef* c = scope_->cls;
            if (c->memberIndex.contains(l))
                fail(err::NameRedefined);
            ClassMember m;
            m.name = name;
            m.field = c->nFields++;
            m.isPublic = isPublic;
            c->memberIndex.insert(l, static_cast<int>(c->members.size()));
            c->members.push_back(m);
            // Fixed-size arrays are recorded with their bounds in the class, the procedure or the
            // program.
            if (bounds)
                c->arrays.push_back({m.field, *bounds});
            return m.field;
        }
        // Outside procedures a variable may not share its name with a procedure; inside one the
        // procedure table is not consulted.
        if (scope_->vars.contains(l) || scope_->consts.contains(l) || (!inProc() && d_.procs.contains(l)))
            fail(err::NameRedefined);
        // Procedure locals are numbered after the parameters and return slot taken so far; globals
        // are numbered program-wide.
        int slot = inProc() ? scope_->proc->nLocals++ : prog_->nGlobals++;
        scope_->vars.insert(l, slot);
        if (bounds) {
            if (inProc())
                scope_->proc->arrays.push_back({slot, *bounds});
            else
                prog_->globalArrays.push_back({slot, *bounds});
        }
        return slot;
    }

    void parseDim(bool isPublic = true) {
        for (;;) {
            QString name = expectName();
            if (accept(Tok::LParen)) {
                std::vector<int64_t> bounds;
                if (!accept(Tok::RParen)) {
                    for (;;) {
                        // Bounds are integer literals with an optional minus: Dim a(2, 3) records
                        // {2, 3}, while Dim a() still passes a vector, an empty one.
                        bool neg = accept(Tok::Minus);
                        if (!is(Tok::Literal) || !peek().value.isIntegral())
                            fail(err::ExpectedInteger);
                        int64_t b = next().value.rawInt();
                        bounds.push_back(neg ? -b : b);
                        if (accept(Tok::RParen))
                            break;
                        expect(Tok::Comma, err::ExpectedRParen);
                    }
                }
                declare(name, isPublic, &bounds);
            } else {
                declare(name, isPublic, nullptr);
            }
            if (!accept(Tok::Comma))
                break;
        }
    }

    void parseConst() {
        for (;;) {
            QString name = expectName();
            expect(Tok::Eq, err::ExpectedEquals);
            Value v = parseConstValue();
            const QString l = name.toLower();
            // Checked after the value is read, so Const a = a looks for an earlier a in the global
            // scope or the built-ins, not for itself.
            if (scope_->vars.contains(l) || scope_->consts.contains(l))
                fail(err::NameRedefined);
            // Constants store their value, not a slot; later uses take the value itself.
            scope_->consts.insert(l, v);
            if (!accept(Tok::Comma))
                break;
        }
    }

    Value parseConstValue() {
        bool neg = false;
        // A run of signs folds into one: - - 5 is 5, -+5 is -5.
        while (is(Tok::Minus) || is(Tok::Plus)) {
            if (next().type == Tok::Minus)
                neg = !neg;
        }
        Value v;
        if (is(Tok::Literal)) {
            v = next().value;
        } else if (acceptKw(Kw::True)) {
            v = Value(true);
        } else if (acceptKw(Kw::False)) {
            v = Value(false);
        } else if (acceptKw(Kw::Empty)) {
            v = Value();
        } else if (acceptKw(Kw::Null)) {
            v = Value::null();
        } else if (is(Tok::LParen)) {
            Nest nest(*this, exprNesting_);
            next();
            v = parseConstValue();
            expect(Tok::RParen, err::ExpectedRParen);
        } else if (is(Tok::Ident) && !isReservedWord(peek().kw)) {
            // Another constant declared before, or a built-in one.
            const QString l = next().text.toLower();
            // The lookup order is the current scope, then the global one, then the built-in
            // constants.
            if (scope_->consts.contains(l))
                v = scope_->consts.value(l);
            else if (d_.global.consts.contains(l))
                v = d_.global.consts.value(l);
            else if (const Value* c = builtinConstant(l))
                v = *c;
            else
                fail(err::ExpectedLiteral);
        } else {
            fail(err::ExpectedLiteral);
        }
        if (neg) {
            // Only numbers take a sign: Const x = -"a" is ExpectedLiteral.
            if (!v.isNumeric())
                fail(err::ExpectedLiteral);
            v = opNeg(v);
        }
        return v;
    }

    void parseReDim(Block& out, int line) {
        auto s = std::make_unique<ReDimStmt>();
        s->preserve = acceptKw(Kw::Preserve);
        for (;;) {
            const QString name = expectName();
            const QString l = name.toLower();
            // ReDim of a name not declared yet declares it.
            bool known = scope_->vars.contains(l) || d_.global.vars.contains(l) ||
                         (inProc() && scope_->proc->retSlot >= 0 && l == scope_->proc->name.toLower()) ||
                         (scope_->cls && scope_->cls->memberIndex.contains(l));
            if (!known)
                declare(name, true, nullptr);
            auto n = makeName(name, line);
            ReDimStmt::Item it;
            it.target = std::move(n);
            expect(Tok::LParen, err::ExpectedLParen);
            for (;;) {
                // Unlike Dim, ReDim bounds are full expressions.
                it.bounds.push_back(parseExpr());
                if (accept(Tok::RParen))
                    break;
                expect(Tok::Comma, err::ExpectedRParen);
            }
            s->items.push_back(std::move(it));
            if (!accept(Tok::Comma))
                break;
        }
        add(out, std::move(s), line);
    }

    std::unique_ptr<NameExpr> makeName(const QString& name, int line) {
        // Each NameExpr is queued in d_.pending with the scope it appeared in, for resolution
        // after parsing.
        auto n = std::make_unique<NameExpr>();
        n->name = name;
        n->lname = name.toLower();
        n->line = line;
        d_.pending.push_back({n.get(), scope_});
        return n;
    }

    void parseProcedure(bool isPublic, bool isDefault) {
        const int line = peek().line;
        ProcKind kind;
        Kw endKw;
        if (acceptKw(Kw::Sub)) {
            kind = ProcKind::Sub;
            endKw = Kw::Sub;
        } else if (acceptKw(Kw::Function)) {
            kind = ProcKind::Function;
            endKw = Kw::Function;
        } else {
            expectKw(Kw::Property, err::SyntaxError);
            endKw = Kw::Property;
            if (acceptKw(Kw::Get))
                kind = ProcKind::PropGet;
            else if (acceptKw(Kw::Let))
                kind = ProcKind::PropLet;
            else if (acceptKw(Kw::Set))
                kind = ProcKind::PropSet;
            else
                fail(err::ExpectedLetSetGet);
        }
        // Default is allowed on Property Get, Function and Sub; Property Let and Set fail.
        if (isDefault && kind != ProcKind::PropGet && kind != ProcKind::Function && kind != ProcKind::Sub)
            fail(err::DefaultOnlyGet);
        auto proc = std::make_unique<Proc>();
        proc->name = expectName();
        proc->kind = kind;
        proc->isPublic = isPublic;
        proc->line = line;
        proc->cls = scope_->cls;
        auto sc = std::make_unique<Scope>();
        sc->proc = proc.get();
        sc->cls = scope_->cls;
        if (accept(Tok::LParen)) {
            if (!accept(Tok::RParen)) {
                for (;;) {
                    Param p;
                    if (acceptKw(Kw::ByVal))
                        p.byRef = false;
                    else
                        acceptKw(Kw::ByRef);
                    p.name = expectName();
                    // A parameter may be written as name(); the brackets are read and nothing more
                    // is recorded.
                    if (accept(Tok::LParen))
                        expect(Tok::RParen, err::ExpectedRParen);
                    const QString l = p.name.toLower();
                    if (sc->vars.contains(l))
                        fail(err::NameRedefined);
                    // Parameters take the first local slots in order; a repeated name is
                    // NameRedefined.
                    sc->vars.insert(l, proc->nLocals++);
                    sc->refParams.insert(l, p.byRef);
                    // byValParams lists the positions of the ByVal parameters among all
                    // parameters.
                    if (!p.byRef)
                        proc->byValParams.push_back(static_cast<int>(proc->params.size()));
                    proc->params.push_back(p);
                    if (accept(Tok::RParen))
                        break;
                    expect(Tok::Comma, err::ExpectedRParen);
                }
            }
        }
        // Property Let and Set need at least one parameter, the one that receives the assigned
        // value.
        if ((kind == ProcKind::PropLet || kind == ProcKind::PropSet) && proc->params.empty())
            fail(err::PropertyNeedsArg);
        // Functions and Property Gets get one more local, after the parameters, for the return
        // value; parseReDim checks it through retSlot.
        if (kind == ProcKind::Function || kind == ProcKind::PropGet)
            proc->retSlot = proc->nLocals++;
        // The body may begin on the line of the heading, with or without a separator.
        Scope* outer = scope_;
        scope_ = sc.get();
        // Exit For and Exit Do in the body see only the body's own loops; the depths and the With
        // stack size are put back afterwards.
        const int saveFor = forDepth_, saveDo = doDepth_;
        const size_t saveWith = withSlots_.size();
        forDepth_ = doDepth_ = 0;
        procKind_ = kind;
        parseBlock(proc->body, {Kw::End}, true);
        forDepth_ = saveFor;
        doDepth_ = saveDo;
        withSlots_.resize(saveWith);
        scope_ = outer;
        if (!acceptKw(Kw::End))
            fail(err::ExpectedEnd);
        if (!acceptKw(endKw))
            fail(endKw == Kw::Sub        ? err::ExpectedSub
                 : endKw == Kw::Function ? err::ExpectedFunction
                                         : err::ExpectedProperty);
        // Tells the statement loop that End Sub has already ended this statement, so the next one
        // may follow directly.
        procEnded_ = true;
        // The scope is kept in d_.scopes because names queued in d_.pending point to it.
        d_.scopes.push_back(std::move(sc));
        const QString l = proc->name.toLower();
        Proc* raw = proc.get();
        if (ClassDef* c = scope_->cls) {
            // A Sub named Class_Initialize or Class_Terminate becomes the class's init or term
            // procedure and may take no parameters.
            if ((l == QLatin1String("class_initialize") || l == QLatin1String("class_terminate")) &&
                kind == ProcKind::Sub) {
                if (!raw->params.empty())
                    fail(err::InitTerminateArgs);
                (l == QLatin1String("class_initialize") ? c->init : c->term) = raw;
            }
            // Get, Let and Set of one property share one member entry: the first creates it and
            // each fills its own slot. Sub and Function use the Get slot, so Function F beside
            // Property Get F is NameRedefined, as is a field of that name.
            int id = c->memberIndex.value(l, -1);
            if (id < 0) {
                id = static_cast<int>(c->members.size());
                ClassMember m;
                m.name = proc->name;
                m.isPublic = isPublic;
                c->members.push_back(m);
                c->memberIndex.insert(l, id);
            }
            ClassMember& m = c->members[static_cast<size_t>(id)];
            if (m.field >= 0)
                fail(err::NameRedefined);
            Proc*& slot = (kind == ProcKind::PropLet) ? m.let : (kind == ProcKind::PropSet) ? m.set : m.get;
            if (slot)
                fail(err::NameRedefined);
            slot = raw;
            // A member becomes public once any of its procedures is public; a later private one
            // leaves it public.
            if (isPublic)
                m.isPublic = true;
            if (isDefault) {
                // The same member may be marked Default again, but a second member is
                // MultipleDefault.
                if (c->defaultMember >= 0 && c->defaultMember != id)
                    fail(err::MultipleDefault);
                c->defaultMember = id;
            }
            c->procs.push_back(std::move(proc));
        } else {
            // Names compare in lower case, so global procedures clash with global variables,
            // constants and procedures regardless of case.
            if (d_.procs.contains(l) || d_.global.vars.contains(l) || d_.global.consts.contains(l))
                fail(err::NameRedefined);
            d_.procs.insert(l, raw);
            prog_->procs.push_back(std::move(proc));
        }
    }

    void parseClass() {
        next(); // Class
        auto cls = std::make_unique<ClassDef>();
        cls->name = expectName();
        const QString l = cls->name.toLower();
        if (d_.classes.contains(l))
            fail(err::NameRedefined);
        // The Class heading must end its line.
        expectNewline();
        // The class scope is local to this call; procedures declared in the body get their own
        // Scope objects, and its constants are copied out below.
        Scope sc;
        sc.cls = cls.get();
        Scope* outer = scope_;
        scope_ = &sc;
        for (;;) {
            skipSeparators();
            if (is(Tok::Eof))
                fail(err::ExpectedEnd);
            if (acceptKw(Kw::End)) {
                expectKw(Kw::Class, err::ExpectedClass);
                break;
            }
            // A class body holds only declarations: Dim, Public, Private, Sub, Function, Property
            // and Const; anything else fails.
            if (isKw(Kw::Dim)) {
                next();
                parseDim(true);
            } else if (isKw(Kw::Public) || isKw(Kw::Private) || isKw(Kw::Sub) || isKw(Kw::Function) ||
                       isKw(Kw::Property) || isKw(Kw::Const)) {
                // Declarations add no statements, so a throwaway block is passed.
                Block none;
                parseStatement(none);
            } else {
                fail(err::ExpectedStatement);
            }
            if (!std::exchange(procEnded_, false))
                endStatement();
        }
        scope_ = outer;
        // Class constants become global constants of the class's own procedures only through their scopes;
        // keep them visible to those procedures by copying into each procedure scope's parent lookup.
        d_.classConsts.insert(cls.get(), sc.consts);
        d_.classes.insert(l, cls.get());
        prog_->classes.push_back(std::move(cls));
    }

    void parseAssignment(Block& out, bool isSet, int line) {
        // The target is parsed outside statement mode, so "x (1) = 2" still indexes x.
        ExprP target = parseChain(false);
        if (!target->assignable())
            fail(err::SyntaxError);
        expect(Tok::Eq, err::ExpectedEquals);
        ExprP value;
        // Set x = New C builds the NewExpr here and records it in d_.news with the other New uses.
        if (isSet && isKw(Kw::New)) {
            next();
            auto ne = std::make_unique<NewExpr>();
            ne->className = expectName();
            ne->line = line;
            d_.news.push_back(ne.get());
            value = std::move(ne);
        } else {
            value = parseExpr();
        }
        auto s = std::make_unique<AssignStmt>();
        s->target = std::move(target);
        s->value = std::move(value);
        s->isSet = isSet;
        // Assignments are recorded in d_.assigns for the pass after parsing.
        d_.assigns.push_back(add(out, std::move(s), line));
    }

    void setArgs(Expr* e, std::vector<ExprP> args) {
        // Only a name or a member access can take arguments; on any other node the tokens after it
        // cannot be an argument list.
        if (auto* n = dynamic_cast<NameExpr*>(e)) {
            n->args = std::move(args);
            n->parens = true;
        } else if (auto* m = dynamic_cast<MemberExpr*>(e)) {
            m->args = std::move(args);
            m->parens = true;
        } else {
            fail(err::ExpectedEndOfStatement);
        }
    }

    // Reports in `parens` whether the node already has bracketed arguments; null for node kinds
    // that take none.
    static std::vector<ExprP>* argsOf(Expr* e, bool& parens) {
        if (auto* n = dynamic_cast<NameExpr*>(e)) {
            parens = n->parens;
            return &n->args;
        }
        if (auto* m = dynamic_cast<MemberExpr*>(e)) {
            parens = m->parens;
            return &m->args;
        }
        return nullptr;
    }

    // Call ((f)) (x): the name may stand in brackets, its arguments after them.
    ExprP parseBracketedCallee() {
        int depth = 0;
        // Leading brackets are counted and as many closing ones required after the chain: Call
        // ((f)) (x) parses f, two ")" and then (x) as its arguments.
        while (accept(Tok::LParen)) {
            if (++depth > kMaxNesting)
                fail(err::CompileOutOfMemory);
        }
        ExprP target = parseChain(false);
        for (int i = 0; i < depth; ++i)
            expect(Tok::RParen, err::ExpectedRParen);
        bool parens = false;
        // Arguments attach only when the callee has none in brackets yet; otherwise the
        // parenthesis is left for parseCallOrAssign, which rejects it.
        if (is(Tok::LParen) && argsOf(target.get(), parens) && !parens)
            setArgs(target.get(), parseParenArgs());
        return target;
    }

    void parseCallOrAssign(Block& out, bool callKw) {
        const int line = peek().line;
        // Without Call the chain is parsed in statement mode, where a blank before "(" may begin
        // an unbracketed argument list.
        ExprP target = !callKw || !is(Tok::LParen) ? parseChain(!callKw)
                       : memberAfterParens()       ? parsePrimary() // Call (New C).Method
                                                   : parseBracketedCallee();
        // "name = value" is an assignment; after Call, "=" is not accepted.
        if (!callKw && is(Tok::Eq)) {
            next();
            if (!target->assignable())
                fail(err::SyntaxError);
            auto s = std::make_unique<AssignStmt>();
            s->target = std::move(target);
            s->value = parseExpr();
            d_.assigns.push_back(add(out, std::move(s), line));
            return;
        }
        bool parens = false;
        std::vector<ExprP>* args = argsOf(target.get(), parens);
        if (!atEndOfStatement()) {
            // Tokens after the target form an argument list only without Call, without bracketed
            // arguments already, and on a name or member.
            if (callKw || parens || !args)
                fail(err::ExpectedEndOfStatement);
            if (is(Tok::LParen) && commaListInParens())
                fail(err::ParensOnSubCall); // "S (1, 2)"
            std::vector<ExprP> list;
            for (;;) {
                // An empty position between commas becomes a MissingExpr: "S 1, , 3" has three
                // arguments, the middle one missing.
                if (is(Tok::Comma)) {
                    list.push_back(std::make_unique<MissingExpr>());
                } else {
                    list.push_back(parseExpr());
                }
                if (!accept(Tok::Comma))
                    break;
                // A trailing comma adds one missing argument at the end: "S 1," has two.
                if (atEndOfStatement())
                    list.push_back(std::make_unique<MissingExpr>());
            }
            setArgs(target.get(), std::move(list));
        } else if (args && parens && !callKw) {
            // name(x) as a statement passes x by value; more arguments need Call.
            if (args->size() > 1)
                fail(err::ParensOnSubCall);
            // A missing argument stays as it is; any other is wrapped in a ParenExpr.
            if (args->size() == 1 && !dynamic_cast<MissingExpr*>((*args)[0].get()))
                (*args)[0] = std::make_unique<ParenExpr>(std::move((*args)[0]));
        }
        auto s = std::make_unique<ExprStmt>();
        s->e = std::move(target);
        add(out, std::move(s), line);
    }

    void parseIf(Block& out) {
        const int line = next().line; // If
        auto s = std::make_unique<IfStmt>();
        ExprP cond = parseExpr();
        expectKw(Kw::Then, err::ExpectedThen);
        // Then followed by the end of the line starts a block If; anything else on the line, a
        // colon included, makes it a single-line If.
        if (is(Tok::Newline) || is(Tok::Eof)) {
            Block body;
            parseBlock(body, {Kw::ElseIf, Kw::Else, Kw::End});
            s->branches.emplace_back(std::move(cond), std::move(body));
            for (;;) {
                if (acceptKw(Kw::ElseIf)) {
                    ExprP c = parseExpr();
                    expectKw(Kw::Then, err::ExpectedThen);
                    Block b;
                    parseBlock(b, {Kw::ElseIf, Kw::Else, Kw::End});
                    s->branches.emplace_back(std::move(c), std::move(b));
                } else if (acceptKw(Kw::Else)) {
                    parseBlock(s->elseBlock, {Kw::End});
                    expectEnd(Kw::If, err::ExpectedIf);
                    break;
                } else {
                    expectEnd(Kw::If, err::ExpectedIf);
                    break;
                }
            }
        } else {
            Block body;
            // A counter, not a flag, because a single-line If can hold another in its branches;
            // while it is above 0, Else ends a statement.
            ++singleLineIf_;
            parseInlineStatements(body);
            s->branches.emplace_back(std::move(cond), std::move(body));
            if (acceptKw(Kw::Else))
                parseInlineStatements(s->elseBlock);
            --singleLineIf_;
            // A single-line If may close with End If on the same line.
            if (isKw(Kw::End) && isKw(Kw::If, 1)) {
                next();
                next();
            }
        }
        add(out, std::move(s), line);
    }

    void parseInlineStatements(Block& out) {
        Nest nest(*this, blockNesting_);
        for (;;) {
            // Empty statements between colons are skipped.
            while (accept(Tok::Colon)) {
            }
            if (is(Tok::Newline) || is(Tok::Eof) || isKw(Kw::Else))
                return;
            // End If closes the line's If; End alone ends it when the If is the last statement of
            // a procedure body.
            if (isKw(Kw::End) && (isKw(Kw::If, 1) || endClosesStatement_))
                return;
            parseStatement(out);
            // Cleared so the end-of-statement check below always applies, even after a whole
            // procedure.
            procEnded_ = false;
            if (!atEndOfStatement() && !(isKw(Kw::End) && isKw(Kw::If, 1)))
                fail(err::ExpectedEndOfStatement);
        }
    }

    void expectEnd(Kw what, int number) {
        if (!acceptKw(Kw::End))
            fail(err::ExpectedEnd);
        if (!acceptKw(what))
            fail(number);
    }

    void parseSelect(Block& out) {
        const int line = next().line; // Select
        expectKw(Kw::Case, err::ExpectedCase);
        auto s = std::make_unique<SelectStmt>();
        s->test = parseExpr();
        // The test must end its line; the Case clauses follow.
        expectNewline();
        skipSeparators();
        while (isKw(Kw::Case)) {
            CaseClause c;
            c.line = next().line;
            if (acceptKw(Kw::Else)) {
                c.isElse = true;
            } else {
                for (;;) {
                    CaseItem it;
                    // Case Is takes one comparison operator other than Is; its operand is parsed
                    // from the Concat level up, so no comparison is swallowed into it: Case Is > 1
                    // + 2.
                    if (acceptKw(Kw::Is)) {
                        it.kind = CaseItem::Compare;
                        const OpWord* w = binaryOp();
                        if (!w || w->level != kCompareLevel || w->op == BinOp::Is)
                            fail(err::SyntaxError);
                        it.op = w->op;
                        next();
                        it.a = parseBinary(kConcatLevel);
                    } else {
                        it.a = parseExpr();
                        // "a To b" makes a range item; without To the item keeps its default kind.
                        if (acceptKw(Kw::To)) {
                            it.kind = CaseItem::Range;
                            it.b = parseExpr();
                        }
                    }
                    c.items.push_back(std::move(it));
                    if (!accept(Tok::Comma))
                        break;
                }
            }
            // The first statement may follow the Case list directly, without a separator.
            accept(Tok::Colon);
            parseBlock(c.body, {Kw::Case, Kw::End});
            bool isElse = c.isElse;
            s->clauses.push_back(std::move(c));
            // Case Else must be the last clause; another Case after it is an error.
            if (isElse && isKw(Kw::Case))
                fail(err::ExpectedEnd);
        }
        expectEnd(Kw::Select, err::ExpectedSelect);
        add(out, std::move(s), line);
    }

    ExprP parseLoopVar() {
        const int line = peek().line;
        // A reserved word cannot be a loop variable.
        if (!is(Tok::Ident) || isReservedWord(peek().kw))
            fail(err::InvalidForVariable);
        return makeName(next().text, line);
    }

    void parseFor(Block& out) {
        const int line = next().line; // For
        if (acceptKw(Kw::Each)) {
            auto s = std::make_unique<ForEachStmt>();
            s->var = parseLoopVar();
            expectKw(Kw::In, err::ExpectedIn);
            s->coll = parseExpr();
            expectNewline();
            ++forDepth_;
            parseBlock(s->body, {Kw::Next});
            --forDepth_;
            expectKw(Kw::Next, err::ExpectedNext);
            // An optional variable name after Next is consumed.
            if (is(Tok::Ident) && !isReservedWord(peek().kw))
                next();
            add(out, std::move(s), line);
            return;
        }
        auto s = std::make_unique<ForStmt>();
        s->var = parseLoopVar();
        expect(Tok::Eq, err::ExpectedEquals);
        s->from = parseExpr();
        expectKw(Kw::To, err::ExpectedTo);
        s->to = parseExpr();
        // Without Step, s->step stays null.
        if (acceptKw(Kw::Step))
            s->step = parseExpr();
        expectNewline();
        ++forDepth_;
        parseBlock(s->body, {Kw::Next});
        --forDepth_;
        expectKw(Kw::Next, err::ExpectedNext);
        if (is(Tok::Ident) && !isReservedWord(peek().kw))
            next();
        add(out, std::move(s), line);
    }

    void parseDo(Block& out) {
        const int line = next().line; // Do
        auto s = std::make_unique<DoStmt>();
        if (isKw(Kw::While) || isKw(Kw::Until)) {
            // preUntil is true for Until, false for While.
            s->preUntil = next().kw == Kw::Until;
            s->pre = parseExpr();
        }
        // The Do line must end after its optional test.
        if (!is(Tok::Newline) && !is(Tok::Colon) && !is(Tok::Eof))
            fail(err::ExpectedWhileUntilEnd);
        ++doDepth_;
        parseBlock(s->body, {Kw::Loop});
        --doDepth_;
        expectKw(Kw::Loop, err::ExpectedLoop);
        if (isKw(Kw::While) || isKw(Kw::Until)) {
            // A test both after Do and after Loop is an error.
            if (s->pre)
                fail(err::ExpectedEndOfStatement);
            s->postUntil = next().kw == Kw::Until;
            s->post = parseExpr();
        }
        add(out, std::move(s), line);
    }

    void parseWhile(Block& out) {
        const int line = next().line; // While
        auto s = std::make_unique<DoStmt>();
        s->pre = parseExpr();
        expectNewline();
        // While...Wend becomes a DoStmt with whileLoop set; it leaves doDepth_ alone, so Exit Do
        // inside it needs an enclosing Do.
        s->whileLoop = true;
        parseBlock(s->body, {Kw::Wend});
        expectKw(Kw::Wend, err::ExpectedWend);
        add(out, std::move(s), line);
    }

    void parseExit(Block& out) {
        const int line = next().line; // Exit
        Flow fl;
        if (acceptKw(Kw::Do)) {
            if (doDepth_ <= 0)
                fail(err::InvalidExit);
            fl = Flow::ExitDo;
        } else if (acceptKw(Kw::For)) {
            if (forDepth_ <= 0)
                fail(err::InvalidExit);
            fl = Flow::ExitFor;
        } else if (acceptKw(Kw::Sub)) {
            // Exit Sub is allowed only in a Sub, Exit Function only in a Function, Exit Property
            // in any of the three property kinds.
            if (!inProc() || procKind_ != ProcKind::Sub)
                fail(err::InvalidExit);
            fl = Flow::ExitProc;
        } else if (acceptKw(Kw::Function)) {
            if (!inProc() || procKind_ != ProcKind::Function)
                fail(err::InvalidExit);
            fl = Flow::ExitProc;
        } else if (acceptKw(Kw::Property)) {
            if (!inProc() || (procKind_ != ProcKind::PropGet && procKind_ != ProcKind::PropLet &&
                              procKind_ != ProcKind::PropSet))
                fail(err::InvalidExit);
            fl = Flow::ExitProc;
        } else {
            fail(err::InvalidExit);
        }
        add(out, std::make_unique<ExitStmt>(fl), line);
    }

    void parseOnError(Block& out) {
        const int line = next().line; // On
        expectKw(Kw::Error, err::SyntaxError);
        if (acceptKw(Kw::Resume)) {
            expectKw(Kw::Next, err::SyntaxError);
            add(out, std::make_unique<OnErrorStmt>(true), line);
            return;
        }
        expectKw(Kw::GoTo, err::SyntaxError);
        // Only "On Error GoTo 0" is accepted; any other target is a syntax error.
        if (!is(Tok::Literal) || !peek().value.isIntegral() || peek().value.rawInt() != 0)
            fail(err::SyntaxError);
        next();
        add(out, std::make_unique<OnErrorStmt>(false), line);
    }

    // A With object lives in a hidden local: a procedure local, or a main-program local numbered
    // apart from the globals.
    int hiddenSlot() { return inProc() ? scope_->proc->nLocals++ : prog_->nMainLocals++; }

    void parseWith(Block& out) {
        const int line = next().line; // With
        auto s = std::make_unique<WithStmt>();
        s->obj = parseExpr();
        s->slot = hiddenSlot();
        expectNewline();
        // The top of withSlots_ is what a leading "." refers to in parseChain; popping after the
        // body lets nested With blocks stack.
        withSlots_.push_back(s->slot);
        parseBlock(s->body, {Kw::End});
        withSlots_.pop_back();
        expectEnd(Kw::With, err::ExpectedWith);
        add(out, std::move(s), line);
    }

    // ---- expressions ----
    ExprP parseExpr() { return parseBinary(0); }

    ExprP binary(BinOp op, ExprP a, ExprP b, int line) {
        auto e = std::make_unique<BinaryExpr>(op, std::move(a), std::move(b));
        e->line = line;
        return e;
    }

    // The binary operator at the current token, or null.
    const OpWord* binaryOp() const {
        const Token& t = peek();
        // A plain name, a literal or a line end is never an operator.
        if ((t.type == Tok::Ident && t.kw == Kw::None) || t.type == Tok::Literal || t.type == Tok::Newline)
            return nullptr;
        for (const OpWord& w : kBinaryOps)
            if (t.type == w.tok && (w.tok != Tok::Ident || t.kw == w.kw))
                return &w;
        return nullptr;
    }

    // An expression of the operators from `minLevel` up (precedence climbing: one call per level that
    // occurs, not one per level that exists).
    ExprP parseBinary(int minLevel) {
        ExprP left = parseOperand(minLevel);
        // Each pass hands one level's run to parseLevel; an operator of a lower level, still at or
        // above minLevel, continues with that result as its left operand. For 1 + 2 * 3 = 7, the +
        // run parses 2 * 3 through parseBinary(9), then "=" at level 6 wraps the sum.
        for (const OpWord* w = binaryOp(); w && w->level >= minLevel; w = binaryOp())
            left = parseLevel(std::move(left), w->level);
        return left;
    }

    // `first` and the operators of one level after it. Three or more operands make one chain node, so a long
    // run of operators never makes a deep tree.
    ExprP parseLevel(ExprP first, int level) {
        // For ^ the right side is one operand, signed or not, and further ^ join the chain, so
        // 2^3^2 is (2^3)^2 = 64; other levels parse their right side from the next level up.
        auto right = [&] {
            return level == kPowLevel ? parseOperand(kPowLevel + 1) : parseBinary(level + 1);
        };
        auto more = [&]() -> const OpWord* {
            const OpWord* w = binaryOp();
            return w && w->level == level ? w : nullptr;
        };
        const OpWord* w = more();
        // `w` was read before next() consumes the operator.
        const int line = next().line;
        // A run of any length of & becomes one ConcatExpr; exactly two operands make a plain
        // BinaryExpr.
        if (level == kConcatLevel) {
            std::vector<ExprP> parts;
            parts.push_back(std::move(first));
            parts.push_back(right());
            while (more()) {
                next();
                parts.push_back(right());
            }
            if (parts.size() == 2)
                return binary(BinOp::Concat, std::move(parts[0]), std::move(parts[1]), line);
            auto c = std::make_unique<ConcatExpr>();
            c->parts = std::move(parts);
            c->line = line;
            return c;
        }
        ExprP head = binary(w->op, std::move(first), right(), line);
        if (!more())
            return head;
        auto chain = std::make_unique<ChainExpr>();
        chain->line = line;
        chain->head = std::move(head);
        while ((w = more())) {
            next();
            ExprP e = right();
            // Each chain element records whether its operand is a literal.
            const bool lit = e->isLiteral();
            chain->rest.push_back({w->op, lit, std::move(e)});
        }
        return chain;
    }

    // An operand: Not and a sign apply to all that binds tighter, where the level allows them.
    ExprP parseOperand(int minLevel) {
        // Not is taken only while minLevel is at most kNotLevel + 1: at the start of an
        // expression, after And, Or, Xor, Eqv or Imp, or after another Not. Its operand runs from
        // comparisons up.
        if (isKw(Kw::Not) && minLevel <= kNotLevel + 1) {
            Nest nest(*this, exprNesting_);
            const int line = next().line;
            auto e = std::make_unique<UnaryExpr>(UnOp::Not, parseBinary(kNotLevel + 1));
            e->line = line;
            return e;
        }
        if (is(Tok::Minus) || is(Tok::Plus)) {
            Nest nest(*this, exprNesting_);
            const Token& t = next();
            const bool neg = t.type == Tok::Minus;
            const int line = t.line;
            // The sign takes its operand alone: -3^2 is (-3)^2; the operators after it apply to the result.
            ExprP e = parseOperand(kPowLevel + 1);
            if (!neg)
                return e;
            // A sign before a numeric literal folds into the literal: -3 becomes the literal -3
            // rather than a negation node, and with the operand taken alone, -3^2 is 9.
            if (auto* lit = dynamic_cast<LiteralExpr*>(e.get()); lit && lit->v.isNumeric())
                return literal(opNeg(lit->v), line);
            auto u = std::make_unique<UnaryExpr>(UnOp::Neg, std::move(e));
            u->line = line;
            return u;
        }
        return parsePrimary();
    }

    ExprP literal(Value v, int line) {
        auto e = std::make_unique<LiteralExpr>(std::move(v));
        e->line = line;
        return e;
    }

    ExprP parsePrimary() {
        const Token& t = peek();
        const int line = t.line;
        switch (t.type) {
        case Tok::Literal:
            return literal(next().value, line);
        case Tok::LParen: {
            Nest nest(*this, exprNesting_);
            next();
            auto e = std::make_unique<ParenExpr>(parseExpr());
            e->line = line;
            expect(Tok::RParen, err::ExpectedRParen);
            // (New C).Prop: a member of the bracketed value; (f)(1): its element or default member's call.
            if ((is(Tok::Dot) && !peek().spaceBefore) || is(Tok::LParen))
                return parsePostfix(std::move(e), false, line);
            return e;
        }
        case Tok::Dot:
            return parseChain(false);
        case Tok::Ident:
            switch (t.kw) {
            case Kw::True:
                next();
                return literal(Value(true), line);
            case Kw::False:
                next();
                return literal(Value(false), line);
            case Kw::Empty:
                next();
                return literal(Value(), line);
            case Kw::Null:
                next();
                return literal(Value::null(), line);
            case Kw::Nothing:
                next();
                return literal(Value::nothing(), line);
            case Kw::New: {
                next();
                auto ne = std::make_unique<NewExpr>();
                ne->className = expectName();
                ne->line = line;
                d_.news.push_back(ne.get());
                return ne;
            }
            default:
                // Me is reserved yet starts a chain; other reserved words cannot begin an
                // expression.
                if (isReservedWord(t.kw) && t.kw != Kw::Me)
                    fail(err::ExpectedExpression);
                return parseChain(false);
            }
        default:
            fail(err::ExpectedExpression);
        }
    }

    std::vector<ExprP> parseParenArgs() {
        Nest nest(*this, exprNesting_);
        std::vector<ExprP> args;
        expect(Tok::LParen, err::ExpectedLParen);
        if (accept(Tok::RParen))
            return args;
        for (;;) {
            // Empty positions, a trailing one before ")" included, become MissingExpr: f(1, ) has
            // two arguments.
            if (is(Tok::Comma) || is(Tok::RParen))
                args.push_back(std::make_unique<MissingExpr>());
            else
                args.push_back(parseExpr());
            if (accept(Tok::RParen))
                break;
            expect(Tok::Comma, err::ExpectedRParen);
        }
        return args;
    }

    // A name or With member followed by calls, indexes and member accesses. In a statement, "name (" with a
    // blank before the parenthesis starts the argument list of a call without parentheses.
    ExprP parseChain(bool statement) {
        const Token& t = peek();
        const int line = t.line;
        ExprP node;
        if (t.type == Tok::Dot) {
            // A leading "." needs an open With; it becomes a member of the innermost With object.
            if (withSlots_.empty())
                fail(err::SyntaxError);
            next();
            auto m = std::make_unique<MemberExpr>();
            m->obj = std::make_unique<WithObjExpr>(withSlots_.back());
            m->name = expectMemberName();
            m->lname = m->name.toLower();
            m->line = line;
            node = std::move(m);
        } else if (t.type == Tok::Ident && t.kw == Kw::Me) {
            // Me is allowed only inside a class.
            if (!scope_->cls)
                fail(err::InvalidMe);
            next();
            node = std::make_unique<MeExpr>();
            node->line = line;
        } else {
            // Reserved words and non-names cannot start a chain.
            if (t.type != Tok::Ident || isReservedWord(t.kw))
                fail(err::ExpectedStatement);
            node = makeName(next().text, line);
        }
        return parsePostfix(std::move(node), statement, line);
    }

    // The calls, indexes and member accesses after the start of a chain.
    ExprP parsePostfix(ExprP node, bool statement, int line) {
        // Each index or member access wraps the node before it: a chain is as deep as it is long.
        for (int steps = 0;; ++steps) {
            // This fails only when another ( or . actually follows the last allowed step.
            if (steps == kMaxNesting && (is(Tok::LParen) || is(Tok::Dot)))
                fail(err::CompileOutOfMemory);
            if (is(Tok::LParen)) {
                // "obj.Write (a) & b": the blank makes the parenthesis the start of the first argument,
                // unless the parenthesis closes before an "=" ("arr (1) = v" assigns an element).
                if (statement && peek().spaceBefore && !equalsAfterParens()) {
                    bool parens = false;
                    // The blank rule applies only when the node can take arguments and has none in
                    // brackets yet; otherwise the parenthesis indexes the result.
                    if (argsOf(node.get(), parens) && !parens)
                        break;
                }
                std::vector<ExprP> args = parseParenArgs();
                bool parens = false;
                std::vector<ExprP>* own = argsOf(node.get(), parens);
                // The first brackets on a name or member become its arguments; further brackets
                // index the result: a(1)(2) is an IndexExpr over a(1).
                if (own && !parens) {
                    setArgs(node.get(), std::move(args));
                } else {
                    auto ix = std::make_unique<IndexExpr>();
                    ix->base = std::move(node);
                    ix->args = std::move(args);
                    ix->line = line;
                    // Index expressions are recorded in d_.indexes for the pass after parsing.
                    d_.indexes.push_back(ix.get());
                    node = std::move(ix);
                }
            } else if (is(Tok::Dot) && !peek().spaceBefore) {
                next();
                auto m = std::make_unique<MemberExpr>();
                m->obj = std::move(node);
                m->name = expectMemberName();
                m->lname = m->name.toLower();
                m->line = line;
                node = std::move(m);
            } else {
                break;
            }
        }
        return node;
    }

    std::vector<Token> t_;
    size_t pos_ = 0;
    const CompileOptions& opt_;
    std::unique_ptr<Program> prog_;
    Declarations d_;
    Scope* scope_ = nullptr;
    std::vector<int> withSlots_;
    int forDepth_ = 0, doDepth_ = 0;
    ProcKind procKind_ = ProcKind::Sub;
    int singleLineIf_ = 0;
    bool endClosesStatement_ = false; // "End" ends the statement too (the last one of a procedure body)
    bool procEnded_ = false;          // the statement just parsed was a whole Sub, Function or Property
    bool stackExhausted() {
        // StackRoom starts from the address taken in parse() on first use, so the measuring cost
        // is paid only once nesting gets past 16.
        if (!stack_.started())
            stack_.start(stackBase_);
        return stack_.exhausted();
    }

    const char* stackBase_ = nullptr;
    StackRoom stack_;
    // Block and expression nesting are counted separately, each up to kMaxNesting.
    int blockNesting_ = 0;
    int exprNesting_ = 0;
};

} // namespace

std::unique_ptr<Program> compile(const QString& source, const CompileOptions& options) {
    // A text over kMaxScriptLength fails with the line reached at the cut: one plus the newlines
    // in the part kept.
    if (source.size() > kMaxScriptLength) {
        const QStringView kept = QStringView(source).left(kMaxScriptLength);
        failScriptTooLong(1 + static_cast<int>(std::count(kept.begin(), kept.end(), QLatin1Char('\n'))));
    }
    // The tokenizer runs under the same deadline check, so a slow tokenize also stops with the
    // line reached.
    Parser p(tokenize(source, [&](int line) { checkCompileTime(options, line); }), options);
    return p.parse();
}

} // namespace tn::vbs
