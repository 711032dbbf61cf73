// Results that carry why they failed: a value, or an Error whose message says
// why it could not be had ("cannot write x: No space left on device"). A
// failure travels up as the result itself, with no out-parameter beside it, and
// an ignored result is a compile-time warning (an error with QX_WERROR).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// Why something failed, in words for the user.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// A T, or the Error that kept it from being made.
template <typename T> class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    ErrorOr(platform::Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool HasError() const { return state_.index() == 1; }
    explicit operator bool() const { return !HasError(); }

    // The value; only when there is no error.
    T& Value() & { return std::get<0>(state_); }
    const T& Value() const& { return std::get<0>(state_); }
    // The value moved out of the result (a file owner, a parsed script).
    T Release() { return std::move(std::get<0>(state_)); }

    // The error; only when there is one. Hand it on with `return result.Error();`.
    const platform::Error& Error() const { return std::get<1>(state_); }
    const std::string& ErrorMessage() const { return Error().Message(); }

private:
    std::variant<T, platform::Error> state_;
};

// Done, or the Error that kept it from being done.
template <> class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(platform::Error error) : error_(std::move(error)) {}

    bool HasError() const { return error_.has_value(); }
    explicit operator bool() const { return !HasError(); }

    const platform::Error& Error() const { return *error_; }
    const std::string& ErrorMessage() const { return error_->Message(); }

private:
    std::optional<platform::Error> error_;
};

} // namespace platform
