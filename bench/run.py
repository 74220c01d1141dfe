#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a run of certificate_decoder costs, beside the floor (bench/floor.c:
the same system calls and output, the tool's vector base64 and quoting, and
nothing else), against the targets; for both links of the tool (CD_STATIC=ON
and OFF), each against a floor and an empty program linked the same way;
then ssh-keygen -L for comparison and the per-byte micro-benchmarks.

  bench/run.sh              build build/bench-static (Release, -DCD_STATIC=ON),
                            build/bench-shared (-DCD_STATIC=OFF) and
                            build/bench-unhardened (static, CD_HARDEN=OFF),
                            measure, print
  bench/run.sh --annotate   also print callgrind's per-function listing of the
                            whole-process runs, tool and floor

BENCH_TOOL_STATIC and BENCH_TOOL_SHARED, when set, name a tool binary to
measure in place of the one built (an earlier version's, say) against the
floor of these sources; BENCH_FLOOR_STATIC and BENCH_FLOOR_SHARED the same
for the floor. BENCH_PAIRS sets the number of paired wall-time runs (default
300).

Instruction counts come from callgrind over the whole process and are
repeatable for the same binaries and inputs, whatever else the machine is
doing. valgrind's own binary is started directly with an empty environment:
Debian's valgrind script adds variables that every measured program would
then scan at start-up. Every measured command runs with an empty environment
(so TZ is unset and the local time zone comes from /etc/localtime, as on a
server), standard output to /dev/null, and a log file that already holds a
line. glibc's reading of Intel cache descriptors, a path taken only because
valgrind's emulated CPU says Intel, is counted apart and left out of every
other count. The per-stage figures are differences of two whole-process runs
on certificates that differ in one thing only (bench/shapes.h), so they rest
on no internal interface. Wall times are paired and interleaved runs,
natively. Installs nothing.

The program reads in the order of what it prints: the inputs, then each
figure as a function of the measurements, then the tables, row by row.
"""

import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LINKS = ("static", "shared")
BUILD = {"static": ROOT / "build/bench-static", "shared": ROOT / "build/bench-shared"}
CD_STATIC = {"static": "ON", "shared": "OFF"}
PLAIN = ROOT / "build/bench-unhardened"
STARTED = time.monotonic()


def progress(text):
    print(f"[{int(time.monotonic() - STARTED)} s] {text}", file=sys.stderr, flush=True)


def die(text):
    print(f"bench/run.sh: {text}", file=sys.stderr)
    sys.exit(1)


def output_of(*argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


# ---- the figures' formats, as the tables print them -------------------------

def per(divisor, a, b):
    """(A - B) / DIVISOR, two decimals."""
    return f"{(float(a) - float(b)) / divisor:.2f}"


def ratio(a, b):
    return f"{float(a) / float(b):.3f}"


def above(a, b, empty):
    """(A - E) / (B - E): the work above the empty program, over the floor's."""
    return f"{(float(a) - float(empty)) / (float(b) - float(empty)):.3f}"


def limit(target):
    """The target with the 2% margin that instruction counts need."""
    return f"{target * 1.02:.10g}"


# ---- what the machine must have ---------------------------------------------

def check_machine():
    missing = set()
    for command, package in (("cmake", "cmake"), ("gcc", "gcc"), ("g++", "g++"),
                             ("valgrind", "valgrind"), ("callgrind_annotate", "valgrind"),
                             ("ssh-keygen", "openssh-client"), ("strace", "strace"),
                             ("dpkg-query", "dpkg")):
        if shutil.which(command) is None:
            missing.add(package)
    for package in ("libbenchmark-dev", "libssl-dev"):
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                                capture_output=True, text=True)
        if "ok installed" not in status.stdout:
            missing.add(package)
    if missing:
        names = " ".join(sorted(missing))
        print(f"bench/run.sh: missing Debian packages: {names}", file=sys.stderr)
        print(f"install them with: apt-get install {names}", file=sys.stderr)
        sys.exit(1)


# ---- build -------------------------------------------------------------------
# The tool, the floor and the empty program as shipped, on each link; and the
# static ones again without the protections (CD_HARDEN=OFF: static at a fixed
# address), to show what the protections cost.

def configure(folder, *options):
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "configure.log"
    with open(log, "w") as out:
        done = subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                               "-DCD_BENCH=ON", "-DBUILD_TESTING=OFF", *options],
                              stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.stderr.write(log.read_text())
        sys.exit(1)


