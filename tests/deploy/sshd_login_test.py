# SPDX-License-Identifier: Apache-2.0
"""The package in its real place: installed with dpkg into a private root,
sshd (its own instance on 127.0.0.1) running sshd-principals as its
AuthorizedPrincipalsCommand, and a real ssh client logging in with
certificates of a test CA.

    sshd_login_test.py BUILD_DIR

Skips with exit status 77 where the machine refuses root, namespaces or
mounts.
"""
import ctypes
import glob
import gzip
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402

ACCOUNT = "certificate-decoder"
LOG_DIR = "/var/log/corvane"
LOG = f"{LOG_DIR}/tamsel-certificate_decoder.log"
WRAPPER = "/usr/libexec/certificate-decoder/sshd-principals"
POLICIES = "/etc/certificate-decoder/accounts"
TOOL = "/usr/bin/certificate_decoder"
LINE = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (Certificate Decoder Started|Returning Valid Principals: .*|"
                  rb"Refusing principal with .*|Error .*)\n\Z")

# The accounts the test and its rows make: whatever the machine has of these
# names is taken away inside the private root first.
ACCOUNTS = ("alice", "bob", "deploy", "nopolicy", "olduser", ACCOUNT)

work = ""   # the test's own folder inside the private root
port = 0
syslog = []  # messages that reached /dev/log
fresh = {}   # what a package row needs to make a private root of its own


def sh(*argv, **kwargs):
    return subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)


def as_account(*argv, user=ACCOUNT):
    """As sshd starts its command: the command user with its groups and an
    empty environment."""
    return subprocess.run([*sandbox.as_user(user), "env", "-i", *argv], stdin=subprocess.DEVNULL,
                          capture_output=True)


def keygen_cert(name, principals, validity="+1h", key="user"):
    """A certificate of the test CA for a user key, as NAME-cert.pub;
    returns its path."""
    pub = f"{work}/{name}.pub"
    sh("cp", f"{work}/{key}.pub", pub)
    sh("ssh-keygen", "-q", "-s", f"{work}/ca", "-I", f"{name}@test", "-n", ",".join(principals),
       "-V", validity, pub)
    return f"{work}/{name}-cert.pub"


def blob(cert):
    with open(cert) as f:
        return f.read().split()[1]


