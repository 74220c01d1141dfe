// SPDX-License-Identifier: Apache-2.0
// The key-line reader on any bytes. A refusal names a byte inside the line
// in the reader's own words. A line it reads is written out again in the
// plainest form (options joined by commas, values quoted with \" for each
// quote, one blank between fields, CRLF at the end) and must read back to
// the same fields:
// so no field holds a separator it should have stopped at, and every value
// it gives can be written so that sshd reads it back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sshwire/internal.h"
#include "sshwire/key_line.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "key-line reader: %s, on a line of %zu bytes\n", what, line.size());
  std::abort();
}

std::string written(const sshwire::KeyLine& k) {
  // Written first, a lone flag named like a key type (what ",ssh-rsa
  // ssh-rsa ..." gives) would be read as the key type, and a name that
  // starts with '#' would make a comment line: an empty option first
  // keeps them options.
  std::string out;
  if (!k.options.empty() && (k.options[0].name.starts_with('#') ||
                             (k.options.size() == 1 && !k.options[0].value &&
                              sshwire::internal::is_algorithm_name(k.options[0].name))))
    out += ',';
  for (std::size_t i = 0; i < k.options.size(); ++i) {
    const sshwire::KeyOption& o = k.options[i];
    if (i != 0) out += ',';
    out += o.name;
    if (!o.value) continue;
    out += "=\"";
    for (const char c : *o.value) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    out += '"';
  }
  if (!out.empty()) out += ' ';
  out += k.type + ' ' + k.base64;
  if (!k.comment.empty()) out += ' ' + k.comment;
  // A CR ending the comment or the base64 is theirs: the line's own end
  // goes after it.
  return out + "\r\n";
}

bool same(const sshwire::KeyLine& a, const sshwire::KeyLine& b) {
  if (a.type != b.type || a.base64 != b.base64 || a.comment != b.comment || a.options.size() != b.options.size())
    return false;
  for (std::size_t i = 0; i < a.options.size(); ++i)
    if (a.options[i].name != b.options[i].name || a.options[i].value != b.options[i].value) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const bool skipped = sshwire::is_blank_or_comment_line(line);
  const auto entry = sshwire::parse_key_line(line);
  if (!entry) {
    static constexpr std::string_view kStart = "ssh: malformed key line at byte ";
    const std::string& text = entry.error();
    if (entry.code() != sshwire::ErrorCode::MalformedKeyLine || !text.starts_with(kStart))
      fail("a refusal not in its words", line);
    const unsigned long offset = std::strtoul(text.c_str() + kStart.size(), nullptr, 10);
    if (offset > size) fail("a refusal past the end of the line", line);
    return 0;
  }
  if (skipped) fail("a blank or comment line read as a key", line);
  const sshwire::KeyLine& k = entry.value();
  if (k.type.empty() || k.base64.empty()) fail("an empty key type or base64", line);
  const std::string again = written(k);
  const auto reread = sshwire::parse_key_line(again);
  if (!reread) fail("its fields written out again are refused", line);
  if (!same(k, reread.value())) fail("its fields written out again read otherwise", line);
  return 0;
}
