#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The tool under valgrind's memcheck on one run of each outcome: a success
of each selector, and each way a run can fail (base64, reading, a plain key
that is no certificate, a principal with a line feed, a log file that cannot
be opened, a rejected command line, a help request). Any memcheck error or
leak fails the test.

    valgrind_runs.py TOOL_BINARY CERT_DIR
"""

import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402


def s(b):
    return struct.pack(">I", len(b)) + b


def crafted_certificate(principals):
    """An Ed25519 user certificate assembled by hand; the tool verifies no
    signature, so any blob will do."""
    name = b"ssh-ed25519-cert-v01@openssh.com"
    ca = s(b"ssh-ed25519") + s(b"\x02" * 32)
    return base64.b64encode(
        s(name) + s(b"nonce") + s(b"\x01" * 32) + struct.pack(">QI", 1, 1) + s(b"id")
        + s(b"".join(s(p) for p in principals)) + struct.pack(">QQ", 0, 2 ** 64 - 1)
        + s(b"") + s(s(b"permit-pty") + s(b"")) + s(b"") + s(ca)
        + s(s(b"ssh-ed25519") + s(b"\x03" * 64))).decode()


def main():
    binary = common.find_tool(sys.argv)
    cert_dir = sys.argv[2]
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        print("SKIPPED: valgrind not found")
        sys.exit(common.SKIP)
    with open(os.path.join(cert_dir, "example-ed25519-user-cert.pub"), "rb") as f:
        cert = f.read().split(b" ")[1].decode()
    plain_key = base64.b64encode(s(b"ssh-ed25519") + s(b"\x05" * 32)).decode()
    runs = [
        ("principals", ["-cert=" + cert], 0),
        ("key id", ["-output=k", "-cert=" + cert], 0),
        ("serial", ["-output=s", "-cert=" + cert], 0),
        ("valid before", ["-output=v", "-cert=" + cert], 0),
        ("no principals", ["-cert=" + crafted_certificate([])], 0),
        ("base64 failure", [], 1),
        ("reading failure", ["-cert=" + cert[:200]], 1),
        ("plain key", ["-cert=" + plain_key], 1),
        ("principal with a line feed", ["-cert=" + crafted_certificate([b"a\nb"])], 1),
        ("log file cannot be opened", ["-logsdir=/nonexistent/cd-valgrind/sub", "-cert=" + cert], 1),
        ("command-line error", ["-nosuchflag"], 2),
        ("missing value", ["-cert"], 2),
        ("help", ["-help"], 2),
    ]
    chk = common.Checker("valgrind_runs")
    logs = tempfile.TemporaryDirectory(prefix="cd-valgrind-")
    allocations = 0
    for i, (what, args, status) in enumerate(runs):
        report = os.path.join(logs.name, "memcheck-%d.txt" % i)
        # --soname-synonyms lets memcheck see malloc in a static binary.
        argv = [valgrind, "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                "--errors-for-leak-kinds=definite,indirect,possible", "--soname-synonyms=somalloc=NONE",
                "--log-file=" + report, binary, "-logsdir=" + logs.name, "-logfilename=run.log"] + args
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        with open(report, "rb") as f:
            text = f.read()
        clean = b"ERROR SUMMARY: 0 errors" in text
        for n in re.findall(rb"total heap usage: ([\d,]+) allocs", text):
            allocations += int(n.replace(b",", b""))
        chk.expect(p.returncode == status and clean,
                   "%s: status %d (want %d), memcheck:\n%s" % (what, p.returncode, status,
                                                                text.decode(errors="replace")))
        print("%-28s status %d, %s" % (what, p.returncode, "clean" if clean else "ERRORS"))
    # Leak checking means nothing unless memcheck saw the allocations.
    chk.expect(allocations > 0, "memcheck saw no heap allocation in any run")
    chk.finish()


if __name__ == "__main__":
    main()
