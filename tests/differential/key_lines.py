# SPDX-License-Identifier: Apache-2.0
"""sshwire's key-line reader against what OpenSSH itself makes of the same
lines in one AuthorizedKeysFile: each row of the table holds a key of its
own, so that one run of the oracle judges every row.

    key_lines.py keygen DUMP   ssh-keygen -l -f FILE: which keys it lists,
                               and their comments
    key_lines.py sshd DUMP     a real sshd on 127.0.0.1 in a private root,
                               one real ssh login a row: which keys log in,
                               and the forced command sshd hands the shell

DUMP is key_line_dump, the reader as a careful caller uses it. A row the
reader refuses or skips must be refused by the oracle; a row it reads, whose
base64 decodes to a key of its key type, must be accepted: by ssh-keygen
whatever the options say (it does not judge them), by sshd when the options
are ones it knows with the values they need. A few rows differ on purpose
or through an oracle's own reading; DIFFERS says why, and they are shown,
not compared. Exits 77 when ssh-keygen, or for sshd root and a private
mount namespace, are missing.
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "deploy"))
import sandbox  # noqa: E402

SKIP = 77

# @B is the row's own Ed25519 key; @C starts a forced command that prints
# what sshd passed the shell (sh -c VALUE) from the shell's own argument
# vector, the rest of VALUE being a shell comment.
C = "cat /proc/$$/cmdline; : #"
ROWS = [
    # *.pub lines and their blanks, comments and line ends.
    "ssh-ed25519 @B",
    "ssh-ed25519 @B me@host",
    "ssh-ed25519\t@B\tc d\te",
    "  \t ssh-ed25519  \t@B \t c  d  ",
    "ssh-ed25519 @B c\r",
    "ssh-ed25519 @B\r",
    "ssh-ed25519 @B c\rd",
    # Options: flags, quoted values with blanks, commas, tabs, \" and \\".
    "restrict ssh-ed25519 @B",
    " RESTRICT,no-pty\t \tssh-ed25519 @B c",
    'restrict,from="127.0.0.1,::1" ssh-ed25519 @B c',
    f'command="{C} a b, c\td" ssh-ed25519 @B',
    f'command="{C} \\" q" ssh-ed25519 @B',
    f'command="{C} \\\\" q" ssh-ed25519 @B',
    f'command="{C} \\x \\n $(id) \'s\'",no-pty ssh-ed25519 @B',
    f'no-pty,command="{C}\r" ssh-ed25519 @B',
    f'COMMAND="{C} upper" ssh-ed25519 @B\r',
    'environment="A=b c",no-pty ssh-ed25519 @B',
    ", ssh-ed25519 @B",
    ",restrict,,no-pty, ssh-ed25519 @B",
    # Read, but the options are not sshd's, or not as sshd needs them.
    "bogus ssh-ed25519 @B",
    'no-pty="x" ssh-ed25519 @B',
    "restrict,command ssh-ed25519 @B",
    f'command="{C} 1",command="{C} 2" ssh-ed25519 @B',
    # Read, but the base64 is no key of the line's type.
    "ecdsa-sha2-nistp256 @B",
    "ssh-ed25519 @B= c",
    "ssh-ed25519 ssh-ed25519 @B",
    "restrict ssh-ed25519 ssh-ed25519 @B",
    # Skipped and refused.
    "",
    "  # ssh-ed25519 @B",
    "#restrict ssh-ed25519 @B",
    f'command="{C} a b ssh-ed25519 @B',
    f'command="{C}\\" ssh-ed25519 @B',
    f'command="{C}"x ssh-ed25519 @B',
    '"no-pty" ssh-ed25519 @B',
    "restrict,no-\"pty\" ssh-ed25519 @B",
    "command=cat ssh-ed25519 @B",
    "command= ssh-ed25519 @B",
    "restrict",
    "restrict ssh-ed25519",
    "restrict ssh-ed25519 \r",
    "ssh-ed25519",
    "SSH-ED25519 @B",
    "ssh-ed25519\v@B c",
    "\rssh-ed25519 @B",
    "restrict\rssh-ed25519 @B",
    "restrict ssh-foo @B",
    "restrict\0 ssh-ed25519 @B",
    "ssh-ed25519 @B c\0d",
]

# Rows an oracle reads otherwise, and why; shown, not compared.
UNJUDGED = "ssh-keygen passes over options, only pairing quotes; sshd refuses these, and so does the reader"
DIFFERS = {
    ("keygen", " RESTRICT,no-pty\t \tssh-ed25519 @B c"):
        "ssh-keygen takes exactly one blank after the options; sshd, and the reader, any run of them",
    ("keygen", "ssh-ed25519 ssh-ed25519 @B"):
        "ssh-keygen, finding no key at the start, passes over the first word as options; sshd refuses that option",
    ("keygen", f'command="{C}"x ssh-ed25519 @B'): UNJUDGED,
    ("keygen", '"no-pty" ssh-ed25519 @B'): UNJUDGED,
    ("keygen", "restrict,no-\"pty\" ssh-ed25519 @B"): UNJUDGED,
    ("keygen", "command=cat ssh-ed25519 @B"): UNJUDGED,
    ("keygen", "command= ssh-ed25519 @B"): UNJUDGED,
    ("keygen", "ssh-ed25519 @B c\0d"): "the reader refuses a NUL; ssh-keygen reads the line up to it",
    ("keygen", f'no-pty,command="{C}\r" ssh-ed25519 @B'):
        "OpenSSH 10's ssh-keygen ends the line at a CR, inside the quotes here; sshd, and the reader, read on",
    ("sshd", "ssh-ed25519 @B c\0d"): "the reader refuses a NUL; sshd reads the line up to it",
}

# sshd's options (sshd(8), AUTHORIZED_KEYS FILE FORMAT), names compared
# case-insensitively.
FLAGS = {"agent-forwarding", "cert-authority", "no-agent-forwarding", "no-port-forwarding", "no-pty", "no-user-rc",
         "no-x11-forwarding", "port-forwarding", "pty", "no-touch-required", "verify-required", "restrict",
         "user-rc", "x11-forwarding"}
VALUED = {"command", "environment", "expiry-time", "from", "permitlisten", "permitopen", "principals", "tunnel"}


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def keygen(*argv):
    return subprocess.run(["ssh-keygen", *argv], stdin=subprocess.DEVNULL, capture_output=True, check=True)


def make_keys(work, count):
    """One Ed25519 key a row; returns their base64 texts."""
    def one(i):
        keygen("-q", "-t", "ed25519", "-N", "", "-C", "", "-f", f"{work}/k{i}")
        with open(f"{work}/k{i}.pub") as f:
            return f.read().split()[1]
    with ThreadPoolExecutor(8) as pool:
        return list(pool.map(one, range(count)))


def fingerprint(b64):
    digest = hashlib.sha256(base64.b64decode(b64)).digest()
    return "SHA256:" + base64.b64encode(digest).decode().rstrip("=")


def latin1(text):
    return text.encode("latin-1")


def read_by_dump(dump, path):
    done = subprocess.run([dump, path], stdin=subprocess.DEVNULL, capture_output=True, check=True)
    return [json.loads(line) for line in done.stdout.decode("ascii").splitlines()]


def sshd_options_fault(entry):
    """Why sshd refuses these options, or None."""
    commands = 0
    for name, value in entry["options"]:
        lower = name.lower()
        if lower in FLAGS and value is not None:
            return f"flag {name} with a value"
        if lower in VALUED and value is None:
            return f"{name} without a value"
        if lower not in FLAGS | VALUED:
            return f"unknown option {name}"
        commands += lower == "command"
    return "command given twice" if commands > 1 else None


def expected(mode, entry):
    """True when the oracle should accept the row's key, with the reason."""
    if entry["verdict"] != "ok":
        return False, entry["verdict"] + (": " + entry["error"] if "error" in entry else "")
    if entry["key"] != "match":
        return False, "base64 " + entry["key"]
    if mode == "sshd":
        fault = sshd_options_fault(entry)
        if fault:
            return False, fault
    return True, "read"


