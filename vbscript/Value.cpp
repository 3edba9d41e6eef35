/*
 * Holds the out-of-line parts of Value: releasing and copying objects and arrays, copy-on-write of
 * shared arrays, and appending to text in place. It also implements ArrayData's sizing, indexing
 * and ReDim, the typed reads of Args, and Object's default members. Every object and array freed
 * on a thread goes through one queue, so chains of releases are freed in a loop rather than by
 * recursion.
 */
#include "vbscript/Value.h"

#include "vbscript/Convert.h"
#include "vbscript/Errors.h"

namespace tn::vbs {

namespace {

// One queue per thread; `draining` is true while an outer `destroyDeferred` is freeing.
struct Graveyard {
    std::vector<std::pair<void*, void (*)(void*)>> items;
    bool draining = false;
};
thread_local Graveyard tGrave;

} // namespace

// Only the outermost call frees; releases triggered inside `del` just queue. For a list A→B→C,
// freeing A queues B, the loop frees B, which queues C, and so on, so the stack depth stays at one
// level.
void destroyDeferred(void* p, void (*del)(void*)) {
    Graveyard& g = tGrave;
    if (g.draining) {
        g.items.emplace_back(p, del);
        return;
    }
    g.draining = true;
    del(p);
    while (!g.items.empty()) {
        auto [q, d] = g.items.back();
        g.items.pop_back();
        d(q);
    }
    g.draining = false;
}

void failTextTooLong() {
    raise(14);
}

void Value::cleanup() {
    switch (t_) {
    case VT::String:
        rawString().~QString();
        break;
    case VT::Object:
        // Nothing is a null pointer and holds no reference.
        if (u_.o)
            u_.o->release();
        break;
    case VT::Array:
        u_.a->release();
        break;
    default:
        break;
    }
}

void Value::copyFrom(const Value& o) {
    switch (t_) {
    case VT::String:
        new (sbuf_) QString(o.rawString());
        break;
    case VT::Object:
        u_.o = o.u_.o;
        if (u_.o)
            u_.o->addRef();
        break;
    case VT::Array:
        // A locked array is not shared: the copy gets its own ArrayData, whose reference count
        // starts at 0 and becomes 1 here.
        u_.a = o.u_.a->locked() ? new ArrayData(*o.u_.a) : o.u_.a;
        u_.a->addRef();
        break;
    default:
        u_ = o.u_;
        break;
    }
}

// `owners` leaves out locks, so an array held by one value plus locks is still changed in place.
// The copy constructor clears `fixed`, so the flag is restored by hand.
ArrayData* Value::mutableArray() {
    if (u_.a->owners() > 1) {
        auto* copy = new ArrayData(*u_.a);
        copy->setFixed(u_.a->fixed());
        copy->addRef();
        u_.a->release();
        u_.a = copy;
    }
    return u_.a;
}

void Value::appendText(const QString& tail) {
    if (t_ != VT::String) {
        QString s = toTextOrEmpty(*this);
        *this = Value(std::move(s));
    }
    // The length is checked before appending, so a text that is too long raises before its buffer
    // grows.
    checkTextLength(rawString().size() + tail.size());
    noteWork(tail.size());
    rawString().append(tail);
}

ArrayData::ArrayData(std::vector<int64_t> bounds, bool fixed) : upper_(std::move(bounds)), fixed_(fixed) {
    // Bounds {2, 3} give 3 × 4 = 12 elements; an upper bound of -1 gives an empty dimension.
    int64_t n = upper_.empty() ? 0 : 1;
    for (int64_t u : upper_) {
        if (u < -1)
            raise(err::SubscriptOutOfRange);
        n *= (u + 1);
        if (n > kMaxArrayElements)
            raise(err::OutOfMemory);
    }
    data_.resize(static_cast<size_t>(n));
}

// Column-major order: with bounds {2, 3}, the index (1, 2) gives 1×1 + 2×3 = 7.
int64_t ArrayData::offset(const int64_t* index, int count) const {
    if (count != dims())
        raise(err::SubscriptOutOfRange);
    int64_t off = 0, stride = 1;
    for (int i = 0; i < count; ++i) {
        if (index[i] < 0 || index[i] > upper_[i])
            raise(err::SubscriptOutOfRange);
        off += index[i] * stride;
        stride *= upper_[i] + 1;
    }
    return off;
}

void ArrayData::redim(std::vector<int64_t> bounds, bool preserve) {
    if (fixed_ || locked())
        raise(err::ArrayFixed);
    // Without Preserve, a new array of Empty values replaces the old one, and the dimension count
    // may change.
    if (!preserve) {
        ArrayData fresh(std::move(bounds));
        upper_ = std::move(fresh.upper_);
        data_ = std::move(fresh.data_);
        return;
    }
    if (bounds.size() != upper_.size())
        raise(err::SubscriptOutOfRange);
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (bounds[i] != upper_[i])
            raise(err::SubscriptOutOfRange);
    // Only the last dimension changes, and it is the slowest, so the elements keep their offsets.
    ArrayData fresh(bounds);
    // Growing leaves new elements Empty; shrinking drops the elements at the end.
    size_t keep = std::min(fresh.data_.size(), data_.size());
    for (size_t i = 0; i < keep; ++i)
        fresh.data_[i] = std::move(data_[i]);
    upper_ = std::move(fresh.upper_);
    data_ = std::move(fresh.data_);
}

QString Args::text(int i, const QString& def) const {
    return has(i) ? toText(*p_[i]) : def;
}

int64_t Args::integer(int i, int64_t def) const {
    return has(i) ? toInt64(*p_[i]) : def;
}

double Args::number(int i, double def) const {
    return has(i) ? toDouble(*p_[i]) : def;
}

bool Args::boolean(int i, bool def) const {
    return has(i) ? toBool(*p_[i]) : def;
}

Value Args::scalar(int i) const {
    // Unlike the typed reads, this uses `i < n_` rather than `has`, so an omitted argument is
    // still passed to `deref`.
    return i < n_ ? deref(*p_[i]) : Value();
}

void Object::assign(int, const Args&, const Value&, bool) {
    raise(err::NoSuchMember);
}

bool Object::enumerate(std::vector<Value>&) {
    return false;
}

} // namespace tn::vbs
