#pragma once
// The script Variant: a tagged value with VBScript's types, plus the objects and arrays it can hold.
#include <QString>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace tn::vbs {

// Type tags are the VarType numbers, so VarType() is the tag itself.
enum class VT : uint16_t {
    Empty = 0,
    Null = 1,
    Integer = 2,
    Long = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    String = 8,
    Object = 9,   // a null pointer is Nothing
    Missing = 10, // an omitted optional argument (VarType's vbError)
    Boolean = 11,
    Byte = 17,
    LongLong = 20,
    Array = 8204, // vbArray + vbVariant
};

class Object;
class ArrayData;
class Value;

// Frees `p` with `del`. Releases that happen while an earlier one is being freed are queued and freed one
// after the other, so long chains of objects (linked lists, nested arrays) never recurse deeply.
void destroyDeferred(void* p, void (*del)(void*));

// The longest text the engine builds (64 Mi characters); longer ones raise "Out of string space".
constexpr qsizetype kMaxTextLength = qsizetype(1) << 26;
[[noreturn]] void failTextTooLong();
inline void checkTextLength(qsizetype length) {
    if (length > kMaxTextLength)
        failTextTooLong();
}
// The most elements one array holds (4 Mi); more raise "Out of memory".
constexpr int64_t kMaxArrayElements = int64_t(1) << 22;

// Long work on texts and arrays counts against the time budget of the script running on this thread: the
// units (characters, elements) add up, and the budget is checked every so many. Small work is left to the
// statement count.
void noteLongWork(qsizetype units);
inline void noteWork(qsizetype units) {
    if (units >= 256)
        noteLongWork(units);
}

