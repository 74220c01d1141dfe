#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What a run of certificate_decoder costs, beside the floor (bench/floor.c:
# the same system calls and output, the tool's vector base64 and quoting,
# and nothing else), against the targets; for both links of the tool
# (CD_STATIC=ON and OFF), each against a floor and an empty program linked
# the same way; then ssh-keygen -L for comparison and the per-byte
# micro-benchmarks.
#
#   bench/run.sh              build build/bench-static (Release, -DCD_STATIC=ON),
#                             build/bench-shared (-DCD_STATIC=OFF) and
#                             build/bench-unhardened (static, CD_HARDEN=OFF),
#                             measure, print
#   bench/run.sh --annotate   also print callgrind's per-function listing of the
#                             whole-process runs, tool and floor
#
# BENCH_TOOL_STATIC and BENCH_TOOL_SHARED, when set, name a tool binary to
# measure in place of the one built (an earlier version's, say) against
# the floor of these sources; BENCH_FLOOR_STATIC and BENCH_FLOOR_SHARED the
# same for the floor. BENCH_PAIRS sets the number of paired wall-time runs
# (default 300).
#
# Instruction counts come from callgrind over the whole process and are
# repeatable for the same binaries and inputs, whatever else the machine is
# doing. valgrind's own binary is started directly with an empty
# environment: Debian's valgrind script adds variables that every measured
# program would then scan at start-up. Every measured command runs with an
# empty environment (so TZ is unset and the local time zone comes from
# /etc/localtime, as on a server), standard output to /dev/null, and a log
# file that already holds a line. glibc's reading of Intel cache descriptors,
# a path taken only because valgrind's emulated CPU says Intel, is counted
# apart and left out of every other count. The per-stage figures are
# differences of two whole-process runs on certificates that differ in one
# thing only (bench/shapes.h), so they rest on no internal interface. Wall
# times are paired and interleaved runs, natively. Installs nothing.
set -euo pipefail

annotate=0
for arg in "$@"; do
  case "$arg" in
    --annotate) annotate=1 ;;
    *) echo "usage: $0 [--annotate]" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
links=(static shared)
declare -A build=([static]="$root/build/bench-static" [shared]="$root/build/bench-shared")
declare -A cd_static=([static]=ON [shared]=OFF)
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
# Debian's valgrind is a script that sets LD_LIBRARY_PATH and GLIBCXX_FORCE_NEW
# and execs valgrind.bin; elsewhere valgrind is the binary itself.
valgrind=$(command -v valgrind.bin || command -v valgrind)

# ---- build ---------------------------------------------------------------
# The tool, the floor and the empty program as shipped, on each link; and
# the static ones again without the protections (CD_HARDEN=OFF: static at a
# fixed address), to show what the protections cost.
configure() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCD_BENCH=ON -DBUILD_TESTING=OFF "$@" \
    >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; exit 1; }
}
compile() {
  local dir=$1
  shift
  cmake --build "$dir" -j2 --target "$@" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; exit 1; }
}
for link in "${links[@]}"; do
  echo "[${SECONDS} s] building ${build[$link]} ..." >&2
  configure "${build[$link]}" -DCD_STATIC="${cd_static[$link]}" -DCD_HARDEN=ON
  compile "${build[$link]}" certificate_decoder floor floor_unsandboxed empty
done
tools="${build[static]}"
compile "$tools" rusage pairs sandbox_cost make_bench_cert make_large_cert sshwire_bench stage_cost
echo "[${SECONDS} s] building $plain ..." >&2
configure "$plain" -DCD_STATIC=ON -DCD_HARDEN=OFF
compile "$plain" certificate_decoder floor empty

declare -A program=([true]=/bin/true)
for link in "${links[@]}"; do
  program[tool-$link]="${build[$link]}/certificate_decoder/certificate_decoder"
  program[floor-$link]="${build[$link]}/bench/floor"
  program[bare-$link]="${build[$link]}/bench/floor_unsandboxed"
  program[empty-$link]="${build[$link]}/bench/empty"
