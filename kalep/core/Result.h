#pragma once
// A value or the Error that kept it from being made: what the try... forms
// return, so that a loop over many files need not catch.

#include "kalep/core/Error.h"

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace kalep {

template <typename T>
class Result {
    static_assert(!std::is_same_v<std::decay_t<T>, Error>, "a Result holds a value or an Error, not an Error value");

public:
    // A result holding a value, and one holding the error instead.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    // Whether it holds a value.
    explicit operator bool() const { return state_.index() == 0; }
    bool hasValue() const { return state_.index() == 0; }

    // The value; throws the Error when there is none.
    T& value() & {
        throwIfError();
        return std::get<0>(state_);
    }
    const T& value() const& {
        throwIfError();
        return std::get<0>(state_);
    }
    T&& value() && {
        throwIfError();
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; throws std::logic_error when there is a value instead.
    const Error& error() const {
        if (state_.index() != 1) throw std::logic_error("kalep::Result: there is no error, the value is present");
        return std::get<1>(state_);
    }

private:
    void throwIfError() const {
        if (state_.index() == 1) throw std::get<1>(state_);
    }

    std::variant<T, Error> state_;
};

// The outcome of an operation with no value: success, or an Error.
template <>
class Result<void> {
public:
    // Success, and the failure of an error.
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    // Whether it succeeded.
    explicit operator bool() const { return !error_.has_value(); }
    bool hasValue() const { return !error_.has_value(); }
    // Throws the Error when there is one.
    void value() const {
        if (error_) throw *error_;
    }
    const Error& error() const {
        if (!error_) throw std::logic_error("kalep::Result: there is no error, the operation succeeded");
        return *error_;
    }

private:
    std::optional<Error> error_;
};

}  // namespace kalep
