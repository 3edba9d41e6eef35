#pragma once
// Binding C++ classes as script objects: each class declares its members once, by name (found without regard
// to case), as methods, property reads, Let and Set writes; one member may be the default, and a class may be
// a collection for For Each.
//
//   class Greeter : public HostObject {
//   public:
//       Greeter() : HostObject(describe()) {}
//       QString hello(const QString& who, std::optional<int> times);
//       static const ClassDesc& describe() {
//           static const ClassDesc d = ClassBuilder<Greeter>("Greeter")
//               .method("Hello", &Greeter::hello)                       // typed: arguments converted
//               .method("Swap", [](Greeter&, const Args& a) { std::swap(a.ref(0), a.ref(1)); })
//               .property("Name", &Greeter::name, &Greeter::setName)
//               .defaultMember("Hello")
//               .build();
//           return d;
//       }
//   };
//
// Typed members take QString, integers, double, bool, Value (by value) and Value& (by reference: the caller's
// variable); std::optional<T> marks an optional argument. A missing required argument raises error 449, too
// many arguments error 450.
#include "vbscript/Convert.h"
#include "vbscript/Errors.h"
#include "vbscript/Value.h"

#include <QHash>
#include <functional>
#include <optional>
#include <type_traits>

namespace tn::vbs {

using MemberGet = std::function<Value(Object& self, const Args& args)>;
using MemberPut = std::function<void(Object& self, const Args& args, const Value& value)>;
using MemberEnum = std::function<std::vector<Value>(Object& self)>;

struct MemberDesc {
    QString name;
    MemberGet get; // methods and property reads
    MemberPut let;
    MemberPut set;
};

class ClassDesc {
public:
    explicit ClassDesc(QString name = {}) : name_(std::move(name)) {}
    const QString& name() const { return name_; }
    int find(const QString& lowerName) const { return index_.value(lowerName, -1); }
    const MemberDesc& member(int id) const { return members_[static_cast<size_t>(id)]; }
    int defaultMember() const { return default_; }
    const MemberEnum& enumerator() const { return enum_; }

    // Adds or extends the member of that name; returns its id.
    int add(const QString& name);
    MemberDesc& at(int id) { return members_[static_cast<size_t>(id)]; }
    void setDefault(const QString& name) { default_ = find(name.toLower()); }
    void setEnumerator(MemberEnum e) { enum_ = std::move(e); }

private:
    QString name_;
    std::vector<MemberDesc> members_;
    QHash<QString, int> index_;
    int default_ = -1;
    MemberEnum enum_;
};

// An object whose members a ClassDesc describes.
class HostObject : public Object {
public:
    explicit HostObject(const ClassDesc& desc) : desc_(&desc) {}
    QString typeName() const override { return desc_->name(); }
    int findMember(const QString& lowerName) const override { return desc_->find(lowerName); }
    const void* classKey() const override { return desc_; }
    int defaultMember() const override { return desc_->defaultMember(); }
    Value call(int id, const Args& args) override;
    void assign(int id, const Args& args, const Value& value, bool isSet) override;
    bool enumerate(std::vector<Value>& items) override;

private:
    const ClassDesc* desc_;
};

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class P>
using ArgType = std::conditional_t<std::is_same_v<P, Value&>, Value&, std::remove_cvref_t<P>>;

template <class P> ArgType<P> argAs(const Args& a, int i) {
    using D = std::remove_cvref_t<P>;
    if constexpr (IsOptional<D>::value) {
        if (!a.has(i))
            return std::nullopt;
        return argAs<typename D::value_type>(a, i);
    } else if constexpr (std::is_same_v<P, Value&>) {
        if (i >= a.size())
            raise(err::ArgNotOptional);
        return a.ref(i);
    } else {
        if (!a.has(i))
            raise(err::ArgNotOptional);
        if constexpr (std::is_same_v<D, Value>)
            return a[i];
        else if constexpr (std::is_same_v<D, QString>)
            return toText(a[i]);
        else if constexpr (std::is_same_v<D, bool>)
            return toBool(a[i]);
        else if constexpr (std::is_integral_v<D>)
            return static_cast<D>(sizeof(D) <= 2   ? toInteger(a[i])
                                  : sizeof(D) == 4 ? toLong(a[i])
                                                   : toInt64(a[i]));
        else if constexpr (std::is_floating_point_v<D>)
            return static_cast<D>(toDouble(a[i]));
        else
            static_assert(sizeof(D) == 0, "unsupported argument type");
    }
}

template <class R> Value toValue(R&& r) {
    using D = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<D, Value>)
        return std::forward<R>(r);
    else if constexpr (std::is_same_v<D, bool>)
        return Value(static_cast<bool>(r));
    else if constexpr (std::is_integral_v<D> && sizeof(D) <= 2)
        return Value::integer(static_cast<int>(r));
    else if constexpr (std::is_integral_v<D> && sizeof(D) == 4)
        return Value(static_cast<int>(r));
    else if constexpr (std::is_integral_v<D>)
        return Value(static_cast<int64_t>(r));
    else if constexpr (std::is_floating_point_v<D>)
        return Value(static_cast<double>(r));
    else
        return Value(std::forward<R>(r));
}

