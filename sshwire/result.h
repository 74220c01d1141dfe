// SPDX-License-Identifier: Apache-2.0
// A value, or why there is none: the kind of refusal as an ErrorCode and its
// exact text. Nothing in sshwire throws across its API; every refusal
// arrives as one of these.
//
//   Result<DecodedKey> key = decode_public_key(text);
//   if (!key) report(key.code(), key.error());  // ShortRead, "ssh: short read"
//   else use(key.value());                      // or std::move(key).value()
//
// The text is meant to be shown or logged as it is (no full stop, never
// empty for a failure); it may hold input bytes that are not UTF-8. The code
// is for programs: branch on it rather than on the words of the text.
//
// value() on a failure is a bug in the caller, and so is a failure made
// with ErrorCode::None or an empty text: in every build (NDEBUG or not),
// either writes what happened to stderr and ends the process with abort().
#pragma once

#if __cplusplus < 202002L
#error "sshwire needs C++20 (-std=c++20 or later)"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Marks a member whose result refers into its object, where clang reads it:
// a reference or view kept from a temporary then draws a warning.
#if defined(__clang__)
#define SSHWIRE_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define SSHWIRE_LIFETIMEBOUND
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
// A misuse of Result: writes `what` and `text` to standard error and ends the
// process with abort(). Out of line and cold, out of the way of the fast
// paths; nothing is thrown, so that a program built without exceptions
// stops the same way.
[[noreturn, gnu::cold]] void misuse(std::string_view what, std::string_view text) noexcept;
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  static Result success(T value) { return Result(std::move(value)); }
  // A success whose value is made in place from `args`, to be filled in
  // through value() and returned as it is, not moved.
  template <class... Args>
  explicit Result(std::in_place_t, Args&&... args) : value_(std::in_place, std::forward<Args>(args)...) {}
  // `code` is not None and `text` not empty: a failure without either could
  // not be told from a success, or not be reported.
  static Result failure(ErrorCode code, std::string text) {
    if (code == ErrorCode::None || text.empty()) [[unlikely]]
      detail::misuse("sshwire: Result::failure() needs a code other than None and a text: ", text);
    Result r;
    r.code_ = code;
    r.error_ = std::move(text);
    return r;
  }

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only when ok(): on a failure there is no value to refer to.
  [[nodiscard]] T& value() & SSHWIRE_LIFETIMEBOUND {
    check();
    return *value_;
  }
  [[nodiscard]] const T& value() const& SSHWIRE_LIFETIMEBOUND {
    check();
    return *value_;
  }
  // A temporary Result gives its value away rather than a reference into
  // itself, which would dangle once the statement ends:
  // `const auto& k = decode_public_key(text).value();` keeps k alive.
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
  explicit Result(T&& value) : value_(std::move(value)) {}

  void check() const {
    if (!value_.has_value()) [[unlikely]]
      detail::misuse("sshwire: Result::value() called on a failure: ", error_);
  }

  std::optional<T> value_;
  std::string error_;
  ErrorCode code_ = ErrorCode::None;
};

}  // namespace sshwire
