// SPDX-License-Identifier: Apache-2.0
// A bounds-checked cursor over bytes, for reading the SSH wire types
// (RFC 4251: uint32, uint64, string) out of bytes the reader leaves raw,
// such as a signature blob. Every read either returns true, stores what it
// read and advances past it, or returns false and leaves both the cursor
// and the output untouched. It never reads out of bounds and never
// allocates; what it hands out views into the bytes it was given. No code
// of the reader does index arithmetic on input outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sshwire {

// A read-only view of bytes; the owner keeps them alive.
using Bytes = std::span<const std::uint8_t>;

// The same bytes seen as text, or text seen as bytes: no copy, no check.
inline std::string_view as_text(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline Bytes as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Cursor {
 public:
  constexpr Cursor() = default;
  constexpr explicit Cursor(Bytes data) : data_(data) {}

  std::size_t remaining() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  Bytes rest() const { return data_; }

  // Big-endian unsigned integers of 1, 4 and 8 bytes.
  bool read_u8(std::uint8_t& out) {
    if (data_.empty()) return false;
    out = data_[0];
    data_ = data_.subspan(1);
    return true;
  }

  bool read_u32(std::uint32_t& out) {
    if (data_.size() < 4) return false;
    out = static_cast<std::uint32_t>(data_[0]) << 24 |
          static_cast<std::uint32_t>(data_[1]) << 16 |
          static_cast<std::uint32_t>(data_[2]) << 8 |
          static_cast<std::uint32_t>(data_[3]);
    data_ = data_.subspan(4);
    return true;
  }

  bool read_u64(std::uint64_t& out) {
    if (data_.size() < 8) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | data_[i];
    out = v;
    data_ = data_.subspan(8);
    return true;
  }

  // Exactly n bytes.
  bool read_bytes(std::size_t n, Bytes& out) {
    if (data_.size() < n) return false;
    out = data_.first(n);
    data_ = data_.subspan(n);
    return true;
  }

  // An SSH string: a uint32 length, then that many bytes. The length is
  // unsigned; a huge one simply does not fit.
  bool read_string(Bytes& out) {
    Cursor probe = *this;
    std::uint32_t len = 0;
    if (!probe.read_u32(len) || !probe.read_bytes(len, out)) return false;
    *this = probe;
    return true;
  }

  bool read_string(std::string_view& out) {
    Bytes b;
    if (!read_string(b)) return false;
    out = as_text(b);
    return true;
  }

  // Takes n bytes as a cursor of their own.
  bool read_sub(std::size_t n, Cursor& out) {
    Bytes b;
    if (!read_bytes(n, b)) return false;
    out = Cursor(b);
    return true;
  }

  // Splits into the first n bytes and the rest; only for n <= remaining().
  bool split(std::size_t n, Bytes& head, Bytes& tail) const {
    if (data_.size() < n) return false;
    head = data_.first(n);
    tail = data_.subspan(n);
    return true;
  }

  // Scanning helpers for byte-at-a-time formats (base64).
  bool peek_u8(std::uint8_t& out) const {
    if (data_.empty()) return false;
    out = data_[0];
    return true;
  }

 private:
  Bytes data_;
};

}  // namespace sshwire
