// SPDX-License-Identifier: Apache-2.0
// Runs one per-byte stage of a run, base64 decoding or certificate reading,
// a given number of times over a padded certificate of a given size, so that
// callgrind, collecting inside that stage only, gives its instructions per
// input byte: a figure that, unlike a time, no other load on the machine
// can disturb.
//
//   stage_cost base64|base64-portable|parse SIZE REPETITIONS
//
// base64 is the decoder as the library chooses its path (AVX2 where the
// machine has it); base64-portable forces the path every other machine
// takes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "padded_cert.h"
#include "sshwire/internal.h"
#include "sshwire/sshwire.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view stage = argv[1];
  const std::size_t size = std::strtoul(argv[2], nullptr, 10);
  const long repetitions = std::strtol(argv[3], nullptr, 10);
  const wire::Blob blob = bench::padded_certificate(size).blob();
  const std::string text = wire::base64(blob);
  int failures = 0;
  for (long i = 0; i < repetitions; ++i) {
    if (stage == "base64")
      failures += !sshwire::base64_decode(text).ok();
    else if (stage == "base64-portable")
      failures += !sshwire::internal::base64_decode(text, sshwire::internal::Base64Path::Portable).ok();
    else if (stage == "parse")
      failures += !sshwire::parse_public_key(sshwire::as_bytes(blob)).ok();
    else
      return 2;
  }
  return failures == 0 ? 0 : 1;
}
