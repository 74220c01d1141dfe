#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Certificates signed by `ssh-keygen` with random key ids, serials,
validity, principal lists and -O options, over every key kind it makes.
The tool's k, s, v and principal outputs and log lines must equal what was
asked for, and `ssh-keygen -L` must report the same key id, serial and
principals.

    keygen_certs.py TOOL_BINARY [COUNT]

The choices come from a printed seed; CD_DIFF_SEED replays them (keys and
signatures are fresh each run, so a failure prints its certificate).
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

U64 = 2 ** 64 - 1
KINDS = [("ed25519", []), ("ecdsa256", ["-t", "ecdsa", "-b", "256"]), ("ecdsa384", ["-t", "ecdsa", "-b", "384"]),
         ("ecdsa521", ["-t", "ecdsa", "-b", "521"]), ("rsa2048", ["-t", "rsa", "-b", "2048"]),
         ("dsa", ["-t", "dsa"])]
OPTIONS = ["clear", "force-command=/bin/true -x", "source-address=10.0.0.0/8,::1", "no-pty", "permit-pty",
           "no-agent-forwarding", "no-port-forwarding", "no-user-rc", "no-x11-forwarding", "verify-required",
           "no-touch-required", "extension:x-ext@example.com=val", "critical:x-crit@example.com",
           "extension:empty@example.com"]

# Bytes safe in an argument and in one line of `ssh-keygen -L` output: no
# NUL, no line end, and (for principals) no comma, which -n splits on.
TEXT_PIECES = ([bytes([c]) for c in range(0x20, 0x7F)] * 3
               + [ch.encode("utf-8") for ch in common.CHOSEN if ch not in "\u0085\u2028\u2029"]
               + [b"\t", b"\x01", b"\x7f", b"\xff", b"\x80", b"\xed\xa0\x80", b"\xc0\xaf", b'"', b"\\"])


def rand_text(rng, lo, hi, comma=True):
    while True:
        text = b"".join(rng.choice(TEXT_PIECES) for _ in range(rng.randint(lo, hi)))
        if not comma:
            text = text.replace(b",", b"")
        if len(text) >= lo and common.has_verdict(text) and text != b"(none)":
            return text


def keygen(*args):
    p = subprocess.run(["ssh-keygen"] + list(args), stdin=subprocess.DEVNULL, capture_output=True)
    if p.returncode != 0:
        raise RuntimeError("ssh-keygen %s failed: %s" % (" ".join(map(str, args)), p.stderr.decode(errors="replace")))
    return p.stdout


def listed(cert_path):
    """Key id, serial and principals as `ssh-keygen -L` reports them."""
    out = keygen("-L", "-f", cert_path)
    key_id = serial = None
    principals, in_principals = [], False
    for line in out.split(b"\n"):
        s = line.strip(b" ")
        if in_principals:
            if line.startswith(b" " * 16):
                principals.append(line[16:])
                continue
            in_principals = False
        if s.startswith(b'Key ID: "') and s.endswith(b'"'):
            key_id = s[len(b'Key ID: "'):-1]
        elif s.startswith(b"Serial: "):
            serial = int(s[len(b"Serial: "):])
        elif s.startswith(b"Principals:"):
            if s == b"Principals: (none)":
                principals = None
            else:
                in_principals = True
    return key_id, serial, principals


def keygen_makes(args, folder):
    """Whether this ssh-keygen makes a key of the kind args name: OpenSSH 10
    makes no DSA keys (the committed fixtures keep DSA decoding covered)."""
    path = os.path.join(folder, "probe")
    p = subprocess.run(["ssh-keygen", "-q", "-N", "", "-C", "", "-f", path] + args,
                       stdin=subprocess.DEVNULL, capture_output=True)
    for f in (path, path + ".pub"):
        if os.path.exists(f):
            os.unlink(f)
    return p.returncode == 0


