// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/field_output.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>

#include <unistd.h>

#include "certificate_decoder/log_file.h"

namespace certificate_decoder {
namespace {

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr CodeRange kPrintableAbove0xFF[] = {
#include "certificate_decoder/printable_table.inc"
};

// The binary search needs sorted, disjoint ranges; merged ones keep it short.
static_assert([] {
  std::uint32_t next_allowed = 0x100;
  for (const CodeRange& r : kPrintableAbove0xFF) {
    if (r.first < next_allowed || r.last < r.first) return false;
    next_allowed = r.last + 2;
  }
  return next_allowed <= 0x10FFFF + 2;
}());

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_digits(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

// One UTF-8 sequence at the start of `s`, by the strict rules: no overlong
// forms, no surrogates, nothing above U+10FFFF. Returns its length, 0 when
// the first byte does not start a valid sequence.
std::size_t decode_utf8(std::string_view s, char32_t& c) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t len = 0;
  std::uint8_t lo = 0x80;  // allowed range of the second byte
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  const std::uint8_t b1 = byte(1);
  if (b1 < lo || b1 > hi) return 0;
  char32_t value = static_cast<char32_t>(b0 & (0x7F >> len));
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte(i);
    if ((b & 0xC0) != 0x80) return 0;
    value = value << 6 | static_cast<char32_t>(b & 0x3F);
  }
  c = value;
  return len;
}

// Printable ASCII that stands for itself in a quoted text.
constexpr bool is_plain_ascii(char ch) {
  return ch >= 0x20 && ch <= 0x7E && ch != '"' && ch != '\\';
}

void append_decimal(std::string& out, std::uint64_t value) {
  char buf[20];
  auto [end, ec] = std::to_chars(std::begin(buf), std::end(buf), value);
  (void)ec;  // 20 digits always suffice
  out.append(buf, end);
}

}  // namespace

bool is_printable(char32_t c) {
  if (c <= 0xFF) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c != 0xAD);
  }
  const auto it = std::upper_bound(
      std::begin(kPrintableAbove0xFF), std::end(kPrintableAbove0xFF), c,
      [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kPrintableAbove0xFF) && c <= std::prev(it)->last;
}

void append_hex(std::string& out, std::uint64_t value) {
  out += "0x";
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    // Most key ids and principals are plain ASCII: copy runs of those bytes
    // in one append rather than byte by byte.
    std::size_t plain = 0;
    while (plain < text.size() && is_plain_ascii(text[plain])) ++plain;
    if (plain != 0) {
      out.append(text.data(), plain);
      text.remove_prefix(plain);
      continue;
    }
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, c);
    if (len == 0) {
      out += "\\x";
      append_hex_digits(out, static_cast<std::uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (is_printable(c)) {
      out.append(text.substr(0, len));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20) {
            out += "\\x";
            append_hex_digits(out, c, 2);
          } else if (c <= 0xFFFF) {
            out += "\\u";
            append_hex_digits(out, c, 4);
          } else {
            out += "\\U";
            append_hex_digits(out, c, 8);
          }
      }
    }
    text.remove_prefix(len);
  }
  out.push_back('"');
}

void append_principals(std::string& out,
                       const std::optional<std::vector<std::string_view>>& principals) {
  out += "[]string";
  if (!principals) {
    out += "(nil)";
    return;
  }
  out.push_back('{');
  bool first = true;
  for (std::string_view p : *principals) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, p);
  }
  out.push_back('}');
}

FieldReport plan_field(const sshwire::SshCertificate& parsedCertificate,
                       std::string_view returnOutput, std::string_view defaultRoleName) {
  FieldReport report;
  if (returnOutput == "k") {
    report.message = "Returning Key ID: ";
    append_quoted(report.message, parsedCertificate.KeyId);
    report.stdoutItems.emplace_back(parsedCertificate.KeyId);
    return report;
  }
  if (returnOutput == "s" || returnOutput == "v") {
    const bool serial = returnOutput == "s";
    const std::uint64_t value = serial ? parsedCertificate.Serial : parsedCertificate.ValidBefore;
    report.message = serial ? "Returning Serial ID: " : "Returning Valid Before: ";
    append_hex(report.message, value);
    std::string digits;
    append_decimal(digits, value);
    report.stdoutItems.push_back(std::move(digits));
    return report;
  }

  const auto& principals = parsedCertificate.ValidPrincipals;
  if (principals) {
    // Standard output is one role per line, so a line feed inside a
    // principal would let whoever made the certificate add roles of their
    // choosing. Such a certificate is refused rather than printed.
    for (std::string_view p : *principals) {
      if (p != defaultRoleName && p.find('\n') != std::string_view::npos) {
        report.fatal = true;
        report.message = "Refusing principal with a line feed: ";
        append_quoted(report.message, p);
        return report;
      }
    }
  }
  report.message = "Returning Valid Principals: ";
  append_principals(report.message, principals);
  if (principals) {
    report.stdoutItems.reserve(principals->size());
    for (std::string_view p : *principals) {
      if (p == defaultRoleName) continue;
      std::string line;
      line.reserve(p.size() + 1);
      line.append(p);
      line.push_back('\n');
      report.stdoutItems.push_back(std::move(line));
    }
  }
  return report;
}

void print_field(const sshwire::SshCertificate& parsedCertificate,
                 std::string_view returnOutput, std::string_view defaultRoleName) {
  const FieldReport report = plan_field(parsedCertificate, returnOutput, defaultRoleName);
  if (report.fatal) fatal_line(report.message);
  log_line(report.message);
  for (const std::string& item : report.stdoutItems) write_output(item);
}

}  // namespace certificate_decoder