def login(user, cert, to_port=None):
    """A real ssh login that runs `echo ok`, to our sshd or the one on
    `to_port`; returns (exit status, output)."""
    key = f"{work}/rsakey" if os.path.basename(cert).startswith("rsa") else f"{work}/user"
    done = subprocess.run(
        ["ssh", "-F", "/dev/null", "-T", "-p", str(to_port or port), "-i", key,
         "-o", f"CertificateFile={cert}", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
         "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=20", f"{user}@127.0.0.1", "echo ok"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(errors="replace")


def log_lines():
    with open(LOG, "rb") as f:
        return f.read().splitlines(keepends=True)


def check_whole(testcase, lines):
    """Every line is one whole line of the tool's, and every run that started
    reported."""
    for line in lines:
        testcase.assertRegex(line, LINE)
    started = sum(1 for line in lines if b" Certificate Decoder Started\n" in line)
    testcase.assertEqual(started, len(lines) - started, b"".join(lines).decode(errors="replace"))


def wait_for_syslog(found, seconds=10):
    """Waits until found(messages) holds, the reader thread being late on a
    busy machine; returns the messages."""
    deadline = time.monotonic() + seconds
    while not found(syslog) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.05)   # and a message that should not come has had its chance
    return list(syslog)


def listen_syslog():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind("/dev/log")
    os.chmod("/dev/log", 0o666)   # as a system logger's socket: anyone may send

    def receive():
        while True:
            syslog.append(s.recv(65536).decode(errors="replace"))

    threading.Thread(target=receive, daemon=True).start()


def start_sshd(name="sshd", principals=f"""AuthorizedPrincipalsCommand {WRAPPER} %u %k
AuthorizedPrincipalsCommandUser {ACCOUNT}
"""):
    """An sshd on a free port, its log in WORK/NAME.log; the wrapper as its
    principals command unless `principals` says otherwise. Returns the
    process and its port."""
    return sandbox.start_sshd(work, name, f"""AuthorizedKeysFile none
PermitRootLogin prohibit-password
TrustedUserCAKeys {work}/ca.pub
{principals}""")


# ---- package rows: each in a private root of its own -----------------------
# The package's set-up meets the state a row makes before the install, so no
# row may see another's account, override or log. A row runs as a process of
# its own that goes back to the machine's mount namespace and enters a fresh
# private root there (sandbox.enter); it prints what it saw as JSON, and the
# test method judges that.

CARRIED = ("ca.pub", "user", "user.pub", "alice-cert.pub")


def in_fresh_root(row):
    """What the row function ROWS[row] returned in a fresh private root. The
    first call starts every row at once: they share nothing, and most of
    their time is dpkg's."""
    if not fresh["rows"]:
        for name in ROWS:
            fresh["rows"][name] = subprocess.Popen(
                [sys.executable, fresh["script"], "--row", name, str(fresh["ns"]), str(fresh["root"]), fresh["base"],
                 fresh["deb"], work],
                pass_fds=(fresh["ns"], fresh["root"]), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc = fresh["rows"][row]
    out, err = proc.communicate(timeout=300)
    if proc.returncode == sandbox.SKIP:
        raise unittest.SkipTest(out.decode(errors="replace").strip())
    if proc.returncode != 0:
        raise AssertionError(f"row {row} failed:\n{err.decode(errors='replace')}")
    return json.loads(out.splitlines()[-1])


def row_main(name, ns, root, base, deb, outer_work):
    global work
    carried = {n: open(f"{outer_work}/{n}", "rb").read() for n in CARRIED}
    package = open(deb, "rb").read()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.setns(int(ns), sandbox.CLONE_NEWNS) != 0:
        sandbox.skip(f"setns: {os.strerror(ctypes.get_errno())}")
    os.fchdir(int(root))
    os.chroot(".")
    os.chdir("/")
    sandbox.enter(tempfile.mkdtemp(prefix="row-", dir=base), [])
    sandbox.clear_accounts(ACCOUNTS)
    work = tempfile.mkdtemp(prefix="t-")
    os.chmod(work, 0o755)
    for n, data in carried.items():
        with open(f"{work}/{n}", "wb") as f:
            f.write(data)
    os.chmod(f"{work}/user", 0o600)
    with open(f"{work}/package.deb", "wb") as f:
        f.write(package)
    sh("useradd", "--create-home", "--shell", "/bin/sh", "alice")
    sh("usermod", "-p", "*", "alice")
    sshd = []
    try:
        result = ROWS[name](f"{work}/package.deb", sshd)
    finally:
        for proc, _ in sshd:
            proc.terminate()
            proc.wait()
    print(json.dumps(result))


def install(deb):
    """dpkg -i: its exit status and the set-up's messages (standard error)."""
    done = subprocess.run(["dpkg", "--no-triggers", "-i", deb], stdin=subprocess.DEVNULL, capture_output=True)
    return {"status": done.returncode, "said": [line for line in done.stderr.decode(errors="replace").splitlines()
                                                if line.startswith("certificate-decoder: ")]}


def lstat(path):
    done = subprocess.run(["stat", "-c", "%U:%G %a", path], stdin=subprocess.DEVNULL, capture_output=True)
    return done.stdout.decode().strip() if done.returncode == 0 else None


def row_login(sshd):
    """A real login of alice (no policy file: her own name) through an sshd
    of the row's own, started at the first."""
    if not sshd:
        sshd.append(start_sshd())
    return list(login("alice", f"{work}/alice-cert.pub", to_port=sshd[0][1]))


def root_runs_first():
    """Root runs the tool by hand, umask 022, as an admin would."""
    return subprocess.run([TOOL, "-cert=" + blob(f"{work}/alice-cert.pub")], stdin=subprocess.DEVNULL,
                          capture_output=True, preexec_fn=lambda: os.umask(0o022)).returncode


def row_foreign_log(deb, sshd):
    # An earlier set-up: the folder and its logs another user's.
    sh("useradd", "--shell", "/bin/sh", "olduser")
    os.makedirs(LOG_DIR)
    with open(LOG, "w") as f:
        f.write("2024/01/01 00:00:00 Certificate Decoder Started\n")
    with open(LOG + ".1", "w") as f:
        f.write("older\n")
    os.chmod(LOG, 0o644)
    os.chmod(LOG + ".1", 0o600)
    sh("chown", "-R", "olduser:olduser", LOG_DIR)
    return {"install": install(deb), "folder": lstat(LOG_DIR), "log": lstat(LOG), "rotated": lstat(LOG + ".1"),
            "login": row_login(sshd), "kept": open(LOG).read().startswith("2024/01/01")}


def row_planted_links(deb, sshd):
    # What a member of the group can leave as the log, before an install or
    # an upgrade: a link to a file of root's, or (made by root, or where the
    # kernel lets anyone) a hard link to one. Neither is followed nor changed.
    target = "/var/log/cd-target"   # on the log's file system, for the hard link
    with open(target, "w") as f:
        f.write("root's\n")
    os.chmod(target, 0o600)
    os.makedirs(LOG_DIR)
    seen = {}
    for kind, make in (("symlink", os.symlink), ("hardlink", os.link)):
        make(target, LOG)
        seen[kind] = {"install": install(deb), "target": lstat(target), "folder": lstat(LOG_DIR)}
        os.remove(LOG)
    # Once it is gone, the next configure makes the log again.
    seen["healed"] = {"install": install(deb), "log": lstat(LOG), "login": row_login(sshd)}
    return seen


def row_statoverride(deb, sshd):
    seen = {}
    for mode in ("2755", "0750"):   # the second leaves the account no way into the folder
        subprocess.run(["dpkg-statoverride", "--remove", LOG_DIR], stdin=subprocess.DEVNULL, capture_output=True)
        sh("dpkg-statoverride", "--add", "root", "adm", mode, LOG_DIR)
        seen[mode] = {"install": install(deb), "folder": lstat(LOG_DIR), "log": lstat(LOG), "login": row_login(sshd)}
    return seen


def row_no_acl(deb, sshd):
    # ramfs keeps owners and modes but has no ACLs (nor extended attributes).
    sh("mount", "-t", "ramfs", "-o", "mode=0755", "ramfs", "/var/log")
    seen = {"install": install(deb), "folder": lstat(LOG_DIR), "log": lstat(LOG),
            "acl": subprocess.run(["getfacl", "-p", LOG_DIR], stdin=subprocess.DEVNULL,
                                  capture_output=True).stdout.decode()}
    seen["root"] = root_runs_first()
    seen["login"] = row_login(sshd)
    done = subprocess.run(["logrotate", "-f", "-s", f"{work}/logrotate.state", "/etc/logrotate.d/certificate-decoder"],
                          stdin=subprocess.DEVNULL, capture_output=True)
    seen["rotate"] = [done.returncode, done.stderr.decode(errors="replace"), lstat(LOG), lstat(LOG + ".1")]
    seen["root_after"] = root_runs_first()
    seen["login_after"] = row_login(sshd)
    return seen


def row_open_folder(deb, sshd):
    # Overrides that let others add and remove the folder's files: every
    # user (with the sticky bit or without), or an ordinary user as its
    # owner.
    seen = {}
    sh("useradd", "--shell", "/bin/sh", "olduser")
    for owner, group, mode in (("root", "root", "0777"), ("root", "root", "1777"), ("olduser", "olduser", "2770")):
        subprocess.run(["dpkg-statoverride", "--remove", LOG_DIR], stdin=subprocess.DEVNULL, capture_output=True)
        sh("dpkg-statoverride", "--add", owner, group, mode, LOG_DIR)
        seen[f"{owner} {mode}"] = {"install": install(deb), "folder": lstat(LOG_DIR)}
    return seen


def row_planted_fifo(deb, sshd):
    # A member of the log's group puts a FIFO of his own where the log was;
    # the next configure (an upgrade, a reconfigure) finds it.
    first = install(deb)
    sh("useradd", "--shell", "/bin/sh", "bob")
    sh("usermod", "-a", "-G", ACCOUNT, "bob")
    subprocess.run([*sandbox.as_user("bob"), "sh", "-c", f"rm {LOG} && mkfifo -m 0660 {LOG}"], check=True,
                   stdin=subprocess.DEVNULL)
    return {"first": first, "again": install(deb), "log": lstat(LOG), "fifo": os.path.exists(LOG) and
            subprocess.run(["test", "-p", LOG]).returncode == 0}


def row_folder_link(deb, sshd):
    # The folder is a link to one of root's: nothing is done where it
    # points, by the install or by the purge.
    elsewhere = "/var/log/elsewhere"
    os.makedirs(elsewhere)
    os.chmod(elsewhere, 0o755)
    with open(f"{elsewhere}/tamsel-certificate_decoder.log", "w") as f:
        f.write("root's own\n")
    os.symlink("elsewhere", LOG_DIR)
    seen = {"install": install(deb), "target": lstat(elsewhere), "link": os.path.islink(LOG_DIR),
            "files": sorted(os.listdir(elsewhere)),
            "acl": subprocess.run(["getfacl", "-p", elsewhere], stdin=subprocess.DEVNULL,
                                  capture_output=True).stdout.decode()}
    sh("dpkg", "--purge", "certificate-decoder")
    seen["after_purge"] = sorted(os.listdir(elsewhere))
    return seen


def account_row(*useradd):
    """A row that makes an account named certificate-decoder before the
    install."""
    def row(deb, sshd):
        sh(*useradd)
        before = sh("getent", "passwd", ACCOUNT).stdout.decode().strip()
        seen = {"install": install(deb), "before": before,
                "after": sh("getent", "passwd", ACCOUNT).stdout.decode().strip(),
                "groups": sh("id", "-Gn", ACCOUNT).stdout.decode().split(), "folder": lstat(LOG_DIR)}
        if seen["install"]["status"] == 0:
            seen["login"] = row_login(sshd)
        return seen
    return row


SYSTEM = ["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent"]
ROWS = {
    "foreign_log": row_foreign_log,
    "planted_links": row_planted_links,
    "statoverride": row_statoverride,
    "no_acl": row_no_acl,
    "open_folder": row_open_folder,
    "planted_fifo": row_planted_fifo,
    "folder_link": row_folder_link,
    "system_account": account_row(*SYSTEM, "--user-group", "--shell", "/usr/sbin/nologin", ACCOUNT),
    "system_account_shell": account_row(*SYSTEM, "--user-group", "--shell", "/bin/bash", ACCOUNT),
    "system_account_group": account_row(*SYSTEM, "--gid", "nogroup", "--shell", "/usr/sbin/nologin", ACCOUNT),
    "ordinary_user": account_row("useradd", "--create-home", "--shell", "/bin/bash", ACCOUNT),
}


class Deployment(unittest.TestCase):
    """In order: each test builds on the state the ones before it left."""

    certs = {}

    @classmethod
    def setUpClass(cls):
        c = cls.certs
        c["alice"] = keygen_cert("alice", ["alice"])
        c["web"] = keygen_cert("web", ["web-admins"])
        c["default"] = keygen_cert("default", ["ANY"])
        c["padded_default"] = keygen_cert("padded_default", [" ANY"])
        c["padded_alice"] = keygen_cert("padded_alice", ["alice "])
        c["forced"] = keygen_cert("forced", ['command="echo FORCED" alice', "alice"])
        c["expired"] = keygen_cert("expired", ["alice"], validity="20200101:20200102")
        c["mixed"] = keygen_cert("mixed", ["other", "release", "ANY", "deploy", "web-admins"])
        c["hash"] = keygen_cert("hash", ["alice#x", "alice"])
        # Its %k is long enough that sshd's own log of the command is cut.
        c["rsa"] = keygen_cert("rsa", ["alice"], key="rsakey")

    def test_01_fresh_install(self):
        entry = sh("getent", "passwd", ACCOUNT).stdout.decode().strip().split(":")
        self.assertLess(int(entry[2]), 1000, entry)          # a system account
        self.assertEqual(entry[6], "/usr/sbin/nologin", entry)
        self.assertEqual(sh("stat", "-c", "%U:%G %a", LOG_DIR).stdout.decode().split(),
                         [f"{ACCOUNT}:{ACCOUNT}", "2770"])
        acl = sh("getfacl", "-p", LOG_DIR).stdout.decode()
        for entry in ("default:user::rwx", "default:group::rwx", "default:other::---"):
            self.assertIn(entry, acl.splitlines())
        self.assertEqual(sh("stat", "-c", "%U:%G %a", WRAPPER).stdout.decode().split(), ["root:root", "755"])
        conffiles = sh("dpkg-query", "-W", "-f=${Conffiles}", "certificate-decoder").stdout.decode()
        self.assertIn("/etc/logrotate.d/certificate-decoder", conffiles)
        # The package makes the log, so that who runs first does not decide
        # its owner and mode.
        self.assertEqual(sh("stat", "-c", "%U:%G %a %s", LOG).stdout.decode().split(),
                         [f"{ACCOUNT}:{ACCOUNT}", "660", "0"])

    def test_01b_installed_tool_enters_its_sandbox(self):
        # The strace check of the build's tool, on the installed binary; the
        # script and fixtures were carried in, as the clone may lie where
        # the private root does not show it (under /tmp, say).
        done = subprocess.run(["sh", f"{work}/check_sandbox.sh", TOOL, f"{work}/certs"],
                              stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

    def test_02_first_login_makes_the_log(self):
        self.assertEqual(login("alice", self.certs["alice"]), (0, "ok\n"))
        self.assertEqual(sh("stat", "-c", "%U:%G %a", LOG).stdout.decode().split(),
                         [f"{ACCOUNT}:{ACCOUNT}", "660"])
        lines = log_lines()
        check_whole(self, lines)
        self.assertIn(b' Returning Valid Principals: []string{"alice"}\n', lines[-1])

    def test_03_logins(self):
        rows = [
            # (account, certificate, opens)
            ("alice", "alice", True),
            ("deploy", "web", True),            # a role of deploy's policy file
            ("deploy", "mixed", True),
            ("bob", "alice", False),            # another account
            ("root", "alice", False),
            ("alice", "web", False),            # a role of another account's policy
            ("alice", "default", False),        # the default role alone
            ("alice", "padded_default", False),
            ("alice", "padded_alice", False),
            ("alice", "expired", False),
            ("alice", "hash", True),
            ("alice", "rsa", True),
        ]
        for account, cert, opens in rows:
            with self.subTest(account=account, cert=cert):
                status, out = login(account, self.certs[cert])
                if opens:
                    self.assertEqual((status, out), (0, "ok\n"))
                else:
                    self.assertEqual(status, 255, out)
                    self.assertEqual(out, "")

    def test_04_principal_options_never_apply(self):
        # The forced command would print FORCED instead of ok.
        self.assertEqual(login("alice", self.certs["forced"]), (0, "ok\n"))
        out = as_account(WRAPPER, "alice", blob(self.certs["forced"]))
        self.assertEqual((out.returncode, out.stdout), (0, b"alice\n"))

    def test_05_wrapper_prints_only_allowed_roles(self):
        rows = [
            ("alice", "alice", b"alice\n"),
            ("deploy", "mixed", b"release\ndeploy\nweb-admins\n"),  # the certificate's order
            ("bob", "mixed", b""),
            ("alice", "hash", b"alice\n"),
            ("nopolicy", "alice", b""),
        ]
        for account, cert, printed in rows:
            with self.subTest(account=account, cert=cert):
                out = as_account(WRAPPER, account, blob(self.certs[cert]))
                self.assertEqual((out.returncode, out.stdout), (0, printed), out.stderr)

    def test_06_wrapper_refuses_bad_input(self):
        good = blob(self.certs["alice"])
        os.makedirs(f"{POLICIES}/folder")
        with open(f"{POLICIES}/secret", "w") as f:
            f.write("alice\n")
        os.chmod(f"{POLICIES}/secret", 0o600)
        rows = [
            # (arguments, exit status, what the system log says)
            (["", good], 2, "refusing account name"),
            ([".", good], 2, "refusing account name"),
            ([".hidden", good], 2, "refusing account name"),
            (["a/b", good], 2, "refusing account name"),
            (["../alice", good], 2, "refusing account name"),
            (["alice"], 2, "usage"),
            (["secret", good], 1, f"policy {POLICIES}/secret: cannot open it: Permission denied"),
            (["folder", good], 1, f"policy {POLICIES}/folder is not a regular file"),
            (["alice", "AAAA"], 1, "certificate_decoder exited 1: the reason is the last line of " + LOG),
            (["alice", blob(self.certs["padded_alice"])], 1, "certificate_decoder exited 1"),
            # A crafted name is refused, and reaches the system log as one line.
            (["x\nFORGED", "AAAA"], 2, "refusing account name 'x?FORGED': it holds a control character"),
        ]
        for args, status, reason in rows:
            with self.subTest(args=args):
                del syslog[:]
                out = as_account(WRAPPER, *args)
                self.assertEqual((out.returncode, out.stdout), (status, b""), out.stderr)
                messages = wait_for_syslog(len)
                self.assertEqual(len(messages), 1, messages)
                self.assertIn(reason, messages[0])
                self.assertRegex(messages[0], r"^<36>.* certificate-decoder: sshd-principals: ")  # auth.warning
                self.assertNotIn("\n", messages[0].rstrip("\n"))
        self.assertTrue(any(b"Refusing principal with a leading or trailing space" in line for line in log_lines()))

    def test_07_decoder_reason_reaches_the_system_log(self):
        # A log the account cannot open: the decoder's own reason, from its
        # standard error.
        os.rename(LOG, LOG + ".kept")
        os.mkdir(LOG)
        try:
            del syslog[:]
            status, _ = login("alice", self.certs["alice"])
            self.assertEqual(status, 255)
            reason = f"Error opening logFile {LOG} with error: open {LOG}: is a directory"
            messages = wait_for_syslog(lambda m: any(reason in line for line in m))
            self.assertTrue(any(reason in line for line in messages), messages)
        finally:
            os.rmdir(LOG)
            os.rename(LOG + ".kept", LOG)

    def test_08_root_run_by_hand_first(self):
        os.remove(LOG)
        done = subprocess.run([TOOL, "-cert=" + blob(self.certs["alice"])], capture_output=True,
                              preexec_fn=lambda: os.umask(0o022))
        self.assertEqual((done.returncode, done.stdout), (0, b"alice\n"))
        self.assertEqual(sh("stat", "-c", "%U:%G %a", LOG).stdout.decode().split(), [f"root:{ACCOUNT}", "660"])
        self.assertEqual(login("alice", self.certs["alice"]), (0, "ok\n"))
        lines = log_lines()
        check_whole(self, lines)
        self.assertGreaterEqual(len(lines), 4)

    def test_09_parallel_logins(self):
        before = len(log_lines())
        with ThreadPoolExecutor(max_workers=20) as pool:
            results = list(pool.map(lambda _: login("alice", self.certs["alice"]), range(20)))
        self.assertEqual(results, [(0, "ok\n")] * 20)
        lines = log_lines()
        check_whole(self, lines)
        self.assertGreaterEqual(len(lines) - before, 2 * 20)

    def test_10_logrotate_loses_no_line(self):
        for old in glob.glob(LOG + "*"):
            os.remove(old)
        # Each writer appends run after run until told to stop, then says how
        # many it made; rotations come fewer than the stanza keeps, so that
        # none is dropped.
        stop = f"{work}/stop"
        script = (f'n=0; while [ ! -e {stop} ]; do {TOOL} -cert={blob(self.certs["alice"])} >/dev/null || exit 1; '
                  f'n=$((n+1)); done; echo $n')
        writers = [subprocess.Popen([*sandbox.as_user(), "sh", "-c", script], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE) for _ in range(2)]
        rotations = 0
        deadline = time.monotonic() + 60
        while rotations < 6 and time.monotonic() < deadline and all(w.poll() is None for w in writers):
            time.sleep(0.1)
            # Some 20 runs between rotations, however busy the machine; and
            # never the empty log that logrotate makes, which it would skip.
            if os.path.exists(LOG) and len(log_lines()) >= 40:
                sh("logrotate", "-f", "-s", f"{work}/logrotate.state", "/etc/logrotate.d/certificate-decoder")
                rotations += 1
        open(stop, "w").close()
        runs = 0
        for w in writers:
            out, _ = w.communicate(timeout=60)
            self.assertEqual(w.returncode, 0)
            runs += int(out)
        lines = []
        for path in glob.glob(LOG + "*"):
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as f:
                lines += f.read().splitlines(keepends=True)
        check_whole(self, lines)
        self.assertEqual(len(lines), 2 * runs)
        self.assertEqual(rotations, 6)
        self.assertGreater(runs, 100)
        self.assertEqual(len(glob.glob(LOG + ".*.gz")), rotations - 1, glob.glob(LOG + "*"))  # .1 stays plain

    def test_20_policy_rows_against_sshds_own_principals_file(self):
        # Each state of deploy's policy file: refused by the wrapper with one
        # system-log line, and the login with it; and the same file in the
        # same state as sshd's own AuthorizedPrincipalsFile.
        file_sshd, file_port = start_sshd("file_sshd", f"AuthorizedPrincipalsFile {POLICIES}/%u\n")
        policy = f"{POLICIES}/deploy"
        with open(policy, "rb") as f:
            kept = f.read()
        bob = keygen_cert("as_bob", ["bob"])
        root = keygen_cert("as_root", ["root"])
        home_link = "/home/bob/roles"
        bob_uid = int(sh("id", "-u", "bob").stdout)

        def write(text, mode=0o644):
            if os.path.lexists(policy):
                os.remove(policy)
            with open(policy, "wb") as f:
                f.write(text)
            os.chmod(policy, mode)

        def link_into_home():
            subprocess.run([*sandbox.as_user("bob"), "sh", "-c", f"echo bob > {home_link}"], check=True)
            os.chmod("/home/bob", 0o755)   # sshd reads it as deploy: ownership is the only fault
            os.symlink(home_link, policy)

        def undo():
            os.chmod(POLICIES, 0o755)
            if os.path.lexists(policy):
                os.remove(policy)
            if os.path.exists(home_link):
                os.remove(home_link)

        rows = [
            # (state, make it, certificate, what the wrapper says, whether
            # sshd refuses the file for its ownership or modes, whether
            # sshd lets the certificate in)
            ("0666", lambda: write(b"bob\n", 0o666), bob, "is writable by group or others (mode 0666)", True, False),
            ("0664", lambda: write(b"bob\n", 0o664), bob, "is writable by group or others (mode 0664)", True, False),
            ("another owner", lambda: (write(b"bob\n"), os.chown(policy, bob_uid, 0)), bob,
             f"is owned by uid {bob_uid}, not root", True, False),
            ("a link into a user's home", link_into_home, bob,
             f"(a link to {home_link}): folder /home/bob is owned by uid {bob_uid}, not root", True, False),
            ("a 0777 folder", lambda: (write(b"bob\n"), os.chmod(POLICIES, 0o777)), bob,
             f"folder {POLICIES} is writable by group or others (mode 0777)", True, False),
            # sshd stops the line at the NUL (\"ro\"), the shell script dropped
            # it (\"root\"); neither lets root in, and sshd takes the file.
            ("a NUL byte", lambda: write(b"ro\0ot\n"), root, "NUL byte in line 1", False, False),
            # sshd reads a line of any length; the wrapper refuses the file.
            ("a long line", lambda: write(b"r" * 3000 + b"\nbob\n"), bob, "line 1 is longer than 2048 bytes", False,
             True),
        ]
        try:
            # The same file in a good state lets bob in through both.
            write(b"bob\n")
            self.assertEqual(login("deploy", bob), (0, "ok\n"))
            self.assertEqual(login("deploy", bob, file_port), (0, "ok\n"))
            undo()
            for state, make, cert, reason, sshd_refuses_file, sshd_opens in rows:
                with self.subTest(state=state):
                    make()
                    del syslog[:]
                    out = as_account(WRAPPER, "deploy", blob(cert))
                    self.assertEqual((out.returncode, out.stdout), (1, b""), out.stderr)
                    messages = wait_for_syslog(len)
                    self.assertEqual(len(messages), 1, messages)
                    self.assertRegex(messages[0], r"^<36>.* certificate-decoder: sshd-principals: ")
                    self.assertIn(f"account 'deploy': policy {policy}", messages[0])
                    self.assertIn(reason, messages[0])
                    self.assertEqual(login("deploy", cert), (255, ""))
                    self.assertEqual(login("deploy", cert, file_port), (0, "ok\n") if sshd_opens else (255, ""))
                    def sshd_log():
                        with open(f"{work}/file_sshd.log") as f:
                            return f.read()
                    wait = time.monotonic() + (10 if sshd_refuses_file else 0)
                    while time.monotonic() < wait and "bad ownership or modes" not in sshd_log():
                        time.sleep(0.05)
                    log = sshd_log()
                    self.assertEqual("bad ownership or modes" in log, sshd_refuses_file, log[-2000:])
                    open(f"{work}/file_sshd.log", "w").close()
                    undo()
        finally:
            undo()
            with open(policy, "wb") as f:
                f.write(kept)
            os.chmod(policy, 0o644)
            file_sshd.terminate()
            file_sshd.wait()

    def test_99_remove_keeps_logs_purge_takes_them(self):
        sh("dpkg", "-r", "certificate-decoder")
        self.assertTrue(os.path.exists(LOG))
        self.assertTrue(os.path.exists(f"{POLICIES}/deploy"))
        sh("dpkg", "--purge", "certificate-decoder")
        self.assertEqual(glob.glob(LOG + "*"), [])
        self.assertFalse(os.path.exists("/etc/logrotate.d/certificate-decoder"))
        self.assertTrue(os.path.exists(f"{POLICIES}/deploy"))   # the admin's own files stay
        sh("getent", "passwd", ACCOUNT)                          # and so does the account

    # ---- package rows (each in a fresh private root) -----------------------

    def assertLoud(self, install, *words):
        """dpkg succeeded and the set-up said, in one line, that logins will
        be refused, and why."""
        self.assertEqual(install["status"], 0, install)
        said = [line for line in install["said"] if "will be refused" in line]
        self.assertEqual(len(said), 1, install)
        for word in words:
            self.assertIn(word, said[0])

    def test_40_foreign_log_before_install(self):
        seen = in_fresh_root("foreign_log")
        self.assertEqual(seen["install"], {"status": 0, "said": []})
        self.assertEqual(seen["folder"], f"{ACCOUNT}:{ACCOUNT} 2770")
        self.assertEqual(seen["log"], f"olduser:{ACCOUNT} 660")       # its group and mode, its lines kept
        self.assertTrue(seen["kept"])
        self.assertEqual(seen["rotated"], f"olduser:{ACCOUNT} 660")   # logrotate, as the account, reads it
        self.assertEqual(seen["login"], [0, "ok\n"])

    def test_41_links_as_the_log_are_left_and_said(self):
        seen = in_fresh_root("planted_links")
        for kind in ("symlink", "hardlink"):
            with self.subTest(kind=kind):
                self.assertLoud(seen[kind]["install"], LOG, "link")
                self.assertEqual(seen[kind]["target"], "root:root 600")    # neither followed nor changed
                self.assertEqual(seen[kind]["folder"], f"{ACCOUNT}:{ACCOUNT} 2770")
        self.assertEqual(seen["healed"], {"install": {"status": 0, "said": []}, "log": f"{ACCOUNT}:{ACCOUNT} 660",
                                          "login": [0, "ok\n"]})

    def test_42_statoverride_before_install(self):
        seen = in_fresh_root("statoverride")
        self.assertEqual(seen["2755"], {"install": {"status": 0, "said": []}, "folder": "root:adm 2755",
                                        "log": f"{ACCOUNT}:{ACCOUNT} 660", "login": [0, "ok\n"]})
        self.assertLoud(seen["0750"]["install"], f"{ACCOUNT} cannot write {LOG}")
        self.assertEqual(seen["0750"]["folder"], "root:adm 750")
        self.assertEqual(seen["0750"]["login"], [255, ""])

    def test_43_no_acl_root_runs_first_then_rotation(self):
        seen = in_fresh_root("no_acl")
        self.assertEqual(seen["install"]["status"], 0, seen)
        self.assertFalse([line for line in seen["install"]["said"] if "will be refused" in line], seen)
        self.assertNotIn("default:", seen["acl"])
        self.assertEqual((seen["folder"], seen["log"]), (f"{ACCOUNT}:{ACCOUNT} 2770", f"{ACCOUNT}:{ACCOUNT} 660"))
        self.assertEqual((seen["root"], seen["login"]), (0, [0, "ok\n"]))
        self.assertEqual(seen["rotate"], [0, "", f"{ACCOUNT}:{ACCOUNT} 660", f"{ACCOUNT}:{ACCOUNT} 660"])
        self.assertEqual((seen["root_after"], seen["login_after"]), (0, [0, "ok\n"]))

    def assertOpen(self, install, *words):
        """dpkg succeeded and the set-up said, in one line, that others can
        write the log folder, and why."""
        self.assertEqual(install["status"], 0, install)
        said = [line for line in install["said"] if f"the log folder {LOG_DIR} can be written by other users: " in line]
        self.assertEqual(len(said), 1, install)
        for word in words:
            self.assertIn(word, said[0])

    def test_43b_folder_others_can_write_is_said(self):
        seen = in_fresh_root("open_folder")
        for key, folder, words in (("root 0777", "root:root 777", ["mode 0777", "every user", "dpkg-statoverride"]),
                                   ("root 1777", "root:root 1777", ["mode 1777", "every user"]),
                                   ("olduser 2770", "olduser:olduser 2770", ["owned by olduser"])):
            with self.subTest(override=key):
                self.assertOpen(seen[key]["install"], *words)
                self.assertEqual(seen[key]["folder"], folder)

    def test_43c_fifo_of_a_group_member_is_said(self):
        seen = in_fresh_root("planted_fifo")
        self.assertEqual(seen["first"], {"status": 0, "said": []})
        self.assertOpen(seen["again"], f"the log {LOG} is a FIFO of bob", "Move it away")
        self.assertEqual((seen["log"], seen["fifo"]), (f"bob:{ACCOUNT} 660", True))   # left as it is

    def test_43d_folder_that_is_a_link_is_not_followed(self):
        seen = in_fresh_root("folder_link")
        self.assertLoud(seen["install"], f"{LOG_DIR} is a symbolic link (to elsewhere)", "does not follow")
        self.assertTrue(seen["link"])
        self.assertEqual(seen["target"], "root:root 755")
        self.assertEqual(seen["files"], ["tamsel-certificate_decoder.log"])
        self.assertNotIn("default:", seen["acl"])
        self.assertEqual(seen["after_purge"], ["tamsel-certificate_decoder.log"])

    def test_44_system_account_is_reused(self):
        seen = in_fresh_root("system_account")
        self.assertEqual(seen["install"], {"status": 0, "said": []})
        self.assertEqual(seen["after"], seen["before"])
        self.assertEqual(seen["folder"], f"{ACCOUNT}:{ACCOUNT} 2770")
        self.assertEqual(seen["login"], [0, "ok\n"])

    def test_45_system_account_with_a_login_shell_warns(self):
        seen = in_fresh_root("system_account_shell")
        self.assertEqual(seen["install"]["status"], 0, seen)
        self.assertEqual(len(seen["install"]["said"]), 1, seen)
        self.assertIn("login shell '/bin/bash'", seen["install"]["said"][0])
        self.assertIn("usermod -s /usr/sbin/nologin", seen["install"]["said"][0])
        self.assertEqual(seen["after"], seen["before"])                  # warned, not changed
        self.assertEqual(seen["login"], [0, "ok\n"])

    def test_46_system_account_with_another_primary_group(self):
        seen = in_fresh_root("system_account_group")
        self.assertEqual(seen["install"]["status"], 0, seen)
        self.assertEqual(len(seen["install"]["said"]), 1, seen)
        self.assertIn("primary group nogroup", seen["install"]["said"][0])
        self.assertEqual(seen["after"], seen["before"])
        self.assertEqual(seen["groups"], ["nogroup", ACCOUNT])
        self.assertEqual(seen["folder"], f"{ACCOUNT}:{ACCOUNT} 2770")
        self.assertEqual(seen["login"], [0, "ok\n"])

    def test_47_ordinary_user_of_that_name_fails_the_install(self):
        seen = in_fresh_root("ordinary_user")
        self.assertNotEqual(seen["install"]["status"], 0, seen)
        self.assertEqual(len(seen["install"]["said"]), 1, seen)
        for words in ("is not a system account", "usermod -l NEWNAME", "dpkg --configure -a"):
            self.assertIn(words, seen["install"]["said"][0])
        self.assertEqual(seen["after"], seen["before"])
        self.assertIsNone(seen["folder"])   # nothing made for it


def main():
    global work
    if len(sys.argv) == 8 and sys.argv[1] == "--row":
        row_main(*sys.argv[2:])
        return
    if len(sys.argv) == 2:
        sandbox.need_root()
        # Outside: the package, then the test in a process of its own, so
        # that what it leaves in /tmp can be removed after it.
        with tempfile.TemporaryDirectory(prefix="cd-deb-") as staging:
            deb = sandbox.make_package(sys.argv[1], staging)
            sys.exit(sandbox.contained([sys.executable, __file__, deb]))
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    deb, base = sys.argv[1:]
    tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    carried = {"check_sandbox.sh": open(f"{tests}/tool/check_sandbox.sh", "rb").read()}
    for name in os.listdir(f"{tests}/data/certs"):
        with open(f"{tests}/data/certs/{name}", "rb") as f:
            carried[f"certs/{name}"] = f.read()
    # The machine's mount namespace, for the package rows' own roots, and the
    # root this test started in: entering the namespace starts at its own
    # root, which is not ours where the test runs chrooted (in the Debian
    # root of tools/in-debian-root).
    fresh.update(ns=os.open("/proc/self/ns/mnt", os.O_RDONLY), root=os.open("/", os.O_RDONLY | os.O_DIRECTORY),
                 base=base, rows={})
    # This script and its module go in too: the rows start it again from
    # inside, where a clone under /tmp is out of sight.
    here = os.path.dirname(os.path.abspath(__file__))
    inside = sandbox.enter(base, [deb, os.path.abspath(__file__), f"{here}/sandbox.py"])
    fresh["deb"] = f"{inside}/{os.path.basename(deb)}"
    fresh["script"] = f"{inside}/{os.path.basename(__file__)}"
    work = tempfile.mkdtemp(prefix="t-")
    os.chmod(work, 0o755)
    os.mkdir(f"{work}/certs")
    for name, data in carried.items():
        with open(f"{work}/{name}", "wb") as f:
            f.write(data)
    listen_syslog()
    sandbox.clear_accounts(ACCOUNTS)
    sh("dpkg", "--no-triggers", "-i", f"{inside}/{os.path.basename(deb)}")
    for user in ("alice", "bob", "deploy", "nopolicy"):
        sh("useradd", "--create-home", "--shell", "/bin/sh", user)
        sh("usermod", "-p", "*", user)          # no password, but not locked
    sh("usermod", "-p", "*", "root")
    with open(f"{POLICIES}/deploy", "w") as f:
        f.write("# who may log in as deploy\n\n  web-admins  \nrelease # the release job\n")
    with open(f"{POLICIES}/alice", "w") as f:
        f.write("alice#x\n")                    # cut at "#" like sshd: alice itself
    sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test CA", "-f", f"{work}/ca")
    sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "user", "-f", f"{work}/user")
    sh("ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", "", "-C", "user", "-f", f"{work}/rsakey")
    global port
    sshd, port = start_sshd()
    result = None
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        sshd.terminate()
        sshd.wait()
        for row in fresh["rows"].values():   # rows whose test did not run
            if row.poll() is None:
                row.kill()
                row.wait()
        if result is None or not result.wasSuccessful():
            print(open(f"{work}/sshd.log").read()[-6000:])
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
