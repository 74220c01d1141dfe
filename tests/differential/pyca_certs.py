#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Certificates built at test time by Python's `cryptography` package (its
SSH certificate builder, an encoder nobody here wrote), with random key ids,
serials, validity and principal lists, of every key kind it signs with. The
tool's k, s, v and principal outputs and its log lines must equal what was
built.

    pyca_certs.py TOOL_BINARY [COUNT]

The field values come from a seed that is printed; set CD_DIFF_SEED to
replay it (key material and ECDSA/RSA signatures are fresh on every run, so
a failure also prints the certificate text it was seen on).
"""

import base64
import os
import random
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

PROBE = "from cryptography.hazmat.primitives.serialization import SSHCertificateBuilder"


def has_builder():
    try:
        exec(PROBE, {})
        return True
    except ImportError:
        return False


def use_a_python_with_the_builder():
    """The builder exists from cryptography 40 on; the Python that ctest
    starts may be an older one, so look for another before giving up."""
    if has_builder():
        return
    if os.environ.get("CD_DIFF_REEXEC") != "1":
        here = os.path.realpath(sys.executable)
        for cand in (shutil.which("python3"), "/usr/bin/python3", "/usr/local/bin/python3"):
            if not cand or not os.access(cand, os.X_OK) or os.path.realpath(cand) == here:
                continue
            if subprocess.run([cand, "-c", PROBE], capture_output=True).returncode == 0:
                env = dict(os.environ, CD_DIFF_REEXEC="1")
                os.execve(cand, [cand] + sys.argv, env)
    print("SKIPPED: no python3 here has cryptography >= 40 "
          "(serialization.SSHCertificateBuilder); install a newer python3-cryptography to run this test")
    sys.exit(common.SKIP)


use_a_python_with_the_builder()

from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa  # noqa: E402
from cryptography.hazmat.primitives.serialization import (  # noqa: E402
    SSHCertificateBuilder, SSHCertificateType)

U64 = 2 ** 64 - 1
CURVES = [ec.SECP256R1(), ec.SECP384R1(), ec.SECP521R1()]
CURVE_ORDERS = {
    "secp256r1": 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551,
    "secp384r1": int("ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf"
                     "581a0db248b0a77aecec196accc52973", 16),
    "secp521r1": int("01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                     "fa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409", 16),
}

# Byte pieces random texts are made of: ASCII, controls, the two characters
# that quoting escapes, the chosen non-ASCII characters, and UTF-8 that is
# invalid in each way (lone continuation, overlong, surrogate, beyond
# U+10FFFF, cut short, bytes that never start a sequence).
INVALID = [b"\x80", b"\xbf", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xed\xa0\x80",
           b"\xed\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf0\x80\x80\xaf", b"\xe4\xb8", b"\xf0\x9f\x98",
           b"\xf5", b"\xfe", b"\xff", b"\xc2"]
CONTROLS = [bytes([c]) for c in (0, 1, 7, 8, 9, 10, 11, 12, 13, 27, 31, 127)]
NON_ASCII = [ch.encode("utf-8") for ch in common.CHOSEN]
ASCII = [bytes([c]) for c in range(0x20, 0x7F)]


def rand_text(rng, newline=True, nul=True, limit=24):
    while True:
        text = _rand_text(rng, newline, nul, limit)
        if common.has_verdict(text):
            return text


def _rand_text(rng, newline, nul, limit):
    n = rng.choice([0, 1, 2, rng.randrange(limit + 1), rng.randrange(limit + 1)])
    parts = []
    for _ in range(n):
        r = rng.random()
        if r < 0.55:
            parts.append(rng.choice(ASCII))
        elif r < 0.7:
            parts.append(rng.choice(NON_ASCII))
        elif r < 0.85:
            parts.append(rng.choice(INVALID))
        elif r < 0.92:
            parts.append(rng.choice([b'"', b"\\"]))
        else:
            parts.append(rng.choice(CONTROLS))
    text = b"".join(parts)
    if not newline:
        text = text.replace(b"\n", b"")
    if not nul:
        text = text.replace(b"\x00", b"")
    return text


def rand_u64(rng):
    return rng.choice([0, 1, U64, U64 - 1, 2 ** 63, 2 ** 32, rng.randrange(2 ** 64),
                       rng.randrange(2 ** 64), rng.randrange(2 ** 32)])


def rand_validity(rng):
    while True:
        a, b = sorted((rand_u64(rng), rand_u64(rng)))
        if rng.random() < 0.3:
            b = U64
        if rng.random() < 0.2:
            a = 0
        if a < b:
            return a, b


def make_keys(rng):
    """Two private keys of each kind the builder signs with; Ed25519 and
    ECDSA from the seed, RSA fresh (it cannot be seeded here)."""
    keys = []
    for _ in range(2):
        keys.append(("ed25519", ed25519.Ed25519PrivateKey.from_private_bytes(rng.randbytes(32))))
        for curve in CURVES:
            d = rng.randrange(1, CURVE_ORDERS[curve.name])
            keys.append((curve.name, ec.derive_private_key(d, curve)))
    keys.append(("rsa2048", rsa.generate_private_key(public_exponent=65537, key_size=2048)))
    keys.append(("rsa3072", rsa.generate_private_key(public_exponent=3, key_size=3072)))
    return keys


OPTION_NAMES = [b"force-command", b"source-address", b"verify-required", b"no-touch-required",
                b"permit-X11-forwarding", b"permit-agent-forwarding", b"permit-port-forwarding",
                b"permit-pty", b"permit-user-rc", b"x-unknown@example.com"]


def build_case(rng, keys, default_roles):
    subject_kind, subject = rng.choice(keys)
    ca_kind, ca = rng.choice(keys)
    key_id = rand_text(rng, limit=rng.choice([24, 24, 300]))
    serial = rand_u64(rng)
    after, before = rand_validity(rng)
    b = (SSHCertificateBuilder()
         .public_key(subject.public_key())
         .serial(serial)
         .type(rng.choice([SSHCertificateType.USER, SSHCertificateType.HOST]))
         .key_id(key_id)
         .valid_after(after)
         .valid_before(before))
    default_role = rng.choice(default_roles)
    role = b"ANY" if default_role is None else default_role
    if rng.random() < 0.15:
        principals = None
        b = b.valid_for_all_principals()
    else:
        count = rng.choice([1, 1, 2, 3, 5, 8, rng.randrange(1, 30), rng.randrange(1, 256)])
        pool = [role, b"", rand_text(rng), rand_text(rng)]
        principals = []
        for _ in range(count):
            r = rng.random()
            if r < 0.15:
                principals.append(role)
            elif r < 0.25:
                principals.append(b"")
            elif r < 0.4 and principals:
                principals.append(rng.choice(principals))  # a duplicate
            elif r < 0.5:
                principals.append(rng.choice(pool))
            else:
                # Line feeds rarely, so that most lists are printed.
                principals.append(rand_text(rng, newline=rng.random() < 0.1))
        b = b.valid_principals(principals)
    for name in rng.sample(OPTION_NAMES, rng.randrange(4)):
        b = b.add_critical_option(name, rand_text(rng, limit=8))
    for name in rng.sample(OPTION_NAMES, rng.randrange(5)):
        b = b.add_extension(name, rand_text(rng, limit=8) if rng.random() < 0.3 else b"")
    cert = b.sign(ca)
    text = cert.public_bytes().split(b" ")[1].decode("ascii")
    r = rng.random()
    if r < 0.1:
        text = "\n".join(text[i:i + 70] for i in range(0, len(text), 70))
    elif r < 0.15:
        text = "\r\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + "\r\n"
    return {
        "label": "%s cert signed by %s" % (subject_kind, ca_kind),
        "text": text, "key_id": key_id, "serial": serial, "valid_before": before,
        "principals": principals, "default_role": default_role,
        "principal_selector": rng.choice([None, "p", "K", "", "kk", "x"]),
    }


def main():
    binary = common.find_tool(sys.argv)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    common.check_chosen_against_unicodedata()
    seed = int(os.environ.get("CD_DIFF_SEED") or random.SystemRandom().randrange(2 ** 32))
    print("seed: %d (replay with CD_DIFF_SEED=%d)" % (seed, seed))
    rng = random.Random(seed)
    started = time.monotonic()
    keys = make_keys(rng)
    # Default roles: mostly the built-in one, sometimes another, the empty
    # text among them (never NUL: it cannot stand in an argument).
    default_roles = [None, None, None, b"", b"admin", b"\xc3\xa9quipe"]
    cases = [build_case(rng, keys, default_roles) for _ in range(count)]

    tool = common.Tool(binary)
    chk = common.Checker("pyca_certs")
    kinds = {}

    def one(case):
        base = ["-cert=" + case["text"]]
        if case["default_role"] is not None:
            base = [b"-default_role=" + case["default_role"]] + base
        results = []
        for sel in ("k", "s", "v", case["principal_selector"]):
            args = list(base) + ([] if sel is None else ["-output=" + sel])
            results.append((sel, tool.run([os.fsencode(a) if isinstance(a, str) else a for a in args])))
        return case, results

    with ThreadPoolExecutor(max_workers=2) as pool:
        for case, results in pool.map(one, cases):
            kinds[case["label"].split()[0]] = kinds.get(case["label"].split()[0], 0) + 1
            before = len(chk.failures)
            for sel, run in results:
                sel = sel if sel in ("k", "s", "v") else "p"
                common.expect_report(chk, run, sel, case["key_id"], case["serial"], case["valid_before"],
                                     case["principals"],
                                     b"ANY" if case["default_role"] is None else case["default_role"],
                                     case["label"])
            if len(chk.failures) > before and len(chk.failures) <= 20:
                print("  on certificate: %s" % case["text"].replace("\r", "").replace("\n", ""),
                      file=sys.stderr)
    print("%d certificates (%s), %d runs, %.1f s" % (
        count, ", ".join("%s %d" % kv for kv in sorted(kinds.items())), tool.count,
        time.monotonic() - started))
    chk.finish()


if __name__ == "__main__":
    main()
