# SPDX-License-Identifier: Apache-2.0
"""Shared pieces of the differential tests: running the built tool, reading
its log file, and a second, independent rendering of the values it logs.

The quoted-text rendering here is written from the rules alone (UTF-8 read
one sequence at a time, invalid bytes as \\xHH, the escape table, and the
printable set). It deliberately knows only the non-ASCII characters listed
in CHOSEN below, each with its printability in Unicode 11.0 stated by hand,
so that the oracle does not lean on the Unicode version of the Python that
runs it. Tests draw random text from exactly these characters.
"""

import os
import re
import subprocess
import sys
import tempfile
import unicodedata

SKIP = 77  # ctest SKIP_RETURN_CODE

# Non-ASCII characters the random texts use, with their printability in
# Unicode 11.0 (letters, marks, numbers, punctuation and symbols above
# U+00FF; Latin-1 rules below that).
CHOSEN = {
    "\u00a0": False,  # no-break space (Zs)
    "\u00ad": False,  # soft hyphen (Cf)
    "\u0085": False,  # next line (Cc)
    "\u00e9": True,   # e acute
    "\u00ff": True,   # y diaeresis, the last Latin-1 byte value
    "\u0100": True,   # A macron, the first code point above Latin-1
    "\u0301": True,   # combining acute (Mn)
    "\u0378": False,  # unassigned
    "\u03a9": True,   # Greek capital omega
    "\u0416": True,   # Cyrillic capital zhe
    "\u05d0": True,   # Hebrew alef
    "\u0660": True,   # Arabic-Indic digit zero (Nd)
    "\u2028": False,  # line separator (Zl)
    "\u2029": False,  # paragraph separator (Zp)
    "\u200b": False,  # zero width space (Cf)
    "\u2003": False,  # em space (Zs)
    "\u20ac": True,   # euro sign (Sc)
    "\u4e2d": True,   # CJK ideograph
    "\ue000": False,  # private use
    "\ufeff": False,  # byte order mark (Cf)
    "\ufffd": True,   # replacement character (So)
    "\U00010348": True,   # Gothic hwair (Lo), astral
    "\U0001f600": True,   # grinning face (So)
    "\U0001f970": True,   # smiling face with hearts: new in Unicode 11.0
    "\U0001f971": False,  # yawning face: only from Unicode 12.0 on
    "\U000e0001": False,  # language tag (Cf)
    "\U0010fffd": False,  # plane 16 private use
}

# Where the running Python's table (a later Unicode) may rightly differ.
_NEWER_THAN_11 = {"\U0001f971"}


def check_chosen_against_unicodedata():
    """Guards the hand-written table against typos: every entry that Unicode
    has not changed since 11.0 must agree with this Python's categories."""
    for ch, printable in CHOSEN.items():
        if ch in _NEWER_THAN_11:
            continue
        cp = ord(ch)
        if cp <= 0xFF:
            expect = 0xA1 <= cp <= 0xFF and cp != 0xAD
        else:
            expect = unicodedata.category(ch)[0] in "LMNPS"
        if expect != printable:
            raise AssertionError("CHOSEN table wrong for U+%04X" % cp)


def _utf8_len(b, i):
    """Length of the valid UTF-8 sequence at b[i], or 0 (well-formed byte
    sequences of Unicode's table 3-7: no overlong, surrogate or > U+10FFFF)."""
    c = b[i]
    if c < 0x80:
        return 1
    if 0xC2 <= c <= 0xDF:
        ranges = [(0x80, 0xBF)]
    elif c == 0xE0:
        ranges = [(0xA0, 0xBF), (0x80, 0xBF)]
    elif 0xE1 <= c <= 0xEC or 0xEE <= c <= 0xEF:
        ranges = [(0x80, 0xBF)] * 2
    elif c == 0xED:
        ranges = [(0x80, 0x9F), (0x80, 0xBF)]
    elif c == 0xF0:
        ranges = [(0x90, 0xBF)] + [(0x80, 0xBF)] * 2
    elif 0xF1 <= c <= 0xF3:
        ranges = [(0x80, 0xBF)] * 3
    elif c == 0xF4:
        ranges = [(0x80, 0x8F)] + [(0x80, 0xBF)] * 2
    else:
        return 0
    if i + len(ranges) >= len(b):
        return 0
    for k, (lo, hi) in enumerate(ranges, start=1):
        if not lo <= b[i + k] <= hi:
            return 0
    return 1 + len(ranges)


_ESCAPES = {0x07: "\\a", 0x08: "\\b", 0x0C: "\\f", 0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x0B: "\\v"}


def _printable(cp):
    if 0x20 <= cp <= 0x7E:
        return True
    if cp <= 0xFF:
        return 0xA1 <= cp and cp != 0xAD
    ch = chr(cp)
    if ch not in CHOSEN:
        raise KeyError("no Unicode 11.0 verdict for U+%04X; add it to CHOSEN" % cp)
    return CHOSEN[ch]


def has_verdict(b):
    """Whether quote() can render b: random joins of pieces can form
    characters that CHOSEN does not list."""
    try:
        quote(b)
        return True
    except KeyError:
        return False


