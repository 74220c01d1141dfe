// SPDX-License-Identifier: Apache-2.0
// A second, deliberately plain reading of the base64 rules (one byte at a
// time, no tables shared with the library), against which the decoder's
// fast paths are held by the unit tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// The decoded bytes, or "FAIL: " and the failure text.
inline std::string base64_decode(std::string_view t) {
  const auto sextet = [](char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  const auto skip = [&](std::size_t k) {
    while (k < t.size() && (t[k] == '\r' || t[k] == '\n')) ++k;
    return k;
  };
  const auto fail = [](std::size_t at) {
    return "FAIL: illegal base64 data at input byte " + std::to_string(at);
  };
  std::string bytes;
  std::uint32_t acc = 0;
  std::size_t held = 0;  // alphabet characters in the current group
  std::size_t i = 0;
  for (;;) {
    i = skip(i);
    if (i == t.size()) return held == 0 ? bytes : fail(t.size() - held);
    const char c = t[i];
    if (const int v = sextet(c); v >= 0) {
      acc = acc << 6 | static_cast<std::uint32_t>(v);
      if (++held == 4) {
        bytes += static_cast<char>(acc >> 16);
        bytes += static_cast<char>(acc >> 8);
        bytes += static_cast<char>(acc);
        acc = 0;
        held = 0;
      }
      ++i;
      continue;
    }
    if (c != '=' || held < 2) return fail(i);
    std::size_t after = i + 1;
    if (held == 2) {
      const std::size_t j = skip(after);
      if (j == t.size()) return fail(t.size());
      if (t[j] != '=') return fail(j - 1);
      after = j + 1;
      bytes += static_cast<char>(acc >> 4);
    } else {
      bytes += static_cast<char>(acc >> 10);
      bytes += static_cast<char>(acc >> 2);
    }
    const std::size_t k = skip(after);
    return k == t.size() ? bytes : fail(k);
  }
}

}  // namespace reference
