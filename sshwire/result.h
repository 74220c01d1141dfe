// A value or the exact text of why there is none. Nothing in sshwire throws
// across its API; every refusal arrives as one of these.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sshwire {

template <class T>
class [[nodiscard]] Result {
 public:
  static Result success(T value) { return Result(std::move(value)); }
  static Result failure(std::string text) {
    Result r;
    r.error_ = std::move(text);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only meaningful when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

  // The failure text, byte for byte; empty when ok().
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  explicit Result(T value) : value_(std::move(value)) {}

  std::optional<T> value_;
  std::string error_;
};

}  // namespace sshwire