def compile_targets(folder, *targets):
    log = folder / "build.log"
    with open(log, "w") as out:
        done = subprocess.run(["cmake", "--build", folder, "-j2", "--target", *targets],
                              stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.stderr.write("\n".join(log.read_text().splitlines()[-50:]) + "\n")
        sys.exit(1)


def build():
    for link in LINKS:
        progress(f"building {BUILD[link]} ...")
        configure(BUILD[link], f"-DCD_STATIC={CD_STATIC[link]}", "-DCD_HARDEN=ON")
        compile_targets(BUILD[link], "certificate_decoder", "floor", "floor_unsandboxed", "empty")
    compile_targets(BUILD["static"], "rusage", "pairs", "sandbox_cost", "make_bench_cert",
                    "make_large_cert", "sshwire_bench", "stage_cost")
    progress(f"building {PLAIN} ...")
    configure(PLAIN, "-DCD_STATIC=ON", "-DCD_HARDEN=OFF")
    compile_targets(PLAIN, "certificate_decoder", "floor", "empty")


def programs(work):
    """The measured programs by name, each run from a copy: the linker writes
    its output in small pieces, and the page cache then holds it in small
    folios, so that the same bytes take about five more page faults a run
    than a file written whole, as an installed one is. Every program is
    measured the same way."""
    built = {}
    for link in LINKS:
        built[f"tool-{link}"] = BUILD[link] / "certificate_decoder/certificate_decoder"
        built[f"floor-{link}"] = BUILD[link] / "bench/floor"
        built[f"bare-{link}"] = BUILD[link] / "bench/floor_unsandboxed"
        built[f"empty-{link}"] = BUILD[link] / "bench/empty"
    for who, variable in (("tool-static", "BENCH_TOOL_STATIC"), ("tool-shared", "BENCH_TOOL_SHARED"),
                          ("floor-static", "BENCH_FLOOR_STATIC"),
                          ("floor-shared", "BENCH_FLOOR_SHARED")):
        if os.environ.get(variable):
            built[who] = Path(os.environ[variable])
    built["plain-tool"] = PLAIN / "certificate_decoder/certificate_decoder"
    built["plain-floor"] = PLAIN / "bench/floor"
    built["plain-empty"] = PLAIN / "bench/empty"
    program = {"true": "/bin/true"}
    for who, path in built.items():
        copy = work / "bin" / who
        shutil.copy(path, copy)
        program[who] = str(copy)
    return program


# ---- inputs --------------------------------------------------------------------
INPUTS = ("typical", "rsa4096", "large", "one-principal", "failing")
LABEL = {"typical": "Ed25519, 3 principals", "rsa4096": "RSA-4096 key and CA",
         "large": "96 KiB, 9,800 principals", "one-principal": "96 KiB, one principal",
         "failing": "failing (truncated)"}
# The inputs that the table of what the protections cost shows.
COST_INPUTS = ("typical", "large", "one-principal")
EXPECT_STATUS = {"typical": 0, "rsa4096": 0, "large": 0, "one-principal": 0, "failing": 1}
SHAPES = ("one-principal", "nonce-short", "nonce-long", "principals-many", "principals-few",
          "keyid-long", "keyid-short", "same-6", "same-14", "same-15", "same-31")
# What bench/shapes.h holds; the per-principal and per-byte divisors below.
MANY, FEW, EQUAL, LONG_KEY_ID, SHORT_KEY_ID = 9000, 1000, 2500, 90000, 6


def equal_role(n):
    """The role that every principal of the same-N certificate is."""
    role = f"role{n}"
    return (role + "-" * n)[:n]


def other_role(n):
    """A default role of the principals' length that none of them equals: it
    costs the same comparison as the equal one, so that the difference of the
    two runs is the building and printing alone."""
    return equal_role(n)[:n - 1] + "+"


def make_inputs(work, tools):
    progress("making certificates ...")

    def keygen(*args):
        subprocess.run(["ssh-keygen", "-q", *args], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)

    keygen("-t", "ed25519", "-N", "", "-C", "ca", "-f", work / "ca_ed25519")
    keygen("-t", "ed25519", "-N", "", "-C", "user", "-f", work / "typical")
    keygen("-s", work / "ca_ed25519", "-I", "alice@example.org", "-n", "alice,ANY,bob", "-z", "1001",
           "-V", "+52w", work / "typical.pub")
    keygen("-t", "rsa", "-b", "4096", "-N", "", "-C", "ca", "-f", work / "ca_rsa")
    keygen("-t", "rsa", "-b", "4096", "-N", "", "-C", "user", "-f", work / "rsa4096")
    keygen("-s", work / "ca_rsa", "-t", "rsa-sha2-512", "-I", "rsa-user", "-n", "alice,ANY,bob",
           "-z", "1002", "-V", "+52w", work / "rsa4096.pub")
    # ssh-keygen puts at most 256 principals in a certificate; this one has
    # ~9,800, signed like the others.
    with open(work / "large-cert.pub", "w") as out:
        subprocess.run([tools / "bench/make_large_cert"], check=True, stdout=out)
    # The typical certificate less its last 3 bytes: decoded whole, refused at the end.
    kind, blob, comment = (work / "typical-cert.pub").read_text().split()[:3]
    (work / "failing-cert.pub").write_text(f"{kind} {blob[:-4]} {comment}\n")
    for name in ("typical", "rsa4096", "large", "failing"):
        (work / "certs" / name).write_text((work / f"{name}-cert.pub").read_text().split()[1])
    for name in SHAPES:
        (work / "certs" / name).write_text(output_of(tools / "bench/make_bench_cert", name)
                                           .replace("\n", ""))


# ---- measuring -------------------------------------------------------------------

class Bench:
    def __init__(self, work, program, tools):
        self.work, self.program, self.tools = work, program, tools
        self.valgrind = shutil.which("valgrind.bin") or shutil.which("valgrind")
        self.instr = {}
        self.intel = {}
        self.fault = {}
        self.anon = {}
        self.certs = {}

    def cert(self, shape):
        if shape not in self.certs:
            self.certs[shape] = (self.work / "certs" / shape).read_text()
        return self.certs[shape]

    def chars(self, shape):
        return len(self.cert(shape))

    def run_args(self, shape, output, role=""):
        """The arguments of one run: log folder and file, output, default role, cert."""
        args = [f"-logsdir={self.work / 'logs'}", "-logfilename=run.log", f"-output={output}"]
        if role:
            args.append(f"-default_role={role}")
        return args + ["-cert", self.cert(shape)]

    def fresh_log(self):
        (self.work / "logs/run.log").write_text("seed line\n")

    @staticmethod
    def count(out):
        for line in Path(out).read_text().splitlines():
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
        die(f"no total in {out}")

    def callgrind(self, out, *argv):
        """The whole process, valgrind itself started with an empty environment."""
        self.fresh_log()
        subprocess.run([self.valgrind, "--tool=callgrind", f"--callgrind-out-file={out}",
                        f"--log-file={out}.log", *argv], env={}, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return self.count(out)

    def intel_path(self, who):
        """What glibc's reading of Intel cache descriptors costs WHO at start-up
        (handle_intel and what it calls), the same on every input."""
        if who not in self.intel:
            self.intel[who] = self.callgrind(self.work / f"cg/intel-{who}.out", "--collect-atstart=no",
                                             "--toggle-collect=handle_intel*", self.program[who],
                                             *self.run_args("typical", "p"))
        return self.intel[who]

    def measure(self, who, shape, output, role=""):
        """The whole process once, less the cache-descriptor path."""
        key = (who, shape, output, role)
        if key not in self.instr:
            intel = self.intel_path(who)
            out = self.work / "cg" / f"{who}_{shape}_{output}_{role}.out"
            self.instr[key] = self.callgrind(out, self.program[who],
                                             *self.run_args(shape, output, role)) - intel
        return self.instr[key]

    def memory(self, who, shape):
        """Minor page faults and peak anonymous memory (KiB) of a -output=p run:
        the run with the median faults of 15, as a position-independent program
        lands at a new address each run, and how its segments fall on pages
        moves the count by a few."""
        runs = []
        for _ in range(15):
            self.fresh_log()
            runs.append(output_of(self.tools / "bench/rusage", self.program[who],
                                  *self.run_args(shape, "p")).strip())
        runs.sort(key=lambda line: (int(line.split()[0]), line))
        faults, _, anon, _ = runs[7].split()
        self.fault[(who, shape)], self.anon[(who, shape)] = faults, anon

    def check_statuses(self):
        for link in LINKS:
            for name in INPUTS:
                self.fresh_log()
                done = subprocess.run([self.program[f"tool-{link}"], *self.run_args(name, "p")],
                                      env={}, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if done.returncode != EXPECT_STATUS[name]:
                    print(f"bench/run.sh: the {link} tool exited {done.returncode} on the {name}"
                          f" input, expected {EXPECT_STATUS[name]}", file=sys.stderr)
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    sys.stderr.write((self.work / "logs/run.log").read_text(errors="replace"))
                    sys.exit(1)

    def syscalls(self, who, shape, output):
        """The system calls of a run, as the floor claims them: in order, with the
        same arguments but for addresses, times and the program's own path;
        calls that manage memory (brk, mmap, munmap, mprotect) may differ and
        are left out."""
        trace = self.work / f"strace.{who}"
        self.fresh_log()
        subprocess.run(["strace", "-o", trace, "-e", "trace=!brk,mmap,munmap,mprotect", "-s", "64",
                        self.program[who], *self.run_args(shape, output)], env={},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = []
        for line in trace.read_text().splitlines():
            if re.match(r"(execve|readlink|getrandom|set_tid_address)\(", line):
                continue
            line = re.sub(r"0x[0-9a-f]+", "ADDR", line)
            line = re.sub(r" +=", " =", line, count=1)
            lines.append(re.sub(r"[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ", "TIME ", line))
        return "".join(line + "\n" for line in lines)

    def compare_syscalls(self, link):
        """Whether the floor's system calls are the tool's; the diff when not."""
        for shape, output in (("typical", "p"), ("typical", "k"), ("typical", "s"), ("large", "p"),
                              ("one-principal", "p")):
            tool, floor = self.work / "syscalls.tool", self.work / "syscalls.floor"
            tool.write_text(self.syscalls(f"tool-{link}", shape, output))
            floor.write_text(self.syscalls(f"floor-{link}", shape, output))
            diff = subprocess.run(["diff", tool, floor], capture_output=True, text=True).stdout
            if diff:
                return f"NOT the same as the tool's on {shape} -output={output} (diff below)", diff
        return "the same as the tool's", ""

    def wall(self, a, b, shape, pairs):
        """Paired runs, natively: "median-A median-B ratio p10 p90"."""
        args = self.run_args(shape, "p")
        return output_of(self.tools / "bench/pairs", str(pairs), self.program[a], *args, "--",
                         self.program[b], *args,
                         env={**os.environ, "PAIRS_LOG": str(self.work / "logs/run.log")}).split()


def measure_all(bench, pairs):
    """Every count the tables print, into bench's dicts and the returned ones."""
    program = bench.program
    progress("checking the tool's exit statuses and the floor's system calls ...")
    bench.check_statuses()
    syscall_note = {link: bench.compare_syscalls(link) for link in LINKS}

    progress("measuring whole runs ...")
    true_instr = bench.callgrind(bench.work / "cg/true.out", "/bin/true") - bench.intel_path("true")
    keygen_instr = {}
    keygen = shutil.which("ssh-keygen")
    for name in INPUTS:
        for link in LINKS:
            for who in ("tool", "floor"):
                if name == "failing" and who == "floor":
                    continue  # the floor assumes valid input
                bench.measure(f"{who}-{link}", name, "p")
                bench.memory(f"{who}-{link}", name)
        pub = bench.work / f"{name}-cert.pub"
        if pub.exists():
            keygen_instr[name] = bench.callgrind(bench.work / f"cg/keygen-{name}.out", keygen, "-L",
                                                 "-f", pub)
            with open(bench.work / f"cg/keygen-{name}.stderr", "w") as err:
                subprocess.run([keygen, "-L", "-f", pub], env={}, stdout=subprocess.DEVNULL,
                               stderr=err)
    keygen_instr["large"] = "-"
    for link in LINKS:
        bench.measure(f"empty-{link}", "typical", "p")
        bench.memory(f"empty-{link}", "typical")
    # The same sources without the protections, on the inputs the cost table
    # shows, and /bin/true's memory (its instructions are counted above).
    for name in COST_INPUTS:
        for who in ("plain-tool", "plain-floor"):
            bench.measure(who, name, "p")
            bench.memory(who, name)
    bench.measure("plain-empty", "typical", "p")
    bench.memory("true", "typical")

    # What the tool spends reading the typical certificate into its record
    # (sshwire's parse, all of it checked, and what it calls), which the
    # floor, reading only up to the field it prints, does not.
    parse_typical = bench.callgrind(bench.work / "cg/parse.out", "--collect-atstart=no",
                                    "--toggle-collect=sshwire::parse_public_key*",
                                    "--toggle-collect=sshwire::read_public_key*",
                                    program["tool-static"], *bench.run_args("typical", "p"))

    progress("measuring stages ...")
    stage = {who: stages(bench, who) for who in ("tool-static", "floor-static")}

    progress("timing paired runs ...")
    load_before = loadavg()
    walls = {}
    for link in LINKS:
        walls["tool-floor", link] = bench.wall(f"tool-{link}", f"floor-{link}", "typical", pairs)
        walls["tool-floor-large", link] = bench.wall(f"tool-{link}", f"floor-{link}", "large", pairs)
        walls["tool-true", link] = bench.wall(f"tool-{link}", "true", "typical", pairs)
        walls["floor-true", link] = bench.wall(f"floor-{link}", "true", "typical", pairs)
        walls["floor-bare", link] = bench.wall(f"floor-{link}", f"bare-{link}", "typical", pairs)
    install_cost = output_of(bench.tools / "bench/sandbox_cost", "300").rstrip("\n")
    return dict(syscall_note=syscall_note, true_instr=true_instr, keygen_instr=keygen_instr,
                parse_typical=parse_typical, stage=stage, load_before=load_before, walls=walls,
                install_cost=install_cost)



def stages(bench, who):
    """The per-stage figures of WHO, each the difference of two whole runs
    (bench/shapes.h), as the strings the table prints."""
    m, chars = bench.measure, bench.chars
    s = {}
    s["base64"] = per(chars("nonce-long") - chars("nonce-short"),
                      m(who, "nonce-long", "s"), m(who, "nonce-short", "s"))
    s["reading"] = per(MANY - FEW, m(who, "principals-many", "s"), m(who, "principals-few", "s"))
    s["principal"] = per(MANY - FEW, m(who, "principals-many", "p"), m(who, "principals-few", "p"))
    s["quote_byte"] = per(LONG_KEY_ID - SHORT_KEY_ID, m(who, "keyid-long", "k"),
                          m(who, "keyid-short", "k"))
    # Comparing a principal with a default role of its length, against a role
    # whose length alone tells them apart; taken out of the quoting row.
    s["compare"] = per(EQUAL, m(who, "same-6", "p", other_role(6)), m(who, "same-6", "p", "ANY"))
    quoting = (m(who, "same-6", "p", equal_role(6)) - m(who, "same-6", "s")) / EQUAL - float(s["compare"])
    s["quote_principal"] = f"{quoting:.2f}"
    for n in (6, 14, 15, 31):
        s[f"print_{n}"] = per(EQUAL, m(who, f"same-{n}", "p", other_role(n)),
                              m(who, f"same-{n}", "p", equal_role(n)))
    s["step"] = f"{float(s['print_15']) - float(s['print_14']):.2f}"
    return s


def loadavg():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


# ---- the tables ------------------------------------------------------------------

ROW_FORMAT = "| {:<62} | {:>11} | {:>11} | {:>21} | {:<6} |"


def row(label, tool, floor, target, most):
    """A figure with its target: met when TOOL <= MOST."""
    verdict = "met" if float(tool) <= float(most) else "MISSED"
    print(ROW_FORMAT.format(label, tool, floor, target, verdict))


def target_row(label, tool, floor, target):
    """A row whose limit is the target (as written) with its 2% margin."""
    most = limit(float(target))
    row(label, tool, floor, f"<= {target} ({most})", most)


def info(label, tool, floor, note="-"):
    """A figure shown beside the targets."""
    print(ROW_FORMAT.format(label, tool, floor, note, "-"))


def header(first):
    print(ROW_FORMAT.format(first, "tool", "floor", "target (limit)", "result"))
    print(f"|{'-' * 64}|{'-' * 12}:|{'-' * 12}:|{'-' * 22}:|{'-' * 8}|")


def file_kind(path):
    fields = output_of("file", "-b", path).rstrip("\n").split(",")
    return re.sub(r" +", " ", ",".join(fields[:1] + fields[4:5]))


def needed(path):
    names = ""
    for line in output_of("readelf", "-dW", path).splitlines():
        if "NEEDED" in line:
            names += re.sub(r"[][]", "", line.split()[-1]) + " "
    return names


def wall_spread(w):
    return f"{w[3]}-{w[4]}"


def print_targets(bench, f):
    program, I, stage = bench.program, bench.instr, f["stage"]
    tool_static = program["tool-static"]
    bench.fresh_log()
    one_principal = len(subprocess.run([tool_static, *bench.run_args("one-principal", "p")],
                                       env={}, capture_output=True, check=False).stdout) - 1
    lscpu = output_of("lscpu")
    model = next((line.split(":", 1)[1].strip() for line in lscpu.splitlines()
                  if line.startswith("Model name")), "")
    version = output_of("valgrind", "--version").strip()
    print(f"Machine: {model}, {len(os.sched_getaffinity(0))} cores, Linux {os.uname().release}; {version}"
          f" ({Path(bench.valgrind).name}, empty environment); TZ unset (/etc/localtime)")
    env = os.environ
    if env.get("BENCH_TOOL_STATIC") or env.get("BENCH_TOOL_SHARED"):
        print(f"The tool measured: {env.get('BENCH_TOOL_STATIC') or 'as built'} (static),"
              f" {env.get('BENCH_TOOL_SHARED') or 'as built'} (shared)")
    if env.get("BENCH_FLOOR_STATIC") or env.get("BENCH_FLOOR_SHARED"):
        print(f"The floor measured: {env.get('BENCH_FLOOR_STATIC') or 'as built'} (static),"
              f" {env.get('BENCH_FLOOR_SHARED') or 'as built'} (shared)")
    print(f"Load average before the wall times: {f['load_before']}; after: {loadavg()}")
    print(f"""
Targets: each limit on instructions is the target with a 2% margin, as counts move
by about 0.5% with path and argument lengths. Instructions are callgrind's, whole
process, less glibc's reading of Intel cache descriptors (its own row); page faults
and memory are the run with the median faults of 15 (anonymous memory: its peak, read
under ptrace where memory can be given back); wall times are the median of {f['pairs']} pairs
of runs, interleaved, with the 10th to 90th percentile of the pairs' ratios.""")

    def record(n):
        """The list of principals that the certificate's record holds, built as
        the certificate is read, which the streaming floor never builds: what
        reading costs per principal (the floor's figure is 0, it does not look
        inside the principals to print a serial) times the principals."""
        return int(float(stage["tool-static"]["reading"]) * n)

    for link in LINKS:
        t, fl, e = f"tool-{link}", f"floor-{link}", f"empty-{link}"
        static = link == "static"
        print()
        if static:
            print(f"Link: -DCD_STATIC=ON ({file_kind(program[t])})")
        else:
            print(f"Link: -DCD_STATIC=OFF ({file_kind(program[t])}; shared: {needed(program[t])})")
        print()
        header("figure")
        typical, typical_floor = I[t, "typical", "p", ""], I[fl, "typical", "p", ""]
        empty = I[e, "typical", "p", ""]
        info("glibc reading Intel cache descriptors (valgrind's CPU), instr", bench.intel[t],
             bench.intel[fl], "in no other row")
        info("an empty program linked the same way, instructions", empty, empty)
        if static:
            target_row("typical run (Ed25519, 3 principals), instructions", typical, typical_floor, "45000")
            target_row("  the same, built -DCD_HARDEN=OFF", I["plain-tool", "typical", "p", ""],
                       I["plain-floor", "typical", "p", ""], "30000")
        else:
            info("typical run (Ed25519, 3 principals), instructions", typical, typical_floor)
        target_row("typical run / the floor", ratio(typical, typical_floor), "1.000", "1.10")
        info("  above the empty program / the floor's", above(typical, typical_floor, empty), "1.000")
        if static:
            info("  of which reading the certificate into its record, instr", f["parse_typical"], "-",
                 "sshwire's parse")
        large, large_floor = I[t, "large", "p", ""], I[fl, "large", "p", ""]
        info("96 KiB, 9,800 principals, instructions", large, large_floor)
        info("  the list of principals (the record), instructions", record(9800), 0, "reading x 9,800")
        info("96 KiB, 9,800 principals / the floor", ratio(large, large_floor), "1.000")
        info("  above the empty program / the floor's", above(large, large_floor, empty), "1.000")
        target_row("  less the list / the floor", ratio(large - record(9800), large_floor), "1.000", "1.05")
        one, one_floor = I[t, "one-principal", "p", ""], I[fl, "one-principal", "p", ""]
        info(f"96 KiB, one principal of {one_principal} bytes, instructions", one, one_floor)
        target_row("96 KiB, one principal / the floor", ratio(one, one_floor), "1.000", "1.0")
        info("  above the empty program / the floor's", above(one, one_floor, empty), "1.000")
        if static:
            st, sf = stage[t], stage[fl]
            info("a principal of a -output=p run, instructions", st["principal"], sf["principal"])
            info("  of which the list of principals (reading)", st["reading"], sf["reading"])
            per_principal = f"{float(st['principal']) - float(st['reading']):.2f}"
            target_row("  less the list / the floor's", ratio(per_principal, sf["principal"]), "1.000", "1.05")
            # The target is 4 for a portable scalar decoder and 1.5 once
            # sshwire's has a vector path, which shows as intrinsics or vector
            # types in its source.
            vector = re.compile(r"#include <[a-z]*intrin\.h>|#include <arm_neon\.h>|vector_size")
            sources = sorted((ROOT / "sshwire").glob("*.cpp")) + sorted((ROOT / "sshwire").glob("*.h"))
            if any(vector.search(p.read_text(errors="replace")) for p in sources):
                base64_target, base64_kind = "1.5", "vector path"
            else:
                base64_target, base64_kind = "4", "scalar"
            target_row(f"base64, instructions per character ({base64_kind})", st["base64"], sf["base64"],
                       base64_target)
            target_row("quoting, instructions per byte of a long text", st["quote_byte"], sf["quote_byte"], "2")
            target_row("quoting, instructions per 6-byte principal", st["quote_principal"],
                       sf["quote_principal"], "60")
            info("  (comparing it with a role of its length, not in the row)", st["compare"], sf["compare"])
            target_row("reading, instructions per principal", st["reading"], sf["reading"], "25")
            for n in (6, 14, 15, 31):
                target_row(f"building and printing, per printed principal of {n} bytes", st[f"print_{n}"],
                           sf[f"print_{n}"], "50")
            row("  step from 14 to 15 bytes (an allocation would show here)", st["step"], sf["step"],
                "<= 5 (5)", 5)
        faults = bench.fault
        if static:
            target_row("page faults, typical run", faults[t, "typical"], faults[fl, "typical"], "35")
        else:
            info("page faults, typical run", faults[t, "typical"], faults[fl, "typical"])
        row("page faults over the floor's, typical run",
            int(faults[t, "typical"]) - int(faults[fl, "typical"]), 0, "<= 3 (3)", 3)
        info("page faults, 96 KiB, 9,800 principals", faults[t, "large"], faults[fl, "large"])
        anon = bench.anon
        info("peak anonymous memory, KiB, typical run", anon[t, "typical"], anon[fl, "typical"],
             f"empty: {anon[e, 'typical']}")
        info("peak anonymous memory, KiB, 96 KiB, 9,800 principals", anon[t, "large"], anon[fl, "large"])
        info("  the list of principals, KiB (16 bytes each)", 9800 * 16 // 1024, 0)
        info("peak anonymous memory, KiB, 96 KiB, one principal", anon[t, "one-principal"],
             anon[fl, "one-principal"])
        walls = f["walls"]
        w = walls["tool-floor", link]
        info("wall time, typical run, us (median of the pairs)", w[0], w[1])
        info("  tool / floor, both sandboxed (median pair, p10-p90)", w[2], "1.000", wall_spread(w))
        w = walls["tool-floor-large", link]
        info("wall time, 96 KiB, 9,800 principals: tool / floor", w[2], "1.000", wall_spread(w))
        w = walls["tool-true", link]
        row(f"wall time, typical run / /bin/true's (p10-p90: {wall_spread(w)})", w[2], f"{w[1]} us",
            "<= 1.0", 1.0)
        # What the same work costs at best on this link: the floor against /bin/true.
        w = walls["floor-true", link]
        info(f"  the floor / /bin/true's (p10-p90: {wall_spread(w)})", "-", w[2], f"{w[1]} us")
        w = walls["floor-bare", link]
        info("the sandbox, natively: floor / floor without it", w[2], "1.000", wall_spread(w))
        info("  the same, us (median floor, median floor without it)", w[0], w[1])
        note, diff = f["syscall_note"][link]
        print()
        print(f"The floor's system calls (strace, memory management left out) are {note}.")
        if diff:
            print("".join(diff.splitlines(keepends=True)[:40]), end="")
    print()
    print("Installing the filter alone, natively (bench/sandbox_cost, 300 fresh processes each):")
    print(f["install_cost"])
    c = bench.chars
    print(f"""
How the stage rows are measured (certificates from bench/shapes.h; tool and floor alike):
- base64: two -output=s runs whose nonces differ by {c("nonce-long") - c("nonce-short")} base64 characters.
- reading: two -output=s runs with {MANY} and {FEW} principals of 6 bytes, the nonce making up the size.
- a principal of a -output=p run: the same two certificates, -output=p.
- quoting per byte: two -output=k runs with key ids of {LONG_KEY_ID} and {SHORT_KEY_ID} bytes, at one size.
- quoting per principal: -output=p with each of {EQUAL} principals of 6 bytes equal to -default_role
  (nothing printed), less -output=s, divided by {EQUAL}, less the comparison row: -output=p with a
  default role of 6 bytes that no principal equals, less the same with -default_role=ANY.
- building and printing: -output=p with a default role of the principals' length that none equals
  (nothing left out), less the run with the role they all equal (all left out), divided by {EQUAL};
  both compare every principal in full. The step row is the 15-byte figure less the 14-byte one.""")


WHOLE_FORMAT = ("| {:<24} | {:<6} | {:>8} | {:>10} | {:>10} | {:>7} | {:>7} | {:>12} | {:>6} | {:>6}"
                " | {:>9} | {:>9} |")


def print_whole(bench, f):
    """Whole runs of every input and link, with ssh-keygen -L beside them."""
    I = bench.instr
    print()
    print(f"Whole process, -output=p, less the cache-descriptor path; /bin/true (dynamic): {f['true_instr']}")
    print('instructions; peak anonymous memory in KiB; "above": the work above the empty program,')
    print("over the floor's")
    print()
    print(WHOLE_FORMAT.format("input", "link", "base64 B", "tool instr", "floor instr", "/ floor", "above",
                              "ssh-keygen -L", "faults", "floor", "anon KiB", "floor"))
    widths = (26, 8, 10, 12, 12, 9, 9, 14, 8, 8, 11, 11)
    print("|" + "|".join("-" * w if i < 2 else "-" * (w - 1) + ":" for i, w in enumerate(widths)) + "|")
    for name in INPUTS:
        for link in LINKS:
            t, fl = f"tool-{link}", f"floor-{link}"
            tool = I[t, name, "p", ""]
            floor = over = up = "-"
            if name != "failing":
                floor = I[fl, name, "p", ""]
                over = ratio(tool, floor)
                up = above(tool, floor, I[f"empty-{link}", "typical", "p", ""])
            print(WHOLE_FORMAT.format(LABEL[name], link, bench.chars(name), tool, floor, over, up,
                                      f["keygen_instr"].get(name, "-"), bench.fault[t, name],
                                      bench.fault.get((fl, name), "-"), bench.anon[t, name],
                                      bench.anon.get((fl, name), "-")))
    refusal = bench.work / "cg/keygen-large.stderr"
    if refusal.exists() and refusal.read_text(errors="replace").strip():
        # Its message names the temporary file; only the reason is of interest.
        first = refusal.read_text(errors="replace").splitlines()[0]
        print()
        print("ssh-keygen -L refuses the 96 KiB certificate (it takes at most 256 principals):",
              re.sub(r"^.*: invalid key: ", "invalid key: ", first))


COST_FORMAT = "| {:<32} | {:>12} | {:>12} | {:>8} | {:>12} | {:>12} | {:>8} |"


def print_protections(bench, f):
    """The static link as shipped against the same sources built unhardened."""
    I, program = bench.instr, bench.program
    relr = ".relr.dyn" in output_of("readelf", "-SW", program["tool-static"])
    print()
    print("What the protections cost: the static link as shipped (stack protector, FORTIFY,")
    print("stack-clash protection, full RELRO, static PIE"
          f"{' with packed relative relocations' if relr else ''})")
    print("against the same sources built with CD_HARDEN=OFF (static, fixed address).")
    print("Instructions and page faults of a -output=p run; sizes of the binaries, not stripped.")
    print()
    print(COST_FORMAT.format("measure", "tool", "unhardened", "cost", "floor", "unhardened", "cost"))
    print(f"|{'-' * 34}|{'-' * 13}:|{'-' * 13}:|{'-' * 9}:|{'-' * 13}:|{'-' * 13}:|{'-' * 9}:|")

    def cost_row(label, tool, tool_plain, floor, floor_plain):
        print(COST_FORMAT.format(label, tool, tool_plain, f"{int(tool) - int(tool_plain):+d}", floor,
                                 floor_plain, f"{int(floor) - int(floor_plain):+d}"))

    for name in COST_INPUTS:
        cost_row(f"{LABEL[name]}, instr", I["tool-static", name, "p", ""], I["plain-tool", name, "p", ""],
                 I["floor-static", name, "p", ""], I["plain-floor", name, "p", ""])
    for name in ("typical", "large"):
        cost_row(f"{LABEL[name]}, faults", bench.fault["tool-static", name], bench.fault["plain-tool", name],
                 bench.fault["floor-static", name], bench.fault["plain-floor", name])
    size = lambda who: os.stat(program[who]).st_size
    cost_row("size, bytes", size("tool-static"), size("plain-tool"), size("floor-static"), size("plain-floor"))
    empty, plain_empty = I["empty-static", "typical", "p", ""], I["plain-empty", "typical", "p", ""]
    cost_row("empty program, instr", empty, plain_empty, empty, plain_empty)
    print()
    print(f"/bin/true: {f['true_instr']} instructions (less its {bench.intel['true']} of the"
          " cache-descriptor path),")
    print(f"{bench.fault['true', 'typical']} page faults, {bench.anon['true', 'typical']} KiB anonymous"
          " at its peak; the typical run as")
    print(f"shipped (static) costs {ratio(I['tool-static', 'typical', 'p', ''], f['true_instr'])}"
          " times its instructions.")


SIZES_KIB = (1, 4, 16, 64, 96)


def print_micro(bench):
    progress("running micro-benchmarks ...")
    work, tools = bench.work, bench.tools
    # Repetitions interleaved at random, so that a burst of other load hits
    # random sizes rather than a run of them.
    with open(work / "bench.csv", "w") as out, open(work / "bench.log", "w") as log:
        done = subprocess.run([tools / "bench/sshwire_bench", "--benchmark_format=csv",
                               "--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                               "--benchmark_min_time=0.2"], stdout=out, stderr=log)
    if done.returncode != 0:
        sys.stderr.write((work / "bench.log").read_text())
        sys.exit(1)
    # name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...: the
    # best of the repetitions, the one least disturbed by whatever else runs.
    best = {}
    for fields in csv.reader((work / "bench.csv").read_text().splitlines()):
        if not fields or not fields[0].startswith("BM_") or re.search(r"_(mean|median|stddev|cv)$", fields[0]):
            continue
        name, size = fields[0].split("/")[:2]
        best[name, int(size)] = max(best.get((name, int(size)), 0.0), float(fields[5] or 0))
    cells = {key: f"{value / 1048576:.1f}" for key, value in best.items()}
    # The same stages counted by callgrind, inside the stage only, over about
    # 1 MiB of certificates of each size: instructions per input byte (base64
    # text for decoding, the decoded blob for reading).
    for kib in SIZES_KIB:
        size = kib * 1024
        reps = 1048576 // size
        for name in ("base64", "parse"):
            out = work / "cg/stage.out"
            done = subprocess.run([bench.valgrind, "--tool=callgrind", "--collect-atstart=no",
                                   "--toggle-collect=sshwire::base64_decode*",
                                   "--toggle-collect=sshwire::parse_public_key*",
                                   f"--callgrind-out-file={out}", f"--log-file={work / 'cg/stage.log'}",
                                   tools / "bench/stage_cost", name, str(size), str(reps)], env={})
            if done.returncode != 0:
                die(f"stage_cost {name} {size} failed")
            data = (size + 2) // 3 * 4 if name == "base64" else size
            cells[name, size] = f"{bench.count(out) / (data * reps):.2f}"

    def spread(name):
        values = [float(v) for (n, _), v in cells.items() if n == name]
        return f"{(max(values) / min(values) - 1) * 100:.1f}"

    print()
    print("Micro-benchmarks: MiB/s of input (best of 7 repetitions, CPU time) and")
    print("instructions per input byte inside the stage (callgrind)")
    print()
    form = "| {:<11} | {:>14} | {:>14} | {:>14} | {:>14} |"
    print(form.format("certificate", "base64 MiB/s", "base64 instr/B", "parse MiB/s", "parse instr/B"))
    print(f"|{'-' * 13}|{'-' * 15}:|{'-' * 15}:|{'-' * 15}:|{'-' * 15}:|")
    for kib in SIZES_KIB:
        n = kib * 1024
        print(form.format(f"{kib} KiB", cells.get(("BM_Base64Decode", n), ""), cells.get(("base64", n), ""),
                          cells.get(("BM_ParsePublicKey", n), ""), cells.get(("parse", n), "")))
    print(f"| {'spread':<11} | {spread('BM_Base64Decode'):>13}% | {spread('base64'):>13}% |"
          f" {spread('BM_ParsePublicKey'):>13}% | {spread('parse'):>13}% |")


def print_annotations(bench):
    for name in ("typical", "large", "one-principal"):
        for who in ("tool-static", "floor-static"):
            print()
            print(f"---- callgrind, {who} on the {name} input: functions by self cost ----")
            listing = subprocess.run(["callgrind_annotate", "--threshold=100",
                                      bench.work / "cg" / f"{who}_{name}_p_.out"],
                                     capture_output=True, text=True).stdout.splitlines()
            # The listing's header repeats the whole command line, certificate included.
            listing = [line for line in listing if not line.startswith("Profiled target")]
            start = next((i for i, line in enumerate(listing) if "PROGRAM TOTALS" in line), len(listing))
            for line in listing[start:start + 40]:
                print(re.sub(r" \[/[^]]*\]$", "", line))


def main(argv):
    annotate = False
    for arg in argv[1:]:
        if arg != "--annotate":
            print("usage: bench/run.sh [--annotate]", file=sys.stderr)
            return 2
        annotate = True
    check_machine()
    build()
    tools = BUILD["static"]
    pairs = int(os.environ.get("BENCH_PAIRS") or 300)
    # The same length as mktemp -d's /tmp/tmp.XXXXXXXXXX: the counts move a
    # little with the lengths of paths.
    with tempfile.TemporaryDirectory(prefix="bench-") as folder:
        work = Path(folder)
        for sub in ("logs", "cg", "certs", "bin"):
            (work / sub).mkdir()
        bench = Bench(work, programs(work), tools)
        make_inputs(work, tools)
        figures = measure_all(bench, pairs)
        figures["pairs"] = pairs
        sys.stdout.flush()
        print_targets(bench, figures)
        print_whole(bench, figures)
        print_protections(bench, figures)
        sys.stdout.flush()
        print_micro(bench)
        if annotate:
            print_annotations(bench)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
