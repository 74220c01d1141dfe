#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Whole-process cost of certificate_decoder beside /bin/true and
# `ssh-keygen -L`, peak memory, and the per-byte micro-benchmarks.
#
#   bench/run.sh              build build/bench (Release, static), measure, print
#   bench/run.sh --annotate   also print callgrind's per-function listing of each tool run
#
# Instruction counts come from callgrind and are repeatable for the same
# binaries and inputs, whatever else the machine is doing; every measured
# command runs with an empty environment, so TZ is unset and the local time
# zone comes from /etc/localtime, as on a server. Installs nothing.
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

# ---- what the machine must have ---------------------------------------------
missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed' || missing+=("$1"); }
need_cmd cmake cmake
need_cmd g++ g++
need_cmd valgrind valgrind
need_cmd callgrind_annotate valgrind
need_cmd ssh-keygen openssh-client
[ -x /usr/bin/time ] || missing+=(time)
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
echo "building $build ..." >&2
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCD_STATIC=ON -DCD_BENCH=ON \
  -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j2 --target certificate_decoder sshwire_bench make_large_cert stage_cost \
  >"$build/build.log" 2>&1 || { tail -50 "$build/build.log" >&2; exit 1; }
tool="$build/certificate_decoder/certificate_decoder"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs" "$work/cg"

# ---- inputs --------------------------------------------------------------
echo "making certificates ..." >&2
keygen() { ssh-keygen -q "$@" </dev/null >/dev/null; }
keygen -t ed25519 -N '' -C ca -f "$work/ca_ed25519"
keygen -t ed25519 -N '' -C user -f "$work/typical"
keygen -s "$work/ca_ed25519" -I alice@example.org -n alice,ANY,bob -z 1001 -V +52w \
  "$work/typical.pub"
keygen -t rsa -b 4096 -N '' -C ca -f "$work/ca_rsa"
keygen -t rsa -b 4096 -N '' -C user -f "$work/rsa4096"
keygen -s "$work/ca_rsa" -t rsa-sha2-512 -I rsa-user -n alice,ANY,bob -z 1002 -V +52w \
  "$work/rsa4096.pub"
# ssh-keygen puts at most 256 principals in a certificate; this one has ~9,800.
"$build/bench/make_large_cert" >"$work/large-cert.pub"
# The typical certificate less its last 3 bytes: decoded whole, refused at the end.
awk '{ print $1, substr($2, 1, length($2) - 4), $3 }' "$work/typical-cert.pub" >"$work/failing-cert.pub"

inputs=(typical rsa4096 large failing)
declare -A label=([typical]="Ed25519, 3 principals" [rsa4096]="RSA-4096 key and CA"
  [large]="96 KiB, 9,800 principals" [failing]="failing (truncated)")
declare -A expect_status=([typical]=0 [rsa4096]=0 [large]=0 [failing]=1)

# ---- measuring -----------------------------------------------------------
run_env() { env -i PATH=/usr/bin:/bin "$@"; }

