#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The protections of a built program, read from its ELF headers and code
# (hardening-check guesses from symbol names and the dynamic section, and
# misreads a static PIE):
#   check_hardening.sh BINARY KIND [NAMESPACE...]
# KIND is pie (position-independent, the default link: the C library shared,
# no other shared library), static-pie (position-independent, no
# interpreter, no library) or static (fully static, fixed address: a target
# whose C library has no static PIE). Every kind must have a GNU_RELRO
# segment that covers the GOT, immediate binding, and stack canaries in
# functions of each NAMESPACE (the tool's two by default).
set -eu

binary=$1
kind=$2
shift 2
namespaces=${*:-certificate_decoder sshwire}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_hardening: $binary: $*" >&2; exit 1; }

readelf -hW "$binary" >"$tmp/header" || fail "not an ELF file"
readelf -lW "$binary" >"$tmp/segments"
readelf -SW "$binary" >"$tmp/sections"
readelf -dW "$binary" >"$tmp/dynamic"
type=$(awk -F: '$1 ~ /^ *Type$/ { sub(/^ */, "", $2); print $2 }' "$tmp/header")
has_interp() { grep -Eq '^ *INTERP ' "$tmp/segments"; }

# Position: a PIE is of type DYN and says PIE in DT_FLAGS_1 (a shared
# library is DYN too, without it).
case $kind in
  static-pie | pie)
    case $type in DYN*) ;; *) fail "type '$type', not DYN: not position-independent" ;; esac
    grep -Eq '\(FLAGS_1\).* PIE( |$)' "$tmp/dynamic" || fail "no PIE in DT_FLAGS_1: $(grep FLAGS "$tmp/dynamic")"
    ;;
  static)
    case $type in EXEC*) ;; *) fail "type '$type', not EXEC" ;; esac
    ;;
  *) fail "unknown kind $kind" ;;
esac
case $kind in
  static-pie | static)
    ! has_interp || fail "has a program interpreter: $(grep -A1 INTERP "$tmp/segments")"
    ! grep -q '(NEEDED)' "$tmp/dynamic" || fail "needs libraries: $(grep NEEDED "$tmp/dynamic")"
    ;;
  pie)
    has_interp || fail "dynamic PIE without a program interpreter"
    # The C library and its loader (which a link with packed relocations
    # names too); libstdc++ and libgcc are linked in.
    sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' "$tmp/dynamic" >"$tmp/needed"
    grep -qx 'libc\.so\.6' "$tmp/needed" || fail "does not take the C library from libc.so.6: $(cat "$tmp/needed")"
    ! grep -Evx 'libc\.so\.6|ld-linux[a-z0-9_-]*\.so\.[0-9]+|ld64\.so\.[0-9]+' "$tmp/needed" >"$tmp/other" ||
      fail "needs libraries other than the C library: $(cat "$tmp/other")"
    ;;
esac

# Immediate binding: every GOT slot is filled before main, so that RELRO can
# cover all of them. A static binary at a fixed address has no dynamic
# section to say so, and binds nothing lazily: its start code fills the
# slots.
if [ "$kind" != static ] || grep -q '(FLAGS' "$tmp/dynamic"; then
  grep -Eq '\(FLAGS\).* BIND_NOW( |$)|\(FLAGS_1\).* NOW( |$)' "$tmp/dynamic" ||
    fail "no BIND_NOW in DT_FLAGS nor NOW in DT_FLAGS_1: $(grep FLAGS "$tmp/dynamic" || echo none)"
fi

# RELRO over the GOT: .got, and .got.plt where the linker keeps one, lie
# inside the GNU_RELRO segment.
relro=$(awk '$1 == "GNU_RELRO" { print $3, $6 }' "$tmp/segments")
[ -n "$relro" ] || fail "no GNU_RELRO segment"
# [Nr] Name Type Address Off Size ...: the fields after the bracket.
sed -E 's/^ *\[ *[0-9]+\] //' "$tmp/sections" | awk '$1 == ".got" || $1 == ".got.plt" { print $1, $3, $5 }' \
  >"$tmp/got"
[ -s "$tmp/got" ] || fail "no .got section"
# shellcheck disable=SC2086 # its address and size, as two words
set -- $relro
start=$(($1)) end=$(($1 + $2))
while read -r name address size; do
  first=$((0x$address)) last=$((0x$address + 0x$size))
  if [ "$first" -lt "$start" ] || [ "$last" -gt "$end" ]; then
    fail "$name (0x$address, 0x$size bytes) is not inside GNU_RELRO ($relro)"
  fi
done <"$tmp/got"

# Canaries: functions of each namespace that check their stack guard, that
# is call __stack_chk_fail (glibc's own functions do too, so only the
# project's count). -fstack-protector-strong guards every function with a
# local array or a local whose address is taken; both namespaces have many.
objdump -d -C --no-show-raw-insn "$binary" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
       /call.*<__stack_chk_fail(@plt)?>/ { print fn }' | sort -u >"$tmp/guarded"
for space in $namespaces; do
  count=$(grep -c "^$space::" "$tmp/guarded" || true)
  [ "$count" -ge 2 ] || fail "$count function(s) of $space:: check a stack canary"
  echo "check_hardening: $count functions of $space:: check a stack canary"
done
echo "check_hardening: ok ($kind, $type, GNU_RELRO over $(awk '{ print $1 }' "$tmp/got" | tr '\n' ' ')bound at start)"
