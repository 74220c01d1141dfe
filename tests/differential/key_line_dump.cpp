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

// Appends `s` as a JSON string. (Built by appending: GCC 12 raises a false
// -Wrestrict alarm on a literal + std::string at -O2.)
void json(std::string& out, std::string_view s) {
  out += '"';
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
  out += '"';
}

const char* key_verdict(const sshwire::KeyLine& entry) {
  const auto key = sshwire::decode_public_key(entry.base64);
  if (!key) return "undecodable";
  return key.value().key().algorithm == entry.type ? "match" : "mismatch";
}

std::string judge(std::string_view line) {
  if (sshwire::is_blank_or_comment_line(line)) return R"({"verdict": "skip"})";
  const auto entry = sshwire::parse_key_line(line);
  std::string out;
  if (!entry) {
    out += R"({"verdict": "refused", "error": )";
    json(out, entry.error());
    out += '}';
    return out;
  }
  const sshwire::KeyLine& k = entry.value();
  out += R"({"verdict": "ok", "type": )";
  json(out, k.type);
  out += R"(, "base64": )";
  json(out, k.base64);
  out += R"(, "comment": )";
  json(out, k.comment);
  out += R"(, "key": ")";
  out += key_verdict(k);
  out += R"(", "options": [)";
  for (std::size_t i = 0; i < k.options.size(); ++i) {
    out += i == 0 ? "[" : ", [";
    json(out, k.options[i].name);
    out += ", ";
    if (k.options[i].value)
      json(out, *k.options[i].value);
    else
      out += "null";
    out += ']';
  }
  out += "]}";
  return out;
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