def run_keygen(work):
    """ssh-keygen -l -f on the whole file: fingerprint to comment."""
    done = subprocess.run(["ssh-keygen", "-l", "-f", f"{work}/authorized_keys"], stdin=subprocess.DEVNULL,
                          capture_output=True)
    listed = {}
    for line in done.stdout.split(b"\n"):
        if not line:
            continue
        bits, fp, rest = line.split(b" ", 2)
        assert rest.endswith(b" (ED25519)"), line
        listed[fp.decode()] = rest[:-len(b" (ED25519)")]
    return listed


def inside_sshd(base, outside, count):
    """In a private root: sshd on a free port reading the file, and one
    login a row; prints each row's (exit status, output) as JSON."""
    work = sandbox.enter(base, [f"{outside}/authorized_keys"] + [f"{outside}/k{i}" for i in range(count)])
    os.chmod(work, 0o755)
    subprocess.run(["usermod", "-p", "*", "root"], check=True, stdin=subprocess.DEVNULL, capture_output=True)
    sshd, port = sandbox.start_sshd(work, "sshd", f"""AuthorizedKeysFile {work}/authorized_keys
StrictModes no
PermitRootLogin yes
""")
    try:
        def login(i):
            os.chmod(f"{work}/k{i}", 0o600)
            # The plain curve25519 exchange: with the default, post-quantum
            # one a login takes twice the CPU time.
            done = subprocess.run(
                ["ssh", "-F", "/dev/null", "-T", "-p", str(port), "-i", f"{work}/k{i}", "-o", "IdentitiesOnly=yes",
                 "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                 "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=20", "-o", "KexAlgorithms=curve25519-sha256",
                 "root@127.0.0.1", "echo ok"],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            return done.returncode, done.stdout.decode("latin-1")

        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(login, range(count)))
    finally:
        sshd.terminate()
        sshd.wait()
    print(json.dumps({"logins": results, "log": open(f"{work}/sshd.log").read()[-4000:]}))


