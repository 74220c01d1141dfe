// SPDX-License-Identifier: Apache-2.0
#include <bit>

#include "sshwire/sshwire.h"

namespace sshwire {

std::size_t Mpint::magnitude_bits() const {
  Cursor c(bytes);
  std::uint8_t b = 0;
  if (!negative()) {
    while (c.read_u8(b) && b == 0) {
    }
    if (b == 0) return 0;
    return c.remaining() * 8 + static_cast<std::size_t>(std::bit_width(b));
  }
  // |v| = m + 1 with m = ~v; m is read off the complemented bytes. Leading
  // 0xFF bytes complement to zero and carry nothing.
  while (c.read_u8(b) && b == 0xff) {
  }
  if (b == 0xff) return 1;  // v = -1
  const auto top = static_cast<std::uint8_t>(~b);
  std::size_t bits = c.remaining() * 8 + static_cast<std::size_t>(std::bit_width(top));
  // m + 1 gains a bit exactly when m is all ones: top is 2^t - 1 and every
  // later byte complements to 0xFF (is 0x00).
  bool all_ones = (top & (top + 1)) == 0;
  while (all_ones && c.read_u8(b)) all_ones = b == 0;
  return all_ones ? bits + 1 : bits;
}

}  // namespace sshwire
