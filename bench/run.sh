#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What a run of certificate_decoder costs, beside the floor (bench/floor.c:
# the same system calls and output, and nothing else), against the targets;
# then ssh-keygen -L for comparison and the per-byte micro-benchmarks.
#
#   bench/run.sh              build build/bench (Release, static PIE, hardened, as
#                             shipped) and build/bench-unhardened (the same
#                             sources, CD_HARDEN=OFF), measure, print
#   bench/run.sh --annotate   also print callgrind's per-function listing of the
#                             whole-process runs, tool and floor
#
# Instruction counts come from callgrind over the whole process and are
# repeatable for the same binaries and inputs, whatever else the machine is
# doing. Every measured command runs with an empty environment (so TZ is
# unset and the local time zone comes from /etc/localtime, as on a server),
# standard output to /dev/null, and a log file that already holds a line.
# The per-stage figures are differences of two whole-process runs on
# certificates that differ in one thing only (bench/shapes.h), so they rest
# on no internal interface. Installs nothing.
set -euo pipefail

annotate=0
for arg in "$@"; do
  case "$arg" in
    --annotate) annotate=1 ;;
    *) echo "usage: $0 [--annotate]" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
plain="$root/build/bench-unhardened"

# ---- what the machine must have ---------------------------------------------
missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed' || missing+=("$1"); }
need_cmd cmake cmake
need_cmd gcc gcc
need_cmd g++ g++
need_cmd valgrind valgrind
need_cmd callgrind_annotate valgrind
need_cmd ssh-keygen openssh-client
need_cmd strace strace
need_cmd dpkg-query dpkg
need_pkg libbenchmark-dev
need_pkg libssl-dev
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "bench/run.sh: missing Debian packages: ${missing[*]}" >&2
  echo "install them with: apt-get install ${missing[*]}" >&2
  exit 1
fi

# ---- build ---------------------------------------------------------------
# The tool and the floor as shipped (hardened: stack protector, FORTIFY,
# full RELRO, static PIE), and both again from the same sources without the
# protections (CD_HARDEN=OFF: static at a fixed address), to show what the
# protections cost.
echo "[${SECONDS} s] building $build and $plain ..." >&2
mkdir -p "$build" "$plain"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCD_STATIC=ON -DCD_BENCH=ON -DCD_HARDEN=ON \
  -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j2 --target certificate_decoder floor rusage make_bench_cert \
  make_large_cert sshwire_bench stage_cost >"$build/build.log" 2>&1 || { tail -50 "$build/build.log" >&2; exit 1; }
cmake -S "$root" -B "$plain" -DCMAKE_BUILD_TYPE=Release -DCD_STATIC=ON -DCD_BENCH=ON -DCD_HARDEN=OFF \
  -DBUILD_TESTING=OFF >"$plain/configure.log" 2>&1 ||
  { cat "$plain/configure.log" >&2; exit 1; }
cmake --build "$plain" -j2 --target certificate_decoder floor >"$plain/build.log" 2>&1 ||
  { tail -50 "$plain/build.log" >&2; exit 1; }
declare -A program=([tool]="$build/certificate_decoder/certificate_decoder" [floor]="$build/bench/floor"
  [plain-tool]="$plain/certificate_decoder/certificate_decoder" [plain-floor]="$plain/bench/floor"
  [true]=/bin/true)
valgrind=$(command -v valgrind)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs" "$work/cg" "$work/certs" "$work/bin"
# The programs run from copies: the linker writes its output in small pieces,
# and the page cache then holds it in small folios, so that the same bytes
# take about five more page faults a run than a file written whole, as an
# installed one is. Every program is measured the same way.
for who in tool floor plain-tool plain-floor; do
  cp "${program[$who]}" "$work/bin/$who"
  program[$who]="$work/bin/$who"
done

# ---- inputs --------------------------------------------------------------
echo "[${SECONDS} s] making certificates ..." >&2
keygen() { ssh-keygen -q "$@" </dev/null >/dev/null; }
keygen -t ed25519 -N '' -C ca -f "$work/ca_ed25519"
keygen -t ed25519 -N '' -C user -f "$work/typical"
keygen -s "$work/ca_ed25519" -I alice@example.org -n alice,ANY,bob -z 1001 -V +52w \
  "$work/typical.pub"