def main():
    binary = common.find_tool(sys.argv)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    if shutil.which("ssh-keygen") is None:
        print("SKIPPED: ssh-keygen not found (Debian package openssh-client)")
        sys.exit(common.SKIP)
    common.check_chosen_against_unicodedata()
    seed = int(os.environ.get("CD_DIFF_SEED") or random.SystemRandom().randrange(2 ** 32))
    print("seed: %d (replay with CD_DIFF_SEED=%d)" % (seed, seed))
    rng = random.Random(seed)
    started = time.monotonic()
    work = tempfile.TemporaryDirectory(prefix="cd-keygen-")
    kinds = []
    for kind, args in KINDS:
        if keygen_makes(args, work.name):
            kinds.append((kind, args))
        else:
            print("skipping %s keys: this ssh-keygen does not make them" % kind)
    keys = {}
    for kind, args in kinds:
        for role in ("ca", "subject"):
            path = os.path.join(work.name, "%s-%s" % (role, kind))
            keygen("-q", "-N", "", "-C", "", "-f", path, *args)
            keys[(role, kind)] = path

    tool = common.Tool(binary)
    chk = common.Checker("keygen_certs")
    for i in range(count):
        subject = rng.choice(kinds)[0]
        ca = rng.choice(kinds)[0]
        cert_in = os.path.join(work.name, "c%d" % i)
        shutil.copy(keys[("subject", subject)] + ".pub", cert_in + ".pub")
        key_id = rand_text(rng, 0, rng.choice([12, 12, 200]))
        serial = rng.choice([None, 0, 1, U64, rng.randrange(2 ** 64), rng.randrange(2 ** 32)])
        after, before = sorted(rng.sample([0, 1, 2 ** 31, 2 ** 32, rng.randrange(2 ** 64), U64 - 1, U64], 2))
        validity = "%s:%s" % ("always" if after == 0 else "0x%x" % after, "forever" if before == U64 else "0x%x" % before)
        if rng.random() < 0.2:
            principals = None
        else:
            principals = []
            for _ in range(rng.choice([1, 2, 3, 6, rng.randrange(1, 40)])):
                r = rng.random()
                if r < 0.15:
                    principals.append(b"ANY")
                elif r < 0.3 and principals:
                    principals.append(rng.choice(principals))
                else:
                    principals.append(rand_text(rng, 1, 16, comma=False))
        args = ["-q", "-s", keys[("ca", ca)], "-I", key_id, "-V", validity]
        if rng.random() < 0.3:
            args.append("-h")
        if serial is not None:
            args += ["-z", str(serial)]
        if principals is not None:
            args += ["-n", b",".join(principals)]
        for opt in rng.sample(OPTIONS, rng.randrange(5)):
            args += ["-O", opt]
        keygen(*args, cert_in + ".pub")
        cert_path = cert_in + "-cert.pub"
        with open(cert_path, "rb") as f:
            text = f.read().split(b" ")[1]
        label = "ssh-keygen %s cert by %s CA (%s)" % (subject, ca, " ".join(
            a if isinstance(a, str) else a.decode("utf-8", "replace") for a in args[4:]))
        want_serial = serial or 0
        failures = len(chk.failures)

        got = listed(cert_path)
        chk.expect(got == (key_id, want_serial, principals),
                   "%s: ssh-keygen -L reports %r, asked for %r" % (label, got, (key_id, want_serial, principals)))
        for sel in ("k", "s", "v", "p"):
            run = tool.run([b"-output=" + sel.encode(), b"-cert=" + text])
            common.expect_report(chk, run, sel, key_id, want_serial, before, principals, b"ANY", label)
        if len(chk.failures) > failures and len(chk.failures) <= 20:
            print("  on certificate: %s" % text.decode(), file=sys.stderr)
    print("%d certificates, %d runs, %.1f s" % (count, tool.count, time.monotonic() - started))
    chk.finish()


if __name__ == "__main__":
    main()