def run_sshd(work, count):
    """One login a row, through a process of its own in a private root;
    returns (exit status, output) a row."""
    sandbox.need_root()
    base = tempfile.mkdtemp(prefix="cd-keylines-")
    try:
        done = subprocess.run([sys.executable, __file__, "--inside", work, str(count), base],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if done.returncode == SKIP:
        skip(done.stdout.decode(errors="replace").strip())
    if done.returncode != 0:
        raise SystemExit(f"the sshd run failed:\n{done.stderr.decode(errors='replace')}")
    seen = json.loads(done.stdout.splitlines()[-1])
    return seen["logins"], seen["log"]


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--inside":
        inside_sshd(sys.argv[4], sys.argv[2], int(sys.argv[3]))
        return
    if len(sys.argv) != 3 or sys.argv[1] not in ("keygen", "sshd"):
        raise SystemExit(__doc__)
    mode, dump = sys.argv[1:]
    if shutil.which("ssh-keygen") is None:
        skip("ssh-keygen is not installed (tools/install-deps test)")
    if mode == "sshd" and os.geteuid() != 0:
        skip("needs root, for a private mount namespace, an account that may log in and sshd")
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="cd-keylines-") as work:
        os.chmod(work, 0o755)
        keys = make_keys(work, len(ROWS))
        lines = [row.replace("@B", key) for row, key in zip(ROWS, keys)]
        with open(f"{work}/authorized_keys", "wb") as f:
            for line in lines:
                f.write(latin1(line) + b"\n")
        read = read_by_dump(dump, f"{work}/authorized_keys")
        assert len(read) == len(ROWS), f"{len(read)} lines read back for {len(ROWS)} rows"
        if mode == "keygen":
            listed = run_keygen(work)
        else:
            logins, log = run_sshd(work, len(ROWS))

    failures = []
    counts = {"accepted": 0, "refused": 0, "commands compared": 0, "comments compared": 0}
    for i, (row, entry) in enumerate(zip(ROWS, read)):
        want, why = expected(mode, entry)
        if mode == "keygen":
            comment = listed.get(fingerprint(keys[i]))
            got = comment is not None
        else:
            status, output = logins[i]
            got = status == 0
        shown = repr(row)
        if (mode, row) in DIFFERS:
            print(f"differs as known: {shown}: oracle {'accepts' if got else 'refuses'}, reader: {why}; "
                  f"{DIFFERS[(mode, row)]}")
            continue
        if got != want:
            failures.append(f"{shown}: oracle {'accepts' if got else 'refuses'}, reader: {why}")
            continue
        counts["accepted" if got else "refused"] += 1
        if not got:
            continue
        if mode == "keygen":
            # ssh-keygen keeps a CR before the LF in the comment (OpenSSH 9)
            # or cuts the comment at a CR (OpenSSH 10), and shows something
            # of its own for an empty one.
            if entry["comment"] and "\r" not in row:
                counts["comments compared"] += 1
                if comment != latin1(entry["comment"]):
                    failures.append(f"{shown}: ssh-keygen's comment {comment!r}, reader's {entry['comment']!r}")
        else:
            command = [latin1(v) for n, v in entry["options"] if n.lower() == "command"]
            if command:
                counts["commands compared"] += 1
                argv = latin1(output).split(b"\0")
                if len(argv) < 3 or argv[2] != command[0]:
                    failures.append(f"{shown}: sshd ran {argv!r}, reader's command {command[0]!r}")
            elif output != "ok\n":
                failures.append(f"{shown}: login printed {output!r}")
    print(f"{len(ROWS)} rows against {mode} in {time.monotonic() - started:.1f} s: "
          + ", ".join(f"{n} {what}" for what, n in counts.items() if n))
    if failures:
        print("\n".join(failures))
        if mode == "sshd":
            print(log)
        sys.exit(1)


if __name__ == "__main__":
    main()
