// SPDX-License-Identifier: Apache-2.0
// The text of a refusal, composed in a fixed buffer: a failing run has no
// use for the heap, which may be what failed.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace sshd_principals {

class Reason {
 public:
  static constexpr std::size_t kCapacity = 4096;

  Reason& add(std::string_view text) {
    const std::size_t n = text.size() < kCapacity - size_ ? text.size() : kCapacity - size_;
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }
  Reason& add_number(unsigned long long value, int base = 10) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    return add({digits, static_cast<std::size_t>(end - digits)});
  }
  // "0644": a mode as ls and chmod write it.
  Reason& add_mode(unsigned mode) {
    add("0");
    return add_number(mode & 07777U, 8);
  }

  std::size_t size() const { return size_; }
  // Back to the first `size` bytes.
  void cut(std::size_t size) { size_ = size < size_ ? size : size_; }
  std::string_view text() const { return {text_, size_}; }

  // Every byte outside printable ASCII becomes "?": the text names accounts
  // and carries another program's output into the system log, where a line
  // feed or a terminal escape would forge or hide a line.
  void sanitise() {
    for (std::size_t i = 0; i < size_; ++i) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if (byte < 0x20 || byte > 0x7E) text_[i] = '?';
    }
  }

 private:
  char text_[kCapacity];
  std::size_t size_ = 0;
};

}  // namespace sshd_principals
