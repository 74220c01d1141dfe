// SPDX-License-Identifier: Apache-2.0
// Reads one certificate line's base64 text REPETITIONS times in-process, from
// the text to the parsed certificate, as a program that decodes many
// certificates does, so that callgrind gives the instructions one
// certificate costs (the run with 0 repetitions taken off).
//
//   sshwire_cost borrow|own FILE REPETITIONS
//
// borrow names the decoded bytes and parses them (the borrowing API); own
// reads them into one sshwire::DecodedKey (the owning type).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "sshwire/sshwire.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = line.find(' ') + 1;
  const std::string text = line.substr(start, line.find(' ', start) - start);
  const long repetitions = std::strtol(argv[3], nullptr, 10);
  std::size_t seen = 0;
  for (long i = 0; i < repetitions; ++i) {
    if (mode == "borrow") {
      auto bytes = sshwire::base64_decode(text);
      if (!bytes) return 1;
      auto key = sshwire::parse_public_key(bytes.value().view());
      if (!key || key.value().certificate() == nullptr) return 1;
      seen += key.value().certificate()->KeyId.size();
    } else if (mode == "own") {
      auto key = sshwire::decode_public_key(text);
      if (!key || key.value().certificate() == nullptr) return 1;
      seen += key.value().certificate()->KeyId.size();
    } else {
      return 2;
    }
  }
  std::printf("%zu\n", seen);
  return 0;
}
