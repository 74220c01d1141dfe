// SPDX-License-Identifier: Apache-2.0
// Throughput of the two per-byte stages of a run, over certificates from
// 1 KiB to 96 KiB: bytes per second should not fall as the input grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "padded_cert.h"
#include "sshwire/sshwire.h"

namespace {

void size_range(benchmark::internal::Benchmark* b) {
  for (long kib : {1, 4, 16, 64, 96}) b->Arg(kib * 1024);
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text =
      wire::base64(bench::padded_certificate(static_cast<std::size_t>(state.range(0))).blob());
  for (auto _ : state) {
    auto decoded = sshwire::base64_decode(text);
    if (!decoded) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Apply(size_range);

void BM_ParsePublicKey(benchmark::State& state) {
  const wire::Blob blob =
      bench::padded_certificate(static_cast<std::size_t>(state.range(0))).blob();
  const sshwire::Bytes bytes = sshwire::as_bytes(blob);
  for (auto _ : state) {
    auto key = sshwire::parse_public_key(bytes);
    if (!key) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(key.value().certificate());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(blob.size()));
}
BENCHMARK(BM_ParsePublicKey)->Apply(size_range);

}  // namespace

BENCHMARK_MAIN();