done
[ -n "${BENCH_TOOL_STATIC:-}" ] && program[tool-static]=$BENCH_TOOL_STATIC
[ -n "${BENCH_TOOL_SHARED:-}" ] && program[tool-shared]=$BENCH_TOOL_SHARED
[ -n "${BENCH_FLOOR_STATIC:-}" ] && program[floor-static]=$BENCH_FLOOR_STATIC
[ -n "${BENCH_FLOOR_SHARED:-}" ] && program[floor-shared]=$BENCH_FLOOR_SHARED
program[plain-tool]="$plain/certificate_decoder/certificate_decoder"
program[plain-floor]="$plain/bench/floor"
program[plain-empty]="$plain/bench/empty"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs" "$work/cg" "$work/certs" "$work/bin"
# The programs run from copies: the linker writes its output in small pieces,
# and the page cache then holds it in small folios, so that the same bytes
# take about five more page faults a run than a file written whole, as an
# installed one is. Every program is measured the same way.
for who in "${!program[@]}"; do
  [ "$who" = true ] && continue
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
"$tools/bench/make_large_cert" >"$work/large-cert.pub"
# The typical certificate less its last 3 bytes: decoded whole, refused at the end.
awk '{ print $1, substr($2, 1, length($2) - 4), $3 }' "$work/typical-cert.pub" >"$work/failing-cert.pub"
for name in typical rsa4096 large failing; do
  awk '{ printf "%s", $2 }' "$work/$name-cert.pub" >"$work/certs/$name"
done
shapes=(one-principal nonce-short nonce-long principals-many principals-few keyid-long
  keyid-short same-6 same-14 same-15 same-31)
for name in "${shapes[@]}"; do
  "$tools/bench/make_bench_cert" "$name" | tr -d '\n' >"$work/certs/$name"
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
count() { awk '/^(summary|totals):/ { print $2; exit }' "$1"; }

declare -A instr intel
key() { printf '%s' "$1 $2 $3 ${4:-}"; }
# callgrind OUT PROGRAM ARGS...: the whole process, valgrind itself started
# with an empty environment.
callgrind() {
  local out=$1
  shift
  fresh_log
  env -i "$valgrind" --tool=callgrind --callgrind-out-file="$out" --log-file="$out.log" "$@" \
    >/dev/null 2>&1 || true
}
# intel_path WHO: what glibc's reading of Intel cache descriptors costs WHO at
# start-up (handle_intel and what it calls), the same on every input.
intel_path() {
  [ -n "${intel[$1]:-}" ] && return
  local args out="$work/cg/intel-$1.out"
  mapfile -t args < <(run_args typical p)
  callgrind "$out" --collect-atstart=no '--toggle-collect=handle_intel*' "${program[$1]}" "${args[@]}"
  intel[$1]=$(count "$out")
}
# measure WHO SHAPE OUTPUT [ROLE]: counts the whole process once, into instr,
# less the cache-descriptor path.
measure() {
  local k args out
  k=$(key "$@")
  [ -n "${instr[$k]:-}" ] && return
  intel_path "$1"
  out="$work/cg/${k// /_}.out"
  mapfile -t args < <(run_args "$2" "$3" "${4:-}")
  callgrind "$out" "${program[$1]}" "${args[@]}"
  instr[$k]=$(($(count "$out") - ${intel[$1]}))
}
# I WHO SHAPE OUTPUT [ROLE]: a count that measure made.
I() { printf '%s' "${instr[$(key "$@")]}"; }

# memory WHO SHAPE: minor page faults, peak RSS, anonymous memory and RSS
# at exit (KiB) of a -output=p run: the run with the median faults of 15,
# as a position-independent program lands at a new address each run, and
# how its segments fall on pages moves the count by a few.
memory() {
  local args
  mapfile -t args < <(run_args "$2" p)
  for _ in $(seq 15); do
    fresh_log
    "$tools/bench/rusage" "${program[$1]}" "${args[@]}"
  done | sort -n | sed -n 8p
}