def quote(b):
    """The quoted text of a byte string, as a str of ASCII and the copied
    printable characters."""
    out = ['"']
    i = 0
    while i < len(b):
        n = _utf8_len(b, i)
        if n == 0:
            out.append("\\x%02x" % b[i])
            i += 1
            continue
        seq = b[i:i + n]
        i += n
        cp = ord(seq.decode("utf-8"))
        if cp == 0x22:
            out.append('\\"')
        elif cp == 0x5C:
            out.append("\\\\")
        elif _printable(cp):
            out.append(chr(cp))
        elif cp in _ESCAPES:
            out.append(_ESCAPES[cp])
        elif cp < 0x20:
            out.append("\\x%02x" % cp)
        elif cp <= 0xFFFF:
            out.append("\\u%04x" % cp)
        else:
            out.append("\\U%08x" % cp)
    out.append('"')
    return "".join(out)


def render_principals(principals):
    if principals is None:
        return "[]string(nil)"
    return "[]string{" + ", ".join(quote(p) for p in principals) + "}"


LOG_LINE = re.compile(rb"\A\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\Z", re.S)


class Run:
    def __init__(self, status, stdout, stderr, log_lines):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.log_lines = log_lines  # messages, headers checked and removed

    def describe(self):
        return "status %r, stdout %r, stderr %r, log %r" % (
            self.status, self.stdout[:200], self.stderr[:200], self.log_lines)


class Tool:
    """Runs the binary with its log in a private temporary folder."""

    def __init__(self, binary, wrapper=()):
        self.binary = binary
        self.wrapper = list(wrapper)
        self.dir = tempfile.TemporaryDirectory(prefix="cd-diff-")
        self.count = 0
        self.env = dict(os.environ, TZ="UTC")

    def run(self, args, logsdir=None):
        self.count += 1
        name = "run-%d.log" % self.count
        folder = logsdir if logsdir is not None else self.dir.name
        argv = self.wrapper + [self.binary, "-logsdir=" + folder, "-logfilename=" + name] + list(args)
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=self.env, timeout=60)
        path = os.path.join(folder, name)
        lines = []
        if os.path.exists(path):
            with open(path, "rb") as f:
                raw = f.read()
            os.unlink(path)
            if raw and not raw.endswith(b"\n"):
                raise AssertionError("log file does not end with a line feed: %r" % raw)
            for line in raw.split(b"\n")[:-1]:
                m = LOG_LINE.match(line)
                if not m:
                    raise AssertionError("log line without its header: %r" % line)
                lines.append(m.group(1))
        return Run(p.returncode, p.stdout, p.stderr, lines)


def find_tool(argv):
    if len(argv) < 2 or not os.access(argv[1], os.X_OK):
        print("usage: %s TOOL_BINARY [...]" % argv[0], file=sys.stderr)
        sys.exit(2)
    return argv[1]


class Checker:
    """Collects failures so that one run reports many, then exits."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.checks = 0

    def expect(self, ok, what):
        self.checks += 1
        if not ok:
            self.failures.append(what)
            if len(self.failures) <= 20:
                print("FAIL: " + what, file=sys.stderr)

    def finish(self):
        if self.failures:
            print("%s: %d of %d checks failed" % (self.name, len(self.failures), self.checks))
            sys.exit(1)
        print("%s: all %d checks passed" % (self.name, self.checks))
        sys.exit(0)


def refusal(p):
    """The message with which -output=p refuses a principal it would print,
    or None: for a byte below 0x20, 0x7F, or the UTF-8 bytes of U+0085,
    U+2028 or U+2029, and otherwise for a space (0x20) at either end."""
    if (any(b < 0x20 or b == 0x7F for b in p)
            or any(seq in p for seq in (b"\xc2\x85", b"\xe2\x80\xa8", b"\xe2\x80\xa9"))):
        return "Refusing principal with a control character: " + quote(p)
    if p[:1] == b" " or p[-1:] == b" ":
        return "Refusing principal with a leading or trailing space: " + quote(p)
    return None


def expect_report(chk, run, selector, key_id, serial, valid_before, principals, default_role, label):
    """One successful run of the given selector against the values the
    certificate was built with."""
    started = b"Certificate Decoder Started"
    if selector == "k":
        line, out = "Returning Key ID: " + quote(key_id), key_id
    elif selector == "s":
        line, out = "Returning Serial ID: 0x%x" % serial, b"%d" % serial
    elif selector == "v":
        line, out = "Returning Valid Before: 0x%x" % valid_before, b"%d" % valid_before
    else:
        shown = [p for p in (principals or []) if p != default_role]
        bad = next((p for p in shown if refusal(p) is not None), None)
        if bad is not None:
            # A principal that a line reader would split, cut or trim: refused.
            want = refusal(bad).encode("utf-8")
            chk.expect(run.status == 1 and run.stdout == b"" and run.log_lines == [started, want],
                       "%s -output=%s (refused %r): %s" % (label, selector, bad, run.describe()))
            return
        line = "Returning Valid Principals: " + render_principals(principals)
        out = b"".join(p + b"\n" for p in shown)
    chk.expect(run.status == 0, "%s -output=%s: exit status: %s" % (label, selector, run.describe()))
    chk.expect(run.stdout == out, "%s -output=%s: stdout %r, want %r" % (label, selector, run.stdout, out))
    chk.expect(run.stderr == b"", "%s -output=%s: stderr %r" % (label, selector, run.stderr))
    want_log = [started, line.encode("utf-8")]
    chk.expect(run.log_lines == want_log,
               "%s -output=%s: log %r, want %r" % (label, selector, run.log_lines, want_log))
