#pragma once
// The one way a core operation reports failure: a value, or a failure with one human-readable message.
#include <string>
#include <utility>
#include <variant>

namespace ombrix {

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

// A value, or a failure of type E. Every E carries its human-readable `message`; an E with more
// (a kind to branch on) is read through failure().
template <class T, class E = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(E failure) : state_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& failure() const { return std::get<E>(state_); }
    const std::string& error() const { return failure().message; }

private:
    std::variant<T, E> state_;
};

struct Done {};
// Success carries nothing; failure carries its message.
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace ombrix
