#include <string>

#include "sshwire/sshwire.h"

namespace sshwire {
namespace {

// 0..63 for the alphabet, -1 for anything else.
constexpr int value_of(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);

  for (;;) {
    std::uint32_t acc = 0;
    std::size_t n = 0;  // alphabet characters in this group
    while (n < 4) {
      skip_newlines(in);
      std::uint8_t c = 0;
      if (!in.read_u8(c)) {
        if (n == 0) return Result<std::vector<std::uint8_t>>::success(std::move(out));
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
          out.push_back(static_cast<std::uint8_t>(acc >> 4));
        } else {
          out.push_back(static_cast<std::uint8_t>(acc >> 10));
          out.push_back(static_cast<std::uint8_t>(acc >> 2));
        }
        return Result<std::vector<std::uint8_t>>::success(std::move(out));
      }
      const int v = value_of(c);
      if (v < 0) return illegal(consumed() - 1);
      acc = acc << 6 | static_cast<std::uint32_t>(v);
      ++n;
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
    out.push_back(static_cast<std::uint8_t>(acc));
  }
}

}  // namespace sshwire
