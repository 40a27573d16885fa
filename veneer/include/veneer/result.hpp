// Errors as values: Result<T> holds either a T or an Error with a message the caller can show.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace veneer {

struct Error {
    std::string message;
};

// Holds the value at variant index 0 and the Error at index 1, so ok() is just an index test;
// value() or error() on the wrong side throws std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    // Moves the T out of a temporary result, so `std::move(r).value()` or a returned Result yields
    // the value without copying it.
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// A default-constructed result means success; only the Error constructor sets failed_.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // On success this returns the default-constructed Error instead of throwing, so check ok()
    // first.
    const Error& error() const { return error_; }

  private:
    Error error_;
    bool failed_ = false;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

}  // namespace veneer
