// SPDX-License-Identifier: Apache-2.0
// The base64 decoder, by each of its fast paths (portable blocks, and AVX2
// blocks where the machine has them), against a second, deliberately plain
// reading of its rules: all must agree on every input, down to the offset a
// failure names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sshwire/internal.h"
#include "sshwire/sshwire.h"
#include "tests/base64_reference.h"

namespace {

using sshwire::internal::Base64Path;

std::string outcome(const sshwire::Result<sshwire::ByteBuffer>& r) {
  return r.ok() ? std::string(r.value().view().begin(), r.value().view().end()) : "FAIL: " + r.error();
}

void check(std::string_view text, const std::string& want, const std::string& got, const char* path) {
  if (got == want) return;
  std::fprintf(stderr, "base64 decoder (%s) and reference disagree on %zu bytes of text\n", path,
               text.size());
  if (want.rfind("FAIL: ", 0) == 0 || got.rfind("FAIL: ", 0) == 0)
    std::fprintf(stderr, "reference: %s\nlibrary:   %s\n", want.substr(0, 80).c_str(),
                 got.substr(0, 80).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string want = reference::base64_decode(text);
  check(text, want, outcome(sshwire::base64_decode(text)), "default");
  check(text, want, outcome(sshwire::internal::base64_decode(text, Base64Path::Portable)),
        "portable");
  if (sshwire::internal::base64_path_available(Base64Path::Vector))
    check(text, want, outcome(sshwire::internal::base64_decode(text, Base64Path::Vector)),
          "vector");
  return 0;
}
