// SPDX-License-Identifier: Apache-2.0
// A second, deliberately plain reading of the quoted text and of the
// principal refusals, one byte at a time, for comparing the tool's fast
// paths against: used by the unit tests and by fuzz/fuzz_quote.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "certificate_decoder/quoted_text.h"

namespace quote_reference {

// The length of the valid UTF-8 sequence starting at s[i] and its value, or
// 0 when none starts there.
inline std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& c) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = at(i);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xC2 ? 0 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF5 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t value = len == 1 ? b0 : static_cast<char32_t>(b0 & (0x3F >> (len - 1)));
  for (std::size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (at(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF start nothing.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[len] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  c = value;
  return len;
}

inline std::string quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto escape = [&](std::string& out, char kind, std::uint32_t v, int digits) {
    out += '\\';
    out += kind;
    for (int d = digits - 1; d >= 0; --d) out += hex[(v >> (4 * d)) & 0xF];
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t len = sequence_at(s, i, c);
    if (len == 0) {
      escape(out, 'x', static_cast<std::uint8_t>(s[i]), 2);
      ++i;
      continue;
    }
    const std::string_view named = c == '\a'   ? "\\a"
                                   : c == '\b' ? "\\b"
                                   : c == '\f' ? "\\f"
                                   : c == '\n' ? "\\n"
                                   : c == '\r' ? "\\r"
                                   : c == '\t' ? "\\t"
                                   : c == '\v' ? "\\v"
                                   : c == '"'  ? "\\\""
                                   : c == '\\' ? "\\\\"
                                               : "";
    if (!named.empty()) {
      out += named;
    } else if (certificate_decoder::is_printable(c)) {
      out += s.substr(i, len);
    } else {
      escape(out, c < 0x20 ? 'x' : c <= 0xFFFF ? 'u' : 'U', c, c < 0x20 ? 2 : c <= 0xFFFF ? 4 : 8);
    }
    i += len;
  }
  return out + "\"";
}

// Byte for byte: a control byte, DEL, or the UTF-8 bytes of NEL, LINE
// SEPARATOR or PARAGRAPH SEPARATOR anywhere.
inline bool refused(std::string_view s) {
  for (char ch : s) {
    if (static_cast<std::uint8_t>(ch) < 0x20 || ch == '\x7f') return true;
  }
  for (std::string_view seq : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    if (s.find(seq) != std::string_view::npos) return true;
  }
  return false;
}

// A space at either end, which a caller that trims its lines takes off.
inline bool padded(std::string_view s) { return !s.empty() && (s.front() == ' ' || s.back() == ' '); }

// The fatal message for a principal to be printed that is refused, or
// empty: control characters first, as they were the first rule.
inline std::string refusal(std::string_view principal) {
  if (refused(principal)) return "Refusing principal with a control character: " + quote(principal);
  if (padded(principal)) return "Refusing principal with a leading or trailing space: " + quote(principal);
  return {};
}

}  // namespace quote_reference
