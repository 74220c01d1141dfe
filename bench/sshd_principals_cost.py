# SPDX-License-Identifier: Apache-2.0
"""What sshd-principals adds to a login: callgrind's whole-process
instructions of the wrapper and the tool it starts, against the tool alone,
both as sshd starts them (the command user, an empty environment, the
default log folder), in the private root of the deployment test with the
package installed.

    python3 bench/sshd_principals_cost.py BUILD_DIR      (as root)
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "deploy"))
import sandbox  # noqa: E402

CERT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "certs",
                    "example-ed25519-user-cert.pub")


def instructions(out_dir, *argv):
    """Instructions of every process that argv starts, summed, with the
    command's output."""
    for f in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, f))
    done = subprocess.run(
        [*sandbox.as_user(), "env", "-i", "valgrind", "--tool=callgrind", "--trace-children=yes",
         f"--callgrind-out-file={out_dir}/cg.%p", *argv],
        stdin=subprocess.DEVNULL, capture_output=True, check=True)
    each = []
    for f in sorted(os.listdir(out_dir)):
        with open(os.path.join(out_dir, f)) as cg:
            text = cg.read()
        each.append((re.search(r"^cmd: (.*)$", text, re.M).group(1)[:60],
                     int(re.search(r"^totals: (\d+)", text, re.M).group(1))))
    return each, done.stdout


def main():
    if len(sys.argv) == 2:
        sandbox.need_root()
        with tempfile.TemporaryDirectory(prefix="cd-deb-") as staging:
            deb = sandbox.make_package(sys.argv[1], staging)
            sys.exit(sandbox.contained([sys.executable, __file__, deb, CERT]))
    deb, cert, base = sys.argv[1:]
    inside = sandbox.enter(base, [deb, cert])
    subprocess.run(["dpkg", "--no-triggers", "-i", f"{inside}/{os.path.basename(deb)}"],
                   check=True, capture_output=True)
    with open(f"{inside}/{os.path.basename(cert)}") as f:
        blob = f.read().split()[1]
    out_dir = tempfile.mkdtemp()
    os.chmod(out_dir, 0o777)
    tool, printed = instructions(out_dir, "/usr/bin/certificate_decoder", "-cert=" + blob)
    assert printed == b"alice\nbob\n", printed
    both, printed = instructions(out_dir, "/usr/libexec/certificate-decoder/sshd-principals", "alice", blob)
    assert printed == b"alice\n", printed
    shell, _ = instructions(out_dir, "/bin/sh", "-c", ":")
    for name, each in (("tool alone", tool), ("sshd-principals and the tool", both), ("an empty sh -c :", shell)):
        print(f"{name}: {sum(n for _, n in each):,} instructions")
        for cmd, n in each:
            print(f"  {n:>9,}  {cmd}")


if __name__ == "__main__":
    main()