// Intrusive reference to an Object; the script's Nothing is a null Ref.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(T* p) : p_(p) { // NOLINT: implicit by design, like a raw pointer
        if (p_)
            p_->addRef();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    template <class U> Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~Ref() {
        if (p_)
            p_->release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Currency is a 64-bit count of ten-thousandths.
struct Currency {
    int64_t units = 0;
};

// A date is an OLE date: days since 1899-12-30, the fraction being the time of day.
struct DateValue {
    double serial = 0;
};

class Value {
public:
    Value() : t_(VT::Empty) { u_.i = 0; }
    Value(bool b) : t_(VT::Boolean) { u_.i = b ? 1 : 0; }
    Value(int v) : t_(VT::Long) { u_.i = v; }
    Value(int64_t v) : t_(VT::LongLong) { u_.i = v; }
    Value(double v) : t_(VT::Double) { u_.d = v; }
    Value(Currency c) : t_(VT::Currency) { u_.i = c.units; }
    Value(DateValue d) : t_(VT::Date) { u_.d = d.serial; }
    Value(const QString& s) : t_(VT::String) { new (sbuf_) QString(s); }
    Value(QString&& s) : t_(VT::String) { new (sbuf_) QString(std::move(s)); }
    Value(const char* s) : Value(QString::fromUtf8(s)) {}
    Value(Object* o);
    template <class T> Value(const Ref<T>& o) : Value(static_cast<Object*>(o.get())) {}
    Value(const Value& o) : t_(o.t_) { copyIn(o); }
    Value(Value&& o) noexcept : t_(o.t_) { moveFrom(o); }
    ~Value() { release(); }
    Value& operator=(const Value& o) {
        if (this != &o) {
            release();
            t_ = o.t_;
            copyIn(o);
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            release();
            t_ = o.t_;
            moveFrom(o);
        }
        return *this;
    }

    static Value null() { return tagged(VT::Null); }
    static Value nothing() { return Value(static_cast<Object*>(nullptr)); }
    static Value missing() { return tagged(VT::Missing); }
    static Value integer(int v) { return withInt(VT::Integer, v); }
    static Value byte(int v) { return withInt(VT::Byte, v); }
    static Value single(float v) {
        Value r;
        r.t_ = VT::Single;
        r.u_.d = v;
        return r;
    }
    static Value date(double serial) { return Value(DateValue{serial}); }
    static Value currencyUnits(int64_t units) { return Value(Currency{units}); }
    static Value array(ArrayData* a);

    VT type() const { return t_; }
    bool isEmpty() const { return t_ == VT::Empty; }
    bool isNull() const { return t_ == VT::Null; }
    bool isMissing() const { return t_ == VT::Missing; }
    bool isString() const { return t_ == VT::String; }
    bool isObject() const { return t_ == VT::Object; }
    bool isNothing() const { return t_ == VT::Object && !u_.o; }
    bool isArray() const { return t_ == VT::Array; }
    bool isNumeric() const; // Boolean, the integer and real types, Currency, Date
    bool isIntegral() const {
        return t_ == VT::Byte || t_ == VT::Integer || t_ == VT::Long || t_ == VT::LongLong ||
               t_ == VT::Boolean;
    }

    // Raw access; the caller has checked the tag.
    int64_t rawInt() const { return u_.i; }
    double rawDouble() const { return u_.d; }
    bool rawBool() const { return u_.i != 0; }
    const QString& rawString() const { return *reinterpret_cast<const QString*>(sbuf_); }
    QString& rawString() { return *reinterpret_cast<QString*>(sbuf_); }
    Object* rawObject() const { return u_.o; }
    // Changes the number of an integer value in place, keeping its type (the caller checked both).
    void setRawInt(int64_t v) { u_.i = v; }
    ArrayData* rawArray() const { return u_.a; }
    // The array, made unshared first so it can be changed in place.
    ArrayData* mutableArray();

    void clear() {
        release();
        t_ = VT::Empty;
        u_.i = 0;
    }

    // Turns this value into a string in place (converting it first) and appends; the string keeps its buffer.
    void appendText(const QString& tail);

private:
    static Value tagged(VT t) {
        Value r;
        r.t_ = t;
        return r;
    }
    static Value withInt(VT t, int64_t v) {
        Value r;
        r.t_ = t;
        r.u_.i = v;
        return r;
    }
    bool needsCleanup() const { return t_ == VT::String || t_ == VT::Object || t_ == VT::Array; }
    // Texts, the common case, are handled inline; objects and arrays out of line.
    void release() {
        if (t_ == VT::String)
            rawString().~QString();
        else if (t_ == VT::Object || t_ == VT::Array)
            cleanup();
    }
    void copyIn(const Value& o) {
        if (t_ == VT::String)
            new (sbuf_) QString(o.rawString());
        else if (t_ == VT::Object || t_ == VT::Array)
            copyFrom(o);
        else
            u_ = o.u_;
    }
    void cleanup();
    void copyFrom(const Value& o);
    void moveFrom(Value& o) {
        if (t_ == VT::String) {
            new (sbuf_) QString(std::move(o.rawString()));
            o.rawString().~QString();
        } else {
            u_ = o.u_;
        }
        o.t_ = VT::Empty;
        o.u_.i = 0;
    }

    VT t_;
    union {
        int64_t i;
        double d;
        Object* o;
        ArrayData* a;
    } u_;
    alignas(QString) unsigned char sbuf_[sizeof(QString)];
};

// A script array: up to 60 dimensions, each with lower bound 0, stored in column-major order (first index
// fastest) like the platform's safe arrays. Shared between values until one of them changes it.
class ArrayData {
public:
    explicit ArrayData(std::vector<int64_t> bounds, bool fixed = false); // upper bounds
    ArrayData(const ArrayData& o) : refs_(0), upper_(o.upper_), data_(o.data_), fixed_(false) {}
    ArrayData& operator=(const ArrayData&) = delete;

    int dims() const { return static_cast<int>(upper_.size()); }
    int64_t upper(int dim) const { return upper_[dim]; } // dim is 0-based
    int64_t size() const { return static_cast<int64_t>(data_.size()); }
    bool fixed() const { return fixed_; }
    void setFixed(bool f) { fixed_ = f; }
    std::vector<Value>& data() { return data_; }
    const std::vector<Value>& data() const { return data_; }
    // Index of an element; throws error 9 when out of range or the count of indexes is wrong.
    int64_t offset(const int64_t* index, int count) const;
    // Changes the bounds; with preserve only the last dimension may change and the values stay.
    void redim(std::vector<int64_t> bounds, bool preserve);

    void addRef() { ++refs_; }
    void release() {
        if (--refs_ == 0)
            destroyDeferred(this, [](void* p) { delete static_cast<ArrayData*>(p); });
    }
    int refs() const { return refs_; }
    // An element passed by reference locks its array for the call: its size cannot change (error 10), and
    // a copy taken meanwhile is a copy of its own. Each lock holds a reference too.
    void lock() {
        ++locks_;
        ++refs_;
    }
    void unlock() {
        --locks_;
        release();
    }
    bool locked() const { return locks_ > 0; }
    // The values holding the array (the references that are not locks).
    int owners() const { return refs_ - locks_; }

private:
    int refs_ = 0;
    int locks_ = 0;
    std::vector<int64_t> upper_;
    std::vector<Value> data_;
    bool fixed_;
};

// Arguments of a call: pointers to the caller's variables (by reference) or to temporaries (by value).
class Args {
public:
    Args() = default;
    Args(Value* const* p, int n) : p_(p), n_(n) {}
    int size() const { return n_; }
    bool has(int i) const { return i < n_ && !p_[i]->isMissing(); }
    const Value& operator[](int i) const { return *p_[i]; }
    // A by-reference argument: writing it changes the caller's variable when a variable was passed.
    Value& ref(int i) const { return *p_[i]; }
    Value* const* data() const { return p_; }

    // Typed reads with a default for an omitted argument; they convert as the language does (error 13 etc.).
    QString text(int i, const QString& def = {}) const;
    int64_t integer(int i, int64_t def = 0) const;
    double number(int i, double def = 0) const;
    bool boolean(int i, bool def = false) const;
    // The value with an object's default property read.
    Value scalar(int i) const;

private:
    Value* const* p_ = nullptr;
    int n_ = 0;
};

// Base of everything a script can hold as an object: host objects, script class instances, built-in objects.
class Object {
public:
    virtual ~Object() = default;
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void addRef() { ++refs_; }
    void release() {
        if (--refs_ == 0)
            lastRelease();
    }
    int refs() const { return refs_; }

    // The name TypeName() gives.
    virtual QString typeName() const = 0;
    // The id of a member found by name without regard to case (`lowerName` is already lower case); -1 when
    // there is none. Ids are stable per class, so call sites can cache them by classKey().
    virtual int findMember(const QString& lowerName) const = 0;
    virtual const void* classKey() const { return this; }
    // The default member's id or -1.
    virtual int defaultMember() const { return -1; }
    // A method call or property read; by-reference arguments may be written through `args`.
    virtual Value call(int id, const Args& args) = 0;
    // A property write (Let, or Set for an object reference); the default throws error 438.
    virtual void assign(int id, const Args& args, const Value& value, bool isSet);
    // The items For Each visits; false when this is no collection (error 451).
    virtual bool enumerate(std::vector<Value>& items);

protected:
    // Called when the last reference goes; script class instances run Class_Terminate here.
    virtual void lastRelease() {
        destroyDeferred(this, [](void* p) { delete static_cast<Object*>(p); });
    }

private:
    int refs_ = 0;
};

inline Value::Value(Object* o) : t_(VT::Object) {
    u_.o = o;
    if (o)
        o->addRef();
}

inline Value Value::array(ArrayData* a) {
    Value r;
    r.t_ = VT::Array;
    r.u_.a = a;
    a->addRef();
    return r;
}

inline bool Value::isNumeric() const {
    switch (t_) {
    case VT::Boolean:
    case VT::Byte:
    case VT::Integer:
    case VT::Long:
    case VT::LongLong:
    case VT::Single:
    case VT::Double:
    case VT::Currency:
    case VT::Date:
        return true;
    default:
        return false;
    }
}

template <class T, class... A> Ref<T> makeRef(A&&... a) {
    return Ref<T>(new T(std::forward<A>(a)...));
}

} // namespace tn::vbs