template <class R, class... P, class Call, size_t... I>
Value invokeImpl(Call&& call, const Args& a, std::index_sequence<I...>) {
    if (a.size() > static_cast<int>(sizeof...(P)))
        raise(err::WrongArgCount);
    if constexpr (std::is_void_v<R>) {
        call(argAs<P>(a, static_cast<int>(I))...);
        return Value();
    } else {
        return toValue(call(argAs<P>(a, static_cast<int>(I))...));
    }
}

template <class T, class R, class... P> Value invokeTypedAny(T& self, R (T::*fn)(P...), const Args& a) {
    return invokeImpl<R, P...>([&](auto&&... x) -> R { return (self.*fn)(std::forward<decltype(x)>(x)...); },
                               a, std::index_sequence_for<P...>{});
}
template <class T, class R, class... P> Value invokeTypedAny(T& self, R (T::*fn)(P...) const, const Args& a) {
    return invokeImpl<R, P...>([&](auto&&... x) -> R { return (self.*fn)(std::forward<decltype(x)>(x)...); },
                               a, std::index_sequence_for<P...>{});
}

template <class T, class F> MemberGet wrapGet(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        return [f](Object& o, const Args& a) -> Value { return invokeTypedAny(static_cast<T&>(o), f, a); };
    } else {
        return [f](Object& o, const Args& a) -> Value {
            if constexpr (std::is_invocable_v<F, T&, const Args&>) {
                if constexpr (std::is_void_v<std::invoke_result_t<F, T&, const Args&>>) {
                    f(static_cast<T&>(o), a);
                    return Value();
                } else {
                    return toValue(f(static_cast<T&>(o), a));
                }
            } else {
                if (a.size() > 0)
                    raise(err::WrongArgCount);
                if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
                    f(static_cast<T&>(o));
                    return Value();
                } else {
                    return toValue(f(static_cast<T&>(o)));
                }
            }
        };
    }
}

template <class T, class F> MemberPut wrapPut(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        // A setter taking the value as its only argument.
        return [f](Object& o, const Args& a, const Value& v) {
            if (a.size() > 0)
                raise(err::WrongArgCount);
            Value tmp = v;
            Value* p = &tmp;
            invokeTypedAny(static_cast<T&>(o), f, Args(&p, 1));
        };
    } else if constexpr (std::is_invocable_v<F, T&, const Args&, const Value&>) {
        return [f](Object& o, const Args& a, const Value& v) { f(static_cast<T&>(o), a, v); };
    } else {
        return [f](Object& o, const Args& a, const Value& v) {
            if (a.size() > 0)
                raise(err::WrongArgCount);
            f(static_cast<T&>(o), v);
        };
    }
}

} // namespace detail

template <class T> class ClassBuilder {
public:
    explicit ClassBuilder(const QString& name) : d_(name) {}
    explicit ClassBuilder(const char* name) : d_(QString::fromUtf8(name)) {}

    // A method or a property read: a member function pointer (typed) or a callable taking (T&, const Args&)
    // or (T&).
    template <class F> ClassBuilder& method(const QString& name, F f) {
        d_.at(d_.add(name)).get = detail::wrapGet<T>(f);
        return *this;
    }
    template <class F> ClassBuilder& get(const QString& name, F f) { return method(name, f); }
    // A property write: a member function pointer taking the value, or a callable taking (T&, const Value&)
    // or (T&, const Args&, const Value&) for properties with arguments.
    template <class F> ClassBuilder& let(const QString& name, F f) {
        d_.at(d_.add(name)).let = detail::wrapPut<T>(f);
        return *this;
    }
    template <class F> ClassBuilder& set(const QString& name, F f) {
        d_.at(d_.add(name)).set = detail::wrapPut<T>(f);
        return *this;
    }
    template <class G, class L> ClassBuilder& property(const QString& name, G g, L l) {
        method(name, g);
        return let(name, l);
    }
    ClassBuilder& defaultMember(const QString& name) {
        d_.setDefault(name);
        return *this;
    }
    // For Each visits what `f(T&)` returns.
    template <class F> ClassBuilder& forEach(F f) {
        d_.setEnumerator([f](Object& o) { return f(static_cast<T&>(o)); });
        return *this;
    }
    ClassDesc build() { return std::move(d_); }

private:
    ClassDesc d_;
};

} // namespace tn::vbs