keygen -t rsa -b 4096 -N '' -C ca -f "$work/ca_rsa"
keygen -t rsa -b 4096 -N '' -C user -f "$work/rsa4096"
keygen -s "$work/ca_rsa" -t rsa-sha2-512 -I rsa-user -n alice,ANY,bob -z 1002 -V +52w \
  "$work/rsa4096.pub"
# ssh-keygen puts at most 256 principals in a certificate; this one has ~9,800,
# signed like the others.
"$build/bench/make_large_cert" >"$work/large-cert.pub"
# The typical certificate less its last 3 bytes: decoded whole, refused at the end.
awk '{ print $1, substr($2, 1, length($2) - 4), $3 }' "$work/typical-cert.pub" >"$work/failing-cert.pub"
for name in typical rsa4096 large failing; do
  awk '{ printf "%s", $2 }' "$work/$name-cert.pub" >"$work/certs/$name"
done
shapes=(one-principal nonce-short nonce-long principals-many principals-few keyid-long
  keyid-short same-6 same-14 same-15 same-31)
for name in "${shapes[@]}"; do
  "$build/bench/make_bench_cert" "$name" | tr -d '\n' >"$work/certs/$name"
done
# What bench/shapes.h holds; the per-principal and per-byte divisors below.
many=9000 few=1000 equal=2500 long_key_id=90000 short_key_id=6
equal_role() { local n=$1 r="role$1"; while [ ${#r} -lt "$n" ]; do r+=-; done; printf '%s' "${r:0:$n}"; }
# A default role of the principals' length that none of them equals: it costs
# the same comparison as the equal one, so that the difference of the two
# runs is the building and printing alone.
other_role() { local r; r=$(equal_role "$1"); printf '%s+' "${r:0:$1-1}"; }
chars() { wc -c <"$work/certs/$1" | tr -d ' '; }

# ---- measuring -----------------------------------------------------------
# The arguments of one run: log folder and file, output, default role, cert.
run_args() {
  local shape=$1 output=$2 role=${3:-}
  printf '%s\n' -logsdir="$work/logs" -logfilename="run.log" -output="$output"
  [ -n "$role" ] && printf '%s\n' -default_role="$role"
  printf '%s\n' -cert "$(cat "$work/certs/$shape")"
}
fresh_log() { printf 'seed line\n' >"$work/logs/run.log"; }

declare -A instr
key() { printf '%s' "$1 $2 $3 ${4:-}"; }
# measure WHO SHAPE OUTPUT [ROLE]: counts the whole process once, into instr.
measure() {
  local k args out
  k=$(key "$@")
  [ -n "${instr[$k]:-}" ] && return
  out="$work/cg/${k// /_}.out"
  mapfile -t args < <(run_args "$2" "$3" "${4:-}")
  fresh_log
  env -i "$valgrind" --tool=callgrind --callgrind-out-file="$out" \
    --log-file="$work/cg/${k// /_}.log" "${program[$1]}" "${args[@]}" >/dev/null 2>&1 || true
  instr[$k]=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
}
# I WHO SHAPE OUTPUT [ROLE]: a count that measure made.
I() { printf '%s' "${instr[$(key "$@")]}"; }

# faults WHO SHAPE: minor page faults and peak RSS (KiB) of a -output=p run,
# the run with the median faults of 15: a position-independent program lands
# at a new address each run, and how its segments fall on pages moves the
# count by a few.
faults() {
  local args i
  mapfile -t args < <(run_args "$2" p)
  for _ in $(seq 15); do
    fresh_log
    "$build/bench/rusage" "${program[$1]}" "${args[@]}"
  done | sort -n | sed -n 8p
}

# per DIVISOR A B: (A - B) / DIVISOR, two decimals.
per() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { printf "%.2f", (a - b) / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "[${SECONDS} s] checking the tool's exit statuses and the floor's system calls ..." >&2
inputs=(typical rsa4096 large one-principal failing)
declare -A label=([typical]="Ed25519, 3 principals" [rsa4096]="RSA-4096 key and CA"
  [large]="96 KiB, 9,800 principals" [one-principal]="96 KiB, one principal"
  [failing]="failing (truncated)")
declare -A expect_status=([typical]=0 [rsa4096]=0 [large]=0 [one-principal]=0 [failing]=1)
for name in "${inputs[@]}"; do
  mapfile -t args < <(run_args "$name" p)
  fresh_log
  set +e
  env -i "${program[tool]}" "${args[@]}" >/dev/null 2>"$work/$name.stderr"
  status=$?
  set -e
  if [ "$status" != "${expect_status[$name]}" ]; then
    echo "bench/run.sh: the tool exited $status on the $name input, expected ${expect_status[$name]}" >&2
    cat "$work/$name.stderr" "$work/logs/run.log" >&2 || true
    exit 1
  fi
done
# The floor's claim: the tool's system calls, in order, with the same
# arguments but for addresses, times and the program's own path; calls that
# manage memory (brk, mmap, munmap, mprotect) may differ and are left out.
syscalls() {
  local who=$1 shape=$2 output=$3 args
  mapfile -t args < <(run_args "$shape" "$output")
  fresh_log
  env -i strace -o "$work/strace.$who" -e 'trace=!brk,mmap,munmap,mprotect' -s 64 \
    "${program[$who]}" "${args[@]}" >/dev/null 2>&1 || true
  sed -E -e '/^(execve|readlink|getrandom|set_tid_address)\(/d' -e 's/0x[0-9a-f]+/ADDR/g' -e 's/ +=/ =/' \
    -e 's/[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} /TIME /g' "$work/strace.$who"
}
syscall_note="the same as the tool's"
for check in "typical p" "typical k" "typical s" "large p" "one-principal p"; do
  read -r shape output <<<"$check"
  syscalls tool "$shape" "$output" >"$work/syscalls.tool"
  syscalls floor "$shape" "$output" >"$work/syscalls.floor"
  if ! diff "$work/syscalls.tool" "$work/syscalls.floor" >"$work/syscalls.diff"; then
    syscall_note="NOT the same as the tool's on $shape -output=$output (diff below)"
    break
  fi
done

echo "[${SECONDS} s] measuring whole runs ..." >&2
true_instr=$(env -i "$valgrind" --tool=callgrind --callgrind-out-file="$work/cg/true.out" \
  --log-file="$work/cg/true.log" /bin/true && awk '/^(summary|totals):/ { print $2; exit }' "$work/cg/true.out")
declare -A size keygen_instr fault rss
for name in "${inputs[@]}"; do
  size[$name]=$(chars "$name")
  for who in tool floor; do
    [ "$name" = failing ] && [ "$who" = floor ] && continue  # the floor assumes valid input
    measure "$who" "$name" p
    read -r "fault[$who $name]" "rss[$who $name]" < <(faults "$who" "$name")
  done
  if [ -f "$work/$name-cert.pub" ]; then
    env -i "$valgrind" --tool=callgrind --callgrind-out-file="$work/cg/keygen-$name.out" \
      --log-file="$work/cg/keygen-$name.log" "$(command -v ssh-keygen)" -L -f "$work/$name-cert.pub" \
      >/dev/null 2>"$work/cg/keygen-$name.stderr" || true
    keygen_instr[$name]=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/cg/keygen-$name.out")
  else
    keygen_instr[$name]=-
  fi
done

# What the protections cost: the unhardened builds on the same inputs, and
# /bin/true's page faults (its instructions are counted above).
cost_inputs=(typical large one-principal)
for name in "${cost_inputs[@]}"; do
  for who in plain-tool plain-floor; do
    measure "$who" "$name" p
    read -r "fault[$who $name]" "rss[$who $name]" < <(faults "$who" "$name")
  done
done
read -r "fault[true typical]" "rss[true typical]" < <(faults true typical)

echo "[${SECONDS} s] measuring stages ..." >&2
declare -A stage
for who in tool floor; do
  for shape in nonce-long nonce-short principals-many principals-few same-6; do measure "$who" "$shape" s; done
  for shape in keyid-long keyid-short; do measure "$who" "$shape" k; done
  measure "$who" same-6 p ANY
  for n in 6 14 15 31; do
    measure "$who" "same-$n" p "$(other_role "$n")"
    measure "$who" "same-$n" p "$(equal_role "$n")"
  done
  stage[$who base64]=$(per $(($(chars nonce-long) - $(chars nonce-short))) \
    "$(I "$who" nonce-long s)" "$(I "$who" nonce-short s)")
  stage[$who reading]=$(per $((many - few)) \
    "$(I "$who" principals-many s)" "$(I "$who" principals-few s)")
  stage[$who quote_byte]=$(per $((long_key_id - short_key_id)) \
    "$(I "$who" keyid-long k)" "$(I "$who" keyid-short k)")
  # Comparing a principal with a default role of its length, against a role
  # whose length alone tells them apart; taken out of the quoting row.
  stage[$who compare]=$(per "$equal" "$(I "$who" same-6 p "$(other_role 6)")" "$(I "$who" same-6 p ANY)")
  stage[$who quote_principal]=$(awk -v a="$(I "$who" same-6 p "$(equal_role 6)")" \
    -v b="$(I "$who" same-6 s)" -v c="${stage[$who compare]}" -v n="$equal" \
    'BEGIN { printf "%.2f", (a - b) / n - c }')
  for n in 6 14 15 31; do
    stage[$who print_$n]=$(per "$equal" "$(I "$who" "same-$n" p "$(other_role "$n")")" \
      "$(I "$who" "same-$n" p "$(equal_role "$n")")")
  done
  stage[$who step]=$(awk -v a="${stage[$who print_15]}" -v b="${stage[$who print_14]}" \
    'BEGIN { printf "%.2f", a - b }')
done

# ---- the targets -------------------------------------------------------------
mapfile -t args < <(run_args one-principal p)
fresh_log
one_principal=$(($(env -i "${program[tool]}" "${args[@]}" | wc -c) - 1))
echo "Machine: $(lscpu | awk -F': *' '/^Model name/ { print $2; exit }'), $(nproc) cores," \
  "Linux $(uname -r); $(valgrind --version); TZ unset (/etc/localtime)"
echo
echo "Targets: each limit is the target with a 2% margin, as instruction counts move by"
echo "about 0.5% with path and argument lengths. Instructions are callgrind's, whole"
echo "process; page faults are minor faults (wait4 of a posix_spawn child), the median of 15 runs."
echo
row_format='| %-58s | %11s | %11s | %21s | %-6s |\n'
# shellcheck disable=SC2059
printf "$row_format" figure tool floor "target (limit)" result
printf '|%s|%s|%s|%s|%s|\n' ------------------------------------------------------------ \
  ------------: ------------: ----------------------: --------
# row LABEL TOOL FLOOR TARGET_TEXT LIMIT: one line, met when TOOL <= LIMIT.
row() {
  local verdict
  verdict=$(awk -v v="$2" -v max="$5" 'BEGIN { print (v <= max ? "met" : "MISSED") }')
  # shellcheck disable=SC2059
  printf "$row_format" "$1" "$2" "$3" "$4" "$verdict"
}
limit() { awk -v t="$1" 'BEGIN { printf "%.10g", t * 1.02 }'; }
typical=$(I tool typical p)
typical_floor=$(I floor typical p)
# A static PIE relocates itself before main (the floor as much): the absolute
# figure of the shipped build has a target of its own, and the earlier one
# holds for the same sources built without the protections.
row "typical run (Ed25519, 3 principals), instructions" "$typical" "$typical_floor" \
  "<= 45000 ($(limit 45000))" "$(limit 45000)"
row "  the same, built -DCD_HARDEN=OFF" "$(I plain-tool typical p)" "$(I plain-floor typical p)" \
  "<= 30000 ($(limit 30000))" "$(limit 30000)"
row "typical run / the floor" "$(ratio "$typical" "$typical_floor")" 1.000 \
  "<= 1.10 ($(limit 1.10))" "$(limit 1.10)"
row "96 KiB, 9,800 principals of 6 bytes, instructions" "$(I tool large p)" "$(I floor large p)" \
  "<= 2000000 ($(limit 2000000))" "$(limit 2000000)"
row "96 KiB, 9,800 principals / the floor" "$(ratio "$(I tool large p)" "$(I floor large p)")" 1.000 \
  "<= 1.0 ($(limit 1.0))" "$(limit 1.0)"
row "96 KiB, one principal of $one_principal bytes, instructions" "$(I tool one-principal p)" \
  "$(I floor one-principal p)" "<= 600000 ($(limit 600000))" "$(limit 600000)"
# The target is 4 for a portable scalar decoder and 1.5 once sshwire's has a
# vector path, which shows as intrinsics or vector types in its source.
base64_target=4 base64_kind="scalar"
if grep -qsE '#include <[a-z]*intrin\.h>|#include <arm_neon\.h>|vector_size' "$root"/sshwire/*.cpp \
    "$root"/sshwire/*.h; then
  base64_target=1.5 base64_kind="vector path"
fi
row "base64, instructions per character ($base64_kind)" "${stage[tool base64]}" "${stage[floor base64]}" \
  "<= $base64_target ($(limit $base64_target))" "$(limit $base64_target)"
row "quoting, instructions per byte of a long text" "${stage[tool quote_byte]}" \
  "${stage[floor quote_byte]}" "<= 2 ($(limit 2))" "$(limit 2)"
row "quoting, instructions per 6-byte principal" "${stage[tool quote_principal]}" \
  "${stage[floor quote_principal]}" "<= 60 ($(limit 60))" "$(limit 60)"
# shellcheck disable=SC2059
printf "$row_format" "  (comparing it with a role of its length, not in the row)" \
  "${stage[tool compare]}" "${stage[floor compare]}" - -
row "reading, instructions per principal" "${stage[tool reading]}" "${stage[floor reading]}" \
  "<= 25 ($(limit 25))" "$(limit 25)"
for n in 6 14 15 31; do
  row "building and printing, per printed principal of $n bytes" "${stage[tool print_$n]}" \
    "${stage[floor print_$n]}" "<= 50 ($(limit 50))" "$(limit 50)"
done
row "  step from 14 to 15 bytes (an allocation would show here)" "${stage[tool step]}" \
  "${stage[floor step]}" "<= 5 (5)" 5
row "page faults, typical run" "${fault[tool typical]}" "${fault[floor typical]}" \
  "<= 35 ($(limit 35))" "$(limit 35)"
row "page faults, 96 KiB, 9,800 principals" "${fault[tool large]}" "${fault[floor large]}" \
  "<= 150 ($(limit 150))" "$(limit 150)"
# Whole pages, counted the same way for both: no margin. At 96 KiB the
# tool's own gap to the floor is its memory, the 9,800 principals' list that
# its certificate record holds and the streaming floor never builds, there
# before the protections: shown, and the target there is what the
# protections add to the tool against what they add to the floor.
over() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
row "page faults over the floor's, typical run" "$(over "${fault[tool typical]}" "${fault[floor typical]}")" 0 \
  "<= 3 (3)" 3
gap=$(over "${fault[tool large]}" "${fault[floor large]}")
plain_gap=$(over "${fault[plain-tool large]}" "${fault[plain-floor large]}")
# shellcheck disable=SC2059
printf "$row_format" "  page faults over the floor's, 96 KiB" "$gap" 0 "(unhardened: $plain_gap)" -
row "page faults the protections add, less the floor's, 96 KiB" "$(over "$gap" "$plain_gap")" 0 \
  "<= 3 (3)" 3
echo
echo "The floor's system calls (strace, memory management left out) are $syscall_note."
[ -s "$work/syscalls.diff" ] && sed -n '1,40p' "$work/syscalls.diff"
cat <<EOF

How the stage rows are measured (certificates from bench/shapes.h; tool and floor alike):
- base64: two -output=s runs whose nonces differ by $(($(chars nonce-long) - $(chars nonce-short))) base64 characters.
- reading: two -output=s runs with $many and $few principals of 6 bytes, the nonce making up the size.
- quoting per byte: two -output=k runs with key ids of $long_key_id and $short_key_id bytes, at one size.
- quoting per principal: -output=p with each of $equal principals of 6 bytes equal to -default_role
  (nothing printed), less -output=s, divided by $equal, less the comparison row: -output=p with a
  default role of 6 bytes that no principal equals, less the same with -default_role=ANY.
- building and printing: -output=p with a default role of the principals' length that none equals
  (nothing left out), less the run with the role they all equal (all left out), divided by $equal;
  both compare every principal in full. The step row is the 15-byte figure less the 14-byte one.
EOF

# ---- whole-process table, with ssh-keygen -L ---------------------------------
echo
echo "Whole process, -output=p; /bin/true (dynamic): $true_instr instructions"
echo
printf '| %-24s | %8s | %12s | %12s | %8s | %14s | %7s | %7s | %8s | %8s |\n' \
  input "base64 B" "tool instr" "floor instr" "/ floor" "ssh-keygen -L" faults "floor" "RSS KiB" "floor"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------------------- ---------: -------------: \
  -------------: ---------: ---------------: --------: --------: ---------: ---------:
for name in "${inputs[@]}"; do
  floor_i=- over=-
  if [ "$name" != failing ]; then
    floor_i=$(I floor "$name" p)
    over=$(ratio "$(I tool "$name" p)" "$floor_i")
  fi
  printf '| %-24s | %8s | %12s | %12s | %8s | %14s | %7s | %7s | %8s | %8s |\n' "${label[$name]}" \
    "${size[$name]}" "$(I tool "$name" p)" "$floor_i" "$over" "${keygen_instr[$name]}" \
    "${fault[tool $name]}" "${fault[floor $name]:--}" "${rss[tool $name]}" "${rss[floor $name]:--}"
done
if grep -q . "$work/cg/keygen-large.stderr" 2>/dev/null; then
  # Its message names the temporary file; only the reason is of interest.
  echo
  echo "ssh-keygen -L refuses the 96 KiB certificate (it takes at most 256 principals):" \
    "$(head -1 "$work/cg/keygen-large.stderr" | sed 's/^.*: invalid key: /invalid key: /')"
fi

# ---- what the protections cost --------------------------------------------
echo
echo "What the protections cost: as shipped (stack protector, FORTIFY, stack-clash protection,"
echo "full RELRO, static PIE$(readelf -SW "${program[tool]}" | grep -q '\.relr\.dyn' && echo ' with packed relative relocations')) against the same sources"
echo "built with CD_HARDEN=OFF (static, fixed address), and against /bin/true (dynamic)."
echo "Instructions and page faults of a -output=p run; sizes of the binaries, not stripped."
echo
cost_format='| %-32s | %12s | %12s | %8s | %12s | %12s | %8s |\n'
# shellcheck disable=SC2059
printf "$cost_format" measure tool "unhardened" "cost" floor "unhardened" "cost"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ---------------------------------- -------------: -------------: ---------: \
  -------------: -------------: ---------:
cost_row() {
  local tool=$2 tool_plain=$3 floor=$4 floor_plain=$5
  # shellcheck disable=SC2059
  printf "$cost_format" "$1" "$tool" "$tool_plain" "$(awk -v a="$tool" -v b="$tool_plain" 'BEGIN { printf "%+d", a - b }')" \
    "$floor" "$floor_plain" "$(awk -v a="$floor" -v b="$floor_plain" 'BEGIN { printf "%+d", a - b }')"
}
for name in "${cost_inputs[@]}"; do
  cost_row "${label[$name]}, instr" "$(I tool "$name" p)" "$(I plain-tool "$name" p)" \
    "$(I floor "$name" p)" "$(I plain-floor "$name" p)"
done
for name in typical large; do
  cost_row "${label[$name]}, faults" "${fault[tool $name]}" "${fault[plain-tool $name]}" \
    "${fault[floor $name]}" "${fault[plain-floor $name]}"
done
bytes() { stat -c %s "$1"; }
cost_row "size, bytes" "$(bytes "${program[tool]}")" "$(bytes "${program[plain-tool]}")" \
  "$(bytes "${program[floor]}")" "$(bytes "${program[plain-floor]}")"
echo
echo "/bin/true: $true_instr instructions, ${fault[true typical]} page faults;" \
  "the typical run as shipped costs $(ratio "$typical" "$true_instr") times its instructions."

# ---- micro-benchmarks ------------------------------------------------------
echo "[${SECONDS} s] running micro-benchmarks ..." >&2
sizes=(1 4 16 64 96)  # KiB of certificate
# Repetitions interleaved at random, so that a burst of other load hits
# random sizes rather than a run of them.
"$build/bench/sshwire_bench" --benchmark_format=csv --benchmark_repetitions=7 \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  >"$work/bench.csv" 2>"$work/bench.log" || { cat "$work/bench.log" >&2; exit 1; }
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...: the best
# of the repetitions, the one least disturbed by whatever else runs.
bench_rows=$(awk -F, '$1 ~ /^"BM_/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
    gsub(/"/, "", $1); if ($6 > best[$1]) best[$1] = $6 }
    END { for (k in best) { split(k, p, "/"); printf "%s %s %.1f\n", p[1], p[2], best[k] / 1048576 } }' \
  "$work/bench.csv")
# The same stages counted by callgrind, inside the stage only, over about
# 1 MiB of certificates of each size: instructions per input byte (base64
# text for decoding, the decoded blob for reading).
for kib in "${sizes[@]}"; do
  bytes=$((kib * 1024))
  reps=$((1048576 / bytes))
  for name in base64 parse; do
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='sshwire::base64_decode*' \
      --toggle-collect='sshwire::parse_public_key*' --callgrind-out-file="$work/cg/stage.out" \
      --log-file="$work/cg/stage.log" "$build/bench/stage_cost" "$name" "$bytes" "$reps" ||
      { echo "bench/run.sh: stage_cost $name $bytes failed" >&2; exit 1; }
    total=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/cg/stage.out")
    input=$bytes
    [ "$name" = base64 ] && input=$(((bytes + 2) / 3 * 4))
    bench_rows+=$'\n'"$name $bytes $(awk -v t="$total" -v n=$((input * reps)) 'BEGIN { printf "%.2f", t / n }')"
  done
done
spread() {
  awk -v b="$1" '$1 == b { if (min == "" || $3 < min) min = $3; if ($3 > max) max = $3 }
    END { printf "%.1f", (max / min - 1) * 100 }' <<<"$bench_rows"
}
cell() { awk -v b="$1" -v n="$2" '$1 == b && $2 == n { print $3 }' <<<"$bench_rows"; }
echo
echo "Micro-benchmarks: MiB/s of input (best of 7 repetitions, CPU time) and"
echo "instructions per input byte inside the stage (callgrind)"
echo
printf '| %-11s | %14s | %14s | %14s | %14s |\n' "certificate" "base64 MiB/s" "base64 instr/B" \
  "parse MiB/s" "parse instr/B"
printf '|%s|%s|%s|%s|%s|\n' ------------- ---------------: ---------------: ---------------: \
  ---------------:
for kib in "${sizes[@]}"; do
  n=$((kib * 1024))
  printf '| %-11s | %14s | %14s | %14s | %14s |\n' "$kib KiB" "$(cell BM_Base64Decode $n)" \
    "$(cell base64 $n)" "$(cell BM_ParsePublicKey $n)" "$(cell parse $n)"
done
printf '| %-11s | %13s%% | %13s%% | %13s%% | %13s%% |\n' "spread" "$(spread BM_Base64Decode)" \
  "$(spread base64)" "$(spread BM_ParsePublicKey)" "$(spread parse)"

if [ "$annotate" = 1 ]; then
  for name in typical large one-principal; do
    for who in tool floor; do
      echo
      echo "---- callgrind, $who on the $name input: functions by self cost ----"
      # The listing's header repeats the whole command line, certificate included.
      callgrind_annotate --threshold=100 "$work/cg/${who}_${name}_p_.out" 2>/dev/null |
        grep -v '^Profiled target' | sed -n '/PROGRAM TOTALS/,$p' | sed -E 's# \[/[^]]*\]$##' | sed -n '1,40p'
    done
  done
fi
