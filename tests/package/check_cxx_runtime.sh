#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shipped programs link no exception runtime: their code is built without
# exceptions, and the tool's allocation functions and containers' error ends
# are its own, none of which throws. One exception-handling piece pulled in
# (an aligned new, a std::function, a container's error end it does not
# supply, a libstdc++ that moves what runtime.cpp instantiates) brings the
# unwinder and the exception runtime back, and this check fails.
#   check_cxx_runtime.sh BINARY... (unstripped, as built)
set -eu

fail() { echo "check_cxx_runtime: $binary: $*" >&2; exit 1; }
for binary in "$@"; do
  symbols=$(nm -a "$binary" 2>/dev/null) || fail "no symbol table"
  [ -n "$symbols" ] || fail "no symbol table (stripped?)"
  found=$(printf '%s\n' "$symbols" |
    awk '$NF ~ /^(__gxx_personality_v0|__cxa_throw|__cxa_begin_catch|__cxa_allocate_exception|_Unwind_RaiseException|_Unwind_Find_FDE)$/ { print $NF }' |
    sort -u | tr '\n' ' ')
  [ -z "$found" ] || fail "links the exception runtime: $found"
  echo "check_cxx_runtime: $binary: ok (no exception runtime)"
done
