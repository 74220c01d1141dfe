// SPDX-License-Identifier: Apache-2.0
// What a careful caller makes of each line of a file with sshwire, for
// key_lines.py to hold against ssh-keygen and sshd: skipped, refused, or
// read, with the key's base64 decoded and its algorithm compared with the
// line's key type, as sshd compares them. One JSON object a line; every
// byte outside printable ASCII is written as \u00XX, so that Python reads
// the texts back as Latin-1, byte for byte.
//
//   key_line_dump FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "sshwire/key_line.h"
#include "sshwire/sshwire.h"

namespace {

std::string json(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    }
  }
  return out + "\"";
}

const char* key_verdict(const sshwire::KeyLine& entry) {
  const auto key = sshwire::decode_public_key(entry.base64);
  if (!key) return "undecodable";
  return key.value().key().algorithm == entry.type ? "match" : "mismatch";
}

std::string judge(std::string_view line) {
  if (sshwire::is_blank_or_comment_line(line)) return R"({"verdict": "skip"})";
  const auto entry = sshwire::parse_key_line(line);
  if (!entry) return R"({"verdict": "refused", "error": )" + json(entry.error()) + "}";
  const sshwire::KeyLine& k = entry.value();
  std::string out = R"({"verdict": "ok", "type": )" + json(k.type) + R"(, "base64": )" + json(k.base64) +
                    R"(, "comment": )" + json(k.comment) + R"(, "key": ")" + key_verdict(k) +
                    R"(", "options": [)";
  for (std::size_t i = 0; i < k.options.size(); ++i) {
    if (i != 0) out += ", ";
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
    // "[" + std::string.
    out += '[';
    out += json(k.options[i].name);
    out += ", ";
    out += k.options[i].value ? json(*k.options[i].value) : "null";
    out += ']';
  }
  return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: key_line_dump FILE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Lines as a file holds them, each with its LF.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::puts(judge(std::string_view(text).substr(start, end - start)).c_str());
    start = end;
  }
  return 0;
}
