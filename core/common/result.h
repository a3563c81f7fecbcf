#pragma once

#include "common/error_code.h"

#include <string>
#include <utility>
#include <variant>

namespace velto {

// A failure inside the core: a human-readable text and the kind of failure, which travel up
// to the exported call, where they become the `error` and `code` members or a negative result
// code. A failure whose kind nobody names is `internal`.
struct Error {
    std::string message;
    ErrorCode code = ErrorCode::internal;
};

// The same failure, now known to be of kind `code` (e.g. a file error that concerns the trust
// file).
inline Error with_code(Error error, ErrorCode code) {
    error.code = code;
    return error;
}

// Either a value or an Error. Failures are values in the core; nothing throws across modules.
template <class T> class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

template <> class Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

  private:
    Error error_;
    bool failed_ = false;
};

// The result with its failure, if any, marked as kind `code`.
template <class T> Result<T> with_code(Result<T> result, ErrorCode code) {
    if (result) {
        return result;
    }
    return with_code(result.error(), code);
}

} // namespace velto
