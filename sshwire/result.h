// SPDX-License-Identifier: Apache-2.0
// A value or the exact text of why there is none. Nothing in sshwire throws
// across its API; every refusal arrives as one of these.
//
//   Result<SshPublicKey> key = parse_public_key(blob);
//   if (!key) report(key.error());     // e.g. "ssh: short read"
//   else use(key.value());             // or std::move(key).value()
//
// The text is meant to be shown or logged as it is (no full stop, never
// empty for a failure); it may hold input bytes that are not UTF-8.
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

  // Only when ok(): on a failure there is no value to refer to.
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