# per DIVISOR A B: (A - B) / DIVISOR, two decimals.
per() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { printf "%.2f", (a - b) / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# above A B E: (A - E) / (B - E), the work above the empty program.
above() { awk -v a="$1" -v b="$2" -v e="$3" 'BEGIN { printf "%.3f", (a - e) / (b - e) }'; }

echo "[${SECONDS} s] checking the tool's exit statuses and the floor's system calls ..." >&2
inputs=(typical rsa4096 large one-principal failing)
declare -A label=([typical]="Ed25519, 3 principals" [rsa4096]="RSA-4096 key and CA"
  [large]="96 KiB, 9,800 principals" [one-principal]="96 KiB, one principal"
  [failing]="failing (truncated)")
declare -A expect_status=([typical]=0 [rsa4096]=0 [large]=0 [one-principal]=0 [failing]=1)
for link in "${links[@]}"; do
  for name in "${inputs[@]}"; do
    mapfile -t args < <(run_args "$name" p)
    fresh_log
    set +e
    env -i "${program[tool-$link]}" "${args[@]}" >/dev/null 2>"$work/$name.stderr"
    status=$?
    set -e
    if [ "$status" != "${expect_status[$name]}" ]; then
      echo "bench/run.sh: the $link tool exited $status on the $name input, expected ${expect_status[$name]}" >&2
      cat "$work/$name.stderr" "$work/logs/run.log" >&2 || true
      exit 1
    fi
  done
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
declare -A syscall_note
for link in "${links[@]}"; do
  syscall_note[$link]="the same as the tool's"
  for check in "typical p" "typical k" "typical s" "large p" "one-principal p"; do
    read -r shape output <<<"$check"
    syscalls "tool-$link" "$shape" "$output" >"$work/syscalls.tool"
    syscalls "floor-$link" "$shape" "$output" >"$work/syscalls.floor"
    if ! diff "$work/syscalls.tool" "$work/syscalls.floor" >"$work/syscalls.diff.$link"; then
      syscall_note[$link]="NOT the same as the tool's on $shape -output=$output (diff below)"
      break
    fi
  done
done

echo "[${SECONDS} s] measuring whole runs ..." >&2
callgrind "$work/cg/true.out" /bin/true
intel_path true
true_instr=$(($(count "$work/cg/true.out") - ${intel[true]}))
declare -A size keygen_instr fault anon
for name in "${inputs[@]}"; do
  size[$name]=$(chars "$name")
  for link in "${links[@]}"; do
    for who in tool floor; do
      [ "$name" = failing ] && [ "$who" = floor ] && continue  # the floor assumes valid input
      measure "$who-$link" "$name" p
      read -r "fault[$who-$link $name]" _ "anon[$who-$link $name]" _ < <(memory "$who-$link" "$name")
    done
  done
  if [ -f "$work/$name-cert.pub" ]; then
    callgrind "$work/cg/keygen-$name.out" "$(command -v ssh-keygen)" -L -f "$work/$name-cert.pub"
    env -i "$(command -v ssh-keygen)" -L -f "$work/$name-cert.pub" >/dev/null 2>"$work/cg/keygen-$name.stderr" || true
    keygen_instr[$name]=$(count "$work/cg/keygen-$name.out")
  fi
done
keygen_instr[large]=-
for link in "${links[@]}"; do
  measure "empty-$link" typical p
  read -r "fault[empty-$link typical]" _ "anon[empty-$link typical]" _ < <(memory "empty-$link" typical)
done
# The same sources without the protections, on the inputs the cost table
# shows, and /bin/true's memory (its instructions are counted above).
cost_inputs=(typical large one-principal)
for name in "${cost_inputs[@]}"; do
  for who in plain-tool plain-floor; do
    measure "$who" "$name" p
    read -r "fault[$who $name]" _ "anon[$who $name]" _ \
      < <(memory "$who" "$name")
  done
done
measure plain-empty typical p
read -r "fault[true typical]" _ "anon[true typical]" _ \
  < <(memory true typical)

# What the tool spends reading the typical certificate into its record
# (sshwire's parse, all of it checked, and what it calls), which the floor,
# reading only up to the field it prints, does not.
mapfile -t args < <(run_args typical p)
callgrind "$work/cg/parse.out" --collect-atstart=no '--toggle-collect=sshwire::parse_public_key*' \
  '--toggle-collect=sshwire::read_public_key*' \
  "${program[tool-static]}" "${args[@]}"
parse_typical=$(count "$work/cg/parse.out")

echo "[${SECONDS} s] measuring stages ..." >&2
declare -A stage
for who in tool-static floor-static; do
  for shape in nonce-long nonce-short principals-many principals-few same-6; do measure "$who" "$shape" s; done
  for shape in principals-many principals-few; do measure "$who" "$shape" p; done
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
  stage[$who principal]=$(per $((many - few)) \
    "$(I "$who" principals-many p)" "$(I "$who" principals-few p)")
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

echo "[${SECONDS} s] timing paired runs ..." >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# wall A B SHAPE: "median-A median-B ratio p10 p90" of paired runs, natively.
pairs_n=${BENCH_PAIRS:-300}
wall() {
  local args
  mapfile -t args < <(run_args "$3" p)
  PAIRS_LOG="$work/logs/run.log" "$tools/bench/pairs" "$pairs_n" "${program[$1]}" "${args[@]}" -- \
    "${program[$2]}" "${args[@]}"
}
declare -A walls
for link in "${links[@]}"; do
  walls[tool-floor $link]=$(wall "tool-$link" "floor-$link" typical)
  walls[tool-floor-large $link]=$(wall "tool-$link" "floor-$link" large)
  walls[tool-true $link]=$(wall "tool-$link" true typical)
  walls[floor-true $link]=$(wall "floor-$link" true typical)
  walls[floor-bare $link]=$(wall "floor-$link" "bare-$link" typical)
done
install_cost=$("$tools/bench/sandbox_cost" 300)

# ---- the targets -------------------------------------------------------------
mapfile -t args < <(run_args one-principal p)
fresh_log
one_principal=$(($(env -i "${program[tool-static]}" "${args[@]}" | wc -c) - 1))
echo "Machine: $(lscpu | awk -F': *' '/^Model name/ { print $2; exit }'), $(nproc) cores," \
  "Linux $(uname -r); $(valgrind --version) (${valgrind##*/}, empty environment); TZ unset (/etc/localtime)"
[ -n "${BENCH_TOOL_STATIC:-}${BENCH_TOOL_SHARED:-}" ] &&
  echo "The tool measured: ${BENCH_TOOL_STATIC:-as built} (static), ${BENCH_TOOL_SHARED:-as built} (shared)"
[ -n "${BENCH_FLOOR_STATIC:-}${BENCH_FLOOR_SHARED:-}" ] &&
  echo "The floor measured: ${BENCH_FLOOR_STATIC:-as built} (static), ${BENCH_FLOOR_SHARED:-as built} (shared)"
echo "Load average before the wall times: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Targets: each limit on instructions is the target with a 2% margin, as counts move"
echo "by about 0.5% with path and argument lengths. Instructions are callgrind's, whole"
echo "process, less glibc's reading of Intel cache descriptors (its own row); page faults"
echo "and memory are the run with the median faults of 15 (anonymous memory: its peak, read"
echo "under ptrace where memory can be given back); wall times are the median of $pairs_n pairs"
echo "of runs, interleaved, with the 10th to 90th percentile of the pairs' ratios."
row_format='| %-62s | %11s | %11s | %21s | %-6s |\n'
# row LABEL TOOL FLOOR TARGET_TEXT LIMIT: one line, met when TOOL <= LIMIT.
row() {
  local verdict
  verdict=$(awk -v v="$2" -v max="$5" 'BEGIN { print (v <= max ? "met" : "MISSED") }')
  # shellcheck disable=SC2059
  printf "$row_format" "$1" "$2" "$3" "$4" "$verdict"
}
# info LABEL TOOL FLOOR [NOTE]: a figure shown beside the targets.
info() {
  # shellcheck disable=SC2059
  printf "$row_format" "$1" "$2" "$3" "${4:--}" -
}
limit() { awk -v t="$1" 'BEGIN { printf "%.10g", t * 1.02 }'; }
header() {
  # shellcheck disable=SC2059
  printf "$row_format" "$1" tool floor "target (limit)" result
  printf '|%s|%s|%s|%s|%s|\n' ---------------------------------------------------------------- \
    ------------: ------------: ----------------------: --------
}
# The list of principals that the certificate's record holds, built as the
# certificate is read, which the streaming floor never builds: what reading
# costs per principal (the floor's figure is 0, it does not look inside the
# principals to print a serial) times the principals.
record() { awk -v r="${stage[tool-static reading]}" -v n="$1" 'BEGIN { printf "%d", r * n }'; }
wall_ratio() { awk '{ print $3 }' <<<"$1"; }
wall_spread() { awk '{ printf "%s-%s", $4, $5 }' <<<"$1"; }
wall_us() { awk -v f="$2" '{ print $f }' <<<"$1"; }
for link in "${links[@]}"; do
  t=tool-$link f=floor-$link e=empty-$link
  echo
  if [ "$link" = static ]; then
    echo "Link: -DCD_STATIC=ON ($(file -b "${program[$t]}" | cut -d, -f1,5 | sed 's/  */ /g'))"
  else
    echo "Link: -DCD_STATIC=OFF ($(file -b "${program[$t]}" | cut -d, -f1,5 | sed 's/  */ /g');" \
      "shared: $(readelf -dW "${program[$t]}" | awk '/NEEDED/ { gsub(/[][]/, "", $NF); printf "%s ", $NF }'))"
  fi
  echo
  header figure
  typical=$(I "$t" typical p) typical_floor=$(I "$f" typical p) empty=$(I "$e" typical p)
  info "glibc reading Intel cache descriptors (valgrind's CPU), instr" "${intel[$t]}" "${intel[$f]}" \
    "in no other row"
  info "an empty program linked the same way, instructions" "$empty" "$empty"
  if [ "$link" = static ]; then
    row "typical run (Ed25519, 3 principals), instructions" "$typical" "$typical_floor" \
      "<= 45000 ($(limit 45000))" "$(limit 45000)"
    row "  the same, built -DCD_HARDEN=OFF" "$(I plain-tool typical p)" "$(I plain-floor typical p)" \
      "<= 30000 ($(limit 30000))" "$(limit 30000)"
  else
    info "typical run (Ed25519, 3 principals), instructions" "$typical" "$typical_floor"
  fi
  row "typical run / the floor" "$(ratio "$typical" "$typical_floor")" 1.000 \
    "<= 1.10 ($(limit 1.10))" "$(limit 1.10)"
  info "  above the empty program / the floor's" "$(above "$typical" "$typical_floor" "$empty")" 1.000
  [ "$link" = static ] &&
    info "  of which reading the certificate into its record, instr" "$parse_typical" - "sshwire's parse"
  large=$(I "$t" large p) large_floor=$(I "$f" large p)
  info "96 KiB, 9,800 principals, instructions" "$large" "$large_floor"
  info "  the list of principals (the record), instructions" "$(record 9800)" 0 \
    "reading x 9,800"
  info "96 KiB, 9,800 principals / the floor" "$(ratio "$large" "$large_floor")" 1.000
  info "  above the empty program / the floor's" "$(above "$large" "$large_floor" "$empty")" 1.000
  row "  less the list / the floor" "$(ratio $((large - $(record 9800))) "$large_floor")" 1.000 \
    "<= 1.05 ($(limit 1.05))" "$(limit 1.05)"
  one=$(I "$t" one-principal p) one_floor=$(I "$f" one-principal p)
  info "96 KiB, one principal of $one_principal bytes, instructions" "$one" "$one_floor"
  row "96 KiB, one principal / the floor" "$(ratio "$one" "$one_floor")" 1.000 \
    "<= 1.0 ($(limit 1.0))" "$(limit 1.0)"
  info "  above the empty program / the floor's" "$(above "$one" "$one_floor" "$empty")" 1.000
  if [ "$link" = static ]; then
    info "a principal of a -output=p run, instructions" "${stage[$t principal]}" "${stage[$f principal]}"
    info "  of which the list of principals (reading)" "${stage[$t reading]}" "${stage[$f reading]}"
    per_principal=$(awk -v a="${stage[$t principal]}" -v r="${stage[$t reading]}" \
      'BEGIN { printf "%.2f", a - r }')
    row "  less the list / the floor's" "$(ratio "$per_principal" "${stage[$f principal]}")" 1.000 \
      "<= 1.05 ($(limit 1.05))" "$(limit 1.05)"
    # The target is 4 for a portable scalar decoder and 1.5 once sshwire's has a
    # vector path, which shows as intrinsics or vector types in its source.
    base64_target=4 base64_kind="scalar"
    if grep -qsE '#include <[a-z]*intrin\.h>|#include <arm_neon\.h>|vector_size' "$root"/sshwire/*.cpp \
        "$root"/sshwire/*.h; then
      base64_target=1.5 base64_kind="vector path"
    fi
    row "base64, instructions per character ($base64_kind)" "${stage[$t base64]}" "${stage[$f base64]}" \
      "<= $base64_target ($(limit $base64_target))" "$(limit $base64_target)"
    row "quoting, instructions per byte of a long text" "${stage[$t quote_byte]}" \
      "${stage[$f quote_byte]}" "<= 2 ($(limit 2))" "$(limit 2)"
    row "quoting, instructions per 6-byte principal" "${stage[$t quote_principal]}" \
      "${stage[$f quote_principal]}" "<= 60 ($(limit 60))" "$(limit 60)"
    info "  (comparing it with a role of its length, not in the row)" "${stage[$t compare]}" \
      "${stage[$f compare]}"
    row "reading, instructions per principal" "${stage[$t reading]}" "${stage[$f reading]}" \
      "<= 25 ($(limit 25))" "$(limit 25)"
    for n in 6 14 15 31; do
      row "building and printing, per printed principal of $n bytes" "${stage[$t print_$n]}" \
        "${stage[$f print_$n]}" "<= 50 ($(limit 50))" "$(limit 50)"
    done
    row "  step from 14 to 15 bytes (an allocation would show here)" "${stage[$t step]}" \
      "${stage[$f step]}" "<= 5 (5)" 5
  fi
  if [ "$link" = static ]; then
    row "page faults, typical run" "${fault[$t typical]}" "${fault[$f typical]}" \
      "<= 35 ($(limit 35))" "$(limit 35)"
  else
    info "page faults, typical run" "${fault[$t typical]}" "${fault[$f typical]}"
  fi
  row "page faults over the floor's, typical run" \
    "$((${fault[$t typical]} - ${fault[$f typical]}))" 0 "<= 3 (3)" 3
  info "page faults, 96 KiB, 9,800 principals" "${fault[$t large]}" "${fault[$f large]}"
  info "peak anonymous memory, KiB, typical run" "${anon[$t typical]}" "${anon[$f typical]}" \
    "empty: ${anon[$e typical]}"
  info "peak anonymous memory, KiB, 96 KiB, 9,800 principals" "${anon[$t large]}" "${anon[$f large]}"
  info "  the list of principals, KiB (16 bytes each)" $((9800 * 16 / 1024)) 0
  info "peak anonymous memory, KiB, 96 KiB, one principal" "${anon[$t one-principal]}" \
    "${anon[$f one-principal]}"
  w=${walls[tool-floor $link]}
  info "wall time, typical run, us (median of the pairs)" "$(wall_us "$w" 1)" "$(wall_us "$w" 2)"
  info "  tool / floor, both sandboxed (median pair, p10-p90)" "$(wall_ratio "$w")" 1.000 "$(wall_spread "$w")"
  w=${walls[tool-floor-large $link]}
  info "wall time, 96 KiB, 9,800 principals: tool / floor" "$(wall_ratio "$w")" 1.000 "$(wall_spread "$w")"
  w=${walls[tool-true $link]}
  row "wall time, typical run / /bin/true's (p10-p90: $(wall_spread "$w"))" "$(wall_ratio "$w")" \
    "$(wall_us "$w" 2) us" "<= 1.0" 1.0
  # What the same work costs at best on this link: the floor against /bin/true.
  w=${walls[floor-true $link]}
  info "  the floor / /bin/true's (p10-p90: $(wall_spread "$w"))" - "$(wall_ratio "$w")" \
    "$(wall_us "$w" 2) us"
  w=${walls[floor-bare $link]}
  info "the sandbox, natively: floor / floor without it" "$(wall_ratio "$w")" 1.000 "$(wall_spread "$w")"
  info "  the same, us (median floor, median floor without it)" "$(wall_us "$w" 1)" "$(wall_us "$w" 2)"
  echo
  echo "The floor's system calls (strace, memory management left out) are ${syscall_note[$link]}."
  [ -s "$work/syscalls.diff.$link" ] && sed -n '1,40p' "$work/syscalls.diff.$link"
done
echo
echo "Installing the filter alone, natively (bench/sandbox_cost, 300 fresh processes each):"
echo "$install_cost"
cat <<EOT

How the stage rows are measured (certificates from bench/shapes.h; tool and floor alike):
- base64: two -output=s runs whose nonces differ by $(($(chars nonce-long) - $(chars nonce-short))) base64 characters.
- reading: two -output=s runs with $many and $few principals of 6 bytes, the nonce making up the size.
- a principal of a -output=p run: the same two certificates, -output=p.
- quoting per byte: two -output=k runs with key ids of $long_key_id and $short_key_id bytes, at one size.
- quoting per principal: -output=p with each of $equal principals of 6 bytes equal to -default_role
  (nothing printed), less -output=s, divided by $equal, less the comparison row: -output=p with a
  default role of 6 bytes that no principal equals, less the same with -default_role=ANY.
- building and printing: -output=p with a default role of the principals' length that none equals
  (nothing left out), less the run with the role they all equal (all left out), divided by $equal;
  both compare every principal in full. The step row is the 15-byte figure less the 14-byte one.
EOT

# ---- whole-process table, with ssh-keygen -L ---------------------------------
whole_format='| %-24s | %-6s | %8s | %10s | %10s | %7s | %7s | %12s | %6s | %6s | %9s | %9s |\n'
echo
echo "Whole process, -output=p, less the cache-descriptor path; /bin/true (dynamic): $true_instr"
echo "instructions; peak anonymous memory in KiB; \"above\": the work above the empty program,"
echo "over the floor's"
echo
# shellcheck disable=SC2059
printf "$whole_format" input link "base64 B" "tool instr" "floor instr" "/ floor" "above" "ssh-keygen -L" \
  faults floor "anon KiB" floor
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------------------- -------- ---------: \
  -----------: -----------: --------: --------: -------------: -------: -------: ----------: ----------:
for name in "${inputs[@]}"; do
  for link in "${links[@]}"; do
    t=tool-$link f=floor-$link
    floor_i=- over=- up=-
    if [ "$name" != failing ]; then
      floor_i=$(I "$f" "$name" p)
      over=$(ratio "$(I "$t" "$name" p)" "$floor_i")
      up=$(above "$(I "$t" "$name" p)" "$floor_i" "$(I "empty-$link" typical p)")
    fi
    # shellcheck disable=SC2059
    printf "$whole_format" "${label[$name]}" "$link" "${size[$name]}" "$(I "$t" "$name" p)" "$floor_i" \
      "$over" "$up" "${keygen_instr[$name]:--}" "${fault[$t $name]}" "${fault[$f $name]:--}" \
      "${anon[$t $name]}" "${anon[$f $name]:--}"
  done
done
if grep -q . "$work/cg/keygen-large.stderr" 2>/dev/null; then
  # Its message names the temporary file; only the reason is of interest.
  echo
  echo "ssh-keygen -L refuses the 96 KiB certificate (it takes at most 256 principals):" \
    "$(head -1 "$work/cg/keygen-large.stderr" | sed 's/^.*: invalid key: /invalid key: /')"
fi

# ---- what the protections cost --------------------------------------------
echo
echo "What the protections cost: the static link as shipped (stack protector, FORTIFY,"
echo "stack-clash protection, full RELRO, static PIE$(readelf -SW "${program[tool-static]}" | grep -q '\.relr\.dyn' && echo ' with packed relative relocations'))"
echo "against the same sources built with CD_HARDEN=OFF (static, fixed address)."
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
  cost_row "${label[$name]}, instr" "$(I tool-static "$name" p)" "$(I plain-tool "$name" p)" \
    "$(I floor-static "$name" p)" "$(I plain-floor "$name" p)"
done
for name in typical large; do
  cost_row "${label[$name]}, faults" "${fault[tool-static $name]}" "${fault[plain-tool $name]}" \
    "${fault[floor-static $name]}" "${fault[plain-floor $name]}"
done
bytes() { stat -c %s "$1"; }
cost_row "size, bytes" "$(bytes "${program[tool-static]}")" "$(bytes "${program[plain-tool]}")" \
  "$(bytes "${program[floor-static]}")" "$(bytes "${program[plain-floor]}")"
cost_row "empty program, instr" "$(I empty-static typical p)" "$(I plain-empty typical p)" \
  "$(I empty-static typical p)" "$(I plain-empty typical p)"
echo
echo "/bin/true: $true_instr instructions (less its ${intel[true]} of the cache-descriptor path),"
echo "${fault[true typical]} page faults, ${anon[true typical]} KiB anonymous at its peak; the typical run as"
echo "shipped (static) costs $(ratio "$(I tool-static typical p)" "$true_instr") times its instructions."

# ---- micro-benchmarks ------------------------------------------------------
echo "[${SECONDS} s] running micro-benchmarks ..." >&2
sizes=(1 4 16 64 96)  # KiB of certificate
# Repetitions interleaved at random, so that a burst of other load hits
# random sizes rather than a run of them.
"$tools/bench/sshwire_bench" --benchmark_format=csv --benchmark_repetitions=7 \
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
    env -i "$valgrind" --tool=callgrind --collect-atstart=no --toggle-collect='sshwire::base64_decode*' \
      --toggle-collect='sshwire::parse_public_key*' --callgrind-out-file="$work/cg/stage.out" \
      --log-file="$work/cg/stage.log" "$tools/bench/stage_cost" "$name" "$bytes" "$reps" ||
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
    for who in tool-static floor-static; do
      echo
      echo "---- callgrind, $who on the $name input: functions by self cost ----"
      # The listing's header repeats the whole command line, certificate included.
      callgrind_annotate --threshold=100 "$work/cg/${who}_${name}_p_.out" 2>/dev/null |
        grep -v '^Profiled target' | sed -n '/PROGRAM TOTALS/,$p' | sed -E 's# \[/[^]]*\]$##' | sed -n '1,40p'
    done
  done
fi