# Prints the whole-process instruction count of a command.
instructions() {
  local name=$1; shift
  local out="$work/cg/$name.out"
  run_env valgrind --tool=callgrind --callgrind-out-file="$out" --log-file="$work/cg/$name.log" \
    "$@" >/dev/null 2>"$work/cg/$name.stderr" || true
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

# Prints the peak resident set size in KiB of a command.
peak_rss() {
  run_env /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

tool_args() {
  local name=$1
  printf '%s\n' -logsdir "$work/logs" -logfilename "$name.log" -output=p \
    -cert "$(awk '{ print $2 }' "$work/$name-cert.pub")"
}

echo "measuring ..." >&2
true_instr=$(instructions true /bin/true)
true_rss=$(peak_rss /bin/true)
declare -A size instr keygen_instr rss
for name in "${inputs[@]}"; do
  mapfile -t args < <(tool_args "$name")
  size[$name]=$(awk '{ print length($2) }' "$work/$name-cert.pub")
  set +e
  run_env "$tool" "${args[@]}" >/dev/null 2>"$work/$name.stderr"
  status=$?
  set -e
  if [ "$status" != "${expect_status[$name]}" ]; then
    echo "bench/run.sh: the tool exited $status on the $name input, expected ${expect_status[$name]}" >&2
    cat "$work/$name.stderr" "$work/logs/$name.log" >&2 || true
    exit 1
  fi
  instr[$name]=$(instructions "tool-$name" "$tool" "${args[@]}")
  keygen_instr[$name]=$(instructions "keygen-$name" ssh-keygen -L -f "$work/$name-cert.pub")
  rss[$name]=$(peak_rss "$tool" "${args[@]}")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v v="$1" -v max="$2" 'BEGIN { print (v <= max ? "met" : "MISSED") }'; }

# ---- whole-process table ---------------------------------------------------
echo "Machine: $(lscpu | awk -F': *' '/^Model name/ { print $2; exit }'), $(nproc) cores," \
  "Linux $(uname -r); $(valgrind --version); TZ unset (/etc/localtime)"
echo
echo "Whole process, instructions (callgrind); /bin/true: $true_instr instructions, $true_rss KiB peak RSS"
echo
printf '| %-24s | %8s | %12s | %9s | %14s | %10s | %12s |\n' \
  input "base64 B" "instructions" "/ true" "ssh-keygen -L" "/ keygen" "peak RSS KiB"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' -------------------------- ---------: -------------: \
  ----------: ---------------: -----------: -------------:
for name in "${inputs[@]}"; do
  printf '| %-24s | %8s | %12s | %9s | %14s | %10s | %12s |\n' "${label[$name]}" "${size[$name]}" \
    "${instr[$name]}" "$(ratio "${instr[$name]}" "$true_instr")" "${keygen_instr[$name]}" \
    "$(ratio "${instr[$name]}" "${keygen_instr[$name]}")" "${rss[$name]}"
done
printf '| %-24s | %8s | %12s | %9s | %14s | %10s | %12s |\n' "/bin/true" - "$true_instr" 1.000 - - \
  "$true_rss"
echo
if grep -q . "$work/cg/keygen-large.stderr" 2>/dev/null; then
  # Its message names the temporary file; only the reason is of interest.
  echo "ssh-keygen -L refuses the 96 KiB certificate (it takes at most 256 principals):" \
    "$(head -1 "$work/cg/keygen-large.stderr" | sed 's/^.*: invalid key: /invalid key: /')"
fi

# ---- micro-benchmarks ------------------------------------------------------
echo "running micro-benchmarks ..." >&2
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
  for stage in base64 parse; do
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='sshwire::base64_decode*' \
      --toggle-collect='sshwire::parse_public_key*' --callgrind-out-file="$work/cg/stage.out" \
      --log-file="$work/cg/stage.log" "$build/bench/stage_cost" "$stage" "$bytes" "$reps" ||
      { echo "bench/run.sh: stage_cost $stage $bytes failed" >&2; exit 1; }
    total=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/cg/stage.out")
    input=$bytes
    [ "$stage" = base64 ] && input=$(((bytes + 2) / 3 * 4))
    bench_rows+=$'\n'"$stage $bytes $(awk -v t="$total" -v n=$((input * reps)) 'BEGIN { printf "%.2f", t / n }')"
  done
done
spread() {
  awk -v b="$1" '$1 == b { if (min == "" || $3 < min) min = $3; if ($3 > max) max = $3 }
    END { printf "%.1f", (max / min - 1) * 100 }' <<<"$bench_rows"
}
cell() { awk -v b="$1" -v n="$2" '$1 == b && $2 == n { print $3 }' <<<"$bench_rows"; }
echo
echo "Micro-benchmarks: MiB/s of input (best of 7 repetitions, CPU time) and"
echo "instructions per input byte (callgrind)"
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
b64_spread=$(spread BM_Base64Decode)
b64_instr_spread=$(spread base64)
parse_spread=$(spread BM_ParsePublicKey)
parse_instr_spread=$(spread parse)
printf '| %-11s | %13s%% | %13s%% | %13s%% | %13s%% |\n' "spread" "$b64_spread" "$b64_instr_spread" \
  "$parse_spread" "$parse_instr_spread"

# ---- targets ---------------------------------------------------------------
typical_true=$(ratio "${instr[typical]}" "$true_instr")
typical_keygen=$(ratio "${instr[typical]}" "${keygen_instr[typical]}")
large_typical=$(ratio "${instr[large]}" "${instr[typical]}")
rss_true=$(ratio "${rss[typical]}" "$true_rss")
echo
echo "Targets"
echo
printf '| %-56s | %9s | %9s | %-6s |\n' target measured limit result
printf '|%s|%s|%s|%s|\n' ---------------------------------------------------------- ----------: ----------: --------
printf '| %-56s | %9s | %9s | %-6s |\n' "typical / /bin/true, instructions" "$typical_true" 1.0 \
  "$(verdict "$typical_true" 1.0)"
printf '| %-56s | %9s | %9s | %-6s |\n' "typical / ssh-keygen -L, instructions" "$typical_keygen" 0.01 \
  "$(verdict "$typical_keygen" 0.01)"
printf '| %-56s | %9s | %9s | %-6s |\n' "largest / typical, instructions" "$large_typical" 3.0 \
  "$(verdict "$large_typical" 3.0)"
for row in "base64_decode MiB/s:$b64_spread" "base64_decode instructions/byte:$b64_instr_spread" \
  "parse_public_key MiB/s:$parse_spread" "parse_public_key instructions/byte:$parse_instr_spread"; do
  printf '| %-56s | %8s%% | %8s%% | %-6s |\n' "${row%%:*} spread, 1 to 96 KiB" "${row##*:}" 20 \
    "$(verdict "${row##*:}" 20)"
done
printf '| %-56s | %9s | %9s | %-6s |\n' "typical / /bin/true, peak RSS" "$rss_true" "~1" "report"

if [ "$annotate" = 1 ]; then
  for name in "${inputs[@]}"; do
    echo
    echo "---- callgrind, tool on the $name input: functions by self cost ----"
    callgrind_annotate "$work/cg/tool-$name.out" 2>/dev/null | sed -n '1,60p'
  done
fi
