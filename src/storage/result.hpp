/*
 * Carries either the value of an operation or the error that stopped it, with a specialization for
 * operations that yield no value. Callers test the result before reading either side; asserts
 * check this unless NDEBUG is defined.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace orbik::storage {

// A value or an error, in place of std::expected until we move to C++23.
template <class T, class E>
class Result {
public:
    // Implicit, like the error constructor, so a function can return a plain value or error.
    Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : content_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return content_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() &
    {
        assert(has_value());
        return std::get<0>(content_);
    }
    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(content_);
    }
    T&& value() &&
    {
        assert(has_value());
        return std::get<0>(std::move(content_));
    }
    // There is no rvalue overload: moving the value out takes std::move(*result) or
    // std::move(result).value().
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const
    {
        assert(!has_value());
        return std::get<1>(content_);
    }

private:
    std::variant<T, E> content_;
};

template <class E>
class Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    const E& error() const
    {
        assert(failed_);
        return error_;
    }

private:
    // Value-initialized on success, so E must allow that; |failed_| alone tells the outcome, as
    // E{} may equal a real error.
    E error_{};
    bool failed_ = false;
};

} // namespace orbik::storage
