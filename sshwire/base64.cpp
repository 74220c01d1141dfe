// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <string>

#include "sshwire/sshwire.h"

namespace sshwire {
namespace {

constexpr std::uint8_t kNotAlphabet = 0xFF;

// 0..63 for the alphabet, kNotAlphabet for anything else: one load per byte
// on the path every byte takes.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNotAlphabet);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t v = 0; v < 64; ++v) t[static_cast<unsigned char>(kAlphabet[v])] = v;
  return t;
}();

constexpr int value_of(std::uint8_t c) { return kValues[c] == kNotAlphabet ? -1 : kValues[c]; }

constexpr bool is_newline(std::uint8_t c) { return c == '\r' || c == '\n'; }

void skip_newlines(Cursor& in) {
  std::uint8_t c = 0;
  while (in.peek_u8(c) && is_newline(c)) in.read_u8(c);
}

Result<std::vector<std::uint8_t>> illegal(std::size_t offset) {
  return Result<std::vector<std::uint8_t>>::failure("illegal base64 data at input byte " +
                                                     std::to_string(offset));
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  Cursor in(as_bytes(text));
  // Offsets count every byte of the text, skipped line breaks included.
  const auto consumed = [&] { return text.size() - in.remaining(); };

  // Sized for the most that the text can hold, then cut to what it held,
  // so that no byte pays for a capacity check.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const auto put = [&](std::uint32_t byte) { out[size++] = static_cast<std::uint8_t>(byte); };
  const auto done = [&] {
    out.resize(size);
    return Result<std::vector<std::uint8_t>>::success(std::move(out));
  };

  for (;;) {
    // Groups of four alphabet characters, which is nearly all of any text,
    // go straight through; a group holding anything else (a line break, a
    // pad, a bad byte, the end) is left whole to the careful path below.
    std::uint32_t group = 0;
    for (Cursor probe = in; probe.read_u32(group); in = probe) {
      const std::uint32_t a = kValues[group >> 24], b = kValues[group >> 16 & 0xff],
                          c = kValues[group >> 8 & 0xff], d = kValues[group & 0xff];
      if ((a | b | c | d) > 63) break;
      const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
      put(v >> 16);
      put(v >> 8);
      put(v);
    }

    std::uint32_t acc = 0;
    std::size_t n = 0;  // alphabet characters in this group
    while (n < 4) {
      skip_newlines(in);
      std::uint8_t c = 0;
      if (!in.read_u8(c)) {
        if (n == 0) return done();
        return illegal(text.size() - n);
      }
      if (c == '=') {
        if (n < 2) return illegal(consumed() - 1);
        if (n == 2) {
          // A third-place pad must be followed, past line breaks, by the fourth.
          skip_newlines(in);
          std::uint8_t d = 0;
          if (!in.read_u8(d)) return illegal(text.size());
          if (d != '=') return illegal(consumed() - 2);
        }
        skip_newlines(in);
        if (!in.empty()) return illegal(consumed());
        // Bits of the last character that do not complete a byte are dropped.
        if (n == 2) {
          put(acc >> 4);
        } else {
          put(acc >> 10);
          put(acc >> 2);
        }
        return done();
      }
      const int v = value_of(c);
      if (v < 0) return illegal(consumed() - 1);
      acc = acc << 6 | static_cast<std::uint32_t>(v);
      ++n;
    }
    put(acc >> 16);
    put(acc >> 8);
    put(acc);
  }
}

}  // namespace sshwire
