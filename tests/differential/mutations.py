#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Mutated copies of real certificates: every truncation and every single
bit flip of one small certificate, and a random sample of both for larger
ones of each kind, plus truncations of the base64 text itself. Whatever the
bytes, the tool must end with status 0 or 1 (no signal), write nothing to
standard output when it fails and nothing to standard error at all, and
leave exactly its two lines in the log file: the first line and either a
report or one of the known failure lines. A mutation that still reads as a
certificate is fine.

    mutations.py TOOL_BINARY CERT_DIR [SAMPLE [exhaustive|sampled]]

With "sampled" (for slow sanitizer builds) the small certificate is sampled
like the others. The sample comes from a printed seed; CD_DIFF_SEED replays
it.
"""

import base64
import os
import random
import re
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

SMALL = "ed25519-user-clear-cert.pub"
SAMPLED = ["sk-ecdsa-user-cert.pub", "sk-ed25519-user-cert.pub", "ecdsa384-host-cert.pub",
           "ecdsa521-user-cert.pub", "dsa1024-user-cert.pub", "rsa4096-user-cert.pub",
           "ecdsa256-user-critical-cert.pub", "ed25519-user-50principals-cert.pub"]

READER_TEXTS = [
    rb"ssh: short read", rb"ssh: trailing junk in public key", rb"ssh: parse error in message type 0",
    rb"ssh: unmarshal error for field (KeyId|Curve|Application) of type \w*",
    rb"ssh: unknown key algorithm: [^\x00-\x1f\x7f]*", rb"ssh: exponent too large",
    rb"ssh: incorrect exponent", rb"ssh: unsupported DSA key size \d+", rb"ssh: unsupported curve",
    rb"ssh: invalid curve point", rb"invalid size \d+ for Ed25519 public key",
    rb"ssh: certificate options are not in lexical order",
    rb"ssh: unexpected trailing data after certificate option value", rb"ssh: signature parse error",
    rb"ssh: certificate nesting too deep",
]
FAILURE = re.compile(
    rb"\A(Error decoding Base64 encoded SSH Certificate: illegal base64 data at input byte \d+"
    rb"|Error parsing Wire SSH Certificate into SSH Certificate: (" + rb"|".join(READER_TEXTS) + rb")"
    # A mutation can make a principal hold a control character, or start or
    # end with a space, which -output=p refuses.
    rb"|Refusing principal with a (control character|leading or trailing space): \"[^\n]*\""
    # A plain key is refused in words of the tool's own.
    rb"|[^\n]*not a certificate[^\n]*)\Z", re.S)
REPORT = re.compile(rb"\AReturning (Key ID|Serial ID|Valid Before|Valid Principals): [^\n]*\Z")


def load(cert_dir, name):
    with open(os.path.join(cert_dir, name), "rb") as f:
        return f.read().split(b" ")[1]


def mutants_of(text, rng, sample, text_cuts):
    blob = base64.b64decode(text)
    n = len(blob)
    cuts = range(n) if sample is None else rng.sample(range(n), min(sample, n))
    flips = range(8 * n) if sample is None else rng.sample(range(8 * n), min(2 * sample, 8 * n))
    for k in cuts:
        yield "cut at byte %d" % k, base64.b64encode(blob[:k])
    for b in flips:
        m = bytearray(blob)
        m[b // 8] ^= 0x80 >> (b % 8)
        yield "bit %d flipped" % b, base64.b64encode(bytes(m))
    cuts = range(len(text)) if sample is None else rng.sample(range(len(text)), min(text_cuts, len(text)))
    for k in cuts:
        yield "text cut at %d" % k, text[:k]


def main():
    binary = common.find_tool(sys.argv)
    if len(sys.argv) < 3:
        print("usage: mutations.py TOOL_BINARY CERT_DIR [SAMPLE]", file=sys.stderr)
        sys.exit(2)
    cert_dir = sys.argv[2]
    sample = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    exhaustive = (sys.argv[4] if len(sys.argv) > 4 else "exhaustive") == "exhaustive"
    seed = int(os.environ.get("CD_DIFF_SEED") or random.SystemRandom().randrange(2 ** 32))
    print("seed: %d (replay with CD_DIFF_SEED=%d)" % (seed, seed))
    rng = random.Random(seed)
    started = time.monotonic()

    jobs = []
    plan = [(SMALL, None if exhaustive else sample, sample)] + [(s, sample, 0) for s in SAMPLED]
    for name, size, text_cuts in plan:
        text = load(cert_dir, name)
        for what, mutant in mutants_of(text, rng, size, text_cuts):
            jobs.append(("%s, %s" % (name, what), mutant, "kspv"[len(jobs) % 4]))

    tool = common.Tool(binary)
    chk = common.Checker("mutations")
    outcomes = {0: 0, 1: 0}

    def one(job):
        label, mutant, sel = job
        return job, tool.run([b"-output=" + sel.encode(), b"-cert=" + mutant])

    with ThreadPoolExecutor(max_workers=2) as pool:
        for (label, mutant, sel), run in pool.map(one, jobs):
            label = "%s (-output=%s, cert %s)" % (label, sel, mutant.decode())
            outcomes[run.status] = outcomes.get(run.status, 0) + 1
            chk.expect(run.status in (0, 1), "%s: %s" % (label, run.describe()))
            chk.expect(run.stderr == b"", "%s: standard error: %s" % (label, run.describe()))
            good = (len(run.log_lines) == 2 and run.log_lines[0] == b"Certificate Decoder Started")
            if run.status == 0:
                good = good and REPORT.match(run.log_lines[1]) is not None
            elif run.status == 1:
                good = good and run.stdout == b"" and FAILURE.match(run.log_lines[1]) is not None
            chk.expect(good, "%s: %s" % (label, run.describe()))
    print("%d mutants (%d still read, %d refused, %d other), %.1f s" % (
        len(jobs), outcomes.get(0, 0), outcomes.get(1, 0),
        len(jobs) - outcomes.get(0, 0) - outcomes.get(1, 0), time.monotonic() - started))
    chk.finish()


if __name__ == "__main__":
    main()
