#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Remakes the seed corpora fuzz/corpus/<target>/ from the crafted seeds
# (make_seeds.cpp) and the real certificates under tests/data/certs/,
# minimised with libFuzzer's -merge=1 so that only inputs that add coverage
# are kept. Needs the fuzz preset configured (cmake --preset fuzz).
#
#   fuzz/make_corpus.sh [BUILD_DIR [TARGET...]]
#     (default build/fuzz and all three targets)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/fuzz}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_base64 fuzz_read fuzz_cmdline)

cmake --build "$build" --target "${targets[@]}" fuzz_make_seeds -j2
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
"$build/fuzz/fuzz_make_seeds" "$raw"

for pub in "$root"/tests/data/certs/*-cert.pub; do
  name=$(basename "$pub" -cert.pub)
  text=$(cut -d' ' -f2 "$pub")
  printf '%s' "$text" >"$raw/fuzz_base64/$name"
  # Wrapped as a file would hold it: line ends are skipped anywhere.
  printf '%s' "$text" | fold -w 70 | sed 's/$/\r/' >"$raw/fuzz_base64/$name-crlf"
  printf '%s' "$text" >"$raw/fuzz_read/$name.b64"
  printf '%s' "$text" | base64 -d >"$raw/fuzz_read/$name.bin"
  printf 'certificate_decoder\0-output=k\0-cert=%s' "$text" >"$raw/fuzz_cmdline/$name"
done

for t in "${targets[@]}"; do
  [[ -x $build/fuzz/$t ]] || { echo "make_corpus.sh: $t not built" >&2; exit 1; }
  merged=$raw/merged-$t
  mkdir -p "$merged"
  "$build/fuzz/$t" -merge=1 -max_len=16384 -dict="$here/ssh.dict" "$merged" "$raw/$t" \
    2>"$raw/$t.log" || { cat "$raw/$t.log" >&2; exit 1; }
  rm -rf "${here:?}/corpus/$t"
  mkdir -p "$here/corpus/$t"
  cp "$merged"/* "$here/corpus/$t/"
  echo "$t: $(ls "$here/corpus/$t" | wc -l) inputs, $(cat "$here/corpus/$t"/* | wc -c) bytes"
done
