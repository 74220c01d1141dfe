// SPDX-License-Identifier: Apache-2.0
// A bounds-checked cursor over bytes, for reading the SSH wire types
// (RFC 4251: uint32, uint64, string) out of bytes the reader leaves raw,
// such as a signature blob. Every read either returns true, stores what it
// read and advances past it, or returns false and leaves both the cursor
// and the output untouched. It never reads out of bounds and never
// allocates; what it hands out views into the bytes it was given. No code
// of the reader does index arithmetic on input outside it.
//
// Every read that can fail is [[nodiscard]]: a failed read leaves its
// output as it was, so using the output without the outcome reads a value
// that was never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>

#include "sshwire/result.h"

namespace sshwire {

// A read-only view of bytes; the owner keeps them alive.
using Bytes = std::span<const std::uint8_t>;

// A temporary standard container that owns what it holds (a std::vector, a
// std::string, a std::array): it is freed at the end of the statement, so a
// view into it dangles at once. Functions whose result views into their
// argument have a deleted overload for these, and such a call does not
// compile; name the owner first, then pass it. (A temporary ByteBuffer is
// refused by ByteBuffer itself.)
template <class R>
concept OwningTemporary = !std::is_lvalue_reference_v<R> && std::ranges::contiguous_range<R> &&
                          !std::ranges::borrowed_range<R>;

// The same bytes seen as text, or text seen as bytes: no copy, no check.
[[nodiscard]] inline std::string_view as_text(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
template <class R>
  requires OwningTemporary<R>
std::string_view as_text(R&&) = delete;  // would view freed bytes

[[nodiscard]] inline Bytes as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
template <class R>
  requires OwningTemporary<R>
Bytes as_bytes(R&&) = delete;  // would view a freed string

// A short text held in its table row rather than pointed to, so that a
// constant table of them holds no pointer and stays read-only data even in a
// position-independent program. Made at compile time from a string literal
// of at most Room bytes.
template <std::size_t Room>
struct RowText {
  char bytes[Room];
  std::conditional_t<(Room < 256), std::uint8_t, std::size_t> size;
  template <std::size_t N>
  consteval RowText(const char (&text)[N]) : bytes{}, size(N - 1) {
    static_assert(N - 1 <= Room, "a text longer than its row holds");
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = text[i];
  }
  constexpr std::string_view view() const { return {bytes, size}; }
};

class Cursor {
 public:
  constexpr Cursor() = default;
  constexpr explicit Cursor(Bytes data) : data_(data) {}
  template <class R>
    requires OwningTemporary<R>
  explicit Cursor(R&&) = delete;  // would read freed bytes

  [[nodiscard]] std::size_t remaining() const { return data_.size(); }
  [[nodiscard]] bool empty() const { return data_.empty(); }
  [[nodiscard]] Bytes rest() const { return data_; }

  // Big-endian unsigned integers of 1, 4 and 8 bytes.
  [[nodiscard]] bool read_u8(std::uint8_t& out) {
    if (data_.empty()) return false;
    out = data_[0];
    data_ = data_.subspan(1);
    return true;
  }

  [[nodiscard]] bool read_u32(std::uint32_t& out) {
    if (data_.size() < 4) return false;
    out = big_endian_u32(data_.first<4>());
    data_ = data_.subspan(4);
    return true;
  }

  [[nodiscard]] bool read_u64(std::uint64_t& out) {
    if (data_.size() < 8) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | data_[i];
    out = v;
    data_ = data_.subspan(8);
    return true;
  }

  // Exactly n bytes.
  [[nodiscard]] bool read_bytes(std::size_t n, Bytes& out) {
    if (data_.size() < n) return false;
    out = data_.first(n);
    data_ = data_.subspan(n);
    return true;
  }

  // An SSH string: a uint32 length, then that many bytes. The length is
  // unsigned; a huge one simply does not fit.
  [[nodiscard]] [[gnu::always_inline]] bool read_string(Bytes& out) {
    Cursor probe = *this;
    std::uint32_t len = 0;
    if (!probe.read_u32(len) || !probe.read_bytes(len, out)) return false;
    *this = probe;
    return true;
  }

  [[nodiscard]] bool read_string(std::string_view& out) {
    Bytes b;
    if (!read_string(b)) return false;
    out = as_text(b);
    return true;
  }

  // Reads the rest as strings that fill it exactly, such as a certificate's
  // principals, in two passes: the first checks and counts the lengths, then
  // `room(n)` is called once and returns a std::span<std::string_view> of n
  // places, and the second fills them. False, with the cursor unchanged and
  // nothing stored, when the last string does not fit (`room` is then not
  // called) or when `room` gives fewer than n places.
  template <class Room>
  [[nodiscard]] bool read_all_strings(Room room) {
    std::size_t n = 0;
    if (!data_.empty()) {
      if (data_.size() < 4) return false;
      // `at` stays at most the size minus 4 before each length is added,
      // so the sum cannot wrap.
      const std::size_t last = data_.size() - 4;
      std::size_t at = 0;
      do {
        if (at > last) return false;
        at += 4 + std::size_t{big_endian_u32(data_.subspan(at).first<4>())};
        ++n;
      } while (at < data_.size());
      if (at != data_.size()) return false;
    }
    const std::span<std::string_view> out = room(n);
    if (out.size() < n) return false;
    // Every length has been found to fit: the second pass needs no test.
    std::size_t at = 0;
    for (std::string_view& s : out.first(n)) {
      const std::uint32_t len = big_endian_u32(data_.subspan(at).first<4>());
      s = as_text(data_.subspan(at + 4, len));
      at += 4 + std::size_t{len};
    }
    data_ = data_.last(0);
    return true;
  }

  // The first n bytes and the rest, the cursor itself unchanged; false, with
  // both untouched, when fewer than n remain.
  [[nodiscard]] bool split(std::size_t n, Bytes& head, Bytes& tail) const {
    if (data_.size() < n) return false;
    head = data_.first(n);
    tail = data_.subspan(n);
    return true;
  }

  // Scanning helpers for byte-at-a-time formats (base64).
  [[nodiscard]] bool peek_u8(std::uint8_t& out) const {
    if (data_.empty()) return false;
    out = data_[0];
    return true;
  }

 private:
  static std::uint32_t big_endian_u32(std::span<const std::uint8_t, 4> b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
  }

  Bytes data_;
};

}  // namespace sshwire
