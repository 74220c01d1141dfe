# SPDX-License-Identifier: Apache-2.0
"""What sshd-principals adds to a login: callgrind's instructions of the
wrapper and the tool it starts, against the tool alone, both as sshd starts
them (the command user, sshd's small environment, the default log folder),
in the private root of the deployment test with the package installed, on
the example certificate and a policy file of three roles.

    python3 bench/sshd_principals_cost.py BUILD_DIR      (as root)

Every process counts (--trace-children=yes), each instruction once: a
process that forks dumps its counts just before (--dump-before=*fork), so
that a child that runs on without exec starts from zero rather than from a
copy of its parent's counts, and an exec'd program starts from zero anyway.
valgrind's own messages go to files (--log-file), never into the measured
program's output, and valgrind itself starts with an empty environment.
Exits 1 when the wrapper and the tool cost more than twice the tool alone.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "deploy"))
import sandbox  # noqa: E402

CERT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "certs",
                    "example-ed25519-user-cert.pub")
TOOL = "/usr/bin/certificate_decoder"
WRAPPER = "/usr/libexec/certificate-decoder/sshd-principals"
POLICY = "/etc/certificate-decoder/accounts/alice"
TARGET = 2.0
# What sshd's subprocess for the command gets (OpenSSH's child environment
# for AuthorizedPrincipalsCommand).
SSHD_ENV = ["PATH=/usr/bin:/bin:/usr/sbin:/sbin", "USER=certificate-decoder", "LOGNAME=certificate-decoder",
            "HOME=/nonexistent"]


def valgrind():
    """Debian's valgrind is a script that adds variables to the measured
    program's environment; its binary beside it does not."""
    script = shutil.which("valgrind")
    return script + ".bin" if os.path.exists(script + ".bin") else script


def instructions(out_dir, *argv):
    """The instructions of each process that argv starts, as (pid, command,
    count) in the order they started, with the command's standard output."""
    for f in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, f))
    done = subprocess.run(
        [*sandbox.as_user(), "env", "-i", valgrind(), "--tool=callgrind", "--trace-children=yes",
         "--dump-before=*fork", f"--log-file={out_dir}/vg.%p", f"--callgrind-out-file={out_dir}/cg.%p",
         "/usr/bin/env", "-i", *SSHD_ENV, *argv],
        stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0:
        raise SystemExit(f"{argv[0]} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    counts = defaultdict(int)
    commands = {}
    for f in os.listdir(out_dir):
        if not f.startswith("cg."):
            continue
        with open(os.path.join(out_dir, f)) as cg:
            text = cg.read()
        pid = int(re.search(r"^pid: (\d+)$", text, re.M).group(1))
        commands[pid] = re.search(r"^cmd: +(\S*)", text, re.M).group(1)
        counts[pid] += int(re.search(r"^totals: (\d+)", text, re.M).group(1))
    # The env(1) that hands over sshd's environment is the measurement's,
    # not sshd's: it execs at once, before any count of its own is dumped.
    each = [(pid, commands[pid], counts[pid]) for pid in sorted(counts)]
    return each, done.stdout


def main():
    if len(sys.argv) == 2:
        sandbox.need_root()
        if shutil.which("valgrind") is None:
            raise SystemExit("valgrind is not installed (tools/install-deps test)")
        with tempfile.TemporaryDirectory(prefix="cd-deb-") as staging:
            deb = sandbox.make_package(sys.argv[1], staging)
            sys.exit(sandbox.contained([sys.executable, __file__, deb, CERT]))
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    deb, cert, base = sys.argv[1:]
    inside = sandbox.enter(base, [deb, cert])
    subprocess.run(["dpkg", "--no-triggers", "-i", f"{inside}/{os.path.basename(deb)}"],
                   check=True, capture_output=True)
    with open(POLICY, "w") as f:
        f.write("# who may log in as alice\nweb-admins\nrelease\nbob\n")
    os.chmod(POLICY, 0o644)
    with open(f"{inside}/{os.path.basename(cert)}") as f:
        blob = f.read().split()[1]
    out_dir = tempfile.mkdtemp()
    os.chmod(out_dir, 0o777)
    # A first run makes the log, so that every measured one appends to it.
    instructions(out_dir, TOOL, "-cert=" + blob)
    tool, printed = instructions(out_dir, TOOL, "-cert=" + blob)
    assert printed == b"alice\nbob\n", printed
    both, printed = instructions(out_dir, WRAPPER, "alice", blob)
    assert printed == b"alice\nbob\n", printed
    alone = sum(n for _, _, n in tool)
    total = sum(n for _, _, n in both)
    for name, each in (("tool alone", tool), ("sshd-principals and the tool", both)):
        print(f"{name}: {sum(n for _, _, n in each):,} instructions")
        for _, cmd, n in each:
            print(f"  {n:>9,}  {cmd}")
    ratio = total / alone
    print(f"sshd-principals and the tool / the tool alone: {ratio:.3f} (target <= {TARGET})")
    sys.exit(0 if ratio <= TARGET else 1)


if __name__ == "__main__":
    main()
