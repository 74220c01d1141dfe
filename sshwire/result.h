// SPDX-License-Identifier: Apache-2.0
// A value, or why there is none: the kind of refusal as an ErrorCode and its
// exact text. Nothing in sshwire throws across its API; every refusal
// arrives as one of these.
//
//   Result<SshPublicKey> key = parse_public_key(blob);
//   if (!key) report(key.code(), key.error());  // ShortRead, "ssh: short read"
//   else use(key.value());                      // or std::move(key).value()
//
// The text is meant to be shown or logged as it is (no full stop, never
// empty for a failure); it may hold input bytes that are not UTF-8. The code
// is for programs: branch on it rather than on the words of the text.
//
// value() on a failure is a bug in the caller. Unless NDEBUG is defined, it
// writes the failure text to stderr and aborts; with NDEBUG it is undefined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#endif

namespace sshwire {

// The kinds of refusal. Each text the library gives belongs to exactly one
// code; a code may stand for several texts (a parameter, or a field name).
enum class ErrorCode : std::uint8_t {
  None = 0,             // not a failure
  IllegalBase64,        // "illegal base64 data at input byte N"
  ShortRead,            // "ssh: short read"
  UnknownAlgorithm,     // "ssh: unknown key algorithm: NAME"
  TrailingJunk,         // "ssh: trailing junk in public key"
  ParseError,           // "ssh: parse error in message type 0"
  UnmarshalError,       // "ssh: unmarshal error for field F of type T"
  ExponentTooLarge,     // "ssh: exponent too large"
  IncorrectExponent,    // "ssh: incorrect exponent"
  UnsupportedDsaSize,   // "ssh: unsupported DSA key size N"
  UnsupportedCurve,     // "ssh: unsupported curve"
  InvalidCurvePoint,    // "ssh: invalid curve point"
  InvalidEd25519Size,   // "invalid size N for Ed25519 public key"
  OptionsOutOfOrder,    // "ssh: certificate options are not in lexical order"
  OptionValueTrailing,  // "ssh: unexpected trailing data after certificate option value"
  SignatureParseError,  // "ssh: signature parse error"
  NestingTooDeep,       // "ssh: certificate nesting too deep"
  MalformedKeyLine,     // "ssh: malformed key line at byte N: WHAT" (key_line.h)
};

namespace detail {
#ifndef NDEBUG
// Out of the way of value()'s fast path; written by length, as the text may
// hold any byte.
[[noreturn]] inline void value_of_failure(const std::string& text) {
  static constexpr char kWhat[] = "sshwire: Result::value() called on a failure: ";
  std::fwrite(kWhat, 1, sizeof kWhat - 1, stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}
#endif
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  static Result success(T value) { return Result(std::move(value)); }
  // `code` is not None and `text` not empty.
  static Result failure(ErrorCode code, std::string text) {
    Result r;
    r.code_ = code;
    r.error_ = std::move(text);
    return r;
  }

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only when ok(): on a failure there is no value to refer to.
  [[nodiscard]] T& value() & {
    check();
    return *value_;
  }
  [[nodiscard]] const T& value() const& {
    check();
    return *value_;
  }
  // A temporary Result gives its value away rather than a reference into
  // itself, which would dangle once the statement ends:
  // `const auto& k = parse_public_key(blob).value();` keeps k alive.
  [[nodiscard]] T value() && {
    check();
    return std::move(*value_);
  }
  const T& value() const&& = delete;

  // The failure text, byte for byte; empty when ok().
  [[nodiscard]] const std::string& error() const& { return error_; }
  [[nodiscard]] std::string error() && { return std::move(error_); }
  // The kind of failure; ErrorCode::None when ok().
  [[nodiscard]] ErrorCode code() const { return code_; }

 private:
  Result() = default;
  explicit Result(T value) : value_(std::move(value)) {}

  void check() const {
#ifndef NDEBUG
    if (!value_.has_value()) detail::value_of_failure(error_);
#endif
  }

  std::optional<T> value_;
  std::string error_;
  ErrorCode code_ = ErrorCode::None;
};

}  // namespace sshwire
