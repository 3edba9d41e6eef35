#pragma once
// A value or the Error that kept it from being made.
#include "platform/db/Error.h"

#include <utility>
#include <variant>

namespace tn::db {

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    // The error; an empty Error when there is a value.
    Error error() const { return ok() ? Error() : std::get<Error>(v_); }

    // Only when ok().
    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    T* operator->() { return &std::get<T>(v_); }
    const T* operator->() const { return &std::get<T>(v_); }
    T& operator*() & { return value(); }

private:
    std::variant<T, Error> v_;
};

} // namespace tn::db
