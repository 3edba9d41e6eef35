// Array functions.
#include "vbscript/BuiltinSupport.h"
#include "vbscript/Builtins.h"
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"

namespace tn::vbs {

namespace {

// Builds a one-dimensional array whose upper bound is the item count minus one, so an empty vector
// yields upper bound -1. The given items then replace the array's element storage.
Value makeArray(std::vector<Value> items) {
    auto* a = new ArrayData({static_cast<int64_t>(items.size()) - 1});
    a->data() = std::move(items);
    return Value::array(a);
}

// Copies each argument as passed, in order, into a new zero-based array; with no arguments the
// result is the empty array with upper bound -1.
Value fnArray(Runtime&, const Args& a) {
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(a.size()));
    for (int i = 0; i < a.size(); ++i)
        items.push_back(a[i]);
    return makeArray(std::move(items));
}

// The result refers to the array held by the first argument, so it is only valid while the
// arguments live. Any non-array value raises Type mismatch.
const ArrayData& arrayArg(const Args& a) {
    if (!a[0].isArray())
        raise(err::TypeMismatch);
    return *a[0].rawArray();
}

// Turns the optional 1-based dimension (default 1) into a 0-based index. For example, UBound(a, 2)
// on a two-dimensional array uses index 1, while 0 or 3 raises Subscript out of range.
int dimArg(const Args& a, const ArrayData& arr) {
    int64_t d = a.has(1) ? toLong(a[1]) : 1;
    if (d < 1 || d > arr.dims())
        raise(err::SubscriptOutOfRange);
    return static_cast<int>(d - 1);
}

Value fnUBound(Runtime&, const Args& a) {
    const ArrayData& arr = arrayArg(a);
    return Value(static_cast<int>(arr.upper(dimArg(a, arr))));
}

// The dimension is still validated, so a bad dimension fails just as it does in UBound; the lower
// bound reported is 0.
Value fnLBound(Runtime&, const Args& a) {
    const ArrayData& arr = arrayArg(a);
    dimArg(a, arr);
    return Value(0);
}

// Works on the caller's variable through ref(0). A locked array is refused. A fixed-size array
// keeps its shape and has each element cleared. A dynamic array is replaced in the variable by a
// new empty one.
Value fnErase(Runtime&, const Args& a) {
    Value& v = a.ref(0);
    if (!v.isArray())
        raise(err::TypeMismatch);
    if (v.rawArray()->locked())
        raise(err::ArrayFixed);
    ArrayData* arr = v.mutableArray();
    if (arr->fixed()) {
        for (Value& e : arr->data())
            e.clear();
    } else {
        v = Value::array(new ArrayData({}));
    }
    return Value();
}

Value fnSplit(Runtime& rt, const Args& a) {
    Value src = a.scalar(0);
    if (src.isNull())
        raise(err::InvalidNull);
    const QString s = toText(src);
    rt.noteWork(s.size());
    const QString d = a.has(1) ? toText(a.scalar(1)) : QStringLiteral(" ");
    // A limit of -1 means no limit; anything below -1 is an invalid call.
    int64_t limit = a.has(2) ? toLong(a[2]) : -1;
    if (limit < -1)
        raise(err::InvalidCall);
    Qt::CaseSensitivity cs = compareMode(a, 3);
    std::vector<Value> parts;
    // An empty text or a limit of 0 gives an empty array, and an empty delimiter gives the whole
    // text as the only element.
    if (s.isEmpty() || limit == 0)
        return makeArray({});
    if (d.isEmpty())
        return makeArray({Value(s)});
    qsizetype pos = 0;
    for (;;) {
        // Stops once limit-1 parts are collected, so the tail after the loop holds the rest. For
        // example, Split("a,b,c", ",", 2) breaks after "a" and appends "b,c".
        if (limit > 0 && static_cast<int64_t>(parts.size()) == limit - 1)
            break;
        qsizetype at = s.indexOf(d, pos, cs);
        if (at < 0)
            break;
        parts.emplace_back(s.mid(pos, at - pos));
        if (static_cast<int64_t>(parts.size()) >= kMaxArrayElements)
            raise(err::OutOfMemory);
        // Counts the characters consumed, including one for the delimiter match.
        rt.noteWork(at - pos + 1);
        pos = at + d.size();
    }
    parts.emplace_back(s.mid(pos));
    return makeArray(std::move(parts));
}

Value fnJoin(Runtime& rt, const Args& a) {
    // A Null first argument is checked before the array test, so it raises Invalid use of Null
    // rather than Type mismatch.
    if (a.scalar(0).isNull())
        raise(err::InvalidNull);
    const ArrayData& arr = arrayArg(a);
    rt.noteWork(static_cast<qsizetype>(arr.size()));
    if (arr.dims() > 1)
        raise(err::TypeMismatch);
    const QString d = a.has(1) ? toText(a.scalar(1)) : QStringLiteral(" ");
    // The parts as texts first: the length is known (and checked) before the result is built.
    std::vector<QString> parts;
    parts.reserve(arr.data().size());
    qsizetype total = 0;
    for (const Value& v : arr.data()) {
        const Value part = v.isObject() ? deref(v) : v;
        // An element must convert to a text, which Null does not (error 13, not the 94 of a Null argument).
        if (part.isNull())
            raise(err::TypeMismatch);
        parts.push_back(toTextOrEmpty(part));
        // The delimiter is counted before every part but the first. For parts "a" and "bc" with
        // "-", the total is 1 + (2 + 1) = 4, the length of "a-bc". Each running total is checked,
        // so an oversize result fails before anything is built.
        total += parts.back().size() + (parts.size() > 1 ? d.size() : 0);
        checkTextLength(total);
        rt.noteWork(parts.back().size() + d.size());
    }
    QString out;
    out.reserve(total);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += d;
        out += parts[i];
    }
    return Value(std::move(out));
}

// Keeps the elements, as texts, whose text contains the match (or, with include False, does not),
// comparing in the mode given by argument 4. A Null element raises Invalid use of Null.
Value fnFilter(Runtime& rt, const Args& a) {
    const ArrayData& arr = arrayArg(a);
    rt.noteWork(static_cast<qsizetype>(arr.size()));
    if (arr.dims() > 1)
        raise(err::TypeMismatch);
    Value m = a.scalar(1);
    if (m.isNull())
        raise(err::InvalidNull);
    const QString match = toText(m);
    bool include = a.has(2) ? toBool(a[2]) : true;
    Qt::CaseSensitivity cs = compareMode(a, 3);
    std::vector<Value> out;
    for (const Value& v : arr.data()) {
        if (v.isNull())
            raise(err::InvalidNull);
        QString s = toTextOrEmpty(v);
        if (s.contains(match, cs) == include)
            out.emplace_back(s);
    }
    return makeArray(std::move(out));
}

} // namespace

// Appends this family's entries; the two numbers are the minimum and maximum argument counts.
void addArrayBuiltins(std::vector<Builtin>& out) {
    const Builtin table[] = {
        {"Array", 0, 1000000, fnArray}, {"UBound", 1, 2, fnUBound}, {"LBound", 1, 2, fnLBound},
        {"Erase", 1, 1, fnErase},       {"Split", 1, 4, fnSplit},   {"Join", 1, 2, fnJoin},
        {"Filter", 2, 4, fnFilter},
    };
    out.insert(out.end(), std::begin(table), std::end(table));
}

} // namespace tn::vbs
