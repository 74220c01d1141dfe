// SPDX-License-Identifier: Apache-2.0
// Prints the base64 text of one of the bench's certificate shapes
// (bench/shapes.h), for bench/run.sh.
//
//   make_bench_cert NAME
#include <unistd.h>

#include <string>

#include "shapes.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto cert = bench::shape(argv[1]);
  if (!cert) return 2;
  const std::string line = wire::base64(cert->blob()) + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
