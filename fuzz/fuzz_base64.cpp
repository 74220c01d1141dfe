// SPDX-License-Identifier: Apache-2.0
// The base64 decoder against a second, deliberately plain reading of its
// rules (one byte at a time, no tables shared with the library): both must
// agree on every input, down to the offset a failure names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/sshwire.h"

namespace {

struct Expected {
  bool ok = true;
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;  // offset named by a failure
};

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool line_break(char c) { return c == '\r' || c == '\n'; }

Expected reference(std::string_view t) {
  Expected e;
  auto fail = [&](std::size_t at) {
    e.ok = false;
    e.at = at;
    return e;
  };
  auto skip = [&](std::size_t k) {
    while (k < t.size() && line_break(t[k])) ++k;
    return k;
  };
  std::uint32_t acc = 0;
  std::size_t held = 0;  // alphabet characters in the current group
  std::size_t i = 0;
  for (;;) {
    i = skip(i);
    if (i == t.size()) return held == 0 ? e : fail(t.size() - held);
    const char c = t[i];
    if (const int v = sextet(c); v >= 0) {
      acc = acc << 6 | static_cast<std::uint32_t>(v);
      if (++held == 4) {
        e.bytes.push_back(static_cast<std::uint8_t>(acc >> 16));
        e.bytes.push_back(static_cast<std::uint8_t>(acc >> 8));
        e.bytes.push_back(static_cast<std::uint8_t>(acc));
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
      e.bytes.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else {
      e.bytes.push_back(static_cast<std::uint8_t>(acc >> 10));
      e.bytes.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
    const std::size_t k = skip(after);
    return k == t.size() ? e : fail(k);
  }
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "base64 decoder and reference disagree: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = sshwire::base64_decode(text);
  const Expected want = reference(text);
  if (got.ok() != want.ok) disagree(want.ok ? "library refused" : "library accepted");
  if (want.ok) {
    if (got.value() != want.bytes) disagree("decoded bytes");
  } else if (got.error() != "illegal base64 data at input byte " + std::to_string(want.at)) {
    std::fprintf(stderr, "library: %s\nreference offset: %zu\n", got.error().c_str(), want.at);
    disagree("failure text");
  }
  return 0;
}
